// Bybit's own published example replies, kept as the v5 documentation shows
// them, each read by the operation that meets it (through the scripted
// transport) and checked value by value. Every case names its page.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "exchanges/bybit/client.hpp"
#include "support/bybit_signed.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using testing::http_reply;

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
        {"Get Position Info",
         [&] {
             expect_get("/v5/position/list", "category=linear&symbol=BTCUSD", std::string(kPositionInfo));
             EXPECT_EQ(linear().positions(btc_usd),
                       (std::vector<Position>{{btc_usd, PositionSide::Short, dec("300"), dec("27464.50441675"),
                                               dec("28224.50"), dec("10"), dec("-0.00029413"), MarginMode::Cross}}));
         }},
        {"Get Position Info, then Switch Cross/Isolated Margin",
         [&] {
             expect_get("/v5/position/list", "category=linear&symbol=BTCUSD", std::string(kPositionInfo));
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

}  // namespace
}  // namespace tolvan
