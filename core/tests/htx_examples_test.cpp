// HTX's own published example replies, kept as the documentation shows
// them, through the client's operations. The REST ones are from the spot
// API page https://huobiapi.github.io/docs/spot/v1/cn/, each naming its
// section; the /ws/v2 ones from the venue's announcements of that endpoint.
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

// https://www.htx.com/support/900000014146 ("HTX will include two new
// subscription topics in existing Websocket API"): the server's heartbeat
// and the answer to a successful authentication.
constexpr std::string_view kV2PingExample = R"({ "action": "ping", "data": { "ts": 1575537778295 }})";
constexpr std::string_view kV2AuthExample = R"({ "action": "req", "code": 200, "ch": "auth", "data": {}})";
// https://www.huobi.com/support/en-us/detail/900000499563/ (the v2 order
// update topic "orders#${symbol}"): the answer to a subscription.
constexpr std::string_view kV2SubExample = R"({
      "action": "sub",
      "code": 200,
      "ch": " orders#btcusdt",
      "data": {}
})";

// https://huobiapi.github.io/docs/spot/v1/en/#subscribe-order-updates
// ("Example of a Data Update"): a conditional order's failed trigger, its
// deletion before triggering, and an order's creation.
constexpr std::string_view kTriggerFailedExample =
    R"j({     "action":"push",     "ch":"orders#btcusdt",     "data":      {         "orderSide":"buy",         "lastActTime":1583853365586,         "clientOrderId":"abc123",         "orderStatus":"rejected",         "symbol":"btcusdt",         "eventType":"trigger",         "errCode": 2002,         "errMessage":"invalid.client.order.id (NT)"     } })j";
constexpr std::string_view kDeletionExample =
    R"({     "action":"push",     "ch":"orders#btcusdt",     "data":     {         "orderSide":"buy",         "lastActTime":1583853365586,         "clientOrderId":"abc123",         "orderStatus":"canceled",         "symbol":"btcusdt",         "eventType":"deletion"     } })";
constexpr std::string_view kCreationExample =
    R"({     "action":"push",     "ch":"orders#btcusdt",     "data":     {         "orderSize":"2.000000000000000000",         "orderCreateTime":1583853365586,         "accountld":992701,         "orderPrice":"77.000000000000000000",         "type":"sell-limit",         "orderId":27163533,         "clientOrderId":"abc123",         "orderSource":"spot-api",         "orderStatus":"submitted",         "symbol":"btcusdt",         "eventType":"creation"      } })";

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

class HtxExamples : public testing::HtxRestTest {
protected:
    void expect_example_account() {
        expect_signed(false, HttpMethod::Get, "/v1/account/accounts", "", "", kAccountsExample);
    }

    // A spot client whose private stream is open: its login answered with
    // the published success.
    htx::HtxClient& with_private_stream() {
        htx::HtxClient& client = spot();
        client.with_ws_connector(connector.connector());
        connection = connector.prepare();
        connection->on_send([](testing::FakeWsConnection& c, const std::string& text) {
            if (text.find(R"("ch":"auth")") != std::string::npos) c.push_text(std::string(kV2AuthExample));
        });
        EXPECT_TRUE(client.subscribe_user_data());
        return client;
    }

    testing::FakeWsConnector connector;
    std::shared_ptr<testing::FakeWsConnection> connection;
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

TEST_F(HtxExamples, ThePrivateStreamExamplesLogInAreAnsweredAndGiveNoEvent) {
    htx::HtxClient& client = with_private_stream();
    const std::size_t sent = connection->sent().size();
    connection->push_text(std::string(kV2SubExample));
    connection->push_text(std::string(kV2PingExample));
    EXPECT_TRUE(client.poll_events().empty());
    ASSERT_EQ(connection->sent().size(), sent + 1);
    EXPECT_EQ(connection->sent().back(), R"({"action":"pong","data":{"ts":1575537778295}})");
}

// The conditional order's pushes name it by the client order id it was
// placed under and carry no kind: it reads as the stop-limit placed.
TEST_F(HtxExamples, TheOrderUpdateExamplesReadWithTheKindPlaced) {
    htx::HtxClient& client = with_private_stream();
    expect_example_account();
    expect_post(false, "/v2/algo-orders",
                R"({"accountId":10000001,"clientOrderId":"abc123","orderPrice":"70","orderSide":"buy",)"
                R"("orderSize":"1","orderType":"limit","stopPrice":"69","symbol":"btcusdt"})",
                R"({"code":200,"data":{"clientOrderId":"abc123"}})");
    OrderRequest stop_limit = testing::with(testing::order_of(OrderType::StopLimit, "1", "70"), [](OrderRequest& r) {
        r.stop_price = dec("69");
        r.client_order_id = "abc123";
    });
    ASSERT_TRUE(client.place_order(stop_limit));
    for (std::string_view example : {kTriggerFailedExample, kDeletionExample, kCreationExample}) {
        connection->push_text(std::string(example));
    }
    const Symbol btc_usdt = Symbol::make("BTC", "USDT");
    const auto conditional = [&](OrderStatus status) {
        return Event(Order{"abc123", "abc123", btc_usdt, Side::Buy, OrderType::StopLimit, status, Decimal(), Decimal(),
                           std::nullopt, std::nullopt});
    };
    EXPECT_EQ(client.poll_events(),
              (std::vector<Event>{conditional(OrderStatus::Rejected), conditional(OrderStatus::Canceled),
                                  Event(Order{"27163533", "abc123", btc_usdt, Side::Sell, OrderType::Limit,
                                              OrderStatus::New, dec("2.000000000000000000"), Decimal(),
                                              dec("77.000000000000000000"), std::nullopt})}));
}

}  // namespace
}  // namespace tolvan
