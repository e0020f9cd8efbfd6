// The OKX client's request paths: the signing recipe against independently
// computed signatures, timestamps, headers, routing and credentials, and the
// reading of the venue's reply envelope, all through the scripted transport.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "exchanges/helpers.hpp"
#include "exchanges/okx/client.hpp"
#include "throttle.hpp"
#include "support/fakes.hpp"
#include "support/okx_signed.hpp"

namespace tolvan {
namespace {

using okx::ReplyLegs;
using testing::http_reply;
using testing::kOkxExampleTime;
using testing::kOkxExampleTimestamp;
using testing::kOkxKey;
using testing::kOkxPassphrase;
using testing::kOkxSecret;
using testing::okx_ok;
using testing::okx_public;
using testing::okx_signed;

// ---- Signing recipe --------------------------------------------------------------

// Expected signatures computed with Python's hmac and base64 modules over the
// pre-hash text shown (timestamp, method, request path, body).
TEST(OkxSigning, IndependentlyComputedSignaturesReproduce) {
    struct Case {
        std::string_view name;
        HttpMethod method;
        std::string_view request_path;
        std::string_view body;
        std::string_view signature;
    };
    const Case cases[] = {
        {"the documentation's GET example", HttpMethod::Get, "/api/v5/account/balance?ccy=BTC", "",
         "HiZhvSfMtWJA3uUIVXV3a/bSXNPCWvYFXoGCVS8V4zY="},
        {"the documentation's POST body", HttpMethod::Post, "/api/v5/account/set-leverage",
         R"({"instId":"BTC-USDT","lever":"5","mgnMode":"isolated"})", "eCnnCgWLjlQ9XnpUkrcny3qNq3WW/81KNrDr/XR6Xv8="},
        {"a spot limit order", HttpMethod::Post, "/api/v5/trade/order",
         R"({"clOrdId":"b15","instId":"BTC-USDT","ordType":"limit","px":"2.15","side":"buy","sz":"2","tdMode":"cash"})",
         "l5bO21yttpjgzHqkCpPCmZ6l0vej0ZB52Oaqrs7jNbs="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(okx::sign(kOkxSecret, kOkxExampleTimestamp, c.method, c.request_path, c.body), c.signature);
    }
}

TEST(OkxSigning, TimestampsAreUtcDatesOfTheReadingPlusTheOffset) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::uint64_t clock;
        std::int64_t offset;
        std::string_view text;
    };
    const Case cases[] = {
        {0, 0, "1970-01-01T00:00:00.000Z"},
        {999, 0, "1970-01-01T00:00:00.999Z"},
        {kOkxExampleTime, 0, kOkxExampleTimestamp},
        {951'782'400'000, 0, "2000-02-29T00:00:00.000Z"},  // midnight of a 400-year leap day
        {951'782'399'000, 0, "2000-02-28T23:59:59.000Z"},
        {4'107'542'400'000, 0, "2100-03-01T00:00:00.000Z"},  // 2100 has no 29 February
        {1'000, -1'001, "1969-12-31T23:59:59.999Z"},        // before the epoch: a date, not a failure
        {kOkxExampleTime, 60'000, "2020-12-08T09:09:57.715Z"},
        // The extremes of Java's Instant.ofEpochMilli, an independent reference.
        {static_cast<std::uint64_t>(kMax), 0, "292278994-08-17T07:12:55.807Z"},
        {0, kMin, "-292275055-05-16T16:47:04.192Z"},
        // Reading and offset beyond 64 bits each way still make one date.
        {std::numeric_limits<std::uint64_t>::max(), kMin, "292278994-08-17T07:12:55.807Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(okx::timestamp_text(c.clock, c.offset), c.text);
    }
    EXPECT_FALSE(okx::timestamp_text(std::numeric_limits<std::uint64_t>::max(), kMax).empty());
}

// ---- Requests ---------------------------------------------------------------------

class OkxClientTest : public testing::OkxSignedTest {
protected:
    std::unique_ptr<okx::OkxClient> make(const ConnectOptions& options, std::optional<Credentials> credentials) {
        return std::make_unique<okx::OkxClient>(script.transport(), options, std::move(credentials), clock.clock());
    }
};

HttpRequest literal_signed(HttpMethod method, std::string url, std::string_view signature, std::string_view body = {}) {
    HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    request.with_header("OK-ACCESS-KEY", kOkxKey)
        .with_header("OK-ACCESS-SIGN", signature)
        .with_header("OK-ACCESS-TIMESTAMP", kOkxExampleTimestamp)
        .with_header("OK-ACCESS-PASSPHRASE", kOkxPassphrase);
    if (!body.empty()) {
        request.with_header("Content-Type", "application/json");
        request.body = std::string(body);
    }
    return request;
}

TEST_F(OkxClientTest, SignedRequestsCarryTheIndependentSignaturesByteForByte) {
    const std::string_view leverage_body = R"({"instId":"BTC-USDT","lever":"5","mgnMode":"isolated"})";
    script.expect(literal_signed(HttpMethod::Get, "https://www.okx.com/api/v5/account/balance?ccy=BTC",
                                 "HiZhvSfMtWJA3uUIVXV3a/bSXNPCWvYFXoGCVS8V4zY="),
                  http_reply(200, okx_ok("[]")));
    script.expect(literal_signed(HttpMethod::Post, "https://www.okx.com/api/v5/account/set-leverage",
                                 "eCnnCgWLjlQ9XnpUkrcny3qNq3WW/81KNrDr/XR6Xv8=", leverage_body),
                  http_reply(200, okx_ok("[]")));
    script.expect(
        literal_signed(
            HttpMethod::Post, "https://www.okx.com/api/v5/trade/order", "l5bO21yttpjgzHqkCpPCmZ6l0vej0ZB52Oaqrs7jNbs=",
            R"({"clOrdId":"b15","instId":"BTC-USDT","ordType":"limit","px":"2.15","side":"buy","sz":"2","tdMode":"cash"})"),
        http_reply(200, okx_ok(R"([{"clOrdId":"b15","ordId":"312269865356374016","sCode":"0","sMsg":""}])")));

    okx::OkxClient& client = spot();
    EXPECT_EQ(client.signed_request(HttpMethod::Get, "/api/v5/account/balance", "ccy=BTC", ""), json::Array{});
    EXPECT_EQ(client.signed_request(HttpMethod::Post, "/api/v5/account/set-leverage", "", leverage_body),
              json::Array{});
    OrderRequest order;
    order.symbol = btc_usdt;
    order.side = Side::Buy;
    order.order_type = OrderType::Limit;
    order.quantity = dec("2");
    order.price = dec("2.15");
    order.client_order_id = "b15";
    auto placed = client.place_order(order);
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(placed->id, "312269865356374016");
}

TEST_F(OkxClientTest, HeadersComeInTheVenueOrderAndDemoOnlyMarksSignedRequests) {
    struct Case {
        std::string_view name;
        bool demo;
        HttpMethod method;
        std::string_view query;
        std::string_view body;
        std::vector<std::string_view> header_names;
    };
    const std::vector<std::string_view> signed_names = {"OK-ACCESS-KEY", "OK-ACCESS-SIGN", "OK-ACCESS-TIMESTAMP",
                                                        "OK-ACCESS-PASSPHRASE"};
    auto with = [&](std::vector<std::string_view> extra) {
        std::vector<std::string_view> names = signed_names;
        names.insert(names.end(), extra.begin(), extra.end());
        return names;
    };
    const Case cases[] = {
        {"GET with an empty query: no body, no content type", false, HttpMethod::Get, "", "", signed_names},
        {"GET with a query", false, HttpMethod::Get, "instType=SWAP", "", signed_names},
        {"POST with a body", false, HttpMethod::Post, "", R"({"a":"1"})", with({"Content-Type"})},
        {"an empty POST has no content type", false, HttpMethod::Post, "", "", signed_names},
        {"demo GET", true, HttpMethod::Get, "", "", with({"x-simulated-trading"})},
        {"demo POST: simulated trading before the content type", true, HttpMethod::Post, "", R"({"a":"1"})",
         with({"x-simulated-trading", "Content-Type"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = client(MarketKind::Spot, PositionMode::OneWay, MarginMode::Cross, c.demo);
        expect(c.method, "/api/v5/x", c.query, c.body, okx_ok("null"));
        EXPECT_EQ(okx.signed_request(c.method, "/api/v5/x", c.query, c.body), json::Value());
        const HttpRequest sent = script.received().back();
        std::vector<std::string_view> names;
        for (const Header& header : sent.headers) names.push_back(header.first);
        EXPECT_EQ(names, c.header_names);
        EXPECT_EQ(sent.body.has_value(), !c.body.empty());
    }
    // Public requests carry nothing, demo or not.
    for (bool demo : {false, true}) {
        okx::OkxClient& okx = client(MarketKind::Spot, PositionMode::OneWay, MarginMode::Cross, demo);
        script.expect(okx_public("/api/v5/market/ticker", "instId=BTC-USDT"), http_reply(200, okx_ok("7")));
        EXPECT_EQ(okx.public_get("/api/v5/market/ticker", "instId=BTC-USDT"), json::Value(7));
    }
}

// Demo trading shares the live host: the simulated-trading header is all
// that keeps a demo client's orders off the live account, so every signed
// request carries it, the second request of two-request operations too.
TEST_F(OkxClientTest, EverySignedPathOfADemoClientIsMarkedSimulated) {
    struct Exchange {
        HttpMethod method;
        std::string_view path;
        std::string_view query;
        std::string body;
        std::string reply;
    };
    struct Case {
        std::string_view name;
        MarketKind market;
        std::function<bool(okx::OkxClient&)> call;
        std::vector<Exchange> exchanges;
    };
    OrderRequest buy;
    buy.symbol = btc_usdt;
    buy.order_type = OrderType::Market;
    buy.quantity = dec("1");
    OrderRequest stop_buy = buy;
    stop_buy.order_type = OrderType::StopMarket;
    stop_buy.stop_price = dec("2");
    OcoRequest bracket;
    bracket.symbol = btc_usdt;
    bracket.quantity = dec("1");
    bracket.price = dec("2");
    bracket.stop_price = dec("1");
    const std::string placed = okx_ok(R"([{"ordId":"1","sCode":"0","algoId":"1"}])");
    const std::string order = okx_ok(R"([{"ordId":"1","side":"buy","ordType":"limit","state":"live","sz":"1"}])");
    const std::string position = okx_ok(
        R"([{"instId":"BTC-USDT-SWAP","pos":"1","avgPx":"1","markPx":"1","lever":"5","upl":"0","mgnMode":"cross"}])");
    const std::string spot_order = R"({"instId":"BTC-USDT","ordType":"market","side":"buy","sz":"1","tdMode":"cash","tgtCcy":"base_ccy"})";
    const std::string_view swap_position = "instType=SWAP&instId=BTC-USDT-SWAP";
    const MarketKind spot = MarketKind::Spot;
    const MarketKind swap = MarketKind::UsdMFutures;
    const std::vector<Case> cases = {
        {"balances", spot, [](auto& o) { return o.balances().has_value(); },
         {{HttpMethod::Get, "/api/v5/account/balance", "", "", okx_ok(R"([{"details":[]}])")}}},
        {"place", spot, [&](auto& o) { return o.place_order(buy).has_value(); },
         {{HttpMethod::Post, "/api/v5/trade/order", "", spot_order, placed}}},
        {"place a trigger order", spot, [&](auto& o) { return o.place_order(stop_buy).has_value(); },
         {{HttpMethod::Post, "/api/v5/trade/order-algo", "",
           R"({"instId":"BTC-USDT","ordType":"conditional","side":"buy","slOrdPx":"-1","slTriggerPx":"2","sz":"1","tdMode":"cash","tgtCcy":"base_ccy"})",
           placed}}},
        {"cancel", spot, [&](auto& o) { return o.cancel_order(btc_usdt, "1").has_value(); },
         {{HttpMethod::Post, "/api/v5/trade/cancel-order", "", R"({"instId":"BTC-USDT","ordId":"1"})", placed}}},
        {"query", spot, [&](auto& o) { return o.query_order(btc_usdt, "1").has_value(); },
         {{HttpMethod::Get, "/api/v5/trade/order", "instId=BTC-USDT&ordId=1", "", order}}},
        {"open orders", spot, [&](auto& o) { return o.open_orders(std::nullopt).has_value(); },
         {{HttpMethod::Get, "/api/v5/trade/orders-pending", "instType=SPOT", "", order}}},
        {"amend and its read-back", spot,
         [&](auto& o) { return o.amend_order(btc_usdt, "1", dec("2"), std::nullopt).has_value(); },
         {{HttpMethod::Post, "/api/v5/trade/amend-order", "", R"({"instId":"BTC-USDT","newPx":"2","ordId":"1"})", placed},
          {HttpMethod::Get, "/api/v5/trade/order", "instId=BTC-USDT&ordId=1", "", order}}},
        {"batch", spot, [&](auto& o) { return o.place_batch({buy}).has_value(); },
         {{HttpMethod::Post, "/api/v5/trade/batch-orders", "", fmt::format("[{}]", spot_order), placed}}},
        {"batch cancel", spot, [&](auto& o) { return o.cancel_batch(btc_usdt, {"1"}).has_value(); },
         {{HttpMethod::Post, "/api/v5/trade/cancel-batch-orders", "", R"([{"instId":"BTC-USDT","ordId":"1"}])", placed}}},
        {"oco", spot, [&](auto& o) { return o.place_oco(bracket).has_value(); },
         {{HttpMethod::Post, "/api/v5/trade/order-algo", "",
           R"({"instId":"BTC-USDT","ordType":"oco","side":"buy","slOrdPx":"-1","slTriggerPx":"1","sz":"1","tdMode":"cash","tpOrdPx":"2","tpTriggerPx":"2"})",
           placed}}},
        {"positions", swap, [](auto& o) { return o.positions(std::nullopt).has_value(); },
         {{HttpMethod::Get, "/api/v5/account/positions", "instType=SWAP", "", position}}},
        {"leverage after the positions", swap, [&](auto& o) { return o.set_leverage(btc_usdt, 7).has_value(); },
         {{HttpMethod::Get, "/api/v5/account/positions", swap_position, "", position},
          {HttpMethod::Post, "/api/v5/account/set-leverage", "",
           R"({"instId":"BTC-USDT-SWAP","lever":"7","mgnMode":"cross"})", okx_ok("[]")}}},
        {"margin mode after the positions", swap,
         [&](auto& o) { return o.set_margin_mode(btc_usdt, MarginMode::Isolated).has_value(); },
         {{HttpMethod::Get, "/api/v5/account/positions", swap_position, "", position},
          {HttpMethod::Post, "/api/v5/account/set-leverage", "",
           R"({"instId":"BTC-USDT-SWAP","lever":"5","mgnMode":"isolated"})", okx_ok("[]")}}},
        {"close after the positions", swap, [&](auto& o) { return o.close_position(btc_usdt).has_value(); },
         {{HttpMethod::Get, "/api/v5/account/positions", swap_position, "", position},
          {HttpMethod::Post, "/api/v5/trade/order", "",
           R"({"instId":"BTC-USDT-SWAP","ordType":"market","reduceOnly":true,"side":"sell","sz":"1","tdMode":"cross"})",
           placed}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = client(c.market, PositionMode::OneWay, MarginMode::Cross, true);
        for (const Exchange& e : c.exchanges) {
            script.expect(okx_signed(e.method, e.path, e.query, e.body, true), http_reply(200, e.reply));
        }
        EXPECT_TRUE(c.call(okx));
    }
}

TEST_F(OkxClientTest, WithoutCredentialsOrPassphraseNothingSignedIsSentAndPublicDataStillFlows) {
    struct Case {
        std::string_view name;
        std::optional<Credentials> credentials;
        std::optional<ExchangeError> refusal;
    };
    Credentials empty_passphrase = testing::okx_credentials(false);
    empty_passphrase.passphrase = SecretText("");
    std::vector<Case> cases;
    cases.push_back({"no credentials", std::nullopt,
                     ExchangeError::invalid_credentials("signed endpoint requires credentials")});
    cases.push_back({"no passphrase", testing::okx_credentials(false),
                     ExchangeError::invalid_credentials("OKX requires a passphrase")});
    cases.push_back({"an empty passphrase is sent", std::move(empty_passphrase), std::nullopt});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto okx = make(ConnectOptions{}, std::move(c.credentials));
        if (c.refusal) {
            const std::size_t sent = script.received().size();
            EXPECT_EQ(okx->balances(), fail(*c.refusal));
            EXPECT_EQ(okx->signed_request(HttpMethod::Post, "/api/v5/trade/order", "", "{}"), fail(*c.refusal));
            EXPECT_EQ(script.received().size(), sent);
        } else {
            HttpRequest request = okx_signed(HttpMethod::Get, "/api/v5/account/balance", "", "");
            request.headers[3].second = "";
            script.expect(request, http_reply(200, okx_ok(R"([{"details":[]}])")));
            EXPECT_EQ(okx->balances(), std::vector<Balance>{});
        }
        script.expect(okx_public("/api/v5/market/books", "instId=BTC-USDT&sz=1"),
                      http_reply(200, okx_ok(R"([{"bids":[],"asks":[],"ts":"5"}])")));
        auto book = okx->order_book(btc_usdt, 1);
        ASSERT_TRUE(book) << book.error().to_string();
        EXPECT_EQ(book->timestamp, 5);
    }
}

TEST_F(OkxClientTest, OtherMarketKindsAreRefusedBeforeAnythingIsSent) {
    const std::string tail = " is not routed by this client; the request would reach" + std::string(18, ' ') +
                             "a different market than the one asked for";
    for (MarketKind market : {MarketKind::CoinMFutures, MarketKind::Margin}) {
        SCOPED_TRACE(variant_name(market));
        ConnectOptions options;
        options.market = market;
        auto okx = make(options, testing::okx_credentials());
        const ExchangeError refusal = ExchangeError::venue("unsupported", fmt::format("OKX: {}{}", market_text(market), tail));
        EXPECT_EQ(okx->ticker(btc_usdt), fail(refusal));
        EXPECT_EQ(okx->balances(), fail(refusal));
        EXPECT_EQ(okx->positions(std::nullopt), fail(refusal));
        EXPECT_EQ(okx->cancel_batch(btc_usdt, {"1"}), fail(refusal));
    }
    EXPECT_TRUE(script.received().empty());
}

TEST_F(OkxClientTest, MarketSettingsFollowTheOptions) {
    struct Case {
        std::string_view name;
        MarketKind market;
        MarginMode margin;
        bool demo;
        std::string_view inst_type;
        std::string_view td_mode;
        std::string_view instrument;
    };
    const Case cases[] = {
        {"spot is cash whatever the margin mode", MarketKind::Spot, MarginMode::Isolated, false, "SPOT", "cash",
         "BTC-USDT"},
        {"swap cross", MarketKind::UsdMFutures, MarginMode::Cross, false, "SWAP", "cross", "BTC-USDT-SWAP"},
        {"swap isolated on demo", MarketKind::UsdMFutures, MarginMode::Isolated, true, "SWAP", "isolated",
         "BTC-USDT-SWAP"},
        {"coin-margined follows the swap row", MarketKind::CoinMFutures, MarginMode::Isolated, false, "SWAP",
         "isolated", "BTC-USDT-SWAP"},
        {"margin follows the spot instrument", MarketKind::Margin, MarginMode::Cross, false, "SPOT", "cross",
         "BTC-USDT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = client(c.market, PositionMode::OneWay, c.margin, c.demo);
        EXPECT_EQ(okx.inst_type(), c.inst_type);
        EXPECT_EQ(okx.td_mode(), c.td_mode);
        EXPECT_EQ(okx.inst_id(btc_usdt), c.instrument);
        // Demo trading shares the live host.
        EXPECT_EQ(okx.base_url(), "https://www.okx.com");
        EXPECT_EQ(okx.name(), "okx");
    }
}

TEST_F(OkxClientTest, ARepeatedRequestIsSignedAfreshAtItsOwnTime) {
    // The throttle's wait moves the clock on: the repeat is stamped and
    // signed anew, as the venue refuses a stale timestamp.
    auto throttle = std::make_unique<Throttle>(
        script.transport(), RetryPolicy{}, [&](Duration waited) { clock.advance(1'000 + waited.as_millis_saturating()); },
        [] { return 0.0; });
    okx::OkxClient okx(std::move(throttle), ConnectOptions{}, testing::okx_credentials(), clock.clock());
    script.expect(okx_signed(HttpMethod::Get, "/api/v5/account/balance", "", ""), ExchangeError::timeout());
    script.expect(okx_signed(HttpMethod::Get, "/api/v5/account/balance", "", "", false, "2020-12-08T09:08:58.715Z"),
                  http_reply(200, okx_ok(R"([{"details":[]}])")));
    EXPECT_EQ(okx.balances(), std::vector<Balance>{});
}

TEST_F(OkxClientTest, TransportFailuresPassThroughUnchanged) {
    okx::OkxClient& okx = spot();
    script.expect(okx_signed(HttpMethod::Get, "/api/v5/account/balance", "", ""), ExchangeError::timeout());
    EXPECT_EQ(okx.balances(), fail(ExchangeError::timeout()));
    script.expect(okx_public("/api/v5/market/ticker", "instId=BTC-USDT"), ExchangeError::network("refused"));
    EXPECT_EQ(okx.ticker(btc_usdt), fail(ExchangeError::network("refused")));
}

// ---- Replies ------------------------------------------------------------------------

TEST_F(OkxClientTest, RepliesGiveTheirDataOrTheErrorTheirCodeStandsFor) {
    const json::Value leg = json::object({{"sCode", "51008"}, {"sMsg", "Order failed. Insufficient USDT balance"}});
    struct Case {
        std::string_view name;
        std::uint16_t status;
        std::string body;
        std::vector<Header> headers;
        ReplyLegs legs;
        Result<json::Value> expected;
    };
    const std::string leg_reply =
        R"({"code":"1","msg":"","data":[{"sCode":"51008","sMsg":"Order failed. Insufficient USDT balance"}]})";
    const Case cases[] = {
        {"success with an empty list", 200, okx_ok("[]"), {}, ReplyLegs::Whole, json::Value(json::Array{})},
        {"success without data is null", 200, R"({"code":"0"})", {}, ReplyLegs::Whole, json::Value()},
        {"success whatever the status", 500, R"({"code":"0","data":7,"other":{"x":[1]}})", {}, ReplyLegs::Whole,
         json::Value(7)},
        {"a null msg is no envelope", 200, R"({"code":"0","msg":null})", {}, ReplyLegs::Whole,
         fail(ExchangeError::deserialization(
             R"(invalid type: unit value, expected a string at line 1 column 22 (body: {"code":"0","msg":null}))"))},
        {"a numeric code is no envelope", 200, R"({"code":0})", {}, ReplyLegs::Whole,
         fail(ExchangeError::deserialization(
             R"(invalid type: integer `0`, expected a string at line 1 column 9 (body: {"code":0}))"))},
        {"no envelope outside 2xx gives the status and body", 502, R"({"code":0})", {}, ReplyLegs::Whole,
         fail(ExchangeError::venue("502", R"({"code":0})"))},
        {"a missing code", 200, R"({"msg":"x"})", {}, ReplyLegs::Whole,
         fail(ExchangeError::deserialization(R"(missing field `code` at line 1 column 11 (body: {"msg":"x"}))"))},
        {"a repeated code", 200, R"({"code":"0","code":"1"})", {}, ReplyLegs::Whole,
         fail(ExchangeError::deserialization(
             R"(duplicate field `code` at line 1 column 18 (body: {"code":"0","code":"1"}))"))},
        {"rate limit with Retry-After", 429, R"({"code":"50011","msg":"Rate limit reached"})",
         {{"retry-after", "2"}}, ReplyLegs::Whole, fail(ExchangeError::rate_limited(Duration{2, 0}))},
        {"rate limit without a wait", 200, R"({"code":"50061","msg":"Sub-account rate limit"})", {},
         ReplyLegs::Whole, fail(ExchangeError::rate_limited(std::nullopt))},
        {"insufficient balance whatever the status", 400, R"({"code":"51008","msg":"Insufficient balance"})", {},
         ReplyLegs::Whole, fail(ExchangeError::insufficient_balance())},
        {"available balance is 0", 200, R"({"code":"51127","msg":"Available balance is 0"})", {}, ReplyLegs::Whole,
         fail(ExchangeError::insufficient_balance())},
        {"signature refused", 401, R"({"code":"50113","msg":"Invalid Sign"})", {}, ReplyLegs::Whole,
         fail(ExchangeError::authentication_failed("Invalid Sign"))},
        {"timestamp expired", 401, R"({"code":"50102","msg":"Timestamp request expired"})", {}, ReplyLegs::Whole,
         fail(ExchangeError::authentication_failed("Timestamp request expired"))},
        {"unknown instrument", 200, R"({"code":"51001","msg":"Instrument ID does not exist"})", {},
         ReplyLegs::Whole, fail(ExchangeError::invalid_symbol("Instrument ID does not exist"))},
        {"a parameter error naming the instrument", 200, R"({"code":"51000","msg":"Parameter instId error"})", {},
         ReplyLegs::Whole, fail(ExchangeError::invalid_symbol("Parameter instId error"))},
        {"a parameter error naming anything else is the venue's", 200,
         R"({"code":"51000","msg":"Parameter sz error"})", {}, ReplyLegs::Whole,
         fail(ExchangeError::venue("51000", "Parameter sz error"))},
        {"order does not exist", 200, R"({"code":"51603","msg":"Order does not exist"})", {}, ReplyLegs::Whole,
         fail(ExchangeError::not_found("Order does not exist"))},
        {"any other code", 200, R"({"code":"58350","msg":"Insufficient balance"})", {}, ReplyLegs::Whole,
         fail(ExchangeError::venue("58350", "Insufficient balance"))},
        {"codes are whole texts", 200, R"({"code":" 0","msg":"m"})", {}, ReplyLegs::Whole,
         fail(ExchangeError::venue(" 0", "m"))},
        {"an empty code", 200, R"({"code":""})", {}, ReplyLegs::Whole, fail(ExchangeError::venue("", ""))},
        // Order endpoints: a refused order comes back as code "1" with its leg.
        {"refused legs on an order path", 200, leg_reply, {}, ReplyLegs::PerLeg, json::Value(json::Array{leg})},
        {"refused legs elsewhere are the venue's error", 200, leg_reply, {}, ReplyLegs::Whole,
         fail(ExchangeError::venue("1", ""))},
        {"partly refused legs", 200, R"({"code":"2","msg":"","data":[{}]})", {}, ReplyLegs::PerLeg,
         json::Value(json::Array{json::Value(json::Object{})})},
        {"a leg code without legs", 200, R"({"code":"1","msg":"All operations failed","data":[]})", {},
         ReplyLegs::PerLeg, fail(ExchangeError::venue("1", "All operations failed"))},
        {"other codes on an order path", 200, R"({"code":"51008","msg":"m","data":[{}]})", {}, ReplyLegs::PerLeg,
         fail(ExchangeError::insufficient_balance())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = spot();
        script.expect(okx_signed(HttpMethod::Get, "/api/v5/x", "", ""), http_reply(c.status, c.body, c.headers));
        EXPECT_EQ(okx.signed_request(HttpMethod::Get, "/api/v5/x", "", "", c.legs), c.expected);
    }
    // Public replies read the same.
    for (const Case& c : cases) {
        if (c.legs == ReplyLegs::PerLeg) continue;
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = spot();
        script.expect(okx_public("/api/v5/market/x", "a=1"), http_reply(c.status, c.body, c.headers));
        EXPECT_EQ(okx.public_get("/api/v5/market/x", "a=1"), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
