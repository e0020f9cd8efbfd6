// Gate order placement through the scripted transport: the body of every
// order shape (byte for byte, keys sorted), the refusals that send nothing,
// the contract count, the price-order replies, and both order readers.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "exchanges/gate/client.hpp"
#include "exchanges/gate/orders.hpp"
#include "exchanges/helpers.hpp"
#include "support/fakes.hpp"
#include "support/gate_signed.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::limit;
using testing::market;
using testing::order_of;
using testing::with;

constexpr std::string_view kSpotOrderReply =
    R"({"id":"12332324","text":"t-123456","create_time":"1548000000","status":"open","currency_pair":"BTC_USDT",)"
    R"("type":"limit","account":"spot","side":"buy","amount":"0.01","price":"25000.5","left":"0.01",)"
    R"("filled_amount":"0","avg_deal_price":"0"})";
constexpr std::string_view kFuturesOrderReply =
    R"({"id":15675394,"contract":"BTC_USDT","size":2,"left":2,"price":"100","fill_price":"0","status":"open",)"
    R"("tif":"gtc","text":"api"})";
constexpr std::string_view kPriceOrderReply = R"({"id":1432329})";

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

OrderRequest stop_limit(std::string_view quantity, std::string_view price, std::string_view stop, Side side) {
    return with(order_of(OrderType::StopLimit, quantity, price, side), [&](auto& r) { r.stop_price = dec(stop); });
}

OrderRequest stop_market(std::string_view quantity, std::string_view stop, Side side) {
    return with(order_of(OrderType::StopMarket, quantity, std::nullopt, side),
                [&](auto& r) { r.stop_price = dec(stop); });
}

class GateOrders : public testing::GateSignedTest {};

TEST_F(GateOrders, EachOrderShapeSendsItsBody) {
    struct Case {
        std::string_view name;
        MarketKind market;
        PositionMode mode;
        OrderRequest request;
        std::string_view path;
        std::string_view body;
    };
    const MarketKind spot = MarketKind::Spot;
    const MarketKind usd_m = MarketKind::UsdMFutures;
    const PositionMode one_way = PositionMode::OneWay;
    const PositionMode hedge = PositionMode::Hedge;
    const std::string_view spot_path = "/api/v4/spot/orders";
    const std::string_view futures_path = "/api/v4/futures/usdt/orders";
    const std::string_view spot_price_path = "/api/v4/spot/price_orders";
    const std::string_view futures_price_path = "/api/v4/futures/usdt/price_orders";
    const Case cases[] = {
        // Spot.
        {"spot limit buy, decimals normalised, no time in force", spot, one_way, limit("0.0100", "25000.50"),
         spot_path, R"({"amount":"0.01","currency_pair":"BTC_USDT","price":"25000.5","side":"buy","type":"limit"})"},
        {"spot limit IOC with a client id", spot, one_way,
         with(limit("1", "10", Side::Sell),
              [](auto& r) {
                  r.time_in_force = TimeInForce::Ioc;
                  r.client_order_id = "abc";
              }),
         spot_path,
         R"({"amount":"1","currency_pair":"BTC_USDT","price":"10","side":"sell","text":"t-abc","time_in_force":"ioc",)"
         R"("type":"limit"})"},
        {"spot limit FOK, a t- id unchanged", spot, one_way,
         with(limit("1", "10"),
              [](auto& r) {
                  r.time_in_force = TimeInForce::Fok;
                  r.client_order_id = "t-abc";
              }),
         spot_path,
         R"({"amount":"1","currency_pair":"BTC_USDT","price":"10","side":"buy","text":"t-abc","time_in_force":"fok",)"
         R"("type":"limit"})"},
        {"spot post-only is poc; a one-letter id is prefixed", spot, one_way,
         with(limit("1", "10"),
              [](auto& r) {
                  r.post_only = true;
                  r.client_order_id = "t";
              }),
         spot_path,
         R"({"amount":"1","currency_pair":"BTC_USDT","price":"10","side":"buy","text":"t-t","time_in_force":"poc",)"
         R"("type":"limit"})"},
        {"an empty client id is sent as t-", spot, one_way, with(limit("1", "10"), [](auto& r) { r.client_order_id = ""; }),
         spot_path, R"({"amount":"1","currency_pair":"BTC_USDT","price":"10","side":"buy","text":"t-","type":"limit"})"},
        {"expire maker is co", spot, one_way,
         with(limit("1", "10"), [](auto& r) { r.stp = SelfTradePrevention::ExpireMaker; }), spot_path,
         R"({"amount":"1","currency_pair":"BTC_USDT","price":"10","side":"buy","stp_act":"co","type":"limit"})"},
        {"expire taker is cn", spot, one_way,
         with(limit("1", "10"), [](auto& r) { r.stp = SelfTradePrevention::ExpireTaker; }), spot_path,
         R"({"amount":"1","currency_pair":"BTC_USDT","price":"10","side":"buy","stp_act":"cn","type":"limit"})"},
        {"expire both is cb", spot, one_way,
         with(limit("1", "10"), [](auto& r) { r.stp = SelfTradePrevention::ExpireBoth; }), spot_path,
         R"({"amount":"1","currency_pair":"BTC_USDT","price":"10","side":"buy","stp_act":"cb","type":"limit"})"},
        {"a spot market sell asks for ioc", spot, one_way, market("0.50", Side::Sell), spot_path,
         R"({"amount":"0.5","currency_pair":"BTC_USDT","side":"sell","time_in_force":"ioc","type":"market"})"},
        {"a spot market sell keeps FOK", spot, one_way,
         with(market("1", Side::Sell), [](auto& r) { r.time_in_force = TimeInForce::Fok; }), spot_path,
         R"({"amount":"1","currency_pair":"BTC_USDT","side":"sell","time_in_force":"fok","type":"market"})"},
        {"client text is written by the JSON writer", spot, one_way,
         with(limit("1", "10"), [](auto& r) { r.client_order_id = "a\"b"; }), spot_path,
         R"({"amount":"1","currency_pair":"BTC_USDT","price":"10","side":"buy","text":"t-a\"b","type":"limit"})"},
        // Futures: contracts, ties to even.
        {"futures limit buy of 2.5 is 2 contracts", usd_m, one_way, limit("2.5", "100"), futures_path,
         R"({"contract":"BTC_USDT","price":"100","reduce_only":false,"size":2})"},
        {"futures limit sell of 2.5 is -2", usd_m, one_way, limit("2.5", "100", Side::Sell), futures_path,
         R"({"contract":"BTC_USDT","price":"100","reduce_only":false,"size":-2})"},
        {"3.5 is 4, post-only is poc, client text", usd_m, one_way,
         with(limit("3.5", "100.10"),
              [](auto& r) {
                  r.post_only = true;
                  r.client_order_id = "x";
                  r.stp = SelfTradePrevention::ExpireBoth;  // not carried on futures
              }),
         futures_path, R"({"contract":"BTC_USDT","price":"100.1","reduce_only":false,"size":4,"text":"t-x","tif":"poc"})"},
        {"futures market: zero price and ioc", usd_m, one_way, market("1"), futures_path,
         R"({"contract":"BTC_USDT","price":"0","reduce_only":false,"size":1,"tif":"ioc"})"},
        {"a post-only futures market order is sent the same way", usd_m, one_way,
         with(market("1"),
              [](auto& r) {
                  r.post_only = true;
                  r.time_in_force = TimeInForce::Ioc;
              }),
         futures_path, R"({"contract":"BTC_USDT","price":"0","reduce_only":false,"size":1,"tif":"ioc"})"},
        {"one-way reduce-only sell keeps its count", usd_m, one_way,
         with(market("3", Side::Sell), [](auto& r) { r.reduce_only = true; }), futures_path,
         R"({"contract":"BTC_USDT","price":"0","reduce_only":true,"size":-3,"tif":"ioc"})"},
        {"hedge reduce-only sell closes the long", usd_m, hedge,
         with(market("3", Side::Sell), [](auto& r) { r.reduce_only = true; }), futures_path,
         R"({"auto_size":"close_long","contract":"BTC_USDT","price":"0","reduce_only":true,"size":0,"tif":"ioc"})"},
        {"hedge reduce-only limit buy closes the short", usd_m, hedge,
         with(limit("2", "90"), [](auto& r) { r.reduce_only = true; }), futures_path,
         R"({"auto_size":"close_short","contract":"BTC_USDT","price":"90","reduce_only":true,"size":0})"},
        {"hedge without reduce-only is plain", usd_m, hedge, limit("2", "90"), futures_path,
         R"({"contract":"BTC_USDT","price":"90","reduce_only":false,"size":2})"},
        // Price-triggered orders.
        {"spot stop-limit sell", spot, one_way,
         with(stop_limit("1.50", "9.0", "10.00", Side::Sell),
              [](auto& r) {
                  r.client_order_id = "kept-home";
                  r.time_in_force = TimeInForce::Ioc;
              }),
         spot_price_path,
         R"({"market":"BTC_USDT","put":{"account":"normal","amount":"1.5","price":"9","side":"sell",)"
         R"("time_in_force":"gtc","type":"limit"},"trigger":{"expiration":0,"price":"10","rule":"<="}})"},
        {"spot stop-limit buy", spot, one_way, stop_limit("1", "11", "10", Side::Buy), spot_price_path,
         R"({"market":"BTC_USDT","put":{"account":"normal","amount":"1","price":"11","side":"buy",)"
         R"("time_in_force":"gtc","type":"limit"},"trigger":{"expiration":0,"price":"10","rule":">="}})"},
        {"futures stop-market buy: zero price at ioc", usd_m, one_way,
         with(stop_market("1", "10", Side::Buy), [](auto& r) { r.client_order_id = "unsent"; }), futures_price_path,
         R"({"initial":{"contract":"BTC_USDT","price":"0","reduce_only":false,"size":1,"tif":"ioc"},)"
         R"("trigger":{"price":"10","price_type":0,"rule":1,"strategy_type":0}})"},
        {"futures stop-limit sell, one-way reduce-only", usd_m, one_way,
         with(stop_limit("2", "9", "10", Side::Sell), [](auto& r) { r.reduce_only = true; }), futures_price_path,
         R"({"initial":{"contract":"BTC_USDT","price":"9","reduce_only":true,"size":-2},)"
         R"("trigger":{"price":"10","price_type":0,"rule":2,"strategy_type":0}})"},
        {"futures stop-market sell, hedge reduce-only closes the long", usd_m, hedge,
         with(stop_market("2", "10", Side::Sell), [](auto& r) { r.reduce_only = true; }), futures_price_path,
         R"({"initial":{"auto_size":"close_long","contract":"BTC_USDT","price":"0","reduce_only":true,"size":0,)"
         R"("tif":"ioc"},"trigger":{"price":"10","price_type":0,"rule":2,"strategy_type":0}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool futures = c.market == usd_m;
        const bool price_order = c.path == spot_price_path || c.path == futures_price_path;
        expect(HttpMethod::Post, c.path, "", c.body,
               std::string(price_order ? kPriceOrderReply : futures ? kFuturesOrderReply : kSpotOrderReply));
        EXPECT_TRUE(client(c.market, c.mode).place_order(c.request));
    }
}

TEST_F(GateOrders, RefusalsComeBeforeAnyRequest) {
    const std::string_view venue = "Gate.io";
    const ExchangeError reduce_on_spot = unsupported_on_order_path(
        venue, "reduce_only on a spot order", "spot holds balances, not positions, and has none to reduce");
    const ExchangeError market_buy = unsupported_on_order_path(venue, "a spot market buy sized in the base asset",
                                                               "Gate reads a market buy's amount in the quote currency");
    const ExchangeError spot_stop_market = unsupported_on_order_path(
        venue, "a spot stop-market order",
        "Gate's spot price order can only place a limit, and choosing one here would decide how much slippage the "
        "caller's stop may take");
    const ExchangeError fok_market = unsupported_on_order_path(venue, "a FOK time-in-force on a futures market order",
                                                               "the futures market order is a zero-price IOC");
    const ExchangeError post_only_tif =
        unsupported_on_order_path(venue, "post_only together with a non-GTC time-in-force",
                                  "`poc` is Gate's post-only and is itself a time-in-force");
    const ExchangeError no_contracts = ExchangeError::invalid_order("futures size rounds to zero contracts");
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
    const PositionMode hedge = PositionMode::Hedge;
    const Case cases[] = {
        {"reduce-only on spot", spot, one_way, with(limit("1", "1"), [](auto& r) { r.reduce_only = true; }),
         reduce_on_spot},
        {"reduce-only on spot comes before the amounts", spot, one_way,
         with(limit("0", "1"), [](auto& r) { r.reduce_only = true; }), reduce_on_spot},
        {"zero quantity", usd_m, one_way, market("0.000"), ExchangeError::invalid_order("quantity must be positive")},
        {"negative quantity", spot, one_way, limit("-1", "1"), ExchangeError::invalid_order("quantity must be positive")},
        {"limit without price", spot, one_way, with(limit("1", "1"), [](auto& r) { r.price.reset(); }),
         ExchangeError::invalid_order("limit order requires a price")},
        {"limit price zero", usd_m, one_way, limit("1", "0"), ExchangeError::invalid_order("price must be positive")},
        {"stop-limit without price", usd_m, one_way, order_of(OrderType::StopLimit, "1"),
         ExchangeError::invalid_order("limit order requires a price")},
        {"stop without a stop price", usd_m, one_way, order_of(OrderType::StopMarket, "1"),
         ExchangeError::invalid_order("stop order requires a stop price")},
        {"a spot market buy", spot, one_way, market("1"), market_buy},
        {"a spot market buy with zero quantity fails the amount first", spot, one_way, market("0"),
         ExchangeError::invalid_order("quantity must be positive")},
        {"a spot market buy is refused before its time in force", spot, one_way,
         with(market("1"),
              [](auto& r) {
                  r.post_only = true;
                  r.time_in_force = TimeInForce::Ioc;
              }),
         market_buy},
        {"0.5 contracts round to none", usd_m, one_way, limit("0.5", "1"), no_contracts},
        {"0.4 contracts round to none", usd_m, one_way, market("0.4", Side::Sell), no_contracts},
        {"the closing form counts its contracts too", usd_m, hedge,
         with(market("0.4", Side::Sell), [](auto& r) { r.reduce_only = true; }), no_contracts},
        {"a count beyond 64 bits", usd_m, one_way, limit("9223372036854775808", "1"), no_contracts},
        {"a futures stop rounding to none", usd_m, one_way, stop_market("0.2", "10", Side::Buy), no_contracts},
        {"contracts are counted before FOK is refused", usd_m, one_way,
         with(market("0.4"), [](auto& r) { r.time_in_force = TimeInForce::Fok; }), no_contracts},
        {"a spot stop-market", spot, one_way, stop_market("1", "10", Side::Sell), spot_stop_market},
        {"a futures market FOK", usd_m, one_way,
         with(market("1"), [](auto& r) { r.time_in_force = TimeInForce::Fok; }), fok_market},
        {"futures post-only IOC", usd_m, one_way,
         with(limit("1", "1"),
              [](auto& r) {
                  r.post_only = true;
                  r.time_in_force = TimeInForce::Ioc;
              }),
         post_only_tif},
        {"spot post-only FOK", spot, one_way,
         with(limit("1", "1"),
              [](auto& r) {
                  r.post_only = true;
                  r.time_in_force = TimeInForce::Fok;
              }),
         post_only_tif},
        {"a spot post-only market sell with IOC", spot, one_way,
         with(market("1", Side::Sell),
              [](auto& r) {
                  r.post_only = true;
                  r.time_in_force = TimeInForce::Ioc;
              }),
         post_only_tif},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client(c.market, c.mode).place_order(c.request), fail(c.error));
    }
    EXPECT_TRUE(script.received().empty());
}

TEST(GateContractSize, RoundsHalvesToEvenWithinSixtyFourBits) {
    const Result<std::int64_t> none = fail(ExchangeError::invalid_order("futures size rounds to zero contracts"));
    struct Case {
        std::string_view quantity;
        Side side;
        Result<std::int64_t> count;
    };
    const Case cases[] = {
        {"2.5", Side::Buy, 2},
        {"2.5", Side::Sell, -2},
        {"1.5", Side::Buy, 2},
        {"3.5", Side::Sell, -4},
        {"2.500001", Side::Buy, 3},
        {"2.49", Side::Buy, 2},
        {"7.0000", Side::Sell, -7},
        {"0.5", Side::Buy, none},
        {"0.4", Side::Sell, none},
        {"0.51", Side::Buy, 1},
        {"9223372036854775807", Side::Sell, std::numeric_limits<std::int64_t>::min() + 1},
        {"9223372036854775807.4", Side::Buy, std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775807.5", Side::Buy, none},
        {"79228162514264337593543950335", Side::Buy, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quantity);
        EXPECT_EQ(gate::contract_size(dec(c.quantity), c.side), c.count);
    }
}

Order order(std::string id, std::optional<std::string> client, Side side, OrderType type, OrderStatus status,
            std::string_view quantity, std::string_view filled, std::optional<std::string_view> price,
            std::optional<std::string_view> average) {
    Order o;
    o.id = std::move(id);
    o.client_order_id = std::move(client);
    o.symbol = Symbol::make("BTC", "USDT");
    o.side = side;
    o.order_type = type;
    o.status = status;
    o.quantity = dec(quantity);
    o.filled_quantity = dec(filled);
    if (price) o.price = dec(*price);
    if (average) o.average_price = dec(*average);
    return o;
}

TEST(GateOrderReaders, SpotRecordsReadAsOrders) {
    const auto raw = [](std::string_view status, std::string_view amount, std::string_view filled,
                        std::string_view left) {
        return gate::RawOrder{"7", "", "buy", "limit", std::string(status), std::string(amount),
                              std::string(filled), std::string(left), "", ""};
    };
    struct Case {
        std::string_view name;
        gate::RawOrder raw;
        Result<Order> expected;
    };
    const auto b = Side::Buy;
    const auto l = OrderType::Limit;
    const Case cases[] = {
        {"without filled_amount: amount less left", raw("open", "5", "", "2"),
         order("7", {}, b, l, OrderStatus::PartiallyFilled, "5", "3", {}, {})},
        {"filled_amount null reads as nothing filled", raw("open", "5", "null", "2"),
         order("7", {}, b, l, OrderStatus::New, "5", "0", {}, {})},
        {"an unreadable filled_amount reads as nothing filled", raw("open", "5", "x", ""),
         order("7", {}, b, l, OrderStatus::New, "5", "0", {}, {})},
        {"filled_amount trimmed", raw("open", "5", " 1.5 ", "9"),
         order("7", {}, b, l, OrderStatus::PartiallyFilled, "5", "1.5", {}, {})},
        {"neither: nothing filled", raw("open", "5", "", ""), order("7", {}, b, l, OrderStatus::New, "5", "0", {}, {})},
        {"an unreadable left counts as zero", raw("open", "5", "", "?"),
         order("7", {}, b, l, OrderStatus::PartiallyFilled, "5", "5", {}, {})},
        {"closed is filled whatever was filled", raw("closed", "5", "0", ""),
         order("7", {}, b, l, OrderStatus::Filled, "5", "0", {}, {})},
        {"cancelled", raw("cancelled", "5", "1", ""), order("7", {}, b, l, OrderStatus::Canceled, "5", "1", {}, {})},
        {"an unknown status", raw("done", "5", "", ""),
         fail(ExchangeError::deserialization("unknown status done"))},
        {"amounts beyond the decimal range", raw("open", "79228162514264337593543950335", "", "-1"),
         fail(ExchangeError::deserialization("order amounts out of range"))},
        {"an unreadable amount", raw("open", "five", "1", ""),
         fail(ExchangeError::deserialization("invalid decimal \"five\": Invalid decimal: unknown character"))},
        {"the text is the client id, prices only when positive",
         gate::RawOrder{"8", "t-abc", "sell", "market", "closed", "2", "2", "0", "0", "30.50"},
         order("8", "t-abc", Side::Sell, OrderType::Market, OrderStatus::Filled, "2", "2", {}, "30.50")},
        {"an unknown side", gate::RawOrder{"8", "", "short", "limit", "open", "2", "", "", "", ""},
         fail(ExchangeError::deserialization("unknown side short"))},
        {"an unknown type", gate::RawOrder{"8", "", "buy", "stop", "open", "2", "", "", "", ""},
         fail(ExchangeError::deserialization("unknown order type stop"))},
        {"the status is read before the side", gate::RawOrder{"8", "", "short", "limit", "new", "2", "", "", "", ""},
         fail(ExchangeError::deserialization("unknown status new"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gate::parse_order(c.raw, Symbol::make("BTC", "USDT")), c.expected);
    }
}

TEST(GateOrderReaders, FuturesRecordsReadAsOrders) {
    struct Case {
        std::string_view name;
        gate::RawFuturesOrder raw;
        Result<Order> expected;
    };
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const Case cases[] = {
        {"a sell of 10 with 4 left, cancelled", {1, -10, -4, "100", "99.5", "finished", "cancelled", ""},
         order("1", {}, Side::Sell, OrderType::Limit, OrderStatus::Canceled, "10", "6", "100", "99.5")},
        {"finished as filled", {2, 3, 0, "0", "101", "finished", "filled", "t-x"},
         order("2", "t-x", Side::Buy, OrderType::Market, OrderStatus::Filled, "3", "3", {}, "101")},
        {"open, partly filled", {3, 3, 1, "", "", "open", "", ""},
         order("3", {}, Side::Buy, OrderType::Market, OrderStatus::PartiallyFilled, "3", "2", {}, {})},
        {"open, nothing filled", {4, 3, 3, "5", "", "open", "", ""},
         order("4", {}, Side::Buy, OrderType::Limit, OrderStatus::New, "3", "0", "5", {})},
        {"the most negative size", {5, kMin, 0, "null", "-1", "open", "", ""},
         order("5", {}, Side::Sell, OrderType::Limit, OrderStatus::PartiallyFilled, "9223372036854775808",
               "9223372036854775808", {}, {})},
        {"an unknown status", {6, 1, 0, "", "", "closed", "", ""},
         fail(ExchangeError::deserialization("unknown status closed"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gate::parse_futures_order(c.raw, Symbol::make("BTC", "USDT")), c.expected);
    }
}

TEST(GateOrderReaders, PositivePricesOnly) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> price;
    };
    const Case cases[] = {{"", {}},   {"null", {}}, {" 0 ", {}}, {"-1", {}},
                          {"abc", {}}, {"1e2", "100"}, {" 2.50 ", "2.50"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(positive_decimal(c.text), c.price ? std::optional<Decimal>(dec(*c.price)) : std::nullopt);
    }
}

TEST_F(GateOrders, PlacedOrdersReadBackFromTheirReplies) {
    struct Case {
        std::string_view name;
        MarketKind market;
        OrderRequest request;
        std::string_view path;
        std::string_view body;
        std::string_view reply;
        Result<Order> expected;
    };
    const std::string_view spot_body =
        R"({"amount":"0.01","currency_pair":"BTC_USDT","price":"25000.5","side":"buy","type":"limit"})";
    const std::string_view stop_body =
        R"({"initial":{"contract":"BTC_USDT","price":"0","reduce_only":false,"size":1,"tif":"ioc"},)"
        R"("trigger":{"price":"10","price_type":0,"rule":1,"strategy_type":0}})";
    const OrderRequest stop = with(stop_market("1", "10", Side::Buy), [](auto& r) { r.client_order_id = "c1"; });
    const auto stop_order = [&](std::string id) {
        Order o = order(std::move(id), "c1", Side::Buy, OrderType::StopMarket, OrderStatus::New, "1", "0", {}, {});
        return o;
    };
    const Case cases[] = {
        {"a spot order", MarketKind::Spot, limit("0.0100", "25000.50"), "/api/v4/spot/orders", spot_body,
         kSpotOrderReply,
         order("12332324", "t-123456", Side::Buy, OrderType::Limit, OrderStatus::New, "0.01", "0", "25000.5", {})},
        {"a spot reply that is no order", MarketKind::Spot, limit("0.0100", "25000.50"), "/api/v4/spot/orders",
         spot_body, R"({"id":"1"})", fail(ExchangeError::deserialization("missing field `side`"))},
        {"a futures order", MarketKind::UsdMFutures, limit("2", "100"), "/api/v4/futures/usdt/orders",
         R"({"contract":"BTC_USDT","price":"100","reduce_only":false,"size":2})", kFuturesOrderReply,
         order("15675394", "api", Side::Buy, OrderType::Limit, OrderStatus::New, "2", "0", "100", {})},
        {"an integer price-order id", MarketKind::UsdMFutures, stop, "/api/v4/futures/usdt/price_orders", stop_body,
         R"({"id":77})", stop_order("77")},
        {"a string price-order id", MarketKind::UsdMFutures, stop, "/api/v4/futures/usdt/price_orders", stop_body,
         R"({"id":"p-9"})", stop_order("p-9")},
        {"another id value as its JSON text", MarketKind::UsdMFutures, stop, "/api/v4/futures/usdt/price_orders",
         stop_body, R"({"id":[1]})", stop_order("[1]")},
        {"a reply without id", MarketKind::UsdMFutures, stop, "/api/v4/futures/usdt/price_orders", stop_body, "{}",
         stop_order("")},
        {"a reply that is no object", MarketKind::UsdMFutures, stop, "/api/v4/futures/usdt/price_orders", stop_body,
         "[77]", stop_order("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect(HttpMethod::Post, c.path, "", c.body, std::string(c.reply));
        EXPECT_EQ(client(c.market).place_order(c.request), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
