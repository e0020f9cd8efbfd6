// The HTX client's request paths: the signing recipe against independently
// computed signatures, the signed URL byte for byte, routing and
// credentials, the reading of the venue's reply envelope and codes, the
// symbol forms, the cached spot account id and the operations that answer
// without a request.
#include <gtest/gtest.h>

#include <functional>

#include "exchanges/helpers.hpp"
#include "exchanges/htx/client.hpp"
#include "support/fakes.hpp"
#include "support/htx_rest.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::http_request;
using testing::htx_ok;
using testing::kHtxSecret;

// ---- Signing recipe --------------------------------------------------------------

// Expected texts computed with Python's hmac and base64 modules over
// "{method}\n{host}\n{path}\n{query}", secret SK-test.
TEST(HtxSigning, IndependentlyComputedSignaturesReproduce) {
    constexpr std::string_view stamp = testing::kHtxStamp;
    const std::string open_orders = fmt::format("{}&account-id=100&symbol=btcusdt", stamp);
    struct Case {
        std::string_view name;
        HttpMethod method;
        std::string_view host;
        std::string_view path;
        std::string query;
        std::string_view signature;
    };
    const Case cases[] = {
        {"accounts on a neutral host", HttpMethod::Get, "rest.example.com", "/v1/account/accounts",
         std::string(stamp), "DZocyzdhQVoKWX8/j7SGTum/cEbGha4JU8NsBKBYw2U="},
        {"accounts on the spot host", HttpMethod::Get, "api.huobi.pro", "/v1/account/accounts", std::string(stamp),
         "3MOAunIG4O6NF0Y0NOZdbLmTtyXN1d7r+iLs2Sl9jQo="},
        {"open orders on a neutral host", HttpMethod::Get, "rest.example.com", "/v1/order/openOrders", open_orders,
         "J6x9F5bbx5sDL9BtdlYYSAka4eh4Du84QFD/gLfkS1U="},
        {"open orders on the spot host", HttpMethod::Get, "api.huobi.pro", "/v1/order/openOrders", open_orders,
         "Tp3A4+bkQ6lTLFc9lYb2TioCTIGUm1wLlJFotAgUpnI="},
        {"a swap account POST", HttpMethod::Post, "api.hbdm.com", "/linear-swap-api/v1/swap_cross_account_info",
         std::string(stamp), "BnzD3L9aMgEAH+46ME9NU0kXW7l5krTP2HrOrtY5mk4="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(htx::sign(kHtxSecret, c.method, c.host, c.path, c.query), c.signature);
    }
}

TEST(HtxSigning, TimestampsAreUtcSecondsWithoutFractionOrZone) {
    struct Case {
        std::int64_t millis;
        std::string_view expected;
    };
    const Case cases[] = {
        {1704164645678, "2024-01-02T03:04:05"},  // milliseconds cut, not rounded
        {1704164645999, "2024-01-02T03:04:05"},
        {0, "1970-01-01T00:00:00"},
        {-1, "1969-12-31T23:59:59"},  // floored to the second before
        {951782400000, "2000-02-29T00:00:00"},
        {253402300799999, "9999-12-31T23:59:59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.millis);
        EXPECT_EQ(htx::htx_timestamp(c.millis), c.expected);
    }
}

class HtxClient : public testing::HtxRestTest {};

// The documented signatures as sent: the whole URL written out, the
// signature's "+" and "=" percent-encoded, caller parameters sorted after
// the upper-case signature parameters, a content type only with a body.
TEST_F(HtxClient, SignedRequestsGoOutByteForByte) {
    const std::string stamp(testing::kHtxStamp);
    script.expect(http_request(HttpMethod::Get,
                               "https://api.huobi.pro/v1/account/accounts?" + stamp +
                                   "&Signature=3MOAunIG4O6NF0Y0NOZdbLmTtyXN1d7r%2BiLs2Sl9jQo%3D"),
                  http_reply(200, htx_ok(R"([{"id":100,"type":"spot"}])")));
    script.expect(http_request(HttpMethod::Get,
                               "https://api.huobi.pro/v1/order/openOrders?" + stamp +
                                   "&account-id=100&symbol=btcusdt&Signature="
                                   "Tp3A4%2BbkQ6lTLFc9lYb2TioCTIGUm1wLlJFotAgUpnI%3D"),
                  http_reply(200, htx_ok("[]")));
    EXPECT_EQ(spot().open_orders(btc_usdt), Result<std::vector<Order>>(std::vector<Order>{}));

    script.expect(http_request(HttpMethod::Post,
                               "https://api.hbdm.com/linear-swap-api/v1/swap_cross_account_info?" + stamp +
                                   "&Signature=BnzD3L9aMgEAH%2B46ME9NU0kXW7l5krTP2HrOrtY5mk4%3D",
                               {{"Content-Type", "application/json"}}, "{}"),
                  http_reply(200, htx_ok("[]")));
    EXPECT_EQ(swap().balances(), Result<std::vector<Balance>>(std::vector<Balance>{}));
}

// Each retry of the throttle is signed afresh: the recipe reads the
// attempt's own clock reading.
TEST_F(HtxClient, TheClockDecidesTheTimestamp) {
    clock.set(1704164646000);
    htx::HtxClient& client = spot();
    const std::string stamp = "AccessKeyId=AK-test&SignatureMethod=HmacSHA256&SignatureVersion=2&"
                              "Timestamp=2024-01-02T03%3A04%3A06";
    const std::string signature = hmac_sha256_base64(
        kHtxSecret, "GET\napi.huobi.pro\n/v1/account/accounts\n" + stamp);
    script.expect(http_request(HttpMethod::Get, "https://api.huobi.pro/v1/account/accounts?" + stamp +
                                                    "&Signature=" + percent_encode(signature)),
                  http_reply(200, htx_ok(R"([{"id":"7","type":"spot"}])")));
    EXPECT_EQ(client.spot_account_id(), Result<std::string>("7"));
}

TEST_F(HtxClient, ClientsRefuseBeforeSendingWhatTheyCannotServe) {
    struct Case {
        std::string_view name;
        MarketKind market;
        bool with_credentials;
        std::function<Result<void>(htx::HtxClient&)> call;
        ExchangeError expected;
    };
    const auto outcome = [](const auto& result) -> Result<void> {
        if (!result) return fail(result.error());
        return {};
    };
    const std::function<Result<void>(htx::HtxClient&)> ticker = [&](htx::HtxClient& c) {
        return outcome(c.ticker(btc_usdt));
    };
    const std::function<Result<void>(htx::HtxClient&)> balances = [&](htx::HtxClient& c) {
        return outcome(c.balances());
    };
    const Case cases[] = {
        {"coin-margined futures, although its symbol is a contract code", MarketKind::CoinMFutures, true, ticker,
         check_market_routed("HTX", MarketKind::CoinMFutures, {MarketKind::Spot}).error()},
        {"the margin market", MarketKind::Margin, true, balances,
         check_market_routed("HTX", MarketKind::Margin, {MarketKind::Spot}).error()},
        {"a signed request without credentials", MarketKind::Spot, false, balances,
         ExchangeError::invalid_credentials(kSignedNeedsCredentials)},
        {"the swap balances without credentials", MarketKind::UsdMFutures, false, balances,
         ExchangeError::invalid_credentials(kSignedNeedsCredentials)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        htx::HtxClient& client =
            this->client(c.market, c.with_credentials ? std::optional(testing::htx_credentials()) : std::nullopt);
        EXPECT_EQ(c.call(client), Result<void>(fail(c.expected)));
    }
    EXPECT_TRUE(script.received().empty());
}

// ---- Reply envelope and codes -------------------------------------------------------

TEST_F(HtxClient, RepliesAreJudgedByTheirEnvelope) {
    const std::vector<Header> wait_two = {{"Retry-After", "2"}};
    struct Case {
        std::string_view name;
        std::uint16_t status;
        std::string body;
        std::vector<Header> headers;
        std::optional<ExchangeError> expected;  // none: accepted
    };
    const Case cases[] = {
        {"status ok, whatever the HTTP status", 500, R"({"status":"ok","tick":{}})", {}, std::nullopt},
        {"the integer code 200", 200, R"({"code":200,"data":[]})", {}, std::nullopt},
        {"another integer code", 200, R"({"code":1003,"message":"x"})", {}, ExchangeError::venue("1003", "x")},
        {"a code written as text is no code", 200, R"({"code":"200"})", {}, ExchangeError::venue("", "")},
        {"a status other than ok alone", 200, R"({"status":"error"})", {}, ExchangeError::venue("", "")},
        {"a negative code is no code", 200, R"({"code":-1,"err-code":"e","err-msg":"m"})", {},
         ExchangeError::venue("e", "m")},
        {"not an object", 200, "[]", {}, ExchangeError::venue("", "")},
        {"invalid-symbol", 200, R"({"status":"error","err-code":"invalid-symbol","err-msg":"bad"})", {},
         ExchangeError::invalid_symbol("bad")},
        {"base-symbol-error", 200, R"({"status":"error","err-code":"base-symbol-error","err-msg":"b"})", {},
         ExchangeError::invalid_symbol("b")},
        {"order-not-found", 200, R"({"status":"error","err-code":"order-not-found","err-msg":"gone"})", {},
         ExchangeError::not_found("gone")},
        {"base-record-invalid", 200, R"({"status":"error","err-code":"base-record-invalid","err-msg":"r"})", {},
         ExchangeError::not_found("r")},
        {"api-key-not-valid", 200, R"({"status":"error","err-code":"api-key-not-valid","err-msg":"k"})", {},
         ExchangeError::authentication_failed("k")},
        {"invalid-signature", 200, R"({"status":"error","err-code":"invalid-signature","err-msg":"s"})", {},
         ExchangeError::authentication_failed("s")},
        {"api-signature-not-valid", 200,
         R"({"status":"error","err-code":"api-signature-not-valid","err-msg":"v"})", {},
         ExchangeError::authentication_failed("v")},
        {"insufficient-balance", 200, R"({"status":"error","err-code":"insufficient-balance","err-msg":"i"})", {},
         ExchangeError::insufficient_balance()},
        {"account-frozen-balance-insufficient-error", 200,
         R"({"status":"error","err-code":"account-frozen-balance-insufficient-error","err-msg":"f"})", {},
         ExchangeError::insufficient_balance()},
        {"an order below the minimum value is a market limit", 200,
         R"({"status":"error","err-code":"order-value-min-error","err-msg":"min 5"})", {},
         ExchangeError::filter_violation("min 5")},
        {"an unknown code", 200, R"({"status":"error","err-code":"foo","err-msg":"bar"})", {},
         ExchangeError::venue("foo", "bar")},
        {"rate-limit with Retry-After", 429, R"({"status":"error","err-code":"rate-limit","err-msg":"slow"})",
         wait_two, ExchangeError::rate_limited(Duration{2, 0})},
        {"request-rate-limit without Retry-After", 200,
         R"({"status":"error","err-code":"request-rate-limit","err-msg":"slow"})", {},
         ExchangeError::rate_limited(std::nullopt)},
        // The swap API's integer codes under underscored names.
        {"swap 1032 with Retry-After", 200, R"({"status":"error","err_code":1032,"err_msg":"slow","ts":1})",
         wait_two, ExchangeError::rate_limited(Duration{2, 0})},
        {"swap 1253", 200, R"({"status":"error","err_code":1253,"err_msg":"sig"})", {},
         ExchangeError::authentication_failed("sig")},
        {"swap 1047", 200, R"({"status":"error","err_code":1047,"err_msg":"margin"})", {},
         ExchangeError::insufficient_balance()},
        {"swap 1017", 200, R"({"status":"error","err_code":1017,"err_msg":"no order"})", {},
         ExchangeError::not_found("no order")},
        {"swap 1061", 200, R"({"status":"error","err_code":1061,"err_msg":"no order"})", {},
         ExchangeError::not_found("no order")},
        {"swap 1013", 200, R"({"status":"error","err_code":1013,"err_msg":"no contract"})", {},
         ExchangeError::invalid_symbol("no contract")},
        {"swap 1014", 200, R"({"status":"error","err_code":1014,"err_msg":"no contract"})", {},
         ExchangeError::invalid_symbol("no contract")},
        {"a swap code written as text", 200, R"({"status":"error","err_code":"1061","err_msg":"gone"})", {},
         ExchangeError::not_found("gone")},
        {"another swap code", 200, R"({"status":"error","err_code":1094,"err_msg":"lever"})", {},
         ExchangeError::venue("1094", "lever")},
        {"a body that is not JSON outside 2xx", 502, "Bad Gateway", {}, ExchangeError::venue("502", "Bad Gateway")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        htx::HtxClient& client = spot();
        expect_public(false, "/market/detail/merged", "symbol=btcusdt", http_reply(c.status, c.body, c.headers));
        auto reply = client.public_get("/market/detail/merged", "symbol=btcusdt");
        if (c.expected) {
            ASSERT_FALSE(reply.has_value());
            EXPECT_EQ(reply.error(), *c.expected);
        } else {
            EXPECT_TRUE(reply.has_value());
        }
    }
    htx::HtxClient& client = spot();
    expect_public(false, "/market/detail/merged", "symbol=btcusdt", "Bad Gateway");
    auto reply = client.public_get("/market/detail/merged", "symbol=btcusdt");
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind(), ExchangeError::Kind::Deserialization);
    EXPECT_NE(reply.error().message().find("(body: Bad Gateway)"), std::string::npos);
}

// A transport failure passes unchanged.
TEST_F(HtxClient, TransportErrorsPassUnchanged) {
    htx::HtxClient& client = swap();
    const ExchangeError network = ExchangeError::network("error sending request for url (https://api.hbdm.com/x)");
    script.expect(testing::htx_signed(testing::kHtxSwapHost, HttpMethod::Post,
                                      "/linear-swap-api/v1/swap_cross_account_info", "", "{}"),
                  network);
    EXPECT_EQ(client.balances(), Result<std::vector<Balance>>(fail(network)));
}

// ---- Symbols and ids --------------------------------------------------------------------

TEST(HtxSymbols, VenueFormsBothWays) {
    const Symbol btc_usdt = Symbol::make("BTC", "USDT");
    EXPECT_EQ(htx::venue_symbol(MarketKind::Spot, btc_usdt), "btcusdt");
    EXPECT_EQ(htx::venue_symbol(MarketKind::Margin, btc_usdt), "btcusdt");
    EXPECT_EQ(htx::venue_symbol(MarketKind::UsdMFutures, btc_usdt), "BTC-USDT");
    EXPECT_EQ(htx::venue_symbol(MarketKind::CoinMFutures, btc_usdt), "BTC-USDT");
    struct Case {
        std::string_view text;
        Symbol expected;
    };
    const Case spot_cases[] = {
        {"btcusdt", Symbol::make("BTC", "USDT")}, {"ethbtc", Symbol::make("ETH", "BTC")},
        {"usdt", Symbol::make("USDT", "")},       {"xusd", Symbol::make("X", "USD")},
        {"BTCUSDT", Symbol::make("BTCUSDT", "")}, {"abc", Symbol::make("ABC", "")},
        {"solusdc", Symbol::make("SOL", "USDC")}, {"btceur", Symbol::make("BTC", "EUR")},
        {"ltceth", Symbol::make("LTC", "ETH")},
    };
    for (const Case& c : spot_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(htx::spot_symbol_from_venue(c.text), c.expected);
    }
    const Case contract_cases[] = {
        {"BTC-USDT", Symbol::make("BTC", "USDT")},
        {"eth-usdt", Symbol::make("ETH", "USDT")},
        {"BTCUSDT", Symbol::make("BTCUSDT", "")},
        {"A-B-C", Symbol::make("A", "B-C")},
    };
    for (const Case& c : contract_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(htx::symbol_from_contract(c.text), c.expected);
    }
}

TEST(HtxSymbols, IdsReadAsText) {
    struct Case {
        std::string_view json;
        std::string_view expected;
    };
    const Case cases[] = {
        {"123", "123"}, {R"("0042")", "0042"}, {"18446744073709551615", "18446744073709551615"},
        {"-1", ""},     {"1.5", ""},           {"true", ""},
        {"null", ""},   {"[1]", ""},           {"{}", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const json::Value value = json::parse(c.json).value();
        EXPECT_EQ(htx::id_text(&value), c.expected);
    }
    EXPECT_EQ(htx::id_text(nullptr), "");
}

TEST_F(HtxClient, MadeUpClientIdsAreTheRandomPartAndACounter) {
    htx::HtxClient& client = spot();
    clock.advance(5'000);  // the clock has no part in the ids
    EXPECT_EQ(client.next_client_order_id(), "tvalgo-0123456789abcdef-0");
    EXPECT_EQ(client.next_client_order_id(), "tvalgo-0123456789abcdef-1");
}

// ---- Spot account id ---------------------------------------------------------------------

TEST_F(HtxClient, TheSpotAccountIdIsReadFromTheFirstSpotAccount) {
    struct Case {
        std::string_view name;
        std::string reply;
        Result<std::string> expected;
    };
    const Case cases[] = {
        {"a numeric id", htx_ok(R"([{"id":5,"type":"margin"},{"id":100,"type":"spot"}])"), "100"},
        {"a text id is kept", htx_ok(R"([{"id":"00100","type":"spot"}])"), "00100"},
        {"an id of another type is empty", htx_ok(R"([{"id":true,"type":"spot"}])"), ""},
        {"a spot entry without id ends the search",
         htx_ok(R"([{"type":"spot"},{"id":1,"type":"spot"}])"),
         fail(ExchangeError::not_found("no spot account"))},
        {"only margin accounts", htx_ok(R"([{"id":1,"type":"margin"},{"id":2,"type":"SPOT"}])"),
         fail(ExchangeError::not_found("no spot account"))},
        {"no accounts", htx_ok("[]"), fail(ExchangeError::not_found("no spot account"))},
        {"data is an object", htx_ok(R"({"id":1,"type":"spot"})"),
         fail(ExchangeError::deserialization("missing accounts"))},
        {"no data", R"({"status":"ok"})", fail(ExchangeError::deserialization("missing accounts"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        htx::HtxClient& client = spot();
        expect_signed(false, HttpMethod::Get, "/v1/account/accounts", "", "", c.reply);
        EXPECT_EQ(client.spot_account_id(), c.expected);
    }
}

TEST_F(HtxClient, TheSpotAccountIdIsFetchedOnceAndNotCachedOnFailure) {
    htx::HtxClient& client = spot();
    expect_signed(false, HttpMethod::Get, "/v1/account/accounts", "", "",
                  R"({"status":"error","err-code":"api-key-not-valid","err-msg":"k"})");
    EXPECT_EQ(client.spot_account_id(), Result<std::string>(fail(ExchangeError::authentication_failed("k"))));
    expect_account();
    EXPECT_EQ(client.spot_account_id(), Result<std::string>("100"));
    EXPECT_EQ(client.spot_account_id(), Result<std::string>("100"));
    EXPECT_EQ(script.received().size(), 2u);
}

// ---- Answers without a request ------------------------------------------------------------

TEST_F(HtxClient, RefusalsAndLocalAnswersSendNothing) {
    const auto unsupported = [](std::string_view text) { return fail(ExchangeError::unsupported(std::string(text))); };
    for (bool swap_market : {false, true}) {
        SCOPED_TRACE(swap_market);
        htx::HtxClient& client = of(swap_market);
        OrderRequest request;
        request.symbol = btc_usdt;
        EXPECT_EQ(client.place_order_ws(request), Result<Order>(unsupported(
            "HTX has no WebSocket order-entry API; place orders over REST (POST /v1/order/orders/place)")));
        EXPECT_EQ(client.cancel_order_ws(btc_usdt, "1"), Result<void>(unsupported(
            "HTX has no WebSocket order-entry API; cancel orders over REST (POST "
            "/v1/order/orders/{id}/submitcancel)")));
        EXPECT_EQ(client.amend_order(btc_usdt, "1", std::nullopt, std::nullopt),
                  Result<Order>(unsupported("HTX has no in-place amend; cancel and re-place the order")));
        EXPECT_EQ(client.place_oco(OcoRequest{}), Result<std::vector<Order>>(unsupported("HTX has no OCO order-list")));
        EXPECT_EQ(client.set_margin_mode(btc_usdt, MarginMode::Cross), Result<void>());
        EXPECT_EQ(client.set_margin_mode(btc_usdt, MarginMode::Isolated),
                  Result<void>(unsupported("HTX linear-swap binding uses the cross-margin family; isolated is not "
                                           "switchable per-symbol")));
        EXPECT_EQ(client.keepalive_user_data(), Result<void>());
        // Streams without a WebSocket connector: nothing to open them with.
        EXPECT_EQ(client.subscribe_trades(btc_usdt), Result<void>(fail(ExchangeError::not_connected())));
        EXPECT_EQ(client.subscribe_book(btc_usdt), Result<void>(fail(ExchangeError::not_connected())));
        EXPECT_EQ(client.subscribe_ticker(btc_usdt), Result<void>(fail(ExchangeError::not_connected())));
        EXPECT_EQ(client.subscribe_user_data(), Result<void>(fail(ExchangeError::not_connected())));
        EXPECT_TRUE(client.poll_events().empty());
        EXPECT_EQ(client.name(), "htx");
        EXPECT_EQ(client.base_url(), swap_market ? "https://api.hbdm.com" : "https://api.huobi.pro");
        EXPECT_EQ(client.leverage(), 1u);
    }
    EXPECT_TRUE(script.received().empty());
}

}  // namespace
}  // namespace tolvan
