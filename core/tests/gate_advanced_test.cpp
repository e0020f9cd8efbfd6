// Gate amend, batch placement and batch cancel on both markets through the
// scripted transport, with the refusals that send nothing and the per-leg
// reading of Gate's replies; and the OCO refusal.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "exchanges/gate/client.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"
#include "support/fakes.hpp"
#include "support/gate_signed.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::limit;
using testing::market;
using testing::with;

constexpr std::string_view kSpotOrder =
    R"({"id":"42","side":"buy","type":"limit","status":"open","amount":"2","filled_amount":"0","price":"10.5"})";
constexpr std::string_view kFuturesOrder = R"({"id":42,"size":-3,"left":-3,"price":"10.5","status":"open"})";

class GateAdvanced : public testing::GateSignedTest {
protected:
    Order resting(Side side, std::string_view quantity) {
        Order o;
        o.id = "42";
        o.symbol = btc_usdt;
        o.side = side;
        o.order_type = OrderType::Limit;
        o.quantity = dec(quantity);
        o.price = dec("10.5");
        return o;
    }
};

TEST_F(GateAdvanced, AmendsChangeTheOrderOnItsMarket) {
    struct Exchange {
        HttpMethod method;
        std::string_view path;
        std::string_view query;
        std::string_view body;
        std::string_view reply;
    };
    struct Case {
        std::string_view name;
        MarketKind market;
        std::optional<std::string_view> price;
        std::optional<std::string_view> quantity;
        std::vector<Exchange> exchanges;
        Result<Order> expected;
    };
    const std::string_view spot_path = "/api/v4/spot/orders/42";
    const std::string_view futures_path = "/api/v4/futures/usdt/orders/42";
    const std::string_view pair = "currency_pair=BTC_USDT";
    const Case cases[] = {
        {"spot price only", MarketKind::Spot, "10.50", std::nullopt,
         {{HttpMethod::Patch, spot_path, pair, R"({"price":"10.5"})", kSpotOrder}}, resting(Side::Buy, "2")},
        {"spot amount and price", MarketKind::Spot, "10.5", "2.0",
         {{HttpMethod::Patch, spot_path, pair, R"({"amount":"2","price":"10.5"})", kSpotOrder}},
         resting(Side::Buy, "2")},
        {"spot nothing", MarketKind::Spot, std::nullopt, std::nullopt,
         {{HttpMethod::Patch, spot_path, pair, "{}", kSpotOrder}}, resting(Side::Buy, "2")},
        {"futures price only: no read first", MarketKind::UsdMFutures, "10.5", std::nullopt,
         {{HttpMethod::Put, futures_path, "", R"({"price":"10.5"})", kFuturesOrder}}, resting(Side::Sell, "3")},
        {"futures size signed like the order's own", MarketKind::UsdMFutures, "10.5", "3.5",
         {{HttpMethod::Get, futures_path, "", "", kFuturesOrder},
          {HttpMethod::Put, futures_path, "", R"({"price":"10.5","size":-4})", kFuturesOrder}},
         resting(Side::Sell, "3")},
        {"a size rounding to no contract", MarketKind::UsdMFutures, std::nullopt, "0.4",
         {{HttpMethod::Get, futures_path, "", "", kFuturesOrder}},
         fail(ExchangeError::invalid_order("futures size rounds to zero contracts"))},
        {"the read fails", MarketKind::UsdMFutures, std::nullopt, "1",
         {{HttpMethod::Get, futures_path, "", "", R"({"id":42})"}},
         fail(ExchangeError::deserialization("missing field `size`"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Exchange& e : c.exchanges) expect(e.method, e.path, e.query, e.body, std::string(e.reply));
        const std::optional<Decimal> price = c.price ? std::optional(dec(*c.price)) : std::nullopt;
        const std::optional<Decimal> quantity = c.quantity ? std::optional(dec(*c.quantity)) : std::nullopt;
        EXPECT_EQ(client(c.market).amend_order(btc_usdt, "42", price, quantity), c.expected);
    }
    // A refusal maps by its label.
    expect(HttpMethod::Patch, spot_path, pair, "{}", http_reply(400, R"({"label":"ORDER_NOT_FOUND","message":"m"})"));
    EXPECT_EQ(spot().amend_order(btc_usdt, "42", std::nullopt, std::nullopt), fail(ExchangeError::not_found("m")));
}

TEST_F(GateAdvanced, BatchesSendOneLegPerRequestAndReadEveryEntry) {
    const OrderRequest spot_leg = with(limit("2", "10.5"), [](auto& r) { r.client_order_id = "a"; });
    const OrderRequest sell = market("1", Side::Sell);
    const std::string spot_legs =
        R"([{"amount":"2","currency_pair":"BTC_USDT","price":"10.5","side":"buy","text":"t-a","type":"limit"},)"
        R"({"amount":"1","currency_pair":"BTC_USDT","side":"sell","time_in_force":"ioc","type":"market"}])";
    const std::string futures_legs =
        R"([{"contract":"BTC_USDT","price":"10.5","reduce_only":false,"size":2,"text":"t-a"},)"
        R"({"contract":"BTC_USDT","price":"0","reduce_only":true,"size":-1,"tif":"ioc"}])";
    const OrderRequest reducing = with(sell, [](auto& r) { r.reduce_only = true; });
    const BatchLeg no_entry = fail(ExchangeError::deserialization("batch reply has no entry for this order"));
    const auto rejected = [](std::string message) -> BatchLeg {
        return fail(ExchangeError::order_rejected("batch", std::move(message)));
    };
    struct Case {
        std::string_view name;
        MarketKind market;
        std::vector<OrderRequest> requests;
        std::string_view path;
        std::string body;
        std::string reply;
        Result<std::vector<BatchLeg>> expected;
    };
    const Case cases[] = {
        {"a refused spot leg gives its label without a message", MarketKind::Spot, {spot_leg, sell},
         "/api/v4/spot/batch_orders", spot_legs,
         fmt::format(R"([{{"succeeded":false,"label":"BALANCE_NOT_ENOUGH"}},{}])", kSpotOrder),
         std::vector<BatchLeg>{rejected("BALANCE_NOT_ENOUGH"), resting(Side::Buy, "2")}},
        {"a message that is no text", MarketKind::Spot, {spot_leg, sell}, "/api/v4/spot/batch_orders", spot_legs,
         R"([{"succeeded":false,"label":"X","message":null},{"succeeded":false,"message":""}])",
         std::vector<BatchLeg>{rejected("order rejected in batch"), rejected("")}},
        {"a spot entry that is no order", MarketKind::Spot, {spot_leg, sell}, "/api/v4/spot/batch_orders", spot_legs,
         R"([{"succeeded":true},{"succeeded":false}])",
         std::vector<BatchLeg>{fail(ExchangeError::deserialization("missing field `id`")),
                               rejected("order rejected in batch")}},
        {"a missing entry is reported", MarketKind::Spot, {spot_leg, sell}, "/api/v4/spot/batch_orders", spot_legs,
         fmt::format("[{}]", kSpotOrder), std::vector<BatchLeg>{resting(Side::Buy, "2"), no_entry}},
        {"surplus entries are dropped", MarketKind::Spot, {spot_leg}, "/api/v4/spot/batch_orders",
         R"([{"amount":"2","currency_pair":"BTC_USDT","price":"10.5","side":"buy","text":"t-a","type":"limit"}])",
         fmt::format("[{},{}]", kSpotOrder, kSpotOrder), std::vector<BatchLeg>{resting(Side::Buy, "2")}},
        {"a spot batch skips the amount checks", MarketKind::Spot, {limit("0", "1", Side::Sell)},
         "/api/v4/spot/batch_orders",
         R"([{"amount":"0","currency_pair":"BTC_USDT","price":"1","side":"sell","type":"limit"}])", "[]",
         std::vector<BatchLeg>{no_entry}},
        {"a reply that is no list", MarketKind::Spot, {}, "/api/v4/spot/batch_orders", "[]", "{}",
         fail(ExchangeError::deserialization("invalid type: map, expected a sequence"))},
        {"futures legs carry reduce-only; detail first", MarketKind::UsdMFutures,
         {with(limit("2", "10.5"), [](auto& r) { r.client_order_id = "a"; }), reducing},
         "/api/v4/futures/usdt/batch_orders", futures_legs,
         fmt::format(R"([{},{{"succeeded":false,"label":"L","detail":"too small"}}])", kFuturesOrder),
         std::vector<BatchLeg>{resting(Side::Sell, "3"), rejected("too small")}},
        {"a futures label without detail", MarketKind::UsdMFutures,
         {with(limit("2", "10.5"), [](auto& r) { r.client_order_id = "a"; }), reducing},
         "/api/v4/futures/usdt/batch_orders", futures_legs, R"([{"succeeded":false,"label":"L"}])",
         std::vector<BatchLeg>{rejected("L"), no_entry}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect(HttpMethod::Post, c.path, "", c.body, c.reply);
        EXPECT_EQ(client(c.market).place_batch(c.requests), c.expected);
    }
}

TEST_F(GateAdvanced, BatchRefusalsComeBeforeAnyRequest) {
    const std::string_view venue = "Gate.io";
    const ExchangeError trigger = trigger_not_on_path(venue);
    const ExchangeError reduce_on_spot = unsupported_on_order_path(
        venue, "reduce_only on a spot order", "spot holds balances, not positions, and has none to reduce");
    const ExchangeError market_buy = unsupported_on_order_path(venue, "a spot market buy sized in the base asset",
                                                               "Gate reads a market buy's amount in the quote currency");
    const ExchangeError post_only_tif =
        unsupported_on_order_path(venue, "post_only together with a non-GTC time-in-force",
                                  "`poc` is Gate's post-only and is itself a time-in-force");
    const OrderRequest stop = with(limit("1", "1"), [](auto& r) {
        r.order_type = OrderType::StopLimit;
        r.stop_price = Decimal::parse("2").value();
    });
    const OrderRequest reducing = with(limit("1", "1"), [](auto& r) { r.reduce_only = true; });
    const OrderRequest post_ioc = with(limit("1", "1"), [](auto& r) {
        r.post_only = true;
        r.time_in_force = TimeInForce::Ioc;
    });
    struct Case {
        std::string_view name;
        MarketKind market;
        std::vector<OrderRequest> requests;
        ExchangeError error;
    };
    const Case cases[] = {
        {"a stop leg, whatever follows", MarketKind::Spot, {limit("1", "1"), stop}, trigger},
        {"stops before reduce-only", MarketKind::Spot, {reducing, stop}, trigger},
        {"a futures stop leg", MarketKind::UsdMFutures, {stop}, trigger},
        {"reduce-only on spot", MarketKind::Spot, {market("1"), reducing}, reduce_on_spot},
        {"a spot market buy leg", MarketKind::Spot, {limit("1", "1"), market("0")}, market_buy},
        {"post-only with IOC", MarketKind::Spot, {post_ioc}, post_only_tif},
        {"a futures leg without contracts", MarketKind::UsdMFutures, {limit("1", "1"), limit("0.4", "1")},
         ExchangeError::invalid_order("futures size rounds to zero contracts")},
        {"a futures leg fails its amount checks", MarketKind::UsdMFutures, {limit("1", "0")},
         ExchangeError::invalid_order("price must be positive")},
        {"a futures market FOK leg", MarketKind::UsdMFutures,
         {with(market("1"), [](auto& r) { r.time_in_force = TimeInForce::Fok; })},
         unsupported_on_order_path(venue, "a FOK time-in-force on a futures market order",
                                   "the futures market order is a zero-price IOC")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client(c.market).place_batch(c.requests), fail(c.error));
    }
    EXPECT_EQ(spot().place_oco(OcoRequest{}),
              fail(ExchangeError::unsupported("Gate has no OCO order-list; use price-triggered orders")));
    EXPECT_TRUE(script.received().empty());
}

TEST_F(GateAdvanced, BatchCancelsReadEveryEntry) {
    const std::string spot_body =
        R"([{"currency_pair":"BTC_USDT","id":"1"},{"currency_pair":"BTC_USDT","id":"2"}])";
    const std::string futures_body = R"(["1","2"])";
    struct Case {
        std::string_view name;
        MarketKind market;
        std::vector<std::string> ids;
        std::string_view path;
        std::string body;
        std::string reply;
        Result<void> expected;
    };
    const std::string_view spot_path = "/api/v4/spot/cancel_batch_orders";
    const std::string_view futures_path = "/api/v4/futures/usdt/batch_cancel_orders";
    const Case cases[] = {
        {"all cancelled", MarketKind::Spot, {"1", "2"}, spot_path, spot_body,
         R"([{"currency_pair":"BTC_USDT","id":"1","succeeded":true},{"id":"2","succeeded":true}])", {}},
        {"a failed spot entry maps its label", MarketKind::Spot, {"1", "2"}, spot_path, spot_body,
         R"([{"id":"1","succeeded":true},{"id":"2","succeeded":false,"label":"ORDER_NOT_FOUND","message":"gone"}])",
         fail(ExchangeError::not_found("gone"))},
        {"a label the table does not name is an order rejection", MarketKind::Spot, {"1", "2"}, spot_path, spot_body,
         R"([{"id":"1","succeeded":false,"label":"ORDER_CLOSED","message":"closed"},{"id":"2"}])",
         fail(ExchangeError::order_rejected("ORDER_CLOSED", "closed"))},
        {"an id without an entry", MarketKind::Spot, {"1", "2"}, spot_path, spot_body,
         R"([{"id":"1","succeeded":true}])",
         fail(ExchangeError::deserialization("batch cancel reply has no entry for order 2"))},
        {"a reply that is no list", MarketKind::Spot, {"1", "2"}, spot_path, spot_body, "{}",
         fail(ExchangeError::deserialization("invalid type: map, expected a sequence"))},
        {"futures ids", MarketKind::UsdMFutures, {"1", "2"}, futures_path, futures_body,
         R"([{"id":"1","user_id":5,"succeeded":true},{"id":"2","succeeded":true}])", {}},
        {"a failed futures entry has only a message", MarketKind::UsdMFutures, {"1", "2"}, futures_path, futures_body,
         R"([{"id":"1","succeeded":true},{"id":"2","succeeded":false,"message":"ORDER_NOT_FOUND"}])",
         fail(ExchangeError::order_rejected("batch", "ORDER_NOT_FOUND"))},
        {"no ids", MarketKind::Spot, {}, spot_path, "[]", "[]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect(HttpMethod::Post, c.path, "", c.body, c.reply);
        EXPECT_EQ(client(c.market).cancel_batch(btc_usdt, c.ids), c.expected);
    }
}

TEST_F(GateAdvanced, BadIdsAreRefusedWithNothingSent) {
    const Result<void> bad =
        fail(ExchangeError::invalid_order("order id must be 1 to 64 letters, digits, '-', '_' or '.'"));
    for (MarketKind market : {MarketKind::Spot, MarketKind::UsdMFutures}) {
        SCOPED_TRACE(variant_name(market));
        gate::GateClient& gate = client(market);
        EXPECT_EQ(gate.cancel_batch(btc_usdt, {"1", ""}), bad);
        EXPECT_EQ(gate.amend_order(btc_usdt, "4 2", dec("1"), std::nullopt),
                  fail(bad.error()));
    }
    EXPECT_EQ(spot().amend_order(Symbol::make("BTC", "US DT"), "42", dec("1"), std::nullopt),
              fail(ExchangeError::invalid_symbol("BTC/US DT")));
    EXPECT_TRUE(script.received().empty());
}

}  // namespace
}  // namespace tolvan
