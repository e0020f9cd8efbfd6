// The Bitget client's request paths: the signing recipe against independently
// computed signatures, headers, routing and credentials, the reply envelope
// and its codes, client ids, instrument ids and the refused operations, all
// through the scripted transport.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "exchanges/bitget/client.hpp"
#include "exchanges/helpers.hpp"
#include "support/bitget_signed.hpp"
#include "support/fakes.hpp"
#include "throttle.hpp"

namespace tolvan {
namespace {

using testing::bitget_ok;
using testing::bitget_public;
using testing::bitget_signed;
using testing::http_reply;
using testing::kBitgetKey;
using testing::kBitgetPassphrase;
using testing::kBitgetSecret;
using testing::kBitgetTime;

// ---- Signing recipe --------------------------------------------------------------

// Expected signatures computed with Python's hmac and base64 modules over the
// pre-hash text shown (timestamp, method, request path, body).
TEST(BitgetSigning, IndependentlyComputedSignaturesReproduce) {
    struct Case {
        std::string_view name;
        std::string_view timestamp;
        HttpMethod method;
        std::string_view request_path;
        std::string_view body;
        std::string_view signature;
    };
    const Case cases[] = {
        {"an order detail query", "1700000000000", HttpMethod::Get, "/api/v2/spot/trade/orderInfo?orderId=1", "",
         "65JgFX/AmvXGmgbp4vB0I6TsN/e9xmQTKoePq4gxBaY="},
        {"the documentation's pre-hash shape", "16273667805456", HttpMethod::Get,
         "/api/mix/v2/market/depth?limit=20&symbol=BTCUSDT", "", "WtsFnFmSuOeEzqug0GD9yGqAENc0GOd62PkQKoWC9rE="},
        {"a POST body", "1700000000000", HttpMethod::Post, "/api/v2/spot/trade/place-order",
         R"({"clientOid":"abc","force":"gtc","orderType":"limit","price":"250.5","side":"buy","size":"0.01","symbol":"BTCUSDT"})",
         "JCu9xntWRURp1TnfJ7ML3mAmdwcmyvbNzbC8ViYorDs="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prehash_signature(kBitgetSecret, c.timestamp, c.method, c.request_path, c.body), c.signature);
    }
}

// ---- Requests ---------------------------------------------------------------------

class BitgetClientTest : public testing::BitgetSignedTest {
protected:
    std::unique_ptr<bitget::BitgetClient> make(const ConnectOptions& options, std::optional<Credentials> credentials,
                                               Clock with_clock = {}) {
        return std::make_unique<bitget::BitgetClient>(script.transport(), options, std::move(credentials),
                                                      with_clock ? std::move(with_clock) : clock.clock(),
                                                      WsWaitClock::steady(), testing::fixed_random());
    }
};

HttpRequest literal_signed(HttpMethod method, std::string url, std::string_view signature, std::string_view body = {}) {
    HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    request.with_header("ACCESS-KEY", kBitgetKey)
        .with_header("ACCESS-SIGN", signature)
        .with_header("ACCESS-TIMESTAMP", "1700000000000")
        .with_header("ACCESS-PASSPHRASE", kBitgetPassphrase)
        .with_header("locale", "en-US");
    if (!body.empty()) {
        request.with_header("Content-Type", "application/json");
        request.body = std::string(body);
    }
    return request;
}

TEST_F(BitgetClientTest, SignedRequestsCarryTheIndependentSignaturesByteForByte) {
    const std::string_view order_body =
        R"({"clientOid":"abc","force":"gtc","orderType":"limit","price":"250.5","side":"buy","size":"0.01","symbol":"BTCUSDT"})";
    script.expect(literal_signed(HttpMethod::Get, "https://api.bitget.com/api/v2/spot/trade/orderInfo?orderId=1",
                                 "65JgFX/AmvXGmgbp4vB0I6TsN/e9xmQTKoePq4gxBaY="),
                  http_reply(200, bitget_ok("[]")));
    script.expect(literal_signed(HttpMethod::Post, "https://api.bitget.com/api/v2/spot/trade/place-order",
                                 "JCu9xntWRURp1TnfJ7ML3mAmdwcmyvbNzbC8ViYorDs=", order_body),
                  http_reply(200, bitget_ok(R"({"orderId":"1","clientOid":"abc"})")));
    bitget::BitgetClient& client = spot();
    const std::string query = QueryBuilder().add("orderId", "1").text();
    EXPECT_EQ(client.signed_request(HttpMethod::Get, "/api/v2/spot/trade/orderInfo", query, ""), json::Array{});
    EXPECT_EQ(client.signed_request(HttpMethod::Post, "/api/v2/spot/trade/place-order", "", order_body),
              json::object({{"orderId", "1"}, {"clientOid", "abc"}}));
}

TEST_F(BitgetClientTest, HeadersComeInTheVenueOrderAndPublicRequestsCarryNone) {
    struct Case {
        std::string_view name;
        HttpMethod method;
        std::string_view query;
        std::string_view body;
        std::string_view url;
        std::string_view prehash_path;
        bool content_type;
    };
    const Case cases[] = {
        {"GET with a query", HttpMethod::Get, "orderId=1", "", "https://api.bitget.com/api/v2/x?orderId=1",
         "/api/v2/x?orderId=1", false},
        {"GET without a query has no question mark", HttpMethod::Get, "", "", "https://api.bitget.com/api/v2/x",
         "/api/v2/x", false},
        {"POST with a body", HttpMethod::Post, "", R"({"a":"1"})", "https://api.bitget.com/api/v2/x", "/api/v2/x",
         true},
        {"an empty POST has no content type", HttpMethod::Post, "", "", "https://api.bitget.com/api/v2/x",
         "/api/v2/x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bitget::BitgetClient& bitget = spot();
        expect(c.method, "/api/v2/x", c.query, c.body, bitget_ok("null"));
        EXPECT_EQ(bitget.signed_request(c.method, "/api/v2/x", c.query, c.body), json::Value());
        const HttpRequest sent = script.received().back();
        EXPECT_EQ(sent.url, c.url);
        std::vector<std::string_view> names;
        for (const Header& header : sent.headers) names.push_back(header.first);
        std::vector<std::string_view> expected = {"ACCESS-KEY", "ACCESS-SIGN", "ACCESS-TIMESTAMP",
                                                  "ACCESS-PASSPHRASE", "locale"};
        if (c.content_type) expected.push_back("Content-Type");
        EXPECT_EQ(names, expected);
        // The timestamp header is the text at the head of the pre-hash.
        EXPECT_EQ(sent.headers[2].second, "1700000000000");
        EXPECT_EQ(sent.headers[1].second,
                  prehash_signature(kBitgetSecret, "1700000000000", c.method, c.prehash_path, c.body));
        EXPECT_EQ(sent.body.has_value(), !c.body.empty());
    }
    script.expect(bitget_public("/api/v2/spot/market/tickers", "symbol=BTCUSDT"), http_reply(200, bitget_ok("7")));
    EXPECT_EQ(spot().public_get("/api/v2/spot/market/tickers", "symbol=BTCUSDT"), json::Value(7));
    EXPECT_TRUE(script.received().back().headers.empty());
}

TEST_F(BitgetClientTest, CredentialsAreCheckedBeforeTheClockAndNothingIsSent) {
    struct Case {
        std::string_view name;
        std::optional<Credentials> credentials;
        ExchangeError refusal;
    };
    std::vector<Case> cases;
    cases.push_back({"no credentials", std::nullopt,
                     ExchangeError::invalid_credentials("signed endpoint requires credentials")});
    cases.push_back({"no passphrase", testing::bitget_credentials(false),
                     ExchangeError::invalid_credentials("Bitget requires a passphrase")});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        int readings = 0;
        auto bitget = make(ConnectOptions{}, std::move(c.credentials), [&readings] {
            ++readings;
            return kBitgetTime;
        });
        readings = 0;  // the construction's own reading seeds the client ids
        const std::size_t sent = script.received().size();
        EXPECT_EQ(bitget->signed_request(HttpMethod::Get, "/api/v2/spot/account/assets", "", ""), fail(c.refusal));
        EXPECT_EQ(bitget->signed_request(HttpMethod::Post, "/api/v2/spot/trade/place-order", "", "{}"),
                  fail(c.refusal));
        EXPECT_EQ(readings, 0);
        EXPECT_EQ(script.received().size(), sent);
        // Market data needs no credentials.
        script.expect(bitget_public("/api/v2/spot/market/orderbook", "symbol=BTCUSDT&limit=1"),
                      http_reply(200, bitget_ok(R"({"asks":[],"bids":[],"ts":"5"})")));
        auto book = bitget->order_book(btc_usdt, 1);
        ASSERT_TRUE(book) << book.error().to_string();
        EXPECT_EQ(book->timestamp, 5);
    }
}

TEST_F(BitgetClientTest, OtherMarketKindsAreRefusedBeforeAnythingIsSent) {
    const std::string tail = " is not routed by this client; the request would reach" + std::string(18, ' ') +
                             "a different market than the one asked for";
    for (MarketKind market : {MarketKind::CoinMFutures, MarketKind::Margin}) {
        SCOPED_TRACE(variant_name(market));
        ConnectOptions options;
        options.market = market;
        auto bitget = make(options, testing::bitget_credentials());
        const ExchangeError refusal =
            ExchangeError::venue("unsupported", fmt::format("Bitget: {}{}", market_text(market), tail));
        EXPECT_EQ(bitget->ticker(btc_usdt), fail(refusal));
        EXPECT_EQ(bitget->klines(btc_usdt, "1m", 1), fail(refusal));
        EXPECT_EQ(bitget->order_book(btc_usdt, 1), fail(refusal));
        EXPECT_EQ(bitget->signed_request(HttpMethod::Get, "/api/v2/spot/account/assets", "", ""), fail(refusal));
    }
    // Even without credentials the routing refusal comes first.
    ConnectOptions margin;
    margin.market = MarketKind::Margin;
    EXPECT_EQ(make(margin, std::nullopt)->signed_request(HttpMethod::Get, "/api/v2/x", "", "").error().code(),
              "unsupported");
    EXPECT_TRUE(script.received().empty());
}

TEST_F(BitgetClientTest, OneHostWhateverTheTestnetFlagAndTheName) {
    for (bool testnet : {false, true}) {
        for (MarketKind market : {MarketKind::Spot, MarketKind::UsdMFutures, MarketKind::CoinMFutures}) {
            ConnectOptions options;
            options.testnet = testnet;
            options.market = market;
            auto bitget = make(options, testing::bitget_credentials());
            EXPECT_EQ(bitget->base_url(), "https://api.bitget.com");
            EXPECT_EQ(bitget->name(), "bitget");
        }
    }
    ConnectOptions testnet;
    testnet.testnet = true;
    script.expect(bitget_signed(HttpMethod::Get, "/api/v2/spot/account/assets", "", ""),
                  http_reply(200, bitget_ok("[]")));
    EXPECT_EQ(make(testnet, testing::bitget_credentials())
                  ->signed_request(HttpMethod::Get, "/api/v2/spot/account/assets", "", ""),
              json::Array{});
}

TEST_F(BitgetClientTest, ClientIdsAreTheRandomPartAndACounter) {
    auto bitget = make(ConnectOptions{}, std::nullopt);
    clock.advance(5'000);  // the clock has no part in the ids
    EXPECT_EQ(bitget->next_client_id(), "tbatch-0123456789abcdef-0");
    EXPECT_EQ(bitget->next_client_id(), "tbatch-0123456789abcdef-1");
    // Whatever the clock reads when the client is made.
    for (std::uint64_t reading : {std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max()}) {
        SCOPED_TRACE(reading);
        auto other = make(ConnectOptions{}, std::nullopt, [reading] { return reading; });
        EXPECT_EQ(other->next_client_id(), "tbatch-0123456789abcdef-0");
    }
}

TEST_F(BitgetClientTest, ARepeatedRequestIsSignedAfreshAtItsOwnTime) {
    auto throttle = std::make_unique<Throttle>(
        script.transport(), RetryPolicy{},
        [&](Duration waited) { clock.advance(1'000 + waited.as_millis_saturating()); }, [] { return 0.0; });
    bitget::BitgetClient bitget(std::move(throttle), ConnectOptions{}, testing::bitget_credentials(), clock.clock());
    script.expect(bitget_signed(HttpMethod::Get, "/api/v2/spot/account/assets", "", ""), ExchangeError::timeout());
    script.expect(bitget_signed(HttpMethod::Get, "/api/v2/spot/account/assets", "", "", kBitgetTime + 1'000),
                  http_reply(200, bitget_ok("[]")));
    EXPECT_EQ(bitget.signed_request(HttpMethod::Get, "/api/v2/spot/account/assets", "", ""), json::Array{});
}

TEST_F(BitgetClientTest, TransportFailuresPassThroughUnchanged) {
    bitget::BitgetClient& bitget = spot();
    script.expect(bitget_signed(HttpMethod::Get, "/api/v2/x", "", ""), ExchangeError::timeout());
    EXPECT_EQ(bitget.signed_request(HttpMethod::Get, "/api/v2/x", "", ""), fail(ExchangeError::timeout()));
    script.expect(bitget_public("/api/v2/spot/market/tickers", "symbol=BTCUSDT"), ExchangeError::network("refused"));
    EXPECT_EQ(bitget.ticker(btc_usdt), fail(ExchangeError::network("refused")));
}

// ---- Replies ------------------------------------------------------------------------

TEST_F(BitgetClientTest, RepliesGiveTheirDataOrTheErrorTheirCodeStandsFor) {
    const std::string html = "<html><body>502 Bad Gateway</body></html>";
    struct Case {
        std::string_view name;
        std::uint16_t status;
        std::string body;
        std::vector<Header> headers;
        Result<json::Value> expected;
    };
    const Case cases[] = {
        {"success", 200, bitget_ok("[]"), {}, json::Value(json::Array{})},
        {"success with null data under status 500", 500, R"({"code":"00000","msg":"success","data":null})", {},
         json::Value()},
        {"success without data or msg", 200, R"({"code":"00000"})", {}, json::Value()},
        {"rate limit with Retry-After", 429, R"({"code":"30007","msg":"Request over limit"})", {{"Retry-After", "2"}},
         fail(ExchangeError::rate_limited(Duration{2, 0}))},
        {"rate limit without a wait", 200, R"({"code":"30007","msg":"Request over limit"})", {},
         fail(ExchangeError::rate_limited(std::nullopt))},
        {"the code 429", 200, R"({"code":"429","msg":"Too Many Requests"})", {},
         fail(ExchangeError::rate_limited(std::nullopt))},
        {"signature error", 400, R"({"code":"40009","msg":"sign signature error"})", {},
         fail(ExchangeError::authentication_failed("sign signature error"))},
        {"passphrase incorrect", 400, R"({"code":"40012","msg":"apikey/password is incorrect"})", {},
         fail(ExchangeError::authentication_failed("apikey/password is incorrect"))},
        {"unknown key", 400, R"({"code":"40037","msg":"Apikey does not exist"})", {},
         fail(ExchangeError::authentication_failed("Apikey does not exist"))},
        {"insufficient balance drops the message", 400, R"({"code":"43012","msg":"Insufficient balance"})", {},
         fail(ExchangeError::insufficient_balance())},
        {"43011", 400, R"({"code":"43011","msg":"m"})", {}, fail(ExchangeError::insufficient_balance())},
        {"40034", 400, R"({"code":"40034","msg":"Parameter does not exist"})", {},
         fail(ExchangeError::not_found("Parameter does not exist"))},
        {"order does not exist", 400, R"({"code":"43001","msg":"The order does not exist"})", {},
         fail(ExchangeError::not_found("The order does not exist"))},
        {"an unlisted code", 400, R"({"code":"45110","msg":"less than the minimum order quantity"})", {},
         fail(ExchangeError::venue("45110", "less than the minimum order quantity"))},
        {"an empty code", 200, R"({"code":"","msg":"m"})", {}, fail(ExchangeError::venue("", "m"))},
        {"codes are whole texts", 200, R"({"code":"00000 "})", {}, fail(ExchangeError::venue("00000 ", ""))},
        {"an HTML page under 502", 502, html, {}, fail(ExchangeError::venue("502", html))},
        {"an HTML page under 429 is no rate limit", 429, html, {{"Retry-After", "2"}},
         fail(ExchangeError::venue("429", html))},
        {"a numeric code under 200", 200, R"({"code":0})", {},
         fail(ExchangeError::deserialization(
             R"(invalid type: integer `0`, expected a string at line 1 column 9 (body: {"code":0}))"))},
        {"a numeric code under 400", 400, R"({"code":40037})", {}, fail(ExchangeError::venue("400", R"({"code":40037})"))},
        {"no code", 200, R"({"msg":"x"})", {},
         fail(ExchangeError::deserialization(R"(missing field `code` at line 1 column 11 (body: {"msg":"x"}))"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bitget::BitgetClient& bitget = spot();
        script.expect(bitget_signed(HttpMethod::Get, "/api/v2/x", "", ""), http_reply(c.status, c.body, c.headers));
        EXPECT_EQ(bitget.signed_request(HttpMethod::Get, "/api/v2/x", "", ""), c.expected);
        script.expect(bitget_public("/api/v2/spot/market/x", "a=1"), http_reply(c.status, c.body, c.headers));
        EXPECT_EQ(bitget.public_get("/api/v2/spot/market/x", "a=1"), c.expected);
    }
    // The envelope alone, as the replies read it.
    EXPECT_EQ(bitget::decode_envelope(R"({"code":"00000","data":{"a":"1"}})"), json::object({{"a", "1"}}));
    EXPECT_EQ(bitget::decode_envelope(R"({"code":"43012","msg":"x"})"), fail(ExchangeError::insufficient_balance()));
}

// ---- Instruments and refusals ---------------------------------------------------------

TEST(BitgetSymbols, InstrumentIdsSplitAtTheFirstKnownQuote) {
    struct Case {
        std::string_view instrument;
        std::string_view base;
        std::string_view quote;
    };
    const Case cases[] = {
        {"BTCUSDT", "BTC", "USDT"}, {"ETHBTC", "ETH", "BTC"},   {"BTCUSD", "BTC", "USD"},
        {"BTCUSDC", "BTC", "USDC"}, {"XUSD", "X", "USD"},       {"USDT", "USDT", ""},
        {"USD", "USD", ""},         {"btcusdt", "BTC", "USDT"}, {"BTCEURUSDT", "BTCEUR", "USDT"},
        {"ETHEUR", "ETH", "EUR"},   {"SOLETH", "SOL", "ETH"},   {"", "", ""},
        {"ethBtc", "ETH", "BTC"},   {"usd", "USD", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instrument);
        EXPECT_EQ(bitget::symbol_from_venue(c.instrument), Symbol::make(c.base, c.quote));
    }
    EXPECT_EQ(bitget::instrument_id(Symbol::make("btc", "usdt")), "BTCUSDT");
}

TEST_F(BitgetClientTest, OperationsTheVenueLacksAreRefusedWithoutCredentialsOrConnector) {
    auto bitget = make(ConnectOptions{}, std::nullopt);
    OrderRequest request;
    request.symbol = btc_usdt;
    const std::string ws_text = "Bitget has no WebSocket order-entry API; {} orders over REST (POST /api/v2/spot/trade/{}-order)";
    EXPECT_EQ(bitget->place_order_ws(request),
              fail(ExchangeError::unsupported(fmt::format(fmt::runtime(ws_text), "place", "place"))));
    EXPECT_EQ(bitget->cancel_order_ws(btc_usdt, "1"),
              fail(ExchangeError::unsupported(fmt::format(fmt::runtime(ws_text), "cancel", "cancel"))));
    EXPECT_EQ(bitget->amend_order(btc_usdt, "1", std::nullopt, std::nullopt),
              fail(ExchangeError::unsupported("Bitget has no in-place amend; cancel and re-place the order")));
    EXPECT_EQ(bitget->place_oco(OcoRequest{}),
              fail(ExchangeError::unsupported("Bitget has no OCO order-list; use plan/trigger orders")));
    // The same on a client no market routes.
    ConnectOptions margin;
    margin.market = MarketKind::Margin;
    EXPECT_EQ(make(margin, std::nullopt)->place_oco(OcoRequest{}).error().code(), "unsupported");
    EXPECT_TRUE(script.received().empty());
}

}  // namespace
}  // namespace tolvan
