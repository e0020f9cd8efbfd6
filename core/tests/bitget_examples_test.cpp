// Bitget's own published example replies, kept as the documentation shows
// them, read through the client and checked value by value. Each case names
// its documentation page.
#include <gtest/gtest.h>

#include <functional>

#include "exchanges/bitget/client.hpp"
#include "exchanges/bitget/frames.hpp"
#include "support/bitget_signed.hpp"
#include "support/frame_results.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using testing::http_reply;

class BitgetExamples : public testing::BitgetSignedTest {};

TEST_F(BitgetExamples, MarketDataRepliesReadAsPublished) {
    struct Case {
        std::string_view page;
        bool futures;
        std::string_view path;
        std::string_view query;
        std::string_view reply;
        std::function<void(bitget::BitgetClient&)> check;
    };
    const Symbol btc = btc_usdt;
    const Case cases[] = {
        {"https://www.bitget.com/api-doc/spot/market/Get-Tickers", false, "/api/v2/spot/market/tickers",
         "symbol=BTCUSDT",
         R"({
    "code": "00000",
    "msg": "success",
    "requestTime": 1695808949356,
    "data": [
        {
            "symbol": "BTCUSDT",
            "high24h": "37775.65",
            "open": "35134.2",
            "low24h": "34413.1",
            "lastPr": "34413.1",
            "quoteVolume": "0",
            "baseVolume": "0",
            "usdtVolume": "0",
            "bidPr": "0",
            "askPr": "0",
            "bidSz": "0.0663",
            "askSz": "0.0119",
            "openUtc": "23856.72",
            "ts": "1625125755277",
            "changeUtc24h": "0.00301",
            "change24h": "0.00069"
        }
    ]
})",
         [&](bitget::BitgetClient& c) {
             EXPECT_EQ(c.ticker(btc), (Ticker{btc, dec("34413.1"), dec("0"), dec("0"), dec("0"), 1625125755277}));
         }},
        {"https://www.bitget.com/api-doc/contract/market/Get-Ticker", true, "/api/v2/mix/market/ticker",
         "symbol=BTCUSDT&productType=USDT-FUTURES",
         R"({
    "code": "00000",
    "msg": "success",
    "requestTime": 1695794095685,
    "data": [
        {
            "symbol": "ETHUSD_231229",
            "lastPr": "1829.3",
            "askPr": "1829.8",
            "bidPr": "1829.3",
            "bidSz": "0.054",
            "askSz": "0.785",
            "high24h": "0",
            "low24h": "0",
            "ts": "1695794098184",
            "change24h": "0",
            "baseVolume": "0",
            "quoteVolume": "0",
            "usdtVolume": "0",
            "openUtc": "0",
            "changeUtc24h": "0",
            "indexPrice": "1822.15",
            "fundingRate": "0",
            "holdingAmount": "9488.49",
            "deliveryStartTime": "1693538723186",
            "deliveryTime": "1703836799000",
            "deliveryStatus": "delivery_normal",
            "open24h": "0",
            "markPrice": "1829"
        }
    ]
})",
         [&](bitget::BitgetClient& c) {
             EXPECT_EQ(c.ticker(btc),
                       (Ticker{btc, dec("1829.3"), dec("1829.3"), dec("1829.8"), dec("0"), 1695794098184}));
         }},
        {"https://www.bitget.com/api-doc/spot/market/Get-Candle-Data", false, "/api/v2/spot/market/candles",
         "symbol=BTCUSDT&granularity=1min&limit=100",
         R"({
    "code": "00000",
    "msg": "success",
    "requestTime": 1695800278693,
    "data": [
        [
            "1656604800000",
            "37834.5",
            "37849.5",
            "37773.5",
            "37773.5",
            "428.3462",
            "16198849.1079",
            "16198849.1079"
        ],
        [
            "1656604800000",
            "37834.5",
            "37849.5",
            "37773.5",
            "37773.5",
            "428.3462",
            "16198849.1079",
            "16198849.1079"
        ]
    ]
})",
         [&](bitget::BitgetClient& c) {
             auto candles = c.klines(btc, "1m", 100);
             ASSERT_TRUE(candles) << candles.error().to_string();
             ASSERT_EQ(candles->size(), 2u);
             const Candle& first = candles->front();
             EXPECT_EQ(first.timestamp(), 1656604800000);
             EXPECT_EQ(first.open(), 37834.5);
             EXPECT_EQ(first.high(), 37849.5);
             EXPECT_EQ(first.low(), 37773.5);
             EXPECT_EQ(first.close(), 37773.5);
             EXPECT_EQ(first.volume(), 428.3462);
         }},
        {"https://www.bitget.com/api-doc/spot/market/Get-Orderbook", false, "/api/v2/spot/market/orderbook",
         "symbol=BTCUSDT&limit=100",
         R"({
    "code": "00000",
    "msg": "success",
    "requestTime": 1698303884579,
    "data": {
        "asks": [
            [
                "34567.15",
                "0.0131"
            ],
            [
                "34567.25",
                "0.0144"
            ]
        ],
        "bids": [
            [
                "34567",
                "0.2917"
            ],
            [
                "34566.85",
                "0.0145"
            ]
        ],
        "ts": "1698303884584"
    }
})",
         [&](bitget::BitgetClient& c) {
             EXPECT_EQ(c.order_book(btc, 100),
                       (OrderBookSnapshot{btc,
                                          1698303884584,
                                          {{dec("34567"), dec("0.2917")}, {dec("34566.85"), dec("0.0145")}},
                                          {{dec("34567.15"), dec("0.0131")}, {dec("34567.25"), dec("0.0144")}},
                                          1698303884584}));
         }},
        {"https://www.bitget.com/api-doc/contract/market/Get-Merge-Depth", true, "/api/v2/mix/market/merge-depth",
         "symbol=BTCUSDT&productType=USDT-FUTURES&limit=50",
         R"({
    "code": "00000",
    "msg": "success",
    "requestTime": 1695870963008,
    "data": {
        "asks": [
            [
                26347.5,
                0.25
            ],
            [
                26348.0,
                0.16
            ]
        ],
        "bids": [
            [
                26346.5,
                0.16
            ],
            [
                26346.0,
                0.32
            ]
        ],
        "ts": "1695870968804",
        "scale": "0.1",
        "precision": "scale0",
        "isMaxPrecision": "NO"
    }
})",
         [&](bitget::BitgetClient& c) {
             EXPECT_EQ(c.order_book(btc, 50),
                       (OrderBookSnapshot{btc,
                                          1695870968804,
                                          {{dec("26346.5"), dec("0.16")}, {dec("26346"), dec("0.32")}},
                                          {{dec("26347.5"), dec("0.25")}, {dec("26348"), dec("0.16")}},
                                          1695870968804}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        bitget::BitgetClient& bitget = c.futures ? futures() : spot();
        script.expect(testing::bitget_public(c.path, c.query), http_reply(200, std::string(c.reply)));
        c.check(bitget);
    }
}

TEST_F(BitgetExamples, TradingRepliesReadAsPublished) {
    struct Case {
        std::string_view page;
        std::string_view path;
        std::string_view query;
        std::string_view reply;
        std::function<void(bitget::BitgetClient&)> check;
    };
    const Symbol trx = Symbol::make("TRX", "USDT");
    const Case cases[] = {
        // The row has no "price": "priceAvg" is the order price, "basePrice"
        // the fill price (0: none yet); the market is written in lower case.
        {"https://www.bitget.com/api-doc/spot/trade/Get-Unfilled-Orders", "/api/v2/spot/trade/unfilled-orders", "",
         R"({
"code": "00000",
"message": "success",
"data": [
{
"userId": "**********",
"symbol": "btcusdt",
"orderId": "2222222",
"clientOid": "xxxxxxx",
"priceAvg": "34829.12",
"size": "1",
"orderType": "limit",
"side": "buy",
"status": "new",
"basePrice": "0",
"baseVolume": "0",
"quoteVolume": "0",
"enterPointSource": "WEB",
"cTime": "1622697148"
}
]
})",
         [&](bitget::BitgetClient& c) {
             EXPECT_EQ(c.open_orders(std::nullopt),
                       (std::vector<Order>{{"2222222", "xxxxxxx", btc_usdt, Side::Buy, OrderType::Limit,
                                            OrderStatus::New, dec("1"), dec("0"), dec("34829.12"), std::nullopt}}));
         }},
        // A market buy of 10 USDT: its size is the quote amount, so its
        // quantity is the 142.9015 TRX that filled.
        {"https://www.bitget.com/api-doc/spot/trade/Get-Order-Info", "/api/v2/spot/trade/orderInfo",
         "orderId=121211212122",
         R"({
    "code": "00000",
    "msg": "success",
    "requestTime": 1684492945476,
    "data": [
        {
            "userId": "**********",
            "symbol": "TRXUSDT",
            "orderId": "121211212122",
            "clientOid": "1-2-1-2-1",
            "price": "0",
            "size": "10.0000000000000000",
            "orderType": "market",
            "side": "buy",
            "status": "full_fill",
            "priceAvg": "0.0699782527055350",
            "baseVolume": "142.9015000000000000",
            "quoteVolume": "9.9999972790000000",
            "enterPointSource": "API",
            "feeDetail": "{\"BGB\":{\"deduction\":true,\"feeCoinCode\":\"BGB\",\"totalDeductionFee\":-0.017118519726,\"totalFee\":-0.017118519726}}",
            "orderSource": "market",
            "cTime": "1690196141868",
            "uTime": "1690196141868"
        }
    ]
})",
         [&](bitget::BitgetClient& c) {
             EXPECT_EQ(c.query_order(trx, "121211212122"),
                       (Order{"121211212122", "1-2-1-2-1", trx, Side::Buy, OrderType::Market, OrderStatus::Filled,
                              dec("142.9015"), dec("142.9015"), std::nullopt, dec("0.0699782527055350")}));
         }},
        {"https://www.bitget.com/api-doc/spot/account/Get-Account-Assets", "/api/v2/spot/account/assets", "",
         R"({
    "code": "00000",
    "message": "success",
    "data": [
        {
            "coin": "usdt",
            "available": "0",
            "frozen": "0",
            "locked": "0",
            "limitAvailable": "0",
            "uTime": "1622697148"
        }
    ]
})",
         [&](bitget::BitgetClient& c) {
             EXPECT_EQ(c.balances(), (std::vector<Balance>{{"USDT", dec("0"), dec("0")}}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        expect_get(c.path, c.query, c.reply);
        c.check(spot());
    }
}

TEST_F(BitgetExamples, StreamPushesReadAsPublished) {
    struct Case {
        std::string_view page;
        std::string_view frame;
        std::vector<Event> expected;
    };
    const SymbolIndex subscribed = {{"BTCUSDT", btc_usdt}, {"ETHUSDT", Symbol::make("ETH", "USDT")}};
    const Symbol eth = Symbol::make("ETH", "USDT");
    const Case cases[] = {
        {"https://www.bitget.com/api-doc/contract/websocket/public/New-Trades-Channel",
         R"({
    "action": "snapshot",
    "arg": {
        "instType": "USDT-FUTURES",
        "channel": "trade",
        "instId": "BTCUSDT"
    },
    "data": [
        {
            "ts": "1695716760565",
            "price": "27000.5",
            "size": "0.001",
            "side": "buy",
            "tradeId": "1111111111"
        },
        {
            "ts": "1695716759514",
            "price": "27000.0",
            "size": "0.001",
            "side": "sell",
            "tradeId": "1111111111"
        }
    ],
    "ts": 1695716761589
})",
         {TradePrint{btc_usdt, dec("27000.5"), dec("0.001"), Side::Buy, 1695716760565},
          TradePrint{btc_usdt, dec("27000.0"), dec("0.001"), Side::Sell, 1695716759514}}},
        {"https://www.bitget.com/api-doc/spot/websocket/public/Tickers-Channel",
         R"({
    "action": "snapshot",
    "arg": {
        "instType": "SPOT",
        "channel": "ticker",
        "instId": "ETHUSDT"
    },
    "data": [
        {
            "instId": "ETHUSDT",
            "lastPr": "2200.10",
            "open24h": "0.00",
            "high24h": "0.00",
            "low24h": "0.00",
            "change24h": "0.00",
            "bidPr": "1792",
            "askPr": "2200.1",
            "bidSz": "0.0084",
            "askSz": "19740.8811",
            "baseVolume": "0.0000",
            "quoteVolume": "0.0000",
            "openUtc": "0.00",
            "changeUtc24h": "0",
            "ts": "1695702438018"
        }
    ],
    "ts": 1695702438029
})",
         {Ticker{eth, dec("2200.10"), dec("1792"), dec("2200.1"), dec("0.0000"), 1695702438018}}},
        {"https://www.bitget.com/api-doc/spot/websocket/public/Trades-Channel (subscribe answer)",
         R"({
    "event": "subscribe",
    "arg": {
        "instType": "SPOT",
        "channel": "trade",
        "instId": "BTCUSDT"
    }
})",
         {}},
        {"https://www.bitget.com/api-doc/spot/websocket/private/Account-Channel",
         R"({
    "action": "snapshot",
    "arg": {
        "instType": "SPOT",
        "channel": "account",
        "coin": "default"
    },
    "data": [
        {
            "coin": "USDT",
            "available": "100000",
            "frozen": "0",
            "locked": "0",
            "limitAvailable": "0",
            "uTime":"1697092295506"
        }
    ],
    "ts": 1695713887792
})",
         {std::vector<Balance>{{"USDT", dec("100000"), dec("0")}}}},
        {"https://www.bitget.com/api-doc/contract/websocket/private/Account-Channel",
         R"({
    "action": "snapshot",
    "arg": {
        "instType": "USDT-FUTURES",
        "channel": "account",
        "coin": "default"
    },
    "data": [
        {
            "marginCoin": "USDT",
            "frozen": "0.00000000",
            "available": "11490.16841069",
            "maxOpenPosAvailable": "10940.45841069",
            "maxTransferOut": "10940.45841069",
            "equity": "11489.96841069",
            "usdtEquity": "11489.968410691679"
        }
    ],
    "ts": 1695717225146
})",
         {std::vector<Balance>{{"USDT", dec("11490.16841069"), dec("0.00000000")}}}},
        {"https://www.bitget.com/api-doc/contract/websocket/private/Account-Channel (subscribe answer)",
         R"({
    "event": "subscribe",
    "arg": {
        "instType": "USDT-FUTURES",
        "channel": "account",
        "coin": "default"
    }
})",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        std::vector<Event> events;
        ASSERT_TRUE(bitget::parse_push(c.frame, subscribed, events));
        EXPECT_EQ(testing::texts(events), testing::texts(c.expected));
    }
}

}  // namespace
}  // namespace tolvan
