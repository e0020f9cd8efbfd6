// Bybit order vocabulary: the checks that refuse before anything is sent,
// the JSON text of every order shape and batch leg, the per-leg outcomes of
// batch placements and cancels, and order records read back.
#include <gtest/gtest.h>

#include <functional>

#include "exchanges/bybit/orders.hpp"
#include "support/fakes.hpp"
#include "support/order_requests.hpp"

namespace tolvan::bybit {
namespace {

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

using testing::limit;
using testing::market;
using testing::with;

OrderRequest order(OrderType type, std::string_view quantity, Side side = Side::Buy) {
    return testing::order_of(type, quantity, std::nullopt, side);
}

const OrderProfile kSpot{"spot", false};
const OrderProfile kLinear{"linear", false};
const OrderProfile kLinearHedge{"linear", true};
const OrderProfile kSpotHedge{"spot", true};

// The body text, or the refusal's text.
std::string body_of(const OrderRequest& request, const OrderProfile& profile) {
    auto tif = check_order(request, profile);
    if (!tif) return tif.error().to_string();
    return json::Value(order_body(request, *tif, profile)).dump();
}

const std::string kReduceOnlySpot =
    "exchange error (code unsupported): Bybit: reduce_only on a spot order cannot be expressed on this order path "
    "(spot holds balances, not positions, and has none to reduce);                  sending the order without it "
    "would place a different order than requested";
const std::string kPostOnlyTif =
    "exchange error (code unsupported): Bybit: post_only together with a non-GTC time-in-force cannot be expressed "
    "on this order path (`PostOnly` is one of the values Bybit's `timeInForce` field takes);                  "
    "sending the order without it would place a different order than requested";
const std::string kStopOnBatch =
    "exchange error (code unsupported): Bybit: trigger (stop) orders are not implemented on this path;        "
    "          sending one without its trigger price would execute immediately                  instead of "
    "resting";

TEST(BybitOrderBody, EachOrderShapeGivesItsBodyOrItsRefusal) {
    struct Case {
        std::string_view name;
        OrderRequest request;
        OrderProfile profile;
        std::string expected;
    };
    const Case cases[] = {
        // The venue's own example plaintext ("Integration Guidance" vector).
        {"spot limit", limit("0.1", "15600"), kSpot,
         R"({"category":"spot","orderType":"Limit","price":"15600","qty":"0.1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"decimals in shortest form", limit("1.500", "30000.50", Side::Sell), kLinear,
         R"({"category":"linear","orderType":"Limit","price":"30000.5","qty":"1.5","side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        // Spot market orders are sized in base, which the venue only does
        // when told.
        {"spot market buy", market("0.0001000"), kSpot,
         R"({"category":"spot","marketUnit":"baseCoin","orderType":"Market","qty":"0.0001","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"spot market sell", with(market("2", Side::Sell), [](auto& r) { r.time_in_force = TimeInForce::Ioc; }), kSpot,
         R"({"category":"spot","marketUnit":"baseCoin","orderType":"Market","qty":"2","side":"Sell","symbol":"BTCUSDT","timeInForce":"IOC"})"},
        {"linear market has no unit", market("2"), kLinear,
         R"({"category":"linear","orderType":"Market","qty":"2","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        // A price on a market order is sent as given.
        {"market with a price", with(market("1"), [](auto& r) { r.price = dec("100.0"); }), kLinear,
         R"({"category":"linear","orderType":"Market","price":"100","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"FOK with client id", with(limit("1", "2"), [](auto& r) {
             r.time_in_force = TimeInForce::Fok;
             r.client_order_id = "my \"id\"";
         }),
         kLinear,
         R"({"category":"linear","orderLinkId":"my \"id\"","orderType":"Limit","price":"2","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"FOK"})"},
        {"post-only GTC", with(limit("1", "2"), [](auto& r) { r.post_only = true; }), kSpot,
         R"({"category":"spot","orderType":"Limit","price":"2","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"PostOnly"})"},
        {"self-trade prevention", with(limit("1", "2"), [](auto& r) { r.stp = SelfTradePrevention::ExpireMaker; }), kLinear,
         R"({"category":"linear","orderType":"Limit","price":"2","qty":"1","side":"Buy","smpType":"CancelMaker","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"expire taker", with(limit("1", "2"), [](auto& r) { r.stp = SelfTradePrevention::ExpireTaker; }), kSpot,
         R"({"category":"spot","orderType":"Limit","price":"2","qty":"1","side":"Buy","smpType":"CancelTaker","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"expire both", with(limit("1", "2"), [](auto& r) { r.stp = SelfTradePrevention::ExpireBoth; }), kSpot,
         R"({"category":"spot","orderType":"Limit","price":"2","qty":"1","side":"Buy","smpType":"CancelBoth","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"reduce-only on linear", with(market("1", Side::Sell), [](auto& r) { r.reduce_only = true; }), kLinear,
         R"({"category":"linear","orderType":"Market","qty":"1","reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        // Hedge mode: opening orders to their own side, reduce-only to the
        // other; never on spot or in one-way mode.
        {"hedge buy", market("1"), kLinearHedge,
         R"({"category":"linear","orderType":"Market","positionIdx":1,"qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"hedge sell", market("1", Side::Sell), kLinearHedge,
         R"({"category":"linear","orderType":"Market","positionIdx":2,"qty":"1","side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"hedge reduce-only buy", with(market("1"), [](auto& r) { r.reduce_only = true; }), kLinearHedge,
         R"({"category":"linear","orderType":"Market","positionIdx":2,"qty":"1","reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"hedge reduce-only sell", with(market("1", Side::Sell), [](auto& r) { r.reduce_only = true; }), kLinearHedge,
         R"({"category":"linear","orderType":"Market","positionIdx":1,"qty":"1","reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"spot ignores hedge mode", limit("1", "2"), kSpotHedge,
         R"({"category":"spot","orderType":"Limit","price":"2","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        // Stops are the plain type with a trigger; spot adds its filter and,
        // for a market stop, the base unit.
        {"linear stop-market", with(order(OrderType::StopMarket, "0.010", Side::Sell), [](auto& r) { r.stop_price = dec("25000"); }),
         kLinear,
         R"({"category":"linear","orderType":"Market","qty":"0.01","side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC","triggerDirection":2,"triggerPrice":"25000"})"},
        {"spot stop-market", with(order(OrderType::StopMarket, "0.010", Side::Sell), [](auto& r) { r.stop_price = dec("25000"); }),
         kSpot,
         R"({"category":"spot","marketUnit":"baseCoin","orderFilter":"StopOrder","orderType":"Market","qty":"0.01","side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC","triggerDirection":2,"triggerPrice":"25000"})"},
        {"spot stop-limit buy", with(order(OrderType::StopLimit, "1"), [](auto& r) {
             r.price = dec("30100");
             r.stop_price = dec("30000.00");
         }),
         kSpot,
         R"({"category":"spot","orderFilter":"StopOrder","orderType":"Limit","price":"30100","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC","triggerDirection":1,"triggerPrice":"30000"})"},
        // Refusals, in the order they are checked.
        {"reduce-only on spot, even with quantity zero", with(market("0"), [](auto& r) { r.reduce_only = true; }), kSpot,
         kReduceOnlySpot},
        {"zero quantity", market("0"), kLinear, "invalid order: quantity must be positive"},
        {"negative quantity", market("-1"), kSpot, "invalid order: quantity must be positive"},
        {"limit without price", order(OrderType::Limit, "1"), kSpot, "invalid order: limit order requires a price"},
        {"limit at zero", limit("1", "0"), kSpot, "invalid order: price must be positive"},
        {"stop-limit with nothing", order(OrderType::StopLimit, "1"), kSpot, "invalid order: limit order requires a price"},
        {"stop-limit without stop price", with(order(OrderType::StopLimit, "1"), [](auto& r) { r.price = dec("1"); }), kSpot,
         "invalid order: stop order requires a stop price"},
        {"stop-market without stop price", order(OrderType::StopMarket, "1"), kLinear,
         "invalid order: stop order requires a stop price"},
        {"post-only IOC", with(limit("1", "2"), [](auto& r) {
             r.post_only = true;
             r.time_in_force = TimeInForce::Ioc;
         }),
         kLinear, kPostOnlyTif},
        {"post-only FOK", with(limit("1", "2"), [](auto& r) {
             r.post_only = true;
             r.time_in_force = TimeInForce::Fok;
         }),
         kSpot, kPostOnlyTif},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body_of(c.request, c.profile), c.expected);
    }
}

// The legs' texts joined by " | ", or the refusal's text.
std::string legs_of(const std::vector<OrderRequest>& requests, const OrderProfile& profile) {
    auto tifs = check_batch(requests, profile);
    if (!tifs) return tifs.error().to_string();
    std::string out;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (i > 0) out += " | ";
        out += json::Value(batch_leg(requests[i], (*tifs)[i], profile)).dump();
    }
    return out;
}

TEST(BybitBatchLegs, LegsCarryTheOrderKeysWithoutCategoryOrTriggerAndRefusalsComeFirst) {
    const OrderRequest stop_limit = with(order(OrderType::StopLimit, "1"), [](auto& r) {
        r.price = dec("1");
        r.stop_price = dec("1");
    });
    const OrderRequest reduce = with(limit("1", "2"), [](auto& r) { r.reduce_only = true; });
    const OrderRequest post_ioc = with(limit("1", "2"), [](auto& r) {
        r.post_only = true;
        r.time_in_force = TimeInForce::Ioc;
    });
    struct Case {
        std::string_view name;
        std::vector<OrderRequest> requests;
        OrderProfile profile;
        std::string expected;
    };
    const Case cases[] = {
        {"two markets, hedge mode", {limit("1", "2"), with(market("3", Side::Sell), [](auto& r) { r.symbol = Symbol::make("ETH", "USDT"); })},
         kLinearHedge,
         R"({"orderType":"Limit","positionIdx":1,"price":"2","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"
         R"( | {"orderType":"Market","positionIdx":2,"qty":"3","side":"Sell","symbol":"ETHUSDT","timeInForce":"GTC"})"},
        {"spot market leg in base", {market("0.5")}, kSpot,
         R"({"marketUnit":"baseCoin","orderType":"Market","qty":"0.5","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        // No amount checks on this path: the venue judges.
        {"zero quantity and no price", {market("0"), order(OrderType::Limit, "1")}, kLinear,
         R"({"orderType":"Market","qty":"0","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"
         R"( | {"orderType":"Limit","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"empty batch", {}, kLinear, ""},
        {"a stop leg anywhere", {limit("1", "2"), stop_limit, limit("1", "2")}, kLinear, kStopOnBatch},
        {"reduce-only on spot", {limit("1", "2"), reduce}, kSpot, kReduceOnlySpot},
        {"reduce-only on linear is fine", {reduce}, kLinear,
         R"({"orderType":"Limit","price":"2","qty":"1","reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"stop before reduce-only", {reduce, stop_limit}, kSpot, kStopOnBatch},
        {"post-only IOC", {limit("1", "2"), post_ioc}, kLinear, kPostOnlyTif},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(legs_of(c.requests, c.profile), c.expected);
    }
}

// "order <id> <client id or ->" per leg, or the leg's error text.
std::vector<std::string> outcome_texts(const std::vector<BatchLeg>& legs) {
    std::vector<std::string> out;
    for (const BatchLeg& leg : legs) {
        out.push_back(leg ? "order " + leg->id + " " + leg->client_order_id.value_or("-") : leg.error().to_string());
    }
    return out;
}

TEST(BybitBatchOutcomes, EveryRequestGetsItsOrderOrItsError) {
    const std::vector<OrderRequest> three = {limit("1", "2"), market("3", Side::Sell), limit("4", "5")};
    struct Case {
        std::string_view name;
        BatchCreateResult created;
        LegOutcomes outcomes;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"all placed", {{{"a", "x"}, {"b", ""}, {"c", "z"}}}, {{{0, "OK"}, {0, "OK"}, {0, "OK"}}},
         {"order a x", "order b -", "order c z"}},
        {"a refused leg carries its code and message", {{{"a", ""}, {"", ""}, {"c", ""}}},
         {{{0, "OK"}, {170131, "Insufficient balance."}, {0, "OK"}}},
         {"order a -", "order rejected by exchange (code 170131): Insufficient balance.", "order c -"}},
        {"no id without a code", {{{"a", ""}, {"", "y"}, {"c", ""}}}, {},
         {"order a -", "order rejected by exchange (code batch): order rejected in batch", "order c -"}},
        {"missing entries are errors, never dropped", {{{"a", ""}}}, {{{0, "OK"}}},
         {"order a -", "deserialization error: batch reply has no entry for this order",
          "deserialization error: batch reply has no entry for this order"}},
        {"an outcome without an entry is still a missing entry", {{}}, {{{0, "OK"}, {10001, "params error"}}},
         {"deserialization error: batch reply has no entry for this order",
          "deserialization error: batch reply has no entry for this order",
          "deserialization error: batch reply has no entry for this order"}},
        {"surplus entries are ignored", {{{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}}, {},
         {"order a -", "order b -", "order c -"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome_texts(batch_outcomes(three, c.created, c.outcomes)), c.expected);
    }
}

TEST(BybitBatchOutcomes, PlacedLegsAreBuiltFromTheRequest) {
    const OrderRequest request = limit("1.50", "2", Side::Sell);
    const auto legs = batch_outcomes(std::vector{request}, {{{"9", "c"}}}, {});
    ASSERT_EQ(legs.size(), 1u);
    ASSERT_TRUE(legs[0]);
    EXPECT_EQ(*legs[0], order_from_create(request, {"9", "c"}));
    EXPECT_EQ(legs[0]->quantity.to_string(), "1.50");
    EXPECT_EQ(legs[0]->status, OrderStatus::New);
    EXPECT_EQ(legs[0]->filled_quantity, Decimal());
    EXPECT_EQ(legs[0]->price, dec("2"));
    EXPECT_EQ(legs[0]->average_price, std::nullopt);
    EXPECT_EQ(legs[0]->order_type, OrderType::Limit);
    EXPECT_EQ(legs[0]->side, Side::Sell);
}

TEST(BybitCancelOutcomes, TheFirstFailedOrMissingLegFailsTheCall) {
    const std::vector<std::string> ids = {"1", "2", "3"};
    struct Case {
        std::string_view name;
        LegOutcomes outcomes;
        std::string expected;
    };
    const Case cases[] = {
        {"all cancelled", {{{0, "OK"}, {0, "OK"}, {0, "OK"}}}, "ok"},
        {"a failed leg", {{{0, "OK"}, {170213, "Order does not exist."}, {1, "x"}}},
         "order rejected by exchange (code 170213): Order does not exist."},
        {"a missing leg", {{{0, "OK"}, {0, "OK"}}}, "deserialization error: batch cancel reply has no entry for order 3"},
        {"no outcomes at all", {}, "deserialization error: batch cancel reply has no entry for order 1"},
        {"a failure before a gap", {{{0, "OK"}, {110001, "Order does not exist"}}},
         "order rejected by exchange (code 110001): Order does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = check_cancel_outcomes(ids, c.outcomes);
        EXPECT_EQ(checked ? "ok" : checked.error().to_string(), c.expected);
    }
    EXPECT_TRUE(check_cancel_outcomes(std::vector<std::string>{}, {}));
}

RawOrder with_raw(RawOrder r, const std::function<void(RawOrder&)>& change) {
    change(r);
    return r;
}

std::string fmt_order(const Order& o) {
    const auto text = [](const std::optional<Decimal>& d) { return d ? d->to_string() : std::string("-"); };
    return std::string(variant_name(o.status)) + " " + o.filled_quantity.to_string() + " " + text(o.price) + " " +
           text(o.average_price);
}

TEST(BybitOrderRecords, IdsTypeAndQuantityComeFromTheRecordAndTheSymbolFromTheCaller) {
    const Symbol btc = Symbol::make("BTC", "USDT");
    auto converted = order_from_raw(btc, RawOrder{"ETHUSDT", "fd43", "test-000005", "Sell", "Market", "New", "0.10", "", "", ""});
    ASSERT_TRUE(converted);
    Order expected;
    expected.id = "fd43";
    expected.client_order_id = "test-000005";
    expected.symbol = btc;
    expected.side = Side::Sell;
    expected.order_type = OrderType::Market;
    expected.status = OrderStatus::New;
    expected.quantity = dec("0.10");
    EXPECT_EQ(*converted, expected);
    auto anonymous = order_from_raw(btc, RawOrder{"", "1", "", "Buy", "Limit", "New", "1", "", "", ""});
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->client_order_id, std::nullopt);
}

TEST(BybitOrderRecords, RecordsReadBackIntoOrders) {
    const Symbol btc = Symbol::make("BTC", "USDT");
    const auto raw = [](std::string_view status) {
        return RawOrder{"ETHUSDT", "id", "link", "Buy", "Limit", std::string(status), "0.10", "0.05", "1600.00", "1601"};
    };
    struct Case {
        std::string_view name;
        RawOrder raw;
        std::string expected;  // status, filled, price, average; or the error
    };
    const Case cases[] = {
        {"new", raw("New"), "New 0.05 1600.00 1601"},
        {"partially filled", raw("PartiallyFilled"), "PartiallyFilled 0.05 1600.00 1601"},
        {"filled", raw("Filled"), "Filled 0.05 1600.00 1601"},
        {"cancelled with two l", raw("Cancelled"), "Canceled 0.05 1600.00 1601"},
        {"partially filled then cancelled, one l", raw("PartiallyFilledCanceled"), "Canceled 0.05 1600.00 1601"},
        {"rejected", raw("Rejected"), "Rejected 0.05 1600.00 1601"},
        {"untriggered", raw("Untriggered"), "New 0.05 1600.00 1601"},
        {"triggered", raw("Triggered"), "New 0.05 1600.00 1601"},
        {"deactivated", raw("Deactivated"), "Canceled 0.05 1600.00 1601"},
        {"expired is not a venue status", raw("Expired"), "deserialization error: unknown status Expired"},
        {"status case matters", raw("new"), "deserialization error: unknown status new"},
        {"canceled with one l", raw("Canceled"), "deserialization error: unknown status Canceled"},
        {"unknown side", with_raw(raw("New"), [](RawOrder& r) { r.side = "BUY"; }), "deserialization error: unknown side BUY"},
        {"unknown type", with_raw(raw("New"), [](RawOrder& r) { r.orderType = "StopLimit"; }),
         "deserialization error: unknown order type StopLimit"},
        // Side is checked before type, type before status, status before qty.
        {"side first", RawOrder{"", "1", "", "x", "y", "z", "", "", "", ""}, "deserialization error: unknown side x"},
        {"status before qty", RawOrder{"", "1", "", "Sell", "Market", "z", "", "", "", ""},
         "deserialization error: unknown status z"},
        {"empty qty", RawOrder{"", "1", "", "Sell", "Market", "Filled", "", "", "", ""},
         "deserialization error: invalid decimal \"\": Invalid decimal: empty"},
        // Lenient amounts: nothing filled, no price, no average.
        {"lenient amounts", RawOrder{"", "1", "", "Sell", "Market", "Filled", "2", "", "0", "0.000"}, "Filled 0 - -"},
        {"unreadable amounts", RawOrder{"", "1", "", "Sell", "Market", "Filled", "2", "abc", "null", " null "}, "Filled 0 - -"},
        {"negative price", RawOrder{"", "1", "", "Sell", "Market", "Filled", "2", " 1.5 ", "-1", "2e1"}, "Filled 1.5 - 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto converted = order_from_raw(btc, c.raw);
        if (!converted) {
            EXPECT_EQ(converted.error().to_string(), c.expected);
            continue;
        }
        EXPECT_EQ(fmt_order(*converted), c.expected);
        EXPECT_EQ(converted->symbol, btc);
    }
}

}  // namespace
}  // namespace tolvan::bybit
