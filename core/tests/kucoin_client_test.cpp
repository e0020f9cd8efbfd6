// The KuCoin client's request paths: the signing recipe against
// independently computed signatures, headers, routing and credentials, the
// reading of the venue's reply envelope and codes, the symbol forms and
// position records, and the operations that refuse without a request.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exchanges/helpers.hpp"
#include "exchanges/kucoin/client.hpp"
#include "support/fakes.hpp"
#include "support/kucoin_rest.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::kKucoinFutures;
using testing::kKucoinKey;
using testing::kKucoinPassphrase;
using testing::kKucoinSecret;
using testing::kKucoinSpot;
using testing::kKucoinTime;
using testing::kucoin_credentials;
using testing::kucoin_ok;
using testing::kucoin_public;
using testing::kucoin_signed;

// ---- Signing recipe --------------------------------------------------------------

// Expected texts computed with Python's hmac and base64 modules over the
// pre-hash shown (timestamp, method, request path, body), secret
// kucoin-test-secret.
TEST(KucoinSigning, IndependentlyComputedSignaturesReproduce) {
    struct Case {
        std::string_view name;
        HttpMethod method;
        std::string_view request_path;
        std::string_view signature;
    };
    const Case cases[] = {
        {"a GET with its query", HttpMethod::Get, "/api/v1/accounts?type=trade",
         "/RJAayC2++DZ7G0WgxmnrwXck0Hsqtkx7mMUbjhS76U="},
        {"a DELETE of an order", HttpMethod::Delete, "/api/v1/orders/5bd6e9286d99522a52e458de",
         "FwNpwq7MVg/ydR4G64Vy7VJFrSyTqxPuHReITzyxn2Q="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prehash_signature(kKucoinSecret, "1547015186532", c.method, c.request_path, ""), c.signature);
    }
    EXPECT_EQ(kucoin::signed_passphrase(kKucoinSecret, kKucoinPassphrase),
              "JbpSTgYgoN0t8Tkl4AOqi3+3AbEfOlbtwmaF515vtXQ=");
}

class KucoinClient : public testing::KucoinRestTest {};

// Every byte of the signed request, headers in their order: the fixture's
// request is built from the independently checked texts above.
TEST_F(KucoinClient, SignedRequestsCarryTheHeadersInOrder) {
    struct Case {
        std::string_view name;
        bool futures;
        HttpMethod method;
        std::string_view path;
        std::string_view query;
        std::string_view body;
    };
    const Case cases[] = {
        {"a GET with a query", false, HttpMethod::Get, "/api/v1/accounts", "type=trade", ""},
        {"a GET without a query requests the bare path", false, HttpMethod::Get, "/api/v1/accounts", "", ""},
        {"a DELETE on the futures host", true, HttpMethod::Delete, "/api/v1/orders/5bd6e9286d99522a52e458de", "", ""},
        {"a POST without a body has no content type", false, HttpMethod::Post, "/api/v1/bullet-private", "", ""},
        {"a POST with a body", true, HttpMethod::Post, "/api/v1/orders", "",
         R"({"clientOid":"a","side":"buy","symbol":"XBTUSDTM"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kucoin::KucoinClient& kc = c.futures ? futures() : spot();
        script.expect(kucoin_signed(c.futures ? kKucoinFutures : kKucoinSpot, c.method, c.path, c.query, c.body),
                      http_reply(200, kucoin_ok(R"({"orderId":"1"})")));
        EXPECT_EQ(kc.signed_request(c.method, c.path, c.query, c.body), json::object({{"orderId", "1"}}));
    }
    // The fixed texts of the first case, byte for byte.
    const HttpRequest first = script.received().front();
    ASSERT_EQ(first.headers.size(), 5u);
    EXPECT_EQ(first.headers[0], (Header{"KC-API-KEY", std::string(kKucoinKey)}));
    EXPECT_EQ(first.headers[1], (Header{"KC-API-SIGN", "/RJAayC2++DZ7G0WgxmnrwXck0Hsqtkx7mMUbjhS76U="}));
    EXPECT_EQ(first.headers[2], (Header{"KC-API-TIMESTAMP", "1547015186532"}));
    EXPECT_EQ(first.headers[3], (Header{"KC-API-PASSPHRASE", "JbpSTgYgoN0t8Tkl4AOqi3+3AbEfOlbtwmaF515vtXQ="}));
    EXPECT_EQ(first.headers[4], (Header{"KC-API-KEY-VERSION", "2"}));
}

TEST_F(KucoinClient, RefusalsBeforeAnythingIsSent) {
    const std::string not_routed =
        "KuCoin: coin-margined (inverse) futures is not routed by this client; the request would reach"
        "                  a different market than the one asked for";
    struct Case {
        std::string_view name;
        MarketKind market;
        std::optional<Credentials> credentials;
        bool is_public;
        ExchangeError expected;
    };
    const Case cases[] = {
        {"no credentials", MarketKind::Spot, std::nullopt, false,
         ExchangeError::invalid_credentials(kSignedNeedsCredentials)},
        {"no passphrase", MarketKind::Spot, kucoin_credentials(false), false,
         ExchangeError::invalid_credentials(kucoin::kNeedsPassphrase)},
        {"a signed request on a coin-margined client", MarketKind::CoinMFutures, kucoin_credentials(), false,
         ExchangeError::unsupported(not_routed)},
        {"a public request on a coin-margined client", MarketKind::CoinMFutures, kucoin_credentials(), true,
         ExchangeError::unsupported(not_routed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kucoin::KucoinClient& kc = client(c.market, c.credentials);
        if (c.is_public) {
            EXPECT_EQ(kc.public_get("/api/v1/market/stats", "symbol=BTC-USDT"), fail(c.expected));
        } else {
            EXPECT_EQ(kc.signed_request(HttpMethod::Get, "/api/v1/accounts", "", ""), fail(c.expected));
        }
    }
    EXPECT_TRUE(script.received().empty());
}

// The envelope's code alone judges a reply, whatever the HTTP status.
TEST_F(KucoinClient, ReplyEnvelopesMapByCode) {
    struct Case {
        std::string_view name;
        std::uint16_t status;
        std::string body;
        std::vector<Header> headers;
        Result<json::Value> expected;
    };
    const auto venue = [](std::string code, std::string msg) { return fail(ExchangeError::venue(code, msg)); };
    const Case cases[] = {
        {"success", 200, kucoin_ok(R"({"a":"1"})"), {}, json::object({{"a", "1"}})},
        {"success without data is null", 200, R"({"code":"200000"})", {}, json::Value()},
        {"success inside trailing white space", 200, kucoin_ok("[]") + " \n", {}, json::array({})},
        {"rate limited without a wait", 429, R"({"code":"429000","msg":"Too Many Requests"})", {},
         fail(ExchangeError::rate_limited(std::nullopt))},
        {"rate limited with Retry-After", 429, R"({"code":"429000","msg":"Too Many Requests"})",
         {{"Retry-After", "2"}}, fail(ExchangeError::rate_limited(Duration{2, 0}))},
        {"a bad signature", 401, R"({"code":"400005","msg":"Invalid KC-API-SIGN"})", {},
         fail(ExchangeError::authentication_failed("Invalid KC-API-SIGN"))},
        {"a bad passphrase", 200, R"({"code":"400004","msg":"Invalid KC-API-PASSPHRASE"})", {},
         fail(ExchangeError::authentication_failed("Invalid KC-API-PASSPHRASE"))},
        {"balance insufficient", 200, R"({"code":"200004","msg":"Balance insufficient"})", {},
         fail(ExchangeError::insufficient_balance())},
        {"400100 naming the available amount", 400,
         R"({"code":"400100","msg":"account.available.amount -- Insufficient balance"})", {},
         fail(ExchangeError::insufficient_balance())},
        {"400100 saying insufficient in any case", 400, R"({"code":"400100","msg":"INSUFFICIENT funds"})", {},
         fail(ExchangeError::insufficient_balance())},
        {"400100 as a parameter error", 400, R"({"code":"400100","msg":"Parameter Error"})", {},
         venue("400100", "Parameter Error")},
        {"not found", 404, R"({"code":"404000","msg":"Url Not Found"})", {},
         fail(ExchangeError::not_found("Url Not Found"))},
        {"order not exist", 200, R"({"code":"400600","msg":"order not exist"})", {},
         fail(ExchangeError::not_found("order not exist"))},
        {"an unlisted code", 200, R"({"code":"900001","msg":"Symbol not exists"})", {},
         venue("900001", "Symbol not exists")},
        {"an empty code", 200, R"({"code":""})", {}, venue("", "")},
        {"a code as a number", 200, R"({"code":200000,"data":null})", {},
         fail(ExchangeError::deserialization(
             "invalid type: integer `200000`, expected a string at line 1 column 14"))},
        {"trailing text", 200, kucoin_ok("1") + "x", {},
         fail(ExchangeError::deserialization("trailing characters at line 1 column 27"))},
        {"an HTML 500", 500, "<html>oops</html>", {},
         fail(ExchangeError::deserialization("expected value at line 1 column 1"))},
        {"no code", 200, R"({"msg":"x"})", {}, fail(ExchangeError::deserialization("missing field `code` at line 1 column 11"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kucoin::KucoinClient& kc = spot();
        script.expect(kucoin_public(kKucoinSpot, "/api/v1/market/stats", "symbol=BTC-USDT"),
                      http_reply(c.status, c.body, c.headers));
        EXPECT_EQ(kc.public_get("/api/v1/market/stats", "symbol=BTC-USDT"), c.expected);
    }
    // The signed path reads replies the same way.
    kucoin::KucoinClient& kc = spot();
    script.expect(kucoin_signed(kKucoinSpot, HttpMethod::Get, "/api/v1/accounts", "", ""),
                  http_reply(429, R"({"code":"429000","msg":"x"})", {{"retry-after", "1.5"}}));
    EXPECT_EQ(kc.signed_request(HttpMethod::Get, "/api/v1/accounts", "", ""),
              fail(ExchangeError::rate_limited(Duration{1, 500'000'000})));
}

TEST_F(KucoinClient, TransportFailuresComeBackUnchanged) {
    kucoin::KucoinClient& kc = spot();
    script.expect(kucoin_public(kKucoinSpot, "/api/v1/market/stats", "symbol=BTC-USDT"), ExchangeError::timeout());
    EXPECT_EQ(kc.public_get("/api/v1/market/stats", "symbol=BTC-USDT"), fail(ExchangeError::timeout()));
}

TEST(KucoinReplies, PlaceResultsAndBatchesRead) {
    EXPECT_EQ(kucoin::kucoin_decode_place_result(json::object({{"orderId", "5bd6e9286d99522a52e458de"}})),
              "5bd6e9286d99522a52e458de");
    EXPECT_EQ(kucoin::kucoin_decode_place_result(json::object({})), "");
    EXPECT_EQ(kucoin::kucoin_decode_place_result(json::Value()),
              fail(ExchangeError::deserialization("invalid type: unit value, expected struct PlaceResult")));
    EXPECT_EQ(kucoin::kucoin_decode_multi_batch(json::object({})), std::vector<kucoin::MultiResult>{});
    EXPECT_EQ(kucoin::kucoin_decode_multi_batch(json::object(
                  {{"data", json::array({json::object({{"orderId", "1"}, {"status", "success"}}),
                                         json::array({"", "fail", "no money"})})}})),
              (std::vector<kucoin::MultiResult>{{"1", "success", std::nullopt}, {"", "fail", "no money"}}));
    EXPECT_EQ(kucoin::kucoin_decode_multi_batch(json::Value("x")),
              fail(ExchangeError::deserialization("invalid type: string \"x\", expected struct MultiBatch")));
}

// ---- Construction and refusals in the slots ------------------------------------------------

TEST_F(KucoinClient, HostsAndClientOrderIdsFollowTheConstruction) {
    EXPECT_EQ(spot().base_url(), kKucoinSpot);
    EXPECT_EQ(spot().name(), "kucoin");
    EXPECT_EQ(futures().base_url(), kKucoinFutures);
    EXPECT_EQ(client(MarketKind::CoinMFutures).base_url(), kKucoinFutures);
    kucoin::KucoinClient& kc = spot();
    clock.advance(5'000);  // the clock has no part in the ids
    EXPECT_EQ(kc.next_client_order_id(), "tvex-0123456789abcdef-0");
    EXPECT_EQ(kc.next_client_order_id(), "tvex-0123456789abcdef-1");
}

TEST_F(KucoinClient, LeverageIsKeptAndNeverSent) {
    struct Case {
        std::string_view name;
        bool futures;
        std::uint32_t leverage;
        std::uint32_t stored;
    };
    const Case cases[] = {{"0 is stored as 1", true, 0, 1}, {"20", true, 20, 20}, {"on a spot client", false, 7, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kucoin::KucoinClient& kc = c.futures ? futures() : spot();
        EXPECT_EQ(kc.leverage(), 1u);
        EXPECT_EQ(kc.set_leverage(Symbol::make("ANY", "THING"), c.leverage), Result<void>());
        EXPECT_EQ(kc.leverage(), c.stored);
    }
    EXPECT_TRUE(script.received().empty());
}

TEST_F(KucoinClient, OperationsWithoutAnEndpointRefuseWithTheirTexts) {
    kucoin::KucoinClient& kc = client(MarketKind::Margin, std::nullopt);
    const OrderRequest request{.symbol = btc_usdt,
                               .client_order_id = std::nullopt,
                               .quantity = dec("1"),
                               .price = std::nullopt,
                               .stop_price = std::nullopt};
    EXPECT_EQ(kc.place_order_ws(request),
              fail(ExchangeError::unsupported("KuCoin has no WebSocket order-entry API; place orders over REST "
                                              "(POST /api/v1/orders)")));
    EXPECT_EQ(kc.cancel_order_ws(btc_usdt, "1"),
              fail(ExchangeError::unsupported("KuCoin has no WebSocket order-entry API; cancel orders over REST "
                                              "(DELETE /api/v1/orders/{orderId})")));
    EXPECT_EQ(kc.amend_order(btc_usdt, "1", dec("1"), std::nullopt),
              fail(ExchangeError::unsupported("KuCoin has no in-place amend; cancel and re-place the order")));
    EXPECT_TRUE(script.received().empty());
}

// ---- Symbols and positions ---------------------------------------------------------

TEST(KucoinSymbols, FormsAndContractsReadBack) {
    EXPECT_EQ(kucoin::spot_symbol(Symbol::make("btc", "usdt")), "BTC-USDT");
    EXPECT_EQ(kucoin::contract_symbol(Symbol::make("BTC", "USDT")), "XBTUSDTM");
    EXPECT_EQ(kucoin::contract_symbol(Symbol::make("ETH", "USDT")), "ETHUSDTM");
    EXPECT_EQ(kucoin::contract_symbol(Symbol::make("WBTC", "USDT")), "WBTCUSDTM");
    struct Case {
        std::string_view contract;
        Symbol expected;
    };
    const Case cases[] = {
        {"XBTUSDTM", Symbol::make("BTC", "USDT")},   {"ETHUSDTM", Symbol::make("ETH", "USDT")},
        {"DOGEUSDTM", Symbol::make("DOGE", "USDT")}, {"SOLUSDCM", Symbol::make("SOL", "USDC")},
        {"XBTUSDCM", Symbol::make("BTC", "USDC")},   {"XBTUSDM", Symbol::make("BTC", "USD")},
        {"XBTEURM", Symbol::make("XBTEUR", "")},     {"USDTM", Symbol::make("USDT", "")},
        {"USDM", Symbol::make("USD", "")},           {"", Symbol::make("", "")},
        {"xbtusdtm", Symbol::make("XBTUSDTM", "")},  {"1000PEPEUSDTM", Symbol::make("1000PEPE", "USDT")},
        {"ADAUSD", Symbol::make("ADA", "USD")},      {"XBTUSDT", Symbol::make("BTC", "USDT")},
        {"DOTUSDM", Symbol::make("DOT", "USD")},     {"M", Symbol::make("", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contract);
        EXPECT_EQ(kucoin::symbol_from_contract(c.contract), c.expected);
    }
}

TEST(KucoinPositions, RecordsConvert) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto dec = [](std::string_view text) { return Decimal::parse(text).value(); };
    struct Case {
        std::string_view name;
        kucoin::RawKuPosition raw;
        std::optional<Position> expected;
    };
    const Case cases[] = {
        {"no size is no position", {"XBTUSDTM", 0, 1, 1, 1, 1, true}, std::nullopt},
        {"a short", {"XBTUSDTM", -3, 30000.5, 30001, 5, -1.25, true},
         Position{Symbol::make("BTC", "USDT"), PositionSide::Short, dec("3"), dec("30000.5"), dec("30001"), dec("5"),
                  dec("-1.25"), MarginMode::Cross}},
        {"an isolated long of a fraction", {"ETHUSDTM", 0.1, 0, 0, 0, 0, false},
         Position{Symbol::make("ETH", "USDT"), PositionSide::Long, dec("0.1"), {}, {}, {}, {}, MarginMode::Isolated}},
        {"numbers the decimal cannot hold are 0", {"ETHUSDTM", nan, nan, INFINITY, 1e40, -INFINITY, false},
         Position{Symbol::make("ETH", "USDT"), PositionSide::Long, {}, {}, {}, {}, {}, MarginMode::Isolated}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kucoin::kucoin_position_from_raw(c.raw), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
