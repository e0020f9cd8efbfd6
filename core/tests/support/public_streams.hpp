// The public-stream behaviour every venue on the stream hub shares, checked
// through a client: nothing opens before the first subscription, which opens
// the one connection; a text subscribed twice is sent and held once; after a
// loss each held text is replayed once, in first-sent order; a send refused
// on an ended connection is returned and not held. Where the venue caps
// sends, the texts go out one spacing apart.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interfaces.hpp"
#include "support/fakes.hpp"
#include "support/frame_results.hpp"

namespace tolvan::testing {

struct PublicStreamScript {
    std::string url;          // the connection the first subscription opens
    std::string trades;       // subscribe_trades' text
    std::string book;         // subscribe_book's text
    std::string trade_frame;  // a frame the venue sends for the trades
    std::string trade_event;  // the event that frame gives, as text
    // The least time between two texts on a connection (zero: no cap).
    std::chrono::milliseconds gap;
    // What a new connection is sent, for a venue that names every waiting
    // subscription in one text (none: the trades and book texts again).
    std::vector<std::string> replayed = {};
};

// `connection` is handed `expected`, in order, from `client`'s subscribe
// calls and the polls made one `gap` apart (through `pass`) until all are,
// and sends them on the wire none closer than `gap` (at once with no cap),
// nor later than the spacing asks.
inline void expect_sends_spread(MarketData& client, const FakeWsConnection& connection,
                                const std::vector<std::string>& expected, std::chrono::milliseconds gap,
                                const std::function<void(std::chrono::milliseconds)>& pass) {
    for (std::size_t polls = 0; connection.sent().size() < expected.size() && polls < expected.size(); ++polls) {
        pass(gap);
        EXPECT_TRUE(client.poll_events().empty());
    }
    EXPECT_EQ(connection.sent(), expected);
    const auto times = connection.wire_times();
    ASSERT_EQ(times.size(), expected.size()) << "the connection came up";
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], gap);
    EXPECT_LE(times.back() - times.front(), gap * static_cast<int>(times.size() - 1));
}

// Returns the last connection, which holds the trades and book texts.
// `pass` moves the client's steady time on.
inline std::shared_ptr<FakeWsConnection> expect_public_subscriptions_held_once(MarketData& client,
                                                                               FakeWsConnector& connector,
                                                                               const Symbol& symbol,
                                                                               const PublicStreamScript& s,
                                                                               const std::function<void(std::chrono::milliseconds)>& pass) {
    EXPECT_TRUE(client.poll_events().empty());
    EXPECT_TRUE(connector.connect_urls().empty());
    const auto expect_sent = [&](const FakeWsConnection& on, const std::vector<std::string>& all) {
        expect_sends_spread(client, on, all, s.gap, pass);
    };
    const std::vector<std::string> replayed = s.replayed.empty() ? std::vector<std::string>{s.trades, s.book} : s.replayed;
    auto connection = connector.prepare();
    EXPECT_TRUE(client.subscribe_trades(symbol));
    EXPECT_TRUE(client.subscribe_book(symbol));
    // On this connection already: remembered once, nothing goes again.
    EXPECT_TRUE(client.subscribe_trades(symbol));
    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{s.url});
    expect_sent(*connection, {s.trades, s.book});

    // A reconnect replays each text once, in first-sent order.
    connection->push_text(s.trade_frame);
    connection->push_end();
    auto second = connector.prepare();
    EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{s.trade_event, "Disconnected", "Reconnected"}));
    expect_sent(*second, replayed);

    // A send refused on an ended connection is returned and not recorded.
    // (Up for the time that makes it one that served, so the next loss is
    // met at once.)
    second->push_text(s.trade_frame);
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{s.trade_event});
    pass(std::chrono::seconds(10));
    EXPECT_TRUE(client.poll_events().empty());
    second->end_after_sends(0);
    EXPECT_EQ(client.subscribe_ticker(symbol), fail(ExchangeError::not_connected()));
    auto third = connector.prepare();
    EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    expect_sent(*third, replayed);
    // A held text subscribed after the replay sends nothing more.
    EXPECT_TRUE(client.subscribe_book(symbol));
    EXPECT_EQ(third->sent(), replayed);
    return third;
}

}  // namespace tolvan::testing
