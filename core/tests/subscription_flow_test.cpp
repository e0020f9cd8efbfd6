// Many streams asked for at once, and callers who poll rarely, against every
// venue's public stream through its own client on the fake connector and the
// fake steady time: what goes out on the wire, when, and under which cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "exchanges/stream_hub.hpp"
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

// The caps the client keeps on one connection, by venue (none: the venue
// documents none).
const std::map<std::string_view, std::vector<SendCap>>& caps() {
    static const std::map<std::string_view, std::vector<SendCap>> table{
        {"binance", {{3, 1s}}},
        {"binance usd-m", {{8, 1s}}},
        {"bitget", {{9, 1s}}},
        {"kucoin", {{99, 10s}}},
        {"upbit", {{4, 1s}, {99, 60s}}},
        {"htx swaps", {{39, 1s}}},
        {"kraken futures", {{99, 1s}}},
        {"coinbase", {{7, 1s}}},
    };
    return table;
}

// Every venue's spot stream, and the derivatives streams that carry caps of
// their own.
std::vector<Venue> all_streams() {
    std::vector<Venue> out = testing::venues();
    const auto on = [](Venue venue, std::string_view name, MarketKind market) {
        venue.name = name;
        venue.market = market;
        return venue;
    };
    out.push_back(on(testing::binance(), "binance usd-m", MarketKind::UsdMFutures));
    out.push_back(on(testing::htx(), "htx swaps", MarketKind::UsdMFutures));
    out.push_back(on(testing::kraken(), "kraken futures", MarketKind::UsdMFutures));
    return out;
}

// Fifty markets of the venue's quote asset, named so that no base is part
// of another's text.
std::vector<Symbol> markets(const Venue& venue) {
    std::vector<Symbol> out;
    for (char a = 'A'; out.size() < 50; ++a) {
        for (char b = 'A'; b <= 'Z' && out.size() < 50; b += 2) {
            out.push_back(Symbol::make(std::string{'Q', a, b}, venue.symbol.quote));
        }
    }
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// How many of the markets are named at least three times (trades, book,
// ticker) by the texts that went out on `connections` from `from` to `by`.
std::size_t named_markets(const std::vector<std::shared_ptr<FakeWsConnection>>& connections,
                          const std::vector<Symbol>& wanted, TimePoint from, TimePoint by) {
    std::string wire;
    for (const auto& connection : connections) {
        const auto sent = connection->sent();
        const auto times = connection->wire_times();
        for (std::size_t i = 0; i < times.size(); ++i) {
            if (times[i] >= from && times[i] <= by) wire += lower(sent[i]) + "\n";
        }
    }
    std::size_t named = 0;
    for (const Symbol& market : wanted) {
        const std::string base = lower(market.base);
        std::size_t count = 0;
        for (auto at = wire.find(base); at != std::string::npos; at = wire.find(base, at + 1)) ++count;
        if (count >= 3) ++named;
    }
    return named;
}

// No connection carries more than a cap allows in any of its windows, nor
// two texts closer than the window over the count.
void expect_capped(const Venue& venue, const std::vector<std::shared_ptr<FakeWsConnection>>& connections) {
    const auto found = caps().find(venue.name);
    if (found == caps().end()) return;
    for (const auto& connection : connections) {
        const auto times = connection->wire_times();
        for (const SendCap& cap : found->second) {
            const auto gap = (cap.window + std::chrono::milliseconds(cap.count) - 1ms) /
                             static_cast<std::int64_t>(cap.count);
            std::size_t first = 0;
            for (std::size_t last = 0; last < times.size(); ++last) {
                if (last > 0) {
                    EXPECT_GE(times[last] - times[last - 1], gap);
                }
                while (times[last] - times[first] >= cap.window) ++first;
                EXPECT_LE(last - first + 1, cap.count);
            }
        }
    }
}

// Readies `count` connections that answer the client's pings as the venue
// does.
void ready_connections(const Venue& venue, Rig& rig, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        auto connection = rig.connector.prepare();
        if (!venue.answer) continue;
        connection->on_send([answer = venue.answer](FakeWsConnection& c, const std::string& text) {
            if (auto reply = answer(text)) c.push_text(std::move(*reply));
        });
    }
}

// Polls once a second for `span`; the events' texts.
std::vector<std::string> poll_every_second(Rig& rig, std::chrono::seconds span) {
    std::vector<std::string> events;
    for (auto passed = 0s; passed < span; passed += 1s) {
        rig.steady.pass(1s);
        for (std::string& event : texts(rig.client->poll_events())) events.push_back(std::move(event));
    }
    return events;
}

TEST(SubscriptionFlow, FiftyMarketsOfStreamsAreOnTheWireWithinTenSecondsUnderEveryCap) {
    for (const Venue& venue : all_streams()) {
        SCOPED_TRACE(venue.name);
        Rig rig;
        rig.options.market = venue.market;
        venue.build(rig);
        if (venue.before_connect) venue.before_connect(rig);
        ready_connections(venue, rig, 2);
        const std::vector<Symbol> wanted = markets(venue);
        const TimePoint asked = rig.steady.now();
        for (const Symbol& market : wanted) {
            ASSERT_TRUE(rig.client->subscribe_trades(market));
            ASSERT_TRUE(rig.client->subscribe_book(market));
            ASSERT_TRUE(rig.client->subscribe_ticker(market));
        }
        EXPECT_TRUE(poll_every_second(rig, 60s).empty());
        const auto first = rig.connector.connections();
        EXPECT_EQ(named_markets(first, wanted, asked, asked + 10s), wanted.size());

        // Every connection lost at once: the restore's connections carry it
        // all again as soon.
        if (venue.before_connect) venue.before_connect(rig);
        ready_connections(venue, rig, first.size());
        for (const auto& connection : first) connection->push_end();
        const TimePoint lost = rig.steady.now();
        const auto events = poll_every_second(rig, 60s);
        EXPECT_EQ(std::count(events.begin(), events.end(), "Disconnected"), std::ptrdiff_t(first.size()));
        EXPECT_EQ(std::count(events.begin(), events.end(), "Reconnected"), std::ptrdiff_t(first.size()));
        const auto all = rig.connector.connections();
        ASSERT_EQ(all.size(), 2 * first.size());
        const std::vector<std::shared_ptr<FakeWsConnection>> restored(all.begin() + first.size(), all.end());
        // Found at the first poll after the loss, reconnected there.
        EXPECT_EQ(named_markets(restored, wanted, lost, lost + 1s + 10s), wanted.size());
        expect_capped(venue, all);
    }
}

// A venue that closes a connection on which no subscription arrived within
// `deadline` of its opening, whose handshake completes 100 ms after the
// connect, against a caller who polls only every `polls`: the subscriptions
// go with the connect, at the start and after a loss, so the first
// connection, and the one that restores it, are each kept.
TEST(SubscriptionFlow, ANewConnectionIsSubscribedBeforeTheVenuesDeadlineWithoutWaitingForAPoll) {
    struct Case {
        Venue venue;
        // "you are disconnected if no subscribe has been received within 5
        // seconds" (Coinbase's WebSocket overview); "The connection will
        // break automatically if the subscription is not established ...
        // for more than 30 seconds" (OKX's and Bitget's connect pages).
        std::chrono::seconds deadline;
        std::chrono::seconds polls;
        std::chrono::minutes span;
    };
    const Case cases[] = {
        {testing::coinbase(), 5s, 6s, std::chrono::minutes(3)},
        {testing::okx(), 30s, 35s, std::chrono::minutes(10)},
        {testing::bitget(), 30s, 35s, std::chrono::minutes(10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.venue.name);
        Rig rig;
        c.venue.build(rig);
        // Only ever two: the first, and the one after the loss.
        for (int i = 0; i < 2; ++i) {
            auto connection = rig.connector.prepare();
            connection->hold_handshake();
            connection->on_send([answer = c.venue.answer](FakeWsConnection& fake, const std::string& text) {
                if (!answer) return;
                if (auto reply = answer(text)) fake.push_text(std::move(*reply));
            });
        }
        std::vector<TimePoint> opened;
        std::size_t closed_unsubscribed = 0;
        std::vector<std::string> events;
        const auto watch = [&] {
            const auto connections = rig.connector.connections();
            const TimePoint now = rig.steady.now();
            while (opened.size() < connections.size()) opened.push_back(now);
            for (std::size_t i = 0; i < connections.size(); ++i) {
                FakeWsConnection& connection = *connections[i];
                if (connection.ended()) continue;
                if (now - opened[i] >= 100ms && connection.wire_times().empty()) connection.complete_handshake();
                if (now - opened[i] >= c.deadline && connection.sent_by_now().empty()) {
                    connection.push_end();
                    ++closed_unsubscribed;
                }
            }
        };
        ASSERT_TRUE(rig.client->subscribe_trades(c.venue.symbol));
        ASSERT_TRUE(rig.client->subscribe_book(c.venue.symbol));
        ASSERT_TRUE(rig.client->subscribe_ticker(c.venue.symbol));
        const TimePoint start = rig.steady.now();
        bool lost = false;
        for (auto passed = 0ms; passed < c.span; passed += 100ms) {
            rig.steady.pass(100ms);
            watch();
            if (!lost && passed >= c.span / 2) {
                // The venue's close, as at its daily restart.
                rig.connector.last()->push_end();
                lost = true;
            }
            if ((rig.steady.now() - start) % c.polls == 0ms) {
                for (std::string& event : texts(rig.client->poll_events())) events.push_back(std::move(event));
                watch();
            }
        }
        EXPECT_EQ(closed_unsubscribed, 0u);
        EXPECT_EQ(rig.connector.connections().size(), 2u);
        EXPECT_EQ(events, (std::vector<std::string>{"Disconnected", "Reconnected"}));
    }
}

}  // namespace
}  // namespace tolvan
