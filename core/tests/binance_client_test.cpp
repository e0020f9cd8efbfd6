// The Binance client's request paths: signing, endpoints, routing, and the
// mapping of the venue's error replies, all through the scripted transport.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exchanges/binance/client.hpp"
#include "exchanges/helpers.hpp"
#include "throttle.hpp"
#include "support/binance_ws.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using tolvan::QueryBuilder;
using testing::example_credentials;
using testing::FixedClock;
using testing::http_reply;
using testing::kExampleApiKey;
using testing::kExampleTime;
using testing::ScriptedTransport;

ConnectOptions options_for(MarketKind market, bool testnet = false, std::uint64_t recv_window = 5000) {
    ConnectOptions options;
    options.market = market;
    options.testnet = testnet;
    options.recv_window = recv_window;
    return options;
}

HttpRequest request(HttpMethod method, std::string url, bool keyed) {
    HttpRequest r;
    r.method = method;
    r.url = std::move(url);
    if (keyed) r.with_header("X-MBX-APIKEY", kExampleApiKey);
    return r;
}

class BinanceClientTest : public ::testing::Test {
protected:
    std::unique_ptr<binance::BinanceClient> make(const ConnectOptions& options, bool with_credentials = true) {
        std::optional<Credentials> credentials;
        if (with_credentials) credentials = example_credentials();
        return std::make_unique<binance::BinanceClient>(script.transport(), options, std::move(credentials), clock.clock());
    }

    ScriptedTransport script;
    FixedClock clock{kExampleTime};
};

TEST_F(BinanceClientTest, PublishedSigningExampleReproducesByteForByte) {
    script.expect(request(HttpMethod::Post,
                          "https://api.binance.com/api/v3/order?symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC"
                          "&quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559"
                          "&signature=c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71",
                          true),
                  http_reply(200, R"({"orderId":1})"));
    auto client = make(options_for(MarketKind::Spot));
    const std::string query = QueryBuilder()
                                  .add("symbol", "LTCBTC")
                                  .add("side", "BUY")
                                  .add("type", "LIMIT")
                                  .add("timeInForce", "GTC")
                                  .add("quantity", 1)
                                  .add("price", "0.1")
                                  .text();
    EXPECT_EQ(client->signed_request(HttpMethod::Post, "/api/v3/order", query), R"({"orderId":1})");
}

TEST_F(BinanceClientTest, SignedRequestsSignExactlyTheTextSent) {
    // Signatures computed independently (Python's hmac) over the URL's query.
    struct Case {
        ConnectOptions options;
        std::uint64_t now;
        HttpMethod method;
        std::string_view path;
        std::string query;
        std::string url;
    };
    const Case cases[] = {
        // An empty query signs the receive window and timestamp alone.
        {options_for(MarketKind::Spot), kExampleTime, HttpMethod::Get, "/api/v3/account", "",
         "https://api.binance.com/api/v3/account?recvWindow=5000&timestamp=1499827319559"
         "&signature=82f4e72e95e63d666b6da651e82a701722ad8a785a169318d91f36f279c55821"},
        // The receive window comes from the options; USD-M testnet origin.
        {options_for(MarketKind::UsdMFutures, true, 10000), 1700000000000, HttpMethod::Delete, "/fapi/v1/order",
         QueryBuilder().add("symbol", "BTCUSDT").add("orderId", "42").text(),
         "https://testnet.binancefuture.com/fapi/v1/order?symbol=BTCUSDT&orderId=42&recvWindow=10000"
         "&timestamp=1700000000000&signature=5b070325e277d6d2fee7c9b011746aa0c18d9dafa908f129ffb1b504157f308f"},
        // Text outside the unreserved set is percent-encoded before signing,
        // so it can add no parameter and a symbol outside ASCII signs right.
        {options_for(MarketKind::Spot, true), kExampleTime, HttpMethod::Post, "/api/v3/order",
         QueryBuilder().add("symbol", "币安USDT").add("newClientOrderId", "a&b=c d~x").text(),
         "https://testnet.binance.vision/api/v3/order?symbol=%E5%B8%81%E5%AE%89USDT"
         "&newClientOrderId=a%26b%3Dc%20d~x&recvWindow=5000&timestamp=1499827319559"
         "&signature=97671c04ab929333038666f5c4da38448a75ee1d9646544ec08260c994ae3896"},
        {options_for(MarketKind::UsdMFutures), 1, HttpMethod::Post, "/fapi/v1/leverage",
         QueryBuilder().add("symbol", "BTCUSDT").add("leverage", 20u).text(),
         "https://fapi.binance.com/fapi/v1/leverage?symbol=BTCUSDT&leverage=20&recvWindow=5000&timestamp=1"
         "&signature=49b9f1ffe3ffad484334164a987227c64ba409b2ec063d45b5b74b530dd03e14"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        clock.set(c.now);
        script.expect(request(c.method, c.url, true), http_reply(200, "ok"));
        EXPECT_EQ(make(c.options)->signed_request(c.method, c.path, c.query), "ok");
    }
}

TEST_F(BinanceClientTest, WithoutCredentialsSignedCallsAreRefusedAndPublicDataStillFlows) {
    auto client = make(options_for(MarketKind::Spot), false);
    // Nothing is scripted for the refusal: any request would fail the test.
    EXPECT_EQ(client->signed_request(HttpMethod::Get, "/api/v3/account", ""),
              fail(ExchangeError::invalid_credentials("signed endpoint requires credentials")));
    script.expect(request(HttpMethod::Get, "https://api.binance.com/api/v3/ping", false), http_reply(200, "{}"));
    EXPECT_EQ(client->public_get("/api/v3/ping", ""), "{}");  // no "?" without a query
}

TEST_F(BinanceClientTest, OtherMarketKindsAreRefusedBeforeAnythingIsSent) {
    for (MarketKind market : {MarketKind::CoinMFutures, MarketKind::Margin}) {
        SCOPED_TRACE(variant_name(market));
        const auto refusal = check_market_routed("Binance", market, {MarketKind::Spot, MarketKind::UsdMFutures});
        ASSERT_FALSE(refusal);
        auto client = make(options_for(market));
        EXPECT_EQ(client->base_url(), "https://api.binance.com");
        EXPECT_EQ(make(options_for(market, true))->base_url(), "https://testnet.binance.vision");
        const Symbol btc = Symbol::make("BTC", "USDT");
        EXPECT_EQ(client->signed_request(HttpMethod::Get, "/api/v3/account", "").error(), refusal.error());
        EXPECT_EQ(client->public_get("/api/v3/ping", "").error(), refusal.error());
        EXPECT_EQ(client->ticker(btc).error(), refusal.error());
        EXPECT_EQ(client->klines(btc, "1m", 1).error(), refusal.error());
        EXPECT_EQ(client->order_book(btc, 5).error(), refusal.error());
    }
    // Without credentials the routing refusal still comes first.
    EXPECT_EQ(make(options_for(MarketKind::Margin), false)->signed_request(HttpMethod::Get, "/x", "").error().code(),
              "unsupported");
}

TEST_F(BinanceClientTest, EndpointsFollowMarketAndTestnetFlag) {
    struct Case {
        MarketKind market;
        bool testnet;
        std::string_view rest;
        std::string_view stream;
        std::string_view ws_api;
    };
    const Case cases[] = {
        {MarketKind::Spot, false, "https://api.binance.com", "wss://stream.binance.com:9443/ws",
         "wss://ws-api.binance.com:443/ws-api/v3"},
        {MarketKind::Spot, true, "https://testnet.binance.vision", "wss://stream.testnet.binance.vision/ws",
         "wss://ws-api.testnet.binance.vision/ws-api/v3"},
        {MarketKind::UsdMFutures, false, "https://fapi.binance.com", "wss://fstream.binance.com/ws",
         "wss://ws-fapi.binance.com/ws-fapi/v1"},
        {MarketKind::UsdMFutures, true, "https://testnet.binancefuture.com", "wss://stream.binancefuture.com/ws",
         "wss://testnet.binancefuture.com/ws-fapi/v1"},
        // Every market but USD-M takes the spot column.
        {MarketKind::CoinMFutures, false, "https://api.binance.com", "wss://stream.binance.com:9443/ws",
         "wss://ws-api.binance.com:443/ws-api/v3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        auto client = make(options_for(c.market, c.testnet));
        EXPECT_EQ(client->name(), "binance");
        EXPECT_EQ(client->base_url(), c.rest);
        EXPECT_EQ(client->market_stream_url(), c.stream);
        EXPECT_EQ(client->ws_api_url(), c.ws_api);
    }
}

TEST_F(BinanceClientTest, VenueErrorRepliesMapByCode) {
    const std::string ticker_url = "https://api.binance.com/api/v3/ticker/24hr?symbol=BTCUSDT";
    const std::string account_url =
        "https://api.binance.com/api/v3/account?recvWindow=5000&timestamp=1499827319559"
        "&signature=82f4e72e95e63d666b6da651e82a701722ad8a785a169318d91f36f279c55821";
    auto object = [](std::int64_t code, std::string_view msg) {
        return fmt::format(R"({{"code":{},"msg":"{}"}})", code, msg);
    };
    struct Case {
        std::uint16_t status;
        std::string body;
        std::vector<Header> headers;
        ExchangeError expected;
    };
    const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>\n";
    const std::string trailing = object(-1121, "Invalid symbol.") + " and more";
    const Case cases[] = {
        {400, object(-2019, "Margin is insufficient."), {}, ExchangeError::insufficient_balance()},
        {400, object(-2018, "Balance is insufficient."), {}, ExchangeError::insufficient_balance()},
        // -2010 is any rejected new order: a lack of funds only when it says so.
        {400, object(-2010, "Account has insufficient balance for requested action."), {},
         ExchangeError::insufficient_balance()},
        {400, object(-2010, "ACCOUNT HAS INSUFFICIENT BALANCE"), {}, ExchangeError::insufficient_balance()},
        {400, object(-2010, "Order would immediately match and take."), {},
         ExchangeError::order_rejected("-2010", "Order would immediately match and take.")},
        {400, object(-2010, "insufficient margin"), {},
         ExchangeError::order_rejected("-2010", "insufficient margin")},
        {401, object(-2015, "Invalid API-key, IP, or permissions for action."), {},
         ExchangeError::authentication_failed("Invalid API-key, IP, or permissions for action.")},
        {400, object(-2014, "API-key format invalid."), {},
         ExchangeError::authentication_failed("API-key format invalid.")},
        {400, object(-1022, "Signature for this request is not valid."), {},
         ExchangeError::authentication_failed("Signature for this request is not valid.")},
        {400, object(-1121, "Invalid symbol."), {}, ExchangeError::invalid_symbol("Invalid symbol.")},
        {429, object(-1003, "Too many requests."), {{"Retry-After", "2"}},
         ExchangeError::rate_limited(Duration{2, 0})},
        {429, object(-1003, "Too many requests."), {{"retry-after", "2"}},
         ExchangeError::rate_limited(Duration{2, 0})},
        {418, object(-1003, "Way too many requests; IP banned."), {}, ExchangeError::rate_limited(std::nullopt)},
        // Any other code is the venue's, whatever the status.
        {400, object(-1013, "Filter failure: LOT_SIZE"), {}, ExchangeError::venue("-1013", "Filter failure: LOT_SIZE")},
        {503, object(-1001, "Internal error; unable to process your request."), {},
         ExchangeError::venue("-1001", "Internal error; unable to process your request.")},
        // Bodies that are not exactly one error object.
        {502, html, {}, ExchangeError::venue("502", html)},
        {400, trailing, {}, ExchangeError::venue("400", trailing)},
        {500, "", {}, ExchangeError::venue("500", "")},
        {404, R"({"code":"-1121","msg":"x"})", {}, ExchangeError::venue("404", R"({"code":"-1121","msg":"x"})")},
        {400, R"({"msg":"no code"})", {}, ExchangeError::venue("400", R"({"msg":"no code"})")},
    };
    auto client = make(options_for(MarketKind::Spot));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Both request paths map the same way.
        script.expect(request(HttpMethod::Get, ticker_url, false), http_reply(c.status, c.body, c.headers));
        EXPECT_EQ(client->ticker(Symbol::make("BTC", "USDT")), fail(c.expected));
        script.expect(request(HttpMethod::Get, account_url, true), http_reply(c.status, c.body, c.headers));
        EXPECT_EQ(client->signed_request(HttpMethod::Get, "/api/v3/account", ""), fail(c.expected));
        EXPECT_EQ(binance::error_from_response(http_reply(c.status, c.body, c.headers)), c.expected);
    }
}

TEST_F(BinanceClientTest, SuccessBodiesAndTransportFailuresPassThrough) {
    auto client = make(options_for(MarketKind::Spot));
    // A 2xx body is the caller's to decode, even when it is an error object.
    const std::string error_object = R"({"code":-1121,"msg":"Invalid symbol."})";
    script.expect(request(HttpMethod::Get, "https://api.binance.com/api/v3/ping", false), http_reply(200, error_object));
    EXPECT_EQ(client->public_get("/api/v3/ping", ""), error_object);
    script.expect(request(HttpMethod::Get, "https://api.binance.com/api/v3/ticker/24hr?symbol=BTCUSDT", false),
                  http_reply(200, error_object));
    EXPECT_EQ(client->ticker(Symbol::make("BTC", "USDT")),
              fail(ExchangeError::deserialization("missing field `lastPrice` at line 1 column 38")));
    // Transport failures come back unchanged.
    script.expect(request(HttpMethod::Get, "https://api.binance.com/api/v3/ping", false), ExchangeError::timeout());
    EXPECT_EQ(client->public_get("/api/v3/ping", ""), fail(ExchangeError::timeout()));
}

TEST_F(BinanceClientTest, AGetRetriedAfterARateLimitCarriesANewTimestampAndSignature) {
    // The throttle's advised wait moves the clock, as a real wait would; the
    // 5000 ms receive window would refuse a resent first attempt after a
    // long enough wait.
    std::vector<Duration> sleeps;
    auto throttle = std::make_unique<Throttle>(
        script.transport(), RetryPolicy{},
        [&](Duration d) {
            sleeps.push_back(d);
            clock.advance(d.as_millis_saturating());
        },
        [] { return 1.0; });
    binance::BinanceClient client(std::move(throttle), options_for(MarketKind::Spot), example_credentials(),
                                  clock.clock());
    script.expect(request(HttpMethod::Get,
                          "https://api.binance.com/api/v3/order?symbol=BTCUSDT&orderId=42&recvWindow=5000"
                          "&timestamp=1499827319559"
                          "&signature=fb63cbe11b6be4f47430396259ce2776dd890b6dec1916d84362ce5d2005574b",
                          true),
                  http_reply(429, R"({"code":-1003,"msg":"Too many requests."})", {{"retry-after", "2"}}));
    script.expect(request(HttpMethod::Get,
                          "https://api.binance.com/api/v3/order?symbol=BTCUSDT&orderId=42&recvWindow=5000"
                          "&timestamp=1499827321559"
                          "&signature=231757d0c7106e2dd0a0317934647e81db983e31d5bd2510599b3a77484dd5c6",
                          true),
                  http_reply(200, "{}"));
    EXPECT_EQ(client.signed_request(HttpMethod::Get, "/api/v3/order",
                                    QueryBuilder().add("symbol", "BTCUSDT").add("orderId", "42").text()),
              "{}");
    EXPECT_EQ(sleeps, (std::vector<Duration>{Duration{2, 0}}));
}

}  // namespace
}  // namespace tolvan
