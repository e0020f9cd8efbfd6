// Every venue's public stream against a silent path and a live one, through
// the venue's own client on the fake connector and the fake steady time: a
// connection that goes quiet and answers nothing is taken for lost at the
// venue's limit and restored with its subscription; one whose venue answers
// (its pongs, its own heartbeats) is kept for a whole day, and kept too by a
// caller who first polls it long after it fell quiet.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "log.hpp"
#include "support/fakes.hpp"
#include "support/frame_results.hpp"
#include "support/venue_rigs.hpp"

namespace tolvan {
namespace {

using namespace std::chrono_literals;
using testing::FakeWsConnection;
using testing::Rig;
using testing::texts;
using testing::Venue;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::string_view kSilent = "nothing arrived on the stream within its limit; taken for lost";


// The client on the rig, subscribed to the venue's trades; the one
// connection that opened.
std::shared_ptr<FakeWsConnection> subscribed(const Venue& venue, Rig& rig) {
    venue.build(rig);
    if (venue.before_connect) venue.before_connect(rig);
    EXPECT_TRUE(rig.client->subscribe_trades(venue.symbol));
    EXPECT_EQ(rig.connector.connections().size(), 1u);
    return rig.connector.last();
}

// The connection delivers: the venue's trade frame comes out as one trade.
void expect_delivered(const Venue& venue, Rig& rig, FakeWsConnection& connection) {
    connection.push_text(venue.trade);
    const std::vector<Event> events = rig.client->poll_events();
    ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(texts(events));
    EXPECT_TRUE(std::holds_alternative<TradePrint>(events[0])) << to_text(events[0]);
}

std::size_t silent_warnings(const testing::LogCapture& log) {
    std::size_t count = 0;
    for (const testing::CapturedEvent& event : log.events(log_targets::kWsutil)) {
        count += event.level == LogLevel::Warn && event.message == kSilent;
    }
    return count;
}

// One frame, then the path dies: nothing arrives, pings and the venue's
// pings alike go unanswered. Polled every second.
void expect_lost_and_restored(const Venue& venue) {
    testing::LogCapture log;
    Rig rig;
    auto first = subscribed(venue, rig);
    ASSERT_TRUE(first);
    const std::vector<std::string> subscription = first->sent();
    first->ignore_pings();
    expect_delivered(venue, rig, *first);
    const TimePoint heard = rig.steady.now();
    // The restore's connection, whose handshake the test completes.
    if (venue.before_connect) venue.before_connect(rig);
    auto second = rig.connector.prepare();
    second->hold_handshake();

    std::optional<TimePoint> lost, reopened, restored;
    std::vector<std::string> replayed;
    while (rig.steady.now() - heard < venue.limit + 15s) {
        rig.steady.pass(1s);
        const TimePoint now = rig.steady.now();
        if (reopened && !restored && now - *reopened == 2s) second->complete_handshake();
        for (const Event& event : rig.client->poll_events()) {
            if (std::holds_alternative<Disconnected>(event) && !lost) {
                lost = now;
            } else if (std::holds_alternative<Reconnected>(event) && !restored) {
                restored = now;
                replayed = second->sent();
            } else {
                ADD_FAILURE() << "at " << (now - heard) / 1s << " s: " << to_text(event);
            }
        }
        if (!reopened && rig.connector.connections().size() > 1) {
            reopened = now;
            // Nothing goes out before the handshake.
            EXPECT_TRUE(second->wire_times().empty());
        }
    }

    ASSERT_TRUE(lost);
    EXPECT_GE(*lost - heard, venue.limit - 1s);
    EXPECT_LE(*lost - heard, venue.limit);
    EXPECT_TRUE(first->close_requested());
    ASSERT_TRUE(reopened);
    EXPECT_GE(*reopened, *lost);
    EXPECT_LE(*reopened - *lost, 5s);
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored - *reopened, 2s);
    EXPECT_EQ(testing::without_ids(replayed), testing::without_ids(subscription));
    EXPECT_EQ(rig.connector.connections().size(), 2u);
    EXPECT_EQ(silent_warnings(log), 1u);
}

// A caller who first polls two minutes after the last frame, then every
// second for three minutes. A live path (pings answered, the venue's own
// heartbeats sent) is made to speak at that poll and kept; a dead one is
// lost only once its probe had the rest of the limit to be answered.
void expect_judged_after_a_probe(const Venue& venue, bool alive) {
    constexpr std::chrono::seconds kGap = 120s;
    const std::chrono::seconds probe = venue.limit / 2;
    testing::LogCapture log;
    Rig rig;
    auto connection = subscribed(venue, rig);
    ASSERT_TRUE(connection);
    expect_delivered(venue, rig, *connection);
    const TimePoint heard = rig.steady.now();
    if (alive) {
        connection->on_send([answer = venue.answer](FakeWsConnection& c, const std::string& text) {
            if (!answer) return;
            if (std::optional<std::string> reply = answer(text)) c.push_text(std::move(*reply));
        });
    } else {
        connection->ignore_pings();
        // The restore's connection, which stays in its handshake.
        if (venue.before_connect) venue.before_connect(rig);
        rig.connector.prepare()->hold_handshake();
    }
    const std::size_t sent_before = connection->sent().size() + connection->pings();

    std::optional<TimePoint> lost;
    std::uint64_t beats = 0;
    for (std::chrono::seconds at = 1s; at <= kGap + 3min && !lost; at += 1s) {
        rig.steady.pass(1s);
        if (alive && venue.heartbeat && at % venue.cadence == 0s) venue.heartbeat(*connection, ++beats);
        if (at < kGap) continue;
        for (const Event& event : rig.client->poll_events()) {
            if (!alive && !lost && std::holds_alternative<Disconnected>(event)) {
                lost = rig.steady.now();
                continue;
            }
            ADD_FAILURE() << "at " << at.count() << " s: " << to_text(event);
        }
        // The first poll makes a quiet connection speak.
        if (at == kGap && !venue.heartbeat) EXPECT_GT(connection->sent().size() + connection->pings(), sent_before);
    }
    if (alive) {
        EXPECT_EQ(rig.connector.connections().size(), 1u);
        EXPECT_FALSE(connection->close_requested());
        EXPECT_EQ(silent_warnings(log), 0u);
        expect_delivered(venue, rig, *connection);
        return;
    }
    ASSERT_TRUE(lost);
    EXPECT_EQ(*lost - heard, kGap + (venue.limit - probe));
    EXPECT_TRUE(connection->close_requested());
    EXPECT_EQ(silent_warnings(log), 1u);
}

// The venue answers every ping and sends its own heartbeats; polled every
// 5 s for a day.
void expect_kept_for_a_day(const Venue& venue) {
    constexpr std::chrono::seconds kDay = 24h;
    constexpr std::chrono::seconds kPollEvery = 5s;
    testing::LogCapture log;
    Rig rig;
    auto connection = subscribed(venue, rig);
    ASSERT_TRUE(connection);
    connection->on_send([answer = venue.answer](FakeWsConnection& c, const std::string& text) {
        if (!answer) return;
        if (std::optional<std::string> reply = answer(text)) c.push_text(std::move(*reply));
    });
    expect_delivered(venue, rig, *connection);

    std::uint64_t beats = 0;
    for (std::chrono::seconds at = 1s; at <= kDay; at += 1s) {
        rig.steady.pass(1s);
        if (venue.heartbeat && at % venue.cadence == 0s) venue.heartbeat(*connection, ++beats);
        if (at % kPollEvery != 0s) continue;
        const std::vector<Event> events = rig.client->poll_events();
        if (!events.empty()) {
            ADD_FAILURE() << "at " << at.count() << " s: " << ::testing::PrintToString(texts(events));
            break;
        }
    }
    EXPECT_EQ(rig.connector.connections().size(), 1u);
    EXPECT_FALSE(connection->close_requested());
    EXPECT_EQ(silent_warnings(log), 0u);
    // Still the stream: the next trade comes through.
    expect_delivered(venue, rig, *connection);
}

TEST(StreamSilence, AConnectionSilentForTheVenuesLimitIsLostAndRestoredWithItsSubscription) {
    for (const Venue& venue : testing::venues()) {
        SCOPED_TRACE(venue.name);
        expect_lost_and_restored(venue);
    }
}

TEST(StreamSilence, AConnectionFirstPolledLongAfterItFellQuietIsProbedBeforeItIsJudged) {
    for (const Venue& venue : testing::venues()) {
        for (const bool alive : {true, false}) {
            SCOPED_TRACE(fmt::format("{}, {}", venue.name, alive ? "live" : "dead"));
            expect_judged_after_a_probe(venue, alive);
        }
    }
}

TEST(StreamSilence, AConnectionTheVenueAnswersIsKeptForADay) {
    for (const Venue& venue : testing::venues()) {
        SCOPED_TRACE(venue.name);
        expect_kept_for_a_day(venue);
    }
}

}  // namespace
}  // namespace tolvan
