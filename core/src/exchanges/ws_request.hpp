// Request and reply over a venue's WebSocket (order APIs, logins, signed
// subscriptions), shared by every venue adapter.
//
// One WsRequester owns one connection. Each request gets the next id of the
// requester's counter, is sent as one text, and is answered by the first
// frame whose id (read by the venue's extractor) equals it. Frames that carry
// no id (the venue's pushed events) are set aside for the event path; frames
// that carry another id are replies to earlier requests that gave up waiting
// and are dropped, so a late reply is never taken for the current one. The
// wait is bounded by the client's timeout and ends in Timeout. A connection
// that is missing or has ended is opened (again) by the next request or
// send, and an optional login runs on every new connection before anything
// else is sent on it.
//
// A connection can also be opened without waiting (begin_open), for a
// restore that runs across polls: its login goes out at once and its answer
// is looked for by advance(), so nothing waits on a handshake or a login.
//
// Owning client's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "json.hpp"
#include "ws.hpp"

namespace tolvan {

// How a wait passes time. WsStream::try_recv never blocks, so the wait polls
// with short sleeps against a steady deadline; tests give a clock whose
// sleep only moves its own time, so no test waits for real.
struct WsWaitClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::microseconds)> sleep;

    static WsWaitClock steady();
};

// The id of a received frame, read from its text, or absent when the frame
// answers no request (an event the venue pushes). A reply whose id cannot be
// read (a venue's answer to a malformed request, say) should give an empty
// text: it matches no request and is dropped. Extractors read only the id
// (a head decode, as read_reply_id does): frames are parsed whole only when
// they are the reply awaited, never the events set aside.
using WsReplyId = std::function<std::optional<std::string>(std::string_view frame)>;

// The reply id of venues that answer with an "id" member: an integer as
// decimal text, a string as sent, empty for an id of another kind; absent
// when the frame is no JSON object or has no "id".
std::optional<std::string> read_reply_id(std::string_view frame);

// What becomes of frames that answer no request.
enum class WsUnsolicited : std::uint8_t {
    SetAside,  // kept, in arrival order, until take_events
    Drop,
};

// How a silent connection is told from a quiet live one: after `probe` with
// nothing arriving (no data, no ping, no pong) the connection is asked to
// speak, early enough that a live peer answers before `limit`; when nothing
// has arrived for the rest of `limit` after that probe, it is taken for
// lost, as if it had closed. Silence alone proves nothing: a connection
// looked at only after a long gap is probed first.
struct Liveness {
    std::chrono::milliseconds probe;
    std::chrono::milliseconds limit;
};

// Watches one connection's arrivals (WsStream::arrivals) against Liveness;
// its owner samples it whenever it looks at the connection.
class SilenceWatch {
public:
    enum class Verdict : std::uint8_t { Heard, Probe, Silent };

    explicit SilenceWatch(Liveness liveness) : liveness_(liveness) {}

    void set_liveness(Liveness liveness) { liveness_ = liveness; }
    // A connection just up: heard now.
    void reset(std::chrono::steady_clock::time_point now, std::uint64_t arrivals);
    // Probe once per quiet spell, when it reaches `probe`; Silent once the
    // rest of the limit has passed since that probe with nothing arrived.
    Verdict check(std::chrono::steady_clock::time_point now, std::uint64_t arrivals);
    // Nothing has arrived for the limit, probed or not: not to be trusted
    // with a request. Changes nothing.
    bool silent(std::chrono::steady_clock::time_point now, std::uint64_t arrivals) const {
        return arrivals == seen_ && now - heard_at_ >= liveness_.limit;
    }
    // Takes note of arrivals seen now (frames just taken), without a verdict.
    void note(std::chrono::steady_clock::time_point now, std::uint64_t arrivals) {
        if (arrivals != seen_) reset(now, arrivals);
    }

private:
    Liveness liveness_;
    std::uint64_t seen_ = 0;
    std::chrono::steady_clock::time_point heard_at_{};
    // When this quiet spell's probe was asked for, if it was.
    std::optional<std::chrono::steady_clock::time_point> probed_at_;
};

// A request that must be answered before anything else goes out on a
// connection: a login, a challenge, a signed subscription.
struct WsLogin {
    // The request's text, for the id handed out to it.
    std::function<Result<std::string>(std::uint64_t id)> text;
    // The key the reply extractor gives the answer of a venue that echoes no
    // id (OKX's login); empty: the answer carries the id handed out.
    std::string reply_key;
    // Reads the answer: success, or the failure (a refusal is reported as
    // AuthenticationFailed, or mapped by the venue's codes).
    std::function<Result<void>(const json::Value& answer)> judge;
};

class WsRequester {
public:
    // Writes the request text for the id handed out to it.
    using Builder = std::function<Result<std::string>(std::uint64_t id)>;

    WsRequester(std::string url, Duration timeout, WsReplyId reply_id,
                WsUnsolicited unsolicited = WsUnsolicited::SetAside, WsWaitClock clock = WsWaitClock::steady());
    ~WsRequester();
    WsRequester(const WsRequester&) = delete;
    WsRequester& operator=(const WsRequester&) = delete;

    // Runs on every new connection before the request that opened it. A
    // failure closes the new connection, so the next request opens and logs
    // in afresh.
    void set_login(WsLogin login) { login_ = std::move(login); }
    bool has_login() const { return login_.has_value(); }

    // Watches the connection for silence: tend() probes a quiet one with
    // `probe`'s text (none: a WebSocket ping) and lets a silent one go, and
    // a request never goes out on a connection silent past the limit (a new
    // one is opened for it). Unset: no watch.
    void set_liveness(Liveness liveness, std::function<std::string()> probe = nullptr);
    // Looks at the connection without waiting: true when it was silent past
    // the limit and has been let go; a quiet one is probed.
    bool tend();

    // Sends one request and returns its reply frame, parsed. Failures: the
    // builder's; NotConnected without a connector when a connection must be
    // opened; the connector's; the opening step's; the send's; the
    // connection's failure or end while waiting (NotConnected for an end);
    // Timeout when no reply came in time. A failed request uses up its id.
    Result<json::Value> request(WsConnector* connector, const Builder& build);

    // Sends `text` as it is, for a request the venue answers without echoing
    // an id (OKX's login), and returns the first frame whose id the extractor
    // reads as `reply_key`: a name no counter id takes (not decimal digits),
    // which the extractor gives such answers. Failures: those of request,
    // less the builder's.
    Result<json::Value> request_answered_as(WsConnector* connector, std::string_view text,
                                            std::string_view reply_key);

    // Opens the connection as a request would (the opening step included)
    // and hands `text` to it without waiting for any reply: a subscription
    // on a logged-in connection. Failures: those of request before the
    // wait; a refused send ends the connection, so the next call opens anew.
    Result<void> send(WsConnector* connector, std::string_view text);

    // Opens the connection (and runs the login, awaited) unless one is open;
    // finishes a login begun by begin_open.
    Result<void> open(WsConnector* connector) { return ensure_open(connector); }

    // Opens a new connection unless one is open, and returns at once: the
    // login (if any) is handed to it now, to go out after the handshake, and
    // its answer is for advance() to find. Failures: NotConnected without a
    // connector; the connector's; the login text's or its send's.
    Result<void> begin_open(WsConnector* connector);
    // Looks, without waiting, whether the connection held is ready: open,
    // and its login answered and accepted. Failures end the connection: it
    // ended (NotConnected, or its failure); the login refused (the venue's
    // judge); the handshake and answer not done within the timeout since
    // begin_open (Timeout).
    Result<bool> advance();
    // The connection held is open and its login (if any) still unanswered.
    bool logging_in() const { return is_open() && login_key_.has_value(); }

    // A request sent without waiting, on the open connection (it opens
    // nothing): its answer is kept for take_answer. Returns the key to ask
    // by. Failures: NotConnected without an open connection; the builder's;
    // the send's.
    Result<std::string> send_request(const Builder& build);
    // The answer to a request of send_request, once it came; taken once.
    std::optional<json::Value> take_answer(const std::string& key);

    // Ends the connection held, if any, so that the next request or send
    // opens (and logs in on) a new one: for a login whose credential has run
    // out while its connection still lives.
    void close();


    // Every frame set aside so far, then every frame already waiting on the
    // connection (late replies dropped), in arrival order. Never waits.
    std::vector<std::string> take_events();

    // A connection is held and has not ended.
    bool is_open() const;
    // The connection held has completed its opening handshake.
    bool is_established() const;
    // A WebSocket ping frame on the open connection (a venue's protocol
    // keepalive); it opens nothing. Failures: NotConnected without an open
    // connection; the stream's, which lets the connection go.
    Result<void> send_ping();
    // How many connections have been opened; a new value means a new
    // connection, on which nothing of the previous one (a login, a
    // subscription) holds any more.
    std::uint64_t generation() const { return generation_; }
    // The last id handed out (0 before the first request).
    std::uint64_t last_id() const { return next_id_; }
    // When the connection held now last had a text handed to it (or was
    // opened), on the wait clock; for heartbeats on an idle connection.
    std::chrono::steady_clock::time_point last_send() const { return last_send_; }

private:
    Result<void> ensure_open(WsConnector* connector);
    // Connects and runs the login, awaited; a failure lets the new
    // connection go.
    Result<void> connect_fresh(WsConnector* connector);
    // A new connection in stream_, with the login handed to it.
    Result<void> start(WsConnector* connector);
    // Waits for the answer of a login begun by start, and reads it.
    Result<void> finish_login();
    // Lets the held connection go (what it held kept as events).
    void drop();
    // The watch's verdict on the open, logged-in connection (Heard for any
    // other, or without a watch).
    SilenceWatch::Verdict hear();
    // The open connection is known to be dead: silent past the limit.
    bool known_dead() const;
    // The watch applies: set, and the connection open and logged in.
    bool watched() const;
    // Hands one text to the open connection; a refusal drops the connection.
    Result<void> transmit(std::string_view text);
    Result<json::Value> await_reply(const std::string& id);
    // Sorts one received text: the awaited reply (returned), an event (set
    // aside or dropped) or another request's reply (dropped).
    std::optional<json::Value> sort_frame(std::string&& text, const std::string* awaited);
    // Moves every frame waiting on the connection through sort_frame.
    void take_events_into_pending();
    void take_events_from(WsStream& stream);

    std::string url_;
    std::chrono::nanoseconds timeout_;
    WsReplyId reply_id_;
    WsUnsolicited unsolicited_;
    WsWaitClock clock_;
    std::optional<WsLogin> login_;
    std::optional<SilenceWatch> watch_;
    std::function<std::string()> probe_;
    std::unique_ptr<WsStream> stream_;
    std::vector<std::string> events_;
    // Keys of requests sent without waiting, with their answers once come.
    std::map<std::string, std::optional<json::Value>, std::less<>> outstanding_;
    // The key of the login sent on the held connection, until answered.
    std::optional<std::string> login_key_;
    // The failure that ended the held connection, taken while draining.
    std::optional<ExchangeError> ended_by_;
    // When the held connection must be ready by (begin_open).
    std::chrono::steady_clock::time_point ready_by_{};
    std::uint64_t next_id_ = 0;
    std::uint64_t generation_ = 0;
    std::chrono::steady_clock::time_point last_send_{};
};

}  // namespace tolvan
