// The public-stream behaviour every venue on the stream hub shares, checked
// through a client: nothing opens before the first subscription, which opens
// the one connection; a text subscribed twice is sent twice but held once;
// after a loss each held text is replayed once, in first-sent order; a send
// refused on an ended connection is returned and not held.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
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
};

// Returns the last connection, which holds the trades and book texts.
// `pass` moves the client's steady time on.
inline std::shared_ptr<FakeWsConnection> expect_public_subscriptions_held_once(MarketData& client,
                                                                               FakeWsConnector& connector,
                                                                               const Symbol& symbol,
                                                                               const PublicStreamScript& s,
                                                                               const std::function<void(std::chrono::milliseconds)>& pass) {
    EXPECT_TRUE(client.poll_events().empty());
    EXPECT_TRUE(connector.connect_urls().empty());
    auto connection = connector.prepare();
    EXPECT_TRUE(client.subscribe_trades(symbol));
    EXPECT_TRUE(client.subscribe_book(symbol));
    EXPECT_TRUE(client.subscribe_trades(symbol));
    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{s.url});
    EXPECT_EQ(connection->sent(), (std::vector<std::string>{s.trades, s.book, s.trades}));

    // A reconnect replays each text once, in first-sent order.
    connection->push_text(s.trade_frame);
    connection->push_end();
    auto second = connector.prepare();
    EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{s.trade_event, "Disconnected", "Reconnected"}));
    EXPECT_EQ(second->sent(), (std::vector<std::string>{s.trades, s.book}));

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
    EXPECT_EQ(third->sent(), (std::vector<std::string>{s.trades, s.book}));
    return third;
}

}  // namespace tolvan::testing
