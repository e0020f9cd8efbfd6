// KuCoin's own published example replies, kept as the documentation shows
// them, through the client's readers. Each case names its page.
#include <gtest/gtest.h>

#include <functional>

#include "exchanges/helpers.hpp"
#include "exchanges/kucoin/client.hpp"
#include "support/fakes.hpp"
#include "support/kucoin_rest.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::kucoin_ok;

class KucoinExamples : public testing::KucoinRestTest {};

// https://www.kucoin.com/docs/rest/spot-trading/market-data/get-24hr-stats
// shows its "data" with // comments, which no JSON reader takes: the reply
// is refused whole rather than read in part.
constexpr std::string_view kStatsExample = R"({
  "time": 1602832092060, // time
  "symbol": "BTC-USDT", // symbol
  "buy": "11328.9", // bestAsk
  "sell": "11329", // bestBid
  "changeRate": "-0.0055", // 24h change rate
  "changePrice": "-63.6", // 24h change price
  "high": "11610", // 24h highest price
  "low": "11200", // 24h lowest price
  "vol": "2282.70993217", // 24h volume,the aggregated trading volume in BTC
  "volValue": "25984946.157790431", // 24h total, the trading volume in quote currency of last 24 hours
  "last": "11328.9", // last price
  "averagePrice": "11360.66065903", // 24h average transaction price yesterday
  "takerFeeRate": "0.001", // Basic Taker Fee
  "makerFeeRate": "0.001", // Basic Maker Fee
  "takerCoefficient": "1", // Taker Fee Coefficient
  "makerCoefficient": "1" // Maker Fee Coefficient
})";

TEST_F(KucoinExamples, PublishedRepliesRead) {
    struct Case {
        std::string_view page;
        bool futures;
        std::string_view path;
        std::string_view query;
        std::string reply;
        Result<Ticker> expected;
    };
    const Case cases[] = {
        {"get-24hr-stats", false, "/api/v1/market/stats", "symbol=BTC-USDT", kucoin_ok(kStatsExample),
         fail(ExchangeError::deserialization("key must be a string at line 2 column 26"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        kucoin::KucoinClient& kc = c.futures ? futures() : spot();
        expect_public(c.futures, c.path, c.query, c.reply);
        EXPECT_EQ(kc.ticker(btc_usdt), c.expected);
    }
}


// https://www.kucoin.com/docs/rest/spot-trading/orders/place-multiple-orders,
// the response as the page shows it: the items name the id "id" and carry
// "failMsg": null.
constexpr std::string_view kMultiOrdersExample = R"({
  "data": [
    {
      "symbol": "KCS-USDT",
      "type": "limit",
      "side": "buy",
      "price": "0.01",
      "size": "0.01",
      "funds": null,
      "stp": "",
      "stop": "",
      "stopPrice": null,
      "timeInForce": "GTC",
      "cancelAfter": 0,
      "postOnly": false,
      "hidden": false,
      "iceberge": false,
      "iceberg": false,
      "visibleSize": null,
      "channel": "API",
      "id": "611a6a309281bc000674d3c0",
      "status": "success",
      "failMsg": null,
      "clientOid": "552a8a0b7cb04354be8266f0e202e7e9"
    },
    {
      "symbol": "KCS-USDT",
      "type": "limit",
      "side": "buy",
      "price": "0.01",
      "size": "0.01",
      "funds": null,
      "stp": "",
      "stop": "",
      "stopPrice": null,
      "timeInForce": "GTC",
      "cancelAfter": 0,
      "postOnly": false,
      "hidden": false,
      "iceberge": false,
      "iceberg": false,
      "visibleSize": null,
      "channel": "API",
      "id": "611a6a309281bc000674d3c1",
      "status": "success",
      "failMsg": null,
      "clientOid": "bd1e95e705724f33b508ed270888a4a9"
    }
  ]
})";

TEST_F(KucoinExamples, PublishedBatchReplyPairsWithItsRequests) {
    // The page's own request: two limit buys of KCS-USDT with its client ids.
    auto leg = [](std::string_view client_id) {
        return testing::with(testing::limit("0.01", "0.01"), [&](OrderRequest& r) {
            r.symbol = Symbol::make("KCS", "USDT");
            r.client_order_id = std::string(client_id);
        });
    };
    const std::vector<OrderRequest> requests = {leg("3d07008668054da6b3cb12e432c2b13a"),
                                                leg("37245dbe6e134b5c97732bfb36cd4a9d")};
    script.expect(testing::kucoin_signed(testing::kKucoinSpot, HttpMethod::Post, "/api/v1/orders/multi", "",
                                         R"({"orderList":[{"clientOid":"3d07008668054da6b3cb12e432c2b13a","price":"0.01","side":"buy","size":"0.01","type":"limit"},)"
                                         R"({"clientOid":"37245dbe6e134b5c97732bfb36cd4a9d","price":"0.01","side":"buy","size":"0.01","type":"limit"}],"symbol":"KCS-USDT"})"),
                  testing::http_reply(200, kucoin_ok(kMultiOrdersExample)));
    EXPECT_EQ(spot().place_batch(requests),
              (std::vector<BatchLeg>{placed_order(requests[0], "611a6a309281bc000674d3c0", requests[0].client_order_id),
                                     placed_order(requests[1], "611a6a309281bc000674d3c1", requests[1].client_order_id)}));
}

// Pages whose examples carry // comments, which no JSON reader takes: each
// reply is refused whole rather than read in part.
constexpr std::string_view kAccountListExample = R"([
  {
    "id": "5bd6e9286d99522a52e458de", //accountId
    "currency": "BTC", //Currency
    "type": "main", //Account type, including main and trade
    "balance": "237582.04299", //Total assets of a currency
    "available": "237582.032", //Available assets of a currency
    "holds": "0.01099" //Hold assets of a currency
  },
  {
    "id": "5bd6e9216d99522a52e458d6",
    "currency": "BTC",
    "type": "trade",
    "balance": "1234356",
    "available": "1234356",
    "holds": "0"
  }
])";

// The reply of this page, envelope included, through its "settleCurrency"
// line (the reader stops at the first comment).
constexpr std::string_view kFuturesOrderExample = R"({
  "code": "200000",
  "data": {
    "id": "5cdfc138b21023a909e5ad55", //Order ID
    "symbol": "XBTUSDM", //Symbol of the contract
    "type": "limit", //Order type, market order or limit order
    "side": "buy", //Transaction side
    "price": "3600", //Order price
    "size": 20000, //Order quantity
    "value": "56.1167227833", //Order value
    "dealValue": "56.1167227833", //Executed size of funds
    "dealSize": 20000, //Executed quantity
    "stp": "", //Self trade prevention types
    "stop": "", //Stop order type (stop limit or stop market)
    "stopPriceType": "", //Trigger price type of stop orders
    "stopTriggered": true, //Mark to show whether the stop order is triggered
    "stopPrice": null, //Trigger price of stop orders
    "timeInForce": "GTC", //Time in force policy type
    "postOnly": false, //Mark of post only
    "hidden": false, //Mark of the hidden order
    "iceberg": false, //Mark of the iceberg order
    "leverage": "20", //Leverage of the order
    "forceHold": false, //A mark to forcely hold the funds for an order
    "closeOrder": false, //A mark to close the position
    "visibleSize": null, // Visible size of the iceberg order
    "clientOid": "5ce24c16b210233c36ee321d", //Unique order id created by users to identify their orders
    "remark": null, //Remark of the order
    "tags": null, //Tag order source
    "isActive": false, //Mark of the active orders
    "cancelExist": false, //Mark of the canceled orders
    "createdAt": 1558167872000, //Time the order created
    "updatedAt": 1558167872000, //last update time
    "endAt": 1558167872000, //End time
    "orderTime": 1558167872000000000, //order create time in nanosecond
    "settleCurrency": "XBT" //settlement currency
  }
})";

constexpr std::string_view kMarginModeExample = R"({
  "symbol":"XBTUSDTM", // symbol
  "marginMode":"CROSS" // Modified margin model:ISOLATED (isolated), CROSS (cross margin).
})";

TEST_F(KucoinExamples, PublishedRepliesWithCommentsAreRefusedWhole) {
    struct Case {
        std::string_view page;
        std::string reply;
        std::function<Result<void>(kucoin::KucoinClient&)> call;
        bool futures;
        HttpMethod method;
        std::string_view path;
        std::string_view query;
        std::string_view body;
        std::string_view error;
    };
    auto done = [](auto result) -> Result<void> {
        if (!result) return fail(std::move(result.error()));
        return {};
    };
    const Case cases[] = {
        {"https://www.kucoin.com/docs/rest/account/basic-info/get-account-list-spot-margin-trade_hf",
         kucoin_ok(kAccountListExample), [&](kucoin::KucoinClient& kc) { return done(kc.balances()); }, false,
         HttpMethod::Get, "/api/v1/accounts", "type=trade", "", "key must be a string at line 3 column 39"},
        {"https://www.kucoin.com/docs/rest/futures-trading/orders/get-order-details-by-orderid-clientoid",
         std::string(kFuturesOrderExample),
         [&](kucoin::KucoinClient& kc) { return done(kc.query_order(btc_usdt, "5cdfc138b21023a909e5ad55")); },
         true, HttpMethod::Get, "/api/v1/orders/5cdfc138b21023a909e5ad55", "", "",
         "key must be a string at line 4 column 39"},
        {"https://www.kucoin.com/docs/rest/futures-trading/positions/modify-margin-mode",
         kucoin_ok(kMarginModeExample),
         [&](kucoin::KucoinClient& kc) { return kc.set_margin_mode(btc_usdt, MarginMode::Cross); }, true,
         HttpMethod::Post, "/api/v2/position/changeMarginMode", "", R"({"marginMode":"CROSS","symbol":"XBTUSDTM"})",
         "key must be a string at line 2 column 24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        script.expect(testing::kucoin_signed(c.futures ? testing::kKucoinFutures : testing::kKucoinSpot, c.method,
                                             c.path, c.query, c.body),
                      testing::http_reply(200, c.reply));
        EXPECT_EQ(c.call(c.futures ? futures() : spot()), fail(ExchangeError::deserialization(std::string(c.error))));
    }
}

}  // namespace
}  // namespace tolvan
