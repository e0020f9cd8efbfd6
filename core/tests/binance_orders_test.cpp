// Binance order entry over REST, spot and USD-M, through the scripted
// transport: the request of every order shape, the refusals that send
// nothing, the read-back maps and the order, open-order and balance replies.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exchanges/binance/client.hpp"
#include "exchanges/binance/orders.hpp"
#include "exchanges/helpers.hpp"
#include "support/binance_signed.hpp"
#include "support/fakes.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::limit;
using testing::market;
using testing::with;

// A resting limit order as the venue reports it.
constexpr std::string_view kRestingLimit =
    R"({"symbol":"BTCUSDT","orderId":28,"orderListId":-1,"clientOrderId":"6gCrw2kRUAF9CvJDGP16IP",)"
    R"("transactTime":1507725176595,"price":"30000.50000000","origQty":"0.01000000","executedQty":"0.00000000",)"
    R"("cummulativeQuoteQty":"0.00000000","status":"NEW","timeInForce":"GTC","type":"LIMIT","side":"BUY"})";

class BinanceOrders : public testing::BinanceSignedTest {};

// ---- Placing ------------------------------------------------------------------

TEST_F(BinanceOrders, EachOrderShapeBuildsItsQuery) {
    const Decimal stop = dec("29000.000");
    struct Case {
        std::string_view name;
        MarketKind market;
        PositionMode mode;
        OrderRequest request;
        std::string_view query;
    };
    const MarketKind spot = MarketKind::Spot;
    const MarketKind usd_m = MarketKind::UsdMFutures;
    const PositionMode one_way = PositionMode::OneWay;
    const PositionMode hedge = PositionMode::Hedge;
    const Case cases[] = {
        // Spot: the venue's spot vocabulary, and a full result instead of
        // the short acknowledgement.
        {"spot limit, decimals normalised", spot, one_way, limit("0.010", "30000.50"),
         "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.01&price=30000.5&timeInForce=GTC&newOrderRespType=RESULT"},
        {"spot limit, amounts of 2^64 and more kept whole", spot, one_way,
         limit("18446744073709551617", "18446744073709551616.000"),
         "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=18446744073709551617&price=18446744073709551616"
         "&timeInForce=GTC&newOrderRespType=RESULT"},
        {"spot post-only", spot, one_way, with(limit("1.500", "100"), [](auto& r) { r.post_only = true; }),
         "symbol=BTCUSDT&side=BUY&type=LIMIT_MAKER&quantity=1.5&price=100&newOrderRespType=RESULT"},
        {"spot market IOC drops the time in force", spot, one_way,
         with(market("0.00010", Side::Sell), [](auto& r) { r.time_in_force = TimeInForce::Ioc; }),
         "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=0.0001&newOrderRespType=RESULT"},
        {"spot stop-market", spot, one_way,
         with(market("2", Side::Sell),
              [&](auto& r) {
                  r.order_type = OrderType::StopMarket;
                  r.stop_price = stop;
              }),
         "symbol=BTCUSDT&side=SELL&type=STOP_LOSS&quantity=2&stopPrice=29000&newOrderRespType=RESULT"},
        {"spot stop-limit: price, stopPrice, timeInForce", spot, one_way,
         with(limit("2", "28900.10", Side::Sell),
              [&](auto& r) {
                  r.order_type = OrderType::StopLimit;
                  r.stop_price = stop;
                  r.time_in_force = TimeInForce::Fok;
              }),
         "symbol=BTCUSDT&side=SELL&type=STOP_LOSS_LIMIT&quantity=2&price=28900.1&stopPrice=29000&timeInForce=FOK"
         "&newOrderRespType=RESULT"},
        {"spot client id encoded, self-trade prevention last", spot, one_way,
         with(limit("1", "10"),
              [](auto& r) {
                  r.client_order_id = "a&b=c";
                  r.stp = SelfTradePrevention::ExpireBoth;
              }),
         "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=1&price=10&timeInForce=GTC&newClientOrderId=a%26b%3Dc"
         "&selfTradePreventionMode=EXPIRE_BOTH&newOrderRespType=RESULT"},
        {"a price on a market order is sent", spot, one_way,
         with(market("1"), [](auto& r) { r.price = Decimal::parse("5.0").value(); }),
         "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=1&price=5&newOrderRespType=RESULT"},
        {"spot hedge mode adds no position side", spot, hedge, market("1"),
         "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=1&newOrderRespType=RESULT"},
        // USD-M: the futures vocabulary, no response type.
        {"usd-m limit", usd_m, one_way, limit("0.010", "30000.50"),
         "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.01&price=30000.5&timeInForce=GTC"},
        {"usd-m limit, wide amounts normalised", usd_m, one_way,
         limit("20000000000000000000.00", "10000000000000000000000000000"),
         "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=20000000000000000000&price=10000000000000000000000000000"
         "&timeInForce=GTC"},
        {"usd-m post-only is GTX", usd_m, one_way, with(limit("1", "100"), [](auto& r) { r.post_only = true; }),
         "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=1&price=100&timeInForce=GTX"},
        {"usd-m one-way reduce-only between client id and self-trade prevention", usd_m, one_way,
         with(market("3", Side::Sell),
              [](auto& r) {
                  r.reduce_only = true;
                  r.client_order_id = "close-1";
                  r.stp = SelfTradePrevention::ExpireMaker;
              }),
         "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=3&newClientOrderId=close-1&reduceOnly=true"
         "&selfTradePreventionMode=EXPIRE_MAKER"},
        // Hedge mode: reduce-only only picks the position; no reduceOnly.
        {"hedge buy to open", usd_m, hedge, market("1"),
         "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=1&positionSide=LONG"},
        {"hedge sell reduce-only", usd_m, hedge,
         with(market("1", Side::Sell), [](auto& r) { r.reduce_only = true; }),
         "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=1&positionSide=LONG"},
        {"hedge sell to open", usd_m, hedge, market("1", Side::Sell),
         "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=1&positionSide=SHORT"},
        {"hedge buy reduce-only", usd_m, hedge,
         with(market("1"),
              [](auto& r) {
                  r.reduce_only = true;
                  r.stp = SelfTradePrevention::ExpireTaker;
              }),
         "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=1&positionSide=SHORT&selfTradePreventionMode=EXPIRE_TAKER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OrderRequest& request = c.request;
        const bool futures = c.market == usd_m;
        expect(HttpMethod::Post, futures ? kUsdM : kSpot, futures ? "/fapi/v1/order" : "/api/v3/order", c.query,
               std::string(kRestingLimit));
        EXPECT_TRUE(client(c.market, c.mode).place_order(request));
        // The same pairs, unencoded, for the WebSocket order API.
        auto params = binance::order_params(request, c.market, c.mode == hedge);
        ASSERT_TRUE(params);
        EXPECT_EQ(binance::query_text(*params), c.query);
    }
}

TEST_F(BinanceOrders, RefusalsComeBeforeAnyRequest) {
    const std::string_view venue = "Binance";
    const ExchangeError fok_on_market = unsupported_on_order_path(
        venue, "a FOK time-in-force on a market order", "Binance accepts timeInForce only on the limit order types");
    const ExchangeError spot_post_only = unsupported_on_order_path(
        venue, "post_only together with a non-GTC time-in-force",
        "`LIMIT_MAKER` is Binance's post-only type and accepts no timeInForce");
    const ExchangeError futures_post_only = unsupported_on_order_path(
        venue, "post_only together with a non-GTC time-in-force",
        "Binance futures express post-only as the GTX time-in-force, which takes the place of IOC and FOK");
    const ExchangeError reduce_on_spot = unsupported_on_order_path(
        venue, "reduce_only on a spot order", "spot holds balances, not positions, and rejects the parameter");
    struct Case {
        std::string_view name;
        MarketKind market;
        PositionMode mode;
        OrderRequest request;
        ExchangeError error;
    };
    const MarketKind spot = MarketKind::Spot;
    const MarketKind usd_m = MarketKind::UsdMFutures;
    const PositionMode one_way = PositionMode::OneWay;
    const Case cases[] = {
        {"zero quantity", spot, one_way, market("0.000"), ExchangeError::invalid_order("quantity must be positive")},
        // The amount checks come before the flag checks.
        {"negative quantity with FOK", spot, one_way,
         with(market("-1"), [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
         ExchangeError::invalid_order("quantity must be positive")},
        {"limit without price", spot, one_way, with(limit("1", "1"), [](auto& r) { r.price.reset(); }),
         ExchangeError::invalid_order("limit order requires a price")},
        {"limit price zero", usd_m, one_way, limit("1", "0"), ExchangeError::invalid_order("price must be positive")},
        {"stop-limit without price", spot, one_way,
         with(market("1"), [](auto& r) { r.order_type = OrderType::StopLimit; }),
         ExchangeError::invalid_order("limit order requires a price")},
        {"stop-limit without stop price", spot, one_way,
         with(limit("1", "1"), [](auto& r) { r.order_type = OrderType::StopLimit; }),
         ExchangeError::invalid_order("stop order requires a stop price")},
        {"stop-market without stop price", usd_m, one_way,
         with(market("1"), [](auto& r) { r.order_type = OrderType::StopMarket; }),
         ExchangeError::invalid_order("stop order requires a stop price")},
        {"FOK market", spot, one_way, with(market("1"), [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
         fok_on_market},
        {"FOK stop-market", usd_m, one_way,
         with(market("1"),
              [](auto& r) {
                  r.order_type = OrderType::StopMarket;
                  r.stop_price = Decimal::parse("-1").value();  // its sign is not tested
                  r.time_in_force = TimeInForce::Fok;
              }),
         fok_on_market},
        {"spot post-only IOC", spot, one_way,
         with(limit("1", "1"),
              [](auto& r) {
                  r.post_only = true;
                  r.time_in_force = TimeInForce::Ioc;
              }),
         spot_post_only},
        {"usd-m post-only FOK", usd_m, one_way,
         with(limit("1", "1"),
              [](auto& r) {
                  r.post_only = true;
                  r.time_in_force = TimeInForce::Fok;
              }),
         futures_post_only},
        {"spot reduce-only", spot, one_way, with(market("1"), [](auto& r) { r.reduce_only = true; }), reduce_on_spot},
        {"spot reduce-only in hedge mode", spot, PositionMode::Hedge,
         with(market("1"), [](auto& r) { r.reduce_only = true; }), reduce_on_spot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is scripted: any request would fail the test.
        EXPECT_EQ(client(c.market, c.mode).place_order(c.request), fail(c.error));
    }
    EXPECT_TRUE(script.received().empty());
}

TEST_F(BinanceOrders, PlacedOrderComesBackFromTheReply) {
    const std::string query =
        "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.01&price=30000.5&timeInForce=GTC&newOrderRespType=RESULT";
    expect(HttpMethod::Post, kSpot, "/api/v3/order", query, std::string(kRestingLimit));
    Order expected;
    expected.id = "28";
    expected.client_order_id = "6gCrw2kRUAF9CvJDGP16IP";
    expected.symbol = btc_usdt;
    expected.side = Side::Buy;
    expected.order_type = OrderType::Limit;
    expected.status = OrderStatus::New;
    expected.quantity = dec("0.01");
    expected.filled_quantity = dec("0");
    expected.price = dec("30000.5");
    EXPECT_EQ(spot().place_order(limit("0.010", "30000.50")), expected);

    // The short acknowledgement holds no order state: decoding it fails.
    expect(HttpMethod::Post, kSpot, "/api/v3/order", query,
           R"({"symbol":"BTCUSDT","orderId":28,"orderListId":-1,"clientOrderId":"x","transactTime":1})");
    EXPECT_EQ(spot().place_order(limit("0.010", "30000.50")),
              fail(ExchangeError::deserialization("missing field `side` at line 1 column 87")));
    // Venue refusals arrive through the error mapping.
    expect(HttpMethod::Post, kSpot, "/api/v3/order", query,
           http_reply(400, R"({"code":-2010,"msg":"Order would immediately match and take."})"));
    EXPECT_EQ(spot().place_order(limit("0.010", "30000.50")),
              fail(ExchangeError::order_rejected("-2010", "Order would immediately match and take.")));
}

// ---- Read-back maps ---------------------------------------------------------------

TEST(BinanceReadBack, TextsMapWholeAndCaseSensitively) {
    EXPECT_EQ(binance::parse_side("BUY"), Side::Buy);
    EXPECT_EQ(binance::parse_side("SELL"), Side::Sell);
    EXPECT_EQ(binance::parse_side("buy"), fail(ExchangeError::deserialization("unknown side buy")));

    struct StatusCase {
        std::string_view text;
        Result<OrderStatus> status;
    };
    const StatusCase statuses[] = {
        {"NEW", OrderStatus::New},
        // An order-list leg waiting for its working leg is on the books.
        {"PENDING_NEW", OrderStatus::New},
        {"PARTIALLY_FILLED", OrderStatus::PartiallyFilled},
        {"FILLED", OrderStatus::Filled},
        {"CANCELED", OrderStatus::Canceled},
        {"PENDING_CANCEL", OrderStatus::Canceled},
        {"REJECTED", OrderStatus::Rejected},
        {"EXPIRED", OrderStatus::Expired},
        {"EXPIRED_IN_MATCH", OrderStatus::Expired},
        {"new", fail(ExchangeError::deserialization("unknown status new"))},
        {"NEW ", fail(ExchangeError::deserialization("unknown status NEW "))},
    };
    for (const StatusCase& c : statuses) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(binance::parse_status(c.text), c.status);
    }

    // TAKE_PROFIT triggers a market order on spot but a limit order on USD-M.
    struct TypeCase {
        std::string_view text;
        Result<OrderType> spot;
        Result<OrderType> usd_m;
    };
    auto unknown = [](std::string_view text) {
        return fail(ExchangeError::deserialization(fmt::format("unknown order type {}", text)));
    };
    const TypeCase types[] = {
        {"MARKET", OrderType::Market, OrderType::Market},
        {"LIMIT", OrderType::Limit, OrderType::Limit},
        {"LIMIT_MAKER", OrderType::Limit, unknown("LIMIT_MAKER")},
        {"STOP_LOSS", OrderType::StopMarket, unknown("STOP_LOSS")},
        {"STOP_LOSS_LIMIT", OrderType::StopLimit, unknown("STOP_LOSS_LIMIT")},
        {"TAKE_PROFIT", OrderType::StopMarket, OrderType::StopLimit},
        {"TAKE_PROFIT_LIMIT", OrderType::StopLimit, unknown("TAKE_PROFIT_LIMIT")},
        {"STOP_MARKET", unknown("STOP_MARKET"), OrderType::StopMarket},
        {"TAKE_PROFIT_MARKET", unknown("TAKE_PROFIT_MARKET"), OrderType::StopMarket},
        {"TRAILING_STOP_MARKET", unknown("TRAILING_STOP_MARKET"), OrderType::StopMarket},
        {"STOP", unknown("STOP"), OrderType::StopLimit},
        // The venue closing a position at market.
        {"LIQUIDATION", unknown("LIQUIDATION"), OrderType::Market},
        {"limit", unknown("limit"), unknown("limit")},
    };
    for (const TypeCase& c : types) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(binance::parse_order_type(c.text, MarketKind::Spot), c.spot);
        EXPECT_EQ(binance::parse_order_type(c.text, MarketKind::UsdMFutures), c.usd_m);
    }
}

binance::RawOrder raw_order(std::string_view executed, std::string_view quote, std::string_view average,
                            std::string_view price) {
    binance::RawOrder raw;
    raw.orderId = 7;
    raw.side = "SELL";
    raw.type = "MARKET";
    raw.status = "FILLED";
    raw.origQty = "2.00000000";
    raw.executedQty = std::string(executed);
    raw.cummulativeQuoteQty = std::string(quote);
    raw.avgPrice = std::string(average);
    raw.price = std::string(price);
    return raw;
}

TEST(BinanceOrderFromRaw, AveragePriceAndPriceRules) {
    const auto dec = [](std::string_view t) { return Decimal::parse(t).value(); };
    struct Case {
        std::string_view name;
        binance::RawOrder raw;
        std::optional<Decimal> average;
        std::optional<Decimal> price;
    };
    const Case cases[] = {
        {"new market order", raw_order("0.00000000", "", "", "0.00000000"), std::nullopt, std::nullopt},
        {"spot fill from the quote quantity", raw_order("2", "50", "", "0"), dec("25"), std::nullopt},
        {"avgPrice wins over the quote quantity", raw_order("2", "50", "25.5", "26"), dec("25.5"), dec("26")},
        {"avgPrice that is no number counts as zero", raw_order("2", "50", "abc", "0"), dec("25"), std::nullopt},
        {"zero avgPrice, nothing filled", raw_order("0", "0", "0.00000", "10"), std::nullopt, dec("10")},
        {"filled but no quote quantity", raw_order("2", "", "0", "0"), std::nullopt, std::nullopt},
        {"a quotient beyond the decimal range is unknown", raw_order("0.1", "79228162514264337593543950335", "", "0"),
         std::nullopt, std::nullopt},
        // Below zero the venue has no quote amount at hand.
        {"a quote quantity below zero is unknown", raw_order("2", "-1.00000000", "", "0"), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto order = order_from_raw(c.raw, Symbol::make("BTC", "USDT"), MarketKind::Spot);
        ASSERT_TRUE(order) << order.error().to_string();
        EXPECT_EQ(order->average_price, c.average);
        EXPECT_EQ(order->price, c.price);
        EXPECT_EQ(order->id, "7");
        EXPECT_EQ(order->client_order_id, std::nullopt);  // empty clientOrderId
    }
    // A quote quantity that is needed and no number fails; one not needed is not read.
    EXPECT_EQ(order_from_raw(raw_order("2", "x", "", "0"), Symbol::make("A", "B"), MarketKind::Spot),
              fail(parse_decimal("x").error()));
    EXPECT_TRUE(order_from_raw(raw_order("2", "x", "3", "0"), Symbol::make("A", "B"), MarketKind::Spot));
}

// ---- Cancel, query, open orders ----------------------------------------------------------

TEST_F(BinanceOrders, CancelAndQueryNameTheOrderById) {
    // Caller text is encoded: it cannot add parameters.
    expect(HttpMethod::Delete, kSpot, "/api/v3/order", "symbol=BTCUSDT&orderId=1%26symbol%3DETHBTC", "whatever");
    EXPECT_TRUE(spot().cancel_order(btc_usdt, "1&symbol=ETHBTC"));
    expect(HttpMethod::Delete, kSpot, "/api/v3/order", "symbol=BTCUSDT&orderId=9",
           http_reply(400, R"({"code":-2011,"msg":"Unknown order sent."})"));
    EXPECT_EQ(spot().cancel_order(btc_usdt, "9"), fail(ExchangeError::venue("-2011", "Unknown order sent.")));

    // The order carries the requested symbol whatever the record says.
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=28",
           R"({"symbol":"XRPUSDT","orderId":28,"clientOrderId":"","price":"0","origQty":"5","executedQty":"5",)"
           R"("avgPrice":"1.5","cumQuote":"7.5","status":"FILLED","type":"STOP_MARKET","side":"SELL"})");
    auto order = usd_m().query_order(btc_usdt, "28");
    ASSERT_TRUE(order) << order.error().to_string();
    EXPECT_EQ(order->symbol, btc_usdt);
    EXPECT_EQ(order->order_type, OrderType::StopMarket);
    EXPECT_EQ(order->status, OrderStatus::Filled);
    EXPECT_EQ(order->average_price, dec("1.5"));
}

TEST_F(BinanceOrders, OpenOrdersTakeTheirSymbolFromTheRequestOrTheRecord) {
    const std::string records =
        R"([{"symbol":"ETHBTC","orderId":1,"price":"0.05","origQty":"1","executedQty":"0","status":"NEW",)"
        R"("type":"LIMIT_MAKER","side":"SELL"},)"
        R"({"symbol":"BNBUSD","orderId":2,"price":"0","origQty":"3","executedQty":"1","status":"PARTIALLY_FILLED",)"
        R"("type":"STOP_LOSS","side":"BUY"}])";
    expect(HttpMethod::Get, kSpot, "/api/v3/openOrders", "", records);
    auto all = spot().open_orders(std::nullopt);
    ASSERT_TRUE(all) << all.error().to_string();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].symbol, Symbol::make("ETH", "BTC"));
    EXPECT_EQ((*all)[0].order_type, OrderType::Limit);
    EXPECT_EQ((*all)[1].symbol, Symbol::make("BN", "BUSD"));
    EXPECT_EQ((*all)[1].order_type, OrderType::StopMarket);

    expect(HttpMethod::Get, kSpot, "/api/v3/openOrders", "symbol=BTCUSDT", records);
    auto mine = spot().open_orders(btc_usdt);
    ASSERT_TRUE(mine);
    for (const Order& o : *mine) EXPECT_EQ(o.symbol, btc_usdt);

    // One futures conditional among them does not fail the list.
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/openOrders", "symbol=BTCUSDT",
           R"([{"orderId":3,"price":"0","origQty":"1","executedQty":"0","status":"NEW","type":"TRAILING_STOP_MARKET",)"
           R"("side":"SELL"},{"orderId":4,"price":"9","origQty":"1","executedQty":"0","status":"NEW","type":"LIMIT",)"
           R"("side":"BUY"}])");
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/openAlgoOrders", "symbol=BTCUSDT", "[]");
    auto futures = usd_m().open_orders(btc_usdt);
    ASSERT_TRUE(futures) << futures.error().to_string();
    EXPECT_EQ(futures->size(), 2u);

    // A record that does not convert fails the whole list.
    expect(HttpMethod::Get, kSpot, "/api/v3/openOrders", "",
           R"([{"orderId":1,"price":"1","origQty":"1","executedQty":"0","status":"NEW","type":"LIMIT","side":"BUY"},)"
           R"({"orderId":2,"price":"1","origQty":"1","executedQty":"0","status":"HELD","type":"LIMIT","side":"BUY"}])");
    EXPECT_EQ(spot().open_orders(std::nullopt), fail(ExchangeError::deserialization("unknown status HELD")));
    expect(HttpMethod::Get, kSpot, "/api/v3/openOrders", "", R"({"orderId":1})");
    EXPECT_EQ(spot().open_orders(std::nullopt),
              fail(ExchangeError::deserialization("invalid type: map, expected a sequence at line 1 column 0")));
}

// ---- Balances --------------------------------------------------------------------------

TEST_F(BinanceOrders, BalancesForSpotAndUsdM) {
    expect(HttpMethod::Get, kSpot, "/api/v3/account", "",
           R"({"makerCommission":15,"balances":[{"asset":"BTC","free":"4723846.89208129","locked":"0.00000000"},)"
           R"({"asset":"LTC","free":"0.00000000","locked":"0.00000000"}]})");
    EXPECT_EQ(spot().balances(), (std::vector<Balance>{{"BTC", dec("4723846.89208129"), dec("0")},
                                                       {"LTC", dec("0"), dec("0")}}));

    expect(HttpMethod::Get, kUsdM, "/fapi/v2/balance", "",
           R"([{"accountAlias":"SgsR","asset":"USDT","balance":"10","crossWalletBalance":"10",)"
           R"("availableBalance":"7.5"},{"asset":"BNB","balance":"0.000","availableBalance":"0"}])");
    EXPECT_EQ(usd_m().balances(),
              (std::vector<Balance>{{"USDT", dec("7.5"), dec("2.5")}, {"BNB", dec("0"), dec("0")}}));

    struct Case {
        std::string_view body;
        ExchangeError error;
    };
    const Case failures[] = {
        {R"([{"asset":"USDT","balance":"x","availableBalance":"y"}])", parse_decimal("x").error()},
        {R"([{"asset":"USDT","balance":"1","availableBalance":"y"}])", parse_decimal("y").error()},
        // balance minus available does not fit a decimal.
        {R"([{"asset":"USDT","balance":"79228162514264337593543950335","availableBalance":"-1"}])",
         ExchangeError::deserialization("locked amount of USDT is out of range")},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.body);
        expect(HttpMethod::Get, kUsdM, "/fapi/v2/balance", "", std::string(c.body));
        EXPECT_EQ(usd_m().balances(), fail(c.error));
    }
}

}  // namespace
}  // namespace tolvan
