// The shared WebSocket request helper against the fake connector, with a wait
// clock whose sleeps only move its own time.
#include "exchanges/ws_request.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace tolvan {
namespace {

using namespace std::chrono_literals;
using testing::FakeWsConnection;
using testing::FakeWsConnector;

constexpr std::string_view kUrl = "wss://orders.example/ws";


std::string reply(std::uint64_t id, std::string_view body = "ok") {
    return json::object({{"id", id}, {"result", body}}).dump();
}

// Request text: {"id":N,"op":op}.
WsRequester::Builder op(std::string_view name) {
    return [name = std::string(name)](std::uint64_t id) -> Result<std::string> {
        return json::object({{"id", id}, {"op", name}}).dump();
    };
}

// Time passes only by the helper's sleeps (and, when asked, by each reading).
struct FakeWait {
    std::chrono::steady_clock::time_point now{};
    std::chrono::microseconds per_reading{0};
    std::vector<std::chrono::microseconds> sleeps;

    WsWaitClock clock() {
        return WsWaitClock{[this] {
                               now += per_reading;
                               return now;
                           },
                           [this](std::chrono::microseconds pause) {
                               sleeps.push_back(pause);
                               now += pause;
                           }};
    }
};

// The id is read from the frame's own members only; what it answers is
// "none" (an event), "" (a reply no request can match) or the id's text.
TEST(WsReplyId, TheIdMemberAsTextAnythingElseAnEvent) {
    struct Case {
        const char* name;
        std::string frame;
        std::string expected;
    };
    const Case cases[] = {
        {"integer", R"({"id":7,"status":200,"result":{"orderId":1}})", "7"},
        {"id after the payload", R"({"result":[1,{"a":"b"}],"id":12})", "12"},
        {"largest unsigned", R"({"id":18446744073709551615})", "18446744073709551615"},
        {"negative", R"({"id":-3})", "-3"},
        {"string, escapes resolved", R"({"id":"a\"b\u0063"})", R"(a"bc)"},
        {"null", R"({"id":null})", ""},
        {"fraction", R"({"id":1.5})", ""},
        {"array", R"({"id":[1]})", ""},
        {"no id", R"({"e":"executionReport","E":1})", "none"},
        {"id only nested", R"({"event":{"id":5}})", "none"},
        {"not an object", R"([{"id":1}])", "none"},
        {"not JSON", "not json", "none"},
        {"broken after the id", R"({"id":1,"result":)", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_reply_id(c.frame).value_or("none"), c.expected);
    }
}

class WsRequesterTest : public ::testing::Test {
protected:
    WsRequester make(Duration timeout = Duration{10, 0}, WsUnsolicited unsolicited = WsUnsolicited::SetAside) {
        return WsRequester(std::string(kUrl), timeout, read_reply_id, unsolicited, wait.clock());
    }
    // Answers each request with its own id, after pushing `before` first;
    // texts that are no request (subscriptions) get no answer.
    void answer_each(const std::shared_ptr<FakeWsConnection>& connection, std::vector<std::string> before = {}) {
        connection->on_send([before](FakeWsConnection& c, const std::string& text) {
            auto request = json::parse(text);
            if (!request) return;
            for (const std::string& frame : before) c.push_text(frame);
            c.push_text(reply(*request->get("id")->as_u64()));
        });
    }

    FakeWsConnector connector;
    FakeWait wait;
};

TEST_F(WsRequesterTest, RepliesMatchByIdWhileEventsAreSetAsideInOrder) {
    auto requester = make();
    auto connection = connector.prepare();
    // Pushed before the reply: an event, a reply to a request nobody waits
    // for, a frame that is not JSON, a reply whose id cannot be read.
    answer_each(connection, {R"({"e":"one"})", reply(99, "stale"), "not json", R"({"id":"x"})"});
    auto conn = connector.connector();

    auto first = requester.request(conn.get(), op("place"));
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    EXPECT_EQ(first->dump(), reply(1));
    auto second = requester.request(conn.get(), op("cancel"));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->dump(), reply(2));

    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{std::string(kUrl)});
    EXPECT_EQ(connection->sent(), (std::vector<std::string>{R"({"id":1,"op":"place"})", R"({"id":2,"op":"cancel"})"}));
    // A frame still waiting on the connection is drained with the rest.
    connection->push_text(R"({"e":"three"})");
    connection->push_text(reply(7));
    EXPECT_EQ(requester.take_events(),
              (std::vector<std::string>{R"({"e":"one"})", "not json", R"({"e":"one"})", "not json",
                                        R"({"e":"three"})"}));
    EXPECT_TRUE(requester.take_events().empty());
    EXPECT_EQ(requester.last_id(), 2u);
    EXPECT_TRUE(wait.sleeps.empty());
}

TEST_F(WsRequesterTest, DroppingUnsolicitedFramesKeepsNothing) {
    auto requester = make(Duration{10, 0}, WsUnsolicited::Drop);
    answer_each(connector.prepare(), {R"({"e":"one"})"});
    auto conn = connector.connector();
    ASSERT_TRUE(requester.request(conn.get(), op("place")).has_value());
    EXPECT_TRUE(requester.take_events().empty());
}

TEST_F(WsRequesterTest, AnUnansweredRequestTimesOutAndItsLateReplyIsNeverTakenForTheNext) {
    auto requester = make(Duration{0, 20'000'000});  // 20 ms
    auto connection = connector.prepare();
    auto conn = connector.connector();

    EXPECT_EQ(requester.request(conn.get(), op("place")), fail(ExchangeError::timeout()));
    // Polled with growing pauses up to a cap, until the deadline passed.
    const std::vector<std::chrono::microseconds> expected_sleeps = {500us, 1000us, 2000us, 4000us, 5000us,
                                                                    5000us, 5000us};
    EXPECT_EQ(wait.sleeps, expected_sleeps);

    // The first reply turns up just before the second.
    connection->on_send([](FakeWsConnection& c, const std::string&) {
        c.push_text(reply(1, "late"));
        c.push_text(reply(2, "current"));
    });
    auto second = requester.request(conn.get(), op("place"));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->dump(), reply(2, "current"));
    EXPECT_EQ(connector.connections().size(), 1u);
}

TEST_F(WsRequesterTest, AVenueThatKeepsPushingDoesNotHoldTheWaitOpenAndLosesNothing) {
    auto requester = make(Duration{0, 3'000'000});  // 3 ms
    wait.per_reading = 1ms;
    auto connection = connector.prepare();
    std::vector<std::string> pushed;
    for (int i = 0; i < 10; ++i) {
        pushed.push_back(json::object({{"e", i}}).dump());
        connection->push_text(pushed.back());
    }
    auto conn = connector.connector();
    EXPECT_EQ(requester.request(conn.get(), op("place")), fail(ExchangeError::timeout()));
    EXPECT_TRUE(wait.sleeps.empty());
    EXPECT_EQ(requester.take_events(), pushed);
}

TEST_F(WsRequesterTest, FailuresBeforeAndWhileWaiting) {
    struct Case {
        const char* name;
        bool with_connector;
        std::optional<ExchangeError> connect_error;
        // What the connection does when the request is sent.
        std::function<void(FakeWsConnection&)> on_send;
        bool send_refused;
        ExchangeError expected;
        std::size_t sent;
    };
    const Case cases[] = {
        {"no connector", false, std::nullopt, nullptr, false, ExchangeError::not_connected(), 0},
        {"connect fails", true, ExchangeError::network("refused"), nullptr, false, ExchangeError::network("refused"),
         0},
        {"connection ends", true, std::nullopt, [](FakeWsConnection& c) { c.push_end(); }, false,
         ExchangeError::not_connected(), 1},
        {"connection fails", true, std::nullopt,
         [](FakeWsConnection& c) { c.push_error(ExchangeError::network("reset")); }, false,
         ExchangeError::network("reset"), 1},
        {"send refused", true, std::nullopt, nullptr, true, ExchangeError::not_connected(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWsConnector fakes;
        fakes.fail_connects(c.connect_error);
        auto connection = fakes.prepare();
        if (c.on_send) connection->on_send([f = c.on_send](FakeWsConnection& conn, const std::string&) { f(conn); });
        if (c.send_refused) connection->end_after_sends(0);
        auto requester = make();
        auto conn = fakes.connector();
        EXPECT_EQ(requester.request(c.with_connector ? conn.get() : nullptr, op("place")), fail(c.expected));
        EXPECT_EQ(connection->sent().size(), c.sent);
        EXPECT_FALSE(requester.is_open());
    }
}

TEST_F(WsRequesterTest, ABuilderFailureSendsNothingAndUsesUpItsId) {
    auto requester = make();
    auto connection = connector.prepare();
    answer_each(connection);
    auto conn = connector.connector();
    const auto refuse = [](std::uint64_t) -> Result<std::string> {
        return fail(ExchangeError::invalid_order("quantity must be positive"));
    };
    EXPECT_EQ(requester.request(conn.get(), refuse), fail(ExchangeError::invalid_order("quantity must be positive")));
    EXPECT_TRUE(connection->sent().empty());
    auto next = requester.request(conn.get(), op("place"));
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->dump(), reply(2));
}

TEST_F(WsRequesterTest, AnEndedConnectionIsReopenedByTheNextRequestAndWhatItHeldIsKept) {
    auto requester = make();
    auto first = connector.prepare();
    answer_each(first);
    auto conn = connector.connector();
    ASSERT_TRUE(requester.request(conn.get(), op("place")).has_value());
    EXPECT_EQ(requester.generation(), 1u);

    // The venue pushes an event and closes (Binance does so after 24 hours).
    first->push_text(R"({"e":"last words"})");
    first->push_end();
    auto second = connector.prepare();
    answer_each(second);
    auto reopened = requester.request(conn.get(), op("place"));
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    EXPECT_EQ(reopened->dump(), reply(2));
    EXPECT_EQ(requester.generation(), 2u);
    EXPECT_TRUE(first->handle_dropped());
    EXPECT_EQ(requester.take_events(), std::vector<std::string>{R"({"e":"last words"})"});

    // A connection that ended without a word is replaced just the same.
    second->end_silently();
    auto third = connector.prepare();
    answer_each(third);
    auto again = requester.request(conn.get(), op("place"));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->dump(), reply(3));
    EXPECT_EQ(requester.generation(), 3u);
    EXPECT_EQ(third->sent(), std::vector<std::string>{R"({"id":3,"op":"place"})"});
    // A connection that ends as the request goes out fails that request;
    // the next one opens a new connection.
    third->end_after_sends(1);
    auto fourth = connector.prepare();
    answer_each(fourth);
    EXPECT_EQ(requester.request(conn.get(), op("place")), fail(ExchangeError::not_connected()));
    ASSERT_TRUE(requester.request(conn.get(), op("place")).has_value());
    EXPECT_EQ(fourth->sent(), std::vector<std::string>{R"({"id":5,"op":"place"})"});
}

TEST_F(WsRequesterTest, TheOpeningStepRunsOnEveryNewConnectionAndARefusalClosesIt) {
    auto requester = make();
    int refusals_left = 1;
    requester.set_login({op("login"), {}, [&](const json::Value&) -> Result<void> {
                             if (refusals_left > 0) {
                                 --refusals_left;
                                 return fail(ExchangeError::authentication_failed("bad key"));
                             }
                             return {};
                         }});
    auto refused = connector.prepare();
    answer_each(refused);
    auto accepted = connector.prepare();
    answer_each(accepted);
    auto conn = connector.connector();

    EXPECT_EQ(requester.request(conn.get(), op("place")), fail(ExchangeError::authentication_failed("bad key")));
    EXPECT_EQ(refused->sent(), std::vector<std::string>{R"({"id":1,"op":"login"})"});
    EXPECT_TRUE(refused->close_requested());
    EXPECT_FALSE(requester.is_open());

    auto placed = requester.request(conn.get(), op("place"));
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->dump(), reply(3));
    EXPECT_EQ(accepted->sent(), (std::vector<std::string>{R"({"id":2,"op":"login"})", R"({"id":3,"op":"place"})"}));
    // An open connection is not logged in again.
    ASSERT_TRUE(requester.request(conn.get(), op("place")).has_value());
    EXPECT_EQ(accepted->sent().size(), 3u);
}

TEST_F(WsRequesterTest, ClosingEndsTheConnectionAndTheNextRequestOpensAndLogsInAnew) {
    auto requester = make();
    int logins = 0;
    requester.set_login({[&](std::uint64_t id) {
                             ++logins;
                             return op("login")(id);
                         },
                         {}, [](const json::Value&) -> Result<void> { return {}; }});
    requester.close();  // nothing held: nothing happens
    EXPECT_TRUE(connector.connect_urls().empty());
    auto first = connector.prepare();
    answer_each(first);
    auto conn = connector.connector();
    ASSERT_TRUE(requester.request(conn.get(), op("place")).has_value());
    // An event that waited when the connection was closed is kept.
    first->push_text(R"({"e":"kept"})");
    requester.close();
    EXPECT_TRUE(first->close_requested());
    EXPECT_FALSE(requester.is_open());
    auto second = connector.prepare();
    answer_each(second);
    ASSERT_TRUE(requester.request(conn.get(), op("place")).has_value());
    EXPECT_EQ(second->sent(), (std::vector<std::string>{R"({"id":3,"op":"login"})", R"({"id":4,"op":"place"})"}));
    EXPECT_EQ(requester.generation(), 2u);
    EXPECT_EQ(logins, 2);
    EXPECT_EQ(requester.take_events(), std::vector<std::string>{R"({"e":"kept"})"});
}

TEST_F(WsRequesterTest, ALoginWhoseConnectionEndsDoesNotReopenFromInside) {
    auto requester = make();
    requester.set_login({op("login"), {}, [](const json::Value&) -> Result<void> { return {}; }});
    auto connection = connector.prepare();
    connection->on_send([](FakeWsConnection& c, const std::string&) { c.push_end(); });
    auto conn = connector.connector();
    EXPECT_EQ(requester.request(conn.get(), op("place")), fail(ExchangeError::not_connected()));
    EXPECT_EQ(connector.connections().size(), 1u);
}

TEST_F(WsRequesterTest, ASendOpensAndLogsInLikeARequestThenWaitsForNothing) {
    struct Case {
        const char* name;
        bool with_connector;
        std::optional<ExchangeError> connect_error;
        bool login_refused;
        std::optional<std::size_t> sends_accepted;  // before the connection ends
        std::optional<ExchangeError> expected;      // absent: sent
        std::vector<std::string> sent;
    };
    const std::string login = R"({"id":1,"op":"login"})";
    const Case cases[] = {
        {"sent after the login", true, std::nullopt, false, std::nullopt, std::nullopt, {login, "sub a"}},
        {"no connector", false, std::nullopt, false, std::nullopt, ExchangeError::not_connected(), {}},
        {"connect fails", true, ExchangeError::network("refused"), false, std::nullopt,
         ExchangeError::network("refused"), {}},
        {"login refused", true, std::nullopt, true, std::nullopt, ExchangeError::authentication_failed("bad key"),
         {login}},
        {"send refused", true, std::nullopt, false, 1, ExchangeError::not_connected(), {login}},
        {"login send refused", true, std::nullopt, false, 0, ExchangeError::not_connected(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWsConnector fakes;
        fakes.fail_connects(c.connect_error);
        auto connection = fakes.prepare();
        answer_each(connection);
        // The login is the first text, the subscription the second.
        if (c.sends_accepted) connection->end_after_sends(*c.sends_accepted);
        auto requester = make();
        requester.set_login({op("login"), {}, [refuse = c.login_refused](const json::Value&) -> Result<void> {
                                 if (refuse) return fail(ExchangeError::authentication_failed("bad key"));
                                 return {};
                             }});
        auto conn = fakes.connector();
        const auto sent = requester.send(c.with_connector ? conn.get() : nullptr, "sub a");
        if (c.expected) {
            EXPECT_EQ(sent, fail(*c.expected));
            EXPECT_FALSE(requester.is_open());
        } else {
            EXPECT_TRUE(sent);
            EXPECT_TRUE(requester.is_open());
        }
        EXPECT_EQ(connection->sent(), c.sent);
        EXPECT_TRUE(wait.sleeps.empty());
    }
    // What answers a sent text comes back as any frame does: set aside
    // without an id, dropped with an id no request is waiting for.
    auto requester = make();
    auto connection = connector.prepare();
    auto conn = connector.connector();
    ASSERT_TRUE(requester.send(conn.get(), "sub a"));
    connection->push_text(R"({"event":"subscribe"})");
    connection->push_text(reply(9));
    EXPECT_EQ(requester.take_events(), std::vector<std::string>{R"({"event":"subscribe"})"});
    EXPECT_EQ(requester.last_id(), 0u);
}

TEST_F(WsRequesterTest, ARequestAnsweredByKindTakesTheFrameItsKeyNamesAndUsesNoId) {
    // The extractor of a venue that answers its login by kind: an "event"
    // frame without an id is named "login".
    const WsReplyId by_kind = [](std::string_view frame) -> std::optional<std::string> {
        if (auto id = read_reply_id(frame)) return id;
        auto parsed = json::parse(frame);
        if (parsed && (*parsed)["event"].as_str() == std::optional<std::string_view>("login")) return "login";
        return std::nullopt;
    };
    struct Case {
        const char* name;
        std::vector<std::string> pushed;  // after the text is sent
        Result<std::string> expected;     // the reply, dumped
        std::vector<std::string> set_aside;
    };
    const std::string answer = R"({"code":"0","event":"login"})";
    const Case cases[] = {
        {"the answer", {answer}, answer, {}},
        {"events and stale replies first", {R"({"arg":{}})", reply(3), answer}, answer, {R"({"arg":{}})"}},
        {"no answer", {R"({"arg":{}})"}, fail(ExchangeError::timeout()), {R"({"arg":{}})"}},
        {"the connection ends", {}, fail(ExchangeError::not_connected()), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWsConnector fakes;
        auto connection = fakes.prepare();
        const bool ends = c.pushed.empty();
        connection->on_send([&c, ends](FakeWsConnection& conn, const std::string&) {
            for (const std::string& frame : c.pushed) conn.push_text(frame);
            if (ends) conn.push_end();
        });
        WsRequester requester(std::string(kUrl), Duration{0, 1'000'000}, by_kind, WsUnsolicited::SetAside,
                              wait.clock());
        auto conn = fakes.connector();
        auto got = requester.request_answered_as(conn.get(), R"({"op":"login"})", "login");
        if (c.expected) {
            ASSERT_TRUE(got.has_value()) << got.error().to_string();
            EXPECT_EQ(got->dump(), *c.expected);
        } else {
            EXPECT_EQ(got, fail(c.expected.error()));
        }
        EXPECT_EQ(connection->sent(), std::vector<std::string>{R"({"op":"login"})"});
        EXPECT_EQ(requester.last_id(), 0u);
        EXPECT_EQ(requester.take_events(), c.set_aside);
    }
}

}  // namespace
}  // namespace tolvan
