// Private subscriptions on a logged-in requester connection, against the
// fake connector: sent once per connection, kept alive, restored once.
#include "exchanges/user_stream.hpp"

#include <gtest/gtest.h>

#include "support/frame_results.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using testing::FakeWsConnection;
using testing::FakeWsConnector;
using testing::texts;

const std::vector<std::string> kTexts = {"sub orders", "sub balances"};


// Frames give no events here: only the connection's life is watched.
Result<void> no_events(std::string_view, const SymbolIndex&, std::vector<Event>&) { return {}; }

// The login: sent on every new connection before anything else, and refused
// while `refuse` is set.
WsRequester::OpenStep login(const bool& refuse) {
    return [&refuse](WsRequester& self) -> Result<void> {
        if (auto sent = self.send(nullptr, "login"); !sent) return sent;
        if (refuse) return fail(ExchangeError::authentication_failed("refused"));
        return {};
    };
}

class UserStreamTest : public ::testing::Test {
protected:
    UserStreamTest() { requester.set_open_step(login(refuse_login)); }

    // A client's poll: the hub takes what waits (and so sees an end), then
    // the stream is restored.
    void poll(std::vector<Event>& events) {
        hub.drain(events);
        user.restore(events, [this] { return resubscribe(); });
    }

    // The venue's subscribe: its own checks (none here), then the stream's.
    Result<void> resubscribe() {
        ++resubscriptions;
        return user.subscribe(wired.get(), kTexts);
    }

    FakeWsConnector connector;
    std::unique_ptr<WsConnector> wired = connector.connector();
    WsRequester requester{"wss://private.example/ws", Duration{10, 0}, read_reply_id};
    StreamHub hub{no_events};
    StreamHub::Route route = hub.add_route(requester);
    UserStream user{hub, route, requester};
    bool refuse_login = false;
    int resubscriptions = 0;
};

TEST_F(UserStreamTest, SubscriptionsGoOutOnceAfterTheLoginAndTheKeepaliveOnlyOnThem) {
    // Nothing subscribed: nothing to keep alive, nothing opened.
    ASSERT_TRUE(user.keepalive("ping"));
    EXPECT_TRUE(connector.connections().empty());

    auto connection = connector.prepare();
    ASSERT_TRUE(user.subscribe(wired.get(), kTexts));
    EXPECT_TRUE(user.live());
    ASSERT_TRUE(user.subscribe(wired.get(), kTexts));
    ASSERT_TRUE(user.keepalive("ping"));
    EXPECT_EQ(connection->sent(), (std::vector<std::string>{"login", "sub orders", "sub balances", "ping"}));
    EXPECT_EQ(connector.connections().size(), 1u);

    // An ended connection is not replaced by a keepalive.
    connection->end_silently();
    std::vector<Event> taken;
    hub.drain(taken);
    EXPECT_FALSE(user.live());
    EXPECT_EQ(user.keepalive("ping"), fail(ExchangeError::not_connected()));
    EXPECT_EQ(connector.connections().size(), 1u);
}

TEST_F(UserStreamTest, AnEndedConnectionIsRestoredOnceAndAFailedRestoreWaitsForTheCaller) {
    std::vector<Event> events;
    poll(events);
    EXPECT_TRUE(events.empty());

    auto first = connector.prepare();
    ASSERT_TRUE(user.subscribe(wired.get(), kTexts));
    poll(events);
    EXPECT_TRUE(events.empty());

    first->push_end();
    auto second = connector.prepare();
    poll(events);
    EXPECT_EQ(texts(events), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    EXPECT_EQ(second->sent(), (std::vector<std::string>{"login", "sub orders", "sub balances"}));

    events.clear();
    second->push_end();
    refuse_login = true;
    auto refused = connector.prepare();
    poll(events);
    poll(events);
    EXPECT_EQ(texts(events), std::vector<std::string>{"Disconnected"});
    EXPECT_EQ(resubscriptions, 2);
    EXPECT_EQ(refused->sent(), std::vector<std::string>{"login"});
    ASSERT_TRUE(user.keepalive("ping"));
    EXPECT_EQ(refused->sent().size(), 1u);

    // The caller's next subscription starts afresh.
    refuse_login = false;
    auto again = connector.prepare();
    ASSERT_TRUE(user.subscribe(wired.get(), kTexts));
    EXPECT_EQ(again->sent(), (std::vector<std::string>{"login", "sub orders", "sub balances"}));
}

TEST_F(UserStreamTest, AFailedSubscriptionKeepsNothing) {
    struct Case {
        const char* name;
        std::optional<ExchangeError> connect_error;
        bool refuse;
        std::size_t sends_accepted;
        Result<void> expected;
    };
    const Case cases[] = {
        {"connect fails", ExchangeError::network("refused"), false, 9, fail(ExchangeError::network("refused"))},
        {"login refused", std::nullopt, true, 9, fail(ExchangeError::authentication_failed("refused"))},
        {"second subscription refused", std::nullopt, false, 2, fail(ExchangeError::not_connected())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWsConnector fakes;
        fakes.fail_connects(c.connect_error);
        auto connection = fakes.prepare();
        connection->end_after_sends(c.sends_accepted);
        refuse_login = c.refuse;
        WsRequester own{"wss://private.example/ws", Duration{10, 0}, read_reply_id};
        own.set_open_step(login(refuse_login));
        StreamHub own_hub{no_events};
        UserStream stream{own_hub, own_hub.add_route(own), own};
        auto wired_fakes = fakes.connector();
        EXPECT_EQ(stream.subscribe(wired_fakes.get(), kTexts), c.expected);
        EXPECT_FALSE(stream.live());
        // Nothing to keep alive or restore.
        ASSERT_TRUE(stream.keepalive("ping"));
        std::vector<Event> events;
        stream.restore(events, [] { return Result<void>(); });
        EXPECT_TRUE(events.empty());
    }
}

}  // namespace
}  // namespace tolvan
