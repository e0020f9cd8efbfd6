// OKX advanced orders through the scripted transport: amend then read back,
// batches leg by leg, batch cancels, and the one-cancels-other bracket.
#include <gtest/gtest.h>

#include "exchanges/helpers.hpp"
#include "exchanges/okx/client.hpp"
#include "support/fakes.hpp"
#include "support/okx_signed.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::okx_ok;
using testing::order_of;
using testing::with;

OcoRequest oco(std::string_view quantity, std::string_view price, std::string_view stop_price,
               std::optional<std::string_view> stop_limit = std::nullopt, Side side = Side::Sell) {
    OcoRequest r;
    r.symbol = Symbol::make("BTC", "USDT");
    r.side = side;
    r.quantity = Decimal::parse(quantity).value();
    r.price = Decimal::parse(price).value();
    r.stop_price = Decimal::parse(stop_price).value();
    if (stop_limit) r.stop_limit_price = Decimal::parse(*stop_limit).value();
    return r;
}

class OkxAdvanced : public testing::OkxSignedTest {};

constexpr std::string_view kQueried =
    R"([{"instId":"BTC-USDT","ordId":"12344","side":"buy","ordType":"limit","state":"live","sz":"2.5","px":"101"}])";

TEST_F(OkxAdvanced, AmendSendsWhatChangesThenReadsTheOrderBack) {
    struct Case {
        std::string_view name;
        std::optional<Decimal> price;
        std::optional<Decimal> quantity;
        std::string_view body;
    };
    const Case cases[] = {
        {"price only", dec("101.0"), std::nullopt, R"({"instId":"BTC-USDT","newPx":"101","ordId":"12344"})"},
        {"quantity only", std::nullopt, dec("2.50"), R"({"instId":"BTC-USDT","newSz":"2.5","ordId":"12344"})"},
        {"both", dec("1"), dec("2"), R"({"instId":"BTC-USDT","newPx":"1","newSz":"2","ordId":"12344"})"},
        {"neither is still sent", std::nullopt, std::nullopt, R"({"instId":"BTC-USDT","ordId":"12344"})"},
    };
    const Order expected{"12344", std::nullopt, btc_usdt, Side::Buy, OrderType::Limit, OrderStatus::New,
                         dec("2.5"), Decimal(), dec("101"), std::nullopt};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = spot();
        expect_post("/api/v5/trade/amend-order", c.body, okx_ok(R"([{"ordId":"12344","sCode":"0"}])"));
        expect_get("/api/v5/trade/order", "instId=BTC-USDT&ordId=12344", okx_ok(kQueried));
        EXPECT_EQ(okx.amend_order(btc_usdt, "12344", c.price, c.quantity), expected);
    }
}

TEST_F(OkxAdvanced, AmendFailuresEndBeforeOrAfterTheReadBack) {
    const std::string_view body = R"({"instId":"BTC-USDT-SWAP","newPx":"1","ordId":"7"})";
    struct Case {
        std::string_view name;
        std::string reply;
        std::optional<std::string> query_reply;  // the read-back, when one is made
        Result<Order> expected;
    };
    const Case cases[] = {
        {"no leg", okx_ok("[]"), std::nullopt, fail(ExchangeError::venue("empty", "empty amend response"))},
        {"a refused leg", okx_ok(R"([{"sCode":"51503","sMsg":"Order modification failed"}])"), std::nullopt,
         fail(ExchangeError::order_rejected("51503", "Order modification failed"))},
        {"the venue's refusal carries its leg", R"({"code":"1","msg":"","data":[{"sCode":"51503","sMsg":"m"}]})",
         std::nullopt, fail(ExchangeError::order_rejected("51503", "m"))},
        {"the read-back's failure is the result", okx_ok(R"([{"sCode":"0"}])"), okx_ok("[]"),
         fail(ExchangeError::not_found("order 7"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = swap();
        expect_post("/api/v5/trade/amend-order", body, c.reply);
        if (c.query_reply) expect_get("/api/v5/trade/order", "instId=BTC-USDT-SWAP&ordId=7", *c.query_reply);
        EXPECT_EQ(okx.amend_order(btc_usdt, "7", dec("1"), std::nullopt), c.expected);
    }
}

TEST_F(OkxAdvanced, BatchSendsOneArrayAndReadsEachLeg) {
    const std::vector<OrderRequest> requests = {
        with(order_of(OrderType::Limit, "2", "2.15"), [](auto& r) { r.client_order_id = "b15"; }),
        order_of(OrderType::Market, "1", std::nullopt, Side::Sell),
        with(order_of(OrderType::Limit, "1", "3"), [](auto& r) { r.post_only = true; }),
    };
    const std::string_view body =
        R"([{"clOrdId":"b15","instId":"BTC-USDT","ordType":"limit","px":"2.15","side":"buy","sz":"2","tdMode":"cash"},)"
        R"({"instId":"BTC-USDT","ordType":"market","side":"sell","sz":"1","tdMode":"cash","tgtCcy":"base_ccy"},)"
        R"({"instId":"BTC-USDT","ordType":"post_only","px":"3","side":"buy","sz":"1","tdMode":"cash"}])";
    auto placed = [&](std::size_t i, std::string id, std::optional<std::string> client) -> BatchLeg {
        const OrderRequest& r = requests[i];
        return Order{std::move(id), std::move(client), r.symbol, r.side, r.order_type, OrderStatus::New, r.quantity,
                     Decimal(), r.price, std::nullopt};
    };
    const BatchLeg no_entry = fail(ExchangeError::deserialization("batch reply has no entry for this order"));
    struct Case {
        std::string_view name;
        std::string reply;
        Result<std::vector<BatchLeg>> expected;
    };
    const Case cases[] = {
        {"every leg placed; the client id is the entry's",
         okx_ok(R"([{"clOrdId":"x1","ordId":"1","sCode":"0"},{"ordId":"2","sCode":"0"},{"ordId":"3","sCode":"0"}])"),
         std::vector<BatchLeg>{placed(0, "1", "x1"), placed(1, "2", std::nullopt), placed(2, "3", std::nullopt)}},
        {"a refused leg does not fail the batch",
         okx_ok(R"([{"ordId":"1","sCode":"0"},{"sCode":"51008","sMsg":"Insufficient balance"},{"ordId":"3","sCode":"0"}])"),
         std::vector<BatchLeg>{placed(0, "1", std::nullopt),
                               fail(ExchangeError::order_rejected("51008", "Insufficient balance")),
                               placed(2, "3", std::nullopt)}},
        {"a partly refused batch carries its legs",
         R"({"code":"2","msg":"","data":[{"ordId":"1","sCode":"0"},{"sCode":"51008","sMsg":"m"},{"sCode":"51000","sMsg":"n"}]})",
         std::vector<BatchLeg>{placed(0, "1", std::nullopt), fail(ExchangeError::order_rejected("51008", "m")),
                               fail(ExchangeError::order_rejected("51000", "n"))}},
        {"requests the reply does not answer are not dropped",
         okx_ok(R"([{"ordId":"1","sCode":"0"},{"ordId":"2","sCode":"0"}])"),
         std::vector<BatchLeg>{placed(0, "1", std::nullopt), placed(1, "2", std::nullopt), no_entry}},
        {"surplus entries answer nothing",
         okx_ok(R"([{"ordId":"1","sCode":"0"},{"ordId":"2","sCode":"0"},{"ordId":"3","sCode":"0"},{"ordId":"4","sCode":"0"}])"),
         std::vector<BatchLeg>{placed(0, "1", std::nullopt), placed(1, "2", std::nullopt), placed(2, "3", std::nullopt)}},
        {"a refusal of the whole batch", R"({"code":"50011","msg":"Rate limit reached","data":[]})",
         fail(ExchangeError::rate_limited(std::nullopt))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = spot();
        expect_post("/api/v5/trade/batch-orders", body, c.reply);
        EXPECT_EQ(okx.place_batch(requests), c.expected);
    }
    // An empty batch is sent as an empty array.
    okx::OkxClient& okx = swap();
    expect_post("/api/v5/trade/batch-orders", "[]", okx_ok("[]"));
    EXPECT_EQ(okx.place_batch({}), std::vector<BatchLeg>{});
    // A reduce-only batch on swaps is sent.
    expect_post("/api/v5/trade/batch-orders",
                R"([{"instId":"BTC-USDT-SWAP","ordType":"market","reduceOnly":true,"side":"sell","sz":"1","tdMode":"cross"}])",
                okx_ok(R"([{"ordId":"1","sCode":"0"}])"));
    auto legs = okx.place_batch({with(order_of(OrderType::Market, "1", std::nullopt, Side::Sell), [](auto& r) { r.reduce_only = true; })});
    ASSERT_TRUE(legs);
    EXPECT_TRUE(legs->front());
}

TEST_F(OkxAdvanced, BatchRefusalsComeBeforeAnythingIsSent) {
    const std::string trigger = "OKX: trigger (stop) orders are not implemented on this path;" + std::string(18, ' ') +
                                "sending one without its trigger price would execute immediately" +
                                std::string(18, ' ') + "instead of resting";
    const OrderRequest stop_limit = with(order_of(OrderType::StopLimit, "1", "1"), [](auto& r) { r.stop_price = Decimal::parse("2").value(); });
    const OrderRequest post_only_ioc = with(order_of(OrderType::Limit, "1", "1"), [](auto& r) {
        r.post_only = true;
        r.time_in_force = TimeInForce::Ioc;
    });
    const OrderRequest reduce = with(order_of(OrderType::Market, "1"), [](auto& r) { r.reduce_only = true; });
    struct Case {
        std::string_view name;
        bool spot;
        std::vector<OrderRequest> requests;
        ExchangeError error;
    };
    const Case cases[] = {
        {"a trigger order anywhere, before any other refusal", false, {post_only_ioc, stop_limit},
         ExchangeError::unsupported(trigger)},
        {"reduce-only on spot", true, {order_of(OrderType::Market, "1"), reduce},
         unsupported_on_order_path("OKX", "reduce_only on a spot order",
                                   "spot holds balances, not positions, and has none to reduce")},
        {"an order type the venue cannot spell", false, {order_of(OrderType::Market, "1"), post_only_ioc},
         unsupported_on_order_path("OKX", "post_only together with a non-GTC time-in-force",
                                   "both are OKX order types and only one `ordType` is sent")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = c.spot ? spot() : swap();
        EXPECT_EQ(okx.place_batch(c.requests), fail(c.error));
    }
    EXPECT_TRUE(script.received().empty());
}

TEST_F(OkxAdvanced, BatchCancelReadsEveryLeg) {
    const std::string_view body = R"([{"instId":"BTC-USDT","ordId":"a"},{"instId":"BTC-USDT","ordId":"b"}])";
    struct Case {
        std::string_view name;
        std::string reply;
        Result<void> expected;
    };
    const Case cases[] = {
        {"both cancelled", okx_ok(R"([{"ordId":"a","sCode":"0"},{"ordId":"b","sCode":"0"}])"), Result<void>{}},
        {"the first refused leg fails the cancel",
         okx_ok(R"([{"ordId":"a","sCode":"51400","sMsg":"first"},{"ordId":"b","sCode":"51401","sMsg":"second"}])"),
         fail(ExchangeError::order_rejected("51400", "first"))},
        {"a partly refused cancel carries its legs",
         R"({"code":"2","msg":"","data":[{"ordId":"a","sCode":"0"},{"ordId":"b","sCode":"51401","sMsg":"m"}]})",
         fail(ExchangeError::order_rejected("51401", "m"))},
        {"an id without an entry", okx_ok(R"([{"ordId":"a","sCode":"0"}])"),
         fail(ExchangeError::deserialization("batch cancel reply has no entry for order b"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = spot();
        expect_post("/api/v5/trade/cancel-batch-orders", body, c.reply);
        EXPECT_EQ(okx.cancel_batch(btc_usdt, {"a", "b"}), c.expected);
    }
    okx::OkxClient& okx = swap();
    expect_post("/api/v5/trade/cancel-batch-orders", "[]", okx_ok("[]"));
    EXPECT_EQ(okx.cancel_batch(btc_usdt, {}), Result<void>{});
}

TEST_F(OkxAdvanced, OcoChecksInOrderBeforeSending) {
    struct Case {
        std::string_view name;
        OcoRequest request;
        ExchangeError error;
    };
    const Case cases[] = {
        {"quantity first", oco("0", "0", "1"), ExchangeError::invalid_order("quantity must be positive")},
        {"take-profit price", oco("1", "0", "1"), ExchangeError::invalid_order("OCO prices must be positive")},
        {"stop price", oco("1", "1", "-1"), ExchangeError::invalid_order("OCO prices must be positive")},
        {"stop-limit price", oco("1", "1", "1", "0"), ExchangeError::invalid_order("stop limit price must be positive")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spot().place_oco(c.request), fail(c.error));
    }
    EXPECT_TRUE(script.received().empty());
}

TEST_F(OkxAdvanced, OcoSendsOneBracketAndReadsItsLeg) {
    struct Case {
        std::string_view name;
        bool hedge;
        OcoRequest request;
        std::string_view body;
        std::string reply;
        Result<std::vector<Order>> expected;
    };
    auto placed = [&](Side side, std::string_view quantity, std::string_view price) {
        return std::vector<Order>{Order{"1836487817828872192", std::nullopt, btc_usdt, side, OrderType::StopLimit,
                                        OrderStatus::New, dec(quantity), Decimal(), dec(price), std::nullopt}};
    };
    const std::string accepted = okx_ok(R"([{"algoClOrdId":"","algoId":"1836487817828872192","clOrdId":"","sCode":"0","sMsg":"","tag":""}])");
    const Case cases[] = {
        {"a spot sell bracket stops at market", false, oco("0.50", "31000.0", "29000"),
         R"({"instId":"BTC-USDT","ordType":"oco","side":"sell","slOrdPx":"-1","slTriggerPx":"29000","sz":"0.5","tdMode":"cash","tpOrdPx":"31000","tpTriggerPx":"31000"})",
         accepted, placed(Side::Sell, "0.50", "31000.0")},
        {"a stop-limit price rests", false, oco("1", "31000", "29000", "28900.5"),
         R"({"instId":"BTC-USDT","ordType":"oco","side":"sell","slOrdPx":"28900.5","slTriggerPx":"29000","sz":"1","tdMode":"cash","tpOrdPx":"31000","tpTriggerPx":"31000"})",
         accepted, placed(Side::Sell, "1", "31000")},
        {"hedge sell closes long", true, oco("1", "31000", "29000"),
         R"({"instId":"BTC-USDT-SWAP","ordType":"oco","posSide":"long","side":"sell","slOrdPx":"-1","slTriggerPx":"29000","sz":"1","tdMode":"cross","tpOrdPx":"31000","tpTriggerPx":"31000"})",
         accepted, placed(Side::Sell, "1", "31000")},
        {"hedge buy closes short", true, oco("1", "29000", "31000", std::nullopt, Side::Buy),
         R"({"instId":"BTC-USDT-SWAP","ordType":"oco","posSide":"short","side":"buy","slOrdPx":"-1","slTriggerPx":"31000","sz":"1","tdMode":"cross","tpOrdPx":"29000","tpTriggerPx":"29000"})",
         accepted, placed(Side::Buy, "1", "29000")},
        {"no leg", false, oco("1", "31000", "29000"),
         R"({"instId":"BTC-USDT","ordType":"oco","side":"sell","slOrdPx":"-1","slTriggerPx":"29000","sz":"1","tdMode":"cash","tpOrdPx":"31000","tpTriggerPx":"31000"})",
         okx_ok("[]"), fail(ExchangeError::venue("empty", "empty algo response"))},
        {"a refused bracket", false, oco("1", "31000", "29000"),
         R"({"instId":"BTC-USDT","ordType":"oco","side":"sell","slOrdPx":"-1","slTriggerPx":"29000","sz":"1","tdMode":"cash","tpOrdPx":"31000","tpTriggerPx":"31000"})",
         R"({"code":"1","msg":"","data":[{"algoId":"","sCode":"51277","sMsg":"TP trigger price cannot be lower"}]})",
         fail(ExchangeError::order_rejected("51277", "TP trigger price cannot be lower"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = c.hedge ? swap_hedge() : spot();
        expect_post("/api/v5/trade/order-algo", c.body, c.reply);
        EXPECT_EQ(okx.place_oco(c.request), c.expected);
    }
    // One-way swaps send no position side; a client id goes as the algo id.
    okx::OkxClient& okx = swap();
    OcoRequest named = oco("1", "31000", "29000");
    named.list_client_order_id = "bracket1";
    expect_post("/api/v5/trade/order-algo",
                R"({"algoClOrdId":"bracket1","instId":"BTC-USDT-SWAP","ordType":"oco","side":"sell","slOrdPx":"-1","slTriggerPx":"29000","sz":"1","tdMode":"cross","tpOrdPx":"31000","tpTriggerPx":"31000"})",
                accepted);
    auto orders = okx.place_oco(named);
    ASSERT_TRUE(orders) << orders.error().to_string();
    EXPECT_EQ(orders->front().client_order_id, "bracket1");
}

}  // namespace
}  // namespace tolvan
