// Coinbase's own published example replies and stream messages, kept as the
// documentation shows them. Each reply names its page under
// https://docs.cdp.coinbase.com/api-reference/advanced-trade-api/rest-api/
// and goes through the client's operations; each stream message names its
// page and goes through the frame parser.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "exchanges/coinbase/client.hpp"
#include "exchanges/coinbase/frames.hpp"
#include "support/coinbase_rest.hpp"
#include "support/fakes.hpp"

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

TEST(CoinbaseStreamExamples, PublishedMessagesGiveNoEventsOrAreRefused) {
    struct Case {
        std::string_view page;
        std::string_view frame;
        bool read;  // false: refused
    };
    const Case cases[] = {
        {"ws-channels, heartbeats", kHeartbeats, true},
        {"ws-channels, heartbeats with a trailing comma", kHeartbeatsTrailingComma, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        std::vector<Event> events;
        EXPECT_EQ(coinbase::read_stream_frame(c.frame, {}, events).has_value(), c.read);
        EXPECT_TRUE(events.empty());
    }
}

}  // namespace
}  // namespace tolvan
