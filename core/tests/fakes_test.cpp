// The shared fakes stand in for real parts in every adapter suite; these
// checks pin the behaviour the adapters rely on.
#include "support/fakes.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "support/steady_time.hpp"

namespace tolvan::testing {
namespace {

HttpRequest request(std::string url, std::optional<std::string> body = std::nullopt) {
    HttpRequest r;
    r.url = std::move(url);
    r.body = std::move(body);
    r.method = HttpMethod::Post;
    r.with_header("X-KEY", "k");
    return r;
}

TEST(ScriptedTransport, AnswersInOrderAndRecords) {
    ScriptedTransport script;
    script.expect(request("https://h/a"), http_reply(200, "one"))
        .expect(request("https://h/b"), ExchangeError::timeout());
    auto transport = script.transport();
    EXPECT_EQ(transport->send(request("https://h/a"))->body, "one");
    EXPECT_EQ(transport->send(request("https://h/b")).error(), ExchangeError::timeout());
    EXPECT_EQ(script.pending(), 0u);
    EXPECT_EQ(script.received().size(), 2u);
}

TEST(ScriptedTransport, FailsOnADifferentRequestWithADiff) {
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedTransport script;
            script.expect(request("https://h/p?a=1&b=2", "x=1"), http_reply(200, ""));
            HttpRequest sent = request("https://h/p?a=1&b=3", "x=1");
            (void)script.transport()->send(sent);
        },
        "  &b=3");
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedTransport script;
            script.expect(request("https://h/p"), http_reply(200, ""));
            HttpRequest sent = request("https://h/p");
            sent.with_header("X-KEY", "k");
            (void)script.transport()->send(sent);
        },
        "header: X-KEY: k");
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedTransport script;
            script.expect(request("https://h/p", "a\tb"), http_reply(200, ""));
            (void)script.transport()->send(request("https://h/p", "a b"));
        },
        "+body: a b");
}

TEST(ScriptedTransport, FailsOnUnscriptedAndUnusedRequests) {
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedTransport script;
            auto outcome = script.transport()->send(request("https://h/x"));
            EXPECT_FALSE(outcome.has_value());
        },
        "was not scripted");
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedTransport script;
            script.expect(request("https://h/never"), http_reply(200, ""));
        },
        "never sent");
}

TEST(FixedClock, MovesOnlyWhenTold) {
    FixedClock fixed(1000);
    const Clock clock = fixed.clock();
    EXPECT_EQ(clock(), 1000u);
    fixed.advance(5);
    EXPECT_EQ(clock(), 1005u);
    fixed.set(7);
    EXPECT_EQ(clock(), 7u);
}

// What the handle reports after each step, as the real connector would.
TEST(FakeWs, HandsOverLikeTheRealConnection) {
    using Recv = Result<std::optional<std::string>>;
    const Recv absent = std::optional<std::string>{};
    const auto text = [](std::string t) { return Recv(std::optional<std::string>(std::move(t))); };
    const Recv failed = fail(ExchangeError::network("IO error: connection refused"));

    struct Case {
        std::string name;
        std::function<void(FakeWsConnection&)> script;
        std::vector<Recv> receives;  // successive try_recv results
        bool open_after;
        bool send_works_after;
    };
    const std::vector<Case> cases = {
        {"idle", [](FakeWsConnection&) {}, {absent, absent}, true, true},
        {"texts then the end marker",
         [](FakeWsConnection& c) {
             c.push_text("a");
             c.push_text("b");
             c.push_end();
         },
         {text("a"), text("b"), absent, absent},
         false,
         false},
        {"an error is reported once",
         [&](FakeWsConnection& c) { c.push_error(failed.error()); },
         {failed, absent},
         false,
         false},
        {"a silent end closes at the next receive",
         [](FakeWsConnection& c) {
             c.push_text("last");
             c.end_silently();
         },
         {text("last"), absent},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = std::make_shared<FakeWsConnection>("wss://h/ws");
        auto stream = connection->stream();
        c.script(*connection);
        EXPECT_TRUE(stream->is_open());  // open until the end is taken
        for (const Recv& expected : c.receives) EXPECT_EQ(stream->try_recv(), expected);
        EXPECT_EQ(stream->is_open(), c.open_after);
        const Result<void> sent = stream->send_text("ping");
        EXPECT_EQ(sent.has_value(), c.send_works_after);
        if (!sent) {
            EXPECT_EQ(sent.error(), ExchangeError::not_connected());
        }
    }
}

TEST(FakeWs, CloseStopsTheViewAtOnce) {
    auto connection = std::make_shared<FakeWsConnection>();
    auto stream = connection->stream();
    EXPECT_TRUE(stream->close().has_value());
    EXPECT_FALSE(stream->is_open());
    EXPECT_TRUE(connection->close_requested());
    // The connection itself ends at its next traffic, which the test decides.
    EXPECT_TRUE(stream->send_text("one more").has_value());
    stream.reset();
    EXPECT_TRUE(connection->handle_dropped());
}

TEST(FakeWs, SendLimitAndReplies) {
    auto connection = std::make_shared<FakeWsConnection>();
    connection->on_send([](FakeWsConnection& c, const std::string& sent) { c.push_text("re:" + sent); });
    connection->end_after_sends(2);
    auto stream = connection->stream();
    EXPECT_TRUE(stream->send_text("a").has_value());
    EXPECT_EQ(stream->try_recv().value(), "re:a");
    EXPECT_TRUE(stream->send_text("b").has_value());
    EXPECT_EQ(stream->try_recv().value(), std::nullopt);
    EXPECT_FALSE(stream->is_open());
    EXPECT_EQ(stream->send_text("c").error(), ExchangeError::not_connected());
    EXPECT_EQ(connection->sent(), (std::vector<std::string>{"a", "b"}));
}

TEST(FakeWs, ConnectorPreparesRecordsAndFails) {
    FakeWsConnector fake;
    auto connector = fake.connector();
    auto prepared = fake.prepare();
    prepared->push_text("hello");

    auto first = connector->connect("wss://h/one");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)->try_recv().value(), "hello");

    fake.fail_connects(ExchangeError::network("refused"));
    EXPECT_EQ(connector->connect("wss://h/two").error(), ExchangeError::network("refused"));
    fake.fail_connects(std::nullopt);
    auto third = connector->connect("wss://h/three");
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE((*third)->is_open());

    EXPECT_EQ(fake.connect_urls(), (std::vector<std::string>{"wss://h/one", "wss://h/two", "wss://h/three"}));
    ASSERT_EQ(fake.connections().size(), 2u);
    EXPECT_EQ(fake.connections()[0], prepared);
    EXPECT_EQ(fake.last()->url(), "wss://h/three");
}

// Each text on the wire at the latest of its hand-over, its planned time,
// the handshake and the gap after the text that actually went before it; a
// close drops the first text whose time has not come, and those behind it.
TEST(FakeWs, WireTimesKeepEachTextsPlanAndTheGapAndACloseDropsWhatWaits) {
    using namespace std::chrono_literals;
    using std::chrono::milliseconds;
    struct Send {
        milliseconds handed;
        milliseconds planned;
        milliseconds gap;
    };
    struct Case {
        const char* name;
        std::vector<Send> sends;
        milliseconds handshake;
        std::optional<milliseconds> close;
        std::vector<milliseconds> wire;
    };
    const Case cases[] = {
        {"at its planned time", {{0ms, 100ms, 0ms}, {200ms, 200ms, 0ms}}, 0ms, std::nullopt, {100ms, 200ms}},
        {"held by the handshake, spread by the gap, and no later text delayed",
         {{0ms, 0ms, 10ms}, {0ms, 10ms, 10ms}, {0ms, 20ms, 10ms}, {5000ms, 5000ms, 10ms}},
         3000ms,
         std::nullopt,
         {3000ms, 3010ms, 3020ms, 5000ms}},
        {"a close drops what has not gone",
         {{0ms, 0ms, 250ms}, {0ms, 250ms, 250ms}, {0ms, 500ms, 250ms}},
         0ms,
         100ms,
         {0ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSteadyTime steady;
        const auto start = steady.now();
        FakeWsConnector fake;
        fake.set_steady(steady.steady());
        auto connection = fake.prepare();
        connection->hold_handshake();
        auto stream = std::move(*fake.connector()->connect("wss://h/ws"));
        const auto to = [&](milliseconds at) {
            if (start + at > steady.now()) steady.pass(start + at - steady.now());
        };
        bool established = false;
        const auto happen = [&](milliseconds until) {
            if (c.handshake <= until && !established) {
                to(c.handshake);
                connection->complete_handshake();
                established = true;
            }
            if (c.close && *c.close <= until && !connection->close_requested()) {
                to(*c.close);
                stream->close();
            }
        };
        for (const Send& send : c.sends) {
            happen(send.handed);
            to(send.handed);
            ASSERT_TRUE(stream->send_text("t", Pace{start + send.planned, send.gap}));
        }
        happen(milliseconds::max());
        std::vector<milliseconds> wire;
        for (const auto at : connection->wire_times()) {
            wire.push_back(std::chrono::duration_cast<milliseconds>(at - start));
        }
        EXPECT_EQ(wire, c.wire);
    }
}

TEST(LogCapture, RecordsWhileInstalled) {
    {
        LogCapture logs;
        log_event("t", LogLevel::Warn, "m", {{"n", std::uint64_t{3}}, {"b", true}, {"s", std::string_view("x")}});
        const std::vector<CapturedEvent> events = logs.events();
        ASSERT_EQ(events.size(), 1u);
        const CapturedEvent& event = events[0];
        EXPECT_EQ(event, (CapturedEvent{"t", LogLevel::Warn, "m", {{"n", std::uint64_t{3}}, {"b", true}, {"s", std::string("x")}}}));
        EXPECT_EQ(*event.field("s"), CapturedValue(std::string("x")));
        EXPECT_EQ(event.field("missing"), nullptr);
        EXPECT_TRUE(logs.events("other").empty());
    }
    LogCapture later;
    EXPECT_TRUE(later.events().empty());
}

}  // namespace
}  // namespace tolvan::testing
