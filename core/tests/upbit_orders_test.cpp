// Upbit order entry, cancel, queries and balances through the scripted
// transport: every request byte for byte, refusals that send nothing, and
// the reading of the venue's order and account objects.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "exchanges/upbit/client.hpp"
#include "support/fakes.hpp"
#include "support/order_requests.hpp"
#include "support/upbit_rest.hpp"

namespace tolvan {
namespace {

using testing::limit;
using testing::market;
using testing::with;

ExchangeError bad(std::string text) { return ExchangeError::deserialization(std::move(text)); }
json::Value json_of(std::string_view text) { return json::parse(text).value(); }

OrderRequest on_krw(OrderRequest r) {
    r.symbol = Symbol::make("BTC", "KRW");
    return r;
}

ExchangeError not_on_path(std::string_view feature, std::string_view reason) {
    return ExchangeError::unsupported(
        fmt::format("Upbit: {} cannot be expressed on this order path ({});                  sending the order "
                    "without it would place a different order than requested",
                    feature, reason));
}

class UpbitOrders : public testing::UpbitRestTest {};

TEST_F(UpbitOrders, OrderMatrix) {
    struct Case {
        std::string_view name;
        OrderRequest request;
        std::string_view body;    // empty: refused, nothing sent
        std::string_view hashed;  // the body's parameter text
        Result<Order> expected;
    };
    const std::string_view reply =
        R"({"uuid":"cdd92199-2897-4e14-9448-f923320408ad","side":"ask","ord_type":"limit","price":"100.0",)"
        R"("state":"wait","market":"KRW-BTC","volume":"1.5","remaining_volume":"1.5","executed_volume":"0.0",)"
        R"("identifier":"abc"})";
    const Order placed{.id = "cdd92199-2897-4e14-9448-f923320408ad",
                       .client_order_id = "abc",
                       .symbol = btc_krw,
                       .side = Side::Sell,
                       .order_type = OrderType::Limit,
                       .status = OrderStatus::New,
                       .quantity = dec("1.5"),
                       .filled_quantity = dec("0.0"),
                       .price = dec("100.0")};
    const auto invalid = [](FixedText text) { return fail(ExchangeError::invalid_order(text)); };
    const Case cases[] = {
        {"a limit buy, amounts normalised", on_krw(limit("1.500", "100.00")),
         R"({"market":"KRW-BTC","ord_type":"limit","price":"100","side":"bid","volume":"1.5"})",
         "market=KRW-BTC&ord_type=limit&price=100&side=bid&volume=1.5", placed},
        {"a limit sell with IOC", on_krw(with(limit("2", "5", Side::Sell), [](auto& r) { r.time_in_force = TimeInForce::Ioc; })),
         R"({"market":"KRW-BTC","ord_type":"limit","price":"5","side":"ask","time_in_force":"ioc","volume":"2"})",
         "market=KRW-BTC&ord_type=limit&price=5&side=ask&time_in_force=ioc&volume=2", placed},
        {"a limit buy with FOK and an identifier",
         on_krw(with(limit("2", "5"), [](auto& r) {
             r.time_in_force = TimeInForce::Fok;
             r.client_order_id = "my-id_1.x";
         })),
         R"({"identifier":"my-id_1.x","market":"KRW-BTC","ord_type":"limit","price":"5","side":"bid",)"
         R"("time_in_force":"fok","volume":"2"})",
         "identifier=my-id_1.x&market=KRW-BTC&ord_type=limit&price=5&side=bid&time_in_force=fok&volume=2", placed},
        {"a market sell: no price", on_krw(market("0.5", Side::Sell)),
         R"({"market":"KRW-BTC","ord_type":"market","side":"ask","volume":"0.5"})",
         "market=KRW-BTC&ord_type=market&side=ask&volume=0.5", placed},
        {"a market sell with a price and IOC: neither is sent",
         on_krw(with(market("0.5", Side::Sell), [](auto& r) {
             r.price = Decimal::parse("10000").value();
             r.time_in_force = TimeInForce::Ioc;
         })),
         R"({"market":"KRW-BTC","ord_type":"market","side":"ask","volume":"0.5"})",
         "market=KRW-BTC&ord_type=market&side=ask&volume=0.5", placed},
        {"a market buy", on_krw(market("0.5")), "", "",
         fail(not_on_path("a base-quantity market buy", "Upbit sizes a market buy by the quote amount to spend"))},
        {"a market buy is refused before post-only",
         on_krw(with(market("0.5"), [](auto& r) { r.post_only = true; })), "", "",
         fail(not_on_path("a base-quantity market buy", "Upbit sizes a market buy by the quote amount to spend"))},
        {"post-only, before STP and reduce-only", on_krw(with(limit("1", "1"), [](auto& r) {
             r.post_only = true;
             r.stp = SelfTradePrevention::ExpireBoth;
             r.reduce_only = true;
         })),
         "", "", fail(not_on_path("post_only", "Upbit's order API carries no post-only flag"))},
        {"self-trade prevention", on_krw(with(limit("1", "1"), [](auto& r) { r.stp = SelfTradePrevention::ExpireMaker; })),
         "", "", fail(not_on_path("a self-trade-prevention policy", "Upbit's order API carries no STP field"))},
        {"reduce-only", on_krw(with(limit("1", "1"), [](auto& r) { r.reduce_only = true; })), "", "",
         fail(not_on_path("reduce_only", "Upbit is spot-only and has no positions to reduce"))},
        {"FOK on a market sell",
         on_krw(with(market("1", Side::Sell), [](auto& r) { r.time_in_force = TimeInForce::Fok; })), "", "",
         fail(not_on_path("a FOK time-in-force on a market order", "Upbit accepts time_in_force only on a limit order"))},
        {"a stop limit, even with post-only and no quantity",
         on_krw(with(limit("0", "1"), [](auto& r) {
             r.order_type = OrderType::StopLimit;
             r.post_only = true;
         })),
         "", "",
         fail(ExchangeError::unsupported(
             "Upbit: trigger (stop) orders are not implemented on this path;                  sending one without "
             "its trigger price would execute immediately                  instead of resting"))},
        {"no quantity", on_krw(limit("0", "1")), "", "", invalid("quantity must be positive")},
        {"a limit without a price", on_krw(testing::order_of(OrderType::Limit, "1")), "", "",
         invalid("limit order requires a price")},
        {"a limit with a negative price", on_krw(limit("1", "-1")), "", "", invalid("price must be positive")},
        {"an identifier that would need escaping",
         on_krw(with(limit("1", "1"), [](auto& r) { r.client_order_id = "a&b=c"; })), "", "",
         invalid("order id must be 1 to 64 letters, digits, '-', '_' or '.'")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upbit::UpbitClient& upbit = client();
        if (!c.body.empty()) {
            expect_signed(HttpMethod::Post, "/v1/orders", "", testing::http_reply(201, std::string(reply)), c.body,
                          c.hashed);
        }
        EXPECT_EQ(upbit.place_order(c.request), c.expected);
        EXPECT_EQ(script.pending(), 0u);
    }
}

TEST(UpbitRecords, Orders) {
    struct Case {
        std::string_view name;
        std::string_view object;
        Result<Order> expected;
    };
    const Symbol s = Symbol::make("BTC", "KRW");
    const auto dec = [](std::string_view text) { return Decimal::parse(text).value(); };
    const auto order = [&](OrderType type, OrderStatus status, std::optional<Decimal> price = std::nullopt) {
        return Order{.id = "u", .symbol = s, .side = Side::Buy, .order_type = type, .status = status,
                     .quantity = dec("2"), .filled_quantity = dec("1"), .price = price};
    };
    const auto object = [](std::string_view members) {
        return fmt::format(R"({{"uuid":"u","side":"bid","volume":"2","executed_volume":"1"{}}})", members);
    };
    const std::string watch = object(R"(,"state":"watch","ord_type":"limit","price":"5")");
    const std::string done = object(R"(,"state":"done","ord_type":"price")");
    const std::string cancel = object(R"(,"state":"cancel","ord_type":"market","price":"0")");
    const std::string defaults = object("");
    const std::string partial = object(R"(,"state":"partial")");
    const std::string best = object(R"(,"ord_type":"best","price":"-1","identifier":"")");
    const Case cases[] = {
        {"watch is New, with its price", watch, order(OrderType::Limit, OrderStatus::New, dec("5"))},
        {"done is Filled; a price order is a market order", done, order(OrderType::Market, OrderStatus::Filled)},
        {"cancel is Canceled; a price of 0 is none", cancel, order(OrderType::Market, OrderStatus::Canceled)},
        {"no state or type: wait and limit", defaults, order(OrderType::Limit, OrderStatus::New)},
        {"another type is a limit; an empty identifier is none", best, order(OrderType::Limit, OrderStatus::New)},
        {"another state", partial, fail(bad(R"(unknown state "partial")"))},
        {"another side", R"({"side":"BID"})", fail(bad(R"(unknown side "BID")"))},
        {"no side", R"({"state":"wait"})", fail(bad(R"(unknown side "")"))},
        {"unreadable amounts are 0, no uuid is empty",
         R"({"side":"ask","volume":null,"executed_volume":"x","identifier":"c-1"})",
         Order{.client_order_id = "c-1", .symbol = s, .side = Side::Sell, .order_type = OrderType::Limit}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(upbit::upbit_order(s, json_of(c.object)), c.expected);
    }
    // Without a filter the order's own market names it.
    EXPECT_EQ(upbit::upbit_order_row(std::nullopt, json_of(R"({"side":"bid","market":"BTC-ETH"})"))->symbol,
              Symbol::make("ETH", "BTC"));
    EXPECT_EQ(upbit::upbit_order_row(s, json_of(R"({"side":"bid","market":"BTC-ETH"})"))->symbol, s);
    EXPECT_EQ(upbit::upbit_order_row(std::nullopt, json_of(R"({"side":"bid"})"))->symbol, Symbol::make("", ""));
}

TEST_F(UpbitOrders, CancelAndQueryById) {
    upbit::UpbitClient& upbit = client();
    const std::string_view id = "cdd92199-2897-4e14-9448-f923320408ad";
    expect_signed(HttpMethod::Delete, "/v1/order", fmt::format("uuid={}", id), R"({"uuid":"x","side":"bid"})");
    expect_signed(HttpMethod::Delete, "/v1/order", "uuid=gone",
                  testing::http_reply(404, R"({"error":{"name":"order_not_found","message":"no such order"}})"));
    expect_signed(HttpMethod::Get, "/v1/order", fmt::format("uuid={}", id),
                  R"({"uuid":"x","side":"ask","state":"done","volume":"1","executed_volume":"1"})");
    EXPECT_TRUE(upbit.cancel_order(btc_krw, id).has_value());
    EXPECT_EQ(upbit.cancel_order(btc_krw, "gone"), fail(ExchangeError::not_found("no such order")));
    EXPECT_EQ(upbit.query_order(btc_krw, id),
              (Order{.id = "x", .symbol = btc_krw, .side = Side::Sell, .order_type = OrderType::Limit,
                     .status = OrderStatus::Filled, .quantity = dec("1"), .filled_quantity = dec("1")}));
    // An id that could add a parameter is refused before anything is signed.
    const auto shape = fail(ExchangeError::invalid_order("order id must be 1 to 64 letters, digits, '-', '_' or '.'"));
    const std::string_view odd_ids[] = {"", "a&state=done", "a b", std::string_view("x\0y", 3)};
    for (std::string_view odd : odd_ids) {
        EXPECT_EQ(upbit.cancel_order(btc_krw, odd), shape);
        EXPECT_EQ(upbit.query_order(btc_krw, odd), shape);
    }
    EXPECT_EQ(nonces_drawn(), 3) << "only the three scripted requests were signed";
}

TEST_F(UpbitOrders, OpenOrdersReadEveryPage) {
    const auto rows = [](int count, std::string_view market) {
        std::string text = "[";
        for (int i = 0; i < count; ++i) {
            if (i != 0) text += ",";
            text += fmt::format(R"({{"uuid":"u{}","side":"bid","market":"{}","state":"wait","volume":"1"}})", i, market);
        }
        return text + "]";
    };
    struct Case {
        std::string_view name;
        std::optional<Symbol> symbol;
        std::vector<std::pair<std::string, std::string>> pages;  // query, reply
        Result<std::size_t> count;
        Symbol first;
    };
    const Symbol eth_btc = Symbol::make("ETH", "BTC");
    const Case cases[] = {
        {"one short page", btc_krw, {{"state=wait&market=KRW-BTC&page=1&limit=100", rows(2, "KRW-BTC")}}, 2, btc_krw},
        {"a full page asks for the next", std::nullopt,
         {{"state=wait&page=1&limit=100", rows(100, "BTC-ETH")}, {"state=wait&page=2&limit=100", rows(1, "BTC-ETH")}},
         101, eth_btc},
        {"a full page then an empty one", btc_krw,
         {{"state=wait&market=KRW-BTC&page=1&limit=100", rows(100, "BTC-ETH")},
          {"state=wait&market=KRW-BTC&page=2&limit=100", "[]"}},
         100, btc_krw},
        {"no orders", std::nullopt, {{"state=wait&page=1&limit=100", "[]"}}, 0, btc_krw},
        {"not a list", std::nullopt, {{"state=wait&page=1&limit=100", "{}"}}, fail(bad("missing orders")), btc_krw},
        {"one unreadable order fails the list", std::nullopt,
         {{"state=wait&page=1&limit=100", R"([{"side":"bid"},{"side":"x"}])"}}, fail(bad(R"(unknown side "x")")),
         btc_krw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upbit::UpbitClient& upbit = client();
        for (const auto& [query, reply] : c.pages) expect_signed(HttpMethod::Get, "/v1/orders/open", query, reply);
        auto orders = upbit.open_orders(c.symbol);
        if (!c.count) {
            EXPECT_EQ(orders.error(), c.count.error());
            continue;
        }
        ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
        EXPECT_EQ(orders->size(), *c.count);
        if (!orders->empty()) {
            EXPECT_EQ(orders->front().symbol, c.first);
            EXPECT_EQ(orders->back().id, fmt::format("u{}", (*c.count - 1) % 100));
        }
    }
}

TEST_F(UpbitOrders, Balances) {
    struct Case {
        std::string_view name;
        std::string_view reply;
        Result<std::vector<Balance>> expected;
    };
    const Case cases[] = {
        {"every account, zero ones included; unreadable amounts are 0",
         R"([{"currency":"KRW","balance":"1000000.0","locked":"0.0","avg_buy_price":"0","unit_currency":"KRW"},)"
         R"({"currency":"BTC","balance":"2.0","locked":"x"},{"currency":"ETH","balance":0},{"balance":"1"}])",
         std::vector<Balance>{{"KRW", dec("1000000.0"), dec("0.0")},
                              {"BTC", dec("2.0"), dec("0")},
                              {"ETH", dec("0"), dec("0")},
                              {"", dec("1"), dec("0")}}},
        {"not a list", R"({"currency":"KRW"})", fail(bad("missing accounts"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upbit::UpbitClient& upbit = client();
        expect_signed(HttpMethod::Get, "/v1/accounts", "", c.reply);
        EXPECT_EQ(upbit.balances(), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
