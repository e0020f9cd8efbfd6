// HTX order entry and queries over REST: the order matrix of both markets
// (exact bodies, refusals with nothing sent, contract rounding), the ids of
// placement replies, the order readers, cancels, queries, open orders with
// the swap pages, and balances.
#include <gtest/gtest.h>

#include "exchanges/helpers.hpp"
#include "exchanges/htx/client.hpp"
#include "exchanges/venue_texts.hpp"
#include "support/fakes.hpp"
#include "support/htx_rest.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::htx_ok;
using testing::limit;
using testing::market;
using testing::order_of;
using testing::with;

constexpr std::string_view kSpotPlace = "/v1/order/orders/place";
constexpr std::string_view kAlgo = "/v2/algo-orders";
constexpr std::string_view kSwapOrder = "/linear-swap-api/v1/swap_cross_order";
constexpr std::string_view kSwapTrigger = "/linear-swap-api/v1/swap_cross_trigger_order";

ExchangeError decoding(std::string text) { return ExchangeError::deserialization(std::move(text)); }

ExchangeError order_path(std::string_view feature, std::string_view reason) {
    return unsupported_on_order_path("HTX", feature, reason);
}

Order placed(const OrderRequest& request, std::string id, bool keep_client_id = true) {
    Order order;
    order.id = std::move(id);
    if (keep_client_id) order.client_order_id = request.client_order_id;
    order.symbol = request.symbol;
    order.side = request.side;
    order.order_type = request.order_type;
    order.status = OrderStatus::New;
    order.quantity = request.quantity;
    order.price = request.price;
    return order;
}

OrderRequest stop(OrderType type, std::string_view quantity, std::optional<std::string_view> price,
                  std::string_view stop_price, Side side) {
    return with(order_of(type, quantity, price, side),
                [&](OrderRequest& r) { r.stop_price = Decimal::parse(stop_price).value(); });
}

class HtxOrders : public testing::HtxRestTest {};

TEST_F(HtxOrders, TheOrderMatrixSendsExactBodiesOrRefusesUnsent) {
    const OrderRequest spot_limit = limit("1.500", "42000.10");
    const auto tif = [](TimeInForce t) { return [t](OrderRequest& r) { r.time_in_force = t; }; };
    const auto post_only = [](OrderRequest& r) { r.post_only = true; };
    const auto reduce = [](OrderRequest& r) { r.reduce_only = true; };
    const auto client_id = [](std::string id) { return [id](OrderRequest& r) { r.client_order_id = id; }; };
    const OrderRequest stop_limit_sell = stop(OrderType::StopLimit, "1", "41000", "41500", Side::Sell);
    struct Case {
        std::string_view name;
        bool swap_market;
        OrderRequest request;
        std::string_view path;  // empty: refused before anything is sent
        std::string body;
        Result<Order> expected;
    };
    const Case cases[] = {
        // Spot plain orders.
        {"spot limit", false, spot_limit, kSpotPlace,
         R"({"account-id":"100","amount":"1.5","price":"42000.1","symbol":"btcusdt","type":"buy-limit"})",
         placed(spot_limit, "77")},
        {"spot IOC limit with a client id", false,
         with(limit("2", "10", Side::Sell), [&](OrderRequest& r) { tif(TimeInForce::Ioc)(r); client_id("c-1")(r); }),
         kSpotPlace,
         R"({"account-id":"100","amount":"2","client-order-id":"c-1","price":"10","symbol":"btcusdt","type":"sell-ioc"})",
         placed(with(limit("2", "10", Side::Sell),
                     [&](OrderRequest& r) { tif(TimeInForce::Ioc)(r); client_id("c-1")(r); }),
                "77")},
        {"spot FOK limit", false, with(limit("1", "10"), tif(TimeInForce::Fok)), kSpotPlace,
         R"({"account-id":"100","amount":"1","price":"10","symbol":"btcusdt","type":"buy-limit-fok"})",
         placed(with(limit("1", "10"), tif(TimeInForce::Fok)), "77")},
        {"spot post-only limit", false, with(limit("1", "10"), post_only), kSpotPlace,
         R"({"account-id":"100","amount":"1","price":"10","symbol":"btcusdt","type":"buy-limit-maker"})",
         placed(with(limit("1", "10"), post_only), "77")},
        {"spot market sell", false, market("0.25", Side::Sell), kSpotPlace,
         R"({"account-id":"100","amount":"0.25","symbol":"btcusdt","type":"sell-market"})",
         placed(market("0.25", Side::Sell), "77")},
        {"spot IOC market sell", false, with(market("1", Side::Sell), tif(TimeInForce::Ioc)), kSpotPlace,
         R"({"account-id":"100","amount":"1","symbol":"btcusdt","type":"sell-market"})",
         placed(with(market("1", Side::Sell), tif(TimeInForce::Ioc)), "77")},
        // Spot refusals.
        {"a spot market buy is sized in quote", false, market("1"), "", "",
         fail(order_path("a base-quantity market buy", "HTX sizes a spot market buy by the quote amount to spend"))},
        {"a spot FOK market", false, with(market("1", Side::Sell), tif(TimeInForce::Fok)), "", "",
         fail(order_path("a FOK time-in-force on a market order", "HTX has no `<side>-market-fok` order kind"))},
        {"a spot post-only market", false, with(market("1", Side::Sell), post_only), "", "",
         fail(order_path("post_only on a market order", "HTX's post-only is the `limit-maker` order kind"))},
        {"a spot post-only FOK market", false,
         with(market("1", Side::Sell), [&](OrderRequest& r) { post_only(r); tif(TimeInForce::Fok)(r); }), "", "",
         fail(order_path("a FOK time-in-force on a market order", "HTX has no `<side>-market-fok` order kind"))},
        {"a spot post-only IOC limit", false,
         with(limit("1", "10"), [&](OrderRequest& r) { post_only(r); tif(TimeInForce::Ioc)(r); }), "", "",
         fail(order_path("post_only together with a non-GTC time-in-force", "both live in the one `<side>-<kind>` slot"))},
        {"a spot reduce-only", false, with(limit("0", "10"), reduce), "", "",
         fail(order_path("reduce_only on a spot order", "spot holds balances, not positions, and has none to reduce"))},
        {"a spot STP policy", false, with(limit("1", "10"), [](OrderRequest& r) { r.stp = SelfTradePrevention::ExpireBoth; }),
         "", "", fail(order_path("a self-trade-prevention policy", "HTX's spot order API carries no STP field"))},
        {"a zero quantity", false, limit("0", "10"), "", "", fail(ExchangeError::invalid_order(kQuantityNotPositive))},
        {"a limit without price", false, order_of(OrderType::Limit, "1"), "", "",
         fail(ExchangeError::invalid_order("limit order requires a price"))},
        {"a limit at zero", false, limit("1", "0"), "", "", fail(ExchangeError::invalid_order("price must be positive"))},
        {"a stop without stop price", true, order_of(OrderType::StopMarket, "1"), "", "",
         fail(ExchangeError::invalid_order("stop order requires a stop price"))},
        // Spot stop orders: the algo-order API with an integer account id.
        {"a spot stop-limit without client id makes one up", false, stop_limit_sell, kAlgo,
         R"({"accountId":100,"clientOrderId":"tvalgo-0123456789abcdef-0","orderPrice":"41000","orderSide":"sell",)"
         R"("orderSize":"1","orderType":"limit","stopPrice":"41500","symbol":"btcusdt"})",
         placed(stop_limit_sell, "a1")},
        {"a spot stop-market sell keeps its client id", false,
         with(stop(OrderType::StopMarket, "3", std::nullopt, "90", Side::Sell), client_id("mine")), kAlgo,
         R"({"accountId":100,"clientOrderId":"mine","orderSide":"sell","orderSize":"3","orderType":"market",)"
         R"("stopPrice":"90","symbol":"btcusdt"})",
         placed(with(stop(OrderType::StopMarket, "3", std::nullopt, "90", Side::Sell), client_id("mine")), "a1")},
        {"a spot stop-market buy is sized in quote", false,
         stop(OrderType::StopMarket, "1", std::nullopt, "90", Side::Buy), "", "",
         fail(order_path("a base-quantity market buy", "HTX sizes a spot market buy by the quote amount to spend"))},
        // Linear swaps: contracts rounded halves to even.
        {"swap limit 2.5 is 2 contracts", true, limit("2.5", "100"), kSwapOrder,
         R"({"contract_code":"BTC-USDT","direction":"buy","lever_rate":1,"offset":"open","order_price_type":"limit",)"
         R"("price":"100","volume":2})",
         placed(limit("2.5", "100"), "9")},
        {"swap 3.5 is 4 contracts", true, limit("3.5", "100", Side::Sell), kSwapOrder,
         R"({"contract_code":"BTC-USDT","direction":"sell","lever_rate":1,"offset":"open","order_price_type":"limit",)"
         R"("price":"100","volume":4})",
         placed(limit("3.5", "100", Side::Sell), "9")},
        {"swap 0.5 rounds to nothing", true, limit("0.5", "100"), "", "",
         fail(ExchangeError::invalid_order("futures volume rounds to zero contracts"))},
        {"swap 1.51 is 2 contracts", true, market("1.51"), kSwapOrder,
         R"({"contract_code":"BTC-USDT","direction":"buy","lever_rate":1,"offset":"open",)"
         R"("order_price_type":"optimal_5","volume":2})",
         placed(market("1.51"), "9")},
        {"swap market with IOC and a spot-only STP", true,
         with(market("1", Side::Sell), [&](OrderRequest& r) { tif(TimeInForce::Ioc)(r); r.stp = SelfTradePrevention::ExpireMaker; }),
         kSwapOrder,
         R"({"contract_code":"BTC-USDT","direction":"sell","lever_rate":1,"offset":"open",)"
         R"("order_price_type":"optimal_5","volume":1})",
         placed(with(market("1", Side::Sell), [&](OrderRequest& r) {
                    tif(TimeInForce::Ioc)(r);
                    r.stp = SelfTradePrevention::ExpireMaker;
                }),
                "9")},
        {"swap reduce-only closes", true, with(market("1", Side::Sell), reduce), kSwapOrder,
         R"({"contract_code":"BTC-USDT","direction":"sell","lever_rate":1,"offset":"close",)"
         R"("order_price_type":"optimal_5","volume":1})",
         placed(with(market("1", Side::Sell), reduce), "9")},
        {"swap numeric client id", true, with(limit("1", "5"), client_id("42")), kSwapOrder,
         R"({"client_order_id":42,"contract_code":"BTC-USDT","direction":"buy","lever_rate":1,"offset":"open",)"
         R"("order_price_type":"limit","price":"5","volume":1})",
         placed(with(limit("1", "5"), client_id("42")), "9")},
        {"swap client id with a plus", true, with(limit("1", "5"), client_id("+7")), kSwapOrder,
         R"({"client_order_id":7,"contract_code":"BTC-USDT","direction":"buy","lever_rate":1,"offset":"open",)"
         R"("order_price_type":"limit","price":"5","volume":1})",
         placed(with(limit("1", "5"), client_id("+7")), "9")},
        {"swap text client id is not sent", true, with(limit("1", "5"), client_id("abc")), kSwapOrder,
         R"({"contract_code":"BTC-USDT","direction":"buy","lever_rate":1,"offset":"open",)"
         R"("order_price_type":"limit","price":"5","volume":1})",
         placed(with(limit("1", "5"), client_id("abc")), "9")},
        {"swap client id beyond 64 bits is not sent", true,
         with(limit("1", "5"), client_id("18446744073709551616")), kSwapOrder,
         R"({"contract_code":"BTC-USDT","direction":"buy","lever_rate":1,"offset":"open",)"
         R"("order_price_type":"limit","price":"5","volume":1})",
         placed(with(limit("1", "5"), client_id("18446744073709551616")), "9")},
        {"swap IOC limit", true, with(limit("1", "5"), tif(TimeInForce::Ioc)), kSwapOrder,
         R"({"contract_code":"BTC-USDT","direction":"buy","lever_rate":1,"offset":"open",)"
         R"("order_price_type":"ioc","price":"5","volume":1})",
         placed(with(limit("1", "5"), tif(TimeInForce::Ioc)), "9")},
        {"swap FOK limit", true, with(limit("1", "5"), tif(TimeInForce::Fok)), kSwapOrder,
         R"({"contract_code":"BTC-USDT","direction":"buy","lever_rate":1,"offset":"open",)"
         R"("order_price_type":"fok","price":"5","volume":1})",
         placed(with(limit("1", "5"), tif(TimeInForce::Fok)), "9")},
        {"swap post-only limit", true, with(limit("1", "5"), post_only), kSwapOrder,
         R"({"contract_code":"BTC-USDT","direction":"buy","lever_rate":1,"offset":"open",)"
         R"("order_price_type":"post_only","price":"5","volume":1})",
         placed(with(limit("1", "5"), post_only), "9")},
        {"swap post-only IOC", true,
         with(limit("1", "5"), [&](OrderRequest& r) { post_only(r); tif(TimeInForce::Ioc)(r); }), "", "",
         fail(order_path("post_only together with a non-GTC time-in-force",
                         "both are values of the one `order_price_type` field"))},
        {"swap FOK market", true, with(market("1"), tif(TimeInForce::Fok)), "", "",
         fail(order_path("a FOK time-in-force on a futures market order",
                         "the futures market order is `optimal_5`, which is IOC-shaped"))},
        // Linear-swap trigger orders go to the cross-margin family.
        {"swap stop-market sell", true, stop(OrderType::StopMarket, "1", std::nullopt, "90", Side::Sell),
         kSwapTrigger,
         R"({"contract_code":"BTC-USDT","direction":"sell","lever_rate":1,"offset":"open",)"
         R"("order_price_type":"optimal_5","trigger_price":"90","trigger_type":"le","volume":1})",
         placed(stop(OrderType::StopMarket, "1", std::nullopt, "90", Side::Sell), "t1")},
        {"swap stop-limit buy", true, with(stop(OrderType::StopLimit, "2", "110", "105", Side::Buy), reduce),
         kSwapTrigger,
         R"({"contract_code":"BTC-USDT","direction":"buy","lever_rate":1,"offset":"close","order_price":"110",)"
         R"("order_price_type":"limit","trigger_price":"105","trigger_type":"ge","volume":2})",
         placed(with(stop(OrderType::StopLimit, "2", "110", "105", Side::Buy), reduce), "t1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        htx::HtxClient& client = of(c.swap_market);
        if (!c.path.empty()) {
            if (!c.swap_market) expect_account();
            std::string reply = htx_ok(R"({"order_id":9,"order_id_str":"9"})");
            if (c.path == kSpotPlace) reply = htx_ok(R"("77")");
            if (c.path == kAlgo) reply = R"({"code":200,"data":{"clientOrderId":"a1"}})";
            if (c.path == kSwapTrigger) reply = htx_ok(R"({"order_id":1,"order_id_str":"t1"})");
            expect_post(c.swap_market, c.path, c.body, reply);
        }
        EXPECT_EQ(client.place_order(c.request), c.expected);
        EXPECT_EQ(script.pending(), 0u);
    }
}

TEST_F(HtxOrders, TheSpotAccountIdIsFetchedForTheFirstOrderOnly) {
    htx::HtxClient& client = spot();
    expect_account();
    const std::string body =
        R"({"account-id":"100","amount":"1","price":"10","symbol":"btcusdt","type":"buy-limit"})";
    expect_post(false, kSpotPlace, body, htx_ok(R"("1")"));
    expect_post(false, kSpotPlace, body, htx_ok(R"("2")"));
    EXPECT_EQ(client.place_order(limit("1", "10")).value().id, "1");
    EXPECT_EQ(client.place_order(limit("1", "10")).value().id, "2");
}

TEST_F(HtxOrders, PlacementRepliesGiveTheOrderId) {
    const OrderRequest limit_buy = limit("1", "10");
    const OrderRequest stop_sell = stop(OrderType::StopMarket, "1", std::nullopt, "9", Side::Sell);
    const std::string spot_body =
        R"({"account-id":"100","amount":"1","price":"10","symbol":"btcusdt","type":"buy-limit"})";
    const std::string algo_body = R"({"accountId":100,"clientOrderId":"tvalgo-0123456789abcdef-0","orderSide":"sell",)"
                                  R"("orderSize":"1","orderType":"market","stopPrice":"9","symbol":"btcusdt"})";
    const std::string swap_body = R"({"contract_code":"BTC-USDT","direction":"buy","lever_rate":1,"offset":"open",)"
                                  R"("order_price_type":"limit","price":"10","volume":1})";
    const std::string trigger_body = R"({"contract_code":"BTC-USDT","direction":"sell","lever_rate":1,)"
                                     R"("offset":"open","order_price_type":"optimal_5","trigger_price":"9",)"
                                     R"("trigger_type":"le","volume":1})";
    struct Case {
        std::string_view name;
        bool swap_market;
        bool stop_order;
        std::string reply;
        Result<std::string> expected;
    };
    const Case cases[] = {
        {"spot: data is the id", false, false, htx_ok(R"("123")"), "123"},
        {"spot: a numeric data is no id", false, false, htx_ok("123"), fail(decoding("missing order id"))},
        {"spot: no data", false, false, R"({"status":"ok"})", fail(decoding("missing order id"))},
        {"swap: the id text first", true, false, htx_ok(R"({"order_id":1,"order_id_str":"2"})"), "2"},
        {"swap: else the id number", true, false, htx_ok(R"({"order_id":845810451073155072})"),
         "845810451073155072"},
        {"swap: a negative id", true, false, htx_ok(R"({"order_id":-1})"), fail(decoding("missing order id"))},
        {"swap: no data", true, false, R"({"status":"ok"})", fail(decoding("missing order data"))},
        {"algo: the client id", false, true, R"({"code":200,"data":{"clientOrderId":"c"}})", "c"},
        {"algo: no data", false, true, R"({"code":200})", fail(decoding("missing order data"))},
        {"trigger: the id text before the number", true, true, htx_ok(R"({"order_id":5,"order_id_str":"6"})"), "6"},
        {"trigger: a number as its JSON text", true, true, htx_ok(R"({"order_id":5})"), "5"},
        {"trigger: an object as its JSON text", true, true, htx_ok(R"({"order_id":{"a":1}})"), R"({"a":1})"},
        {"trigger: data itself", true, true, htx_ok(R"("x")"), "x"},
        {"trigger: nothing to read", true, true, htx_ok("{}"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        htx::HtxClient& client = of(c.swap_market);
        if (!c.swap_market) expect_account();
        const std::string_view path = c.swap_market ? (c.stop_order ? kSwapTrigger : kSwapOrder)
                                                    : (c.stop_order ? kAlgo : kSpotPlace);
        const std::string& body =
            c.swap_market ? (c.stop_order ? trigger_body : swap_body) : (c.stop_order ? algo_body : spot_body);
        expect_post(c.swap_market, path, body, c.reply);
        const OrderRequest& request = c.stop_order ? stop_sell : limit_buy;
        auto order = client.place_order(request);
        if (c.expected) {
            EXPECT_EQ(order, Result<Order>(placed(request, *c.expected)));
        } else {
            EXPECT_EQ(order, Result<Order>(fail(c.expected.error())));
        }
    }
}

// ---- Readers ----------------------------------------------------------------------------

Order order_record(std::string id, std::optional<std::string> client_id, Side side, OrderType type,
                   OrderStatus status, std::string_view quantity, std::string_view filled,
                   std::optional<std::string_view> price, std::optional<std::string_view> average = std::nullopt) {
    Order order;
    order.id = std::move(id);
    order.client_order_id = std::move(client_id);
    order.symbol = Symbol::make("BTC", "USDT");
    order.side = side;
    order.order_type = type;
    order.status = status;
    order.quantity = Decimal::parse(quantity).value();
    order.filled_quantity = Decimal::parse(filled).value();
    if (price) order.price = Decimal::parse(*price).value();
    if (average) order.average_price = Decimal::parse(*average).value();
    return order;
}

TEST(HtxOrderReaders, SpotOrdersReadAsPlaced) {
    struct Case {
        std::string_view json;
        Result<Order> expected;
    };
    const Case cases[] = {
        {R"({"id":123,"client-order-id":"c","type":"buy-limit","state":"partial-filled","amount":"2",)"
         R"("field-amount":"0.5","price":"100"})",
         order_record("123", "c", Side::Buy, OrderType::Limit, OrderStatus::PartiallyFilled, "2", "0.5", "100")},
        // The kinds that carry a limit price read as Limit.
        {R"({"id":"1","type":"buy-ioc","state":"submitted","amount":1})",
         order_record("1", std::nullopt, Side::Buy, OrderType::Limit, OrderStatus::New, "1", "0", std::nullopt)},
        {R"({"id":1,"type":"sell-limit-maker","state":"created","amount":1,"price":"0"})",
         order_record("1", std::nullopt, Side::Sell, OrderType::Limit, OrderStatus::New, "1", "0", std::nullopt)},
        {R"({"id":1,"type":"sell-limit-fok","state":"canceled","amount":1,"client-order-id":""})",
         order_record("1", std::nullopt, Side::Sell, OrderType::Limit, OrderStatus::Canceled, "1", "0", std::nullopt)},
        {R"({"id":1,"type":"buy-stop-limit","state":"filled","amount":1,"field-amount":1})",
         order_record("1", std::nullopt, Side::Buy, OrderType::Limit, OrderStatus::Filled, "1", "1", std::nullopt)},
        {R"({"id":1,"type":"sell-market","state":"partial-canceled","amount":"1.5","field-amount":"x"})",
         order_record("1", std::nullopt, Side::Sell, OrderType::Market, OrderStatus::Canceled, "1.5", "0",
                      std::nullopt)},
        // Open-order lists name the filled amount "filled-amount".
        {R"({"id":1,"type":"sell-market","state":"cancelling","amount":"2","filled-amount":"1.25"})",
         order_record("1", std::nullopt, Side::Sell, OrderType::Market, OrderStatus::Canceled, "2", "1.25",
                      std::nullopt)},
        {R"({"type":"buy-limit","state":"created","amount":"1","price":-1})",
         order_record("", std::nullopt, Side::Buy, OrderType::Limit, OrderStatus::New, "1", "0", std::nullopt)},
        {R"({"id":1,"type":"hold-limit","state":"nope","amount":"1"})",
         fail(decoding(R"(unknown order type "hold-limit")"))},
        {R"({"id":1,"type":"buy-foo","state":"nope","amount":"1"})", fail(decoding(R"(unknown order type "buy-foo")"))},
        {R"({"id":1,"state":"created","amount":"1"})", fail(decoding(R"(unknown order type "")"))},
        {R"({"id":1,"type":"buy-limit","state":"nope","amount":"1"})", fail(decoding(R"(unknown state "nope")"))},
        {R"({"id":1,"type":"buy-limit","state":"filled"})", fail(decoding("missing field amount"))},
        {R"({"id":1,"type":"buy-limit","state":"filled","amount":[]})", fail(decoding("not a number: []"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(htx::spot_order_from_json(Symbol::make("BTC", "USDT"), json::parse(c.json).value()), c.expected);
    }
}

TEST(HtxOrderReaders, SwapOrdersReadAsPlaced) {
    struct Case {
        std::string_view json;
        Result<Order> expected;
    };
    const Case cases[] = {
        {R"({"order_id":1,"order_id_str":"2","direction":"sell","order_price_type":"limit","status":3,)"
         R"("volume":5,"trade_volume":2,"price":10.5,"trade_avg_price":"10.25","client_order_id":9})",
         order_record("2", std::nullopt, Side::Sell, OrderType::Limit, OrderStatus::New, "5", "2", "10.5", "10.25")},
        {R"({"order_id":-7,"direction":"buy","order_price_type":"post_only","status":4})",
         order_record("-7", std::nullopt, Side::Buy, OrderType::Limit, OrderStatus::PartiallyFilled, "0", "0",
                      std::nullopt)},
        {R"({"direction":"buy","order_price_type":"ioc","status":5,"price":0})",
         order_record("", std::nullopt, Side::Buy, OrderType::Limit, OrderStatus::Canceled, "0", "0", std::nullopt)},
        {R"({"direction":"buy","order_price_type":"fok","status":6})",
         order_record("", std::nullopt, Side::Buy, OrderType::Limit, OrderStatus::Filled, "0", "0", std::nullopt)},
        {R"({"direction":"buy","order_price_type":"opponent","status":7})",
         order_record("", std::nullopt, Side::Buy, OrderType::Market, OrderStatus::Canceled, "0", "0", std::nullopt)},
        {R"({"direction":"buy","order_price_type":"optimal_5","status":1})",
         order_record("", std::nullopt, Side::Buy, OrderType::Market, OrderStatus::New, "0", "0", std::nullopt)},
        {R"({"direction":"buy","order_price_type":"optimal_5_ioc","status":11})",
         order_record("", std::nullopt, Side::Buy, OrderType::Market, OrderStatus::New, "0", "0", std::nullopt)},
        // Being cancelled after part of it filled.
        {R"({"direction":"buy","order_price_type":"limit","status":11,"volume":3,"trade_volume":1})",
         order_record("", std::nullopt, Side::Buy, OrderType::Limit, OrderStatus::PartiallyFilled, "3", "1",
                      std::nullopt)},
        // The rest of a partial fill cancelled.
        {R"({"direction":"sell","order_price_type":"limit","status":5,"volume":3,"trade_volume":1})",
         order_record("", std::nullopt, Side::Sell, OrderType::Limit, OrderStatus::Canceled, "3", "1", std::nullopt)},
        // Failed.
        {R"({"direction":"buy","order_price_type":"limit","status":10,"volume":3,"trade_volume":0})",
         order_record("", std::nullopt, Side::Buy, OrderType::Limit, OrderStatus::Rejected, "3", "0", std::nullopt)},
        {R"({"direction":"buy","order_price_type":"limit","status":2})",
         order_record("", std::nullopt, Side::Buy, OrderType::Limit, OrderStatus::New, "0", "0", std::nullopt)},
        {R"({"direction":"buy","order_price_type":"limit","status":"6"})",
         order_record("", std::nullopt, Side::Buy, OrderType::Limit, OrderStatus::New, "0", "0", std::nullopt)},
        {R"({"direction":"open","status":6})", fail(decoding(R"(unknown order type "open")"))},
        {R"({"status":6})", fail(decoding(R"(unknown order type "")"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(htx::swap_order_from_json(Symbol::make("BTC", "USDT"), json::parse(c.json).value()), c.expected);
    }
}

// ---- Cancels, queries, open orders, balances --------------------------------------------

TEST_F(HtxOrders, SpotOrderIdsThatWouldChangeThePathAreRefusedUnsent) {
    const Result<void> refused = fail(ExchangeError::invalid_order(kOrderIdShape));
    for (std::string_view id : {".", "..", "../accounts", "1/submitcancel", "", "1?x=1"}) {
        SCOPED_TRACE(id);
        htx::HtxClient& client = spot();
        EXPECT_EQ(client.cancel_order(btc_usdt, id), refused);
        EXPECT_EQ(client.query_order(btc_usdt, id), Result<Order>(fail(refused.error())));
    }
    EXPECT_TRUE(script.received().empty());
}

TEST_F(HtxOrders, CancelsReadTheVenueVerdict) {
    struct Case {
        std::string_view name;
        bool swap_market;
        std::string reply;
        Result<void> expected;
    };
    const Case cases[] = {
        {"spot: the reply's content is not read", false, htx_ok(R"("123")"), {}},
        {"spot: a refusal", false, R"({"status":"error","err-code":"order-orderstate-error","err-msg":"state"})",
         fail(ExchangeError::venue("order-orderstate-error", "state"))},
        {"swap: listed as cancelled", true, htx_ok(R"({"errors":[],"successes":"123"})"), {}},
        {"swap: an error for another id", true,
         htx_ok(R"({"errors":[{"order_id":"9","err_code":1061,"err_msg":"x"}],"successes":"123"})"), {}},
        {"swap: the venue refused this id", true,
         htx_ok(R"({"errors":[{"order_id":"123","err_code":1061,"err_msg":"This order doesnt exist."}],"successes":""})"),
         fail(ExchangeError::not_found("This order doesnt exist."))},
        {"swap: an unmapped code", true,
         htx_ok(R"({"errors":[{"order_id":"123","err_code":1071,"err_msg":"done"}],"successes":""})"),
         fail(ExchangeError::venue("1071", "done"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        htx::HtxClient& client = of(c.swap_market);
        if (c.swap_market) {
            expect_post(true, "/linear-swap-api/v1/swap_cross_cancel",
                        R"({"contract_code":"BTC-USDT","order_id":"123"})", c.reply);
        } else {
            expect_post(false, "/v1/order/orders/123/submitcancel", "{}", c.reply);
        }
        EXPECT_EQ(client.cancel_order(btc_usdt, "123"), c.expected);
    }
}

TEST_F(HtxOrders, QueriesReadOneOrder) {
    struct Case {
        std::string_view name;
        bool swap_market;
        std::string reply;
        Result<Order> expected;
    };
    const Case cases[] = {
        {"spot", false, htx_ok(R"({"id":123,"type":"sell-limit","state":"filled","amount":"1","field-amount":"1","price":"5"})"),
         order_record("123", std::nullopt, Side::Sell, OrderType::Limit, OrderStatus::Filled, "1", "1", "5")},
        {"spot without data", false, R"({"status":"ok"})", fail(decoding("missing order data"))},
        {"spot IOC kinds read back", false, htx_ok(R"({"id":1,"type":"buy-ioc","state":"canceled","amount":"1"})"),
         order_record("1", std::nullopt, Side::Buy, OrderType::Limit, OrderStatus::Canceled, "1", "0", std::nullopt)},
        {"swap", true, htx_ok(R"([{"order_id_str":"123","direction":"buy","order_price_type":"limit","status":6,"volume":2,"trade_volume":2}])"),
         order_record("123", std::nullopt, Side::Buy, OrderType::Limit, OrderStatus::Filled, "2", "2", std::nullopt)},
        {"swap: an empty list", true, htx_ok("[]"), fail(ExchangeError::not_found("order 123"))},
        {"swap: no data", true, R"({"status":"ok"})", fail(ExchangeError::not_found("order 123"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        htx::HtxClient& client = of(c.swap_market);
        if (c.swap_market) {
            expect_post(true, "/linear-swap-api/v1/swap_cross_order_info",
                        R"({"contract_code":"BTC-USDT","order_id":"123"})", c.reply);
        } else {
            expect_signed(false, HttpMethod::Get, "/v1/order/orders/123", "", "", c.reply);
        }
        EXPECT_EQ(client.query_order(btc_usdt, "123"), c.expected);
    }
}

TEST_F(HtxOrders, SpotOpenOrdersNameTheirSymbols) {
    htx::HtxClient& client = spot();
    expect_account();
    expect_signed(false, HttpMethod::Get, "/v1/order/openOrders", "account-id=100", "",
                  htx_ok(R"([{"id":1,"symbol":"ethbtc","type":"buy-limit","state":"submitted","amount":"1","filled-amount":"0.5"},)"
                         R"({"id":2,"symbol":"btcusdt","type":"sell-market","state":"created","amount":"2"}])"));
    Order eth = order_record("1", std::nullopt, Side::Buy, OrderType::Limit, OrderStatus::New, "1", "0.5", std::nullopt);
    eth.symbol = Symbol::make("ETH", "BTC");
    const Order btc = order_record("2", std::nullopt, Side::Sell, OrderType::Market, OrderStatus::New, "2", "0", std::nullopt);
    EXPECT_EQ(client.open_orders(std::nullopt), Result<std::vector<Order>>(std::vector<Order>{eth, btc}));

    // The account id is kept; a bad element fails the call.
    expect_signed(false, HttpMethod::Get, "/v1/order/openOrders", "account-id=100&symbol=btcusdt", "",
                  htx_ok(R"([{"id":1,"type":"buy-ioc","state":"x","amount":"1"}])"));
    EXPECT_EQ(client.open_orders(btc_usdt), Result<std::vector<Order>>(fail(decoding(R"(unknown state "x")"))));
    expect_signed(false, HttpMethod::Get, "/v1/order/openOrders", "account-id=100", "", htx_ok("{}"));
    EXPECT_EQ(client.open_orders(std::nullopt), Result<std::vector<Order>>(fail(decoding("missing orders"))));
}

TEST_F(HtxOrders, SwapOpenOrdersReadEveryPage) {
    htx::HtxClient& client = swap();
    EXPECT_EQ(client.open_orders(std::nullopt),
              Result<std::vector<Order>>(fail(ExchangeError::invalid_order("HTX futures open_orders requires a symbol"))));
    EXPECT_TRUE(script.received().empty());
    const std::string_view path = "/linear-swap-api/v1/swap_cross_openorders";
    const auto page = [](int index) {
        return fmt::format(R"({{"contract_code":"BTC-USDT","page_index":{},"page_size":50}})", index);
    };
    const auto order = [](std::string_view id) {
        return fmt::format(R"({{"order_id_str":"{}","direction":"buy","order_price_type":"limit","status":3,"volume":1}})", id);
    };
    expect_post(true, path, page(1),
                htx_ok(fmt::format(R"({{"orders":[{},{}],"total_page":3,"current_page":1}})", order("a"), order("b"))));
    expect_post(true, path, page(2), htx_ok(fmt::format(R"({{"orders":[{}],"total_page":3}})", order("c"))));
    expect_post(true, path, page(3), htx_ok(fmt::format(R"({{"orders":[{}],"total_page":3}})", order("d"))));
    auto orders = client.open_orders(btc_usdt);
    ASSERT_TRUE(orders.has_value());
    std::vector<std::string> ids;
    for (const Order& o : *orders) ids.push_back(o.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d"}));

    // An empty page ends the walk; a reply without a list fails it.
    expect_post(true, path, page(1), htx_ok(R"({"orders":[],"total_page":9})"));
    EXPECT_EQ(client.open_orders(btc_usdt), Result<std::vector<Order>>(std::vector<Order>{}));
    expect_post(true, path, page(1), htx_ok(R"({"total_page":1})"));
    EXPECT_EQ(client.open_orders(btc_usdt), Result<std::vector<Order>>(fail(decoding("missing orders"))));
}

TEST_F(HtxOrders, BalancesSumTheVenueEntries) {
    const auto balance = [](std::string asset, std::string_view free, std::string_view locked) {
        return Balance{std::move(asset), Decimal::parse(free).value(), Decimal::parse(locked).value()};
    };
    {
        htx::HtxClient& client = spot();
        expect_account();
        expect_signed(false, HttpMethod::Get, "/v1/account/accounts/100/balance", "", "",
                      htx_ok(R"({"id":100,"type":"spot","list":[)"
                             R"({"currency":"usdt","type":"trade","balance":"5"},)"
                             R"({"currency":"usdt","type":"frozen","balance":"2"},)"
                             R"({"currency":"btc","type":"loan","balance":"0.5"},)"
                             R"({"currency":"btc","balance":1},)"
                             R"({"currency":"eth","type":"trade","balance":"0"},)"
                             R"({"type":"trade","balance":"x"}]})"));
        EXPECT_EQ(client.balances(), Result<std::vector<Balance>>(std::vector<Balance>{
                                         balance("", "0", "0"), balance("btc", "1.5", "0"), balance("eth", "0", "0"),
                                         balance("usdt", "5", "2")}));
        expect_signed(false, HttpMethod::Get, "/v1/account/accounts/100/balance", "", "", htx_ok("{}"));
        EXPECT_EQ(client.balances(), Result<std::vector<Balance>>(fail(decoding("missing balance list"))));
    }
    htx::HtxClient& client = swap();
    expect_post(true, "/linear-swap-api/v1/swap_cross_account_info", "{}",
                htx_ok(R"([{"margin_asset":"USDT","withdraw_available":"10.5","margin_frozen":1,)"
                       R"("contract_detail":[{"contract_code":"BTC-USDT","margin_available":99}]},)"
                       R"({"withdraw_available":"x","margin_available":"7"}])"));
    EXPECT_EQ(client.balances(), Result<std::vector<Balance>>(std::vector<Balance>{balance("USDT", "10.5", "1"),
                                                                                  balance("USDT", "0", "0")}));
    expect_post(true, "/linear-swap-api/v1/swap_cross_account_info", "{}", htx_ok("{}"));
    EXPECT_EQ(client.balances(), Result<std::vector<Balance>>(fail(decoding("missing account data"))));
}

}  // namespace
}  // namespace tolvan
