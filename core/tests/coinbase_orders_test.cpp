// Coinbase order entry, queries and balances: the body of every order
// configuration, the refusals made before sending, the create and cancel
// verdicts, the order records, and the paging of order and account lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchanges/coinbase/client.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"
#include "support/coinbase_rest.hpp"
#include "support/fakes.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::limit;
using testing::market;
using testing::order_of;
using testing::with;

constexpr std::string_view kOrdersPath = "/api/v3/brokerage/orders";
constexpr std::string_view kCancelPath = "/api/v3/brokerage/orders/batch_cancel";
constexpr std::string_view kListPath = "/api/v3/brokerage/orders/historical/batch";
constexpr std::string_view kAccountsPath = "/api/v3/brokerage/accounts";
constexpr std::string_view kPlaced = R"({"success":true,"success_response":{"order_id":"o-1"}})";

class CoinbaseOrders : public testing::CoinbaseRestTest {};

OrderRequest named(OrderRequest r) {
    r.client_order_id = "c-1";
    return r;
}

OrderRequest stop_limit(std::string_view quantity, std::string_view price, std::string_view stop, Side side) {
    OrderRequest r = order_of(OrderType::StopLimit, quantity, price, side);
    r.stop_price = Decimal::parse(stop).value();
    return r;
}

TEST_F(CoinbaseOrders, EachOrderIsSentAsItsOneConfiguration) {
    struct Case {
        std::string_view name;
        OrderRequest request;
        std::string_view configuration;
    };
    const auto tif = [](TimeInForce t) { return [t](OrderRequest& r) { r.time_in_force = t; }; };
    const auto post_only = [](OrderRequest& r) { r.post_only = true; };
    const Case cases[] = {
        {"a GTC limit buy, sizes normalised", limit("0.0100", "25000.50"),
         R"({"limit_limit_gtc":{"base_size":"0.01","limit_price":"25000.5","post_only":false}})"},
        {"a post-only limit", with(limit("2.000", "10"), post_only),
         R"({"limit_limit_gtc":{"base_size":"2","limit_price":"10","post_only":true}})"},
        {"a FOK limit", with(limit("1", "10", Side::Sell), tif(TimeInForce::Fok)),
         R"({"limit_limit_fok":{"base_size":"1","limit_price":"10"}})"},
        {"an IOC market sell", with(market("0.5", Side::Sell), tif(TimeInForce::Ioc)),
         R"({"market_market_ioc":{"base_size":"0.5"}})"},
        {"a GTC market buy, sized in the base asset", market("0.5"), R"({"market_market_ioc":{"base_size":"0.5"}})"},
        {"a stop-limit sell stops down", stop_limit("1", "90", "95", Side::Sell),
         R"({"stop_limit_stop_limit_gtc":{"base_size":"1","limit_price":"90","stop_direction":"STOP_DIRECTION_STOP_DOWN","stop_price":"95"}})"},
        {"a stop-limit buy stops up, post-only unread", with(stop_limit("1", "110", "105", Side::Buy), post_only),
         R"({"stop_limit_stop_limit_gtc":{"base_size":"1","limit_price":"110","stop_direction":"STOP_DIRECTION_STOP_UP","stop_price":"105"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OrderRequest request = named(c.request);
        expect_post(kOrdersPath,
                    fmt::format(R"({{"client_order_id":"c-1","order_configuration":{},"product_id":"BTC-USDT","side":"{}"}})",
                                c.configuration, request.side == Side::Buy ? "BUY" : "SELL"),
                    kPlaced);
        Order expected;
        expected.id = "o-1";
        expected.client_order_id = "c-1";
        expected.symbol = request.symbol;
        expected.side = request.side;
        expected.order_type = request.order_type;
        expected.quantity = request.quantity;
        expected.price = request.price;
        EXPECT_EQ(client().place_order(request), expected);
    }
}

TEST_F(CoinbaseOrders, WhatNoConfigurationExpressesIsRefusedUnsent) {
    const auto refused = [](std::string_view feature, std::string_view reason) {
        return unsupported_on_order_path("Coinbase", feature, reason);
    };
    const auto tif = [](TimeInForce t) { return [t](OrderRequest& r) { r.time_in_force = t; }; };
    const auto post_only = [](OrderRequest& r) { r.post_only = true; };
    const ExchangeError reduce = refused("reduce_only on a spot order",
                                        "Coinbase Advanced Trade is spot-only and holds no positions to reduce");
    OrderRequest stop_market = order_of(OrderType::StopMarket, "1");
    stop_market.stop_price = Decimal::parse("10").value();
    struct Case {
        std::string_view name;
        OrderRequest request;
        ExchangeError expected;
    };
    const Case cases[] = {
        {"reduce-only comes before the quantity check",
         with(market("0"), [](OrderRequest& r) { r.reduce_only = true; }), reduce},
        {"a zero quantity", market("0"), ExchangeError::invalid_order("quantity must be positive")},
        {"a limit without a price", order_of(OrderType::Limit, "1"),
         ExchangeError::invalid_order("limit order requires a price")},
        {"a limit at zero", limit("1", "0"), ExchangeError::invalid_order("price must be positive")},
        {"a stop without a stop price", order_of(OrderType::StopLimit, "1", "10"),
         ExchangeError::invalid_order("stop order requires a stop price")},
        {"a self-trade policy",
         with(limit("1", "10"), [](OrderRequest& r) { r.stp = SelfTradePrevention::ExpireMaker; }),
         refused("a per-order self-trade-prevention policy", "Coinbase sets self-trade prevention per portfolio")},
        {"a stop-market order", stop_market,
         refused("a stop-market order",
                 "Coinbase's only trigger configuration is `stop_limit_stop_limit_gtc`, and choosing a limit price "
                 "here would decide how much slippage the caller's stop may take")},
        {"a FOK market order", with(market("1"), tif(TimeInForce::Fok)),
         refused("a FOK time-in-force on a market order",
                 "this client places market orders as `market_market_ioc`; Coinbase's `market_market_fok` is for "
                 "perpetuals")},
        {"a post-only market order", with(market("1"), post_only),
         refused("post_only on a market order", "`post_only` belongs to the limit configurations")},
        {"an IOC limit", with(limit("1", "10"), tif(TimeInForce::Ioc)),
         refused("an IOC time-in-force on a limit order",
                 "this client places limit orders as `limit_limit_gtc` or `limit_limit_fok`, not as Coinbase's "
                 "`sor_limit_ioc`")},
        {"a post-only FOK limit", with(with(limit("1", "10"), tif(TimeInForce::Fok)), post_only),
         refused("post_only together with a FOK time-in-force", "`limit_limit_fok` carries no post-only flag")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client().place_order(c.request), fail(c.expected));
    }
    EXPECT_TRUE(script.received().empty());
}

TEST_F(CoinbaseOrders, MadeUpIdsCountOnEvenPastARefusal) {
    coinbase::CoinbaseClient& cb = client();
    const OrderRequest refused =
        with(limit("1", "10"), [](OrderRequest& r) { r.stp = SelfTradePrevention::ExpireBoth; });
    EXPECT_FALSE(cb.place_order(refused).has_value());
    expect_post(kOrdersPath,
                R"({"client_order_id":"tvex-0123456789abcdef-1","order_configuration":{"market_market_ioc":{"base_size":"1"}},"product_id":"BTC-USDT","side":"BUY"})",
                kPlaced);
    auto placed = cb.place_order(market("1"));
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->client_order_id, "tvex-0123456789abcdef-1");
}

TEST_F(CoinbaseOrders, CreateRepliesGiveTheIdOrTheRefusal) {
    struct Case {
        std::string_view name;
        std::string_view reply;
        Result<std::string> id;
    };
    const Case cases[] = {
        {"the success response's id", kPlaced, std::string("o-1")},
        {"a top-level id without success", R"({"order_id":"o-2"})", std::string("o-2")},
        {"a success response without an id falls back", R"({"success_response":{},"order_id":"o-3"})",
         std::string("o-3")},
        {"a refusal with its code and message",
         R"({"success":false,"error_response":{"error":"INVALID_LIMIT_PRICE_POST_ONLY","message":"would cross"}})",
         fail(ExchangeError::order_rejected("INVALID_LIMIT_PRICE_POST_ONLY", "would cross"))},
        {"a refusal without detail", R"({"success":false})", fail(ExchangeError::order_rejected("rejected", ""))},
        {"a short balance", R"({"success":false,"error_response":{"error":"INSUFFICIENT_FUND","message":"m"}})",
         fail(ExchangeError::insufficient_balance())},
        {"no id", R"({"success":true})", fail(ExchangeError::deserialization("missing order id"))},
        {"a numeric id", R"({"success":true,"success_response":{"order_id":1}})",
         fail(ExchangeError::deserialization("missing order id"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_post(kOrdersPath,
                    R"({"client_order_id":"c-1","order_configuration":{"market_market_ioc":{"base_size":"1"}},"product_id":"BTC-USDT","side":"BUY"})",
                    c.reply);
        auto placed = client().place_order(named(market("1")));
        if (!c.id) {
            EXPECT_EQ(placed, fail(c.id.error()));
        } else {
            ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
            EXPECT_EQ(placed->id, *c.id);
            EXPECT_EQ(placed->status, OrderStatus::New);
            EXPECT_EQ(placed->price, std::nullopt);
        }
    }
}

TEST_F(CoinbaseOrders, CancelsSucceedOnlyOnTheirOwnSuccessfulEntry) {
    struct Case {
        std::string_view name;
        std::string_view reply;
        Result<void> expected;
    };
    const Case cases[] = {
        {"cancelled", R"({"results":[{"success":true,"failure_reason":"UNKNOWN_CANCEL_FAILURE_REASON","order_id":"o-1"}]})",
         Result<void>()},
        {"an unknown order", R"({"results":[{"success":false,"failure_reason":"UNKNOWN_CANCEL_ORDER","order_id":"o-1"}]})",
         fail(ExchangeError::not_found("order o-1"))},
        {"another failure", R"({"results":[{"success":false,"failure_reason":"ORDER_IS_FULLY_FILLED","order_id":"o-1"}]})",
         fail(ExchangeError::order_rejected("ORDER_IS_FULLY_FILLED", ""))},
        {"only another order's entry", R"({"results":[{"success":true,"order_id":"o-9"}]})",
         fail(ExchangeError::deserialization("batch cancel reply has no entry for order o-1"))},
        {"no results", "{}", fail(ExchangeError::deserialization("batch cancel reply has no entry for order o-1"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_post(kCancelPath, R"({"order_ids":["o-1"]})", c.reply);
        EXPECT_EQ(client().cancel_order(btc_usd, "o-1"), c.expected);
    }
}

TEST_F(CoinbaseOrders, QueriedOrdersAndTheirIds) {
    expect_get("/api/v3/brokerage/orders/historical/a-1_b.2", "",
               R"({"order":{"order_id":"a-1_b.2","side":"SELL","status":"FILLED","filled_size":"1"}})");
    auto order = client().query_order(btc_usd, "a-1_b.2");
    ASSERT_TRUE(order.has_value()) << order.error().to_string();
    EXPECT_EQ(order->symbol, btc_usd);
    EXPECT_EQ(order->status, OrderStatus::Filled);

    expect_get("/api/v3/brokerage/orders/historical/o-1", "", "{}");
    EXPECT_EQ(client().query_order(btc_usd, "o-1"), fail(ExchangeError::not_found("order o-1")));

    const std::string too_long(65, 'a');
    for (std::string_view id : {std::string_view(), std::string_view("../accounts"), std::string_view("a?b"),
                                std::string_view("a/b"), std::string_view("a b"), std::string_view(too_long)}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(client().query_order(btc_usd, id), fail(ExchangeError::invalid_order(kOrderIdShape)));
    }
    EXPECT_EQ(script.received().size(), 2u);
}

TEST(CoinbaseRecords, OrdersReadTheirConfigurationStatusAndFills) {
    struct Case {
        std::string_view name;
        std::string_view json;
        Result<std::string> expected;  // the order's fields, one line
    };
    const auto bad = [](std::string text) { return fail(ExchangeError::deserialization(std::move(text))); };
    const Case cases[] = {
        {"an open GTC limit with fills",
         R"({"order_id":"1","side":"BUY","status":"OPEN","filled_size":"0.5","order_configuration":{"limit_limit_gtc":{"base_size":"2","limit_price":"100"}}})",
         std::string("1 - Buy Limit New 2 0.5 100 -")},
        {"a GTD limit", R"({"order_id":"1","side":"SELL","status":"PENDING","order_configuration":{"limit_limit_gtd":{"base_size":"1","limit_price":"5"}}})",
         std::string("1 - Sell Limit New 1 0 5 -")},
        {"a stop-limit reads back as placed, with its limit price",
         R"({"order_id":"1","side":"BUY","status":"QUEUED","order_configuration":{"stop_limit_stop_limit_gtc":{"base_size":"3","limit_price":"5","stop_price":"4","stop_direction":"STOP_DIRECTION_STOP_UP"}}})",
         std::string("1 - Buy StopLimit New 3 0 5 -")},
        {"a fill-or-kill limit is a priced limit",
         R"({"order_id":"1","side":"SELL","status":"EXPIRED","order_configuration":{"limit_limit_fok":{"base_size":"2","limit_price":"7.50"}}})",
         std::string("1 - Sell Limit Expired 2 0 7.50 -")},
        {"a bracket is a limit at its limit price",
         R"({"order_id":"1","side":"BUY","status":"OPEN","order_configuration":{"trigger_bracket_gtd":{"base_size":"1","limit_price":"10","stop_trigger_price":"9","end_time":"2024-01-01T00:00:00Z"}}})",
         std::string("1 - Buy Limit New 1 0 10 -")},
        {"a zero limit price is none",
         R"({"order_id":"1","side":"BUY","status":"OPEN","order_configuration":{"limit_limit_gtc":{"base_size":"1","limit_price":"0"}}})",
         std::string("1 - Buy Limit New 1 0 - -")},
        {"a documented configuration wins over one the pages do not name",
         R"({"order_id":"1","side":"BUY","status":"OPEN","order_configuration":{"aaa_new":{"base_size":"9","limit_price":"1"},"market_market_ioc":{"base_size":"7"}}})",
         std::string("1 - Buy Market New 7 0 - -")},
        {"an unnamed configuration with a limit price is a limit without one",
         R"({"order_id":"1","side":"BUY","status":"OPEN","order_configuration":{"zzz_limit_new":{"base_size":"4","limit_price":"3"}}})",
         std::string("1 - Buy Limit New 4 0 - -")},
        {"an unnamed configuration without a limit price is a market order",
         R"({"order_id":"1","side":"BUY","status":"OPEN","order_configuration":{"zzz_new":{"base_size":"4"}}})",
         std::string("1 - Buy Market New 4 0 - -")},
        {"a configuration that is no object is sized zero",
         R"({"order_id":"1","side":"BUY","status":"OPEN","order_configuration":{"limit_limit_gtc":"x"}})",
         std::string("1 - Buy Limit New 0 0 - -")},
        {"a client id, an average price", R"({"order_id":"1","client_order_id":"c","side":"BUY","status":"FILLED","average_filled_price":"9.5"})",
         std::string("1 c Buy Market Filled 0 0 - 9.5")},
        {"an empty client id, a zero average", R"({"order_id":"1","client_order_id":"","side":"BUY","status":"CANCELLED","average_filled_price":"0"})",
         std::string("1 - Buy Market Canceled 0 0 - -")},
        {"unreadable sizes are zero", R"({"order_id":"1","side":"BUY","status":"CANCEL_QUEUED","filled_size":"x","order_configuration":{"market_market_ioc":{"base_size":5}}})",
         std::string("1 - Buy Market Canceled 0 0 - -")},
        {"expired", R"({"order_id":"1","side":"BUY","status":"EXPIRED"})", std::string("1 - Buy Market Expired 0 0 - -")},
        {"failed", R"({"order_id":"1","side":"BUY","status":"FAILED"})", std::string("1 - Buy Market Rejected 0 0 - -")},
        {"rejected", R"({"order_id":"1","side":"BUY","status":"REJECTED"})", std::string("1 - Buy Market Rejected 0 0 - -")},
        {"side in lower case", R"({"order_id":"1","side":"buy","status":"OPEN"})", bad(R"(unknown side "buy")")},
        {"an unknown status", R"({"order_id":"1","side":"BUY","status":"open"})", bad(R"(unknown status "open")")},
        {"no side", R"({"order_id":"1","status":"OPEN"})", bad("missing string field side")},
        {"status checked before the id", R"({"side":"BUY"})", bad("missing string field status")},
        {"no id", R"({"side":"BUY","status":"OPEN"})", bad("missing string field order_id")},
    };
    const auto line = [](const Order& o) {
        const auto opt = [](const std::optional<Decimal>& d) { return d ? d->to_string() : std::string("-"); };
        return fmt::format("{} {} {} {} {} {} {} {} {}", o.id, o.client_order_id.value_or("-"),
                           o.side == Side::Buy ? "Buy" : "Sell",
                           std::array{"Market", "Limit", "StopMarket", "StopLimit"}[static_cast<int>(o.order_type)],
                           std::array{"New", "PartiallyFilled", "Filled", "Canceled", "Rejected",
                                      "Expired"}[static_cast<int>(o.status)],
                           o.quantity.to_string(), o.filled_quantity.to_string(), opt(o.price), opt(o.average_price));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto order = coinbase::parse_order(json::parse(c.json).value(), Symbol::make("BTC", "USD"));
        if (!order) {
            EXPECT_EQ(fail(order.error()), c.expected);
        } else {
            EXPECT_EQ(line(*order), c.expected);
        }
    }
}

TEST_F(CoinbaseOrders, OpenOrdersFollowTheCursorAcrossPages) {
    const std::string_view row_usd = R"({"order_id":"1","product_id":"BTC-USD","side":"BUY","status":"OPEN"})";
    const std::string_view row_eth = R"({"order_id":"2","product_id":"ETH-BTC","side":"SELL","status":"OPEN"})";
    expect_get(kListPath, "order_status=OPEN",
               fmt::format(R"({{"orders":[{}],"has_next":true,"cursor":"c 1"}})", row_usd));
    expect_get(kListPath, "order_status=OPEN&cursor=c%201",
               fmt::format(R"({{"orders":[{}],"has_next":false,"cursor":""}})", row_eth));
    auto orders = client().open_orders(std::nullopt);
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    ASSERT_EQ(orders->size(), 2u);
    EXPECT_EQ((*orders)[0].symbol, btc_usd);
    EXPECT_EQ((*orders)[1].symbol, Symbol::make("ETH", "BTC"));

    // A filter names every row's symbol.
    const Symbol eth_btc = Symbol::make("ETH", "BTC");
    expect_get(kListPath, "order_status=OPEN&product_id=ETH-BTC", fmt::format(R"({{"orders":[{}]}})", row_usd));
    orders = client().open_orders(eth_btc);
    ASSERT_TRUE(orders.has_value());
    EXPECT_EQ(orders->at(0).symbol, eth_btc);

    struct Case {
        std::string_view name;
        std::string_view second_page;
        ExchangeError expected;
    };
    const Case failures[] = {
        {"a failed page fails the call", R"({"error":"INTERNAL","message":"m"})", ExchangeError::venue("INTERNAL", "m")},
        {"a page without orders", R"({"has_next":false})", ExchangeError::deserialization("missing orders")},
        {"a bad row", R"({"orders":[{"order_id":"3"}]})", ExchangeError::deserialization("missing string field side")},
        {"more without a cursor", R"({"orders":[],"has_next":true})",
         ExchangeError::deserialization("missing string field cursor")},
        {"the same cursor again", R"({"orders":[],"has_next":true,"cursor":"c 1"})",
         ExchangeError::deserialization("page cursor repeated")},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        expect_get(kListPath, "order_status=OPEN", R"({"orders":[],"has_next":true,"cursor":"c 1"})");
        script.expect(testing::coinbase_get(kListPath, "order_status=OPEN&cursor=c%201"),
                      http_reply(c.expected.kind() == ExchangeError::Kind::Venue ? 500 : 200, std::string(c.second_page)));
        EXPECT_EQ(client().open_orders(std::nullopt), fail(c.expected));
    }
}

TEST_F(CoinbaseOrders, BalancesReadEveryAccountPage) {
    expect_get(kAccountsPath, "limit=250",
               R"({"accounts":[{"currency":"BTC","available_balance":{"value":"1.5"},"hold":{"value":"0.25"}}],"has_next":true,"cursor":"789100"})");
    expect_get(kAccountsPath, "limit=250&cursor=789100",
               R"({"accounts":[{"currency":"USD","available_balance":{"value":"0"}},{"hold":{"value":"2"}}],"has_next":false})");
    EXPECT_EQ(client().balances(), (std::vector<Balance>{{"BTC", dec("1.5"), dec("0.25")},
                                                         {"USD", dec("0"), dec("0")},
                                                         {"", dec("0"), dec("2")}}));

    expect_get(kAccountsPath, "limit=250", R"({"accounts":[{"currency":"BTC","available_balance":{"value":"x"}}]})");
    EXPECT_EQ(client().balances(),
              fail(ExchangeError::deserialization(R"(invalid decimal "x": Invalid decimal: unknown character)")));
    expect_get(kAccountsPath, "limit=250", R"({"data":[]})");
    EXPECT_EQ(client().balances(), fail(ExchangeError::deserialization("missing accounts")));
}

}  // namespace
}  // namespace tolvan
