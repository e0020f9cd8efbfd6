// The Bybit client's request paths through the scripted transport: hosts,
// the signing headers byte for byte (the venue's example plaintexts), market
// routing, missing credentials, and how replies of any status are read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exchanges/bybit/client.hpp"
#include "support/bybit_signed.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::ScriptedTransport;

class BybitClientTest : public testing::BybitSignedTest {};

// The venue's example plaintexts ("Integration Guidance": key XXXXXXXXXX,
// window 5000) under the secret 22582BD0CFF14C41EDBF1AB98506286D; the
// signatures were computed apart from this code with Python's hmac module.
TEST_F(BybitClientTest, ExamplePlaintextsAreSignedByteForByte) {
    ScriptedTransport example;
    testing::FixedClock example_clock{1658384314791};
    HttpRequest get;
    get.url = "https://api.bybit.com/v5/order/realtime?category=option&symbol=BTC-29JUL22-25000-C";
    get.with_header("X-BAPI-API-KEY", "XXXXXXXXXX")
        .with_header("X-BAPI-TIMESTAMP", "1658384314791")
        .with_header("X-BAPI-RECV-WINDOW", "5000")
        .with_header("X-BAPI-SIGN", "6ffe92d55e809d8723ee51ed95f03ba8174b905fcdfc37542d56aa0d03b8ffbc");
    example.expect(get, http_reply(200, R"({"retCode":0,"result":{"list":[]}})"));
    HttpRequest post;
    post.method = HttpMethod::Post;
    post.url = "https://api.bybit.com/v5/order/create";
    post.with_header("X-BAPI-API-KEY", "XXXXXXXXXX")
        .with_header("X-BAPI-TIMESTAMP", "1658385579423")
        .with_header("X-BAPI-RECV-WINDOW", "5000")
        .with_header("X-BAPI-SIGN", "243989bd642dabd9469167c4198880c829df31a8b64ca6c94694b3cbabbf9c00")
        .with_header("Content-Type", "application/json");
    post.body =
        R"({"category":"spot","orderType":"Limit","price":"15600","qty":"0.1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})";
    example.expect(post, http_reply(200, R"({"retCode":0,"result":{"orderId":"1321003749386327552"}})"));

    bybit::BybitClient client(example.transport(), ConnectOptions{},
                              Credentials{SecretText("XXXXXXXXXX"), SecretText("22582BD0CFF14C41EDBF1AB98506286D"), {}, {}},
                              example_clock.clock());
    auto listed = client.signed_request(HttpMethod::Get, "/v5/order/realtime", "category=option&symbol=BTC-29JUL22-25000-C", "");
    ASSERT_TRUE(listed) << listed.error().to_string();

    example_clock.set(1658385579423);
    OrderRequest buy;
    buy.symbol = Symbol::make("BTC", "USDT");
    buy.order_type = OrderType::Limit;
    buy.quantity = dec("0.1");
    buy.price = dec("15600");
    auto placed = client.place_order(buy);
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(placed->id, "1321003749386327552");
}

TEST_F(BybitClientTest, HostsCategoryAndNameAreFixedAtConstruction) {
    struct Case {
        std::string_view name;
        MarketKind market;
        bool testnet;
        std::string_view base_url;
        std::string_view category;
    };
    const Case cases[] = {
        {"spot", MarketKind::Spot, false, "https://api.bybit.com", "spot"},
        {"linear", MarketKind::UsdMFutures, false, "https://api.bybit.com", "linear"},
        {"testnet spot", MarketKind::Spot, true, "https://api-testnet.bybit.com", "spot"},
        {"testnet linear", MarketKind::UsdMFutures, true, "https://api-testnet.bybit.com", "linear"},
        {"inverse", MarketKind::CoinMFutures, false, "https://api.bybit.com", "inverse"},
        {"margin", MarketKind::Margin, false, "https://api.bybit.com", "spot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectOptions options;
        options.market = c.market;
        options.testnet = c.testnet;
        bybit::BybitClient client(script.transport(), options, std::nullopt);
        EXPECT_EQ(client.base_url(), c.base_url);
        EXPECT_EQ(client.category(), c.category);
        EXPECT_EQ(client.name(), "bybit");
    }
}

TEST_F(BybitClientTest, SignedRequestsCarryTheFourHeadersAndSignWhatIsSent) {
    // GET: the query is in the URL and signed; no body, no content type.
    expect_get("/v5/account/wallet-balance", "accountType=UNIFIED", ok(R"({"list":[{"coin":[]}]})"));
    ASSERT_TRUE(spot().balances());
    // POST: the body is signed, the URL has no "?", and the content type
    // comes last.
    expect_post("/v5/order/cancel", R"({"category":"spot","orderId":"1","symbol":"BTCUSDT"})", ok("{}"));
    ASSERT_TRUE(spot().cancel_order(btc_usdt, "1"));
    // Caller text in a query is percent-encoded, and signed as encoded.
    expect_get("/v5/order/realtime", "category=spot&symbol=BTCUSDT&orderId=1%262%3D%20x", ok(R"({"list":[]})"));
    EXPECT_EQ(spot().query_order(btc_usdt, "1&2= x").error(), ExchangeError::not_found("order 1&2= x"));
    // A receive window other than 5000 is sent and signed as given.
    ConnectOptions options;
    options.recv_window = 20000;
    HttpRequest wide;
    wide.url = "https://api.bybit.com/v5/account/wallet-balance?accountType=UNIFIED";
    wide.with_header("X-BAPI-API-KEY", kApiKey)
        .with_header("X-BAPI-TIMESTAMP", "1700000000000")
        .with_header("X-BAPI-RECV-WINDOW", "20000")
        .with_header("X-BAPI-SIGN", hmac_sha256_hex(kApiSecret, "1700000000000key20000accountType=UNIFIED"));
    script.expect(wide, http_reply(200, ok(R"({"list":[{"coin":[]}]})")));
    bybit::BybitClient wide_client(script.transport(), options, Credentials{SecretText(kApiKey), SecretText(kApiSecret), {}, {}},
                                   clock.clock());
    EXPECT_TRUE(wide_client.balances());
}

TEST_F(BybitClientTest, PublicRequestsCarryNoHeadersAndNeedNoCredentials) {
    expect_public("/v5/market/tickers", "category=linear&symbol=BTCUSDT",
                  ok(R"({"list":[{"lastPrice":"1","bid1Price":"1","ask1Price":"1","volume24h":"1"}]})"));
    auto& anonymous = client(MarketKind::UsdMFutures, PositionMode::OneWay, false);
    EXPECT_TRUE(anonymous.ticker(btc_usdt));
    // Signed calls of the same client are refused before anything is sent.
    EXPECT_EQ(anonymous.balances().error(),
              ExchangeError::invalid_credentials("signed endpoint requires credentials"));
    EXPECT_EQ(anonymous.cancel_order(btc_usdt, "1").error(),
              ExchangeError::invalid_credentials("signed endpoint requires credentials"));
    EXPECT_EQ(script.received().size(), 1u);
}

TEST_F(BybitClientTest, OtherMarketsAreRefusedBeforeAnythingIsSent) {
    const std::string inverse =
        "exchange error (code unsupported): Bybit: coin-margined (inverse) futures is not routed by this client; the "
        "request would reach                  a different market than the one asked for";
    const std::string margin =
        "exchange error (code unsupported): Bybit: the margin market is not routed by this client; the request would "
        "reach                  a different market than the one asked for";
    for (auto [market, text] : {std::pair{MarketKind::CoinMFutures, inverse}, std::pair{MarketKind::Margin, margin}}) {
        SCOPED_TRACE(text);
        auto& c = client(market);
        EXPECT_EQ(c.ticker(btc_usdt).error().to_string(), text);
        EXPECT_EQ(c.klines(btc_usdt, "1m", 10).error().to_string(), text);
        EXPECT_EQ(c.order_book(btc_usdt, 5).error().to_string(), text);
        EXPECT_EQ(c.balances().error().to_string(), text);
        EXPECT_EQ(c.positions(std::nullopt).error().to_string(), text);
        EXPECT_EQ(c.cancel_batch(btc_usdt, {"1"}).error().to_string(), text);
        // An order that fails its own checks reports that instead.
        OrderRequest empty;
        empty.symbol = btc_usdt;
        EXPECT_EQ(c.place_order(empty).error().to_string(), "invalid order: quantity must be positive");
        auto& anonymous = client(market, PositionMode::OneWay, false);
        EXPECT_EQ(anonymous.balances().error().to_string(), text);
    }
    EXPECT_EQ(script.received().size(), 0u);
}

TEST_F(BybitClientTest, RepliesAreReadByTheirEnvelopeWhateverTheStatus) {
    const std::string_view wallet = "/v5/account/wallet-balance";
    const std::string_view query = "accountType=UNIFIED";
    struct Case {
        std::string_view name;
        Result<HttpResponse> reply;
        std::string expected;
    };
    const Case cases[] = {
        {"HTTP 500 carrying retCode 0 is a success", http_reply(500, ok(R"({"list":[{"coin":[]}]})")), "ok"},
        {"HTTP 200 carrying a refusal", http_reply(200, R"({"retCode":10004,"retMsg":"error sign!","result":{}})"),
         "authentication failed: error sign!"},
        {"10001 is a parameter error", http_reply(200, R"({"retCode":10001})"), "exchange error (code 10001): "},
        {"lack of funds whatever the message", http_reply(200, R"({"retCode":110007,"retMsg":"x"})"),
         "insufficient balance"},
        {"negative codes are venue errors", http_reply(200, R"({"retCode":-1,"retMsg":"expired"})"),
         "exchange error (code -1): expired"},
        {"rate limited with the advised wait", http_reply(403, R"({"retCode":10006,"retMsg":"Too many visits!"})", {{"retry-after", "2"}}),
         "rate limited (retry after 2.0s)"},
        {"rate limited without a wait", http_reply(200, R"({"retCode":10006,"retMsg":"Too many visits!"})"), "rate limited"},
        {"HTML outside 2xx", http_reply(502, "<html>bad gateway</html>"), "exchange error (code 502): <html>bad gateway</html>"},
        {"not JSON inside 2xx", http_reply(200, "<html>"),
         "deserialization error: expected value at line 1 column 1 (body: <html>)"},
        {"retCode as a string", http_reply(200, R"({"retCode":"0","result":{}})"),
         R"(deserialization error: invalid type: string "0", expected i64 at line 1 column 14 (body: {"retCode":"0","result":{}}))"},
        {"a result that is no wallet", http_reply(200, R"({"retCode":0,"result":null})"),
         "deserialization error: invalid type: unit value, expected struct WalletBalance"},
        {"the transport's failure unchanged", fail(ExchangeError::timeout()), "request timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) {
            script.expect(signed_request(HttpMethod::Get, wallet, query), *c.reply);
        } else {
            script.expect(signed_request(HttpMethod::Get, wallet, query), c.reply.error());
        }
        auto balances = spot().balances();
        EXPECT_EQ(balances ? "ok" : balances.error().to_string(), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
