// A venue client's streams, driven from its poll_events: routes (one URL
// each) and the subscription texts sent on them, the venue-symbol index,
// draining through the venue's frame parser, reconnection with replay of
// every subscription, and heartbeats on idle connections.
//
// A route is opened by its first subscription. When its connection ends
// while it holds subscriptions, the loss is reported once (Disconnected),
// and a new connection gets every subscription text again, in first-sent
// order. Reconnected follows only once such a connection is up (its opening
// handshake completed, and its login answered where the route has one), so
// a caller never resumes on a connection that does not exist; attempts that
// fail in between report nothing. Attempts on one route are spaced, 0.25 s
// doubling to 5 s, so a poll loop during an outage does not open a
// connection on every poll; a connection that delivers a frame resets the
// spacing. A route may ride on a WsRequester, whose opening step (a login)
// then runs on every new connection before any subscription is sent or
// replayed, and whose replies never reach the frame parser.
//
// Texts that must be fresh whenever they go out (a subscription carrying a
// short-lived token or a signed timestamp, a heartbeat carrying the time) and
// URLs that carry a token are made by the venue at each send or connect.
//
// Owning client's thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "model.hpp"
#include "ws.hpp"

namespace tolvan {

class WsRequester;

// Venue symbol text (BTCUSDT, BTC-USDT) to the Symbol subscribed under it.
using SymbolIndex = std::map<std::string, Symbol, std::less<>>;

// Reads one frame into any number of events, appended to `events` (OKX and
// Bybit send several trades in one frame). A frame that gives none is fine;
// a failure drops the frame, and whatever it appended is taken back.
using FrameParser =
    std::function<Result<void>(std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events)>;

// The monotonic time that spaces reconnect attempts and heartbeats.
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
SteadyNow steady_now();

// A text the venue wants on a connection that has sent nothing for `idle`
// (OKX "ping" under 30 s, Bybit {"op":"ping"} every 20 s). When `make` is
// set, the text is made when the heartbeat is due (one that carries the
// time) and `text` is not used. With `ping` set the heartbeat is a WebSocket
// ping frame instead, for venues that ask for a protocol ping; its pong
// gives no event.
struct Heartbeat {
    std::string text;
    std::chrono::milliseconds idle;
    std::function<std::string()> make = {};
    bool ping = false;
};

// Makes a text or URL just before it is used: a subscription carrying a
// fresh token or signature, a URL carrying a token fetched for the new
// connection.
using TextMaker = std::function<Result<std::string>()>;

// The text a received frame wants sent back on its connection (a venue's
// ping, answered with a pong), or none.
using FrameAnswer = std::function<std::optional<std::string>(std::string_view frame)>;

// Every `connector` argument is the client's current connector, null when
// none is installed.
class StreamHub {
public:
    using Route = std::size_t;

    explicit StreamHub(FrameParser parser, SteadyNow now = steady_now());
    ~StreamHub();
    StreamHub(const StreamHub&) = delete;
    StreamHub& operator=(const StreamHub&) = delete;

    // A route whose connections the hub opens to `url`.
    Route add_route(std::string url, std::optional<Heartbeat> heartbeat = std::nullopt);
    // A route whose every new connection goes to the URL `url` makes then.
    // It is not asked without a connector; its failure is the connect's.
    Route add_route(TextMaker url, std::optional<Heartbeat> heartbeat = std::nullopt);
    // A route on `requester`'s connection (a private stream behind a login,
    // an order connection that also carries account events). The requester
    // is not owned and must outlive the hub; other requests may share it.
    Route add_route(WsRequester& requester, std::optional<Heartbeat> heartbeat = std::nullopt);

    // The route's heartbeat interval from now on, for a venue that names it
    // per connection (KuCoin's token reply); a route without one is left so.
    void set_heartbeat_idle(Route route, std::chrono::milliseconds idle);

    // Frames received on the route are shown to `answer` before the parser;
    // a text it gives is sent back on the same connection.
    void set_answer(Route route, FrameAnswer answer);

    // Maps `venue_text` back to `symbol` in later frames; the first symbol
    // given for a text stays.
    void add_symbol(std::string_view venue_text, const Symbol& symbol);
    const SymbolIndex& symbols() const { return symbols_; }

    // Gives the route a connection unless it has one, replaying every text
    // it holds; a venue whose subscription ids count only sent messages
    // opens first, then numbers the text. Failures: NotConnected without a
    // connector; the connector's; the opening step's; a replay's send.
    Result<void> open(WsConnector* connector, Route route);
    // Opens the route as above, sends `text` and remembers it for replay
    // unless an identical text is held. Failures: those of open, then the
    // send's. Nothing is remembered after a failure.
    Result<void> subscribe(WsConnector* connector, Route route, std::string text);
    // The same for a subscription whose text `make` writes at every send:
    // now, and again at every replay. It is held once per `key`. A text that
    // cannot be made is a failed send: now it is returned with nothing sent
    // or held; at a replay it ends the replay.
    Result<void> subscribe(WsConnector* connector, Route route, std::string key, TextMaker make);
    // Hands `text` to the route's live connection and remembers nothing (a
    // keepalive the venue's caller asks for). NotConnected when the route
    // holds none, or the send's failure; nothing is opened.
    Result<void> send(Route route, std::string_view text);

    // The route holds a connection, perhaps one still opening: after a
    // loss, the restore found one to carry the subscriptions.
    bool holds_connection(Route route) const;

    // How many connections the route has opened so far: a new value means
    // a new connection, on which nothing read from an earlier one holds
    // (a venue's delta frames start again from a snapshot).
    std::uint64_t connections(Route route) const;

    // Every frame waiting on every route, in route order, through the
    // parser; events found by an earlier subscribe come first. Never fails.
    void drain(std::vector<Event>& events);
    // The same for a stream the venue holds itself (a listen-key stream).
    void drain(WsStream& stream, std::vector<Event>& events);
    // Reports lost routes, reopens and replays them where the spacing
    // allows, and sends heartbeats that are due. Never fails or waits.
    void restore(WsConnector* connector, std::vector<Event>& events);
    // drain, then restore.
    std::vector<Event> poll(WsConnector* connector);

private:
    struct RouteState;
    struct Subscription;

    // One frame through the parser; a failure takes back what it appended.
    void parse(std::string_view frame, std::vector<Event>& events);
    void drain_route(RouteState& route, std::vector<Event>& events);
    // The route's connection has ended: what it still held is drained, the
    // loss reported (once) when it held subscriptions, and the connection
    // let go.
    void let_go(RouteState& route, std::vector<Event>& events);
    // Reconnected, once the connection that took the replay after a loss is
    // up (as one that `delivered` a frame is).
    void confirm(RouteState& route, std::vector<Event>& events, bool delivered = false);
    Result<void> connect(RouteState& route, WsConnector* connector);
    Result<void> send_on(RouteState& route, std::string_view text);
    Result<void> heartbeat(RouteState& route);
    // Makes the subscription's text and sends it.
    Result<void> send_subscription(RouteState& route, const Subscription& subscription);
    // open(), with what it meets put in `events`.
    Result<void> ensure_open(RouteState& route, WsConnector* connector, std::vector<Event>& events);
    // A new connection carrying every held subscription again.
    Result<void> reopen(RouteState& route, WsConnector* connector, std::vector<Event>& events);

    FrameParser parser_;
    SteadyNow now_;
    std::vector<RouteState> routes_;
    SymbolIndex symbols_;
    // Met outside a poll (by subscribe); handed out by the next drain.
    std::vector<Event> pending_;
};

// The events of a private stream that its venue restores itself, one
// attempt per loss: the loss is reported once (Disconnected), and
// Reconnected only once a restored connection is up (its opening handshake
// completed, its login answered where it has one). A restored connection
// that fails before it is up is the same loss, tried again without a word;
// a restore that fails at once gives up until the caller subscribes again.
class PrivateRestore {
public:
    using Restore = std::function<Result<void>()>;
    using Established = std::function<bool()>;

    // At each poll of a subscribed stream. `alive`: the connection that
    // carries the subscriptions goes on; `established` says whether the
    // connection held now is up. When it has ended, `restore` (the venue's
    // own setting up, which first lets the ended connection go) is called
    // once.
    void poll(bool alive, const Established& established, std::vector<Event>& events, const Restore& restore);
    // The same for subscriptions that ride on `requester`'s connection
    // numbered `connection` (none: not subscribed), which is cleared before
    // `resubscribe` runs.
    void poll(WsRequester& requester, std::optional<std::uint64_t>& connection, std::vector<Event>& events,
              const Restore& resubscribe);

private:
    // Disconnected was reported and Reconnected not yet.
    bool lost_ = false;
    // A restore took; Reconnected once its connection is up.
    bool restoring_ = false;
};

}  // namespace tolvan
