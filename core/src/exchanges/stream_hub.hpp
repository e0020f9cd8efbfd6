// A venue client's streams, driven from its poll_events: routes (one URL
// each) and the subscription texts sent on them, the venue-symbol index,
// draining through the venue's frame parser, reconnection with replay of
// every subscription, and heartbeats on idle connections.
//
// A route is opened by its first subscription (or kept by keep()). When its
// connection ends while it holds subscriptions, the loss is reported once
// (Disconnected), and the route is restored for as long as the hub lives:
// each attempt runs the route's steps (a token or key request, connect,
// handshake, login, subscriptions) across polls, so no poll waits on a
// handshake or a login answer, and a new connection gets every subscription
// text again, in first-sent order, handed over with the connect (a route
// behind a login: once its login is answered). Reconnected follows only once
// such a connection is up (its opening handshake completed, its login
// answered where the route has one, the first of its subscriptions the caps
// allow handed over, the rest queued behind them) and has not ended unheard,
// so a caller never resumes on a connection that does not exist; a
// connection let go takes what was queued or sent on it along, so the next
// one carries everything again. Attempts that fail in between
// report nothing but a warning in the log. Attempts are spaced: the first at
// once, then 0.25 s doubling to 5 s, whichever step failed; only a
// connection that stayed up 10 s starts the spacing again. A route may ride
// on a WsRequester, whose login then runs on every new connection before any
// subscription is sent or replayed, and whose replies never reach the frame
// parser.
//
// Every connection is watched for silence (Liveness): one on which nothing
// has arrived for the probe interval is asked to speak (the route's
// heartbeat text, else a WebSocket ping), and one that stays silent for the
// rest of the limit after that probe is lost as if it had closed. Texts go
// out paced: a route's texts wait in its queue and are handed to the
// connection, in order and spread evenly as the venue's caps on messages per
// connection allow, up to two seconds ahead of their time, from the call
// that queued them or a later poll; the connection sends each at its time
// on its own thread. A requester's texts are handed over only in their slot,
// since its order requests must not queue behind them. Listed subscriptions
// waiting together go in one text of the venue's list form. No subscription
// goes twice on one connection, and a requester connection the route gives
// up while it lives is closed rather than taken up again.
//
// Texts that must be fresh whenever they go out (a subscription carrying a
// short-lived token or a signed timestamp, a heartbeat carrying the time) and
// URLs that carry a token are made by the venue as they are handed over or
// connect.
//
// Owning client's thread only.
#pragma once

#include <chrono>
#include <expected>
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
#include "exchanges/ws_request.hpp"
#include "ws.hpp"

namespace tolvan {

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

// At most `count` messages on one connection within any `window`.
struct SendCap {
    std::size_t count;
    std::chrono::milliseconds window;
};

// Makes a text or URL just before it is used: a subscription carrying a
// fresh token or signature, a URL carrying a token fetched for the new
// connection.
using TextMaker = std::function<Result<std::string>()>;

// A subscription the venue takes as one entry of a list (Binance "params",
// Bitget "args", KuCoin's topic markets, Coinbase "product_ids", Upbit's
// codes): `group` names the list it joins (a channel), `item` the entry.
struct Listed {
    std::string group;
    std::string item;
};

// How a route's listed subscriptions become texts: those waiting when one
// leaves go with it, so a burst of subscriptions takes a few texts.
struct ListForm {
    // One text subscribing every entry, in the order given. With
    // `max_bytes` set it is asked again as entries join, and its last text
    // goes; otherwise once per text.
    std::function<Result<std::string>(const std::vector<Listed>& entries)> write;
    // At most this many entries, and this many bytes, in one text (0: no
    // bound).
    std::size_t max_entries = 0;
    std::size_t max_bytes = 0;
    // One text takes the entries of one group only.
    bool one_group = false;
    // Every text names every listed stream the connection carries, for a
    // venue whose request replaces the whole set a connection carries.
    bool whole_set = false;
};

// The text a received frame wants sent back on its connection (a venue's
// ping, answered with a pong), or none.
using FrameAnswer = std::function<std::optional<std::string>(std::string_view frame)>;

// Every `connector` argument is the client's current connector, null when
// none is installed.
class StreamHub {
public:
    using Route = std::size_t;

    // `venue` names the hub's client in its log events.
    explicit StreamHub(FrameParser parser, SteadyNow now = steady_now(), std::string venue = {});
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

    // How the route's listed subscriptions are written; needed before the
    // first.
    void set_list_form(Route route, ListForm form);

    // Frames received on the route are shown to `answer` before the parser;
    // a text it gives is sent back on the same connection.
    void set_answer(Route route, FrameAnswer answer);

    // Run at the start of every restore attempt, before connecting: a token
    // or key request whose result the route's texts or URL then use. May
    // wait (a REST request), at most once per attempt.
    void set_prepare(Route route, std::function<Result<void>()> prepare);
    // For a route on a requester: a request answered on every new connection
    // after the requester's own login and before the subscriptions (a
    // subscription the venue must accept, such as a signed one).
    void set_login(Route route, WsLogin login);
    // How long an attempt's handshake, and a route login's answer, may take
    // before the attempt fails (10 s unless set: the client's timeout).
    void set_attempt_limit(std::chrono::milliseconds limit) { attempt_limit_ = limit; }
    void set_attempt_limit(const Duration& timeout);
    // How silence is judged on every connection (30 s to a probe, 60 s to
    // a loss unless set), the routes' requesters and watched ones included.
    void set_liveness(Liveness liveness);
    // The venue's caps on messages per connection, every one kept; none
    // unless set. The hub counts what it sends: subscriptions, replays,
    // logins, heartbeats, probes and answers; and spaces them at least the
    // largest window over its count apart.
    void set_send_caps(std::vector<SendCap> caps);
    // A requester no route rides on (an order connection): tended at every
    // poll as the routes' are, probed when quiet and let go when silent, so
    // the next request opens a new connection. `probe` makes the venue's
    // ping text; none: a WebSocket ping. Not owned; must outlive the hub.
    void watch(WsRequester& requester, std::function<std::string()> probe = nullptr);
    // A frame after which the route's connection carries nothing more (a
    // credential it rides on has expired): the connection is lost as if it
    // had closed, and restored.
    void set_final(Route route, std::function<bool(std::string_view frame)> final);
    // The credential each of the route's connections rides on (a key its
    // URL names, made as it connects) lapses `life` after the connect or
    // the last renew(): the connection is then spent, as after a final
    // frame.
    void set_credential_life(Route route, std::chrono::milliseconds life);
    // Runs `request`, a keepalive of the route's credential; once accepted,
    // the credential lives from when the request was made. Failures: the
    // request's.
    Result<void> renew(Route route, const std::function<Result<void>()>& request);
    // The route's credential is gone now (the venue no longer knows it):
    // its connection is spent, lost at the next poll and restored.
    void spend(Route route);

    // Maps `venue_text` back to `symbol` in later frames; the first symbol
    // given for a text stays.
    void add_symbol(std::string_view venue_text, const Symbol& symbol);
    const SymbolIndex& symbols() const { return symbols_; }

    // Gives the route a connection unless it has one, replaying every text
    // it holds; a venue whose subscription ids count only sent messages
    // opens first, then numbers the text. Failures: NotConnected without a
    // connector; the connector's; the opening step's; a replay's send.
    Result<void> open(WsConnector* connector, Route route);
    // Opens the route as above, queues `text` and remembers it for replay
    // unless an identical text is held. Queued texts are handed to the
    // connection as the caps allow, up to two seconds ahead of their time,
    // from this call or a later poll; the connection sends each at its time,
    // and a new one once its handshake completes.
    // No subscription goes twice on one connection: one already sent or
    // queued there is not sent again. Failures: those of open, then a
    // send's. Nothing is remembered after a failure.
    Result<void> subscribe(WsConnector* connector, Route route, std::string text);
    // The same for a subscription whose text `make` writes at every send:
    // now, and again as it is handed over, at the first send and at every
    // replay. It is held once per `key`. A text that cannot be made is a
    // failed send: now it is returned with nothing sent or held; at a replay
    // it ends the replay.
    Result<void> subscribe(WsConnector* connector, Route route, std::string key, TextMaker make);
    // The same for one entry of the route's list form, held once per group
    // and item, and written with the other entries waiting as it leaves.
    Result<void> subscribe(WsConnector* connector, Route route, Listed entry);
    // Opens the route as open() does and keeps it from then on, restored
    // after every loss as one holding subscriptions is: for a stream that a
    // URL or the route's login subscribes. A restore attempt under way is
    // left to bring the route back: nothing is sent or awaited for the
    // caller. Failures: those of open.
    Result<void> keep(WsConnector* connector, Route route);
    // For a stream that stays subscribed once asked for (a private stream):
    // subscribes `key` unless the route holds it; one held is left as it is
    // while the route is up or a restore attempt is under way, and a lost
    // route between attempts is opened now (its login awaited, everything
    // held replayed). Failures: those of subscribe.
    Result<void> subscribe_once(WsConnector* connector, Route route, std::string key, TextMaker make = nullptr);
    // Queues `text` for the route's live connection and remembers nothing
    // (a keepalive the venue's caller asks for). NotConnected when the
    // route holds none, or a send's failure; nothing is opened.
    Result<void> send(Route route, std::string_view text);

    // The route holds a connection, perhaps one still opening: after a
    // loss, the restore found one to carry the subscriptions.
    bool holds_connection(Route route) const;
    // The route is restored after a loss: it holds subscriptions or is kept.
    bool kept(Route route) const;
    // Success while the route's connection is up (one the caller's own
    // subscribe opened counts from then on); otherwise the failure of its
    // last attempt, or NotConnected.
    Result<void> health(Route route) const;
    // The keepalive a caller asks for on a kept route: nothing for a route
    // never kept; health's failure, with nothing sent, while it is down;
    // else `text` sent (none when empty).
    Result<void> keepalive(Route route, std::string_view text = {});

    // How many connections the route has opened so far: a new value means
    // a new connection, on which nothing read from an earlier one holds
    // (a venue's delta frames start again from a snapshot).
    std::uint64_t connections(Route route) const;

    // Every frame waiting on every route, in route order, through the
    // parser; events found by an earlier subscribe come first. Never fails.
    void drain(std::vector<Event>& events);
    // Reports lost routes (closed or silent), reopens and replays them where
    // the spacing allows, sends heartbeats and probes that are due and
    // queued texts the caps allow. Never fails or waits.
    void restore(WsConnector* connector, std::vector<Event>& events);
    // drain, then restore.
    std::vector<Event> poll(WsConnector* connector);

private:
    struct RouteState;
    struct Subscription;

    struct Failure;
    struct Outgoing;
    struct Watched;
    using Instant = std::chrono::steady_clock::time_point;

    // Holds and queues a subscription unless the connection has it.
    Result<void> hold(WsConnector* connector, Route route, Subscription subscription);
    // One frame through the parser; a failure takes back what it appended.
    void parse(std::string_view frame, std::vector<Event>& events);
    // A route being let go (`may_come_up` false) is not brought up by what it
    // still held.
    void drain_route(RouteState& route, std::vector<Event>& events, bool may_come_up = true);
    // The route's connection is let go (what it still held drained): the
    // loss is reported once for a route that is kept, and a failed attempt
    // (`failure`) is logged and kept for health(). A loss the caller has
    // logged its own cause for (`explained`) is not logged as a peer's close.
    void lose(RouteState& route, std::vector<Event>& events, std::optional<Failure> failure,
              bool explained = false);
    // The route's connection is up: Reconnected after a loss.
    void up(RouteState& route, std::vector<Event>& events);
    // An attempt's first steps: connect (a requester's login handed over,
    // not awaited); a plain route's subscriptions are queued at once.
    std::expected<void, Failure> begin(RouteState& route, WsConnector* connector);
    // Moves an opening connection along without waiting; may bring it up
    // or fail the attempt.
    void step(RouteState& route, std::vector<Event>& events);
    // Brings a requester route's opening connection up, waiting for its
    // logins: for the caller's own subscribe.
    Result<void> complete(RouteState& route, std::vector<Event>& events);
    // A restore attempt, where the spacing allows one.
    void attempt(RouteState& route, WsConnector* connector, std::vector<Event>& events);
    // Hands `text` to the connection, to go out `at` its slot.
    Result<void> send_on(RouteState& route, std::string_view text, Instant at);
    Result<void> heartbeat(RouteState& route);
    Result<void> ping_on(RouteState& route);
    // Queues every held subscription not yet queued on the connection, in
    // order, its text made as it goes.
    void replay(RouteState& route);
    // The requester's login on a new connection, once answered, counts
    // against the caps.
    void count_login(RouteState& route);
    // Lets the route's hold on its connection go; a requester connection it
    // still shares is closed.
    void release(RouteState& route);
    // The earliest time from `now` the next message may go out on the
    // route's connection within the caps, after every one handed over.
    Instant next_slot(RouteState& route, Instant now) const;
    // A message may go out on the route's connection now within the caps.
    bool may_send(RouteState& route) const;
    // Hands queued texts over, in order, each with its slot, while the
    // slots fall within the hand-over span. A failure (a text that cannot be
    // made, a refused send) leaves the rest queued.
    Result<void> flush(RouteState& route);
    // The text of the first one queued, made now; a listed entry takes the
    // others waiting with it.
    Result<std::string> take_text(RouteState& route);
    Result<std::string> write_listed(RouteState& route, Listed first);
    // Flushes what the caps allow, then up; a refused text fails the attempt.
    void bring_up(RouteState& route, std::vector<Event>& events);
    // Silence on an up connection: probes it, or loses it.
    void listen(RouteState& route, std::vector<Event>& events);
    void log_silent() const;
    // open(), with what it meets put in `events`.
    Result<void> ensure_open(RouteState& route, WsConnector* connector, std::vector<Event>& events);

    FrameParser parser_;
    SteadyNow now_;
    std::string venue_;
    std::chrono::milliseconds attempt_limit_;
    Liveness liveness_;
    std::vector<SendCap> caps_;
    // The longest of the caps' windows: older sends count for none.
    std::chrono::milliseconds longest_window_{0};
    // The least time between two sends on one connection: the largest of
    // the caps' windows over their counts.
    std::chrono::milliseconds gap_{0};
    std::vector<RouteState> routes_;
    std::vector<Watched> watched_;
    SymbolIndex symbols_;
    // Met outside a poll (by subscribe); handed out by the next drain.
    std::vector<Event> pending_;
};

}  // namespace tolvan
