// Bybit's own published example replies, kept as the v5 documentation shows
// them, each read by the operation that meets it (through the scripted
// transport) and checked value by value. Every case names its page.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "exchanges/bybit/client.hpp"
#include "exchanges/bybit/frames.hpp"
#include "support/bybit_signed.hpp"
#include "support/bybit_ws.hpp"
#include "support/fakes.hpp"
#include "support/frame_results.hpp"
#include "support/order_requests.hpp"
#include "support/published_examples.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::replaced;

// "Get Tickers", spot tab.
constexpr std::string_view kTickersSpot = R"({
    "retCode": 0,
    "retMsg": "OK",
    "result": {
        "category": "spot",
        "list": [
            {
                "symbol": "BTCUSDT",
                "bid1Price": "20517.96",
                "bid1Size": "2",
                "ask1Price": "20527.77",
                "ask1Size": "1.862172",
                "lastPrice": "20533.13",
                "prevPrice24h": "20393.48",
                "price24hPcnt": "0.0068",
                "highPrice24h": "21128.12",
                "lowPrice24h": "20318.89",
                "turnover24h": "243765620.65899866",
                "volume24h": "11801.27771",
                "usdIndexPrice": "20784.12009279"
            }
        ]
    },
    "retExtInfo": {},
    "time": 1673859087947
})";

// "Get Tickers", inverse tab: the linear shape.
constexpr std::string_view kTickersInverse = R"({
    "retCode": 0,
    "retMsg": "OK",
    "result": {
        "category": "inverse",
        "list": [
            {
                "symbol": "BTCUSD",
                "lastPrice": "16597.00",
                "indexPrice": "16598.54",
                "markPrice": "16596.00",
                "prevPrice24h": "16464.50",
                "price24hPcnt": "0.008047",
                "highPrice24h": "30912.50",
                "lowPrice24h": "15700.00",
                "prevPrice1h": "16595.50",
                "openInterest": "373504107",
                "openInterestValue": "22505.67",
                "turnover24h": "2352.94950046",
                "volume24h": "49337318",
                "fundingRate": "-0.001034",
                "nextFundingTime": "1672387200000",
                "predictedDeliveryPrice": "",
                "basisRate": "",
                "deliveryFeeRate": "",
                "deliveryTime": "0",
                "ask1Size": "1",
                "bid1Price": "16596.00",
                "ask1Price": "16597.50",
                "bid1Size": "1",
                "basis": ""
            }
        ]
    },
    "retExtInfo": {},
    "time": 1672376496682
})";

// "Get Kline".
constexpr std::string_view kKline = R"({
    "retCode": 0,
    "retMsg": "OK",
    "result": {
        "symbol": "BTCUSD",
        "category": "inverse",
        "list": [
            [
                "1670608800000",
                "17071",
                "17073",
                "17027",
                "17055.5",
                "268611",
                "15.74462667"
            ],
            [
                "1670605200000",
                "17071.5",
                "17071.5",
                "17061",
                "17071",
                "4177",
                "0.24469757"
            ],
            [
                "1670601600000",
                "17086.5",
                "17088",
                "16978",
                "17071.5",
                "6356",
                "0.37288112"
            ]
        ]
    },
    "retExtInfo": {},
    "time": 1672025956592
})";

// "Get Orderbook".
constexpr std::string_view kOrderbook = R"({
    "retCode": 0,
    "retMsg": "OK",
    "result": {
        "s": "BTCUSDT",
        "a": [
            [
                "16638.64",
                "0.008479"
            ]
        ],
        "b": [
            [
                "16638.27",
                "0.305749"
            ]
        ],
        "ts": 1672765737733,
        "u": 5277055
    },
    "retExtInfo": {},
    "time": 1672765737734
})";

// "Get Wallet Balance".
constexpr std::string_view kWalletBalance = R"({
    "retCode": 0,
    "retMsg": "OK",
    "result": {
        "list": [
            {
                "totalEquity": "18070.32797922",
                "accountIMRate": "0.0101",
                "totalMarginBalance": "18070.32797922",
                "totalInitialMargin": "182.60183684",
                "accountType": "UNIFIED",
                "totalAvailableBalance": "17887.72614237",
                "accountMMRate": "0",
                "totalPerpUPL": "-0.11001349",
                "totalWalletBalance": "18070.43799271",
                "totalMaintenanceMargin": "0.38106773",
                "coin": [
                    {
                        "availableToBorrow": "2.5",
                        "accruedInterest": "0",
                        "availableToWithdraw": "0.805994",
                        "totalOrderIM": "0",
                        "equity": "0.805994",
                        "totalPositionMM": "0",
                        "usdValue": "12920.95352538",
                        "unrealisedPnl": "0",
                        "borrowAmount": "0",
                        "totalPositionIM": "0",
                        "walletBalance": "0.805994",
                        "cumRealisedPnl": "0",
                        "coin": "BTC"
                    }
                ]
            }
        ]
    },
    "retExtInfo": {},
    "time": 1672125441042
})";

// "Place Order".
constexpr std::string_view kPlaceOrder = R"({
    "retCode": 0,
    "retMsg": "OK",
    "result": {
        "orderId": "1321003749386327552",
        "orderLinkId": "spot-test-postonly"
    },
    "retExtInfo": {},
    "time": 1672211918471
})";

// "Cancel Order".
constexpr std::string_view kCancelOrder = R"({
    "retCode": 0,
    "retMsg": "OK",
    "result": {
        "orderId": "c6f055d9-7f21-4079-913d-e6523a9cfffa",
        "orderLinkId": "linear-004"
    },
    "retExtInfo": {},
    "time": 1672217377164
})";

// "Amend Order".
constexpr std::string_view kAmendOrder = R"({
    "retCode": 0,
    "retMsg": "OK",
    "result": {
        "orderId": "c6f055d9-7f21-4079-913d-e6523a9cfffa",
        "orderLinkId": "linear-004"
    },
    "retExtInfo": {},
    "time": 1672217093461
})";

// "Get Open & Closed Orders".
constexpr std::string_view kOpenOrders = R"({
    "retCode": 0,
    "retMsg": "OK",
    "result": {
        "list": [
            {
                "orderId": "fd4300ae-7847-404e-b947-b46980a4d140",
                "orderLinkId": "test-000005",
                "blockTradeId": "",
                "symbol": "ETHUSDT",
                "price": "1600.00",
                "qty": "0.10",
                "side": "Buy",
                "isLeverage": "",
                "positionIdx": 1,
                "orderStatus": "New",
                "cancelType": "UNKNOWN",
                "rejectReason": "EC_NoError",
                "avgPrice": "0",
                "leavesQty": "0.10",
                "leavesValue": "160",
                "cumExecQty": "0.00",
                "cumExecValue": "0",
                "cumExecFee": "0",
                "timeInForce": "GTC",
                "orderType": "Limit",
                "stopOrderType": "UNKNOWN",
                "orderIv": "",
                "triggerPrice": "0.00",
                "takeProfit": "2500.00",
                "stopLoss": "1500.00",
                "tpTriggerBy": "LastPrice",
                "slTriggerBy": "LastPrice",
                "triggerDirection": 0,
                "triggerBy": "UNKNOWN",
                "lastPriceOnCreated": "",
                "reduceOnly": false,
                "closeOnTrigger": false,
                "smpType": "None",
                "smpGroup": 0,
                "smpOrderId": "",
                "tpslMode": "Full",
                "tpLimitPrice": "",
                "slLimitPrice": "",
                "placeType": "",
                "createdTime": "1684738540559",
                "updatedTime": "1684738540561"
            }
        ],
        "nextPageCursor": "page_args%3Dfd4300ae-7847-404e-b947-b46980a4d140%26symbol%3D6%26",
        "category": "linear"
    },
    "retExtInfo": {},
    "time": 1684765770483
})";

// "Batch Place Order".
constexpr std::string_view kBatchPlace = R"({
    "retCode": 0,
    "retMsg": "OK",
    "result": {
        "list": [
            {
                "category": "option",
                "symbol": "ETH-30DEC22-500-C",
                "orderId": "b551f227-7059-4fb5-a6a6-699c04dbd2f2",
                "orderLinkId": "option-test-001",
                "createAt": "1672222047683"
            },
            {
                "category": "option",
                "symbol": "ETH-30DEC22-500-C",
                "orderId": "fa6a595f-1a57-483f-b9d3-30e9c8235a52",
                "orderLinkId": "option-test-001",
                "createAt": "1672222047683"
            }
        ]
    },
    "retExtInfo": {
        "list": [
            {
                "code": 0,
                "msg": "OK"
            },
            {
                "code": 0,
                "msg": "OK"
            }
        ]
    },
    "time": 1672222047684
})";

// "Batch Cancel Order".
constexpr std::string_view kBatchCancel = R"({
    "retCode": 0,
    "retMsg": "OK",
    "result": {
        "list": [
            {
                "category": "spot",
                "symbol": "BTCUSDT",
                "orderId": "1666800494330512128",
                "orderLinkId": "spot-btc-03"
            },
            {
                "category": "spot",
                "symbol": "ATOMUSDT",
                "orderId": "",
                "orderLinkId": "1666800494330512129"
            }
        ]
    },
    "retExtInfo": {
        "list": [
            {
                "code": 0,
                "msg": "OK"
            },
            {
                "code": 170213,
                "msg": "Order does not exist."
            }
        ]
    },
    "time": 1713434299047
})";

// "Get Account Info".
constexpr std::string_view kAccountInfo = R"({
    "retCode": 0,
    "retMsg": "OK",
    "result": {
        "marginMode": "REGULAR_MARGIN",
        "updatedTime": "1697078946000",
        "unifiedMarginStatus": 4,
        "dcpStatus": "OFF",
        "timeWindow": 10,
        "smpGroup": 0,
        "isMasterTrader": false,
        "spotHedgingStatus": "OFF"
    }
})";

// "Get Position Info".
constexpr std::string_view kPositionInfo = R"({
    "retCode": 0,
    "retMsg": "OK",
    "result": {
        "list": [
            {
                "positionIdx": 0,
                "riskId": 1,
                "riskLimitValue": "150",
                "symbol": "BTCUSD",
                "side": "Sell",
                "size": "300",
                "avgPrice": "27464.50441675",
                "positionValue": "0.01092319",
                "tradeMode": 0,
                "positionStatus": "Normal",
                "autoAddMargin": 1,
                "adlRankIndicator": 2,
                "leverage": "10",
                "positionBalance": "0.00139186",
                "markPrice": "28224.50",
                "liqPrice": "",
                "bustPrice": "999999.00",
                "positionMM": "0.0000015",
                "positionIM": "0.00010923",
                "tpslMode": "Full",
                "takeProfit": "0.00",
                "stopLoss": "0.00",
                "trailingStop": "0.00",
                "unrealisedPnl": "-0.00029413",
                "cumRealisedPnl": "-0.00096902",
                "seq": 5723621632,
                "isReduceOnly": false,
                "mmrSysUpdateTime": "",
                "leverageSysUpdatedTime": "",
                "createdTime": "1676538056258",
                "updatedTime": "1697673600012"
            }
        ],
        "nextPageCursor": "",
        "category": "inverse"
    },
    "retExtInfo": {},
    "time": 1697684980172
})";

// "Switch Cross/Isolated Margin".
constexpr std::string_view kSwitchIsolated = R"({
    "retCode": 0,
    "retMsg": "OK",
    "result": {},
    "retExtInfo": {},
    "time": 1675248433635
})";

// "Integration Guidance", common response parameters.
constexpr std::string_view kCommonResponse = R"({
    "retCode": 0,
    "retMsg": "OK",
    "result": {
    },
    "retExtInfo": {},
    "time": 1671017382656
})";

class BybitExamples : public testing::BybitSignedTest {};

TEST_F(BybitExamples, PublishedRepliesDecodeToTheirValues) {
    const Symbol btc_usd = Symbol::make("BTC", "USD");
    struct Case {
        std::string_view page;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"Get Tickers (spot)",
         [&] {
             expect_public("/v5/market/tickers", "category=spot&symbol=BTCUSDT", std::string(kTickersSpot));
             EXPECT_EQ(spot().ticker(btc_usdt),
                       (Ticker{btc_usdt, dec("20533.13"), dec("20517.96"), dec("20527.77"), dec("11801.27771"), 0}));
         }},
        {"Get Tickers (inverse)",
         [&] {
             expect_public("/v5/market/tickers", "category=linear&symbol=BTCUSD", std::string(kTickersInverse));
             EXPECT_EQ(linear().ticker(btc_usd),
                       (Ticker{btc_usd, dec("16597.00"), dec("16596.00"), dec("16597.50"), dec("49337318"), 0}));
         }},
        {"Get Kline",
         [&] {
             expect_public("/v5/market/kline", "category=linear&symbol=BTCUSD&interval=60&limit=3", std::string(kKline));
             auto candles = linear().klines(btc_usd, "1h", 3);
             ASSERT_TRUE(candles) << candles.error().to_string();
             ASSERT_EQ(candles->size(), 3u);
             EXPECT_EQ((*candles)[0], Candle::make(1670601600000, 17086.5, 17088, 16978, 17071.5, 6356).value());
             EXPECT_EQ((*candles)[1], Candle::make(1670605200000, 17071.5, 17071.5, 17061, 17071, 4177).value());
             EXPECT_EQ((*candles)[2], Candle::make(1670608800000, 17071, 17073, 17027, 17055.5, 268611).value());
         }},
        {"Get Orderbook",
         [&] {
             expect_public("/v5/market/orderbook", "category=spot&symbol=BTCUSDT&limit=1", std::string(kOrderbook));
             auto book = spot().order_book(btc_usdt, 1);
             ASSERT_TRUE(book) << book.error().to_string();
             EXPECT_EQ(*book, (OrderBookSnapshot{btc_usdt, 5277055, {{dec("16638.27"), dec("0.305749")}},
                                                 {{dec("16638.64"), dec("0.008479")}}, 1672765737733}));
         }},
        {"Get Wallet Balance",
         [&] {
             expect_get("/v5/account/wallet-balance", "accountType=UNIFIED", std::string(kWalletBalance));
             EXPECT_EQ(spot().balances(), (std::vector<Balance>{{"BTC", dec("0.805994"), dec("0")}}));
         }},
        {"Place Order",
         [&] {
             OrderRequest post_only;
             post_only.symbol = btc_usdt;
             post_only.order_type = OrderType::Limit;
             post_only.quantity = dec("0.1");
             post_only.price = dec("15600");
             post_only.post_only = true;
             post_only.client_order_id = "spot-test-postonly";
             expect_post("/v5/order/create",
                           R"({"category":"spot","orderLinkId":"spot-test-postonly","orderType":"Limit","price":"15600",)"
                           R"("qty":"0.1","side":"Buy","symbol":"BTCUSDT","timeInForce":"PostOnly"})",
                           std::string(kPlaceOrder));
             auto placed = spot().place_order(post_only);
             ASSERT_TRUE(placed) << placed.error().to_string();
             EXPECT_EQ(placed->id, "1321003749386327552");
             EXPECT_EQ(placed->client_order_id, "spot-test-postonly");
             EXPECT_EQ(placed->status, OrderStatus::New);
         }},
        {"Cancel Order",
         [&] {
             expect_post("/v5/order/cancel",
                           R"({"category":"linear","orderId":"c6f055d9-7f21-4079-913d-e6523a9cfffa","symbol":"BTCUSDT"})",
                           std::string(kCancelOrder));
             EXPECT_TRUE(linear().cancel_order(btc_usdt, "c6f055d9-7f21-4079-913d-e6523a9cfffa"));
         }},
        {"Amend Order, then Get Open & Closed Orders",
         [&] {
             const Symbol eth = Symbol::make("ETH", "USDT");
             expect_post("/v5/order/amend",
                           R"({"category":"linear","orderId":"fd4300ae-7847-404e-b947-b46980a4d140","price":"1600","qty":"0.1","symbol":"ETHUSDT"})",
                           std::string(kAmendOrder));
             expect_get("/v5/order/realtime", "category=linear&symbol=ETHUSDT&orderId=fd4300ae-7847-404e-b947-b46980a4d140",
                          std::string(kOpenOrders));
             auto amended = linear().amend_order(eth, "fd4300ae-7847-404e-b947-b46980a4d140", dec("1600.00"), dec("0.10"));
             ASSERT_TRUE(amended) << amended.error().to_string();
             Order expected;
             expected.id = "fd4300ae-7847-404e-b947-b46980a4d140";
             expected.client_order_id = "test-000005";
             expected.symbol = eth;
             expected.side = Side::Buy;
             expected.order_type = OrderType::Limit;
             expected.status = OrderStatus::New;
             expected.quantity = dec("0.10");
             expected.filled_quantity = dec("0.00");
             expected.price = dec("1600.00");
             EXPECT_EQ(*amended, expected);  // avgPrice "0": no average yet
         }},
        {"Get Open & Closed Orders, listed without a symbol",
         [&] {
             expect_get("/v5/order/realtime", "category=linear&settleCoin=USDT", std::string(kOpenOrders));
             auto orders = linear().open_orders(std::nullopt);
             ASSERT_TRUE(orders) << orders.error().to_string();
             ASSERT_EQ(orders->size(), 1u);
             EXPECT_EQ((*orders)[0].symbol, Symbol::make("ETH", "USDT"));
         }},
        {"Batch Place Order",
         [&] {
             OrderRequest first;
             first.symbol = btc_usdt;
             first.order_type = OrderType::Limit;
             first.quantity = dec("1");
             first.price = dec("500");
             first.client_order_id = "option-test-001";
             OrderRequest second = first;
             second.side = Side::Sell;
             second.quantity = dec("2");
             second.price = dec("700");
             expect_post("/v5/order/create-batch",
                           R"({"category":"linear","request":[)"
                           R"({"orderLinkId":"option-test-001","orderType":"Limit","price":"500","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"},)"
                           R"({"orderLinkId":"option-test-001","orderType":"Limit","price":"700","qty":"2","side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"}]})",
                           std::string(kBatchPlace));
             auto legs = linear().place_batch({first, second});
             ASSERT_TRUE(legs) << legs.error().to_string();
             ASSERT_EQ(legs->size(), 2u);
             ASSERT_TRUE((*legs)[0]);
             ASSERT_TRUE((*legs)[1]);
             EXPECT_EQ((*legs)[0]->id, "b551f227-7059-4fb5-a6a6-699c04dbd2f2");
             EXPECT_EQ((*legs)[1]->id, "fa6a595f-1a57-483f-b9d3-30e9c8235a52");
             EXPECT_EQ((*legs)[1]->client_order_id, "option-test-001");
             EXPECT_EQ((*legs)[1]->price, dec("700"));
         }},
        {"Batch Cancel Order",
         [&] {
             expect_post("/v5/order/cancel-batch",
                           R"({"category":"spot","request":[{"orderId":"1666800494330512128","symbol":"BTCUSDT"},)"
                           R"({"orderId":"1666800494330512129","symbol":"BTCUSDT"}]})",
                           std::string(kBatchCancel));
             EXPECT_EQ(spot().cancel_batch(btc_usdt, {"1666800494330512128", "1666800494330512129"}).error(),
                       ExchangeError::order_rejected("170213", "Order does not exist."));
         }},
        {"Get Position Info, then Get Account Info",
         [&] {
             expect_get("/v5/position/list", "category=linear&symbol=BTCUSD", std::string(kPositionInfo));
             expect_get("/v5/account/info", "", std::string(kAccountInfo));
             EXPECT_EQ(linear().positions(btc_usd),
                       (std::vector<Position>{{btc_usd, PositionSide::Short, dec("300"), dec("27464.50441675"),
                                               dec("28224.50"), dec("10"), dec("-0.00029413"), MarginMode::Cross}}));
         }},
        {"Get Position Info (leverage \"\" under portfolio margin), then Get Account Info (isolated margin)",
         [&] {
             expect_get("/v5/position/list", "category=linear&symbol=BTCUSD",
                        replaced(kPositionInfo, R"("leverage": "10")", R"("leverage": "")"));
             expect_get("/v5/account/info", "", replaced(kAccountInfo, "REGULAR_MARGIN", "ISOLATED_MARGIN"));
             EXPECT_EQ(linear().positions(btc_usd),
                       (std::vector<Position>{{btc_usd, PositionSide::Short, dec("300"), dec("27464.50441675"),
                                               dec("28224.50"), Decimal(), dec("-0.00029413"),
                                               MarginMode::Isolated}}));
         }},
        {"Get Position Info, then Switch Cross/Isolated Margin",
         [&] {
             expect_get("/v5/position/list", "category=linear&symbol=BTCUSD", std::string(kPositionInfo));
             expect_get("/v5/account/info", "", std::string(kAccountInfo));
             expect_post("/v5/position/switch-isolated",
                           R"({"buyLeverage":"10","category":"linear","sellLeverage":"10","symbol":"BTCUSD","tradeMode":1})",
                           std::string(kSwitchIsolated));
             EXPECT_TRUE(linear().set_margin_mode(btc_usd, MarginMode::Isolated));
         }},
        {"Integration Guidance, common response (as a set-leverage reply)",
         [&] {
             expect_post("/v5/position/set-leverage",
                           R"({"buyLeverage":"3","category":"linear","sellLeverage":"3","symbol":"BTCUSDT"})",
                           std::string(kCommonResponse));
             EXPECT_TRUE(linear().set_leverage(btc_usdt, 3));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        c.run();
        EXPECT_EQ(script.pending(), 0u);
    }
}

// ---- Streams and the trade connection ------------------------------------------------

// "Trade".
constexpr std::string_view kPublicTrade = R"({
    "topic": "publicTrade.BTCUSDT",
    "type": "snapshot",
    "ts": 1672304486868,
    "data": [
        {
            "T": 1672304486865,
            "s": "BTCUSDT",
            "S": "Buy",
            "v": "0.001",
            "p": "16578.50",
            "L": "PlusTick",
            "i": "20f43950-d8dd-5b31-9112-a178eb6023af",
            "BT": false
        }
    ]
})";

// "Ticker", linear tab, the perpetual's frame.
constexpr std::string_view kTickerPerpetual = R"({
  "topic": "tickers.BTCUSDT",
  "type": "snapshot",
  "data": {
    "symbol": "BTCUSDT",
    "tickDirection": "MinusTick",
    "price24hPcnt": "-0.158315",
    "lastPrice": "66666.60",
    "prevPrice24h": "79206.20",
    "highPrice24h": "79266.30",
    "lowPrice24h": "65076.90",
    "prevPrice1h": "66666.60",
    "markPrice": "66666.60",
    "indexPrice": "115418.19",
    "openInterest": "492373.72",
    "openInterestValue": "32824881841.75",
    "turnover24h": "4936790807.6521",
    "volume24h": "73191.3870",
    "fundingIntervalHour": "8",
    "fundingCap": "0.005",
    "nextFundingTime": "1760342400000",
    "fundingRate": "-0.005",
    "bid1Price": "66666.60",
    "bid1Size": "23789.165",
    "ask1Price": "66666.70",
    "ask1Size": "23775.469",
    "preOpenPrice": "",
    "preQty": "",
    "curPreListingPhase": ""
  },
  "cs": 9532239429,
  "ts": 1760325052630
})";

// "Ticker", linear tab, the dated future's frame.
constexpr std::string_view kTickerFuture = R"({
  "topic": "tickers.BTC-26DEC25",
  "type": "snapshot",
  "data": {
    "symbol": "BTC-26DEC25",
    "tickDirection": "ZeroMinusTick",
    "price24hPcnt": "0",
    "lastPrice": "109401.50",
    "prevPrice24h": "109401.50",
    "highPrice24h": "109401.50",
    "lowPrice24h": "109401.50",
    "prevPrice1h": "109401.50",
    "markPrice": "121144.63",
    "indexPrice": "114132.51",
    "openInterest": "6.622",
    "openInterestValue": "802219.74",
    "turnover24h": "0.0000",
    "volume24h": "0.0000",
    "deliveryTime": "2025-12-26T08:00:00Z",
    "basisRate": "0.06129209",
    "deliveryFeeRate": "0",
    "predictedDeliveryPrice": "0.00",
    "basis": "-4730.84",
    "basisRateYear": "0.30655351",
    "nextFundingTime": "",
    "fundingRate": "",
    "bid1Price": "111254.50",
    "bid1Size": "0.176",
    "ask1Price": "131001.00",
    "ask1Size": "0.580"
  },
  "cs": 31337927919,
  "ts": 1760409119857
})";

// "Ticker", spot tab.
constexpr std::string_view kTickerSpotFrame = R"({
    "topic": "tickers.BTCUSDT",
    "ts": 1673853746003,
    "type": "snapshot",
    "cs": 2588407389,
    "data": {
        "symbol": "BTCUSDT",
        "lastPrice": "21109.77",
        "highPrice24h": "21426.99",
        "lowPrice24h": "20575",
        "prevPrice24h": "20704.93",
        "volume24h": "6780.866843",
        "turnover24h": "141946527.22907118",
        "price24hPcnt": "0.0196",
        "usdIndexPrice": "21120.2400136"
    }
})";

// "Orderbook": the page elides levels with "...", which is no JSON.
constexpr std::string_view kOrderbookFrame = R"({
    "topic": "orderbook.50.BTCUSDT",
    "type": "snapshot",
    "ts": 1672304484978,
    "data": {
        "s": "BTCUSDT",
        "b": [
            ...,
            [
                "16493.50",
                "0.006"
            ],
            [
                "16493.00",
                "0.100"
            ]
        ],
        "a": [
            [
                "16611.00",
                "0.029"
            ],
            [
                "16612.00",
                "0.213"
            ],
            ...,
        ],
        "u": 18521288,
        "seq": 7961638724
    }
})";

// "Order" (private), its stream example.
constexpr std::string_view kOrderFrame = R"({
    "id": "5923240c6880ab-c59f-420b-9adb-3639adc9dd90",
    "topic": "order",
    "creationTime": 1672364262474,
    "data": [
        {
            "symbol": "ETH-30DEC22-1400-C",
            "orderId": "5cf98598-39a7-459e-97bf-76ca765ee020",
            "side": "Sell",
            "orderType": "Market",
            "cancelType": "UNKNOWN",
            "price": "72.5",
            "qty": "1",
            "orderIv": "",
            "timeInForce": "IOC",
            "orderStatus": "Filled",
            "orderLinkId": "",
            "lastPriceOnCreated": "",
            "reduceOnly": false,
            "leavesQty": "",
            "leavesValue": "",
            "cumExecQty": "1",
            "cumExecValue": "75",
            "avgPrice": "75",
            "blockTradeId": "",
            "positionIdx": 0,
            "cumExecFee": "0.358635",
            "closedPnl": "0",
            "createdTime": "1672364262444",
            "updatedTime": "1672364262457",
            "rejectReason": "EC_NoError",
            "stopOrderType": "",
            "tpslMode": "",
            "triggerPrice": "",
            "takeProfit": "",
            "stopLoss": "",
            "tpTriggerBy": "",
            "slTriggerBy": "",
            "tpLimitPrice": "",
            "slLimitPrice": "",
            "triggerDirection": 0,
            "triggerBy": "",
            "closeOnTrigger": false,
            "category": "option",
            "placeType": "price",
            "smpType": "None",
            "smpGroup": 0,
            "smpOrderId": "",
            "feeCurrency": "",
            "cumFeeDetail": {
                "MNT": "0.00242968"
            }
        }
    ]
})";

// "Wallet" (private), its stream example.
constexpr std::string_view kWalletFrame = R"({
    "id": "5923242c464be9-25ca-483d-a743-c60101fc656f",
    "topic": "wallet",
    "creationTime": 1672364262482,
    "data": [
        {
            "accountIMRate": "0.016",
            "accountMMRate": "0.003",
            "totalEquity": "12837.78330098",
            "totalWalletBalance": "12840.4045924",
            "totalMarginBalance": "12837.78330188",
            "totalAvailableBalance": "12632.05767702",
            "totalPerpUPL": "-2.62129051",
            "totalInitialMargin": "205.72562486",
            "totalMaintenanceMargin": "39.42876721",
            "coin": [
                {
                    "coin": "USDC",
                    "equity": "200.62572554",
                    "usdValue": "200.62572554",
                    "walletBalance": "201.34882644",
                    "availableToWithdraw": "0",
                    "availableToBorrow": "1500000",
                    "borrowAmount": "0",
                    "accruedInterest": "0",
                    "totalOrderIM": "0",
                    "totalPositionIM": "202.99874213",
                    "totalPositionMM": "39.14289747",
                    "unrealisedPnl": "74.2768991",
                    "cumRealisedPnl": "-209.1544627",
                    "bonus": "0"
                },
                {
                    "coin": "BTC",
                    "equity": "0.06488393",
                    "usdValue": "1023.08402268",
                    "walletBalance": "0.06488393",
                    "availableToWithdraw": "0.06488393",
                    "availableToBorrow": "2.5",
                    "borrowAmount": "0",
                    "accruedInterest": "0",
                    "totalOrderIM": "0",
                    "totalPositionIM": "0",
                    "totalPositionMM": "0",
                    "unrealisedPnl": "0",
                    "cumRealisedPnl": "0",
                    "bonus": "0"
                },
                {
                    "coin": "ETH",
                    "equity": "0",
                    "usdValue": "0",
                    "walletBalance": "0",
                    "availableToWithdraw": "0",
                    "availableToBorrow": "26",
                    "borrowAmount": "0",
                    "accruedInterest": "0",
                    "totalOrderIM": "0",
                    "totalPositionIM": "0",
                    "totalPositionMM": "0",
                    "unrealisedPnl": "0",
                    "cumRealisedPnl": "0",
                    "bonus": "0"
                },
                {
                    "coin": "USDT",
                    "equity": "11726.64664904",
                    "usdValue": "11613.58597018",
                    "walletBalance": "11728.54414904",
                    "availableToWithdraw": "11723.92075829",
                    "availableToBorrow": "2500000",
                    "borrowAmount": "0",
                    "accruedInterest": "0",
                    "totalOrderIM": "0",
                    "totalPositionIM": "2.72589075",
                    "totalPositionMM": "0.28576575",
                    "unrealisedPnl": "-1.8975",
                    "cumRealisedPnl": "0.64782276",
                    "bonus": "0"
                },
                {
                    "coin": "EOS3L",
                    "equity": "215.0570412",
                    "usdValue": "0",
                    "walletBalance": "215.0570412",
                    "availableToWithdraw": "215.0570412",
                    "availableToBorrow": "0",
                    "borrowAmount": "0",
                    "accruedInterest": "",
                    "totalOrderIM": "0",
                    "totalPositionIM": "0",
                    "totalPositionMM": "0",
                    "unrealisedPnl": "0",
                    "cumRealisedPnl": "0",
                    "bonus": "0"
                },
                {
                    "coin": "BIT",
                    "equity": "1.82",
                    "usdValue": "0.48758257",
                    "walletBalance": "1.82",
                    "availableToWithdraw": "1.82",
                    "availableToBorrow": "0",
                    "borrowAmount": "0",
                    "accruedInterest": "",
                    "totalOrderIM": "0",
                    "totalPositionIM": "0",
                    "totalPositionMM": "0",
                    "unrealisedPnl": "0",
                    "cumRealisedPnl": "0",
                    "bonus": "0"
                }
            ],
            "accountType": "UNIFIED",
            "accountLTV": "0.017"
        }
    ]
})";

// "Connect": the answers to an auth, to subscriptions and to pings.
constexpr std::string_view kConnectAnswers[] = {
    R"({
    "success": true,
    "ret_msg": "",
    "op": "auth",
    "conn_id": "cejreaspqfh3sjdnldmg-p"
})",
    R"({
    "success": true,
    "ret_msg": "pong",
    "conn_id": "0970e817-426e-429a-a679-ff7f55e0b16a",
    "op": "ping"
})",
    R"({
    "success": true,
    "ret_msg": "pong",
    "conn_id": "465772b1-7630-4fdc-a492-e003e6f0f260",
    "req_id": "",
    "op": "ping"
})",
    R"({
    "args": [
        "1672916271846"
    ],
    "op": "pong"
})",
    R"({
    "req_id": "test",
    "op": "pong",
    "args": [
        "1675418560633"
    ],
    "conn_id": "cfcb4ocsvfriu23r3er0-1b"
})",
    R"({
    "success": true,
    "ret_msg": "",
    "op": "subscribe",
    "conn_id": "cejreassvfrsfvb9v1a0-2m"
})",
    R"({
    "success": true,
    "ret_msg": "subscribe",
    "conn_id": "2324d924-aa4d-45b0-a858-7b8be29ab52b",
    "req_id": "10001",
    "op": "subscribe"
})",
    R"({
    "success": true,
    "ret_msg": "",
    "conn_id": "3cd84cb1-4d06-4a05-930a-2efe5fc70f0f",
    "req_id": "",
    "op": "subscribe"
})",
    R"({
    "success": true,
    "conn_id": "aa01fbfffe80af37-00000001-000b37b9-7147f432704fd28c-00e1c172",
    "data": {
    "failTopics": [],
    "successTopics": [
        "orderbook.100.BTC-6JAN23-18000-C"
    ]
},
    "type": "COMMAND_RESP"
})",
};

// "Websocket Trade Guideline": the auth's answer, the order's reply (its
// reqId, which the venue echoes, replaced by the request's) and the pong.
constexpr std::string_view kTradeAuthAnswer = R"({
    "retCode": 0,
    "retMsg": "OK",
    "op": "auth",
    "connId": "cnt5leec0hvan15eukcg-2t"
})";
constexpr std::string_view kTradeCreateReply = R"({
    "reqId": "0123456789abcdef-2",
    "retCode": 0,
    "retMsg": "OK",
    "op": "order.create",
    "data": {
        "orderId": "a4c1718e-fe53-4659-a118-1f6ecce04ad9",
        "orderLinkId": ""
    },
    "header": {
        "X-Bapi-Limit": "10",
        "X-Bapi-Limit-Status": "9",
        "X-Bapi-Limit-Reset-Timestamp": "1711001595208",
        "Traceid": "38b7977b430f9bd228f4b19724794dfd",
        "Timenow": "1711001595209"
    },
    "connId": "cnt5leec0hvan15eukcg-2v"
})";
constexpr std::string_view kTradePong = R"({
    "retCode": 0,
    "retMsg": "OK",
    "op": "pong",
    "data": [
        "1711002002529"
    ],
    "connId": "cnt5leec0hvan15eukcg-2v"
})";

TEST(BybitStreamExamples, PublishedFramesGiveTheirEvents) {
    struct Case {
        const char* page;
        std::string_view frame;
        std::vector<std::string> expected;
        bool spot = false;  // read as a spot client reads it
    };
    using testing::dec;
    using testing::events;
    const Symbol btc_usdt = Symbol::make("BTC", "USDT");
    const auto balance = [&](std::string_view coin, std::string_view free) {
        return Balance{std::string(coin), dec(free), Decimal()};
    };
    const Case cases[] = {
        {"Trade", kPublicTrade, events({TradePrint{btc_usdt, dec("16578.50"), dec("0.001"), Side::Buy, 1672304486865}})},
        {"Ticker, linear perpetual", kTickerPerpetual,
         events({Ticker{btc_usdt, dec("66666.60"), dec("66666.60"), dec("66666.70"), dec("73191.3870"), 1760325052630}})},
        {"Ticker, linear future (never subscribed)", kTickerFuture,
         events({Ticker{Symbol::make("BTC-26DEC25", ""), dec("109401.50"), dec("111254.50"), dec("131001.00"),
                        dec("0.0000"), 1760409119857}})},
        {"Ticker, spot: no quotes of its own, so it waits for the top of the book", kTickerSpotFrame, {}, true},
        {"Orderbook: elided levels are no JSON", kOrderbookFrame, testing::error("expected value at line 8 column 13")},
        {"Order", kOrderFrame,
         events({Order{"5cf98598-39a7-459e-97bf-76ca765ee020", std::nullopt, Symbol::make("ETH-30DEC22-1400-C", ""),
                       Side::Sell, OrderType::Market, OrderStatus::Filled, dec("1"), dec("1"), dec("72.5"),
                       dec("75")}})},
        {"Wallet: free is the wallet balance, nothing locked", kWalletFrame,
         events({std::vector<Balance>{balance("USDC", "201.34882644"), balance("BTC", "0.06488393"),
                                      Balance{"ETH", Decimal(), Decimal()}, balance("USDT", "11728.54414904"),
                                      balance("EOS3L", "215.0570412"), balance("BIT", "1.82")}})},
        {"Websocket Trade Guideline, pong", kTradePong, {}},
    };
    const SymbolIndex symbols = {{"BTCUSDT", btc_usdt}};
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (std::string_view answer : kConnectAnswers) all.push_back({"Connect, answers", answer, {}});
    for (const Case& c : all) {
        SCOPED_TRACE(c.page);
        bybit::TickerMemory tickers;
        if (c.spot) tickers.quotes.emplace();
        std::vector<Event> out;
        const auto parsed = bybit::parse_frame(c.frame, symbols, tickers, out);
        EXPECT_EQ(testing::describe(parsed, out), c.expected);
    }
}

TEST(BybitStreamExamples, TheSpotTickerTakesItsBidAndAskFromTheTopOfTheBook) {
    // "Ticker", spot tab, then "Orderbook" at depth 1, the topic its page
    // names (orderbook.1.BTCUSDT): the published frame with its elisions
    // left out and that topic; its first level of each side is the top.
    const std::string top =
        replaced(replaced(replaced(kOrderbookFrame, "orderbook.50.", "orderbook.1."), "        \"b\": [\n            ...,\n",
                          "        \"b\": [\n"),
                 "            ],\n            ...,\n", "            ]\n");
    const Symbol btc_usdt = Symbol::make("BTC", "USDT");
    const SymbolIndex symbols = {{"BTCUSDT", btc_usdt}};
    bybit::TickerMemory tickers;
    tickers.quotes.emplace();
    std::vector<Event> out;
    ASSERT_TRUE(bybit::parse_frame(kTickerSpotFrame, symbols, tickers, out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(bybit::parse_frame(top, symbols, tickers, out)) << top;
    EXPECT_EQ(out, (std::vector<Event>{Ticker{btc_usdt, testing::dec("21109.77"), testing::dec("16493.50"),
                                              testing::dec("16611.00"), testing::dec("6780.866843"), 1673853746003}}));
}

class BybitTradeExamples : public testing::BybitWsTest {};

TEST_F(BybitTradeExamples, ThePublishedAnswersCarryAnOrderThroughTheTradeConnection) {
    // The page's request: ETHUSDT, a post-only limit buy of 0.2 at 2800.
    bybit::BybitClient& client = ws_client(MarketKind::UsdMFutures);
    auto connection = connector.prepare();
    connection->on_send([](testing::FakeWsConnection& c, const std::string& text) {
        c.push_text(std::string(testing::is_auth(text) ? kTradeAuthAnswer : kTradePong));
        if (!testing::is_auth(text)) c.push_text(std::string(kTradeCreateReply));
    });
    OrderRequest request = testing::limit("0.2", "2800");
    request.symbol = Symbol::make("ETH", "USDT");
    request.post_only = true;
    const auto placed = client.place_order_ws(request);
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(placed->id, "a4c1718e-fe53-4659-a118-1f6ecce04ad9");
    EXPECT_EQ(placed->client_order_id, std::nullopt);
    EXPECT_EQ(placed->status, OrderStatus::New);
    EXPECT_EQ(connection->sent().back(),
              R"({"args":[{"category":"linear","orderType":"Limit","price":"2800","qty":"0.2","side":"Buy","symbol":"ETHUSDT","timeInForce":"PostOnly"}],"header":{"X-BAPI-RECV-WINDOW":"5000","X-BAPI-TIMESTAMP":"1700000000000"},"op":"order.create","reqId":"0123456789abcdef-2"})");

    // The private stream's published auth answer lets its subscription out.
    auto stream = answering(kConnectAnswers[0]);
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(stream->sent().back(), R"({"args":["order","wallet"],"op":"subscribe"})");
}

}  // namespace
}  // namespace tolvan
