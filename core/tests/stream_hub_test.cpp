// The stream hub against the fake connector and a fake monotonic clock:
// reconnection and replay (with their logs), the spacing of attempts,
// heartbeats, routes behind a login, and draining through a venue parser.
#include "exchanges/stream_hub.hpp"

#include <gtest/gtest.h>

#include "exchanges/ws_request.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using namespace std::chrono_literals;
using testing::CapturedEvent;
using testing::CapturedField;
using testing::FakeWsConnection;
using testing::FakeWsConnector;
using testing::LogCapture;

constexpr std::string_view kUrl = "wss://stream.example/ws";
const std::vector<std::string> kSubscriptions = {"sub a", "sub b", "sub c"};

// Frames as these tests write them: names separated by "," give one
// Subscribed event each; "?X" gives the symbol indexed under X (or fails);
// a trailing "!" fails after the events before it were appended.
Result<void> read_frame(std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events) {
    if (frame.starts_with('?')) {
        auto found = symbols.find(frame.substr(1));
        if (found == symbols.end()) return fail(ExchangeError::deserialization("unknown symbol"));
        events.emplace_back(Subscribed{to_text(found->second)});
        return {};
    }
    while (!frame.empty()) {
        const std::size_t end = std::min(frame.find(','), frame.size());
        if (frame.substr(0, end) == "!") return fail(ExchangeError::deserialization("unreadable"));
        events.emplace_back(Subscribed{std::string(frame.substr(0, end))});
        frame.remove_prefix(std::min(end + 1, frame.size()));
    }
    return {};
}

std::vector<std::string> texts(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) {
        const auto* named = std::get_if<Subscribed>(&e);
        out.push_back(named != nullptr ? named->channel : to_text(e));
    }
    return out;
}

CapturedEvent logged(LogLevel level, std::string message, std::vector<CapturedField> fields = {}) {
    return {std::string(log_targets::kWsutil), level, std::move(message), std::move(fields)};
}
CapturedField count(std::string name, std::uint64_t n) { return {std::move(name), n}; }

const CapturedEvent kClosedLog =
    logged(LogLevel::Info, "stream closed by the peer; reconnecting", {count("subscriptions", 3)});
const CapturedEvent kReplayedLog =
    logged(LogLevel::Info, "reconnected and replayed every subscription", {count("subscriptions", 3)});
CapturedEvent attempt_failed(std::string step, const ExchangeError& cause) {
    return logged(LogLevel::Warn, "stream restore attempt failed; the next follows the spacing",
                  {{"venue", std::string("test")}, {"step", std::move(step)}, {"cause", cause.to_string()}});
}

// Silence is tested on its own: elsewhere no connection is found silent.
constexpr Liveness kNoSilence{24h, 24h};

class StreamHubTest : public ::testing::Test {
protected:
    StreamHub make() {
        connector.set_steady([this] { return now; });
        return StreamHub(read_frame, [this] { return now; }, "test");
    }
    // A route on kUrl holding the three subscriptions, on its first connection.
    std::pair<StreamHub::Route, std::shared_ptr<FakeWsConnection>> subscribed(StreamHub& hub,
                                                                             std::optional<Heartbeat> beat = {}) {
        const auto route = hub.add_route(std::string(kUrl), std::move(beat));
        auto connection = connector.prepare();
        auto conn = connector.connector();
        for (const std::string& text : kSubscriptions) EXPECT_TRUE(hub.subscribe(conn.get(), route, text));
        return {route, connection};
    }

    // Waits pass on the test's clock.
    WsWaitClock wait_clock() {
        return {[this] { return now; }, [this](std::chrono::microseconds pause) { now += pause; }};
    }
    // A requester whose every new connection logs in first: a "login"
    // request, accepted by an answer with code "0".
    std::unique_ptr<WsRequester> logging_in(Duration timeout) {
        auto requester = std::make_unique<WsRequester>("wss://private.example/ws", timeout, read_reply_id,
                                                       WsUnsolicited::SetAside, wait_clock());
        requester->set_login({[](std::uint64_t id) -> Result<std::string> {
                                  return json::object({{"op", "login"}, {"id", id}}).dump();
                              },
                              {},
                              [](const json::Value& answer) -> Result<void> {
                                  if (answer["code"].as_str() != std::optional<std::string_view>("0")) {
                                      return fail(ExchangeError::authentication_failed("login refused"));
                                  }
                                  return {};
                              }});
        return requester;
    }

    FakeWsConnector connector;
    std::chrono::steady_clock::time_point now{};
};

TEST_F(StreamHubTest, AnEndedRouteIsReportedOnceReopenedAndReplayedInOrder) {
    enum class End { None, Peer, Silently, Failure };
    enum class Connector { None, Working, Failing, RefusesSecondText };
    struct Case {
        const char* name;
        End end;
        Connector connector;
        std::vector<std::string> events;
        std::vector<CapturedEvent> logs;
        // Events of a poll half a second later with a working connector;
        // a poll right after the first adds nothing in every case.
        std::vector<std::string> later;
    };
    const Case cases[] = {
        {"open stream", End::None, Connector::Working, {}, {}, {}},
        {"no connector",
         End::Peer,
         Connector::None,
         {"Disconnected"},
         {kClosedLog, attempt_failed("connect", ExchangeError::not_connected())},
         {"Reconnected"}},
        {"connect fails",
         End::Peer,
         Connector::Failing,
         {"Disconnected"},
         {kClosedLog, attempt_failed("connect", ExchangeError::network("refused"))},
         {"Reconnected"}},
        // No subscription is lost to a failed replay: all come back later.
        {"second text refused",
         End::Peer,
         Connector::RefusesSecondText,
         {"Disconnected"},
         {kClosedLog, attempt_failed("subscribe", ExchangeError::not_connected())},
         {"Reconnected"}},
        {"all texts handed over", End::Peer, Connector::Working, {"Disconnected", "Reconnected"},
         {kClosedLog, kReplayedLog}, {}},
        {"ended without a word", End::Silently, Connector::Working, {"Disconnected", "Reconnected"},
         {kClosedLog, kReplayedLog}, {}},
        {"failed", End::Failure, Connector::Working, {"Disconnected", "Reconnected"}, {kClosedLog, kReplayedLog}, {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector = FakeWsConnector();
        StreamHub hub = make();
        hub.set_liveness(kNoSilence);
        auto [route, first] = subscribed(hub);
        switch (c.end) {
            case End::None: break;
            case End::Peer: first->push_end(); break;
            case End::Silently: first->end_silently(); break;
            case End::Failure: first->push_error(ExchangeError::network("reset")); break;
        }

        FakeWsConnector fake;
        std::unique_ptr<WsConnector> conn;
        if (c.connector != Connector::None) conn = fake.connector();
        if (c.connector == Connector::Failing) fake.fail_connects(ExchangeError::network("refused"));
        if (c.connector == Connector::RefusesSecondText) fake.prepare()->end_after_sends(1);

        LogCapture logs;
        EXPECT_EQ(texts(hub.poll(conn.get())), c.events);
        EXPECT_EQ(logs.events(), c.logs);
        EXPECT_EQ(first->handle_dropped(), c.end != End::None);
        const bool attempted = c.end != End::None && c.connector != Connector::None;
        EXPECT_EQ(fake.connect_urls().size(), attempted ? 1u : 0u);
        if (c.connector == Connector::Working && attempted) {
            EXPECT_EQ(fake.last()->sent(), kSubscriptions);
        }
        if (c.connector == Connector::RefusesSecondText) {
            EXPECT_EQ(fake.last()->sent(), std::vector<std::string>{kSubscriptions[0]});
            EXPECT_TRUE(fake.last()->handle_dropped());
        }

        // Attempts are spaced: nothing is opened or reported right after.
        EXPECT_TRUE(hub.poll(conn.get()).empty());
        EXPECT_EQ(fake.connect_urls().size(), attempted ? 1u : 0u);

        now += 500ms;
        FakeWsConnector working;
        auto fixed = working.connector();
        EXPECT_EQ(texts(hub.poll(fixed.get())), c.later);
        if (!c.later.empty()) {
            ASSERT_EQ(working.connections().size(), 1u);
            EXPECT_EQ(working.last()->sent(), kSubscriptions);
        }
    }
}

TEST_F(StreamHubTest, ASubscribeReopensALostRouteWithEverySubscription) {
    StreamHub hub = make();
    hub.set_liveness(kNoSilence);
    auto [route, first] = subscribed(hub);
    EXPECT_EQ(hub.connections(route), 1u);
    first->push_end();
    connector.prepare()->end_after_sends(1);
    auto conn = connector.connector();
    EXPECT_EQ(texts(hub.poll(conn.get())), std::vector<std::string>{"Disconnected"});
    // A connection whose replay failed was opened all the same.
    EXPECT_EQ(hub.connections(route), 2u);

    // Before the next attempt is due, a subscription brings every text back.
    ASSERT_TRUE(hub.subscribe(conn.get(), route, "sub d"));
    EXPECT_EQ(connector.connections().size(), 3u);
    EXPECT_EQ(hub.connections(route), 3u);
    EXPECT_EQ(connector.last()->sent(), (std::vector<std::string>{"sub a", "sub b", "sub c", "sub d"}));
    EXPECT_EQ(texts(hub.poll(conn.get())), std::vector<std::string>{"Reconnected"});

    // A send refused on a held route loses it; the next subscribe repairs it.
    connector.last()->end_after_sends(0);
    EXPECT_EQ(hub.subscribe(conn.get(), route, "sub e"), fail(ExchangeError::not_connected()));
    ASSERT_TRUE(hub.subscribe(conn.get(), route, "sub e"));
    EXPECT_EQ(connector.last()->sent(), (std::vector<std::string>{"sub a", "sub b", "sub c", "sub d", "sub e"}));
    EXPECT_EQ(texts(hub.poll(conn.get())), (std::vector<std::string>{"Disconnected", "Reconnected"}));
}

TEST_F(StreamHubTest, ARefusedSubscriptionIsNotRemembered) {
    struct Case {
        const char* name;
        bool with_connector;
        std::optional<ExchangeError> connect_error;
        bool send_refused;
        ExchangeError expected;
    };
    const Case cases[] = {
        {"no connector", false, std::nullopt, false, ExchangeError::not_connected()},
        {"connect fails", true, ExchangeError::network("refused"), false, ExchangeError::network("refused")},
        {"send refused", true, std::nullopt, true, ExchangeError::not_connected()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWsConnector fakes;
        fakes.fail_connects(c.connect_error);
        if (c.send_refused) fakes.prepare()->end_after_sends(0);
        auto conn = fakes.connector();
        StreamHub hub = make();
        hub.set_liveness(kNoSilence);
        const auto route = hub.add_route(std::string(kUrl));
        EXPECT_EQ(hub.subscribe(c.with_connector ? conn.get() : nullptr, route, "sub a"), fail(c.expected));

        // Nothing to report or replay; the next subscription opens afresh.
        fakes.fail_connects(std::nullopt);
        EXPECT_TRUE(hub.poll(conn.get()).empty());
        ASSERT_TRUE(hub.subscribe(conn.get(), route, "sub b"));
        EXPECT_EQ(fakes.last()->sent(), std::vector<std::string>{"sub b"});
        EXPECT_EQ(fakes.connections().size(), c.send_refused ? 2u : 1u);
    }
}

TEST_F(StreamHubTest, ATightPollLoopOpensConnectionsNoMoreOftenThanTheSpacingAllows) {
    enum class Attempt {
        ConnectRefused,    // the connector refuses at once
        HandshakeRefused,  // the threaded connector's way: queued, then failed before it came up
        FailsOnceUp,       // came up, took the replay, then failed
    };
    for (const Attempt mode : {Attempt::ConnectRefused, Attempt::HandshakeRefused, Attempt::FailsOnceUp}) {
        SCOPED_TRACE(static_cast<int>(mode));
        connector = FakeWsConnector();
        now = {};
        StreamHub hub = make();
        hub.set_liveness(kNoSilence);
        auto [route, first] = subscribed(hub);
        first->push_end();
        if (mode == Attempt::ConnectRefused) connector.fail_connects(ExchangeError::network("refused"));
        auto conn = connector.connector();

        const auto start = now;
        std::vector<std::chrono::milliseconds> attempts;
        std::size_t disconnected = 0;
        std::size_t reconnected = 0;
        std::size_t ready = connector.connections().size();
        for (std::size_t opened = 1; now - start <= 30s; now += 10ms) {
            // One connection waits ready at any time.
            if (mode != Attempt::ConnectRefused && connector.connections().size() == ready) {
                auto next = connector.prepare();
                if (mode == Attempt::HandshakeRefused) next->hold_handshake();
                if (mode == Attempt::FailsOnceUp) next->end_after_sends(kSubscriptions.size());
                ++ready;
            }
            for (const std::string& event : texts(hub.poll(conn.get()))) {
                disconnected += event == "Disconnected";
                reconnected += event == "Reconnected";
            }
            const std::size_t tried = connector.connect_urls().size();
            if (tried != opened) attempts.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - start));
            opened = tried;
            // The refusal arrives after the poll that opened the connection.
            if (mode == Attempt::HandshakeRefused && !connector.last()->ended()) {
                connector.last()->push_error(ExchangeError::network("HTTP error: 503 Service Unavailable"));
            }
        }
        // 0.25 s, doubling, at most 5 s apart.
        const std::vector<std::chrono::milliseconds> expected = {0ms,     250ms,   750ms,   1750ms,  3750ms,
                                                                 7750ms,  12750ms, 17750ms, 22750ms, 27750ms};
        EXPECT_EQ(attempts, expected);
        // One loss, reported once while nothing comes up; each connection
        // that came up and then failed is a loss of its own.
        EXPECT_EQ(disconnected, mode == Attempt::FailsOnceUp ? expected.size() + 1 : 1u);
        EXPECT_EQ(reconnected, mode == Attempt::FailsOnceUp ? expected.size() : 0u);
    }
}

TEST_F(StreamHubTest, ReconnectedFollowsOnlyTheHandshakeOfAConnectionThatCameUp) {
    // After a loss: two connections whose handshake is refused, one that
    // comes up and ends before the next poll, then one that comes up; a poll
    // after each step.
    enum class Step { Poll, Refuse, CompleteAndEnd, Complete, Deliver };
    struct Case {
        const char* name;
        std::chrono::milliseconds wait;  // before the step
        Step step;
        std::vector<std::string> events;
        std::size_t connections;  // opened so far, the first included
    };
    const Case steps[] = {
        {"loss found, first attempt opens", 0ms, Step::Poll, {"Disconnected"}, 2},
        {"its handshake is refused", 0ms, Step::Refuse, {}, 2},
        {"not yet due", 249ms, Step::Poll, {}, 2},
        {"second attempt", 1ms, Step::Poll, {}, 3},
        {"refused too", 100ms, Step::Refuse, {}, 3},
        {"third attempt", 400ms, Step::Poll, {}, 4},
        // Gone before anything came: it never was up.
        {"up, then ended before the poll", 100ms, Step::CompleteAndEnd, {}, 4},
        {"fourth attempt", 900ms, Step::Poll, {}, 5},
        {"still opening", 3s, Step::Poll, {}, 5},
        {"comes up", 0ms, Step::Complete, {"Reconnected"}, 5},
        {"serves", 0ms, Step::Deliver, {"tick"}, 5},
    };
    StreamHub hub = make();
    hub.set_liveness(kNoSilence);
    auto [route, first] = subscribed(hub);
    first->push_end();
    auto conn = connector.connector();
    std::size_t prepared = connector.connections().size();
    for (const Case& c : steps) {
        SCOPED_TRACE(c.name);
        // The next attempt's connection waits ready, and does not come up by
        // itself.
        if (connector.connections().size() == prepared) {
            connector.prepare()->hold_handshake();
            ++prepared;
        }
        now += c.wait;
        switch (c.step) {
            case Step::Poll: break;
            case Step::Refuse: connector.last()->push_error(ExchangeError::network("HTTP error: 503")); break;
            case Step::CompleteAndEnd:
                connector.last()->complete_handshake();
                connector.last()->push_end();
                break;
            case Step::Complete: connector.last()->complete_handshake(); break;
            case Step::Deliver: connector.last()->push_text("tick"); break;
        }
        EXPECT_EQ(texts(hub.poll(conn.get())), c.events);
        EXPECT_EQ(connector.connections().size(), c.connections);
    }
    // Every attempt's connection is handed the replay with its connect, and
    // sends it once its handshake completes: only the one that came up did.
    for (const auto& connection : connector.connections()) {
        if (connection == first) continue;
        EXPECT_EQ(connection->sent(), kSubscriptions);
        if (connection == connector.last() || connection == connector.connections()[3]) {
            EXPECT_EQ(connection->sent_by_now(), kSubscriptions);
        } else {
            EXPECT_TRUE(connection->wire_times().empty());
        }
    }
    EXPECT_TRUE(hub.holds_connection(route));
}

TEST_F(StreamHubTest, OnlyAConnectionThatStayedUpStartsTheSpacingAgain) {
    StreamHub hub = make();
    hub.set_liveness(kNoSilence);
    auto [route, first] = subscribed(hub);
    auto conn = connector.connector();
    // Every connection greets and hangs up: a second of polls every 10 ms
    // opens a handful, not one per poll.
    connector.fail_connects(std::nullopt);
    first->push_text("hello");
    first->push_end();
    std::size_t events = 0;
    for (int poll = 0; poll < 100; ++poll) {
        if (connector.last()->sent() == kSubscriptions && !connector.last()->ended()) {
            connector.last()->push_text("hello");
            connector.last()->push_end();
        }
        events += hub.poll(conn.get()).size();
        now += 10ms;
    }
    EXPECT_GE(connector.connections().size(), 4u);
    EXPECT_LE(connector.connections().size(), 6u);
    EXPECT_LE(events, 3 * connector.connections().size());

    // One that served for a minute is replaced at once when it drops.
    now += 5s;
    (void)hub.poll(conn.get());
    const std::size_t opened = connector.connections().size();
    now += 60s;
    EXPECT_TRUE(hub.poll(conn.get()).empty());
    connector.last()->push_end();
    EXPECT_EQ(texts(hub.poll(conn.get())), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    EXPECT_EQ(connector.connections().size(), opened + 1);
}

TEST_F(StreamHubTest, AHeartbeatGoesOutAfterTheIdleIntervalAndNotBefore) {
    StreamHub hub = make();
    hub.set_liveness(kNoSilence);
    auto [route, connection] = subscribed(hub, Heartbeat{"ping", 20s});
    const auto quiet = hub.add_route("wss://quiet.example/ws");
    auto conn = connector.connector();
    ASSERT_TRUE(hub.subscribe(conn.get(), quiet, "sub q"));
    auto quiet_connection = connector.last();

    struct Step {
        std::chrono::milliseconds at;
        const char* subscribe;  // sent before the poll, when set
        std::size_t pings;      // heartbeats sent so far
    };
    const Step steps[] = {
        {19'999ms, nullptr, 0}, {20'000ms, nullptr, 1}, {39'999ms, nullptr, 1}, {40'000ms, nullptr, 2},
        // Any text sent restarts the idle interval.
        {50'000ms, "sub d", 2}, {69'999ms, nullptr, 2}, {70'000ms, nullptr, 3},
    };
    const auto start = now;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        now = start + step.at;
        if (step.subscribe != nullptr) {
            ASSERT_TRUE(hub.subscribe(conn.get(), route, step.subscribe));
        }
        EXPECT_TRUE(hub.poll(conn.get()).empty());
        const auto sent = connection->sent();
        EXPECT_EQ(static_cast<std::size_t>(std::count(sent.begin(), sent.end(), "ping")), step.pings);
    }
    // A route without a heartbeat sends nothing of its own.
    EXPECT_EQ(quiet_connection->sent(), std::vector<std::string>{"sub q"});
    // Nor does a connection that has ended.
    connection->end_silently();
    now += 1h;
    hub.poll(nullptr);
    EXPECT_EQ(connection->sent().back(), "ping");
    EXPECT_EQ(connection->sent().size(), 3u + 1 + 3);
}


TEST_F(StreamHubTest, AHeartbeatIntervalSetLaterHoldsFromThen) {
    StreamHub hub = make();
    hub.set_liveness(kNoSilence);
    auto [route, connection] = subscribed(hub, Heartbeat{"ping", 20s});
    const auto quiet = hub.add_route("wss://quiet.example/ws");
    hub.set_heartbeat_idle(route, 5s);
    hub.set_heartbeat_idle(quiet, 1s);
    auto conn = connector.connector();
    ASSERT_TRUE(hub.subscribe(conn.get(), quiet, "sub q"));
    auto quiet_connection = connector.last();
    now += 4'999ms;
    hub.poll(conn.get());
    EXPECT_EQ(connection->sent().size(), 3u);
    now += 1ms;
    hub.poll(conn.get());
    EXPECT_EQ(connection->sent().back(), "ping");
    // No heartbeat is made up for a route without one.
    EXPECT_EQ(quiet_connection->sent(), std::vector<std::string>{"sub q"});
}

TEST_F(StreamHubTest, ARouteBehindALoginLogsInOnEveryConnectionBeforeItsSubscriptions) {
    auto owned = logging_in(Duration{10, 0});
    WsRequester& requester = *owned;
    // Each connection answers every request with its id.
    const auto answering = [this] {
        auto connection = connector.prepare();
        connection->on_send([](FakeWsConnection& c, const std::string& text) {
            auto request = json::parse(text);
            if (request) c.push_text(json::object({{"id", (*request)["id"]}, {"code", "0"}}).dump());
        });
        return connection;
    };
    StreamHub hub = make();
    hub.set_liveness(kNoSilence);
    const auto route = hub.add_route(requester, Heartbeat{"ping", 25s});
    auto conn = connector.connector();

    auto first = answering();
    ASSERT_TRUE(hub.subscribe(conn.get(), route, "sub a"));
    ASSERT_TRUE(hub.subscribe(conn.get(), route, "sub b"));
    EXPECT_EQ(first->sent(), (std::vector<std::string>{R"({"id":1,"op":"login"})", "sub a", "sub b"}));
    // The login's reply never reaches the parser.
    first->push_text("x,y");
    EXPECT_EQ(texts(hub.poll(conn.get())), (std::vector<std::string>{"x", "y"}));

    // A request on the same connection counts as traffic for the heartbeat.
    now += 20s;
    ASSERT_TRUE(requester.request(conn.get(), [](std::uint64_t id) -> Result<std::string> {
        return json::object({{"op", "order"}, {"id", id}}).dump();
    }));
    now += 24s;
    EXPECT_TRUE(hub.poll(conn.get()).empty());
    EXPECT_EQ(first->sent().back(), R"({"id":2,"op":"order"})");
    now += 1s;
    EXPECT_TRUE(hub.poll(conn.get()).empty());
    EXPECT_EQ(first->sent().back(), "ping");

    // A new connection logs in again before the replay.
    first->push_end();
    auto second = answering();
    EXPECT_EQ(texts(hub.poll(conn.get())), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    EXPECT_EQ(second->sent(), (std::vector<std::string>{R"({"id":3,"op":"login"})", "sub a", "sub b"}));

    // A connection an order request opened underneath carries none of the
    // subscriptions until the next poll replays them on it (the one before
    // served, so at once). What the old connection still held is kept.
    now += 10s;
    EXPECT_TRUE(hub.poll(conn.get()).empty());
    second->push_text("z");
    second->push_end();
    auto third = answering();
    ASSERT_TRUE(requester.request(conn.get(), [](std::uint64_t id) -> Result<std::string> {
        return json::object({{"op", "order"}, {"id", id}}).dump();
    }));
    EXPECT_EQ(texts(hub.poll(conn.get())), (std::vector<std::string>{"z", "Disconnected", "Reconnected"}));
    EXPECT_EQ(third->sent(), (std::vector<std::string>{R"({"id":4,"op":"login"})", R"({"id":5,"op":"order"})",
                                                       "sub a", "sub b"}));
    EXPECT_EQ(connector.connections().size(), 3u);
}

TEST_F(StreamHubTest, ARouteBehindALoginIsReconnectedOnlyOnceItsLoginIsAnswered) {
    auto owned = logging_in(Duration{1, 0});
    WsRequester& requester = *owned;
    enum class Login { Answered, Refused, Unanswered, HandshakeRefused };
    // A connection whose handshake waits, and whose login draws `login`.
    const auto prepare = [this](Login login) {
        auto connection = connector.prepare();
        connection->hold_handshake();
        connection->on_send([login](FakeWsConnection& c, const std::string& text) {
            auto request = json::parse(text);
            if (!request || (*request)["op"].as_str() != std::optional<std::string_view>("login")) return;
            switch (login) {
                case Login::Answered: c.push_text(json::object({{"id", (*request)["id"]}, {"code", "0"}}).dump()); break;
                case Login::Refused: c.push_text(json::object({{"id", (*request)["id"]}, {"code", "60009"}}).dump()); break;
                case Login::Unanswered: break;
                case Login::HandshakeRefused: c.push_error(ExchangeError::network("HTTP error: 503")); break;
            }
        });
        return connection;
    };
    StreamHub hub = make();
    hub.set_liveness(kNoSilence);
    const auto route = hub.add_route(requester);
    auto conn = connector.connector();
    auto first = prepare(Login::Answered);
    ASSERT_TRUE(hub.subscribe(conn.get(), route, "sub a"));
    first->push_end();

    struct Case {
        const char* name;
        Login login;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"login never answered", Login::Unanswered, {"Disconnected"}},
        {"handshake refused", Login::HandshakeRefused, {}},
        {"login refused", Login::Refused, {}},
        {"login answered", Login::Answered, {"Reconnected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = prepare(c.login);
        now += 5s;
        EXPECT_EQ(texts(hub.poll(conn.get())), c.events);
        EXPECT_EQ(connector.last(), connection);
        // The subscription went only where the login was answered.
        const auto sent = connection->sent();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "sub a"), c.login == Login::Answered ? 1 : 0);
    }
    EXPECT_TRUE(hub.poll(conn.get()).empty());
}

// A connection the route lets go takes what was queued or sent on it along:
// the caller's own subscribe opens one that ends right after its login is
// answered, an order request opens the next, and the restore subscribes there
// in full before it reports the stream back.
TEST_F(StreamHubTest, AConnectionLetGoTakesItsSubscriptionsAlong) {
    auto owned = logging_in(Duration{1, 0});
    WsRequester& requester = *owned;
    // Each connection answers every request with its id; `ends` ends it
    // right after answering the login.
    const auto answering = [this](bool ends) {
        auto connection = connector.prepare();
        connection->on_send([ends](FakeWsConnection& c, const std::string& text) {
            auto request = json::parse(text);
            if (!request) return;
            c.push_text(json::object({{"id", (*request)["id"]}, {"code", "0"}}).dump());
            if (ends) c.push_end();
        });
        return connection;
    };
    const auto order = [](std::uint64_t id) -> Result<std::string> {
        return json::object({{"op", "order"}, {"id", id}}).dump();
    };
    StreamHub hub = make();
    hub.set_liveness(kNoSilence);
    const auto route = hub.add_route(requester);
    auto conn = connector.connector();
    answering(false);
    ASSERT_TRUE(hub.subscribe_once(conn.get(), route, "sub a"));
    connector.last()->push_end();
    // Lost; the first attempt cannot connect.
    connector.fail_connects(ExchangeError::network("IO error: refused"));
    EXPECT_EQ(texts(hub.poll(conn.get())), std::vector<std::string>{"Disconnected"});
    connector.fail_connects(std::nullopt);

    auto brief = answering(true);
    EXPECT_FALSE(hub.subscribe_once(conn.get(), route, "sub a"));
    auto third = answering(false);
    ASSERT_TRUE(requester.request(conn.get(), order));
    now += 1s;
    EXPECT_EQ(texts(hub.poll(conn.get())), std::vector<std::string>{"Reconnected"});
    EXPECT_EQ(third->sent(),
              (std::vector<std::string>{R"({"id":3,"op":"login"})", R"({"id":4,"op":"order"})", "sub a"}));
    EXPECT_TRUE(hub.keepalive(route));
}

TEST_F(StreamHubTest, AnOutageIsRestoredInStepsThatNeverWaitAndAreNeverGivenUp) {
    enum class Outage { RefusedConnect, FailedHandshake, HangingHandshake, RefusedLogin, TokenFailsOnce };
    struct Case {
        const char* name;
        Outage outage;
        ExchangeError health;  // what the route reports while down
    };
    const Case cases[] = {
        {"refused connects", Outage::RefusedConnect, ExchangeError::network("refused")},
        {"failed handshakes", Outage::FailedHandshake, ExchangeError::network("HTTP error: 503")},
        {"hanging handshakes", Outage::HangingHandshake, ExchangeError::timeout()},
        {"refused logins", Outage::RefusedLogin, ExchangeError::authentication_failed("login refused")},
        {"a token request failing once", Outage::TokenFailsOnce, ExchangeError::not_connected()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector = FakeWsConnector();
        std::size_t sleeps = 0;
        WsRequester requester("wss://private.example/ws", Duration{2, 0}, read_reply_id, WsUnsolicited::SetAside,
                              {[this] { return now; }, [&sleeps](std::chrono::microseconds) { ++sleeps; }});
        requester.set_login({[](std::uint64_t id) -> Result<std::string> {
                                 return json::object({{"op", "login"}, {"id", id}}).dump();
                             },
                             {},
                             [](const json::Value& answer) -> Result<void> {
                                 if (answer["code"].as_str() != std::optional<std::string_view>("0")) {
                                     return fail(ExchangeError::authentication_failed("login refused"));
                                 }
                                 return {};
                             }});
        bool outage = false;
        bool token_failed = false;
        std::size_t tokens = 0;
        // A venue that answers (or refuses) each login as the outage has it.
        const auto ready_next = [&] {
            auto next = connector.prepare();
            if (outage && c.outage == Outage::FailedHandshake) {
                next->hold_handshake();
                next->push_error(ExchangeError::network("HTTP error: 503"));
                return;
            }
            if (outage && c.outage == Outage::HangingHandshake) {
                next->hold_handshake();
                return;
            }
            const bool refuse = outage && c.outage == Outage::RefusedLogin;
            next->on_send([refuse](FakeWsConnection& self, const std::string& text) {
                auto request = json::parse(text);
                if (!request || (*request)["op"].as_str() != std::optional<std::string_view>("login")) return;
                self.push_text(json::object({{"id", (*request)["id"]}, {"code", refuse ? "60009" : "0"}}).dump());
            });
        };
        StreamHub hub = make();
        hub.set_liveness(kNoSilence);
        const auto route = hub.add_route(requester);
        hub.set_attempt_limit(2s);
        hub.set_prepare(route, [&]() -> Result<void> {
            ++tokens;
            if (outage && c.outage == Outage::TokenFailsOnce && !token_failed) {
                token_failed = true;
                return fail(ExchangeError::network("token refused"));
            }
            return {};
        });
        auto conn = connector.connector();
        ready_next();
        ASSERT_TRUE(hub.subscribe(conn.get(), route, "sub a"));
        EXPECT_TRUE(hub.health(route));
        // The venue goes away; a simulated minute of polls every 10 ms.
        outage = true;
        connector.last()->push_end();
        std::size_t prepared = connector.connections().size() + 1;
        ready_next();
        if (c.outage == Outage::RefusedConnect) connector.fail_connects(ExchangeError::network("refused"));
        std::vector<std::string> events;
        std::vector<std::chrono::steady_clock::time_point> attempts;
        std::size_t seen_tokens = tokens;
        for (int poll = 0; poll < 6000; ++poll) {
            if (connector.connections().size() == prepared) {
                ready_next();
                ++prepared;
            }
            for (const std::string& e : texts(hub.poll(conn.get()))) events.push_back(e);
            if (tokens != seen_tokens) attempts.push_back(now);
            seen_tokens = tokens;
            if (poll == 3000 && c.outage != Outage::TokenFailsOnce) {
                EXPECT_EQ(hub.health(route), fail(c.health));
            }
            now += 10ms;
        }
        EXPECT_EQ(sleeps, 0u);
        if (c.outage != Outage::TokenFailsOnce) {
            EXPECT_EQ(events, std::vector<std::string>{"Disconnected"});
            // One attempt (and one token request) per spacing interval, all
            // through the outage.
            ASSERT_GE(attempts.size(), 10u);
            EXPECT_LE(attempts.size(), 17u);
            for (std::size_t i = 1; i < attempts.size(); ++i) EXPECT_GE(attempts[i] - attempts[i - 1], 250ms);
            EXPECT_GE(attempts.back() - attempts.front(), 50s);
        } else {
            EXPECT_EQ(events, (std::vector<std::string>{"Disconnected", "Reconnected"}));
        }

        // The venue is back: one Reconnected within two of the longest
        // spacings (a connection readied for the outage may be taken first),
        // the subscription sent again on the new connection.
        outage = false;
        connector.fail_connects(std::nullopt);
        if (connector.connections().size() == prepared) ++prepared;
        ready_next();
        events.clear();
        for (int poll = 0; poll < 1100; ++poll) {
            for (const std::string& e : texts(hub.poll(conn.get()))) events.push_back(e);
            now += 10ms;
        }
        if (c.outage != Outage::TokenFailsOnce) {
            EXPECT_EQ(events, std::vector<std::string>{"Reconnected"});
        }
        EXPECT_TRUE(hub.health(route));
        EXPECT_EQ(connector.last()->sent().back(), "sub a");
        EXPECT_EQ(sleeps, 0u);
    }
}

TEST_F(StreamHubTest, AProtocolPingHeartbeatIsAPingFrameNotAText) {
    StreamHub hub = make();
    hub.set_liveness(kNoSilence);
    auto [route, connection] = subscribed(hub, Heartbeat{.text = "unused", .idle = 60s, .ping = true});
    WsRequester requester("wss://private.example/ws", Duration{1, 0}, read_reply_id, WsUnsolicited::SetAside,
                          wait_clock());
    const auto on_requester = hub.add_route(requester, Heartbeat{.text = "unused", .idle = 60s, .ping = true});
    auto conn = connector.connector();
    ASSERT_TRUE(hub.subscribe(conn.get(), on_requester, "sub p"));
    auto private_connection = connector.last();

    const auto start = now;
    for (const auto& [at, pings] : std::vector<std::pair<std::chrono::seconds, std::size_t>>{
             {59s, 0}, {60s, 1}, {119s, 1}, {120s, 2}}) {
        SCOPED_TRACE(at.count());
        now = start + at;
        EXPECT_TRUE(hub.poll(conn.get()).empty());
        EXPECT_EQ(connection->pings(), pings);
        EXPECT_EQ(private_connection->pings(), pings);
    }
    EXPECT_EQ(connection->sent(), kSubscriptions);
    EXPECT_EQ(private_connection->sent(), std::vector<std::string>{"sub p"});
    // No ping goes to an ended connection; the new one gets the replay.
    connection->end_silently();
    now += 60s;
    EXPECT_EQ(texts(hub.poll(conn.get())), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    EXPECT_EQ(connection->pings(), 2u);
    EXPECT_EQ(connector.last()->pings(), 0u);
    EXPECT_EQ(connector.last()->sent(), kSubscriptions);
}

TEST_F(StreamHubTest, MadeTextsAreMadeAtEverySendAndHeldOncePerKey) {
    // Each text carries the number of texts made so far, as a fresh token would.
    int made = 0;
    bool refuse = false;
    const auto maker = [&](std::string name) -> TextMaker {
        return [&, name]() -> Result<std::string> {
            if (refuse) return fail(ExchangeError::authentication_failed("no token"));
            return name + "#" + std::to_string(++made);
        };
    };
    StreamHub hub = make();
    hub.set_liveness(kNoSilence);
    const auto route = hub.add_route(std::string(kUrl));
    auto first = connector.prepare();
    auto conn = connector.connector();

    // Refused before anything is sent: nothing held, nothing to replay.
    refuse = true;
    EXPECT_EQ(hub.subscribe(conn.get(), route, "a", maker("a")),
              fail(ExchangeError::authentication_failed("no token")));
    refuse = false;
    ASSERT_TRUE(hub.subscribe(conn.get(), route, "a", maker("a")));
    ASSERT_TRUE(hub.subscribe(conn.get(), route, "plain"));
    // Held and sent on this connection already: not made or sent again.
    ASSERT_TRUE(hub.subscribe(conn.get(), route, "a", maker("a")));
    ASSERT_TRUE(hub.subscribe(conn.get(), route, "plain"));
    EXPECT_EQ(first->sent(), (std::vector<std::string>{"a#1", "plain"}));

    // A replay makes the text again; one that cannot be made ends it.
    first->push_end();
    auto second = connector.prepare();
    refuse = true;
    LogCapture logs;
    EXPECT_EQ(texts(hub.poll(conn.get())), std::vector<std::string>{"Disconnected"});
    EXPECT_EQ(logs.events().back(), attempt_failed("subscribe", ExchangeError::authentication_failed("no token")));
    EXPECT_TRUE(second->sent().empty());
    EXPECT_TRUE(second->handle_dropped());
    refuse = false;
    now += 500ms;
    auto third = connector.prepare();
    EXPECT_EQ(texts(hub.poll(conn.get())), std::vector<std::string>{"Reconnected"});
    EXPECT_EQ(third->sent(), (std::vector<std::string>{"a#2", "plain"}));
}

TEST_F(StreamHubTest, ASendGoesOnlyToALiveConnectionAndIsNotReplayed) {
    StreamHub hub = make();
    hub.set_liveness(kNoSilence);
    const auto route = hub.add_route(std::string(kUrl));
    auto conn = connector.connector();
    EXPECT_EQ(hub.send(route, "ping"), fail(ExchangeError::not_connected()));
    EXPECT_TRUE(connector.connect_urls().empty());
    auto first = connector.prepare();
    ASSERT_TRUE(hub.subscribe(conn.get(), route, "sub a"));
    ASSERT_TRUE(hub.send(route, "ping"));
    EXPECT_EQ(first->sent(), (std::vector<std::string>{"sub a", "ping"}));
    first->push_end();
    EXPECT_EQ(hub.send(route, "ping"), fail(ExchangeError::not_connected()));
    auto second = connector.prepare();
    EXPECT_EQ(texts(hub.poll(conn.get())), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    EXPECT_EQ(second->sent(), std::vector<std::string>{"sub a"});
}

TEST_F(StreamHubTest, AMadeUrlIsMadeForEveryConnectionAndOnlyWithAConnector) {
    int made = 0;
    bool refuse = false;
    StreamHub hub = make();
    hub.set_liveness(kNoSilence);
    const auto route = hub.add_route([&]() -> Result<std::string> {
        if (refuse) return fail(ExchangeError::network("token refused"));
        return "wss://stream.example/ws?token=" + std::to_string(++made);
    });
    EXPECT_EQ(hub.subscribe(nullptr, route, "sub a"), fail(ExchangeError::not_connected()));
    EXPECT_EQ(made, 0);
    auto first = connector.prepare();
    auto conn = connector.connector();
    ASSERT_TRUE(hub.subscribe(conn.get(), route, "sub a"));

    // A URL that cannot be made is its token request failing: reported
    // once, retried.
    first->push_end();
    refuse = true;
    LogCapture logs;
    EXPECT_EQ(texts(hub.poll(conn.get())), std::vector<std::string>{"Disconnected"});
    EXPECT_EQ(logs.events().back(), attempt_failed("token", ExchangeError::network("token refused")));
    refuse = false;
    now += 500ms;
    EXPECT_EQ(texts(hub.poll(conn.get())), std::vector<std::string>{"Reconnected"});
    EXPECT_EQ(connector.connect_urls(),
              (std::vector<std::string>{"wss://stream.example/ws?token=1", "wss://stream.example/ws?token=2"}));
    EXPECT_EQ(connector.last()->sent(), std::vector<std::string>{"sub a"});
}

TEST_F(StreamHubTest, AnsweredFramesAreAnsweredOnTheirConnectionAndStillParsed) {
    StreamHub hub = make();
    hub.set_liveness(kNoSilence);
    int beats = 0;
    auto [route, connection] =
        subscribed(hub, Heartbeat{.text = "unused", .idle = 20s, .make = [&] { return "beat " + std::to_string(++beats); }});
    const auto other = hub.add_route("wss://other.example/ws");
    hub.set_answer(route, [](std::string_view frame) -> std::optional<std::string> {
        if (!frame.starts_with("ping ")) return std::nullopt;
        return "pong " + std::string(frame.substr(5));
    });
    auto conn = connector.connector();
    ASSERT_TRUE(hub.subscribe(conn.get(), other, "sub x"));
    auto other_connection = connector.last();

    connection->push_text("ping 7");
    connection->push_text("x");
    other_connection->push_text("ping 8");
    EXPECT_EQ(texts(hub.poll(conn.get())), (std::vector<std::string>{"ping 7", "x", "ping 8"}));
    EXPECT_EQ(connection->sent().back(), "pong 7");
    EXPECT_EQ(other_connection->sent(), std::vector<std::string>{"sub x"});

    // A heartbeat's text is made when it is due.
    now += 20s;
    hub.poll(conn.get());
    now += 20s;
    hub.poll(conn.get());
    EXPECT_EQ(connection->sent().back(), "beat 2");
}

TEST_F(StreamHubTest, FramesGiveAnyNumberOfEventsThroughTheIndexAndAnUnreadableFrameGivesNone) {
    StreamHub hub = make();
    hub.set_liveness(kNoSilence);
    auto [route, connection] = subscribed(hub);
    hub.add_symbol("BTCUSDT", Symbol::make("BTC", "USDT"));
    hub.add_symbol("BTCUSDT", Symbol::make("BTCU", "SDT"));
    const auto other = hub.add_route("wss://other.example/ws");
    auto conn = connector.connector();
    ASSERT_TRUE(hub.subscribe(conn.get(), other, "sub x"));
    auto other_connection = connector.last();

    other_connection->push_text("later route");
    for (const char* frame : {"a,b,c", "d,!,e", "", "?BTCUSDT", "?ETHUSDT", "f"}) connection->push_text(frame);
    EXPECT_EQ(texts(hub.poll(conn.get())),
              (std::vector<std::string>{"a", "b", "c", to_text(Symbol::make("BTC", "USDT")), "f", "later route"}));
    EXPECT_EQ(hub.symbols().size(), 1u);
}

// ---- Silence -------------------------------------------------------------------------

TEST_F(StreamHubTest, ASilentConnectionIsProbedThenLostAndAnAnsweringOneIsKept) {
    enum class Kind { Plain, PlainWithHeartbeat, OnRequester };
    struct Case {
        const char* name;
        Kind kind;
        bool answers;
        const char* probe;  // the text a quiet connection is asked with; null: a ping frame
    };
    const Case cases[] = {
        {"ping frame, answered", Kind::Plain, true, nullptr},
        {"ping frame, unanswered", Kind::Plain, false, nullptr},
        {"heartbeat, answered", Kind::PlainWithHeartbeat, true, "ping"},
        {"heartbeat, unanswered", Kind::PlainWithHeartbeat, false, "ping"},
        {"requester, answered", Kind::OnRequester, true, nullptr},
        {"requester, unanswered", Kind::OnRequester, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector = FakeWsConnector();
        LogCapture logs;
        StreamHub hub = make();
        WsRequester requester("wss://private.example/ws", Duration{5, 0}, read_reply_id, WsUnsolicited::SetAside,
                              wait_clock());
        std::optional<Heartbeat> beat;
        if (c.kind == Kind::PlainWithHeartbeat) beat = Heartbeat{"ping", 20s};
        const auto route = c.kind == Kind::OnRequester ? hub.add_route(requester, beat)
                                                       : hub.add_route(std::string(kUrl), beat);
        // Every connection of the case behaves alike.
        const auto ready = [&] {
            auto next = connector.prepare();
            if (!c.answers) next->ignore_pings();
            if (c.answers) {
                next->on_send([](FakeWsConnection& self, const std::string& text) {
                    if (text == "ping") self.push_text("pong");
                });
            }
        };
        ready();
        ready();
        auto conn = connector.connector();
        ASSERT_TRUE(hub.subscribe(conn.get(), route, "sub a"));
        connector.last()->push_text("first");
        const auto heard = now;
        std::vector<std::string> events;
        std::optional<std::chrono::steady_clock::time_point> lost;
        // Ten minutes, polled every second.
        for (int second = 0; second < 600 && !lost; ++second) {
            for (const std::string& e : texts(hub.poll(conn.get()))) {
                if (e == "Disconnected") lost = now;
                if (e != "first" && e != "pong") events.push_back(e);
            }
            now += 1s;
        }
        const auto sent = connector.connections().front()->sent();
        if (c.answers) {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(connector.connections().size(), 1u);
            EXPECT_TRUE(logs.events().empty());
            continue;
        }
        ASSERT_TRUE(lost);
        // Lost at the limit after the last arrival, not before; the probe
        // went out half way.
        EXPECT_GE(*lost - heard, 60s);
        EXPECT_LE(*lost - heard, 61s);
        if (c.probe != nullptr) {
            // Heartbeats at 20 s and 50 s after the last send, the probe at 30 s.
            EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string(c.probe)), 3);
        } else {
            EXPECT_EQ(connector.connections().front()->pings(), 1u);
        }
        EXPECT_TRUE(connector.connections().front()->handle_dropped() ||
                    connector.connections().front()->close_requested());
        ASSERT_FALSE(logs.events(log_targets::kWsutil).empty());
        EXPECT_EQ(logs.events(log_targets::kWsutil).front().message,
                  "nothing arrived on the stream within its limit; taken for lost");
        // Restored at once, as any lost route that had served: a new
        // connection, the subscription again, Reconnected.
        EXPECT_EQ(events, (std::vector<std::string>{"Disconnected", "Reconnected"}));
        ASSERT_EQ(connector.connections().size(), 2u);
        EXPECT_EQ(connector.last()->sent(), std::vector<std::string>{"sub a"});
    }
}

TEST_F(StreamHubTest, AnOrderConnectionFoundSilentIsNeverSentOnAgain) {
    std::unique_ptr<WsConnector> conn;
    std::unique_ptr<WsRequester> orders;
    const auto answer = [](FakeWsConnection& self, const std::string& text) {
        self.push_text(json::object({{"id", (*json::parse(text))["id"]}, {"ok", true}}).dump());
    };
    const auto request = [&] {
        return orders->request(conn.get(), [](std::uint64_t id) -> Result<std::string> {
            return json::object({{"id", id}, {"op", "order"}}).dump();
        });
    };
    struct Case {
        const char* name;
        bool polled;  // the caller polls through the silence
    };
    for (const Case c : {Case{"found by a poll", true}, Case{"found by the request", false}}) {
        SCOPED_TRACE(c.name);
        connector = FakeWsConnector();
        conn = connector.connector();
        orders = std::make_unique<WsRequester>("wss://orders.example/ws", Duration{5, 0}, read_reply_id,
                                               WsUnsolicited::Drop, wait_clock());
        StreamHub hub = make();
        hub.set_liveness({30s, 60s});
        hub.watch(*orders);
        auto dead = connector.prepare();
        dead->on_send(answer);
        ASSERT_TRUE(request());
        dead->ignore_pings();
        dead->on_send(nullptr);
        for (int second = 0; second < 61; ++second) {
            now += 1s;
            if (c.polled) {
                EXPECT_TRUE(hub.poll(conn.get()).empty());
            }
        }
        // Probed once when polled; let go either way before the order.
        EXPECT_EQ(dead->pings(), c.polled ? 1u : 0u);
        connector.prepare()->on_send(answer);
        ASSERT_TRUE(request());
        EXPECT_EQ(connector.connections().size(), 2u);
        const auto sent = dead->sent();
        EXPECT_EQ(sent.size(), 1u) << "nothing more went out on the dead connection";
    }
}

// ---- Pacing --------------------------------------------------------------------------

TEST_F(StreamHubTest, SendsKeepUnderEveryCapInOrderAndAnswersGoFirst) {
    StreamHub hub = make();
    hub.set_liveness(kNoSilence);
    hub.set_send_caps({SendCap{2, 1s}, SendCap{5, 10s}});
    const auto route = hub.add_route(std::string(kUrl));
    hub.set_answer(route, [](std::string_view frame) -> std::optional<std::string> {
        if (frame != "ping") return std::nullopt;
        return "pong";
    });
    auto conn = connector.connector();
    auto first = connector.prepare();
    std::vector<std::string> wanted;
    for (int i = 0; i < 8; ++i) {
        wanted.push_back("sub " + std::to_string(i));
        // Queued, never refused for want of a slot.
        ASSERT_TRUE(hub.subscribe(conn.get(), route, wanted.back()));
    }
    // Spread, not a window's worth at once: the largest window over its
    // count (10 s over 5) apart, and handed over no more than two seconds
    // ahead.
    EXPECT_EQ(first->sent_by_now(), (std::vector<std::string>{"sub 0"}));
    EXPECT_EQ(first->sent().size(), 2u);

    const auto start = now;
    for (int poll = 1; poll <= 300; ++poll) {
        now = start + std::chrono::milliseconds(100 * poll);
        if (poll == 25) first->push_text("ping");
        EXPECT_TRUE(texts(hub.poll(conn.get())) == std::vector<std::string>{"ping"} || poll != 25);
    }
    // Every text stamped with when it goes out on the wire.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> stamped;
    const auto wire = first->wire_times();
    const auto sent = first->sent();
    for (std::size_t i = 0; i < sent.size(); ++i) stamped.emplace_back(wire[i], sent[i]);
    const auto within = [&](std::chrono::milliseconds window) {
        std::size_t most = 0;
        for (const auto& [at, text] : stamped) {
            most = std::max<std::size_t>(most, std::count_if(stamped.begin(), stamped.end(), [&](const auto& s) {
                                             return s.first >= at && s.first - at < window;
                                         }));
        }
        return most;
    };
    EXPECT_LE(within(1s), 2u);
    EXPECT_LE(within(10s), 5u);
    for (std::size_t i = 1; i < stamped.size(); ++i) EXPECT_GE(stamped[i].first - stamped[i - 1].first, 2s);
    std::vector<std::string> subscriptions;
    for (const auto& [at, text] : stamped) {
        if (text != "pong") subscriptions.push_back(text);
    }
    EXPECT_EQ(subscriptions, wanted);
    // The answer overtook the subscriptions still waiting.
    const auto pong = std::find_if(stamped.begin(), stamped.end(), [](const auto& s) { return s.second == "pong"; });
    ASSERT_NE(pong, stamped.end());
    EXPECT_LT(pong - stamped.begin(), 7);

    // A loss drops what waited; the replay starts from the first, paced.
    first->push_end();
    auto second = connector.prepare();
    now += 1h;
    EXPECT_EQ(texts(hub.poll(conn.get())), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    EXPECT_EQ(second->sent_by_now(), (std::vector<std::string>{"sub 0"}));
    now += 2s;
    EXPECT_EQ(second->sent_by_now(), (std::vector<std::string>{"sub 0", "sub 1"}));
}

// ---- A final frame ---------------------------------------------------------------------

TEST_F(StreamHubTest, AFinalFrameEndsTheConnectionAndTheRestoreMakesANewURL) {
    StreamHub hub = make();
    hub.set_liveness(kNoSilence);
    int keys = 0;
    const auto route = hub.add_route([&]() -> Result<std::string> {
        return "wss://stream.example/ws/key" + std::to_string(++keys);
    });
    hub.set_final(route, [](std::string_view frame) { return frame == "expired"; });
    auto conn = connector.connector();
    ASSERT_TRUE(hub.keep(conn.get(), route));
    connector.last()->push_text("x");
    EXPECT_EQ(texts(hub.poll(conn.get())), std::vector<std::string>{"x"});
    connector.last()->push_text("expired");
    EXPECT_EQ(texts(hub.poll(conn.get())), (std::vector<std::string>{"expired", "Disconnected", "Reconnected"}));
    EXPECT_EQ(connector.connect_urls(),
              (std::vector<std::string>{"wss://stream.example/ws/key1", "wss://stream.example/ws/key2"}));
    EXPECT_TRUE(connector.connections().front()->close_requested());
    EXPECT_TRUE(hub.poll(conn.get()).empty());
}

}  // namespace
}  // namespace tolvan
