// Coinbase's own published example replies and stream messages, kept as the
// documentation shows them. Each reply names its page under
// https://docs.cdp.coinbase.com/api-reference/advanced-trade-api/rest-api/
// and goes through the client's operations; each stream message names its
// page (the channels page is
// https://docs.cdp.coinbase.com/coinbase-app/advanced-trade-apis/websocket/websocket-channels)
// and goes through the frame parser.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "exchanges/coinbase/client.hpp"
#include "exchanges/coinbase/frames.hpp"
#include "support/coinbase_rest.hpp"
#include "support/fakes.hpp"
#include "support/frame_results.hpp"

namespace tolvan {
namespace {

// accounts/list-accounts
constexpr std::string_view kListAccounts = R"({
  "accounts": [
    {
      "uuid": "8bfc20d7-f7c6-4422-bf07-8243ca4169fe",
      "name": "BTC Wallet",
      "currency": "BTC",
      "available_balance": {
        "value": "1.23",
        "currency": "BTC"
      },
      "default": false,
      "active": true,
      "created_at": "2021-05-31T09:59:59.000Z",
      "updated_at": "2021-05-31T09:59:59.000Z",
      "deleted_at": "2021-05-31T09:59:59.000Z",
      "type": "FIAT",
      "ready": true,
      "hold": {
        "value": "1.23",
        "currency": "BTC"
      },
      "retail_portfolio_id": "b87a2d3f-8a1e-49b3-a4ea-402d8c389aca",
      "platform": "ACCOUNT_PLATFORM_CONSUMER"
    }
  ],
  "has_next": true,
  "cursor": "789100",
  "size": 123
})";

// orders/cancel-order
constexpr std::string_view kCancelOrders = R"({
  "results": [
    {
      "success": true,
      "failure_reason": "UNKNOWN_CANCEL_FAILURE_REASON",
      "order_id": "0000-00000"
    }
  ]
})";

// products/get-product-book: the page shows its amounts as placeholders.
constexpr std::string_view kProductBook = R"({
  "pricebook": {
    "product_id": "BTC-USD",
    "bids": [
      {
        "price": "<string>",
        "size": "<string>"
      }
    ],
    "asks": [
      {
        "price": "<string>",
        "size": "<string>"
      }
    ],
    "time": "<string>"
  },
  "last": "<string>",
  "mid_market": "<string>",
  "spread_bps": "<string>",
  "spread_absolute": "<string>"
})";

// products/get-product-candles
constexpr std::string_view kProductCandles = R"({
  "candles": [
    {
      "start": "1639508050",
      "low": "140.21",
      "high": "140.21",
      "open": "140.21",
      "close": "140.21",
      "volume": "56437345"
    }
  ]
})";

// products/get-market-trades
constexpr std::string_view kMarketTrades = R"({
  "trades": [
    {
      "trade_id": "34b080bf-fcfd-445a-832b-46b5ddc65601",
      "product_id": "BTC-USD",
      "price": "140.91",
      "size": "4",
      "time": "2021-05-31T09:59:59.000Z",
      "side": "<any>",
      "exchange": "<string>"
    }
  ],
  "best_bid": "291.13",
  "best_ask": "292.40"
})";

// https://docs-stage.cloud.coinbase.com/advanced-trade/docs/ws-channels, "Heartbeats Channel".
constexpr std::string_view kHeartbeats = R"({
"channel": "heartbeats",
"client_id": "",
"timestamp": "2023-06-23T20:31:26.122969572Z",
"sequence_num": 0,
"events": [
{
"current_time": "2023-06-23 20:31:56.121961769 +0000 UTC m=+91717.525857105",
"heartbeat_counter": "3049"
}
]
})";

// The same message as https://docs.cloud.coinbase.com/advanced-trade-api/docs/ws-channels
// shows it, with a comma after the last member: not JSON.
constexpr std::string_view kHeartbeatsTrailingComma = R"({
"channel": "heartbeats",
"client_id": "",
"timestamp": "2023-06-23T20:31:26.122969572Z",
"sequence_num": 0,
"events": [
{
"current_time": "2023-06-23 20:31:56.121961769 +0000 UTC m=+91717.525857105",
"heartbeat_counter": "3049",
}
]
})";

// websocket-channels, "Level2 Channel".
constexpr std::string_view kLevel2 = R"({
  "channel": "l2_data",
  "client_id": "",
  "timestamp": "2023-02-09T20:32:50.714964855Z",
  "sequence_num": 0,
  "events": [
    {
      "type": "snapshot",
      "product_id": "BTC-USD",
      "updates": [
        {
          "side": "bid",
          "event_time": "1970-01-01T00:00:00Z",
          "price_level": "21921.73",
          "new_quantity": "0.06317902"
        },
        {
          "side": "bid",
          "event_time": "1970-01-01T00:00:00Z",
          "price_level": "21921.3",
          "new_quantity": "0.02"
        }
      ]
    }
  ]
})";

// websocket-channels, "Market Trades Channel".
constexpr std::string_view kMarketTradesMessage = R"({
  "channel": "market_trades",
  "client_id": "",
  "timestamp": "2023-02-09T20:19:35.39625135Z",
  "sequence_num": 0,
  "events": [
    {
      "type": "snapshot",
      "trades": [
        {
          "trade_id": "000000000",
          "product_id": "ETH-USD",
          "price": "1260.01",
          "size": "0.3",
          "side": "BUY",
          "time": "2019-08-14T20:42:27.265Z"
        }
      ]
    }
  ]
})";

// websocket-channels, "Ticker Channel".
constexpr std::string_view kTickerMessage = R"({
  "channel": "ticker",
  "client_id": "",
  "timestamp": "2023-02-09T20:30:37.167359596Z",
  "sequence_num": 0,
  "events": [
    {
      "type": "snapshot",
      "tickers": [
        {
          "type": "ticker",
          "product_id": "BTC-USD",
          "price": "21932.98",
          "volume_24_h": "16038.28770938",
          "low_24_h": "21835.29",
          "high_24_h": "23011.18",
          "low_52_w": "15460",
          "high_52_w": "48240",
          "price_percent_chg_24_h": "-4.15775596190603",
          "best_bid": "21931.98",
          "best_bid_quantity": "8000.21000000",
          "best_ask": "21933.98",
          "best_ask_quantity": "8038.07770938"
        }
      ]
    }
  ]
})";

// https://docs-stage.cloud.coinbase.com/advanced-trade/docs/ws-channels, "Heartbeats Channel": the request.
constexpr std::string_view kHeartbeatsRequest = R"({
"type": "subscribe",
"product_ids": ["ETH-USD"],
"channel": "heartbeats",
"jwt": "XYZ"
})";

class CoinbaseExamples : public testing::CoinbaseRestTest {};

std::string text_of(const ExchangeError& error) { return error.to_string(); }

TEST_F(CoinbaseExamples, PublishedRepliesRead) {
    using Run = std::function<std::string(coinbase::CoinbaseClient&, const Symbol&)>;
    struct Case {
        std::string_view page;
        HttpRequest request;
        std::string_view reply;
        Run run;
        std::string expected;
    };
    const Case cases[] = {
        {"accounts/list-accounts", testing::coinbase_get("/api/v3/brokerage/accounts", "limit=250"), kListAccounts,
         [](coinbase::CoinbaseClient& cb, const Symbol&) {
             auto balances = cb.balances();
             if (!balances) return text_of(balances.error());
             std::string out;
             for (const Balance& b : *balances) {
                 out += fmt::format("{} {} {};", b.asset, b.free.to_string(), b.locked.to_string());
             }
             return out;
         },
         "BTC 1.23 1.23;"},
        {"orders/cancel-order", testing::coinbase_post("/api/v3/brokerage/orders/batch_cancel",
                                                       R"({"order_ids":["0000-00000"]})"),
         kCancelOrders,
         [](coinbase::CoinbaseClient& cb, const Symbol& s) {
             auto cancelled = cb.cancel_order(s, "0000-00000");
             return cancelled ? std::string("cancelled") : text_of(cancelled.error());
         },
         "cancelled"},
        {"products/get-product-book",
         testing::coinbase_get("/api/v3/brokerage/product_book", "product_id=BTC-USD&limit=5"), kProductBook,
         [](coinbase::CoinbaseClient& cb, const Symbol& s) {
             auto book = cb.order_book(s, 5);
             return book ? std::string("a book") : text_of(book.error());
         },
         R"(deserialization error: invalid decimal "<string>": Invalid decimal: unknown character)"},
        {"products/get-product-candles",
         testing::coinbase_get("/api/v3/brokerage/products/BTC-USD/candles",
                               "granularity=ONE_MINUTE&start=1704164585&end=1704164645"),
         kProductCandles,
         [](coinbase::CoinbaseClient& cb, const Symbol& s) {
             auto candles = cb.klines(s, "1m", 1);
             if (!candles) return text_of(candles.error());
             std::string out;
             for (const Candle& c : *candles) {
                 out += fmt::format("{} {} {} {} {} {};", c.timestamp(), c.open(), c.high(), c.low(), c.close(),
                                    c.volume());
             }
             return out;
         },
         "1639508050000 140.21 140.21 140.21 140.21 56437345;"},
        {"products/get-market-trades",
         testing::coinbase_get("/api/v3/brokerage/products/BTC-USD/ticker", "limit=1"), kMarketTrades,
         [](coinbase::CoinbaseClient& cb, const Symbol& s) {
             auto ticker = cb.ticker(s);
             if (!ticker) return text_of(ticker.error());
             return fmt::format("{} {} {} {} {}", ticker->last.to_string(), ticker->bid.to_string(),
                                ticker->ask.to_string(), ticker->volume.to_string(), ticker->timestamp);
         },
         "140.91 291.13 292.40 0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        script.expect(c.request, testing::http_reply(200, std::string(c.reply)));
        // The accounts example says more pages follow: the next one is asked for.
        if (c.page == "accounts/list-accounts") {
            script.expect(testing::coinbase_get("/api/v3/brokerage/accounts", "limit=250&cursor=789100"),
                          testing::http_reply(200, R"({"accounts":[],"has_next":false})"));
        }
        EXPECT_EQ(c.run(client(), btc_usd), c.expected);
    }
}

// orders/get-order: every order configuration the page documents, with the
// members it documents for each, one per order; each reads back as the order
// type it places, priced by its limit price, sized by its base size.
TEST_F(CoinbaseExamples, EveryDocumentedConfigurationReadsBackAsPlaced) {
    struct Case {
        std::string_view configuration;
        std::string_view members;
        std::string expected;  // type, quantity, price
    };
    const Case cases[] = {
        {"market_market_ioc", R"({"quote_size":"10.00","base_size":"0.001"})", "Market 0.001 -"},
        {"market_market_fok", R"({"quote_size":"10.00","base_size":"0.001"})", "Market 0.001 -"},
        {"sor_limit_ioc", R"({"quote_size":"10.00","base_size":"0.001","limit_price":"10000.00"})",
         "Limit 0.001 10000.00"},
        {"limit_limit_gtc",
         R"({"quote_size":"10.00","base_size":"0.001","limit_price":"10000.00","post_only":false})",
         "Limit 0.001 10000.00"},
        {"limit_limit_gtd",
         R"({"quote_size":"10.00","base_size":"0.001","limit_price":"10000.00","end_time":"2021-05-31T09:59:59.000Z","post_only":false})",
         "Limit 0.001 10000.00"},
        {"limit_limit_fok", R"({"quote_size":"10.00","base_size":"0.001","limit_price":"10000.00"})",
         "Limit 0.001 10000.00"},
        {"twap_limit_gtd",
         R"({"quote_size":"10.00","base_size":"0.001","start_time":"2021-05-31T09:59:59.000Z","end_time":"2021-05-31T09:59:59.000Z","limit_price":"10000.00","number_buckets":"5","bucket_size":"2.00","bucket_duration":"300s"})",
         "Limit 0.001 10000.00"},
        {"stop_limit_stop_limit_gtc",
         R"({"base_size":"0.001","limit_price":"10000.00","stop_price":"20000.00","stop_direction":"STOP_DIRECTION_STOP_UP"})",
         "StopLimit 0.001 10000.00"},
        {"stop_limit_stop_limit_gtd",
         R"({"base_size":"0.001","limit_price":"10000.00","stop_price":"20000.00","end_time":"2021-05-31T09:59:59.000Z","stop_direction":"STOP_DIRECTION_STOP_UP"})",
         "StopLimit 0.001 10000.00"},
        {"trigger_bracket_gtc", R"({"base_size":"0.001","limit_price":"10000.00","stop_trigger_price":"20000.00"})",
         "Limit 0.001 10000.00"},
        {"trigger_bracket_gtd",
         R"({"base_size":"0.001","limit_price":"10000.00","stop_trigger_price":"20000.00","end_time":"2021-05-31T09:59:59.000Z"})",
         "Limit 0.001 10000.00"},
    };
    const auto order = [](std::string_view configuration, std::string_view members) {
        return fmt::format(R"({{"order_id":"0000-000000-000000","product_id":"BTC-USD","user_id":"2222-000000-000000",)"
                           R"("order_configuration":{{"{}":{}}},"side":"BUY","client_order_id":"11111-000000-000000",)"
                           R"("status":"OPEN","filled_size":"0.001","average_filled_price":"50"}})",
                           configuration, members);
    };
    const auto line = [](const Order& o) {
        constexpr std::string_view kTypes[] = {"Market", "Limit", "StopMarket", "StopLimit"};
        return fmt::format("{} {} {}", kTypes[static_cast<int>(o.order_type)], o.quantity.to_string(),
                           o.price ? o.price->to_string() : "-");
    };
    std::string rows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configuration);
        expect_get("/api/v3/brokerage/orders/historical/0000-000000-000000", "",
                   fmt::format(R"({{"order":{}}})", order(c.configuration, c.members)));
        auto queried = client().query_order(btc_usd, "0000-000000-000000");
        ASSERT_TRUE(queried.has_value()) << queried.error().to_string();
        EXPECT_EQ(line(*queried), c.expected);
        rows += (rows.empty() ? "" : ",") + order(c.configuration, c.members);
    }
    // One list of them all, and a configuration the pages do not name,
    // reads whole: nothing fails the list.
    rows += "," + order("some_future_configuration", R"({"base_size":"2","limit_price":"3"})");
    expect_get("/api/v3/brokerage/orders/historical/batch", "order_status=OPEN",
               fmt::format(R"({{"orders":[{}],"has_next":false}})", rows));
    auto listed = client().open_orders(std::nullopt);
    ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
    ASSERT_EQ(listed->size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(line((*listed)[i]), cases[i].expected);
    EXPECT_EQ(line(listed->back()), "Limit 2 -");
}

TEST(CoinbaseStreamExamples, PublishedMessagesGiveTheirEventsNoneOrAreRefused) {
    using testing::dec;
    using testing::sym;
    struct Case {
        std::string_view page;
        std::string_view frame;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"websocket-channels, level2: a snapshot at the message's time", kLevel2,
         testing::events({OrderBookSnapshot{sym("BTC", "USD"), 0,
                                            {{dec("21921.73"), dec("0.06317902")}, {dec("21921.3"), dec("0.02")}},
                                            {},
                                            1675974770714}})},
        {"websocket-channels, market_trades: a trade at its own time", kMarketTradesMessage,
         testing::events({TradePrint{sym("ETH", "USD"), dec("1260.01"), dec("0.3"), Side::Buy, 1565815347265}})},
        {"websocket-channels, ticker: at the message's time", kTickerMessage,
         testing::events({Ticker{sym("BTC", "USD"), dec("21932.98"), dec("21931.98"), dec("21933.98"),
                                 dec("16038.28770938"), 1675974637167}})},
        {"ws-channels, heartbeats", kHeartbeats, testing::none()},
        {"ws-channels, heartbeats with a trailing comma", kHeartbeatsTrailingComma,
         testing::error("key must be a string at line 10 column 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        std::vector<Event> events;
        const auto read = coinbase::read_stream_frame(c.frame, {}, events);
        EXPECT_EQ(testing::describe(read, events), c.expected);
    }
}

// The heartbeats subscription the client sends has the members of the
// page's request; only the token and the market differ.
TEST(CoinbaseStreamExamples, TheHeartbeatsSubscriptionIsThePublishedRequest) {
    testing::ScriptedTransport script;
    testing::FakeWsConnector ws;
    testing::FixedClock clock{testing::kCoinbaseTime};
    coinbase::CoinbaseClient cb(script.transport(), ConnectOptions{}, testing::coinbase_credentials(), clock.clock());
    cb.with_ws_connector(ws.connector());
    ASSERT_TRUE(cb.subscribe_ticker(Symbol::make("ETH", "USD")));
    ASSERT_FALSE(ws.last()->sent().empty());
    auto sent = json::parse(ws.last()->sent().front());
    ASSERT_TRUE(sent.has_value());
    ASSERT_TRUE((*sent)["jwt"].is_string());
    sent->as_object()->set("jwt", "XYZ");
    EXPECT_EQ(*sent, json::parse(kHeartbeatsRequest).value());
}

}  // namespace
}  // namespace tolvan
