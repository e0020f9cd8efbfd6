// Test doubles shared by every suite: a scripted HTTP transport that checks
// each request byte for byte, a settable clock, a fixed random source, a fake
// WebSocket connector with the real connector's hand-over semantics, and a
// log capture.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "error.hpp"
#include "exchanges/order_ids.hpp"
#include "http.hpp"
#include "log.hpp"
#include "model.hpp"
#include "ws.hpp"

namespace tolvan {

// Readable GoogleTest output for the core's values.
void PrintTo(const ExchangeError& error, std::ostream* out);
void PrintTo(const Duration& duration, std::ostream* out);
void PrintTo(const HttpRequest& request, std::ostream* out);
void PrintTo(const HttpResponse& response, std::ostream* out);
void PrintTo(const Order& order, std::ostream* out);
template <class T>
void PrintTo(const Result<T>& result, std::ostream* out) {
    if (result) {
        ::testing::internal::UniversalPrint(*result, out);
    } else {
        PrintTo(result.error(), out);
    }
}
inline void PrintTo(const Result<void>& result, std::ostream* out) {
    if (result) {
        *out << "success";
    } else {
        PrintTo(result.error(), out);
    }
}

}  // namespace tolvan

namespace tolvan::testing {

// ---- HTTP ------------------------------------------------------------------

HttpResponse http_reply(std::uint16_t status, std::string body, std::vector<Header> headers = {});
HttpRequest http_request(HttpMethod method, std::string url, std::vector<Header> headers = {},
                         std::optional<std::string> body = std::nullopt);

// Multi-line rendering of a request (query and form parameters one per line,
// bytes outside printable ASCII escaped) so that a mismatch reads as a diff.
std::string describe(const HttpRequest& request);

// The script of one test's HTTP exchanges. Each expected request is answered,
// in order, with its canned reply or error; a request that differs from the
// expected one (method, URL, headers, body) fails the test with a diff, one
// that arrives after the script ran out fails it too, and a scripted exchange
// still unused when the script is destroyed fails the test.
class ScriptedTransport {
public:
    ScriptedTransport();
    ~ScriptedTransport();
    ScriptedTransport(const ScriptedTransport&) = delete;
    ScriptedTransport& operator=(const ScriptedTransport&) = delete;

    ScriptedTransport& expect(HttpRequest request, HttpResponse reply);
    ScriptedTransport& expect(HttpRequest request, ExchangeError error);

    // A transport for the code under test; any number may be made, all share
    // this script. It stays safe to use after the script is gone.
    std::unique_ptr<Transport> transport() const;

    // Every request received so far, in order (scripted or not).
    std::vector<HttpRequest> received() const;
    // Scripted exchanges not yet used.
    std::size_t pending() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Answers every request with one reply and keeps every request in `sent`,
// for tests that read what several clients sent rather than script it.
class AnsweringTransport final : public Transport {
public:
    AnsweringTransport(std::string reply, std::shared_ptr<std::vector<HttpRequest>> sent)
        : reply_(std::move(reply)), sent_(std::move(sent)) {}
    Result<HttpResponse> send(const HttpRequest& request) override;

private:
    std::string reply_;
    std::shared_ptr<std::vector<HttpRequest>> sent_;
};

// ---- Clock -----------------------------------------------------------------

// A wall clock that moves only when the test moves it.
class FixedClock {
public:
    explicit FixedClock(std::uint64_t millis = 0) : now_(std::make_shared<std::atomic<std::uint64_t>>(millis)) {}
    void set(std::uint64_t millis) { now_->store(millis); }
    void advance(std::uint64_t millis) { now_->fetch_add(millis); }
    std::uint64_t now() const { return now_->load(); }
    // A Clock for the code under test, following this one.
    Clock clock() const {
        return [now = now_] { return now->load(); };
    }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> now_;
};

// ---- Randomness ----------------------------------------------------------------

// Fills every buffer with the bytes 01 23 45 67 89 ab cd ef, repeated, so that
// a made-up client order id takes the random part kFixedRandomHex and the
// requests that carry one can be scripted.
RandomSource fixed_random();
inline constexpr std::string_view kFixedRandomHex = "0123456789abcdef";

// ---- WebSocket ---------------------------------------------------------------

// One fake connection as the test drives it; its WsStream handle is held by
// the code under test. Inbound items come out of try_recv in the order they
// were pushed:
// - a text is returned as it is;
// - the end marker gives absent and closes the handle's view;
// - an error is returned once and closes the handle's view;
// - with nothing queued, absent; once the connection has ended, the handle's
//   view closes too.
// The connection ends when the end marker or an error is pushed, when the
// test calls end_silently(), or when the accepted-send limit is reached.
// After that send_text fails with NotConnected and drops the text.
// close() only stops the handle's view (is_open false at once); as with the
// real connection, which ends at its next traffic, the test decides when the
// connection ends.
// Its opening handshake completes at connect unless the test holds it; a
// held one completes when the test says so or pushes a text. Pings the code
// under test sends are counted and answered (a pong arrives) unless the test
// says not to. Every pushed text and control frame counts as an arrival.
// Texts are taken with their pace; on a connector given a clock, the
// connection also tells when each would go out on the wire, as the real
// connection sends them.
class FakeWsConnection : public std::enable_shared_from_this<FakeWsConnection> {
public:
    // Held through std::make_shared (the handle shares it).
    explicit FakeWsConnection(std::string url = {});

    // A handle on this connection (normally made by FakeWsConnector).
    std::unique_ptr<WsStream> stream();

    void push_text(std::string text);
    // A control frame from the peer (its ping, or an unasked pong): an
    // arrival that gives try_recv nothing.
    void push_control();
    // From now on pings go unanswered, as on a connection whose path died.
    void ignore_pings();
    void push_end();
    void push_error(ExchangeError error);
    // The connection ends with nothing queued (stopped, or a send failed).
    void end_silently();
    // After `count` more accepted texts the connection ends, so the next
    // send_text fails (0: it ends now). The last accepted text gets no
    // on_send call: the connection is gone before any answer.
    void end_after_sends(std::size_t count);
    // Called after each accepted text, outside any lock: lets a test answer
    // a request (push a reply) when the code under test sends it.
    void on_send(std::function<void(FakeWsConnection&, const std::string&)> hook);
    // The handshake is not complete until complete_handshake() (or a text).
    void hold_handshake();
    void complete_handshake();

    const std::string& url() const { return url_; }
    // Every text handed over, whether or not its time has come.
    std::vector<std::string> sent() const;
    // When each text handed over goes out, on the connector's clock: at the
    // latest of its hand-over, the handshake's completion, its planned time
    // and its gap after the one before. Those still behind a held handshake
    // are left out, and so are those that could not have gone by the time
    // the handle was closed or dropped, with every one behind them.
    std::vector<std::chrono::steady_clock::time_point> wire_times() const;
    // The texts on the wire by now.
    std::vector<std::string> sent_by_now() const;
    // Pings sent through the handle so far.
    std::size_t pings() const;
    bool close_requested() const;
    bool ended() const;
    // True once the code under test dropped its handle.
    bool handle_dropped() const;

private:
    friend class FakeWsStream;
    friend class FakeWsConnector;
    // The connector's clock; mutex_ held.
    std::chrono::steady_clock::time_point now() const;
    // The handle closed or went; mutex_ held.
    void stop_requested();
    using Item = std::variant<std::string, std::monostate, ExchangeError>;  // text, end, error

    mutable std::mutex mutex_;
    std::string url_;
    std::deque<Item> inbound_;
    std::vector<std::string> sent_;
    std::vector<Pace> paces_;
    std::vector<std::chrono::steady_clock::time_point> handed_at_;
    // When the handle was first closed or dropped.
    std::optional<std::chrono::steady_clock::time_point> stopped_at_;
    std::function<std::chrono::steady_clock::time_point()> steady_;
    std::optional<std::chrono::steady_clock::time_point> established_at_;
    std::optional<std::size_t> sends_left_;
    std::function<void(FakeWsConnection&, const std::string&)> on_send_;
    std::size_t pings_ = 0;
    std::uint64_t arrivals_ = 0;
    bool answer_pings_ = true;
    bool established_ = true;
    bool ended_ = false;
    bool stop_ = false;
    bool handle_dropped_ = false;
};

// Opens fake connections. Each connect records its URL and takes the next
// prepared connection, or a fresh idle one when none is prepared; while a
// failure is set, connect returns it instead.
class FakeWsConnector {
public:
    FakeWsConnector();

    // Readied for the next connect, so the test can queue inbound texts or
    // limits before the code under test connects.
    std::shared_ptr<FakeWsConnection> prepare();
    void fail_connects(std::optional<ExchangeError> error);
    // The time the connections take their texts and handshakes at, for
    // wire_times.
    void set_steady(std::function<std::chrono::steady_clock::time_point()> steady);

    // A connector for the code under test, sharing this one's state.
    std::unique_ptr<WsConnector> connector() const;

    std::vector<std::string> connect_urls() const;
    // Every connection handed out, in order.
    std::vector<std::shared_ptr<FakeWsConnection>> connections() const;
    // The newest connection; fails the test when there is none.
    std::shared_ptr<FakeWsConnection> last() const;

    struct State;

private:
    class Handle;
    static Result<std::unique_ptr<WsStream>> connect_on(State& state, std::string_view url);

    std::shared_ptr<State> state_;
};

// ---- Logging -----------------------------------------------------------------

using CapturedValue = std::variant<std::uint64_t, bool, std::string>;

struct CapturedField {
    std::string name;
    CapturedValue value;
    friend bool operator==(const CapturedField&, const CapturedField&) = default;
};

struct CapturedEvent {
    std::string target;
    LogLevel level = LogLevel::Info;
    std::string message;
    std::vector<CapturedField> fields;

    const CapturedValue* field(std::string_view name) const;
    friend bool operator==(const CapturedEvent&, const CapturedEvent&) = default;
};

void PrintTo(const CapturedEvent& event, std::ostream* out);

// Installs a recording log sink for its lifetime (a test fixture member or a
// local); the sink is removed again on destruction.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedEvent> events() const;
    std::vector<CapturedEvent> events(std::string_view target) const;
    void clear();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tolvan::testing
