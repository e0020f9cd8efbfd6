// OKX order entry over REST through the scripted transport: the body of every
// order shape, the refusals that send nothing, the reading of placement and
// cancel legs, queries and open orders, and the order record's read-back.
#include <gtest/gtest.h>

#include "exchanges/helpers.hpp"
#include "exchanges/okx/client.hpp"
#include "exchanges/okx/orders.hpp"
#include "support/fakes.hpp"
#include "support/okx_signed.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::limit;
using testing::market;
using testing::with;
using testing::okx_ok;

OrderRequest stop(OrderRequest r, OrderType type, std::string_view stop_price) {
    r.order_type = type;
    r.stop_price = Decimal::parse(stop_price).value();
    return r;
}

enum class Kind { Spot, Swap, SwapIsolated, Hedge };

class OkxOrders : public testing::OkxSignedTest {
protected:
    okx::OkxClient& make(Kind kind) {
        switch (kind) {
            case Kind::Spot: return spot();
            case Kind::Swap: return swap();
            case Kind::SwapIsolated: return swap(MarginMode::Isolated);
            case Kind::Hedge: return swap_hedge();
        }
        return spot();
    }
};

constexpr std::string_view kPlaced = R"([{"clOrdId":"","ordId":"1","sCode":"0","sMsg":""}])";
constexpr std::string_view kAlgoPlaced = R"([{"algoId":"9","sCode":"0","sMsg":""}])";

// ---- Placing ----------------------------------------------------------------------

TEST_F(OkxOrders, EachOrderShapeBuildsItsBody) {
    struct Case {
        std::string_view name;
        Kind kind;
        OrderRequest request;
        std::string_view body;  // on the algo endpoint for stop orders
    };
    const Case cases[] = {
        {"spot limit, decimals shortened", Kind::Spot, limit("0.010", "30000.50"),
         R"({"instId":"BTC-USDT","ordType":"limit","px":"30000.5","side":"buy","sz":"0.01","tdMode":"cash"})"},
        {"spot market buy is sized in the base asset", Kind::Spot, market("1.500"),
         R"({"instId":"BTC-USDT","ordType":"market","side":"buy","sz":"1.5","tdMode":"cash","tgtCcy":"base_ccy"})"},
        {"spot market IOC sell is a plain market order", Kind::Spot,
         with(market("0.0001000", Side::Sell), [](auto& r) { r.time_in_force = TimeInForce::Ioc; }),
         R"({"instId":"BTC-USDT","ordType":"market","side":"sell","sz":"0.0001","tdMode":"cash","tgtCcy":"base_ccy"})"},
        {"a price on a market order is sent", Kind::Spot, with(market("1"), [](auto& r) { r.price = dec("5.0"); }),
         R"({"instId":"BTC-USDT","ordType":"market","px":"5","side":"buy","sz":"1","tdMode":"cash","tgtCcy":"base_ccy"})"},
        {"limit IOC", Kind::Spot, with(limit("1", "10"), [](auto& r) { r.time_in_force = TimeInForce::Ioc; }),
         R"({"instId":"BTC-USDT","ordType":"ioc","px":"10","side":"buy","sz":"1","tdMode":"cash"})"},
        {"limit FOK", Kind::Spot, with(limit("1", "10"), [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
         R"({"instId":"BTC-USDT","ordType":"fok","px":"10","side":"buy","sz":"1","tdMode":"cash"})"},
        {"post-only GTC", Kind::Spot, with(limit("1", "100"), [](auto& r) { r.post_only = true; }),
         R"({"instId":"BTC-USDT","ordType":"post_only","px":"100","side":"buy","sz":"1","tdMode":"cash"})"},
        {"client id as given, self-trade prevention", Kind::Spot,
         with(limit("1", "10"),
              [](auto& r) {
                  r.client_order_id = "a\"b&c";
                  r.stp = SelfTradePrevention::ExpireBoth;
              }),
         R"({"clOrdId":"a\"b&c","instId":"BTC-USDT","ordType":"limit","px":"10","side":"buy","stpMode":"cancel_both","sz":"1","tdMode":"cash"})"},
        {"swap market: contracts, no sizing switch", Kind::Swap, market("3", Side::Sell),
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","side":"sell","sz":"3","tdMode":"cross"})"},
        {"swap one-way reduce-only", Kind::Swap,
         with(market("3", Side::Sell),
              [](auto& r) {
                  r.reduce_only = true;
                  r.stp = SelfTradePrevention::ExpireMaker;
              }),
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","reduceOnly":true,"side":"sell","stpMode":"cancel_maker","sz":"3","tdMode":"cross"})"},
        {"isolated client", Kind::SwapIsolated, limit("1", "10"),
         R"({"instId":"BTC-USDT-SWAP","ordType":"limit","px":"10","side":"buy","sz":"1","tdMode":"isolated"})"},
        {"hedge buy opens long", Kind::Hedge, market("1"),
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","posSide":"long","side":"buy","sz":"1","tdMode":"cross"})"},
        {"hedge sell opens short", Kind::Hedge, market("1", Side::Sell),
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","posSide":"short","side":"sell","sz":"1","tdMode":"cross"})"},
        {"hedge reduce-only buy closes short", Kind::Hedge,
         with(market("1"),
              [](auto& r) {
                  r.reduce_only = true;
                  r.stp = SelfTradePrevention::ExpireTaker;
              }),
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","posSide":"short","side":"buy","stpMode":"cancel_taker","sz":"1","tdMode":"cross"})"},
        {"hedge reduce-only sell closes long", Kind::Hedge,
         with(market("1", Side::Sell), [](auto& r) { r.reduce_only = true; }),
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","posSide":"long","side":"sell","sz":"1","tdMode":"cross"})"},
        // Trigger orders go to the algo endpoint without any order-type flag.
        {"stop-market executes at market", Kind::Swap,
         with(stop(market("0.010", Side::Sell), OrderType::StopMarket, "25000.0"),
              [](auto& r) { r.stp = SelfTradePrevention::ExpireBoth; }),
         R"({"instId":"BTC-USDT-SWAP","ordType":"conditional","side":"sell","slOrdPx":"-1","slTriggerPx":"25000","sz":"0.01","tdMode":"cross"})"},
        {"stop-market with a price still executes at market", Kind::Swap,
         with(stop(market("1"), OrderType::StopMarket, "25000"), [](auto& r) { r.price = dec("24000"); }),
         R"({"instId":"BTC-USDT-SWAP","ordType":"conditional","side":"buy","slOrdPx":"-1","slTriggerPx":"25000","sz":"1","tdMode":"cross"})"},
        {"spot stop-market is sized in the base asset", Kind::Spot, stop(market("2"), OrderType::StopMarket, "25000"),
         R"({"instId":"BTC-USDT","ordType":"conditional","side":"buy","slOrdPx":"-1","slTriggerPx":"25000","sz":"2","tdMode":"cash","tgtCcy":"base_ccy"})"},
        {"spot stop-limit rests at its price", Kind::Spot,
         with(stop(limit("2", "24900.10"), OrderType::StopLimit, "25000"),
              [](auto& r) {
                  r.post_only = true;
                  r.time_in_force = TimeInForce::Fok;
                  r.client_order_id = "s1";
              }),
         R"({"algoClOrdId":"s1","instId":"BTC-USDT","ordType":"conditional","side":"buy","slOrdPx":"24900.1","slTriggerPx":"25000","sz":"2","tdMode":"cash"})"},
        {"hedge stop carries both reduce-only and the position", Kind::Hedge,
         with(stop(market("1", Side::Sell), OrderType::StopMarket, "25000"), [](auto& r) { r.reduce_only = true; }),
         R"({"instId":"BTC-USDT-SWAP","ordType":"conditional","posSide":"long","reduceOnly":true,"side":"sell","slOrdPx":"-1","slTriggerPx":"25000","sz":"1","tdMode":"cross"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = make(c.kind);
        const bool algo = c.request.order_type == OrderType::StopMarket || c.request.order_type == OrderType::StopLimit;
        expect_post(algo ? "/api/v5/trade/order-algo" : "/api/v5/trade/order", c.body,
                    okx_ok(algo ? kAlgoPlaced : kPlaced));
        auto placed = okx.place_order(c.request);
        ASSERT_TRUE(placed) << placed.error().to_string();
        EXPECT_EQ(placed->order_type, c.request.order_type);
    }
}

TEST_F(OkxOrders, RefusalsComeBeforeAnyRequest) {
    const ExchangeError reduce_on_spot = unsupported_on_order_path(
        "OKX", "reduce_only on a spot order", "spot holds balances, not positions, and has none to reduce");
    const ExchangeError fok_on_market = unsupported_on_order_path(
        "OKX", "a FOK time-in-force on a market order", "OKX spells FOK as an order type of its own, which excludes `market`");
    const ExchangeError post_only_market = unsupported_on_order_path(
        "OKX", "post_only on a market order", "`post_only` is an OKX order type, which excludes `market`");
    const ExchangeError post_only_tif = unsupported_on_order_path(
        "OKX", "post_only together with a non-GTC time-in-force", "both are OKX order types and only one `ordType` is sent");
    struct Case {
        std::string_view name;
        Kind kind;
        OrderRequest request;
        ExchangeError error;
    };
    const Case cases[] = {
        {"reduce-only on spot comes first, even at zero", Kind::Spot,
         with(market("0"), [](auto& r) { r.reduce_only = true; }), reduce_on_spot},
        {"zero quantity", Kind::Swap, market("0.000"), ExchangeError::invalid_order("quantity must be positive")},
        {"amounts before flags", Kind::Swap, with(market("-1"), [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
         ExchangeError::invalid_order("quantity must be positive")},
        {"stop-limit without prices", Kind::Swap, with(market("1"), [](auto& r) { r.order_type = OrderType::StopLimit; }),
         ExchangeError::invalid_order("limit order requires a price")},
        {"stop-limit without stop price", Kind::Swap,
         with(limit("1", "5"), [](auto& r) { r.order_type = OrderType::StopLimit; }),
         ExchangeError::invalid_order("stop order requires a stop price")},
        {"stop-market without stop price", Kind::Swap,
         with(market("1"), [](auto& r) { r.order_type = OrderType::StopMarket; }),
         ExchangeError::invalid_order("stop order requires a stop price")},
        {"limit price zero", Kind::Spot, limit("1", "0"), ExchangeError::invalid_order("price must be positive")},
        {"market FOK", Kind::Swap, with(market("1"), [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
         fok_on_market},
        {"market post-only FOK names FOK", Kind::Swap,
         with(market("1"),
              [](auto& r) {
                  r.time_in_force = TimeInForce::Fok;
                  r.post_only = true;
              }),
         fok_on_market},
        {"market post-only", Kind::Swap, with(market("1"), [](auto& r) { r.post_only = true; }), post_only_market},
        {"post-only IOC limit", Kind::Spot,
         with(limit("1", "1"),
              [](auto& r) {
                  r.post_only = true;
                  r.time_in_force = TimeInForce::Ioc;
              }),
         post_only_tif},
        {"post-only FOK limit", Kind::Hedge,
         with(limit("1", "1"),
              [](auto& r) {
                  r.post_only = true;
                  r.time_in_force = TimeInForce::Fok;
              }),
         post_only_tif},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(make(c.kind).place_order(c.request), fail(c.error));
    }
    // The order checks come before the credentials and the market kind.
    okx::OkxClient unkeyed(script.transport(), ConnectOptions{}, std::nullopt, clock.clock());
    EXPECT_EQ(unkeyed.place_order(market("0")), fail(ExchangeError::invalid_order("quantity must be positive")));
    ConnectOptions coin_m;
    coin_m.market = MarketKind::CoinMFutures;
    okx::OkxClient inverse(script.transport(), coin_m, testing::okx_credentials(), clock.clock());
    EXPECT_EQ(inverse.place_order(limit("1", "0")), fail(ExchangeError::invalid_order("price must be positive")));
    EXPECT_TRUE(script.received().empty());
}

TEST_F(OkxOrders, PlacedOrdersComeFromTheFirstLegOrItsRefusal) {
    const OrderRequest request = with(limit("0.010", "100"), [](auto& r) { r.client_order_id = "mine"; });
    const std::string_view body =
        R"({"clOrdId":"mine","instId":"BTC-USDT","ordType":"limit","px":"100","side":"buy","sz":"0.01","tdMode":"cash"})";
    auto order = [&](std::string id, std::optional<std::string> client) {
        return Order{std::move(id), std::move(client), btc_usdt, Side::Buy, OrderType::Limit, OrderStatus::New,
                     dec("0.010"), Decimal(), dec("100"), std::nullopt};
    };
    struct Case {
        std::string_view name;
        std::string reply;
        Result<Order> expected;
    };
    const Case cases[] = {
        {"accepted", okx_ok(R"([{"clOrdId":"mine","ordId":"312269865356374016","sCode":"0","sMsg":""}])"),
         order("312269865356374016", "mine")},
        {"an empty client id is none, whatever was asked", okx_ok(R"([{"clOrdId":"","ordId":"5","sCode":"0"}])"),
         order("5", std::nullopt)},
        {"only the first leg counts", okx_ok(R"([{"ordId":"5","sCode":"0"},{"sCode":"1"}])"), order("5", std::nullopt)},
        {"no leg", okx_ok("[]"), fail(ExchangeError::venue("empty", "empty order response"))},
        {"a refused leg under a success code", okx_ok(R"([{"sCode":"51008","sMsg":"Insufficient balance"}])"),
         fail(ExchangeError::order_rejected("51008", "Insufficient balance"))},
        {"a leg without a code is refused", okx_ok(R"([{"ordId":"5"}])"), fail(ExchangeError::order_rejected("", ""))},
        {"the venue's refusal of the whole order carries its leg",
         R"({"code":"1","msg":"","data":[{"clOrdId":"","ordId":"","sCode":"51008","sMsg":"Order failed. Insufficient USDT balance in account","subCode":"1000"}]})",
         fail(ExchangeError::order_rejected("51008", "Order failed. Insufficient USDT balance in account"))},
        {"a refusal without legs is the venue's error", R"({"code":"1","msg":"All operations failed","data":[]})",
         fail(ExchangeError::venue("1", "All operations failed"))},
        {"data that is no list", okx_ok("{}"), fail(ExchangeError::deserialization("invalid type: map, expected a sequence"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = spot();
        expect_post("/api/v5/trade/order", body, c.reply);
        EXPECT_EQ(okx.place_order(request), c.expected);
    }
}

TEST_F(OkxOrders, TriggerOrdersReadTheirLegMemberByMember) {
    const OrderRequest request = stop(market("0.010", Side::Sell), OrderType::StopMarket, "25000");
    const std::string_view body =
        R"({"instId":"BTC-USDT-SWAP","ordType":"conditional","side":"sell","slOrdPx":"-1","slTriggerPx":"25000","sz":"0.01","tdMode":"cross"})";
    auto order = [&](std::string id) {
        return Order{std::move(id), std::nullopt, btc_usdt, Side::Sell, OrderType::StopMarket, OrderStatus::New,
                     dec("0.010"), Decimal(), std::nullopt, std::nullopt};
    };
    struct Case {
        std::string_view name;
        std::string reply;
        Result<Order> expected;
    };
    const Case cases[] = {
        {"accepted", okx_ok(R"([{"algoClOrdId":"","algoId":"1836487817828872192","sCode":"0","sMsg":""}])"),
         order("1836487817828872192")},
        {"a leg without a code counts as accepted", okx_ok(R"([{"algoId":"7"}])"), order("7")},
        {"a leg without an id", okx_ok(R"([{"sCode":"0"}])"), order("")},
        {"a refused leg", okx_ok(R"([{"sCode":"51277","sMsg":"TP trigger price cannot be higher"}])"),
         fail(ExchangeError::order_rejected("51277", "TP trigger price cannot be higher"))},
        {"a refused leg without a message", okx_ok(R"([{"sCode":"51277","sMsg":5}])"),
         fail(ExchangeError::order_rejected("51277", ""))},
        {"the venue's refusal carries its leg", R"({"code":"1","msg":"","data":[{"sCode":"51008","sMsg":"m"}]})",
         fail(ExchangeError::order_rejected("51008", "m"))},
        {"no leg", okx_ok("[]"), fail(ExchangeError::deserialization("no algo order in the reply"))},
        {"data that is no list", okx_ok(R"({"algoId":"7"})"),
         fail(ExchangeError::deserialization("no algo order in the reply"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = swap();
        expect_post("/api/v5/trade/order-algo", body, c.reply);
        EXPECT_EQ(okx.place_order(request), c.expected);
    }
    // The client's own id comes back from the request.
    okx::OkxClient& okx = swap();
    expect_post("/api/v5/trade/order-algo",
                R"({"algoClOrdId":"s1","instId":"BTC-USDT-SWAP","ordType":"conditional","side":"sell","slOrdPx":"-1","slTriggerPx":"25000","sz":"0.01","tdMode":"cross"})",
                okx_ok(R"([{"algoId":"7","sCode":"0"}])"));
    auto placed = okx.place_order(with(request, [](auto& r) { r.client_order_id = "s1"; }));
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->client_order_id, "s1");
}

// ---- Cancel, query, open orders -------------------------------------------------------

TEST_F(OkxOrders, CancelReadsItsLeg) {
    struct Case {
        std::string_view name;
        std::string reply;
        Result<void> expected;
    };
    const Case cases[] = {
        {"accepted", okx_ok(R"([{"clOrdId":"","ordId":"42","sCode":"0","sMsg":""}])"), Result<void>{}},
        {"a refused leg under a success code", okx_ok(R"([{"ordId":"42","sCode":"51400","sMsg":"Cancellation failed"}])"),
         fail(ExchangeError::order_rejected("51400", "Cancellation failed"))},
        {"the venue's refusal carries its leg",
         R"({"code":"1","msg":"","data":[{"ordId":"42","sCode":"51401","sMsg":"Order already canceled"}]})",
         fail(ExchangeError::order_rejected("51401", "Order already canceled"))},
        {"no leg leaves the outcome unknown", okx_ok("[]"),
         fail(ExchangeError::deserialization("batch cancel reply has no entry for order 42"))},
        {"a venue code", R"({"code":"51603","msg":"Order does not exist","data":[]})",
         fail(ExchangeError::not_found("Order does not exist"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = spot();
        expect_post("/api/v5/trade/cancel-order", R"({"instId":"BTC-USDT","ordId":"42"})", c.reply);
        EXPECT_EQ(okx.cancel_order(btc_usdt, "42"), c.expected);
    }
    // Ids go into the body as JSON text, whatever they hold.
    okx::OkxClient& okx = swap();
    expect_post("/api/v5/trade/cancel-order", R"({"instId":"BTC-USDT-SWAP","ordId":"a\"b"})",
                okx_ok(R"([{"sCode":"0"}])"));
    EXPECT_EQ(okx.cancel_order(btc_usdt, "a\"b"), Result<void>{});
}

TEST_F(OkxOrders, QueryNamesTheOrderAndReadsTheFirstEntry) {
    const std::string raw = R"({"instId":"ETH-USDT","ordId":"42","clOrdId":"c","side":"sell","ordType":"post_only",)"
                            R"("state":"partially_filled","sz":"2","accFillSz":"0.5","px":"100","avgPx":"99.5"})";
    const Order expected{"42", "c", btc_usdt, Side::Sell, OrderType::Limit, OrderStatus::PartiallyFilled,
                         dec("2"), dec("0.5"), dec("100"), dec("99.5")};
    okx::OkxClient& okx = spot();
    expect_get("/api/v5/trade/order", "instId=BTC-USDT&ordId=42", okx_ok("[" + raw + "," + raw + "]"));
    // The queried market names the order, not the record's instrument.
    EXPECT_EQ(okx.query_order(btc_usdt, "42"), expected);
    expect_get("/api/v5/trade/order", "instId=BTC-USDT&ordId=a%26b%3Dc", okx_ok("[]"));
    EXPECT_EQ(okx.query_order(btc_usdt, "a&b=c"), fail(ExchangeError::not_found("order a&b=c")));
    expect_get("/api/v5/trade/order", "instId=BTC-USDT&ordId=42", okx_ok(R"([{"ordId":"42"}])"));
    EXPECT_EQ(okx.query_order(btc_usdt, "42"), fail(ExchangeError::deserialization("missing field `side`")));
}

TEST_F(OkxOrders, OpenOrdersTakeTheirSymbolFromTheRequestOrTheRecord) {
    const std::string reply = okx_ok(
        R"([{"instId":"ETH-USDT-SWAP","ordId":"1","side":"buy","ordType":"limit","state":"live","sz":"1","px":"10"},)"
        R"({"instId":"BTC-USDT-SWAP","ordId":"2","side":"sell","ordType":"market","state":"live","sz":"2"}])");
    okx::OkxClient& okx = swap();
    expect_get("/api/v5/trade/orders-pending", "instType=SWAP", reply);
    auto all = okx.open_orders(std::nullopt);
    ASSERT_TRUE(all) << all.error().to_string();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].symbol, Symbol::make("ETH", "USDT"));
    EXPECT_EQ((*all)[1].symbol, btc_usdt);
    EXPECT_EQ((*all)[1].order_type, OrderType::Market);

    expect_get("/api/v5/trade/orders-pending", "instType=SWAP&instId=BTC-USDT-SWAP", reply);
    auto mine = okx.open_orders(btc_usdt);
    ASSERT_TRUE(mine);
    EXPECT_EQ((*mine)[0].symbol, btc_usdt);

    // A type the pages do not list leaves out its own row only; any other
    // fault of a row still fails the list.
    expect_get("/api/v5/trade/orders-pending", "instType=SPOT", okx_ok(
        R"([{"ordId":"1","side":"buy","ordType":"limit","state":"live","sz":"1"},)"
        R"({"ordId":"2","side":"buy","ordType":"chase","state":"live","sz":"1"},)"
        R"({"ordId":"3","side":"sell","ordType":"optimal_limit_ioc","state":"live","sz":"1"}])"));
    auto listed = spot().open_orders(std::nullopt);
    ASSERT_TRUE(listed) << listed.error().to_string();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, "1");
    EXPECT_EQ((*listed)[1].id, "3");
    EXPECT_EQ((*listed)[1].order_type, OrderType::Market);
    expect_get("/api/v5/trade/orders-pending", "instType=SPOT", okx_ok(
        R"([{"ordId":"1","side":"buy","ordType":"limit","state":"live","sz":"1"},)"
        R"({"ordId":"2","side":"buy","ordType":"limit","state":"odd","sz":"1"}])"));
    EXPECT_EQ(spot().open_orders(std::nullopt), fail(ExchangeError::deserialization("unknown state odd")));
}

// ---- Read-back ---------------------------------------------------------------------------

TEST(OkxOrderFromRaw, TextsMapWholeAndAmountsLeniently) {
    const Symbol btc_usdt = Symbol::make("BTC", "USDT");
    auto raw = [](std::string side, std::string type, std::string state, std::string sz) {
        return okx::RawOrder{"BTC-USDT", "9", "", std::move(side), std::move(type), std::move(state), std::move(sz), "", "", ""};
    };
    struct Case {
        std::string_view name;
        okx::RawOrder raw;
        Result<Order> expected;
    };
    auto order = [&](OrderType type, OrderStatus status, Side side = Side::Buy) {
        return Order{"9", std::nullopt, btc_usdt, side, type, status, Decimal::parse("1").value(), Decimal(),
                     std::nullopt, std::nullopt};
    };
    auto with_amounts = [&](std::string filled, std::string px, std::string avg) {
        okx::RawOrder r = raw("buy", "limit", "live", "1");
        r.accFillSz = std::move(filled);
        r.px = std::move(px);
        r.avgPx = std::move(avg);
        r.clOrdId = "c";
        return r;
    };
    const Case cases[] = {
        {"live limit", raw("buy", "limit", "live", "1"), order(OrderType::Limit, OrderStatus::New)},
        {"market sell filled", raw("sell", "market", "filled", "1"),
         order(OrderType::Market, OrderStatus::Filled, Side::Sell)},
        {"post-only is a limit", raw("buy", "post_only", "canceled", "1"), order(OrderType::Limit, OrderStatus::Canceled)},
        {"fok is a limit", raw("buy", "fok", "partially_filled", "1"),
         order(OrderType::Limit, OrderStatus::PartiallyFilled)},
        {"ioc is a limit", raw("buy", "ioc", "mmp_canceled", "1"), order(OrderType::Limit, OrderStatus::Canceled)},
        {"optimal_limit_ioc is a market order", raw("buy", "optimal_limit_ioc", "live", "1"),
         order(OrderType::Market, OrderStatus::New)},
        {"the newer resting kinds are limits", raw("buy", "mmp_and_post_only", "live", "1"),
         order(OrderType::Limit, OrderStatus::New)},
        {"side checked first", raw("BUY", "x", "y", ""), fail(ExchangeError::deserialization("unknown side BUY"))},
        {"then the type", raw("buy", "Limit", "y", ""), fail(ExchangeError::deserialization("unknown order type Limit"))},
        {"then the state", raw("buy", "limit", "rejected", ""), fail(ExchangeError::deserialization("unknown state rejected"))},
        {"then the size", raw("buy", "limit", "live", ""),
         fail(ExchangeError::deserialization(R"(invalid decimal "": Invalid decimal: empty)"))},
        {"amounts read leniently", with_amounts("null", "0", ""),
         Order{"9", "c", btc_usdt, Side::Buy, OrderType::Limit, OrderStatus::New, Decimal::parse("1").value(), Decimal(),
               std::nullopt, std::nullopt}},
        {"unreadable amounts are none", with_amounts("x", "-1", "null"),
         Order{"9", "c", btc_usdt, Side::Buy, OrderType::Limit, OrderStatus::New, Decimal::parse("1").value(), Decimal(),
               std::nullopt, std::nullopt}},
        {"amounts with blanks", with_amounts(" 0.5 ", " 10 ", "9.5"),
         Order{"9", "c", btc_usdt, Side::Buy, OrderType::Limit, OrderStatus::New, Decimal::parse("1").value(),
               Decimal::parse("0.5").value(), Decimal::parse("10").value(), Decimal::parse("9.5").value()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(okx::order_from_raw(btc_usdt, c.raw), c.expected);
    }
}

TEST(OkxInstruments, InstrumentIdsBothWays) {
    struct Case {
        std::string_view inst_id;
        Symbol symbol;
    };
    const Case cases[] = {
        {"BTC-USDT", Symbol::make("BTC", "USDT")},
        {"BTC-USDT-SWAP", Symbol::make("BTC", "USDT")},
        {"btc-usdt", Symbol::make("BTC", "USDT")},
        {"BTCUSDT", Symbol::make("BTCUSDT", "")},
        {"-USDT", Symbol::make("-USDT", "")},
        {"BTC-", Symbol::make("BTC-", "")},
        {"BTC--SWAP", Symbol::make("BTC--SWAP", "")},
        {"", Symbol::make("", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inst_id);
        EXPECT_EQ(okx::symbol_from_inst_id(c.inst_id), c.symbol);
    }
    EXPECT_EQ(okx::inst_id("SPOT", Symbol::make("ETH", "BTC")), "ETH-BTC");
    EXPECT_EQ(okx::inst_id("SWAP", Symbol::make("ETH", "BTC")), "ETH-BTC-SWAP");
}

TEST(OkxAmounts, LenientReadersNeverFail) {
    struct Case {
        std::string_view text;
        Decimal or_zero;
        std::optional<Decimal> positive;
    };
    const Case cases[] = {
        {"", Decimal(), std::nullopt},
        {"null", Decimal(), std::nullopt},
        {" null ", Decimal(), std::nullopt},
        {"x", Decimal(), std::nullopt},
        {"0", Decimal(), std::nullopt},
        {"-2", Decimal::parse("-2").value(), std::nullopt},
        {" 1.5 ", Decimal::parse("1.5").value(), Decimal::parse("1.5").value()},
        {"1e2", Decimal::parse("100").value(), Decimal::parse("100").value()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decimal_or_zero(c.text), c.or_zero);
        EXPECT_EQ(positive_decimal(c.text), c.positive);
    }
}

}  // namespace
}  // namespace tolvan
