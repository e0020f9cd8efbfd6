// The example replies of OKX's own v5 documentation, kept as published, read
// through the operations that use each endpoint. Each case names the page
// (https://www.okx.com/docs-v5/en/, and its generated mirror in the venue's
// okx/ai-builder-openapi-md repository).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>

#include "exchanges/okx/client.hpp"
#include "exchanges/okx/frames.hpp"
#include "exchanges/okx/ws_wire.hpp"
#include "support/fakes.hpp"
#include "support/okx_signed.hpp"
#include "support/okx_ws.hpp"
#include "support/published_examples.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::okx_public;
using testing::okx_signed;
using testing::replaced;

// ---- Published replies, unchanged --------------------------------------------------

// "GET / Ticker"
constexpr std::string_view kTicker = R"({
    "code":"0",
    "msg":"",
    "data":[
     {
        "instType":"SWAP",
        "instId":"BTC-USD-SWAP",
        "last":"9999.99",
        "lastSz":"0.1",
        "askPx":"9999.99",
        "askSz":"11",
        "bidPx":"8888.88",
        "bidSz":"5",
        "open24h":"9000",
        "high24h":"10000",
        "low24h":"8888.88",
        "volCcy24h":"2222",
        "vol24h":"2222",
        "sodUtc0":"2222",
        "sodUtc8":"2222",
        "ts":"1597026383085"
    }
  ]
})";

// "GET / Candlesticks"
constexpr std::string_view kCandles = R"({
    "code":"0",
    "msg":"",
    "data":[
     [
        "1597026383085",
        "3.721",
        "3.743",
        "3.677",
        "3.708",
        "8422410",
        "22698348.04828491",
        "12698348.04828491",
        "0"
    ],
    [
        "1597026383085",
        "3.731",
        "3.799",
        "3.494",
        "3.72",
        "24912403",
        "67632347.24399722",
        "37632347.24399722",
        "1"
    ]
    ]
})";

// "GET / Order book"
constexpr std::string_view kBook = R"({
    "code": "0",
    "msg": "",
    "data": [
        {
            "asks": [
                [
                    "41006.8",
                    "0.60038921",
                    "0",
                    "1"
                ]
            ],
            "bids": [
                [
                    "41006.3",
                    "0.30178218",
                    "0",
                    "2"
                ]
            ],
            "ts": "1629966436396",
            "seqId": 3235851742
        }
    ]
})";

// "Get balance"
constexpr std::string_view kBalance = R"({
    "code": "0",
    "data": [
        {
            "adjEq": "55415.624719833286",
            "availEq": "55415.624719833286",
            "borrowFroz": "0",
            "delta": "0",
            "deltaLever": "0",
            "deltaNeutralStatus": "0",
            "details": [
                {
                    "autoLendStatus": "off",
                    "autoLendMtAmt": "0",
                    "availBal": "4834.317093622894",
                    "availEq": "4834.3170936228935",
                    "borrowFroz": "0",
                    "cashBal": "4850.435693622894",
                    "ccy": "USDT",
                    "crossLiab": "0",
                    "colRes": "0",
                    "collateralEnabled": false,
                    "collateralRestrict": false,
                    "colBorrAutoConversion": "0",
                    "disEq": "4991.542013297616",
                    "eq": "4992.890093622894",
                    "eqUsd": "4991.542013297616",
                    "smtSyncEq": "0",
                    "spotCopyTradingEq": "0",
                    "fixedBal": "0",
                    "frozenBal": "158.573",
                    "frpType": "0",
                    "imr": "",
                    "interest": "0",
                    "isoEq": "0",
                    "isoLiab": "0",
                    "isoUpl": "0",
                    "liab": "0",
                    "maxLoan": "0",
                    "mgnRatio": "",
                    "mmr": "",
                    "notionalLever": "",
                    "ordFrozen": "0",
                    "rewardBal": "0",
                    "spotInUseAmt": "",
                    "clSpotInUseAmt": "",
                    "maxSpotInUse": "",
                    "spotIsoBal": "0",
                    "stgyEq": "150",
                    "twap": "0",
                    "uTime": "1705449605015",
                    "upl": "-7.545600000000006",
                    "uplLiab": "0",
                    "spotBal": "",
                    "openAvgPx": "",
                    "accAvgPx": "",
                    "spotUpl": "",
                    "spotUplRatio": "",
                    "totalPnl": "",
                    "totalPnlRatio": ""
                }
            ],
            "imr": "0",
            "isoEq": "0",
            "mgnRatio": "",
            "mmr": "0",
            "notionalUsd": "0",
            "notionalUsdForBorrow": "0",
            "notionalUsdForFutures": "0",
            "notionalUsdForOption": "0",
            "notionalUsdForSwap": "0",
            "ordFroz": "",
            "totalEq": "55837.43556134779",
            "uTime": "1705474164160",
            "upl": "0"
        }
    ],
    "msg": ""
})";

// "POST / Place order"
constexpr std::string_view kPlaceOrder = R"({
  "code": "0",
  "msg": "",
  "data": [
    {
      "clOrdId": "oktswap6",
      "ordId": "312269865356374016",
      "tag": "",
      "ts":"1695190491421",
      "sCode": "0",
      "sMsg": "",
      "subCode": ""
    }
  ],
  "inTime": "1695190491421339",
  "outTime": "1695190491423240"
})";

// "GET / Order details"
constexpr std::string_view kOrderDetails = R"({
    "code": "0",
    "data": [
        {
            "accFillSz": "0.00192834",
            "algoClOrdId": "",
            "algoId": "",
            "attachAlgoClOrdId": "",
            "attachAlgoOrds": [],
            "avgPx": "51858",
            "cTime": "1708587373361",
            "cancelSource": "",
            "cancelSourceReason": "",
            "category": "normal",
            "ccy": "",
            "clOrdId": "",
            "fee": "-0.00000192834",
            "feeCcy": "BTC",
            "fillPx": "51858",
            "fillSz": "0.00192834",
            "fillTime": "1708587373361",
            "instId": "BTC-USDT",
            "instType": "SPOT",
            "isTpLimit": "false",
            "lever": "",
            "linkedAlgoOrd": {
                "algoId": ""
            },
            "ordId": "680800019749904384",
            "ordType": "market",
            "pnl": "0",
            "posSide": "net",
            "px": "",
            "pxType": "",
            "pxUsd": "",
            "pxVol": "",
            "quickMgnType": "",
            "rebate": "0",
            "rebateCcy": "USDT",
            "reduceOnly": "false",
            "side": "buy",
            "slOrdPx": "",
            "slTriggerPx": "",
            "slTriggerPxType": "",
            "source": "",
            "state": "filled",
            "stpId": "",
            "stpMode": "",
            "sz": "100",
            "tag": "",
            "tdMode": "cash",
            "tgtCcy": "quote_ccy",
            "tpOrdPx": "",
            "tpTriggerPx": "",
            "tpTriggerPxType": "",
            "tradeId": "744876980",
            "tradeQuoteCcy": "USDT",
            "uTime": "1708587373362"
        }
    ],
    "msg": ""
})";

// "GET / Order List"
constexpr std::string_view kOrderList = R"({
    "code": "0",
    "data": [
        {
            "accFillSz": "0",
            "algoClOrdId": "",
            "algoId": "",
            "attachAlgoClOrdId": "",
            "attachAlgoOrds": [],
            "avgPx": "",
            "cTime": "1724733617998",
            "cancelSource": "",
            "cancelSourceReason": "",
            "category": "normal",
            "ccy": "",
            "clOrdId": "",
            "fee": "0",
            "feeCcy": "BTC",
            "fillPx": "",
            "fillSz": "0",
            "fillTime": "",
            "instId": "BTC-USDT",
            "instType": "SPOT",
            "isTpLimit": "false",
            "lever": "",
            "linkedAlgoOrd": {
                "algoId": ""
            },
            "ordId": "1752588852617379840",
            "ordType": "post_only",
            "pnl": "0",
            "posSide": "net",
            "px": "13013.5",
            "pxType": "",
            "pxUsd": "",
            "pxVol": "",
            "quickMgnType": "",
            "rebate": "0",
            "rebateCcy": "USDT",
            "reduceOnly": "false",
            "side": "buy",
            "slOrdPx": "",
            "slTriggerPx": "",
            "slTriggerPxType": "",
            "source": "",
            "state": "live",
            "stpId": "",
            "stpMode": "cancel_maker",
            "sz": "0.001",
            "tag": "",
            "tdMode": "cash",
            "tgtCcy": "",
            "tpOrdPx": "",
            "tpTriggerPx": "",
            "tpTriggerPxType": "",
            "tradeId": "",
            "tradeQuoteCcy": "USDT",
            "uTime": "1724733617998"
        }
    ],
    "msg": ""
})";

// "POST / Cancel order"
constexpr std::string_view kCancelOrder = R"({
    "code":"0",
    "msg":"",
    "data":[
        {
            "clOrdId":"oktswap6",
            "ordId":"12345689",
            "ts":"1695190491421",
            "sCode":"0",
            "sMsg":""
        }
    ],
    "inTime": "1695190491421339",
    "outTime": "1695190491423240"
})";

// "POST / Amend order": published without the comma after "sMsg".
constexpr std::string_view kAmendOrder = R"({
    "code":"0",
    "msg":"",
    "data":[
        {
         "clOrdId":"",
         "ordId":"12344",
         "ts":"1695190491421",
         "reqId":"b12344",
         "sCode":"0",
         "sMsg":""
         "subCode": ""
        }
    ],
    "inTime": "1695190491421339",
    "outTime": "1695190491423240"
})";

// "POST / Place multiple orders"
constexpr std::string_view kBatchOrders = R"({
    "code":"0",
    "msg":"",
    "data":[
        {
            "clOrdId":"oktswap6",
            "ordId":"12345689",
            "tag":"",
            "ts":"1695190491421",
            "sCode":"0",
            "sMsg":"",
            "subCode": ""
        },
        {
            "clOrdId":"oktswap7",
            "ordId":"12344",
            "tag":"",
            "ts":"1695190491421",
            "sCode":"0",
            "sMsg":"",
            "subCode": ""
        }
    ],
    "inTime": "1695190491421339",
    "outTime": "1695190491423240"
})";

// "POST / Cancel multiple orders"
constexpr std::string_view kCancelBatch = R"({
    "code":"0",
    "msg":"",
    "data":[
        {
            "clOrdId":"oktswap6",
            "ordId":"12345689",
            "ts":"1695190491421",
            "sCode":"0",
            "sMsg":""
        },
        {
            "clOrdId":"oktswap7",
            "ordId":"12344",
            "ts":"1695190491421",
            "sCode":"0",
            "sMsg":""
        }
    ],
    "inTime": "1695190491421339",
    "outTime": "1695190491423240"
})";

// "POST / Place algo order"
constexpr std::string_view kAlgoOrder = R"({
    "code": "0",
    "data": [
        {
            "algoClOrdId": "order1234",
            "algoId": "1836487817828872192",
            "clOrdId": "",
            "sCode": "0",
            "sMsg": "",
            "tag": ""
        }
    ],
    "msg": ""
})";

// "Get positions"
constexpr std::string_view kPositions = R"({
    "code": "0",
    "data": [
        {
            "adl": "1",
            "availPos": "0.00190433573",
            "avgPx": "62961.4",
            "baseBal": "",
            "baseBorrowed": "",
            "baseInterest": "",
            "bePx": "",
            "bizRefId": "",
            "bizRefType": "",
            "cTime": "1724740225685",
            "ccy": "BTC",
            "clSpotInUseAmt": "",
            "closeOrderAlgo": [],
            "deltaBS": "",
            "deltaPA": "",
            "fee": "",
            "fundingFee": "",
            "gammaBS": "",
            "gammaPA": "",
            "hedgedPos": "",
            "idxPx": "62890.5",
            "imr": "",
            "instId": "BTC-USDT",
            "instType": "MARGIN",
            "interest": "0",
            "last": "62892.9",
            "lever": "5",
            "liab": "-99.9998177776581948",
            "liabCcy": "USDT",
            "liqPenalty": "",
            "liqPx": "53615.448336593756",
            "margin": "0.000317654",
            "markPx": "62891.9",
            "maxSpotInUseAmt": "",
            "mgnMode": "isolated",
            "mgnRatio": "9.404143929947395",
            "mmr": "0.0000318005395854",
            "notionalUsd": "119.756628017499",
            "optVal": "",
            "pendingCloseOrdLiabVal": "0",
            "pnl": "",
            "pos": "0.00190433573",
            "posCcy": "BTC",
            "posId": "1752810569801498626",
            "posSide": "net",
            "quoteBal": "",
            "quoteBorrowed": "",
            "quoteInterest": "",
            "realizedPnl": "",
            "spotInUseAmt": "",
            "spotInUseCcy": "",
            "thetaBS": "",
            "thetaPA": "",
            "tradeId": "785524470",
            "uTime": "1724742632153",
            "upl": "-0.0000033452492717",
            "uplLastPx": "-0.0000033199677697",
            "uplRatio": "-0.0105311101755551",
            "uplRatioLastPx": "-0.0104515220008934",
            "usdPx": "",
            "vegaBS": "",
            "vegaPA": "",
            "nonSettleAvgPx":"",
            "settledPnl":""
        }
    ],
    "msg": ""
})";

// "Set leverage"
constexpr std::string_view kSetLeverage = R"({
  "code": "0",
  "msg": "",
  "data": [
    {
      "lever": "30",
      "mgnMode": "isolated",
      "instId": "BTC-USDT-SWAP",
      "posSide": "long"
    }
  ]
})";

// ---- The suite ----------------------------------------------------------------------

class OkxPublishedExamples : public testing::OkxSignedTest {};

TEST_F(OkxPublishedExamples, EveryEndpointReadsItsDocumentationExample) {
    const Symbol btc_usd = Symbol::make("BTC", "USD");
    OrderRequest limit_buy;
    limit_buy.symbol = btc_usdt;
    limit_buy.order_type = OrderType::Limit;
    limit_buy.quantity = dec("2");
    limit_buy.price = dec("2.15");
    OrderRequest stop_sell = limit_buy;
    stop_sell.side = Side::Sell;
    stop_sell.order_type = OrderType::StopMarket;
    stop_sell.price.reset();
    stop_sell.stop_price = dec("2");
    OcoRequest bracket;
    bracket.symbol = btc_usdt;
    bracket.side = Side::Sell;
    bracket.quantity = dec("2");
    bracket.price = dec("3");
    bracket.stop_price = dec("1");

    struct Case {
        std::string_view page;
        bool swap;
        HttpRequest request;  // after any `preceding` exchange, each answered with an empty list
        std::string_view reply;
        std::function<void(okx::OkxClient&)> check;
        std::vector<HttpRequest> preceding = {};
    };
    const std::string kPositionsWithoutLever = replaced(kPositions, R"("lever": "5")", R"("lever": "")");
    const std::vector<Case> cases = {
        {"GET / Ticker", true, okx_public("/api/v5/market/ticker", "instId=BTC-USD-SWAP"), kTicker,
         [&](okx::OkxClient& okx) {
             EXPECT_EQ(okx.ticker(btc_usd),
                       (Ticker{btc_usd, dec("9999.99"), dec("8888.88"), dec("9999.99"), dec("2222"), 1597026383085}));
         }},
        {"GET / Candlesticks", false, okx_public("/api/v5/market/candles", "instId=BTC-USDT&bar=1m&limit=2"), kCandles,
         [&](okx::OkxClient& okx) {
             // Listed newest first; the last row listed comes first.
             EXPECT_EQ(okx.klines(btc_usdt, "1m", 2),
                       (std::vector<Candle>{Candle::make(1597026383085, 3.731, 3.799, 3.494, 3.72, 24912403).value(),
                                            Candle::make(1597026383085, 3.721, 3.743, 3.677, 3.708, 8422410).value()}));
         }},
        {"GET / Candlesticks (a day opening at UTC midnight)", false,
         okx_public("/api/v5/market/candles", "instId=BTC-USDT&bar=1Dutc&limit=2"), kCandles,
         [&](okx::OkxClient& okx) {
             auto days = okx.klines(btc_usdt, "1d", 2);
             ASSERT_TRUE(days) << days.error().to_string();
             EXPECT_EQ(days->size(), 2u);
         }},
        {"GET / Order book", false, okx_public("/api/v5/market/books", "instId=BTC-USDT&sz=1"), kBook,
         [&](okx::OkxClient& okx) {
             EXPECT_EQ(okx.order_book(btc_usdt, 1),
                       (OrderBookSnapshot{btc_usdt, 3235851742, {{dec("41006.3"), dec("0.30178218")}},
                                          {{dec("41006.8"), dec("0.60038921")}}, 1629966436396}));
         }},
        {"Get balance", false, okx_signed(HttpMethod::Get, "/api/v5/account/balance", "", ""), kBalance,
         [&](okx::OkxClient& okx) {
             EXPECT_EQ(okx.balances(), (std::vector<Balance>{{"USDT", dec("4834.317093622894"), dec("158.573")}}));
         }},
        {"POST / Place order", false,
         okx_signed(HttpMethod::Post, "/api/v5/trade/order", "",
                    R"({"instId":"BTC-USDT","ordType":"limit","px":"2.15","side":"buy","sz":"2","tdMode":"cash"})"),
         kPlaceOrder,
         [&](okx::OkxClient& okx) {
             EXPECT_EQ(okx.place_order(limit_buy),
                       (Order{"312269865356374016", "oktswap6", btc_usdt, Side::Buy, OrderType::Limit, OrderStatus::New,
                              dec("2"), Decimal(), dec("2.15"), std::nullopt}));
         }},
        {"GET / Order details", false,
         okx_signed(HttpMethod::Get, "/api/v5/trade/order", "instId=BTC-USDT&ordId=680800019749904384", ""),
         kOrderDetails,
         [&](okx::OkxClient& okx) {
             EXPECT_EQ(okx.query_order(btc_usdt, "680800019749904384"),
                       (Order{"680800019749904384", std::nullopt, btc_usdt, Side::Buy, OrderType::Market,
                              OrderStatus::Filled, dec("100"), dec("0.00192834"), std::nullopt, dec("51858")}));
         }},
        {"GET / Order List", false, okx_signed(HttpMethod::Get, "/api/v5/trade/orders-pending", "instType=SPOT", ""),
         kOrderList,
         [&](okx::OkxClient& okx) {
             EXPECT_EQ(okx.open_orders(std::nullopt),
                       (std::vector<Order>{Order{"1752588852617379840", std::nullopt, btc_usdt, Side::Buy,
                                                 OrderType::Limit, OrderStatus::New, dec("0.001"), dec("0"),
                                                 dec("13013.5"), std::nullopt}}));
         }},
        {"POST / Cancel order", false,
         okx_signed(HttpMethod::Post, "/api/v5/trade/cancel-order", "", R"({"instId":"BTC-USDT","ordId":"12345689"})"),
         kCancelOrder, [&](okx::OkxClient& okx) { EXPECT_EQ(okx.cancel_order(btc_usdt, "12345689"), Result<void>{}); }},
        {"POST / Amend order (invalid JSON as published)", false,
         okx_signed(HttpMethod::Post, "/api/v5/trade/amend-order", "", R"({"instId":"BTC-USDT","newSz":"2","ordId":"12344"})"),
         kAmendOrder,
         [&](okx::OkxClient& okx) {
             auto amended = okx.amend_order(btc_usdt, "12344", std::nullopt, dec("2"));
             ASSERT_FALSE(amended);
             EXPECT_EQ(amended.error().kind(), ExchangeError::Kind::Deserialization);
             EXPECT_TRUE(amended.error().text().starts_with("expected `,` or `}` at line 12 column 10 (body: "))
                 << amended.error().text();
         }},
        {"POST / Place multiple orders", false,
         okx_signed(HttpMethod::Post, "/api/v5/trade/batch-orders", "",
                    R"([{"instId":"BTC-USDT","ordType":"limit","px":"2.15","side":"buy","sz":"2","tdMode":"cash"},)"
                    R"({"instId":"BTC-USDT","ordType":"limit","px":"2.15","side":"buy","sz":"2","tdMode":"cash"}])"),
         kBatchOrders,
         [&](okx::OkxClient& okx) {
             auto leg = [&](std::string id, std::string client) -> BatchLeg {
                 return Order{std::move(id), std::move(client), btc_usdt, Side::Buy, OrderType::Limit,
                              OrderStatus::New, dec("2"), Decimal(), dec("2.15"), std::nullopt};
             };
             EXPECT_EQ(okx.place_batch({limit_buy, limit_buy}),
                       (std::vector<BatchLeg>{leg("12345689", "oktswap6"), leg("12344", "oktswap7")}));
         }},
        {"POST / Cancel multiple orders", false,
         okx_signed(HttpMethod::Post, "/api/v5/trade/cancel-batch-orders", "",
                    R"([{"instId":"BTC-USDT","ordId":"12345689"},{"instId":"BTC-USDT","ordId":"12344"}])"),
         kCancelBatch,
         [&](okx::OkxClient& okx) { EXPECT_EQ(okx.cancel_batch(btc_usdt, {"12345689", "12344"}), Result<void>{}); }},
        {"POST / Place algo order (one-cancels-other)", false,
         okx_signed(HttpMethod::Post, "/api/v5/trade/order-algo", "",
                    R"({"instId":"BTC-USDT","ordType":"oco","side":"sell","slOrdPx":"-1","slTriggerPx":"1","sz":"2","tdMode":"cash","tpOrdPx":"3","tpTriggerPx":"3"})"),
         kAlgoOrder,
         [&](okx::OkxClient& okx) {
             EXPECT_EQ(okx.place_oco(bracket),
                       (std::vector<Order>{Order{"1836487817828872192", std::nullopt, btc_usdt, Side::Sell,
                                                 OrderType::StopLimit, OrderStatus::New, dec("2"), Decimal(), dec("3"),
                                                 std::nullopt}}));
         }},
        {"POST / Place algo order (stop)", false,
         okx_signed(HttpMethod::Post, "/api/v5/trade/order-algo", "",
                    R"({"instId":"BTC-USDT","ordType":"conditional","side":"sell","slOrdPx":"-1","slTriggerPx":"2","sz":"2","tdMode":"cash","tgtCcy":"base_ccy"})"),
         kAlgoOrder,
         [&](okx::OkxClient& okx) {
             EXPECT_EQ(okx.place_order(stop_sell),
                       (Order{"1836487817828872192", std::nullopt, btc_usdt, Side::Sell, OrderType::StopMarket,
                              OrderStatus::New, dec("2"), Decimal(), std::nullopt, std::nullopt}));
         }},
        {"Get positions", false,
         okx_signed(HttpMethod::Get, "/api/v5/account/positions", "instType=SPOT&instId=BTC-USDT", ""), kPositions,
         [&](okx::OkxClient& okx) {
             EXPECT_EQ(okx.positions(btc_usdt),
                       (std::vector<Position>{Position{btc_usdt, PositionSide::Long, dec("0.00190433573"),
                                                       dec("62961.4"), dec("62891.9"), dec("5"),
                                                       dec("-0.0000033452492717"), MarginMode::Isolated}}));
         }},
        {"Get positions (lever \"\" of a cross position under portfolio margin)", false,
         okx_signed(HttpMethod::Get, "/api/v5/account/positions", "instType=SPOT&instId=BTC-USDT", ""),
         kPositionsWithoutLever,
         [&](okx::OkxClient& okx) {
             EXPECT_EQ(okx.positions(btc_usdt),
                       (std::vector<Position>{Position{btc_usdt, PositionSide::Long, dec("0.00190433573"),
                                                       dec("62961.4"), dec("62891.9"), Decimal(),
                                                       dec("-0.0000033452492717"), MarginMode::Isolated}}));
         }},
        {"Set leverage", true,
         okx_signed(HttpMethod::Post, "/api/v5/account/set-leverage", "",
                    R"({"instId":"BTC-USDT-SWAP","lever":"30","mgnMode":"cross"})"),
         kSetLeverage, [&](okx::OkxClient& okx) { EXPECT_EQ(okx.set_leverage(btc_usdt, 30), Result<void>{}); },
         {okx_signed(HttpMethod::Get, "/api/v5/account/positions", "instType=SWAP&instId=BTC-USDT-SWAP", "")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        okx::OkxClient& okx = c.swap ? swap() : spot();
        for (const HttpRequest& first : c.preceding) script.expect(first, http_reply(200, testing::okx_ok("[]")));
        script.expect(c.request, http_reply(200, std::string(c.reply)));
        c.check(okx);
    }
}

// ---- WebSocket examples, unchanged ------------------------------------------------
// Pages of the same documentation ("WS / ..."); the order API's replies keep
// everything but the id, which a reply must echo (the client's first is "1").

// "WS / Trades channel": push data.
constexpr std::string_view kWsTrades = R"({
  "arg": {
    "channel": "trades",
    "instId": "BTC-USDT"
  },
  "data": [
    {
      "instId": "BTC-USDT",
      "tradeId": "130639474",
      "px": "42219.9",
      "sz": "0.12060306",
      "side": "buy",
      "ts": "1630048897897",
      "count": "3",
      "source": "0",
      "seqId": 1234
    }
  ]
})";

// "WS / Trades channel": the subscription's answers.
constexpr std::string_view kWsSubscribed = R"({
  "id": "1512",
  "event": "subscribe",
  "arg": {
      "channel": "trades",
      "instId": "BTC-USDT"
  },
  "connId": "a4d3ae55"
})";
constexpr std::string_view kWsSubscribeRefused = R"({
  "id": "1512",
  "event": "error",
  "code": "60012",
  "msg": "Invalid request: {\"op\": \"subscribe\", \"argss\":[{ \"channel\" : \"trades\", \"instId\" : \"BTC-USD-191227\"}]}",
  "connId": "a4d3ae55"
})";

// "WS / Tickers channel": push data.
constexpr std::string_view kWsTickers = R"({
  "arg": {
    "channel": "tickers",
    "instId": "BTC-USDT"
  },
  "data": [
    {
      "instType": "SPOT",
      "instId": "BTC-USDT",
      "last": "9999.99",
      "lastSz": "0.1",
      "askPx": "9999.99",
      "askSz": "11",
      "bidPx": "8888.88",
      "bidSz": "5",
      "open24h": "9000",
      "high24h": "10000",
      "low24h": "8888.88",
      "volCcy24h": "2222",
      "vol24h": "2222",
      "sodUtc0": "2222",
      "sodUtc8": "2222",
      "ts": "1597026383085"
    }
  ]
})";

// "WS / Order book channel": push data, full snapshot and incremental.
constexpr std::string_view kWsBookSnapshot = R"({
  "arg": {
    "channel": "books",
    "instId": "BTC-USDT"
  },
  "action": "snapshot",
  "data": [
    {
      "asks": [
        ["8476.98", "415", "0", "13"],
        ["8477", "7", "0", "2"],
        ["8477.34", "85", "0", "1"],
        ["8477.56", "1", "0", "1"],
        ["8505.84", "8", "0", "1"],
        ["8506.37", "85", "0", "1"],
        ["8506.49", "2", "0", "1"],
        ["8506.96", "100", "0", "2"]
      ],
      "bids": [
        ["8476.97", "256", "0", "12"],
        ["8475.55", "101", "0", "1"],
        ["8475.54", "100", "0", "1"],
        ["8475.3", "1", "0", "1"],
        ["8447.32", "6", "0", "1"],
        ["8447.02", "246", "0", "1"],
        ["8446.83", "24", "0", "1"],
        ["8446", "95", "0", "3"]
      ],
      "ts": "1597026383085",
      "checksum": 0,
      "prevSeqId": -1,
      "seqId": 123456
    }
  ]
})";
constexpr std::string_view kWsBookUpdate = R"({
  "arg": {
    "channel": "books",
    "instId": "BTC-USDT"
  },
  "action": "update",
  "data": [
    {
      "asks": [
        ["8476.98", "415", "0", "13"],
        ["8477", "7", "0", "2"],
        ["8477.34", "85", "0", "1"],
        ["8477.56", "1", "0", "1"],
        ["8505.84", "8", "0", "1"],
        ["8506.37", "85", "0", "1"],
        ["8506.49", "2", "0", "1"],
        ["8506.96", "100", "0", "2"]
      ],
      "bids": [
        ["8476.97", "256", "0", "12"],
        ["8475.55", "101", "0", "1"],
        ["8475.54", "100", "0", "1"],
        ["8475.3", "1", "0", "1"],
        ["8447.32", "6", "0", "1"],
        ["8447.02", "246", "0", "1"],
        ["8446.83", "24", "0", "1"],
        ["8446", "95", "0", "3"]
      ],
      "ts": "1597026383085",
      "checksum": 0,
      "prevSeqId": 123456,
      "seqId": 123457
    }
  ]
})";

// "WS / Order channel": push data (its "fillIdxPx" is given twice).
constexpr std::string_view kWsOrder = R"({
    "arg": {
        "channel": "orders",
        "instType": "ANY",
        "uid": "614488474791936"
    },
    "data": [
        {
            "accFillSz": "0.001",
            "algoClOrdId": "",
            "algoId": "",
            "amendResult": "",
            "amendSource": "",
            "avgPx": "31527.1",
            "cancelSource": "",
            "category": "normal",
            "ccy": "",
            "clOrdId": "",
            "code": "0",
            "cTime": "1654084334977",
            "execType": "M",
            "fee": "-0.02522168",
            "feeCcy": "USDT",
            "fillFee": "-0.02522168",
            "fillFeeCcy": "USDT",
            "fillNotionalUsd": "31.50818374",
            "fillPx": "31527.1",
            "fillSz": "0.001",
            "fillPnl": "0.01",
            "fillTime": "1654084353263",
            "fillPxVol": "",
            "fillPxUsd": "",
            "fillMarkVol": "",
            "fillFwdPx": "",
            "fillMarkPx": "",
            "fillIdxPx": "",
            "fillIdxPx": "",
            "instId": "BTC-USDT",
            "instType": "SPOT",
            "lever": "0",
            "msg": "",
            "notionalUsd": "31.50818374",
            "ordId": "452197707845865472",
            "ordType": "limit",
            "pnl": "0",
            "posSide": "",
            "px": "31527.1",
            "pxUsd":"",
            "pxVol":"",
            "pxType":"",
            "quickMgnType": "",
            "rebate": "0",
            "rebateCcy": "BTC",
            "reduceOnly": "false",
            "reqId": "",
            "side": "sell",
            "attachAlgoClOrdId": "",
            "slOrdPx": "",
            "slTriggerPx": "",
            "slTriggerPxType": "last",
            "source": "",
            "state": "filled",
            "stpId": "",
            "stpMode": "",
            "sz": "0.001",
            "tag": "",
            "tdMode": "cash",
            "tgtCcy": "",
            "tpOrdPx": "",
            "tpTriggerPx": "",
            "tpTriggerPxType": "last",
            "attachAlgoOrds": [],
            "tradeId": "242589207",
            "lastPx": "38892.2",
            "uTime": "1654084353264"
        }
    ]
})";

// "WS / Account channel": push data; its comment makes it invalid JSON.
constexpr std::string_view kWsAccount = R"({
	"arg": {
		"channel": "account",
		"uid": "44*********584"
	},
	"eventType": "snapshot",
	"curPage": 1,
	"lastPage": true,
	"data": [{
		"adjEq": "55444.12216906034",
    "availEq": "55444.12216906034",
		"borrowFroz": "0",
    "delta": "0",
    "deltaLever": "0",
    "deltaNeutralStatus": "0",
		"details": [{
        "availBal": "4734.371190691436",
        "availEq": "4734.371190691435",
        "borrowFroz": "0",
        "cashBal": "4750.426970691436",
        "ccy": "USDT",
        "coinUsdPrice": "0.99927",
        "crossLiab": "0",
        "colRes": "0",
        "collateralEnabled": false,
        "collateralRestrict": false, // Deprecated, use colRes instead
        "colBorrAutoConversion": "0",
        "disEq": "4889.379316336831",
        "eq": "4892.951170691435",
        "eqUsd": "4889.379316336831",
        "smtSyncEq": "0",
        "spotCopyTradingEq": "0",
        "fixedBal": "0",
        "frozenBal": "158.57998",
        "frpType": "0",
        "imr": "",
        "interest": "0",
        "isoEq": "0",
        "isoLiab": "0",
        "isoUpl": "0",
        "liab": "0",
        "maxLoan": "0",
        "mgnRatio": "",
        "mmr": "",
        "notionalLever": "",
        "ordFrozen": "0",
        "rewardBal": "0",
        "spotInUseAmt": "",
        "clSpotInUseAmt": "",
        "maxSpotInUseAmt": "",			
        "spotIsoBal": "0",
        "stgyEq": "150",
        "twap": "0",
        "uTime": "1705564213903",
        "upl": "-7.475800000000003",
        "uplLiab": "0",
        "spotBal": "",
        "openAvgPx": "",
        "accAvgPx": "",
        "spotUpl": "",
        "spotUplRatio": "",
        "totalPnl": "",
        "totalPnlRatio": ""
		}],
		"imr": "0",
		"isoEq": "0",
		"mgnRatio": "",
		"mmr": "0",
		"notionalUsd": "0",
        "notionalUsdForBorrow": "0",
        "notionalUsdForFutures": "0",
        "notionalUsdForOption": "0",
        "notionalUsdForSwap": "0",
		"ordFroz": "0",
		"totalEq": "55868.06403501676",
		"uTime": "1705564223311",
		"upl": "0"
	}]
})";

// "WebSocket / Login": the answers.
constexpr std::string_view kWsLoginAccepted = R"({
  "event": "login",
  "code": "0",
  "msg": "",
  "connId": "a4d3ae55"
})";
constexpr std::string_view kWsLoginRefused = R"({
  "event": "error",
  "code": "60009",
  "msg": "Login failed.",
  "connId": "a4d3ae55"
})";

// "WS / Place order": the answers.
constexpr std::string_view kWsPlaced = R"({
  "id": "1",
  "op": "order",
  "data": [
    {
      "clOrdId": "",
      "ordId": "12345689",
      "tag": "",
      "sCode": "0",
      "sMsg": "",
      "subCode": ""
    }
  ],
  "code": "0",
  "msg": "",
  "inTime": "1695190491421339",
  "outTime": "1695190491423240"
})";
constexpr std::string_view kWsPlaceRefused = R"({
  "id": "1",
  "op": "order",
  "data": [
    {
      "clOrdId": "",
      "ordId": "",
      "tag": "",
      "sCode": "51008",
      "sMsg": "Order failed. Insufficient USDT balance in account",
      "subCode": "1000"
    }
  ],
  "code": "1",
  "msg": "",
  "inTime": "1695190491421339",
  "outTime": "1695190491423240"
})";
constexpr std::string_view kWsPlaceFormatError = R"({
  "id": "1",
  "op": "order",
  "data": [],
  "code": "60013",
  "msg": "Invalid args",
  "inTime": "1695190491421339",
  "outTime": "1695190491423240"
})";

// "WS / Cancel order": the answers.
constexpr std::string_view kWsCanceled = R"({
  "id": "1",
  "op": "cancel-order",
  "data": [
    {
      "clOrdId": "",
      "ordId": "2510789768709120",
      "sCode": "0",
      "sMsg": ""
    }
  ],
  "code": "0",
  "msg": "",
  "inTime": "1695190491421339",
  "outTime": "1695190491423240"
})";
constexpr std::string_view kWsCancelRefused = R"({
  "id": "1",
  "op": "cancel-order",
  "data": [
    {
      "clOrdId": "",
      "ordId": "2510789768709120",
      "sCode": "5XXXX",
      "sMsg": "Order not exist"
    }
  ],
  "code": "1",
  "msg": "",
  "inTime": "1695190491421339",
  "outTime": "1695190491423240"
})";

class OkxPublishedWsExamples : public testing::OkxWsTest {};

TEST_F(OkxPublishedWsExamples, EveryStreamPushAndAnswerReadsAsDocumented) {
    const auto levels = [](std::initializer_list<std::pair<const char*, const char*>> pairs) {
        std::vector<BookLevel> out;
        for (const auto& [price, size] : pairs) out.push_back({dec(price), dec(size)});
        return out;
    };
    const std::vector<BookLevel> asks = levels({{"8476.98", "415"}, {"8477", "7"}, {"8477.34", "85"}, {"8477.56", "1"},
                                                {"8505.84", "8"}, {"8506.37", "85"}, {"8506.49", "2"}, {"8506.96", "100"}});
    const std::vector<BookLevel> bids = levels({{"8476.97", "256"}, {"8475.55", "101"}, {"8475.54", "100"},
                                                {"8475.3", "1"}, {"8447.32", "6"}, {"8447.02", "246"},
                                                {"8446.83", "24"}, {"8446", "95"}});
    struct Case {
        std::string_view page;
        std::string_view frame;
        std::vector<Event> expected;
        bool refused = false;
    };
    const Case cases[] = {
        {"WS / Trades channel", kWsTrades,
         {TradePrint{btc_usdt, dec("42219.9"), dec("0.12060306"), Side::Buy, 1630048897897}}},
        {"WS / Trades channel (subscribed)", kWsSubscribed, {}},
        {"WS / Trades channel (refused)", kWsSubscribeRefused, {}},
        {"WS / Tickers channel", kWsTickers,
         {Ticker{btc_usdt, dec("9999.99"), dec("8888.88"), dec("9999.99"), dec("2222"), 1597026383085}}},
        {"WS / Order book channel (snapshot)", kWsBookSnapshot,
         {OrderBookSnapshot{btc_usdt, 123456, bids, asks, 1597026383085}}},
        {"WS / Order book channel (update)", kWsBookUpdate,
         {BookDelta{btc_usdt, 123457, 123457, bids, asks, 1597026383085}}},
        {"WS / Order channel", kWsOrder,
         {Order{"452197707845865472", std::nullopt, btc_usdt, Side::Sell, OrderType::Limit, OrderStatus::Filled,
                dec("0.001"), dec("0.001"), dec("31527.1"), dec("31527.1")}}},
        {"WS / Account channel (invalid JSON as published)", kWsAccount, {}, true},
        {"WebSocket / Login (accepted)", kWsLoginAccepted, {}},
        {"WebSocket / Login (refused)", kWsLoginRefused, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        std::vector<Event> events;
        const auto parsed = okx::parse_frame(c.frame, {{"BTC-USDT", btc_usdt}}, events);
        EXPECT_EQ(!parsed, c.refused);
        EXPECT_EQ(events, c.expected);
    }
    // The login answers judged as the opening step judges them.
    EXPECT_TRUE(okx::login_outcome(*json::parse(kWsLoginAccepted)));
    EXPECT_EQ(okx::login_outcome(*json::parse(kWsLoginRefused)),
              fail(ExchangeError::authentication_failed("Login failed.")));
}

TEST_F(OkxPublishedWsExamples, BookIdsFollowThePagesSequenceTableResetIncluded) {
    // "WS / Order book channel", Sequence ID: the page's example, message by
    // message, as (prevSeqId, seqId) of a snapshot and four updates.
    struct Case {
        std::string_view message;
        std::int64_t prev;
        std::uint64_t seq;
        Event expected;
    };
    const Symbol btc = btc_usdt;
    const Case cases[] = {
        {"snapshot", -1, 10, OrderBookSnapshot{btc, 10, {}, {}, 1597026383085}},
        {"normal update", 10, 15, BookDelta{btc, 11, 15, {}, {}, 1597026383085}},
        {"no update: the final id is one below the first", 15, 15, BookDelta{btc, 16, 15, {}, {}, 1597026383085}},
        {"sequence reset: the final id falls further", 15, 3, BookDelta{btc, 16, 3, {}, {}, 1597026383085}},
        {"normal update after the reset", 3, 5, BookDelta{btc, 4, 5, {}, {}, 1597026383085}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string frame = fmt::format(
            R"({{"arg":{{"channel":"books","instId":"BTC-USDT"}},"action":"{}","data":[{{"asks":[],"bids":[],)"
            R"("ts":"1597026383085","checksum":0,"prevSeqId":{},"seqId":{}}}]}})",
            c.prev < 0 ? "snapshot" : "update", c.prev, c.seq);
        std::vector<Event> events;
        ASSERT_TRUE(okx::parse_frame(frame, {{"BTC-USDT", btc_usdt}}, events));
        EXPECT_EQ(events, std::vector<Event>{c.expected});
    }
}

TEST_F(OkxPublishedWsExamples, TheOrderPushReadsEveryOrderTypeThePagesList) {
    // "WS / Order channel" and "GET / Order details": the published push with
    // its "ordType" put to each type the pages list. A type they do not list
    // leaves out its element, and only it.
    struct Case {
        std::string_view ord_type;
        std::optional<OrderType> expected;
    };
    const Case cases[] = {
        {"market", OrderType::Market},  {"optimal_limit_ioc", OrderType::Market},
        {"limit", OrderType::Limit},    {"post_only", OrderType::Limit},
        {"fok", OrderType::Limit},      {"ioc", OrderType::Limit},
        {"mmp", OrderType::Limit},      {"mmp_and_post_only", OrderType::Limit},
        {"op_fok", OrderType::Limit},   {"rpi", OrderType::Limit},
        {"elp", OrderType::Limit},      {"a_type_yet_to_come", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ord_type);
        const std::string frame =
            replaced(kWsOrder, R"("ordType": "limit")", fmt::format(R"("ordType": "{}")", c.ord_type));
        std::vector<Event> events;
        ASSERT_TRUE(okx::parse_frame(frame, {}, events));
        std::vector<Event> expected;
        if (c.expected) {
            expected.push_back(Order{"452197707845865472", std::nullopt, btc_usdt, Side::Sell, *c.expected,
                                     OrderStatus::Filled, dec("0.001"), dec("0.001"), dec("31527.1"), dec("31527.1")});
        }
        EXPECT_EQ(events, expected);
    }
}

TEST_F(OkxPublishedWsExamples, EveryOrderAnswerReadsAsDocumented) {
    OrderRequest limit_buy;
    limit_buy.symbol = btc_usdt;
    limit_buy.order_type = OrderType::Limit;
    limit_buy.quantity = dec("0.01");
    limit_buy.price = dec("30000");
    struct Case {
        std::string_view page;
        std::string_view reply;
        std::function<void(okx::OkxClient&)> check;
    };
    const Case cases[] = {
        {"WS / Place order (success)", kWsPlaced,
         [&](okx::OkxClient& okx) {
             EXPECT_EQ(okx.place_order_ws(limit_buy),
                       (Order{"12345689", std::nullopt, btc_usdt, Side::Buy, OrderType::Limit, OrderStatus::New,
                              dec("0.01"), Decimal(), dec("30000"), std::nullopt}));
         }},
        {"WS / Place order (failure)", kWsPlaceRefused,
         [&](okx::OkxClient& okx) {
             EXPECT_EQ(okx.place_order_ws(limit_buy),
                       fail(ExchangeError::order_rejected("51008", "Order failed. Insufficient USDT balance in account")));
         }},
        {"WS / Place order (format error)", kWsPlaceFormatError,
         [&](okx::OkxClient& okx) {
             EXPECT_EQ(okx.place_order_ws(limit_buy), fail(ExchangeError::order_rejected("60013", "Invalid args")));
         }},
        {"WS / Cancel order (success)", kWsCanceled,
         [&](okx::OkxClient& okx) { EXPECT_TRUE(okx.cancel_order_ws(btc_usdt, "2510789768709120")); }},
        {"WS / Cancel order (failure)", kWsCancelRefused,
         [&](okx::OkxClient& okx) {
             EXPECT_EQ(okx.cancel_order_ws(btc_usdt, "2510789768709120"),
                       fail(ExchangeError::order_rejected("5XXXX", "Order not exist")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        okx::OkxClient& client = ws_client();
        expect_public("/api/v5/public/instruments", "instType=SPOT&instId=BTC-USDT",
                      testing::okx_ok(R"([{"instId":"BTC-USDT","instIdCode":1000}])"));
        answering(testing::kOkxLoginAccepted, [reply = std::string(c.reply)](const std::string&) { return reply; });
        c.check(client);
    }
}

}  // namespace
}  // namespace tolvan
