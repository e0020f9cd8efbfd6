// The Gate client: construction, symbols, the signed and public request
// layout (signatures computed independently with Python's hmac and hashlib),
// the reading of refused requests, and the routing and credential refusals.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchanges/gate/client.hpp"
#include "exchanges/helpers.hpp"
#include "support/fakes.hpp"
#include "support/gate_signed.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::http_reply;

// The digest of empty input, as Gate's signing guide states it.
constexpr std::string_view kEmptyDigest =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a"
    "538327af927da3e";

class GateClient : public testing::GateSignedTest {};

TEST(GateSymbols, WrittenWithAnUnderscoreAndReadAtTheFirst) {
    EXPECT_EQ(gate::symbol_text(Symbol::make("btc", "usdt")), "BTC_USDT");
    struct Case {
        std::string_view text;
        std::string_view base;
        std::string_view quote;
    };
    const Case cases[] = {
        {"BTC_USDT", "BTC", "USDT"},
        {"btc_usdt_x", "BTC", "USDT_X"},
        {"BTCUSDT", "BTCUSDT", ""},
        {"_USDT", "", "USDT"},
        {"BTC_", "BTC", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(gate::parse_symbol(c.text), Symbol::make(c.base, c.quote));
    }
}

TEST(GateSigning, TimestampIsWholeSecondsWithTheFractionDropped) {
    struct Case {
        std::uint64_t now_ms;
        std::string_view text;
    };
    const Case cases[] = {{12999, "12"}, {12000, "12"}, {999, "0"}, {0, "0"}, {1541992193000, "1541992193"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now_ms);
        EXPECT_EQ(gate::timestamp_text(c.now_ms), c.text);
    }
}

TEST(GateSigning, SignatureTextHasFiveLinesWithTheBodyDigest) {
    EXPECT_EQ(gate::signature_text(HttpMethod::Delete, "/api/v4/spot/orders/1", "currency_pair=BTC_USDT", "", "12"),
              fmt::format("DELETE\n/api/v4/spot/orders/1\ncurrency_pair=BTC_USDT\n{}\n12", kEmptyDigest));
}

TEST_F(GateClient, ConstructionReadsMarketAndPositionModeOnly) {
    gate::GateClient& c = futures_hedge();
    EXPECT_EQ(c.name(), "gate");
    EXPECT_EQ(c.base_url(), "https://api.gateio.ws");
    EXPECT_TRUE(c.hedge());
    EXPECT_TRUE(c.is_futures());
    EXPECT_EQ(c.leverage(), 1u);
    EXPECT_FALSE(spot().hedge());
    EXPECT_FALSE(spot().is_futures());
    EXPECT_TRUE(script.received().empty()) << "construction sends nothing";
}

// Every signature below was computed with Python's hmac and hashlib from the
// five-line text, secret "secret", clock 1541992193000 unless stated.
TEST_F(GateClient, SignedRequestsCarryKeySignTimestampAndTheBodyType) {
    struct Case {
        std::string_view name;
        std::uint64_t now_ms;
        HttpMethod method;
        std::string_view path;
        std::string_view query;
        std::string_view body;
        HttpRequest sent;
    };
    const auto request = [](HttpMethod method, std::string url, std::vector<Header> headers,
                            std::optional<std::string> body) {
        HttpRequest r;
        r.method = method;
        r.url = std::move(url);
        r.headers = std::move(headers);
        r.body = std::move(body);
        return r;
    };
    const Case cases[] = {
        {"a GET without query or body: no \"?\", no type, no body", kNow, HttpMethod::Get, "/api/v4/spot/accounts", "",
         "",
         request(HttpMethod::Get, "https://api.gateio.ws/api/v4/spot/accounts",
                 {{"KEY", "key"},
                  {"SIGN",
                   "7e133a7a1b49bfd6c9d873fddf3c48c318c1a1b57164cf137d1bdb8d407291b3270c0b6b3e0be46d84806f3840473bdf8b"
                   "590479996f33bc1d22abfd09bd4cb5"},
                  {"Timestamp", "1541992193"}},
                 std::nullopt)},
        {"a POST of {}: the digest of its two bytes, then the type", kNow, HttpMethod::Post,
         "/api/v4/futures/usdt/orders", "", "{}",
         request(HttpMethod::Post, "https://api.gateio.ws/api/v4/futures/usdt/orders",
                 {{"KEY", "key"},
                  {"SIGN",
                   "1d56c7a39e6f6394917585dffb7aab18053ce7f8339f27456660c37838d3f4f48b9e71d7d4dc0557c1fa6827f7b329e8"
                   "a0343ab52278e6f28a04fd8c6a4f2e63"},
                  {"Timestamp", "1541992193"},
                  {"Content-Type", "application/json"}},
                 "{}")},
        {"a query signed as sent, at 12999 ms", 12999, HttpMethod::Get, "/api/v4/spot/orders",
         "currency_pair=BTC_USDT&status=open", "",
         request(HttpMethod::Get, "https://api.gateio.ws/api/v4/spot/orders?currency_pair=BTC_USDT&status=open",
                 {{"KEY", "key"},
                  {"SIGN",
                   "1538cf6b5330fbaec90f417d623476b1d35472b4868814706d3fb8b775e0c25cd40a4c912a890a2a452167a2e3c8600d"
                   "92cdde73423f521bcc9bb2cf969c81cb"},
                  {"Timestamp", "12"}},
                 std::nullopt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.set(c.now_ms);
        script.expect(c.sent, http_reply(200, "[]"));
        EXPECT_EQ(spot().signed_request(c.method, c.path, c.query, c.body), json::Value(json::Array{}));
    }
}

TEST_F(GateClient, TheSpotLimitBuyIsSignedAsGateChecksIt) {
    const std::string_view body =
        R"({"amount":"0.01","currency_pair":"BTC_USDT","price":"25000.5","side":"buy","type":"limit"})";
    HttpRequest sent;
    sent.method = HttpMethod::Post;
    sent.url = "https://api.gateio.ws/api/v4/spot/orders";
    sent.with_header("KEY", "key")
        .with_header("SIGN",
                     "ef7231977976479ab39dbab1f3d319b630ab654147a160832f86f414420d0090720b4f11d3d126c70dcdc009050c5e86"
                     "74b78dbdcf59e2cb7a14dc57d267a67d")
        .with_header("Timestamp", "1541992193")
        .with_header("Content-Type", "application/json");
    sent.body = std::string(body);
    script.expect(sent, http_reply(200, R"({"id":"1","side":"buy","type":"limit","status":"open","amount":"0.01"})"));
    EXPECT_TRUE(spot().place_order(testing::limit("0.0100", "25000.50")));
}

TEST_F(GateClient, PublicRequestsCarryNoHeaders) {
    HttpRequest sent;
    sent.url = "https://api.gateio.ws/api/v4/spot/tickers?currency_pair=BTC_USDT";
    script.expect(sent, http_reply(200, R"([{"last":"1"}])"));
    auto reply = spot().public_get("/api/v4/spot/tickers", "currency_pair=BTC_USDT");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->dump(), R"([{"last":"1"}])");
}

TEST_F(GateClient, RepliesAreReadByStatusAndLabel) {
    const auto retry = [](std::string_view seconds) { return std::vector<Header>{{"Retry-After", std::string(seconds)}}; };
    struct Case {
        std::string_view name;
        HttpResponse reply;
        Result<json::Value> expected;
    };
    const std::string html = "<html><body>502 Bad Gateway</body></html>";
    const Case cases[] = {
        {"200 with an empty body", http_reply(200, ""),
         fail(ExchangeError::deserialization("EOF while parsing a value at line 1 column 0"))},
        {"200 with [] is an empty array", http_reply(200, "[]"), json::Value(json::Array{})},
        {"INVALID_CURRENCY_PAIR", http_reply(400, R"({"label":"INVALID_CURRENCY_PAIR","message":"x"})"),
         fail(ExchangeError::invalid_symbol("x"))},
        {"ORDER_NOT_FOUND without a message", http_reply(404, R"({"label":"ORDER_NOT_FOUND"})"),
         fail(ExchangeError::not_found(""))},
        {"a label outside the table", http_reply(400, R"({"label":"INVALID_PARAM_VALUE","message":"m"})"),
         fail(ExchangeError::venue("INVALID_PARAM_VALUE", "m"))},
        {"an object with neither key", http_reply(400, "{}"), fail(ExchangeError::venue("", ""))},
        {"an array form of the error", http_reply(400, R"(["BALANCE_NOT_ENOUGH","low"])"),
         fail(ExchangeError::insufficient_balance())},
        {"INSUFFICIENT_AVAILABLE", http_reply(400, R"({"label":"INSUFFICIENT_AVAILABLE","message":"m"})"),
         fail(ExchangeError::insufficient_balance())},
        {"INVALID_KEY", http_reply(401, R"({"label":"INVALID_KEY","message":"bad key"})"),
         fail(ExchangeError::authentication_failed("bad key"))},
        {"INVALID_SIGNATURE", http_reply(401, R"({"label":"INVALID_SIGNATURE","message":"Signature mismatch"})"),
         fail(ExchangeError::authentication_failed("Signature mismatch"))},
        {"SIGN_MISMATCH", http_reply(401, R"({"label":"SIGN_MISMATCH","message":"m"})"),
         fail(ExchangeError::authentication_failed("m"))},
        {"AUTHENTICATION_FAILED", http_reply(401, R"({"label":"AUTHENTICATION_FAILED","message":"m"})"),
         fail(ExchangeError::authentication_failed("m"))},
        {"labels compare case-sensitively", http_reply(401, R"({"label":"invalid_key","message":"m"})"),
         fail(ExchangeError::venue("invalid_key", "m"))},
        {"a 502 with an HTML body", http_reply(502, html), fail(ExchangeError::venue("502", html))},
        {"a label of the wrong type falls back to the status", http_reply(400, R"({"label":null})"),
         fail(ExchangeError::venue("400", R"({"label":null})"))},
        {"a duplicated label falls back to the status", http_reply(400, R"({"label":"A","label":"B"})"),
         fail(ExchangeError::venue("400", R"({"label":"A","label":"B"})"))},
        {"RATE_LIMIT with Retry-After 2.5", http_reply(429, R"({"label":"RATE_LIMIT"})", retry("2.5")),
         fail(ExchangeError::rate_limited(Duration::from_millis(2500)))},
        {"TOO_MANY_REQUESTS without Retry-After", http_reply(429, R"({"label":"TOO_MANY_REQUESTS","message":"m"})"),
         fail(ExchangeError::rate_limited(std::nullopt))},
        {"a 429 with another body", http_reply(429, "slow down", retry("1")),
         fail(ExchangeError::venue("429", "slow down"))},
        {"another label keeps no Retry-After", http_reply(429, R"({"label":"X","message":"m"})", retry("1")),
         fail(ExchangeError::venue("X", "m"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.expect(signed_request(HttpMethod::Get, "/api/v4/spot/accounts", "", ""), c.reply);
        const Result<json::Value> got = spot().signed_request(HttpMethod::Get, "/api/v4/spot/accounts", "", "");
        EXPECT_EQ(got, c.expected);  // Retry-After included
        // The same reading serves replies met elsewhere.
        if (!c.expected && c.reply.status != 200) {
            EXPECT_EQ(gate::error_from_response(c.reply), c.expected.error());
        }
    }
}

TEST_F(GateClient, ATransportFailureIsReturnedUnchanged) {
    script.expect(signed_request(HttpMethod::Get, "/api/v4/spot/accounts", "", ""), ExchangeError::timeout());
    EXPECT_EQ(spot().signed_request(HttpMethod::Get, "/api/v4/spot/accounts", "", ""),
              fail(ExchangeError::timeout()));
}

TEST_F(GateClient, RefusalsBeforeAnythingIsSent) {
    ConnectOptions options;
    gate::GateClient keyless(script.transport(), options, std::nullopt, clock.clock());
    EXPECT_EQ(keyless.signed_request(HttpMethod::Get, "/api/v4/spot/accounts", "", ""),
              fail(ExchangeError::invalid_credentials("signed endpoint requires credentials")));
    EXPECT_EQ(keyless.place_order(testing::limit("1", "1")),
              fail(ExchangeError::invalid_credentials("signed endpoint requires credentials")));

    for (MarketKind market : {MarketKind::CoinMFutures, MarketKind::Margin}) {
        SCOPED_TRACE(variant_name(market));
        const auto refusal = check_market_routed("Gate.io", market, {MarketKind::Spot, MarketKind::UsdMFutures});
        ASSERT_FALSE(refusal);
        gate::GateClient& c = client(market);
        EXPECT_EQ(c.signed_request(HttpMethod::Get, "/api/v4/spot/accounts", "", ""), fail(refusal.error()));
        EXPECT_EQ(c.public_get("/api/v4/spot/tickers", "currency_pair=BTC_USDT"), fail(refusal.error()));
        EXPECT_EQ(c.place_order(testing::limit("1", "1")), fail(refusal.error()));
    }
    EXPECT_TRUE(script.received().empty());
}

}  // namespace
}  // namespace tolvan
