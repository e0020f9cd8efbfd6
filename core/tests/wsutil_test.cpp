#include "wsutil.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace tolvan {
namespace {

using testing::CapturedEvent;
using testing::CapturedField;
using testing::FakeWsConnection;
using testing::FakeWsConnector;
using testing::LogCapture;

constexpr std::string_view kUrl = "wss://stream.example/ws";
const std::vector<std::string> kSubscriptions = {R"({"sub":"a"})", R"({"sub":"b"})", R"({"sub":"c"})"};

std::vector<std::string> texts(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(to_text(e));
    return out;
}

CapturedEvent logged(LogLevel level, std::string message, std::vector<CapturedField> fields = {}) {
    return {std::string(log_targets::kWsutil), level, std::move(message), std::move(fields)};
}
CapturedField count(std::string name, std::uint64_t n) { return {std::move(name), n}; }

const CapturedEvent kClosedLog =
    logged(LogLevel::Info, "stream closed by the peer; reconnecting", {count("subscriptions", 3)});

enum class Slot { Empty, Open, ClosedByPeer, ClosedByClient };
enum class Connector { None, Working, Failing, RefusesSecondText };
enum class After { Empty, Old, New };

struct Case {
    const char* name;
    Slot slot;
    std::size_t subscriptions;
    Connector connector;
    After after;
    std::vector<std::string> events;
    std::vector<CapturedEvent> logs;
    // Events a second call appends.
    std::vector<std::string> events_again;
};

TEST(ReconnectIfClosed, OutcomesByStateAndConnector) {
    const Case cases[] = {
        {"empty slot", Slot::Empty, 3, Connector::Working, After::Empty, {}, {}, {}},
        {"open stream", Slot::Open, 3, Connector::Working, After::Old, {}, {}, {}},
        {"no subscriptions", Slot::ClosedByPeer, 0, Connector::Working, After::Old, {}, {}, {}},
        {"no connector",
         Slot::ClosedByPeer,
         3,
         Connector::None,
         After::Empty,
         {"Disconnected"},
         {kClosedLog, logged(LogLevel::Warn, "no WebSocket transport is configured; the stream stays closed")},
         {}},
        {"connect fails",
         Slot::ClosedByPeer,
         3,
         Connector::Failing,
         After::Old,
         {"Disconnected"},
         {kClosedLog, logged(LogLevel::Warn, "reconnect could not open a connection; the next poll retries")},
         {"Disconnected"}},
        {"second text refused",
         Slot::ClosedByPeer,
         3,
         Connector::RefusesSecondText,
         After::Empty,
         {"Disconnected"},
         {kClosedLog, logged(LogLevel::Warn, "reconnected, but replaying the subscriptions failed; staying closed",
                             {count("replayed", 1), count("subscriptions", 3)})},
         {}},
        {"all texts handed over",
         Slot::ClosedByPeer,
         3,
         Connector::Working,
         After::New,
         {"Disconnected", "Reconnected"},
         {kClosedLog,
          logged(LogLevel::Info, "reconnected and replayed every subscription", {count("subscriptions", 3)})},
         {}},
        {"closed by the client itself",
         Slot::ClosedByClient,
         3,
         Connector::Working,
         After::New,
         {"Disconnected", "Reconnected"},
         {kClosedLog,
          logged(LogLevel::Info, "reconnected and replayed every subscription", {count("subscriptions", 3)})},
         {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;

        auto old_connection = std::make_shared<FakeWsConnection>(std::string(kUrl));
        std::unique_ptr<WsStream> slot;
        if (c.slot != Slot::Empty) slot = old_connection->stream();
        if (c.slot == Slot::ClosedByPeer) {
            old_connection->push_end();
            ASSERT_TRUE(slot->try_recv());
        }
        if (c.slot == Slot::ClosedByClient) {
            ASSERT_TRUE(slot->close());
        }
        const WsStream* old_stream = slot.get();

        FakeWsConnector fake;
        std::unique_ptr<WsConnector> connector;
        if (c.connector != Connector::None) connector = fake.connector();
        if (c.connector == Connector::Failing) fake.fail_connects(ExchangeError::network("refused"));
        if (c.connector == Connector::RefusesSecondText) fake.prepare()->end_after_sends(1);

        const std::vector<std::string> subscriptions(kSubscriptions.begin(),
                                                     kSubscriptions.begin() + static_cast<long>(c.subscriptions));
        std::vector<Event> events{Subscribed{"earlier"}};
        reconnect_if_closed(connector.get(), kUrl, slot, subscriptions, events);

        // Appended at the end, after what the poll already had.
        auto expected = c.events;
        expected.insert(expected.begin(), to_text(Event{Subscribed{"earlier"}}));
        EXPECT_EQ(texts(events), expected);
        EXPECT_EQ(logs.events(), c.logs);

        switch (c.after) {
            case After::Empty: EXPECT_FALSE(slot); break;
            case After::Old: EXPECT_EQ(slot.get(), old_stream); break;
            case After::New:
                ASSERT_TRUE(slot);
                EXPECT_NE(slot.get(), old_stream);
                EXPECT_TRUE(slot->is_open());
                break;
        }
        const bool connected = c.events.size() > 0 && c.connector != Connector::None;
        EXPECT_EQ(fake.connect_urls(), connected ? std::vector<std::string>{std::string(kUrl)}
                                                 : std::vector<std::string>{});
        // Whatever leaves the slot is dropped, which ends its connection.
        if (c.slot != Slot::Empty) {
            EXPECT_EQ(old_connection->handle_dropped(), c.after != After::Old);
        }
        const bool replaced = c.connector == Connector::Working || c.connector == Connector::RefusesSecondText;
        if (connected && replaced) {
            // In list order; the refused text is not among those taken.
            const auto expected_sent = c.connector == Connector::Working
                                           ? kSubscriptions
                                           : std::vector<std::string>{kSubscriptions[0]};
            EXPECT_EQ(fake.last()->sent(), expected_sent);
            // A stream that failed the replay is not kept anywhere.
            if (c.connector == Connector::RefusesSecondText) {
                EXPECT_TRUE(fake.last()->handle_dropped());
            }
        }

        std::vector<Event> again;
        reconnect_if_closed(connector.get(), kUrl, slot, subscriptions, again);
        EXPECT_EQ(texts(again), c.events_again);
    }
}

}  // namespace
}  // namespace tolvan
