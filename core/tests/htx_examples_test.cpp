// HTX's own published example replies, kept as the documentation shows
// them, through the client's operations. All are from the spot API page
// https://huobiapi.github.io/docs/spot/v1/cn/; each names its section.
#include <gtest/gtest.h>

#include "exchanges/htx/client.hpp"
#include "support/fakes.hpp"
#include "support/htx_rest.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

// "聚合行情（Ticker）", GET /market/detail/merged.
constexpr std::string_view kTickerExample = R"({
    "ch": "market.btcusdt.detail.merged",
    "status": "ok",
    "ts": 1629788763750,
    "tick": {
        "id": 272156789143,
        "version": 272156789143,
        "open": 50080.0,
        "close": 49820.92,
        "low": 48767.0,
        "high": 50500.0,
        "amount": 12055.365781937457,
        "vol": 5.985618685709001E8,
        "count": 420573,
        "bid": [
            49819.48,
            2.58112
        ],
        "ask": [
            49819.49,
            0.002411
        ]
    }
})";

// "K 线数据（蜡烛图）", GET /market/history/kline: two candles, newest first.
constexpr std::string_view kKlineExample = R"({
    "ch": "market.btcusdt.kline.5min",
    "status": "ok",
    "ts": 1629769247172,
    "data": [
        {
            "id": 1629769200,
            "open": 49056.37,
            "close": 49025.51,
            "low": 49022.86,
            "high": 49056.38,
            "amount": 3.946281917950917,
            "vol": 193489.67275732,
            "count": 196
        },
        {
            "id": 1629768900,
            "open": 48994.61,
            "close": 49056.37,
            "low": 48966.72,
            "high": 49072.46,
            "amount": 30.72223099519689,
            "vol": 1505870.732227976,
            "count": 1504
        }
    ]
})";

// "市场深度数据", GET /market/depth: one size in exponent notation.
constexpr std::string_view kDepthExample = R"({
    "ch": "market.btcusdt.depth.step0",
    "status": "ok",
    "ts": 1629790438801,
    "tick": {
        "ts": 1629790438215,
        "version": 136107114472,
        "bids": [
            [
                49790.87,
                0.779876
            ],
            [
                49785.9,
                1.82E-4
            ],
            [
                49784.48,
                0.002758
            ],
            [
                49784.29,
                0.05
            ],
            [
                49783.06,
                0.005038
            ]
        ],
        "asks": [
            [
                49790.88,
                2.980472
            ],
            [
                49790.89,
                0.006613
            ],
            [
                49792.16,
                0.080302
            ],
            [
                49792.67,
                0.030112
            ],
            [
                49793.23,
                0.043103
            ]
        ]
    }
})";

// "账户信息", GET /v1/account/accounts.
constexpr std::string_view kAccountsExample = R"({
    "status": "ok",
    "data": [
        {
            "id": 10000001,
            "type": "spot",
            "subtype": "",
            "state": "working"
        },
        {
            "id": 10000002,
            "type": "otc",
            "subtype": "",
            "state": "working"
        },
        {
            "id": 10000003,
            "type": "point",
            "subtype": "",
            "state": "working"
        }
    ]
})";

// "账户余额", GET /v1/account/accounts/{account-id}/balance.
constexpr std::string_view kBalanceExample = R"({
    "status": "ok",
    "data": {
        "id": 1000001,
        "type": "spot",
        "state": "working",
        "list": [
            {
                "currency": "usdt",
                "type": "trade",
                "balance": "91.850043797676510303",
                "seq-num": "477"
            },
            {
                "currency": "usdt",
                "type": "frozen",
                "balance": "5.160000000000000015",
                "seq-num": "477"
            },
            {
                "currency": "poly",
                "type": "trade",
                "balance": "147.928994082840236",
                "seq-num": "2"
            }
        ]
    }
})";

// "下单", POST /v1/order/orders/place. The example shows only "data"; the
// venue's replies carry "status" too, and a reply without it is no success.
constexpr std::string_view kPlaceExample = R"({  
  "data": "59378"
})";

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

class HtxExamples : public testing::HtxRestTest {
protected:
    void expect_example_account() {
        expect_signed(false, HttpMethod::Get, "/v1/account/accounts", "", "", kAccountsExample);
    }
};

TEST_F(HtxExamples, MarketDataExamplesRead) {
    {
        htx::HtxClient& client = spot();
        expect_public(false, "/market/detail/merged", "symbol=btcusdt", kTickerExample);
        EXPECT_EQ(client.ticker(btc_usdt),
                  Result<Ticker>(Ticker{btc_usdt, dec("49820.92"), dec("49819.48"), dec("49819.49"),
                                        dec("598561868.5709001"), 1629788763750}));
    }
    {
        htx::HtxClient& client = spot();
        expect_public(false, "/market/history/kline", "symbol=btcusdt&period=5min&size=2", kKlineExample);
        EXPECT_EQ(client.klines(btc_usdt, "5m", 2),
                  Result<std::vector<Candle>>(std::vector<Candle>{
                      Candle::make(1629768900000, 48994.61, 49072.46, 48966.72, 49056.37, 30.72223099519689).value(),
                      Candle::make(1629769200000, 49056.37, 49056.38, 49022.86, 49025.51, 3.946281917950917).value(),
                  }));
    }
    {
        htx::HtxClient& client = spot();
        expect_public(false, "/market/depth", "symbol=btcusdt&type=step0", kDepthExample);
        const auto level = [](std::string_view price, std::string_view quantity) {
            return BookLevel{dec(price), dec(quantity)};
        };
        EXPECT_EQ(client.order_book(btc_usdt, 5),
                  Result<OrderBookSnapshot>(OrderBookSnapshot{
                      btc_usdt,
                      136107114472,
                      {level("49790.87", "0.779876"), level("49785.9", "0.000182"), level("49784.48", "0.002758"),
                       level("49784.29", "0.05"), level("49783.06", "0.005038")},
                      {level("49790.88", "2.980472"), level("49790.89", "0.006613"), level("49792.16", "0.080302"),
                       level("49792.67", "0.030112"), level("49793.23", "0.043103")},
                      1629790438215}));
    }
}

TEST_F(HtxExamples, AccountExamplesRead) {
    htx::HtxClient& client = spot();
    expect_example_account();
    expect_signed(false, HttpMethod::Get, "/v1/account/accounts/10000001/balance", "", "", kBalanceExample);
    EXPECT_EQ(client.balances(), Result<std::vector<Balance>>(std::vector<Balance>{
                                     Balance{"poly", dec("147.928994082840236"), dec("0")},
                                     Balance{"usdt", dec("91.850043797676510303"), dec("5.160000000000000015")},
                                 }));
}

TEST_F(HtxExamples, ThePlacementExampleWithoutStatusIsNoSuccess) {
    htx::HtxClient& client = spot();
    expect_example_account();
    expect_post(false, "/v1/order/orders/place",
                R"({"account-id":"10000001","amount":"1","price":"10","symbol":"btcusdt","type":"buy-limit"})",
                kPlaceExample);
    EXPECT_EQ(client.place_order(testing::limit("1", "10")), Result<Order>(fail(ExchangeError::venue("", ""))));
}

}  // namespace
}  // namespace tolvan
