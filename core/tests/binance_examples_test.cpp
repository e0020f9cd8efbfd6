// The example replies and events of Binance's own API documentation, kept as
// published, read through the operations and streams that use each one. Each
// case names its page: spot pages from https://developers.binance.com/docs/binance-spot-api-docs
// (the venue's binance/binance-spot-api-docs repository), USD-M pages from
// https://developers.binance.com/docs/derivatives/usds-margined-futures.
//
// The venue writes its examples as JavaScript, with "//" remarks beside the
// members; published() cuts those remarks and feeds the rest unchanged.
#include <gtest/gtest.h>

#include <functional>

#include "exchanges/binance/client.hpp"
#include "support/binance_algo_examples.hpp"
#include "support/binance_signed.hpp"
#include "support/fakes.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::FakeWsConnector;
using testing::http_reply;

// The example without its "//" remarks (a "//" inside a JSON string stays).
std::string published(std::string_view text) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            out.push_back(c);
            if (c == '\\' && i + 1 < text.size()) {
                out.push_back(text[++i]);
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
            if (i < text.size()) out.push_back('\n');
        } else {
            if (c == '"') in_string = true;
            out.push_back(c);
        }
    }
    return out;
}

HttpRequest public_get(std::string url) {
    HttpRequest r;
    r.method = HttpMethod::Get;
    r.url = std::move(url);
    return r;
}

// ---- Spot REST: "Market Data endpoints", "Trading endpoints" -------------------------------

// "Order book"
constexpr std::string_view kSpotDepth = R"({
  "lastUpdateId": 1027024,
  "bids": [
    [
      "4.00000000",     // PRICE
      "431.00000000"    // QTY
    ]
  ],
  "asks": [
    [
      "4.00000200",
      "12.00000000"
    ]
  ]
})";

// "Kline/Candlestick data"
constexpr std::string_view kSpotKlines = R"([
  [
    1499040000000,      // Kline open time
    "0.01634790",       // Open price
    "0.80000000",       // High price
    "0.01575800",       // Low price
    "0.01577100",       // Close price
    "148976.11427815",  // Volume
    1499644799999,      // Kline Close time
    "2434.19055334",    // Quote asset volume
    308,                // Number of trades
    "1756.87402397",    // Taker buy base asset volume
    "28.46694368",      // Taker buy quote asset volume
    "0"                 // Unused field, ignore.
  ]
])";

// "New order (TRADE)", Response - RESULT
constexpr std::string_view kSpotNewOrderResult = R"({
  "symbol": "BTCUSDT",
  "orderId": 28,
  "orderListId": -1, // Unless it's part of an order list, value will be -1
  "clientOrderId": "6gCrw2kRUAF9CvJDGP16IP",
  "transactTime": 1507725176595,
  "price": "0.00000000",
  "origQty": "10.00000000",
  "executedQty": "10.00000000",
  "origQuoteOrderQty": "0.000000",
  "cummulativeQuoteQty": "10.00000000",
  "status": "FILLED",
  "timeInForce": "GTC",
  "type": "MARKET",
  "side": "SELL",
  "workingTime": 1507725176595,
  "selfTradePreventionMode": "NONE"
})";

// "Query order (USER_DATA)"
constexpr std::string_view kSpotQueryOrder = R"({
  "symbol": "LTCBTC",
  "orderId": 1,
  "orderListId": -1,                // This field will always have a value of -1 if not an order list.
  "clientOrderId": "myOrder1",
  "price": "0.1",
  "origQty": "1.0",
  "executedQty": "0.0",
  "cummulativeQuoteQty": "0.0",
  "status": "NEW",
  "timeInForce": "GTC",
  "type": "LIMIT",
  "side": "BUY",
  "stopPrice": "0.0",
  "icebergQty": "0.0",
  "time": 1499827319559,
  "updateTime": 1499827319559,
  "isWorking": true,
  "workingTime":1499827319559,
  "origQuoteOrderQty": "0.000000",
  "selfTradePreventionMode": "NONE"
})";

// "Cancel order (TRADE)"
constexpr std::string_view kSpotCancelOrder = R"({
  "symbol": "LTCBTC",
  "origClientOrderId": "myOrder1",
  "orderId": 4,
  "orderListId": -1, // Unless it's part of an order list, value will be -1
  "clientOrderId": "cancelMyOrder1",
  "transactTime": 1684804350068,
  "price": "2.00000000",
  "origQty": "1.00000000",
  "executedQty": "0.00000000",
  "origQuoteOrderQty": "0.000000",
  "cummulativeQuoteQty": "0.00000000",
  "status": "CANCELED",
  "timeInForce": "GTC",
  "type": "LIMIT",
  "side": "BUY",
  "selfTradePreventionMode": "NONE"
})";

// "Cancel an Existing Order and Send a New Order (TRADE)": both succeeded.
constexpr std::string_view kSpotCancelReplaced = R"(// Both the cancel order placement and new order placement succeeded.
{
  "cancelResult": "SUCCESS",
  "newOrderResult": "SUCCESS",
  "cancelResponse": {
    "symbol": "BTCUSDT",
    "origClientOrderId": "DnLo3vTAQcjha43lAZhZ0y",
    "orderId": 9,
    "orderListId": -1,
    "clientOrderId": "osxN3JXAtJvKvCqGeMWMVR",
    "transactTime": 1684804350068,
    "price": "0.01000000",
    "origQty": "0.000100",
    "executedQty": "0.00000000",
    "origQuoteOrderQty": "0.000000",
    "cummulativeQuoteQty": "0.00000000",
    "status": "CANCELED",
    "timeInForce": "GTC",
    "type": "LIMIT",
    "side": "SELL",
    "selfTradePreventionMode": "NONE"
  },
  "newOrderResponse": {
    "symbol": "BTCUSDT",
    "orderId": 10,
    "orderListId": -1,
    "clientOrderId": "wOceeeOzNORyLiQfw7jd8S",
    "transactTime": 1652928801803,
    "price": "0.02000000",
    "origQty": "0.040000",
    "executedQty": "0.00000000",
    "origQuoteOrderQty": "0.000000",
    "cummulativeQuoteQty": "0.00000000",
    "status": "NEW",
    "timeInForce": "GTC",
    "type": "LIMIT",
    "side": "BUY",
    "workingTime": 1669277163808,
    "fills": [],
    "selfTradePreventionMode": "NONE"
  }
})";

// The same page: the cancel failed under STOP_ON_FAILURE (HTTP 400).
constexpr std::string_view kSpotCancelReplaceFailed = R"({
  "code": -2022,
  "msg": "Order cancel-replace failed.",
  "data": {
    "cancelResult": "FAILURE",
    "newOrderResult": "NOT_ATTEMPTED",
    "cancelResponse": {
      "code": -2011,
      "msg": "Unknown order sent."
    },
    "newOrderResponse": null
  }
})";

// The same page: the cancel succeeded, the new order failed (HTTP 409).
constexpr std::string_view kSpotCancelReplacePartial = R"({
  "code": -2021,
  "msg": "Order cancel-replace partially failed.",
  "data": {
    "cancelResult": "SUCCESS",
    "newOrderResult": "FAILURE",
    "cancelResponse": {
      "symbol": "BTCUSDT",
      "origClientOrderId": "86M8erehfExV8z2RC8Zo8k",
      "orderId": 3,
      "orderListId": -1,
      "clientOrderId": "G1kLo6aDv2KGNTFcjfTSFq",
      "transactTime": 1684804350068,
      "price": "0.006123",
      "origQty": "10000.000000",
      "executedQty": "0.000000",
      "origQuoteOrderQty": "0.000000",
      "cummulativeQuoteQty": "0.000000",
      "status": "CANCELED",
      "timeInForce": "GTC",
      "type": "LIMIT_MAKER",
      "side": "SELL",
      "selfTradePreventionMode": "NONE"
    },
    "newOrderResponse": {
      "code": -2010,
      "msg": "Order would immediately match and take."
    }
  }
})";

// "Error Codes" (General API Information)
constexpr std::string_view kSpotError = R"({
  "code": -1121,
  "msg": "Invalid symbol."
})";

// ---- USD-M REST ---------------------------------------------------------------------------

// "Position Information V2 (USER_DATA)", one-way mode: not JSON as published
// (",," after "notional").
constexpr std::string_view kPositionsOneWay = R"([
{
"entryPrice": "0.00000",
"breakEvenPrice": "0.0",
"marginType": "isolated",
"isAutoAddMargin": "false",
"isolatedMargin": "0.00000000",
"leverage": "10",
"liquidationPrice": "0",
"markPrice": "6679.50671178",
"maxNotionalValue": "20000000",
"positionAmt": "0.000",
"notional": "0",,
"isolatedWallet": "0",
"symbol": "BTCUSDT",
"unRealizedProfit": "0.00000000",
"positionSide": "BOTH",
"updateTime": 0
}
])";

// "Position Information V2 (USER_DATA)", hedge mode.
constexpr std::string_view kPositionsHedge = R"([
{
"symbol": "BTCUSDT",
"positionAmt": "0.001",
"entryPrice": "22185.2",
"breakEvenPrice": "0.0",
"markPrice": "21123.05052574",
"unRealizedProfit": "-1.06214947",
"liquidationPrice": "19731.45529116",
"leverage": "4",
"maxNotionalValue": "100000000",
"marginType": "cross",
"isolatedMargin": "0.00000000",
"isAutoAddMargin": "false",
"positionSide": "LONG",
"notional": "21.12305052",
"isolatedWallet": "0",
"updateTime": 1655217461579
},
{
"symbol": "BTCUSDT",
"positionAmt": "0.000",
"entryPrice": "0.0",
"breakEvenPrice": "0.0",
"markPrice": "21123.05052574",
"unRealizedProfit": "0.00000000",
"liquidationPrice": "0",
"leverage": "4",
"maxNotionalValue": "100000000",
"marginType": "cross",
"isolatedMargin": "0.00000000",
"isAutoAddMargin": "false",
"positionSide": "SHORT",
"notional": "0",
"isolatedWallet": "0",
"updateTime": 0
}
])";

// "Current All Algo Open Orders (USER_DATA)"
constexpr std::string_view kOpenAlgoOrders = R"([
{
"algoId": 2148627,
"clientAlgoId": "MRumok0dkhrP4kCm12AHaB",
"algoType": "CONDITIONAL",
"orderType": "TAKE_PROFIT",
"symbol": "BNBUSDT",
"side": "SELL",
"positionSide": "BOTH",
"timeInForce": "GTC",
"quantity": "0.01",
"algoStatus": "NEW",
"actualOrderId": "",
"actualPrice": "0.00000",
"triggerPrice": "750.000",
"price": "750.000",
"icebergQuantity": null,
"tpTriggerPrice": "0.000",
"tpPrice": "0.000",
"slTriggerPrice": "0.000",
"slPrice": "0.000",
"tpOrderType": "",
"selfTradePreventionMode": "EXPIRE_MAKER",
"workingType": "CONTRACT_PRICE",
"priceMatch": "NONE",
"closePosition": false,
"priceProtect": false,
"reduceOnly": false,
"createTime": 1750514941540,
"updateTime": 1750514941540,
"triggerTime": 0,
"goodTillDate": 0
}
])";

// "New Algo Order (TRADE)"
constexpr std::string_view kNewAlgoOrder = R"({
   "algoId": 2146760,
   "clientAlgoId": "6B2I9XVcJpCjqPAJ4YoFX7",
   "algoType": "CONDITIONAL",
   "orderType": "TAKE_PROFIT",
   "symbol": "BNBUSDT",
   "side": "SELL",
   "positionSide": "BOTH",
   "timeInForce": "GTC",
   "quantity": "0.01",
   "algoStatus": "NEW",
   "triggerPrice": "750.000",
   "price": "750.000",
   "icebergQuantity": null,
   "selfTradePreventionMode": "EXPIRE_MAKER",
   "workingType": "CONTRACT_PRICE",
   "priceMatch": "NONE",
   "closePosition": false,
   "priceProtect": false,
   "reduceOnly": false,
   "activatePrice": "", //TRAILING_STOP_MARKET order
   "callbackRate": "",  //TRAILING_STOP_MARKET order
   "createTime": 1750485492076,
   "updateTime": 1750485492076,
   "triggerTime": 0,
   "goodTillDate": 0
})";

// "Query Algo Order (USER_DATA)": kQueryAlgoOrder (support/binance_algo_examples.hpp).

// "Cancel Algo Order (TRADE)"
constexpr std::string_view kCancelAlgoOrder = R"({
"algoId": 2146760,
"clientAlgoId": "6B2I9XVcJpCjqPAJ4YoFX7",
"code": "200",
"msg": "success"
})";

// "Query Order (USER_DATA)"
constexpr std::string_view kFuturesQueryOrder = R"({
    "avgPrice": "0.00000",
    "clientOrderId": "abc",
    "cumQuote": "0",
    "executedQty": "0",
    "orderId": 1917641,
    "origQty": "0.40",
    "origType": "TRAILING_STOP_MARKET",
    "price": "0",
    "reduceOnly": false,
    "side": "BUY",
    "positionSide": "SHORT",
    "status": "NEW",
    "stopPrice": "9300",                // please ignore when order type is TRAILING_STOP_MARKET
    "closePosition": false,   // if Close-All
    "symbol": "BTCUSDT",
    "time": 1579276756075,              // order time
    "timeInForce": "GTC",
    "type": "TRAILING_STOP_MARKET",
    "activatePrice": "9020",            // activation price, only return with TRAILING_STOP_MARKET order
    "priceRate": "0.3",                 // callback rate, only return with TRAILING_STOP_MARKET order
    "updateTime": 1579276756075,        // update time
    "workingType": "CONTRACT_PRICE",
    "priceProtect": false,              // if conditional order trigger is protected
    "priceMatch": "NONE",              //price match mode
    "selfTradePreventionMode": "NONE", //self trading preventation mode
    "goodTillDate": 0                  //order pre-set auot cancel time for TIF GTD order
}
)";

// ---- USD-M WebSocket API: each reply's "id" is the request's own --------------------------

// "New Algo Order" (WebSocket API)
constexpr std::string_view kWsNewAlgoOrder = R"({
  "id": "06c9dbd8-ccbf-4ecf-a29c-fe31495ac73f",
  "status": 200,
  "result": {
    "algoId": 3000000000003505,
    "clientAlgoId": "0Xkl1p621E4EryvufmYre1",
    "algoType": "CONDITIONAL",
    "orderType": "TAKE_PROFIT",
    "symbol": "BTCUSDT",
    "side": "SELL",
    "positionSide": "SHORT",
    "timeInForce": "GTC",
    "quantity": "1.000",
    "algoStatus": "NEW",
    "triggerPrice": "120000.00",
    "price": "160000.00",
    "icebergQuantity": null,
    "selfTradePreventionMode": "EXPIRE_MAKER",
    "workingType": "CONTRACT_PRICE",
    "priceMatch": "NONE",
    "closePosition": false,
    "priceProtect": false,
    "reduceOnly": false,
    "createTime": 1762507264142,
    "updateTime": 1762507264143,
    "triggerTime": 0,
    "goodTillDate": 0
  },
  "rateLimits": [
    {
      "rateLimitType": "REQUEST_WEIGHT",
      "interval": "MINUTE",
      "intervalNum": 1,
      "limit": 2400,
      "count": 1
    }
  ]
})";

// "Cancel Algo Order" (WebSocket API), as developers.binance.com shows it:
// the cancelled record.
constexpr std::string_view kWsCancelAlgoOrderRecord = R"({
"id": "06c9dbd8-ccbf-4ecf-a29c-fe31495ac73f",
"status": 200,
"result": {
"algoId": 3000000000003505,
"clientAlgoId": "0Xkl1p621E4EryvufmYre1",
"algoType": "CONDITIONAL",
"orderType": "TAKE_PROFIT",
"symbol": "BTCUSDT",
"side": "SELL",
"positionSide": "SHORT",
"timeInForce": "GTC",
"quantity": "1.000",
"algoStatus": "CANCELED",
"triggerPrice": "120000.00",
"price": "160000.00",
"icebergQuantity": null,
"selfTradePreventionMode": "EXPIRE_MAKER",
"workingType": "CONTRACT_PRICE",
"priceMatch": "NONE",
"closePosition": false,
"priceProtect": false,
"reduceOnly": false,
"createTime": 1762507264142,
"updateTime": 1762507264143,
"triggerTime": 0,
"goodTillDate": 0
},
"rateLimits": [
{
"rateLimitType": "REQUEST_WEIGHT",
"interval": "MINUTE",
"intervalNum": 1,
"limit": 2400,
"count": 1
}
]
})";

// The same page as developers.binance.info shows it: the ids with code "200".
constexpr std::string_view kWsCancelAlgoOrderIds = R"({
"id": "unique-cancel-request-id-5678",
"status": 200,
"result":
{
"algoId": 2000000002162519,
"clientAlgoId": "rDMG8WSde6LkyMNtk6s825",
"code": "200",
"msg": "success"
},
"rateLimits": [
{
"rateLimitType": "REQUEST_WEIGHT",
"interval": "MINUTE",
"intervalNum": 1,
"limit": 2400,
"count": 6
}
]
})";

// ---- Streams ------------------------------------------------------------------------------

// Spot "Trade Streams"
constexpr std::string_view kSpotTrade = R"({
  "e": "trade",       // Event type
  "E": 1672515782136, // Event time
  "s": "BNBBTC",      // Symbol
  "t": 12345,         // Trade ID
  "p": "0.001",       // Price
  "q": "100",         // Quantity
  "b": 88,            // Buyer order ID
  "a": 50,            // Seller order ID
  "T": 1672515782136, // Trade time
  "m": true,          // Is the buyer the market maker?
  "M": true           // Ignore
})";

// Spot "Individual Symbol Ticker Streams"
constexpr std::string_view kSpotTicker = R"({
  "e": "24hrTicker",  // Event type
  "E": 1672515782136, // Event time
  "s": "BNBBTC",      // Symbol
  "p": "0.0015",      // Price change
  "P": "250.00",      // Price change percent
  "w": "0.0018",      // Weighted average price
  "x": "0.0009",      // First trade(F)-1 price (first trade before the 24hr rolling window)
  "c": "0.0025",      // Last price
  "Q": "10",          // Last quantity
  "b": "0.0024",      // Best bid price
  "B": "10",          // Best bid quantity
  "a": "0.0026",      // Best ask price
  "A": "100",         // Best ask quantity
  "o": "0.0010",      // Open price
  "h": "0.0025",      // High price
  "l": "0.0010",      // Low price
  "v": "10000",       // Total traded base asset volume
  "q": "18",          // Total traded quote asset volume
  "O": 0,             // Statistics open time
  "C": 86400000,      // Statistics close time
  "F": 0,             // First trade ID
  "L": 18150,         // Last trade Id
  "n": 18151          // Total number of trades
})";

// Spot "Diff. Depth Stream"
constexpr std::string_view kSpotDepthUpdate = R"({
  "e": "depthUpdate", // Event type
  "E": 1672515782136, // Event time
  "s": "BNBBTC",      // Symbol
  "U": 157,           // First update ID in event
  "u": 160,           // Final update ID in event
  "b": [              // Bids to be updated
    [
      "0.0024",       // Price level to be updated
      "10"            // Quantity
    ]
  ],
  "a": [              // Asks to be updated
    [
      "0.0026",       // Price level to be updated
      "100"           // Quantity
    ]
  ]
})";

// Spot "User Data Streams", "Account Update"
constexpr std::string_view kSpotAccountPosition = R"({
  "e": "outboundAccountPosition", //Event type
  "E": 1564034571105,             //Event Time
  "u": 1564034571073,             //Time of last account update
  "B": [                          //Balances Array
    {
      "a": "ETH",                 //Asset
      "f": "10000.000000",        //Free
      "l": "0.000000"             //Locked
    }
  ]
})";

// USD-M "Individual Symbol Book Ticker Streams"
constexpr std::string_view kFuturesBookTicker = R"({
"e":"bookTicker", // event type
"u":400900217, // order book updateId
"E": 1568014460893, // event time
"T": 1568014460891, // transaction time
"s":"BNBUSDT", // symbol
"b":"25.35190000", // best bid price
"B":"31.21000000", // best bid qty
"a":"25.36520000", // best ask price
"A":"40.66000000" // best ask qty
})";

// USD-M "Aggregate Trade Streams": not JSON as published (a "," before the
// closing brace).
constexpr std::string_view kFuturesAggTrade = R"({
"e": "aggTrade", // Event type
"E": 123456789, // Event time
"s": "BTCUSDT", // Symbol
"a": 5933014, // Aggregate trade ID
"p": "0.001", // Price
"q": "100", // Quantity
"f": 100, // First trade ID
"l": 105, // Last trade ID
"T": 123456785, // Trade time
"m": true, // Is the buyer the market maker?
})";

// USD-M "Event: Algo Order Update"
constexpr std::string_view kFuturesAlgoUpdate = R"({
  "e":"ALGO_UPDATE",  // Event Type
  "T":1750515742297,  // Event Time
  "E":1750515742303,  // Transaction Time
  "o":{
    "caid":"Q5xaq5EGKgXXa0fD7fs0Ip",  // Client Algo Id
    "aid":2148719,  // Algo Id
    "at":"CONDITIONAL",  // Algo Type
    "o":"TAKE_PROFIT",  //Order Type
    "s":"BNBUSDT",  //Symbol
    "S":"SELL",  //Side
    "ps":"BOTH",  //Position Side
    "f":"GTC",  //Time in force
    "q":"0.01",  //quantity
    "X":"CANCELED",  //Algo status
    "ai":"",  // order id
    "ap": "0.00000", // avg fill price in matching engine, only display when order is triggered and placed in matching engine
    "aq": "0.00000", // execuated quantity in matching engine, only display when order is triggered and placed in matching engine
    "act": "0", // actual order type in matching engine, only display when order is triggered and placed in matching engine
    "tp":"750",  //Trigger price
    "p":"750", //Order Price
    "V":"EXPIRE_MAKER",  //STP mode
    "wt":"CONTRACT_PRICE", //Working type
    "pm":"NONE",  // Price match mode
    "cp":false,  //If Close-All
    "pP":false, //If price protection is turned on
    "R":false,  // Is this reduce only
    "tt":0,  //Trigger time
    "gtd":0,  // good till time for GTD time in force
    "rm": "Reduce Only reject"  // algo order failed reason
  }
})";

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

class BinancePublishedExamples : public testing::BinanceSignedTest {};

TEST_F(BinancePublishedExamples, EveryRestEndpointReadsItsDocumentationExample) {
    OrderRequest market_sell;
    market_sell.symbol = btc_usdt;
    market_sell.side = Side::Sell;
    market_sell.order_type = OrderType::Market;
    market_sell.quantity = dec("10");

    // An amend looks the order up first, then cancels and replaces it.
    const HttpRequest cancel_replace =
        signed_request(HttpMethod::Post, kSpot, "/api/v3/order/cancelReplace",
                       "symbol=BTCUSDT&cancelReplaceMode=STOP_ON_FAILURE&cancelOrderId=1&side=BUY&type=LIMIT&"
                       "quantity=0.04&price=0.02&timeInForce=GTC&newOrderRespType=RESULT");
    // Exchanges before the example's: request, status, reply.
    using Preceding = std::vector<std::tuple<HttpRequest, std::uint16_t, std::string_view>>;
    const Preceding current = {
        {signed_request(HttpMethod::Get, kSpot, "/api/v3/order", "symbol=BTCUSDT&orderId=1"), 200, kSpotQueryOrder}};
    // An id the order endpoint does not know names an algo order; the refusal
    // texts are the venue's ("Error Codes").
    const Preceding unknown_to_query = {
        {signed_request(HttpMethod::Get, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=2146760"), 400,
         R"({"code":-2013,"msg":"Order does not exist."})"}};
    const Preceding unknown_to_cancel = {
        {signed_request(HttpMethod::Delete, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=2146760"), 400,
         R"({"code":-2011,"msg":"Unknown order sent."})"}};
    const OrderRequest stop_limit_sell =
        testing::with(testing::order_of(OrderType::StopLimit, "0.01", "750", Side::Sell),
                      [](OrderRequest& r) { r.stop_price = Decimal::parse("750").value(); });

    struct Case {
        std::string_view page;
        MarketKind market;
        HttpRequest request;  // after any `preceding` exchanges
        std::uint16_t status;
        std::string_view reply;
        std::function<void(binance::BinanceClient&)> check;
        Preceding preceding = {};
    };
    const std::vector<Case> cases = {
        {"Order book", MarketKind::Spot, public_get("https://api.binance.com/api/v3/depth?symbol=BTCUSDT&limit=1"), 200,
         kSpotDepth,
         [&](binance::BinanceClient& c) {
             EXPECT_EQ(c.order_book(btc_usdt, 1),
                       (OrderBookSnapshot{btc_usdt, 1027024, {{dec("4.00000000"), dec("431.00000000")}},
                                          {{dec("4.00000200"), dec("12.00000000")}}, 0}));
         }},
        {"Kline/Candlestick data", MarketKind::Spot,
         public_get("https://api.binance.com/api/v3/klines?symbol=BTCUSDT&interval=1d&limit=1"), 200, kSpotKlines,
         [&](binance::BinanceClient& c) {
             EXPECT_EQ(c.klines(btc_usdt, "1d", 1),
                       (std::vector<Candle>{
                           Candle::make(1499040000000, 0.01634790, 0.80000000, 0.01575800, 0.01577100, 148976.11427815)
                               .value()}));
         }},
        {"Error Codes", MarketKind::Spot, public_get("https://api.binance.com/api/v3/depth?symbol=BTCUSDT&limit=1"), 400,
         kSpotError,
         [&](binance::BinanceClient& c) {
             EXPECT_EQ(c.order_book(btc_usdt, 1), fail(ExchangeError::invalid_symbol("Invalid symbol.")));
         }},
        {"New order (TRADE), RESULT", MarketKind::Spot,
         signed_request(HttpMethod::Post, kSpot, "/api/v3/order",
                        "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=10&newOrderRespType=RESULT"),
         200, kSpotNewOrderResult,
         [&](binance::BinanceClient& c) {
             EXPECT_EQ(c.place_order(market_sell),
                       (Order{"28", "6gCrw2kRUAF9CvJDGP16IP", btc_usdt, Side::Sell, OrderType::Market,
                              OrderStatus::Filled, dec("10.00000000"), dec("10.00000000"), std::nullopt, dec("1")}));
         }},
        {"Query order (USER_DATA)", MarketKind::Spot,
         signed_request(HttpMethod::Get, kSpot, "/api/v3/order", "symbol=BTCUSDT&orderId=1"), 200, kSpotQueryOrder,
         [&](binance::BinanceClient& c) {
             EXPECT_EQ(c.query_order(btc_usdt, "1"),
                       (Order{"1", "myOrder1", btc_usdt, Side::Buy, OrderType::Limit, OrderStatus::New, dec("1.0"),
                              dec("0.0"), dec("0.1"), std::nullopt}));
         }},
        {"Cancel order (TRADE)", MarketKind::Spot,
         signed_request(HttpMethod::Delete, kSpot, "/api/v3/order", "symbol=BTCUSDT&orderId=4"), 200, kSpotCancelOrder,
         [&](binance::BinanceClient& c) { EXPECT_TRUE(c.cancel_order(btc_usdt, "4")); }},
        {"Cancel an Existing Order and Send a New Order (TRADE): success", MarketKind::Spot,
         cancel_replace,
         200, kSpotCancelReplaced,
         [&](binance::BinanceClient& c) {
             EXPECT_EQ(c.amend_order(btc_usdt, "1", dec("0.02"), dec("0.04")),
                       (Order{"10", "wOceeeOzNORyLiQfw7jd8S", btc_usdt, Side::Buy, OrderType::Limit, OrderStatus::New,
                              dec("0.040000"), dec("0"), dec("0.02"), std::nullopt}));
         },
         current},
        {"Cancel an Existing Order and Send a New Order (TRADE): the cancel failed", MarketKind::Spot,
         cancel_replace,
         400, kSpotCancelReplaceFailed,
         [&](binance::BinanceClient& c) {
             EXPECT_EQ(c.amend_order(btc_usdt, "1", dec("0.02"), dec("0.04")),
                       fail(ExchangeError::venue("-2022", "Order cancel-replace failed.")));
         },
         current},
        // The original order is gone: the caller must not read this as a
        // refused amend of a live order.
        {"Cancel an Existing Order and Send a New Order (TRADE): the new order failed", MarketKind::Spot,
         cancel_replace,
         409, kSpotCancelReplacePartial,
         [&](binance::BinanceClient& c) {
             EXPECT_EQ(c.amend_order(btc_usdt, "1", dec("0.02"), dec("0.04")),
                       fail(ExchangeError::order_rejected(
                           "-2021", "the original order was cancelled, but the new order was refused (-2010 Order "
                                    "would immediately match and take.); the order is gone")));
         },
         current},
        {"Position Information V2 (USER_DATA), one-way mode (not JSON as published)", MarketKind::UsdMFutures,
         signed_request(HttpMethod::Get, kUsdM, "/fapi/v2/positionRisk", "symbol=BTCUSDT"), 200, kPositionsOneWay,
         [&](binance::BinanceClient& c) {
             const auto positions = c.positions(btc_usdt);
             ASSERT_FALSE(positions);
             EXPECT_EQ(positions.error().kind(), ExchangeError::Kind::Deserialization);
         }},
        {"Position Information V2 (USER_DATA), hedge mode", MarketKind::UsdMFutures,
         signed_request(HttpMethod::Get, kUsdM, "/fapi/v2/positionRisk", "symbol=BTCUSDT"), 200, kPositionsHedge,
         [&](binance::BinanceClient& c) {
             EXPECT_EQ(c.positions(btc_usdt),
                       (std::vector<Position>{Position{btc_usdt, PositionSide::Long, dec("0.001"), dec("22185.2"),
                                                       dec("21123.05052574"), dec("4"), dec("-1.06214947"),
                                                       MarginMode::Cross}}));
         }},
        // After the regular open orders (none here, hand-made).
        {"Current All Algo Open Orders (USER_DATA)", MarketKind::UsdMFutures,
         signed_request(HttpMethod::Get, kUsdM, "/fapi/v1/openAlgoOrders", ""), 200, kOpenAlgoOrders,
         [&](binance::BinanceClient& c) {
             EXPECT_EQ(c.open_orders(std::nullopt),
                       (std::vector<Order>{Order{"2148627", "MRumok0dkhrP4kCm12AHaB", Symbol::make("BNB", "USDT"),
                                                 Side::Sell, OrderType::StopLimit, OrderStatus::New, dec("0.01"),
                                                 Decimal(), dec("750"), std::nullopt}}));
         },
         {{signed_request(HttpMethod::Get, kUsdM, "/fapi/v1/openOrders", ""), 200, "[]"}}},
        {"New Algo Order (TRADE)", MarketKind::UsdMFutures,
         signed_request(HttpMethod::Post, kUsdM, "/fapi/v1/algoOrder",
                        "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP&quantity=0.01&price=750"
                        "&triggerPrice=750&timeInForce=GTC&newOrderRespType=RESULT"),
         200, kNewAlgoOrder,
         [&](binance::BinanceClient& c) {
             EXPECT_EQ(c.place_order(stop_limit_sell),
                       (Order{"2146760", "6B2I9XVcJpCjqPAJ4YoFX7", btc_usdt, Side::Sell, OrderType::StopLimit,
                              OrderStatus::New, dec("0.01"), Decimal(), dec("750"), std::nullopt}));
         }},
        {"Query Algo Order (USER_DATA)", MarketKind::UsdMFutures,
         signed_request(HttpMethod::Get, kUsdM, "/fapi/v1/algoOrder", "algoId=2146760"), 200, testing::kQueryAlgoOrder,
         [&](binance::BinanceClient& c) {
             EXPECT_EQ(c.query_order(btc_usdt, "2146760"),
                       (Order{"2146760", "6B2I9XVcJpCjqPAJ4YoFX7", btc_usdt, Side::Sell, OrderType::StopLimit,
                              OrderStatus::Canceled, dec("0.01"), Decimal(), dec("750"), std::nullopt}));
         },
         unknown_to_query},
        {"Cancel Algo Order (TRADE)", MarketKind::UsdMFutures,
         signed_request(HttpMethod::Delete, kUsdM, "/fapi/v1/algoOrder", "algoId=2146760"), 200, kCancelAlgoOrder,
         [&](binance::BinanceClient& c) { EXPECT_TRUE(c.cancel_order(btc_usdt, "2146760")); }, unknown_to_cancel},
        {"Query Order (USER_DATA)", MarketKind::UsdMFutures,
         signed_request(HttpMethod::Get, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=1917641"), 200,
         kFuturesQueryOrder,
         [&](binance::BinanceClient& c) {
             EXPECT_EQ(c.query_order(btc_usdt, "1917641"),
                       (Order{"1917641", "abc", btc_usdt, Side::Buy, OrderType::StopMarket, OrderStatus::New,
                              dec("0.40"), dec("0"), std::nullopt, std::nullopt}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        binance::BinanceClient& venue = client(c.market);
        for (const auto& [request, status, reply] : c.preceding) {
            script.expect(request, http_reply(status, published(reply)));
        }
        script.expect(c.request, http_reply(c.status, published(c.reply)));
        c.check(venue);
    }
}

TEST_F(BinancePublishedExamples, DocumentedValuesOutsideTheExamplesReadByTheirMeaning) {
    const std::string pending_leg =
        R"({"symbol":"BTCUSDT","orderId":9,"clientOrderId":"leg","price":"0","origQty":"4.00000000",)"
        R"("executedQty":"0.00000000","cummulativeQuoteQty":"0.00000000","status":"PENDING_NEW","type":"MARKET","side":"BUY"})";
    const std::string working_leg =
        R"({"symbol":"BTCUSDT","orderId":8,"clientOrderId":"","price":"6.00000000","origQty":"1.00000000",)"
        R"("executedQty":"0.00000000","cummulativeQuoteQty":"0.00000000","status":"NEW","type":"LIMIT","side":"SELL"})";
    struct Case {
        std::string_view page;
        HttpRequest request;
        std::string reply;
        std::function<void(binance::BinanceClient&)> check;
    };
    const std::vector<Case> cases = {
        // "Enums": an order-list leg waiting for its working leg is on the books.
        {"Enums, order status PENDING_NEW",
         signed_request(HttpMethod::Get, kSpot, "/api/v3/openOrders", "symbol=BTCUSDT"),
         "[" + working_leg + "," + pending_leg + "]",
         [&](binance::BinanceClient& c) {
             EXPECT_EQ(c.open_orders(btc_usdt),
                       (std::vector<Order>{Order{"8", std::nullopt, btc_usdt, Side::Sell, OrderType::Limit,
                                                 OrderStatus::New, dec("1"), dec("0"), dec("6"), std::nullopt},
                                           Order{"9", "leg", btc_usdt, Side::Buy, OrderType::Market, OrderStatus::New,
                                                 dec("4"), dec("0"), std::nullopt, std::nullopt}}));
         }},
        // "Query order": below zero, the quote amount is not available.
        {"Query order, a cummulativeQuoteQty below zero",
         signed_request(HttpMethod::Get, kSpot, "/api/v3/order", "symbol=BTCUSDT&orderId=1"),
         R"({"symbol":"BTCUSDT","orderId":1,"clientOrderId":"old","price":"0.1","origQty":"1.0","executedQty":"1.0",)"
         R"("cummulativeQuoteQty":"-1.00000000","status":"FILLED","type":"LIMIT","side":"BUY"})",
         [&](binance::BinanceClient& c) {
             EXPECT_EQ(c.query_order(btc_usdt, "1"),
                       (Order{"1", "old", btc_usdt, Side::Buy, OrderType::Limit, OrderStatus::Filled, dec("1"),
                              dec("1"), dec("0.1"), std::nullopt}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        binance::BinanceClient& venue = spot();
        script.expect(c.request, http_reply(200, c.reply));
        c.check(venue);
    }
}

// Stream examples go through the client's own streams: frames pushed on the
// fake connection its subscription opened, read by poll_events.
class BinancePublishedStreamExamples : public testing::BinanceSignedTest {
protected:
    binance::BinanceClient& streaming(MarketKind market, const Symbol& symbol) {
        binance::BinanceClient& c = client(market);
        c.with_ws_connector(connector.connector());
        EXPECT_TRUE(c.subscribe_ticker(symbol));
        return c;
    }
    FakeWsConnector connector;
};

TEST_F(BinancePublishedStreamExamples, EveryStreamReadsItsDocumentationExample) {
    const Symbol bnb_btc = Symbol::make("BNB", "BTC");
    const Symbol bnb_usdt = Symbol::make("BNB", "USDT");
    struct Case {
        std::string_view page;
        MarketKind market;
        const Symbol& symbol;
        std::vector<std::string_view> frames;  // published examples or, where named, hand-made
        std::vector<Event> expected;
    };
    const std::vector<Case> cases = {
        {"Trade Streams", MarketKind::Spot, bnb_btc, {kSpotTrade},
         {TradePrint{bnb_btc, dec("0.001"), dec("100"), Side::Sell, 1672515782136}}},
        {"Individual Symbol Ticker Streams", MarketKind::Spot, bnb_btc, {kSpotTicker},
         {Ticker{bnb_btc, dec("0.0025"), dec("0.0024"), dec("0.0026"), dec("10000"), 1672515782136}}},
        {"Diff. Depth Stream", MarketKind::Spot, bnb_btc, {kSpotDepthUpdate},
         {BookDelta{bnb_btc, 157, 160, {{dec("0.0024"), dec("10")}}, {{dec("0.0026"), dec("100")}}, 1672515782136}}},
        {"User Data Streams, Account Update", MarketKind::Spot, bnb_btc, {kSpotAccountPosition},
         {std::vector<Balance>{{"ETH", dec("10000.000000"), dec("0.000000")}}}},
        // USD-M's 24-hour ticker has no best bid and ask (hand-made with the
        // members of "Individual Symbol Ticker Streams"); the published book
        // ticker completes it.
        {"Individual Symbol Book Ticker Streams", MarketKind::UsdMFutures, bnb_usdt,
         {R"({"e":"24hrTicker","E":123456789,"s":"BNBUSDT","p":"0.0015","P":"250.00","w":"0.0018","c":"0.0025",)"
          R"("Q":"10","o":"0.0010","h":"0.0025","l":"0.0010","v":"10000","q":"18","O":0,"C":86400000,"F":0,"L":18150,"n":18151})",
          kFuturesBookTicker},
         {Ticker{bnb_usdt, dec("0.0025"), dec("25.35190000"), dec("25.36520000"), dec("10000"), 123456789}}},
        {"Aggregate Trade Streams (not JSON as published)", MarketKind::UsdMFutures, bnb_usdt, {kFuturesAggTrade}, {}},
        // Documented values outside the examples, hand-made: "Event: Order
        // Update" lists LIQUIDATION among the order types; the spot "Enums"
        // list PENDING_NEW among the order statuses.
        {"Event: Order Update, order type LIQUIDATION", MarketKind::UsdMFutures, bnb_usdt,
         {R"({"e":"ORDER_TRADE_UPDATE","E":1568879465651,"T":1568879465650,"o":{"s":"BTCUSDT","c":"autoclose-1",)"
          R"("S":"SELL","o":"LIQUIDATION","f":"IOC","q":"0.001","p":"9910","ap":"9911","x":"CALCULATED","X":"FILLED",)"
          R"("i":8886774,"z":"0.001"}})"},
         {Order{"8886774", "autoclose-1", Symbol::make("BTC", "USDT"), Side::Sell, OrderType::Market,
                OrderStatus::Filled, dec("0.001"), dec("0.001"), dec("9910"), dec("9911")}}},
        {"Event: Algo Order Update", MarketKind::UsdMFutures, bnb_usdt, {kFuturesAlgoUpdate},
         {Order{"2148719", "Q5xaq5EGKgXXa0fD7fs0Ip", bnb_usdt, Side::Sell, OrderType::StopLimit, OrderStatus::Canceled,
                dec("0.01"), dec("0"), dec("750"), std::nullopt}}},
        {"Order Update, order status PENDING_NEW", MarketKind::Spot, bnb_btc,
         {R"({"e":"executionReport","E":1499405658658,"s":"ETHBTC","c":"leg","S":"BUY","o":"MARKET","q":"4.00000000",)"
          R"("p":"0.00000000","x":"NEW","X":"PENDING_NEW","i":9,"z":"0.00000000","Z":"0.00000000"})"},
         {Order{"9", "leg", Symbol::make("ETH", "BTC"), Side::Buy, OrderType::Market, OrderStatus::New, dec("4"),
                dec("0"), std::nullopt, std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        connector = FakeWsConnector();
        binance::BinanceClient& venue = streaming(c.market, c.symbol);
        for (std::string_view frame : c.frames) connector.connections().front()->push_text(published(frame));
        EXPECT_EQ(venue.poll_events(), c.expected);
    }
}

// WebSocket API replies go through the client's own order connection: each
// published reply answers the request it follows, with that request's id.
class BinancePublishedWsApiExamples : public testing::BinanceSignedTest {
protected:
    binance::BinanceClient& answering(std::vector<std::string> replies) {
        binance::BinanceClient& c = usd_m();
        c.with_ws_connector(connector.connector());
        auto left = std::make_shared<std::vector<std::string>>(std::move(replies));
        connector.prepare()->on_send([left](testing::FakeWsConnection& conn, const std::string& text) {
            if (left->empty()) return;
            conn.push_text(with_id(left->front(), *json::parse(text)->get("id")->as_u64()));
            left->erase(left->begin());
        });
        return c;
    }
    // The reply with its "id" member's value replaced by `id`.
    static std::string with_id(std::string reply, std::uint64_t id) {
        const std::size_t key = reply.find(R"("id")");
        const std::size_t open = reply.find('"', reply.find(':', key));
        const std::size_t close = reply.find('"', open + 1);
        return reply.replace(open, close + 1 - open, fmt::format("{}", id));
    }
    FakeWsConnector connector;
};

TEST_F(BinancePublishedWsApiExamples, EveryOrderMethodReadsItsDocumentationExample) {
    const OrderRequest take_profit =
        testing::with(testing::order_of(OrderType::StopLimit, "1", "160000", Side::Sell),
                      [](OrderRequest& r) { r.stop_price = Decimal::parse("120000").value(); });
    // The order method's refusal of an id it does not know ("Error Codes").
    const std::string unknown = R"({"id":"x","status":400,"error":{"code":-2011,"msg":"Unknown order sent."}})";

    struct Case {
        std::string_view page;
        std::vector<std::string> replies;
        std::function<void(binance::BinanceClient&)> check;
    };
    const std::vector<Case> cases = {
        {"New Algo Order", {std::string(kWsNewAlgoOrder)},
         [&](binance::BinanceClient& c) {
             EXPECT_EQ(c.place_order_ws(take_profit),
                       (Order{"3000000000003505", "0Xkl1p621E4EryvufmYre1", btc_usdt, Side::Sell, OrderType::StopLimit,
                              OrderStatus::New, dec("1.000"), Decimal(), dec("160000.00"), std::nullopt}));
         }},
        {"Cancel Algo Order, the cancelled record", {unknown, std::string(kWsCancelAlgoOrderRecord)},
         [&](binance::BinanceClient& c) { EXPECT_TRUE(c.cancel_order_ws(btc_usdt, "3000000000003505")); }},
        {"Cancel Algo Order, the ids", {unknown, std::string(kWsCancelAlgoOrderIds)},
         [&](binance::BinanceClient& c) { EXPECT_TRUE(c.cancel_order_ws(btc_usdt, "2000000002162519")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        connector = FakeWsConnector();
        c.check(answering(c.replies));
        EXPECT_EQ(connector.connections().front()->sent().size(), c.replies.size());
    }
}

}  // namespace
}  // namespace tolvan
