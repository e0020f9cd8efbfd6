// Upbit client: market codes, request tokens against independently made
// ones, nonces across clients, the shape of signed requests, the reading of
// failed replies and the market refusal.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <regex>
#include <set>
#include <vector>

#include "exchanges/helpers.hpp"
#include "exchanges/upbit/client.hpp"
#include "support/fakes.hpp"
#include "support/order_requests.hpp"
#include "support/upbit_rest.hpp"

namespace tolvan {
namespace {

using testing::upbit_signed;

class UpbitClient : public testing::UpbitRestTest {};

TEST(UpbitMarketCodes, BothWays) {
    struct Case {
        std::string_view code;
        Symbol symbol;
        bool round_trip;  // the symbol writes back as the code
    };
    const Case cases[] = {
        {"KRW-BTC", Symbol::make("BTC", "KRW"), true},
        {"BTC-ETH", Symbol::make("ETH", "BTC"), true},
        {"KRW-BTC-X", Symbol::make("BTC-X", "KRW"), true},
        {"krw-btc", Symbol::make("BTC", "KRW"), false},
        {"KRW", Symbol::make("KRW", ""), false},
        {"-BTC", Symbol::make("-BTC", ""), false},
        {"KRW-", Symbol::make("KRW-", ""), false},
        {"", Symbol::make("", ""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(upbit::upbit_market_code(c.code), c.symbol);
        if (c.round_trip) EXPECT_EQ(upbit::market_code(c.symbol), c.code);
    }
}

// Tokens made with Python's hmac, hashlib and base64 modules and checked
// with PyJWT (HS512, access key AK-test, secret SK-test, the nonce
// kUpbitNonce).
TEST_F(UpbitClient, TokensMatchIndependentlyMadeOnes) {
    upbit::UpbitClient& upbit = client();
    const auto bearer = [](std::string_view token) { return fmt::format("Bearer {}", token); };
    script.expect(testing::http_request(
                      HttpMethod::Get, "https://api.upbit.com/v1/accounts",
                      {{"Authorization",
                        bearer("eyJhbGciOiJIUzUxMiIsInR5cCI6IkpXVCJ9.eyJhY2Nlc3Nfa2V5IjoiQUstdGVzdCIsIm5vbmNlIjoiM"
                               "DEyMzQ1NjctODlhYi00ZGVmLTgxMjMtNDU2Nzg5YWJjZGVmIn0.xnVQS9B1XWHjXv9QECZ1XLl8KA129rL4o"
                               "dCTd5AynXoDbGbElvCFWB_y381aFmOdpkdt2tnf1t3CxvbrKFA12g")}}),
                  testing::http_reply(200, "[]"));
    script.expect(
        testing::http_request(
            HttpMethod::Get, "https://api.upbit.com/v1/orders?state=wait&market=KRW-BTC",
            {{"Authorization",
              bearer("eyJhbGciOiJIUzUxMiIsInR5cCI6IkpXVCJ9.eyJhY2Nlc3Nfa2V5IjoiQUstdGVzdCIsIm5vbmNlIjoiMDEyMzQ1Nj"
                     "ctODlhYi00ZGVmLTgxMjMtNDU2Nzg5YWJjZGVmIiwicXVlcnlfaGFzaCI6ImFhODgxNWIxNmFlMDUzYzMwYjljNmNmN2U"
                     "5MjMwODhhMDJmYTYzZGQyN2JkNmU0NjIwMzg5OWQxNzRlNmZkYjgyNDA2NmUyOGU2NzZmZjJiOTk1MDYzNjQwMzZhNWI3"
                     "OTFmN2Y2OWM0Yzg0YmE3ZDA5YjIzMTU1N2YyNDQ1ZmRhIiwicXVlcnlfaGFzaF9hbGciOiJTSEE1MTIifQ.F2QX0mbz_y"
                     "T7trE8le-4aXhpOzrYJJMbGcfI4XOagKZbmk09FzmfoIbaomPejsu53k8IC2_adFz2JXCxLemivQ")}}),
        testing::http_reply(200, "[]"));
    script.expect(
        testing::http_request(
            HttpMethod::Post, "https://api.upbit.com/v1/orders",
            {{"Authorization",
              bearer("eyJhbGciOiJIUzUxMiIsInR5cCI6IkpXVCJ9.eyJhY2Nlc3Nfa2V5IjoiQUstdGVzdCIsIm5vbmNlIjoiMDEyMzQ1Nj"
                     "ctODlhYi00ZGVmLTgxMjMtNDU2Nzg5YWJjZGVmIiwicXVlcnlfaGFzaCI6IjEzMTI0YThmOTMyZmE0ZjViMzYzNzBkZDg"
                     "zZThlMDc5MTcyYTk1NDYwNTY5Mjc5ZDZjNjM2MDMxOGQ0OGNmZTM4ZjAwNmFkYTVhZmEwMmY0ODQwZDhmN2ZlNTQ5YmRk"
                     "MTQ4ZGRjYzVkZjU2MmQ0Y2Q1NmNjOTVlZDFhZjZkMzg5IiwicXVlcnlfaGFzaF9hbGciOiJTSEE1MTIifQ.HBmF4jC9VV"
                     "m9V9pa3Jksxz3988ZeEpV21AAmPQfkY8y0I9SZG1YENaNjVM89ovtW8E5eA2_VLRhoT12IcpHVFw")},
             {"Content-Type", "application/json; charset=utf-8"}},
            R"({"identifier":"abc","market":"KRW-BTC","ord_type":"limit","price":"100","side":"bid","volume":"1.5"})"),
        testing::http_reply(200, R"({"uuid":"u-1","side":"bid","ord_type":"limit","state":"wait","volume":"1.5"})"));

    EXPECT_EQ(upbit.balances(), std::vector<Balance>{});
    EXPECT_TRUE(upbit.signed_request(HttpMethod::Get, "/v1/orders", "state=wait&market=KRW-BTC").has_value());
    OrderRequest order = testing::limit("1.500", "100.00");
    order.symbol = btc_krw;
    order.client_order_id = "abc";
    EXPECT_TRUE(upbit.place_order(order).has_value());
}

TEST(UpbitTokens, ClaimsAndHashedTexts) {
    // The query hash of the second published example, by Python's hashlib.
    const std::string token =
        upbit::request_token("AK-test", "SK-test", "b2f1e3f8-2dc1-4d6f-a838-c74c49b0e39a", "state=wait&market=KRW-BTC");
    const std::string claims = base64url_decode(token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1)).value();
    EXPECT_EQ(claims,
              R"({"access_key":"AK-test","nonce":"b2f1e3f8-2dc1-4d6f-a838-c74c49b0e39a","query_hash":"aa8815b16ae053c30b9c6cf7e923088a02fa63dd27bd6e4)"
              R"(6203899d174e6fdb824066e28e676ff2b99506364036a5b791f7f69c4c84ba7d09b231557f2445fda","query_hash_alg":"SHA512"})");
    // A key with a quote is escaped, never pasted into the claims.
    const std::string odd = upbit::request_token("a\"b", "s", "n\"1", std::nullopt);
    EXPECT_EQ(base64url_decode(odd.substr(odd.find('.') + 1, odd.rfind('.') - odd.find('.') - 1)).value(),
              R"({"access_key":"a\"b","nonce":"n\"1"})");

    const json::Object body{{"volume", "1.5"}, {"identifier", "abc"}, {"market", "KRW-BTC"}};
    EXPECT_EQ(upbit::body_hash_text(body), "identifier=abc&market=KRW-BTC&volume=1.5");
    EXPECT_EQ(upbit::body_hash_text(json::Object{}), "");
}

// The nonce a request's token carries.
std::string nonce_of(const HttpRequest& request) {
    const std::string* authorization = nullptr;
    for (const Header& header : request.headers) {
        if (header.first == "Authorization") authorization = &header.second;
    }
    if (authorization == nullptr) return {};
    const std::size_t first = authorization->find('.');
    const std::size_t last = authorization->rfind('.');
    const auto claims = json::parse(base64url_decode(authorization->substr(first + 1, last - first - 1)).value());
    return std::string(claims.value()["nonce"].as_str().value_or(""));
}

TEST(UpbitTokens, TwoClientsOfOneKeyMadeAtOneInstantNeverRepeatANonce) {
    testing::FixedClock clock{testing::kUpbitTime};
    auto sent = std::make_shared<std::vector<HttpRequest>>();
    // One key, one clock reading, OpenSSL's random source: made back to back.
    std::unique_ptr<upbit::UpbitClient> clients[2];
    for (auto& c : clients) {
        c = std::make_unique<upbit::UpbitClient>(std::make_unique<testing::AnsweringTransport>("[]", sent),
                                                 ConnectOptions{}, testing::upbit_credentials(), clock.clock());
    }
    struct Step {
        std::size_t client;
        std::uint64_t advance_ms;
    };
    // The first signs a burst in one millisecond before the second signs,
    // then they take turns as the clock moves and stands still.
    const Step steps[] = {{0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}, {0, 1}, {1, 0}, {0, 0}, {1, 1}, {1, 0}};
    for (const Step& step : steps) {
        clock.advance(step.advance_ms);
        ASSERT_TRUE(clients[step.client]->balances().has_value());
    }
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> nonces;
    for (const HttpRequest& request : *sent) {
        const std::string nonce = nonce_of(request);
        EXPECT_TRUE(std::regex_match(nonce, v4)) << nonce;
        EXPECT_TRUE(nonces.insert(nonce).second) << "repeated " << nonce;
    }
    EXPECT_EQ(sent->size(), std::size(steps));
}

TEST_F(UpbitClient, SignedRequestShapes) {
    struct Case {
        std::string_view name;
        HttpMethod method;
        std::string_view path;
        std::string_view query;
        std::optional<json::Object> body;
        HttpRequest expected;
    };
    const Case cases[] = {
        {"no parameters: no ?, no body, no hash", HttpMethod::Get, "/v1/accounts", "", std::nullopt,
         upbit_signed(HttpMethod::Get, "/v1/accounts", "")},
        {"GET: the query in the URL, hashed as sent", HttpMethod::Get, "/v1/order", "uuid=a%20b", std::nullopt,
         upbit_signed(HttpMethod::Get, "/v1/order", "uuid=a%20b")},
        {"DELETE: the query in the URL too", HttpMethod::Delete, "/v1/order", "uuid=u-1", std::nullopt,
         upbit_signed(HttpMethod::Delete, "/v1/order", "uuid=u-1")},
        {"POST: a JSON body, its parameters hashed in member order", HttpMethod::Post, "/v1/orders", "",
         json::Object{{"side", "ask"}, {"market", "KRW-BTC"}},
         upbit_signed(HttpMethod::Post, "/v1/orders", "", R"({"market":"KRW-BTC","side":"ask"})",
                      "market=KRW-BTC&side=ask")},
        {"POST: JSON escapes in the body, the raw values hashed", HttpMethod::Post, "/v1/orders", "",
         json::Object{{"market", "K\"W"}},
         upbit_signed(HttpMethod::Post, "/v1/orders", "", R"({"market":"K\"W"})", "market=K\"W")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upbit::UpbitClient& upbit = client();
        script.expect(c.expected, testing::http_reply(200, R"({"ok":1})"));
        EXPECT_EQ(upbit.signed_request(c.method, c.path, c.query, c.body), json::object({{"ok", 1}}));
    }
}

TEST_F(UpbitClient, SignedRequestsNeedCredentialsAndSendNothingWithout) {
    upbit::UpbitClient& upbit = client(MarketKind::Spot, std::nullopt);
    const ExchangeError missing = ExchangeError::invalid_credentials("signed endpoint requires credentials");
    EXPECT_EQ(upbit.balances(), fail(missing));
    EXPECT_EQ(upbit.query_order(btc_krw, "u-1"), fail(missing));
    EXPECT_EQ(nonces_drawn(), 0);
    // Public market data needs none.
    expect_public("/v1/ticker", "markets=KRW-BTC", R"([{"trade_price":1}])");
    expect_public("/v1/orderbook", "markets=KRW-BTC", R"([{"orderbook_units":[]}])");
    EXPECT_TRUE(upbit.ticker(btc_krw).has_value());
}

TEST(UpbitReplies, ErrorMap) {
    struct Case {
        std::string_view name;
        HttpResponse reply;
        Result<json::Value> expected;
    };
    const auto refusal = [](std::uint16_t status, std::string_view name, std::string_view message,
                            std::vector<Header> headers = {}) {
        return testing::http_reply(status,
                                   fmt::format(R"({{"error":{{"name":{},"message":{}}}}})", json::quote(name),
                                               json::quote(message)),
                                   std::move(headers));
    };
    const Case cases[] = {
        {"success: any JSON, an error member included", testing::http_reply(200, R"({"error":{"name":"x"}})"),
         json::object({{"error", json::object({{"name", "x"}})}})},
        {"success with a body that is not JSON", testing::http_reply(200, "<html>"),
         fail(ExchangeError::deserialization("expected value at line 1 column 1 (body: <html>)"))},
        {"a short balance by name", refusal(400, "insufficient_funds_bid", "not enough"),
         fail(ExchangeError::insufficient_balance())},
        {"a short balance by the Korean message", refusal(400, "create_bid_error", "주문가능한 금액(KRW)이 부족합니다."),
         fail(ExchangeError::insufficient_balance())},
        {"401 whatever the name", refusal(401, "expired_access_key", "x"),
         fail(ExchangeError::authentication_failed("x"))},
        {"a key the venue does not know", refusal(400, "invalid_access_key", "bad key"),
         fail(ExchangeError::authentication_failed("bad key"))},
        {"a token that does not verify", refusal(400, "jwt_verification", "jwt"),
         fail(ExchangeError::authentication_failed("jwt"))},
        {"429 with a Retry-After", testing::http_reply(429, "Too many API requests.", {{"Retry-After", "2"}}),
         fail(ExchangeError::rate_limited(Duration::from_millis(2000)))},
        {"too many by name", refusal(400, "too_many_requests", "slow down"), fail(ExchangeError::rate_limited({}))},
        {"an order the venue does not know", refusal(404, "order_not_found", "주문을 찾지 못했습니다."),
         fail(ExchangeError::not_found("주문을 찾지 못했습니다."))},
        {"a market the venue does not know", refusal(400, "invalid_market", "bad market"),
         fail(ExchangeError::invalid_symbol("bad market"))},
        {"any other name: Venue with it", refusal(400, "create_ask_error", "시장가 매도 시 가격 불가"),
         fail(ExchangeError::venue("create_ask_error", "시장가 매도 시 가격 불가"))},
        {"no error object: the status as code", testing::http_reply(503, ""), fail(ExchangeError::venue("503", ""))},
        {"an HTML page", testing::http_reply(500, "<html>oops</html>"), fail(ExchangeError::venue("500", ""))},
        {"an error object of the wrong shape", testing::http_reply(400, R"({"error":{"name":5,"message":[]}})"),
         fail(ExchangeError::venue("400", ""))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(upbit::upbit_error_from_response(c.reply), c.expected);
    }
}

TEST_F(UpbitClient, OtherMarketsAreRefusedBeforeAnythingIsSent) {
    testing::FakeWsConnector ws;
    for (MarketKind market : {MarketKind::UsdMFutures, MarketKind::CoinMFutures, MarketKind::Margin}) {
        SCOPED_TRACE(variant_name(market));
        upbit::UpbitClient& upbit = client(market);
        upbit.with_ws_connector(ws.connector());
        const ExchangeError refused = ExchangeError::unsupported(fmt::format(
            "Upbit: {} is not routed by this client; the request would reach                  a different market "
            "than the one asked for",
            market_text(market)));
        EXPECT_EQ(upbit.ticker(btc_krw), fail(refused));
        EXPECT_EQ(upbit.balances(), fail(refused));
        EXPECT_EQ(upbit.cancel_order(btc_krw, "u-1"), fail(refused));
        EXPECT_EQ(upbit.subscribe_trades(btc_krw), fail(refused));
        EXPECT_TRUE(upbit.poll_events().empty());
    }
    EXPECT_TRUE(script.received().empty());
    EXPECT_TRUE(ws.connect_urls().empty());
}

TEST_F(UpbitClient, NameHostAndConnectors) {
    upbit::UpbitClient& upbit = client();
    EXPECT_EQ(upbit.name(), "upbit");
    EXPECT_EQ(upbit.base_url(), "https://api.upbit.com");
    testing::FakeWsConnector first;
    testing::FakeWsConnector second;
    upbit.with_ws_connector(first.connector()).with_ws_connector(second.connector());
    ASSERT_TRUE(upbit.subscribe_ticker(btc_krw).has_value());
    EXPECT_TRUE(first.connect_urls().empty());
    EXPECT_EQ(second.connect_urls(), std::vector<std::string>{"wss://api.upbit.com/websocket/v1"});
}

}  // namespace
}  // namespace tolvan
