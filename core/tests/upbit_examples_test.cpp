// Upbit's own published examples, kept as the venue's pages show them, and
// the values they decode to. The pages' REST reply examples are not part of
// the stored documentation; those replies are covered by the hand-made
// cases of the market-data and order suites.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "exchanges/upbit/client.hpp"
#include "support/fakes.hpp"
#include "support/upbit_rest.hpp"

namespace tolvan {
namespace {

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

// https://docs-e.upbit.com/reference/websocket-trade (Response)
constexpr std::string_view kTradeFrame = R"({
  "type": "trade",
  "code": "KRW-BTC",
  "timestamp": 1676965220452,
  "trade_date": "2023-02-21",
  "trade_time": "07:40:20",
  "trade_timestamp": 1676965220395,
  "trade_price": 32292000,
  "trade_volume": 0.03096742,
  "ask_bid": "BID",
  "prev_closing_price": 31883000.00000000,
  "change": "RISE",
  "change_price": 409000.00000000,
  "sequential_id": 1676965220395000,
  "stream_type": "SNAPSHOT"
})";

// https://docs.upbit.com/reference/test-and-request-sample: the answer to a
// ticker request; the same object is an element of the REST ticker reply.
constexpr std::string_view kTickerObject =
    R"({"market":"KRW-BTC","opening_price":8450000.00000000,"high_price":8679000.00000000,"low_price":8445000.00000000,"trade_price":8629000.0,"prev_closing_price":8450000.00000000,"acc_trade_price":105514711074.18726000,"change":"RISE","change_price":179000.00000000,"signed_change_price":179000.00000000,"change_rate":0.0211834320,"signed_change_rate":0.0211834320,"ask_bid":"ASK","trade_volume":0.0105675,"acc_trade_volume":12312.36058857,"trade_date":"20180418","trade_time":"100729","trade_timestamp":1524046049000,"acc_ask_volume":5703.42273172,"acc_bid_volume":6608.93785685,"highest_52_week_price":28885000.00000000,"highest_52_week_date":"2018-01-06","lowest_52_week_price":3286000.00000000,"lowest_52_week_date":"2017-09-15","trade_status":"ACTIVE","market_state":"ACTIVE","market_state_for_ios":"ACTIVE","is_trading_suspended":false,"delisting_date":null,"market_warning":"NONE","timestamp":1524046049766,"acc_trade_price_24h":55330325803.78210000,"acc_trade_volume_24h":6448.96200341})";

// https://docs.upbit.com/reference/connection (error replies on the stream)
constexpr std::string_view kStreamError = R"({
  "error": {
    "name": "INVALID_AUTH",
    "message": "인증 정보가 올바르지 않습니다."
  }
})";

// https://docs.upbit.com/reference/connection (kept open by PING)
constexpr std::string_view kPingAnswer = R"({"status":"UP"})";

// https://docs.upbit.com/reference/test-and-request-sample (request)
constexpr std::string_view kRequestExample = R"([{"ticket":"test"},{"type":"ticker","codes":["KRW-BTC"]}])";

TEST(UpbitPublishedExamples, StreamFrames) {
    struct Case {
        std::string_view page;
        std::string_view frame;
        std::vector<Event> events;
    };
    const Symbol btc_krw = Symbol::make("BTC", "KRW");
    const Case cases[] = {
        {"websocket-trade", kTradeFrame,
         {Event(TradePrint{btc_krw, dec("32292000"), dec("0.03096742"), Side::Buy, 1676965220395})}},
        // The sample answer carries no "type": it is not a stream event.
        {"test-and-request-sample", kTickerObject, {}},
        {"connection: an error reply", kStreamError, {}},
        {"connection: the answer to PING", kPingAnswer, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        std::vector<Event> events;
        upbit::StreamQuotes quotes;
        ASSERT_TRUE(upbit::read_stream_frame(c.frame, quotes, events).has_value());
        EXPECT_EQ(events, c.events);
    }
}

TEST(UpbitPublishedExamples, SubscriptionsTakeThePublishedForm) {
    // Ours differs from the page's request only by its ticket, the members'
    // order (the writer's) and the format object the guide describes.
    auto published = json::parse(kRequestExample).value();
    const json::Array& parts = *published.as_array();
    testing::FakeWsConnector ws;
    testing::ScriptedTransport script;
    testing::FixedClock clock(7);
    upbit::UpbitClient upbit(script.transport(), ConnectOptions{}, std::nullopt, clock.clock());
    upbit.with_ws_connector(ws.connector());
    ASSERT_TRUE(upbit.subscribe_ticker(Symbol::make("BTC", "KRW")).has_value());
    const json::Value ours = json::parse(ws.last()->sent().at(0)).value();
    ASSERT_EQ(ours.as_array()->size(), 3u);
    EXPECT_EQ(ours[1], parts[1]);
    EXPECT_EQ(ours[2], json::object({{"format", "DEFAULT"}}));
    // The ticket is a random version 4 UUID, the unique value the request
    // format page recommends; the next request (the book beside the ticker)
    // draws its own.
    const std::string_view ticket = ours[0]["ticket"].as_str().value_or("");
    ASSERT_EQ(ticket.size(), 36u);
    EXPECT_EQ(ticket[14], '4');
    EXPECT_NE(std::string_view("89ab").find(ticket[19]), std::string_view::npos);
    const json::Value next = json::parse(ws.last()->sent().at(1)).value();
    EXPECT_NE(next[0]["ticket"], ours[0]["ticket"]);
}

class UpbitPublishedReplies : public testing::UpbitRestTest {};

TEST_F(UpbitPublishedReplies, TickerObject) {
    upbit::UpbitClient& upbit = client();
    expect_public("/v1/ticker", "markets=KRW-BTC", fmt::format("[{}]", kTickerObject));
    // The ticker has no quotes; the book's top gives them (a hand-made reply).
    expect_public("/v1/orderbook", "markets=KRW-BTC",
                  R"([{"market":"KRW-BTC","timestamp":1524046049766,"orderbook_units":[)"
                  R"({"ask_price":8630000.0,"bid_price":8628000.0,"ask_size":0.1,"bid_size":0.2}]}])");
    EXPECT_EQ(upbit.ticker(btc_krw), (Ticker{btc_krw, dec("8629000.0"), dec("8628000.0"), dec("8630000.0"),
                                             dec("6448.96200341"), 1524046049000}));
}

}  // namespace
}  // namespace tolvan
