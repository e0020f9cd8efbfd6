// The Coinbase client's request paths: the request token against tokens that
// PyJWT verifies (python/tests/test_coinbase.py holds the same texts), the
// signed requests byte for byte, the refusals made before anything is sent,
// the reading of the venue's error replies, and the product ids.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "encoding.hpp"
#include "exchanges/coinbase/client.hpp"
#include "exchanges/venue_texts.hpp"
#include "support/coinbase_rest.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using testing::coinbase_credentials;
using testing::http_reply;
using testing::http_request;
using testing::kCoinbaseKeyName;
using testing::kCoinbasePkcs8;
using testing::kCoinbaseSec1;
using testing::kCoinbaseTime;

// The header of the tokens below, whose nonce is the fixture's (bytes 00 to
// 0f), in unpadded URL-safe base64.
constexpr std::string_view kHeaderPart =
    "eyJhbGciOiJFUzI1NiIsImtpZCI6Im9yZ2FuaXphdGlvbnMvb3JnLTEvYXBpS2V5cy9rZXktMSIsIm5vbmNlIjoiMDAwMTAyMDMwNDA1MDYwNz"
    "A4MDkwYTBiMGMwZDBlMGYiLCJ0eXAiOiJKV1QifQ";
// GET api.coinbase.com/api/v3/brokerage/accounts at kCoinbaseTime, verified by PyJWT.
constexpr std::string_view kAccountsToken =
    "eyJhbGciOiJFUzI1NiIsImtpZCI6Im9yZ2FuaXphdGlvbnMvb3JnLTEvYXBpS2V5cy9rZXktMSIsIm5vbmNlIjoiMDAwMTAyMDMwNDA1MDYwNz"
    "A4MDkwYTBiMGMwZDBlMGYiLCJ0eXAiOiJKV1QifQ.eyJleHAiOjE3MDQxNjQ3NjUsImlzcyI6ImNkcCIsIm5iZiI6MTcwNDE2NDY0NSwic3ViI"
    "joib3JnYW5pemF0aW9ucy9vcmctMS9hcGlLZXlzL2tleS0xIiwidXJpIjoiR0VUIGFwaS5jb2luYmFzZS5jb20vYXBpL3YzL2Jyb2tlcmFnZS9"
    "hY2NvdW50cyJ9.dY04Y9-1nUrB4k-ibpxmg2Amfb7rMelt8JPayVvAcIpmPV_X3FF0rkvMuRSc0G7A1Ag91AMAevYTxtTfpTlMdw";
// The same request line on another host, verified by PyJWT.
constexpr std::string_view kOtherHostToken =
    "eyJhbGciOiJFUzI1NiIsImtpZCI6Im9yZ2FuaXphdGlvbnMvb3JnLTEvYXBpS2V5cy9rZXktMSIsIm5vbmNlIjoiMDAwMTAyMDMwNDA1MDYwNz"
    "A4MDkwYTBiMGMwZDBlMGYiLCJ0eXAiOiJKV1QifQ.eyJleHAiOjE3MDQxNjQ3NjUsImlzcyI6ImNkcCIsIm5iZiI6MTcwNDE2NDY0NSwic3ViI"
    "joib3JnYW5pemF0aW9ucy9vcmctMS9hcGlLZXlzL2tleS0xIiwidXJpIjoiR0VUIHJlc3QuZXhhbXBsZS5jb20vYXBpL3YzL2Jyb2tlcmFnZS9"
    "hY2NvdW50cyJ9.16gUu0-AWlOTM9LacnkgEasVDNECCmiMab2ygKPoT2IQLyKFqzXM3WZHbTglIsDebC-c2qBR22ObvLRG3o7nOg";
// The accounts request at kCoinbaseTime with the nonces 1 and 2, verified by PyJWT.
constexpr std::string_view kSameInstantTokens[] = {
    "eyJhbGciOiJFUzI1NiIsImtpZCI6Im9yZ2FuaXphdGlvbnMvb3JnLTEvYXBpS2V5cy9rZXktMSIsIm5vbmNlIjoiMDAwMDAwMDAwMDAwMDAwMD"
    "AwMDAwMDAwMDAwMDAwMDEiLCJ0eXAiOiJKV1QifQ.eyJleHAiOjE3MDQxNjQ3NjUsImlzcyI6ImNkcCIsIm5iZiI6MTcwNDE2NDY0NSwic3ViI"
    "joib3JnYW5pemF0aW9ucy9vcmctMS9hcGlLZXlzL2tleS0xIiwidXJpIjoiR0VUIGFwaS5jb2luYmFzZS5jb20vYXBpL3YzL2Jyb2tlcmFnZS9"
    "hY2NvdW50cyJ9.0gU2-lFjqykn1L-1HL0sV47oYIvJM3JeTUDqTB2Z5Zmwuko14j4TQkKR6MRhTzPQVE6TVS3ZX9z7PYcbDo1_iw",
    "eyJhbGciOiJFUzI1NiIsImtpZCI6Im9yZ2FuaXphdGlvbnMvb3JnLTEvYXBpS2V5cy9rZXktMSIsIm5vbmNlIjoiMDAwMDAwMDAwMDAwMDAwMD"
    "AwMDAwMDAwMDAwMDAwMDIiLCJ0eXAiOiJKV1QifQ.eyJleHAiOjE3MDQxNjQ3NjUsImlzcyI6ImNkcCIsIm5iZiI6MTcwNDE2NDY0NSwic3ViI"
    "joib3JnYW5pemF0aW9ucy9vcmctMS9hcGlLZXlzL2tleS0xIiwidXJpIjoiR0VUIGFwaS5jb2luYmFzZS5jb20vYXBpL3YzL2Jyb2tlcmFnZS9"
    "hY2NvdW50cyJ9.J4cH-81-pQMk3YUmj9Gxgyv7a1-OiQ8AkcBqfMThO1oA5ZAN9Lxgcf1xWr9h0jDj6kk6s9WJ1s1PbFDp2U98EQ",
};

std::string decoded(std::string_view part) { return base64url_decode(part).value_or("(not base64url)"); }

TEST(CoinbaseToken, VerifiedTokensReproduceFromEitherKeyForm) {
    struct Case {
        std::string_view name;
        std::string_view key;
        std::string_view request_line;
        std::string_view token;
    };
    const Case cases[] = {
        {"PKCS #8, the venue's host", kCoinbasePkcs8, "GET api.coinbase.com/api/v3/brokerage/accounts", kAccountsToken},
        {"SEC1, the venue's host", kCoinbaseSec1, "GET api.coinbase.com/api/v3/brokerage/accounts", kAccountsToken},
        {"PKCS #8, another host", kCoinbasePkcs8, "GET rest.example.com/api/v3/brokerage/accounts", kOtherHostToken},
        {"SEC1, another host", kCoinbaseSec1, "GET rest.example.com/api/v3/brokerage/accounts", kOtherHostToken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coinbase::request_token(kCoinbaseKeyName, c.key, kCoinbaseTime, 0, testing::kCoinbaseNonce,
                                          c.request_line),
                  c.token);
    }
}

// Tokens are deterministic but for their nonce, so one instant and one
// request give as many tokens as nonces.
TEST(CoinbaseToken, EachNonceGivesItsOwnVerifiedTokenAtOneInstant) {
    for (std::uint64_t n : {1u, 2u}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(coinbase::request_token(kCoinbaseKeyName, kCoinbasePkcs8, kCoinbaseTime, 0,
                                          testing::CountingNonces::nonce(n),
                                          "GET api.coinbase.com/api/v3/brokerage/accounts"),
                  kSameInstantTokens[n - 1]);
    }
    EXPECT_NE(kSameInstantTokens[0], kSameInstantTokens[1]);
}

TEST(CoinbaseToken, RandomNoncesAreSixteenBytesAndNeverRepeat) {
    std::set<coinbase::TokenNonce> seen;
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(seen.insert(coinbase::random_token_nonce()).second);
}

TEST(CoinbaseToken, PartsAreTheHeaderAndClaimsAsWritten) {
    // A subscription token has no request line; an offset moves nbf; the
    // nonce is the one given, in hex.
    auto token = coinbase::request_token(kCoinbaseKeyName, kCoinbasePkcs8, 1'999, 1'500,
                                         testing::CountingNonces::nonce(0xab12), std::nullopt);
    ASSERT_TRUE(token.has_value());
    const std::size_t first_dot = token->find('.');
    const std::size_t second_dot = token->find('.', first_dot + 1);
    ASSERT_NE(second_dot, std::string::npos);
    EXPECT_EQ(token->find_first_of("=+/"), std::string::npos);
    EXPECT_EQ(decoded(std::string_view(*token).substr(0, first_dot)),
              R"({"alg":"ES256","kid":"organizations/org-1/apiKeys/key-1","nonce":"0000000000000000000000000000ab12","typ":"JWT"})");
    EXPECT_EQ(decoded(std::string_view(*token).substr(first_dot + 1, second_dot - first_dot - 1)),
              R"({"exp":123,"iss":"cdp","nbf":3,"sub":"organizations/org-1/apiKeys/key-1"})");
    EXPECT_EQ(decoded(std::string_view(*token).substr(second_dot + 1)).size(), 64u);
    EXPECT_EQ(std::string_view(kAccountsToken).substr(0, kHeaderPart.size()), kHeaderPart);
}

TEST(CoinbaseToken, UnusableKeysAreRefusedAlike) {
    for (std::string_view key : {std::string_view(), std::string_view("-----BEGIN PRIVATE KEY-----")}) {
        EXPECT_EQ(coinbase::request_token(kCoinbaseKeyName, key, kCoinbaseTime, 0, testing::kCoinbaseNonce, "GET x/y"),
                  fail(ExchangeError::invalid_credentials(coinbase::kInvalidPrivateKey)));
    }
}

class CoinbaseClient : public testing::CoinbaseRestTest {};

TEST_F(CoinbaseClient, SignedRequestsCarryTheBearerTokenOfTheirPath) {
    EXPECT_EQ(client().name(), "coinbase");
    // The fixed token of the venue's accounts path, byte for byte.
    script.expect(http_request(HttpMethod::Get, "https://api.coinbase.com/api/v3/brokerage/accounts?limit=1",
                               {{"Authorization", fmt::format("Bearer {}", kAccountsToken)}}),
                  http_reply(200, R"({"accounts":[]})"));
    EXPECT_EQ(client().signed_get("/api/v3/brokerage/accounts", "limit=1"), json::object({{"accounts", json::array({})}}));

    struct Case {
        std::string_view name;
        HttpMethod method;
        std::string_view path;
        std::string_view query_or_body;
    };
    const Case cases[] = {
        {"a GET without a query requests the bare path", HttpMethod::Get, "/api/v3/brokerage/accounts", ""},
        {"a GET signs its path, never its query", HttpMethod::Get, "/api/v3/brokerage/product_book",
         "product_id=BTC-USD&limit=10"},
        {"a POST carries its body and content type", HttpMethod::Post, "/api/v3/brokerage/orders/batch_cancel",
         R"({"order_ids":["1"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.method == HttpMethod::Get) {
            expect_get(c.path, c.query_or_body, "[]");
            EXPECT_EQ(client().signed_get(c.path, c.query_or_body), json::array({}));
        } else {
            expect_post(c.path, c.query_or_body, "{}");
            EXPECT_EQ(client().signed_post(c.path, c.query_or_body), json::object({}));
        }
    }
}

TEST_F(CoinbaseClient, EveryRequestTakesAFreshNonceAtOneInstant) {
    // Numbered nonces: the two requests carry the two verified tokens.
    testing::CountingNonces nonces;
    coinbase::CoinbaseClient counted(script.transport(), ConnectOptions{}, coinbase_credentials(), clock.clock(),
                                     steady_now(), nonces.source());
    for (std::string_view token : kSameInstantTokens) {
        script.expect(http_request(HttpMethod::Get, "https://api.coinbase.com/api/v3/brokerage/accounts",
                                   {{"Authorization", fmt::format("Bearer {}", token)}}),
                      http_reply(200, "{}"));
    }
    EXPECT_TRUE(counted.signed_get("/api/v3/brokerage/accounts", ""));
    EXPECT_TRUE(counted.signed_get("/api/v3/brokerage/accounts", ""));
    EXPECT_EQ(script.pending(), 0u);

    // The client's own source: the same request twice in one millisecond
    // still gives two tokens, each with a nonce of 32 hex digits. Their
    // texts cannot be known beforehand, so they are kept rather than scripted.
    struct Keeper : Transport {
        std::shared_ptr<std::vector<HttpRequest>> kept = std::make_shared<std::vector<HttpRequest>>();
        Result<HttpResponse> send(const HttpRequest& request) override {
            kept->push_back(request);
            return http_reply(200, "{}");
        }
    };
    auto keeper = std::make_unique<Keeper>();
    const auto kept = keeper->kept;
    coinbase::CoinbaseClient live(std::move(keeper), ConnectOptions{}, coinbase_credentials(), clock.clock());
    EXPECT_TRUE(live.signed_get("/api/v3/brokerage/accounts", ""));
    EXPECT_TRUE(live.signed_get("/api/v3/brokerage/accounts", ""));
    ASSERT_EQ(kept->size(), 2u);
    std::vector<std::string> nonces_sent;
    for (const HttpRequest& request : *kept) {
        ASSERT_EQ(request.headers.size(), 1u);
        const std::string_view bearer = request.headers[0].second;
        const std::string_view token = bearer.substr(bearer.find(' ') + 1);
        auto header = json::parse(decoded(token.substr(0, token.find('.'))));
        ASSERT_TRUE(header.has_value());
        const std::string nonce(header->get("nonce")->as_str().value_or(""));
        EXPECT_EQ(nonce.size(), 32u);
        EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
        nonces_sent.push_back(nonce);
    }
    EXPECT_NE(nonces_sent[0], nonces_sent[1]);
}

TEST_F(CoinbaseClient, RefusalsBeforeAnythingIsSent) {
    const auto not_routed = [](std::string_view market) {
        return ExchangeError::unsupported(
            fmt::format("Coinbase: {} is not routed by this client; the request would reach"
                        "                  a different market than the one asked for",
                        market));
    };
    struct Case {
        std::string_view name;
        MarketKind market;
        std::optional<Credentials> credentials;
        ExchangeError expected;
    };
    const Case cases[] = {
        {"a USD-M client", MarketKind::UsdMFutures, coinbase_credentials(),
         not_routed("USD-margined (linear) futures")},
        {"a coin-margined client", MarketKind::CoinMFutures, coinbase_credentials(),
         not_routed("coin-margined (inverse) futures")},
        {"a margin client", MarketKind::Margin, coinbase_credentials(), not_routed("the margin market")},
        {"no credentials", MarketKind::Spot, std::nullopt, ExchangeError::invalid_credentials(kSignedNeedsCredentials)},
        {"no private key", MarketKind::Spot, coinbase_credentials(std::nullopt),
         ExchangeError::invalid_credentials(coinbase::kNeedsPrivateKey)},
        {"an empty private key", MarketKind::Spot, coinbase_credentials(""),
         ExchangeError::invalid_credentials(coinbase::kInvalidPrivateKey)},
        {"an Ed25519 secret", MarketKind::Spot,
         coinbase_credentials("nKsh8ylIhs5D0n4r3iVF9t0HxDr0KzfzxFzWg1R7ckJ2hT7v8mO5nLQ3ZbW/3bpH0wqv0Qd2FZrVb9v4C6n9Zw=="),
         ExchangeError::invalid_credentials(coinbase::kInvalidPrivateKey)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        coinbase::CoinbaseClient& cb = client(c.market, c.credentials);
        EXPECT_EQ(cb.ticker(btc_usd), fail(c.expected));
        EXPECT_EQ(cb.signed_post("/api/v3/brokerage/orders", "{}"), fail(c.expected));
    }
    EXPECT_TRUE(script.received().empty());
}

TEST(CoinbaseReplies, ErrorsMapByCodeMessageAndStatus) {
    struct Case {
        std::string_view name;
        std::uint16_t status;
        std::string body;
        std::vector<Header> headers;
        Result<json::Value> expected;
    };
    const Case cases[] = {
        {"2xx JSON is the value", 200, R"({"a":"1"})", {}, json::object({{"a", "1"}})},
        {"2xx empty array", 200, "[]", {}, json::array({})},
        {"2xx with an error member is still a value", 200, R"({"error":"X"})", {}, json::object({{"error", "X"}})},
        {"2xx not JSON", 200, "nope", {},
         fail(ExchangeError::deserialization("expected ident at line 1 column 2"))},
        {"INVALID about a product", 400, R"({"error":"INVALID_ARGUMENT","message":"invalid product_id"})", {},
         fail(ExchangeError::invalid_symbol("invalid product_id"))},
        {"INVALID about something else", 400, R"({"error":"INVALID_ARGUMENT","message":"bad size"})", {},
         fail(ExchangeError::venue("INVALID_ARGUMENT", "bad size"))},
        {"permission denied", 403, R"({"error":"PERMISSION_DENIED","message":"no trade scope"})", {},
         fail(ExchangeError::venue("PERMISSION_DENIED", "no trade scope"))},
        {"empty body outside 2xx", 503, "", {}, fail(ExchangeError::venue("503", ""))},
        {"a body that is no object", 500, "[1]", {}, fail(ExchangeError::venue("500", ""))},
        {"429 with Retry-After", 429, "", {{"Retry-After", "2"}},
         fail(ExchangeError::rate_limited(Duration::from_millis(2'000)))},
        {"429 without Retry-After", 429, "", {}, fail(ExchangeError::rate_limited(std::nullopt))},
        {"a RATE code", 400, R"({"error":"RATE_LIMIT_EXCEEDED","message":"slow"})", {},
         fail(ExchangeError::rate_limited(std::nullopt))},
        {"404 comes before the product rule", 404, R"({"error":"INVALID_ARGUMENT","message":"no product"})", {},
         fail(ExchangeError::not_found("no product"))},
        {"a NOT_FOUND code", 400, R"({"error":"NOT_FOUND","message":"gone"})", {},
         fail(ExchangeError::not_found("gone"))},
        {"401", 401, R"({"error":"X","message":"bad jwt"})", {}, fail(ExchangeError::authentication_failed("bad jwt"))},
        {"an UNAUTHORIZED code", 400, R"({"error":"UNAUTHORIZED","message":"m"})", {},
         fail(ExchangeError::authentication_failed("m"))},
        {"a message about authentication", 400, R"({"error":"X","message":"authentication failed"})", {},
         fail(ExchangeError::authentication_failed("authentication failed"))},
        {"a short-balance code, even on 401", 401, R"({"error":"INSUFFICIENT_FUND","message":"m"})", {},
         fail(ExchangeError::insufficient_balance())},
        {"a message beginning Insufficient", 400, R"({"error":"X","message":"Insufficient balance"})", {},
         fail(ExchangeError::insufficient_balance())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coinbase::read_response(http_reply(c.status, c.body, c.headers)), c.expected);
    }
}

TEST(CoinbaseProducts, IdsAndSymbols) {
    EXPECT_EQ(coinbase::product_id(Symbol::make("eth", "btc")), "ETH-BTC");
    struct Case {
        std::string_view text;
        Symbol expected;
    };
    const Case cases[] = {
        {"BTC-USD", Symbol::make("BTC", "USD")},  {"eth-btc", Symbol::make("ETH", "BTC")},
        {"ETH-USD-X", Symbol::make("ETH", "USD-X")}, {"BTC", Symbol::make("BTC", "")},
        {"-BTC", Symbol::make("-BTC", "")},       {"", Symbol::make("", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(coinbase::product_symbol(c.text), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
