// KuCoin order entry, queries, balances, positions, batches and OCO orders
// through the scripted transport: every body byte for byte, every refusal
// with nothing sent, and the reading of the venue's order records.
#include <gtest/gtest.h>

#include <cmath>

#include "exchanges/helpers.hpp"
#include "exchanges/kucoin/client.hpp"
#include "exchanges/venue_texts.hpp"
#include "support/fakes.hpp"
#include "support/kucoin_rest.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::kucoin_ok;
using testing::kKucoinTime;
using testing::limit;
using testing::market;
using testing::order_of;
using testing::with;

// The run of 27 spaces is part of the text.
const std::string kHedge =
    "KuCoin Futures is one-way only; PositionMode::Hedge cannot be                           expressed on its orders";
// The first id a client makes up: the fixed random part and counter 0.
constexpr std::string_view kFirstId = "tvex-0123456789abcdef-0";

enum class Kind { Spot, Futures, Hedge };

class KucoinOrders : public testing::KucoinRestTest {
protected:
    kucoin::KucoinClient& make(Kind kind) {
        switch (kind) {
            case Kind::Spot: return spot();
            case Kind::Futures: return futures();
            case Kind::Hedge: return client(MarketKind::UsdMFutures, testing::kucoin_credentials(), PositionMode::Hedge);
        }
        return spot();
    }
    Order order(std::string id, std::optional<std::string> client_id, const OrderRequest& r) {
        return placed_order(r, std::move(id), std::move(client_id));
    }
};

OrderRequest stop(OrderType type, Side side, std::string_view quantity, std::optional<std::string_view> price,
                  std::string_view stop_price) {
    return with(order_of(type, quantity, price, side),
                [&](OrderRequest& r) { r.stop_price = Decimal::parse(stop_price).value(); });
}

TEST_F(KucoinOrders, APublishedSpotLimitBuySignsAsComputedIndependently) {
    kucoin::KucoinClient& kc = spot();
    const std::string body =
        R"({"clientOid":"tvex-0123456789abcdef-0","price":"30000","side":"buy","size":"0.5","symbol":"BTC-USDT","type":"limit"})";
    expect_signed(false, HttpMethod::Post, "/api/v1/orders", "", body, kucoin_ok(R"({"orderId":"5bd6e9286d99522a52e458de"})"));
    auto placed = kc.place_order(limit("0.5000", "30000.00"));
    ASSERT_TRUE(placed.has_value());
    // Signed with Python's hmac and base64 modules over the same text.
    EXPECT_EQ(script.received().at(0).headers.at(1),
              (Header{"KC-API-SIGN", "10Uw/Z8Odd+dDy+i7Lkf0qC7ktwQUPY9ZUqg2LtVqx4="}));
    EXPECT_EQ(placed->id, "5bd6e9286d99522a52e458de");
    EXPECT_EQ(placed->client_order_id, "tvex-0123456789abcdef-0");
    EXPECT_EQ(placed->status, OrderStatus::New);
    EXPECT_EQ(placed->price->to_string(), "30000.00");
}

TEST_F(KucoinOrders, EveryOrderFormSendsItsBody) {
    struct Case {
        std::string_view name;
        Kind kind;
        std::uint32_t leverage;
        OrderRequest order;
        std::string_view path;
        std::string_view body;
    };
    const OrderRequest buy = limit("0.5000", "30000.00");
    const Case cases[] = {
        {"spot limit buy", Kind::Spot, 0, buy, "/api/v1/orders",
         R"({"clientOid":"tvex-0123456789abcdef-0","price":"30000","side":"buy","size":"0.5","symbol":"BTC-USDT","type":"limit"})"},
        {"futures limit buy carries leverage 1 and the contract", Kind::Futures, 0, buy, "/api/v1/orders",
         R"({"clientOid":"tvex-0123456789abcdef-0","leverage":"1","price":"30000","side":"buy","size":"0.5","symbol":"XBTUSDTM","type":"limit"})"},
        {"the stored leverage", Kind::Futures, 20, market("3"), "/api/v1/orders",
         R"({"clientOid":"tvex-0123456789abcdef-0","leverage":"20","side":"buy","size":"3","symbol":"XBTUSDTM","type":"market"})"},
        {"a leverage of 0 is stored as 1", Kind::Futures, 0, market("3"), "/api/v1/orders",
         R"({"clientOid":"tvex-0123456789abcdef-0","leverage":"1","side":"buy","size":"3","symbol":"XBTUSDTM","type":"market"})"},
        {"own client id, market sell with a price sent as given", Kind::Spot, 0,
         with(market("1.500", Side::Sell),
              [](OrderRequest& r) {
                  r.client_order_id = "mine";
                  r.price = Decimal::parse("10.0").value();
              }),
         "/api/v1/orders", R"({"clientOid":"mine","price":"10","side":"sell","size":"1.5","symbol":"BTC-USDT","type":"market"})"},
        {"spot stop-limit sell is a loss stop order", Kind::Spot, 0,
         stop(OrderType::StopLimit, Side::Sell, "0.5", "29500", "29000.0"), "/api/v1/stop-order",
         R"({"clientOid":"tvex-0123456789abcdef-0","price":"29500","side":"sell","size":"0.5","stop":"loss","stopPrice":"29000","symbol":"BTC-USDT","type":"limit"})"},
        {"spot stop-market buy is an entry stop order", Kind::Spot, 0,
         stop(OrderType::StopMarket, Side::Buy, "0.5", std::nullopt, "31000"), "/api/v1/stop-order",
         R"({"clientOid":"tvex-0123456789abcdef-0","side":"buy","size":"0.5","stop":"entry","stopPrice":"31000","symbol":"BTC-USDT","type":"market"})"},
        {"futures stop-limit sell triggers down at the mark price", Kind::Futures, 0,
         stop(OrderType::StopLimit, Side::Sell, "2", "29500", "29000"), "/api/v1/orders",
         R"({"clientOid":"tvex-0123456789abcdef-0","leverage":"1","price":"29500","side":"sell","size":"2","stop":"down","stopPrice":"29000","stopPriceType":"MP","symbol":"XBTUSDTM","type":"limit"})"},
        {"futures stop-market buy triggers up", Kind::Futures, 0,
         stop(OrderType::StopMarket, Side::Buy, "2", std::nullopt, "31000"), "/api/v1/orders",
         R"({"clientOid":"tvex-0123456789abcdef-0","leverage":"1","side":"buy","size":"2","stop":"up","stopPrice":"31000","stopPriceType":"MP","symbol":"XBTUSDTM","type":"market"})"},
        {"IOC and expire taker", Kind::Spot, 0,
         with(buy,
              [](OrderRequest& r) {
                  r.time_in_force = TimeInForce::Ioc;
                  r.stp = SelfTradePrevention::ExpireTaker;
              }),
         "/api/v1/orders",
         R"({"clientOid":"tvex-0123456789abcdef-0","price":"30000","side":"buy","size":"0.5","stp":"CN","symbol":"BTC-USDT","timeInForce":"IOC","type":"limit"})"},
        {"FOK, post-only and expire maker", Kind::Spot, 0,
         with(buy,
              [](OrderRequest& r) {
                  r.time_in_force = TimeInForce::Fok;
                  r.post_only = true;
                  r.stp = SelfTradePrevention::ExpireMaker;
              }),
         "/api/v1/orders",
         R"({"clientOid":"tvex-0123456789abcdef-0","postOnly":true,"price":"30000","side":"buy","size":"0.5","stp":"CO","symbol":"BTC-USDT","timeInForce":"FOK","type":"limit"})"},
        {"futures reduce-only and expire both", Kind::Futures, 0,
         with(market("1", Side::Sell),
              [](OrderRequest& r) {
                  r.reduce_only = true;
                  r.stp = SelfTradePrevention::ExpireBoth;
              }),
         "/api/v1/orders",
         R"({"clientOid":"tvex-0123456789abcdef-0","leverage":"1","reduceOnly":true,"side":"sell","size":"1","stp":"CB","symbol":"XBTUSDTM","type":"market"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kucoin::KucoinClient& kc = make(c.kind);
        const Symbol other = Symbol::make("ETH", "USDT");
        if (c.kind != Kind::Spot) {
            ASSERT_TRUE(kc.set_leverage(other, c.leverage).has_value());
        }
        expect_signed(c.kind != Kind::Spot, HttpMethod::Post, c.path, "", c.body, kucoin_ok(R"({"orderId":"o1"})"));
        const std::optional<std::string> sent = c.order.client_order_id ? *c.order.client_order_id : std::string(kFirstId);
        EXPECT_EQ(kc.place_order(c.order), order("o1", sent, c.order));
    }
}

TEST_F(KucoinOrders, RefusalsComeBeforeAnythingIsSentAndLeaveTheCounter) {
    struct Case {
        std::string_view name;
        Kind kind;
        OrderRequest order;
        ExchangeError expected;
    };
    const ExchangeError reduce_on_spot = ExchangeError::unsupported(
        "KuCoin: reduce_only on a spot order cannot be expressed on this order path (spot holds balances, not "
        "positions, and has none to reduce);                  sending the order without it would place a different "
        "order than requested");
    const Case cases[] = {
        {"reduce-only on spot, before the quantity", Kind::Spot,
         with(market("0"), [](OrderRequest& r) { r.reduce_only = true; }), reduce_on_spot},
        {"hedge mode refuses even a negative quantity", Kind::Hedge, market("-1"), ExchangeError::unsupported(kHedge)},
        {"hedge mode refuses reduce-only too", Kind::Hedge,
         with(market("1"), [](OrderRequest& r) { r.reduce_only = true; }), ExchangeError::unsupported(kHedge)},
        {"a zero quantity", Kind::Spot, market("0"), ExchangeError::invalid_order(kQuantityNotPositive)},
        {"a limit order without a price", Kind::Futures, order_of(OrderType::Limit, "1"),
         ExchangeError::invalid_order("limit order requires a price")},
        {"a limit price of zero", Kind::Spot, limit("1", "0"), ExchangeError::invalid_order("price must be positive")},
        {"a stop order without a stop price", Kind::Spot, order_of(OrderType::StopMarket, "1"),
         ExchangeError::invalid_order("stop order requires a stop price")},
    };
    EXPECT_EQ(kHedge.size(), 111u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kucoin::KucoinClient& kc = make(c.kind);
        EXPECT_EQ(kc.place_order(c.order), fail(c.expected));
        EXPECT_EQ(kc.next_client_order_id(), kFirstId);
    }
    EXPECT_TRUE(script.received().empty());
}

// The venue signs paths unencoded: an id must read the same either way and
// name no other path segment.
TEST_F(KucoinOrders, IdsAndSymbolsBoundForASignedPathAreCheckedFirst) {
    const ExchangeError bad_id = ExchangeError::invalid_order(kOrderIdShape);
    const std::string too_long(65, 'a');
    for (const std::string_view id : {std::string_view("a/b"), std::string_view(".."), std::string_view("."),
                                      std::string_view(""), std::string_view(too_long), std::string_view("a?b=1")}) {
        SCOPED_TRACE(id);
        kucoin::KucoinClient& kc = spot();
        EXPECT_EQ(kc.cancel_order(btc_usdt, id), fail(bad_id));
        EXPECT_EQ(kc.query_order(btc_usdt, id), fail(bad_id));
        EXPECT_EQ(kc.cancel_batch(btc_usdt, {"5bd6e9286d99522a52e458de", std::string(id)}), fail(bad_id));
    }
    EXPECT_EQ(spot().open_orders(Symbol::make("B&T", "USDT")), fail(ExchangeError::invalid_symbol("B&T-USDT")));
    EXPECT_EQ(futures().open_orders(Symbol::make("B/T", "USDT")), fail(ExchangeError::invalid_symbol("B/TUSDTM")));
    EXPECT_TRUE(script.received().empty());
}

kucoin::RawOrder raw_order(std::string_view side, std::string_view type, std::string_view size) {
    kucoin::RawOrder raw;
    raw.id = "o1";
    raw.side = side;
    raw.type = type;
    raw.size = size;
    return raw;
}

TEST(KucoinOrderRecords, StatusSideTypeAndAmounts) {
    struct Case {
        std::string_view name;
        kucoin::RawOrder raw;
        Result<Order> expected;
    };
    const Symbol btc = Symbol::make("BTC", "USDT");
    auto dec = [](std::string_view t) { return Decimal::parse(t).value(); };
    auto expect = [&](OrderStatus status, std::string_view filled, std::optional<std::string_view> price,
                      std::optional<std::string> client_id = std::nullopt) {
        Order o;
        o.id = "o1";
        o.client_order_id = std::move(client_id);
        o.symbol = btc;
        o.side = Side::Buy;
        o.order_type = OrderType::Limit;
        o.status = status;
        o.quantity = dec("1");
        o.filled_quantity = dec(filled);
        if (price) o.price = dec(*price);
        return o;
    };
    auto raw = [](auto change) {
        kucoin::RawOrder r = raw_order("buy", "limit", "1");
        change(r);
        return r;
    };
    const Case cases[] = {
        {"active, nothing dealt", raw([](auto& r) { r.isActive = true; r.dealSize = "0"; }),
         expect(OrderStatus::New, "0", std::nullopt)},
        {"active, part dealt", raw([](auto& r) { r.isActive = true; r.dealSize = "0.3"; }),
         expect(OrderStatus::PartiallyFilled, "0.3", std::nullopt)},
        {"active, all dealt", raw([](auto& r) { r.isActive = true; r.dealSize = "1.0"; }),
         expect(OrderStatus::Filled, "1.0", std::nullopt)},
        {"done and cancelled", raw([](auto& r) { r.cancelExist = true; r.dealSize = "0.3"; }),
         expect(OrderStatus::Canceled, "0.3", std::nullopt)},
        {"done", raw([](auto& r) { r.dealSize = "1"; r.price = "100.5"; r.clientOid = "c1"; }),
         expect(OrderStatus::Filled, "1", "100.5", "c1")},
        {"a price of 0 is none", raw([](auto& r) { r.price = "0"; }), expect(OrderStatus::Filled, "0", std::nullopt)},
        {"a price of null is none", raw([](auto& r) { r.price = "null"; r.dealSize = "null"; }),
         expect(OrderStatus::Filled, "0", std::nullopt)},
        {"an upper-case side", raw_order("BUY", "limit", "1"),
         fail(ExchangeError::deserialization(R"(unknown side "BUY")"))},
        {"an unknown type, quoted with escapes", raw_order("sell", "stop\"limit", "1"),
         fail(ExchangeError::deserialization(R"(unknown order type "stop\"limit")"))},
        {"an unreadable size", raw_order("buy", "limit", "x"), fail(parse_decimal("x").error())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kucoin::kucoin_parse_order(btc, c.raw), c.expected);
    }
}

TEST_F(KucoinOrders, CancelQueryAndOpenOrdersOnBothMarkets) {
    auto open = [](Symbol s, std::string_view id, OrderStatus status, std::string_view quantity,
                       std::string_view filled) {
        Order o;
        o.id = id;
        o.symbol = std::move(s);
        o.side = Side::Sell;
        o.order_type = OrderType::Limit;
        o.status = status;
        o.quantity = dec(quantity);
        o.filled_quantity = dec(filled);
        o.price = dec("100");
        return o;
    };
    const std::string id = "5bd6e9286d99522a52e458de";
    const std::string path = "/api/v1/orders/" + id;

    expect_signed(false, HttpMethod::Delete, path, "", "", kucoin_ok(R"({"cancelledOrderIds":["x"]})"));
    EXPECT_TRUE(spot().cancel_order(btc_usdt, id).has_value());

    const std::string spot_item =
        R"({"id":"a","symbol":"ETH-USDT","side":"sell","type":"limit","size":"2","dealSize":"0","price":"100","isActive":true})";
    expect_signed(false, HttpMethod::Get, path, "", "", kucoin_ok(spot_item));
    EXPECT_EQ(spot().query_order(btc_usdt, id), open(btc_usdt, "a", OrderStatus::New, "2", "0"));

    // Futures sizes are contract counts sent as JSON integers.
    const std::string futures_item =
        R"({"id":"f","symbol":"ETHUSDTM","side":"sell","type":"limit","size":3,"dealSize":1,"price":"100","isActive":true})";
    expect_signed(true, HttpMethod::Get, path, "", "", kucoin_ok(futures_item));
    EXPECT_EQ(futures().query_order(btc_usdt, id), open(btc_usdt, "f", OrderStatus::PartiallyFilled, "3", "1"));

    struct Case {
        std::string_view name;
        bool futures;
        std::optional<Symbol> filter;
        std::string_view query;
        std::string reply;
        Result<std::vector<Order>> expected;
    };
    const Symbol eth = Symbol::make("ETH", "USDT");
    const Case cases[] = {
        {"spot, each symbol parsed back", false, std::nullopt, "status=active",
         kucoin_ok(fmt::format(R"({{"currentPage":1,"items":[{},{}]}})", spot_item,
                               R"({"id":"b","symbol":"WEIRD","side":"sell","type":"limit","size":"1","price":"100"})")),
         std::vector<Order>{open(eth, "a", OrderStatus::New, "2", "0"),
                            open(Symbol::make("WEIRD", ""), "b", OrderStatus::Filled, "1", "0")}},
        {"spot, filtered by the spot symbol", false, btc_usdt, "status=active&symbol=BTC-USDT",
         kucoin_ok(fmt::format(R"({{"items":[{}]}})", spot_item)),
         std::vector<Order>{open(btc_usdt, "a", OrderStatus::New, "2", "0")}},
        {"futures, filtered by the contract", true, btc_usdt, "status=active&symbol=XBTUSDTM",
         kucoin_ok(fmt::format(R"({{"items":[{}]}})", futures_item)),
         std::vector<Order>{open(btc_usdt, "f", OrderStatus::PartiallyFilled, "3", "1")}},
        {"futures, each contract read back", true, std::nullopt, "status=active",
         kucoin_ok(fmt::format(R"({{"items":[{}]}})", futures_item)),
         std::vector<Order>{open(eth, "f", OrderStatus::PartiallyFilled, "3", "1")}},
        {"one bad item fails the call", false, std::nullopt, "status=active",
         kucoin_ok(fmt::format(R"({{"items":[{},{{"id":"c","side":"hold","type":"limit","size":"1"}}]}})", spot_item)),
         fail(ExchangeError::deserialization(R"(unknown side "hold")"))},
        {"a spot size that is a number", false, std::nullopt, "status=active",
         kucoin_ok(R"({"items":[{"id":"c","side":"buy","type":"limit","size":1}]})"),
         fail(ExchangeError::deserialization("invalid type: integer `1`, expected a string"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kucoin::KucoinClient& kc = c.futures ? futures() : spot();
        expect_signed(c.futures, HttpMethod::Get, "/api/v1/orders", c.query, "", c.reply);
        EXPECT_EQ(kc.open_orders(c.filter), c.expected);
    }
}

TEST_F(KucoinOrders, BalancesOnBothMarkets) {
    auto balance = [](std::string asset, std::string_view free, std::string_view locked) {
        return Balance{std::move(asset), dec(free), dec(locked)};
    };
    struct Case {
        std::string_view name;
        bool futures;
        std::string_view path;
        std::string_view query;
        std::string reply;
        Result<std::vector<Balance>> expected;
    };
    const Case cases[] = {
        {"spot trade accounts, zeros kept, lenient amounts", false, "/api/v1/accounts", "type=trade",
         kucoin_ok(R"([{"id":"1","currency":"BTC","type":"trade","balance":"2","available":"1.5","holds":"0.5"},)"
                   R"({"currency":"USDT","available":"null","holds":""}])"),
         std::vector<Balance>{balance("BTC", "1.5", "0.5"), balance("USDT", "0", "0")}},
        {"spot, one account without a currency", false, "/api/v1/accounts", "type=trade",
         kucoin_ok(R"([{"available":"1"}])"), fail(ExchangeError::deserialization("missing field `currency`"))},
        {"futures, the USDT account overview", true, "/api/v1/account-overview", "currency=USDT",
         kucoin_ok(R"({"accountEquity":99.8999305281,"unrealisedPNL":0,"marginBalance":99.8999305281,)"
                   R"("positionMargin":0,"orderMargin":0,"frozenFunds":1.25,"availableBalance":99.8999305281,)"
                   R"("currency":"USDT"})"),
         std::vector<Balance>{balance("USDT", "99.8999305281", "1.25")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kucoin::KucoinClient& kc = c.futures ? futures() : spot();
        expect_signed(c.futures, HttpMethod::Get, c.path, c.query, "", c.reply);
        EXPECT_EQ(kc.balances(), c.expected);
    }
}

TEST_F(KucoinOrders, PositionsMarginModeAndClosing) {
    const std::string positions = kucoin_ok(
        R"([{"symbol":"XBTUSDTM","currentQty":3,"avgEntryPrice":30000.5,"markPrice":0.1,"realLeverage":5,)"
        R"("unrealisedPnl":-1.5,"crossMode":true},)"
        R"({"symbol":"ETHUSDTM","currentQty":0},)"
        R"({"symbol":"BTCUSDTM","currentQty":1},)"
        R"({"symbol":"ETHUSDTM","currentQty":-2,"crossMode":false}])");
    auto position = [](Symbol s, PositionSide side, std::string_view qty, std::string_view entry,
                           std::string_view mark, std::string_view leverage, std::string_view pnl, MarginMode mode) {
        return Position{std::move(s), side, dec(qty), dec(entry), dec(mark), dec(leverage), dec(pnl), mode};
    };
    const Position long_btc =
        position(btc_usdt, PositionSide::Long, "3", "30000.5", "0.1", "5", "-1.5", MarginMode::Cross);
    const Position short_eth = position(Symbol::make("ETH", "USDT"), PositionSide::Short, "2", "0", "0", "0", "0",
                                        MarginMode::Isolated);

    expect_signed(true, HttpMethod::Get, "/api/v1/positions", "", "", positions);
    auto all = futures().positions(std::nullopt);
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ(all->front(), long_btc);
    EXPECT_EQ(all->back(), short_eth);

    expect_signed(true, HttpMethod::Get, "/api/v1/positions", "", "", positions);
    EXPECT_EQ(futures().positions(btc_usdt), std::vector<Position>{long_btc});

    expect_signed(true, HttpMethod::Get, "/api/v1/positions", "", "", kucoin_ok(R"({"symbol":"XBTUSDTM"})"));
    EXPECT_EQ(futures().positions(std::nullopt),
              fail(ExchangeError::deserialization("invalid type: map, expected a sequence")));

    expect_signed(true, HttpMethod::Post, "/api/v2/position/changeMarginMode", "",
                  R"({"marginMode":"CROSS","symbol":"ETHUSDTM"})", kucoin_ok(R"({"marginMode":"CROSS"})"));
    EXPECT_TRUE(futures().set_margin_mode(Symbol::make("ETH", "USDT"), MarginMode::Cross).has_value());
    expect_signed(true, HttpMethod::Post, "/api/v2/position/changeMarginMode", "",
                  R"({"marginMode":"ISOLATED","symbol":"XBTUSDTM"})", kucoin_ok("true"));
    EXPECT_TRUE(futures().set_margin_mode(btc_usdt, MarginMode::Isolated).has_value());

    struct Case {
        std::string_view name;
        Symbol symbol;
        std::string_view body;
        Side side;
        std::string_view quantity;
    };
    const Case closings[] = {
        {"a long is sold", btc_usdt,
         R"({"clientOid":"tvex-0123456789abcdef-0","leverage":"1","reduceOnly":true,"side":"sell","size":"3","symbol":"XBTUSDTM","type":"market"})",
         Side::Sell, "3"},
        {"a short is bought", Symbol::make("ETH", "USDT"),
         R"({"clientOid":"tvex-0123456789abcdef-0","leverage":"1","reduceOnly":true,"side":"buy","size":"2","symbol":"ETHUSDTM","type":"market"})",
         Side::Buy, "2"},
    };
    for (const Case& c : closings) {
        SCOPED_TRACE(c.name);
        expect_signed(true, HttpMethod::Get, "/api/v1/positions", "", "", positions);
        expect_signed(true, HttpMethod::Post, "/api/v1/orders", "", c.body, kucoin_ok(R"({"orderId":"z"})"));
        const OrderRequest closing = with(market(c.quantity, c.side), [&](OrderRequest& r) {
            r.symbol = c.symbol;
            r.reduce_only = true;
        });
        EXPECT_EQ(futures().close_position(c.symbol), order("z", std::string(kFirstId), closing));
    }

    // A quote the contract reading does not know never matches.
    expect_signed(true, HttpMethod::Get, "/api/v1/positions", "", "",
                  kucoin_ok(R"([{"symbol":"ETHEURM","currentQty":1}])"));
    EXPECT_EQ(futures().close_position(Symbol::make("ETH", "EUR")),
              fail(ExchangeError::not_found("no open position for ETH/EUR")));

    const std::size_t sent = script.received().size();
    EXPECT_EQ(make(Kind::Hedge).close_position(btc_usdt), fail(ExchangeError::unsupported(kHedge)));
    EXPECT_EQ(script.received().size(), sent);
}

TEST_F(KucoinOrders, BatchLegsPairWithTheVenueResults) {
    const OrderRequest first = limit("0.500", "100.0");
    const OrderRequest second = with(limit("1", "101", Side::Sell), [](OrderRequest& r) {
        r.client_order_id = "mine";
        r.post_only = true;
        r.time_in_force = TimeInForce::Ioc;
        r.stp = SelfTradePrevention::ExpireBoth;
    });
    const OrderRequest third = market("2");
    const std::string body =
        R"({"orderList":[{"clientOid":"tvex-0123456789abcdef-0","price":"100","side":"buy","size":"0.5","type":"limit"},)"
        R"({"clientOid":"mine","postOnly":true,"price":"101","side":"sell","size":"1","stp":"CB","timeInForce":"IOC","type":"limit"},)"
        R"({"clientOid":"tvex-0123456789abcdef-1","side":"buy","size":"2","type":"market"}],"symbol":"BTC-USDT"})";
    const BatchLeg no_entry = fail(ExchangeError::deserialization(std::string(kNoBatchEntry)));
    struct Case {
        std::string_view name;
        std::string results;
        std::vector<BatchLeg> expected;
    };
    const Case cases[] = {
        {"the venue's own shape: id, success, null failMsg",
         R"([{"id":"a","status":"success","failMsg":null},{"orderId":"b","status":"success"},{"id":"c","status":"success"}])",
         {order("a", std::nullopt, first), order("b", "mine", second), order("c", std::nullopt, third)}},
        {"fail with and without a message, and a leg without an id",
         R"([{"id":"a","status":"fail","failMsg":"price too low"},{"status":"fail","failMsg":null},{"status":"success"}])",
         {fail(ExchangeError::order_rejected("batch", "price too low")),
          fail(ExchangeError::order_rejected("batch", "order rejected in batch")),
          fail(ExchangeError::order_rejected("batch", "order rejected in batch"))}},
        {"fewer results than requests", R"([{"id":"a","status":"success"}])",
         {order("a", std::nullopt, first), no_entry, no_entry}},
        {"surplus results are dropped",
         R"([{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"}])",
         {order("a", std::nullopt, first), order("b", "mine", second), order("c", std::nullopt, third)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_signed(false, HttpMethod::Post, "/api/v1/orders/multi", "", body,
                      kucoin_ok(fmt::format(R"({{"data":{}}})", c.results)));
        EXPECT_EQ(spot().place_batch({first, second, third}), c.expected);
    }
    expect_signed(false, HttpMethod::Post, "/api/v1/orders/multi", "", body, kucoin_ok(R"({"data":[{"id":1}]})"));
    EXPECT_EQ(spot().place_batch({first, second, third}),
              fail(ExchangeError::deserialization("invalid type: integer `1`, expected a string")));
}

TEST_F(KucoinOrders, BatchRefusalsInTheirOrderWithNothingSent) {
    const OrderRequest reduce = with(limit("1", "100"), [](OrderRequest& r) { r.reduce_only = true; });
    const OrderRequest stop_limit = stop(OrderType::StopLimit, Side::Buy, "1", "100", "99");
    const OrderRequest eth = with(limit("1", "100"), [](OrderRequest& r) { r.symbol = Symbol::make("ETH", "USDT"); });
    struct Case {
        std::string_view name;
        Kind kind;
        std::vector<OrderRequest> requests;
        Result<std::vector<BatchLeg>> expected;
    };
    const Case cases[] = {
        {"a stop order before a reduce-only one", Kind::Spot, {reduce, stop_limit},
         fail(trigger_not_on_path("KuCoin"))},
        {"reduce-only on spot", Kind::Spot, {limit("1", "100"), reduce},
         fail(unsupported_on_order_path("KuCoin", "reduce_only on a spot order",
                                        "spot holds balances, not positions, and has none to reduce"))},
        {"orders of two markets", Kind::Spot, {limit("1", "100"), eth},
         fail(ExchangeError::invalid_order(kBatchOneMarket))},
        {"an empty batch on spot", Kind::Spot, {}, std::vector<BatchLeg>{}},
        {"an empty batch on one-way futures", Kind::Futures, {}, std::vector<BatchLeg>{}},
        {"an empty batch in hedge mode", Kind::Hedge, {}, fail(ExchangeError::unsupported(kHedge))},
        {"futures in hedge mode", Kind::Hedge, {reduce}, fail(ExchangeError::unsupported(kHedge))},
        {"futures in one-way mode", Kind::Futures, {reduce},
         fail(ExchangeError::unsupported("KuCoin multi-order is a spot endpoint"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kucoin::KucoinClient& kc = make(c.kind);
        EXPECT_EQ(kc.place_batch(c.requests), c.expected);
        EXPECT_EQ(kc.next_client_order_id(), kFirstId);
    }
    EXPECT_TRUE(script.received().empty());
}

TEST_F(KucoinOrders, CancelBatchStopsAtTheFirstFailure) {
    expect_signed(false, HttpMethod::Delete, "/api/v1/orders/a1", "", "", kucoin_ok("{}"));
    expect_signed(false, HttpMethod::Delete, "/api/v1/orders/b2", "", "",
                  R"({"code":"400100","msg":"order_not_exist_or_not_allow_to_cancel"})");
    EXPECT_EQ(spot().cancel_batch(btc_usdt, {"a1", "b2", "c3"}),
              fail(ExchangeError::venue("400100", "order_not_exist_or_not_allow_to_cancel")));
    EXPECT_EQ(script.received().size(), 2u);
    EXPECT_TRUE(spot().cancel_batch(btc_usdt, {}).has_value());
}

TEST_F(KucoinOrders, OcoBodiesAndChecks) {
    auto oco = [](std::string_view quantity, std::string_view price, std::string_view stop_price,
                  std::optional<std::string_view> stop_limit) {
        OcoRequest r;
        r.symbol = Symbol::make("BTC", "USDT");
        r.side = Side::Sell;
        r.quantity = Decimal::parse(quantity).value();
        r.price = Decimal::parse(price).value();
        r.stop_price = Decimal::parse(stop_price).value();
        if (stop_limit) r.stop_limit_price = Decimal::parse(*stop_limit).value();
        return r;
    };
    auto own_id = [](OcoRequest r) {
        r.list_client_order_id = "list-1";
        return r;
    };
    struct Case {
        std::string_view name;
        Kind kind;
        OcoRequest request;
        std::string_view body;
    };
    const Case sent[] = {
        {"a stop-limit price is the limit price", Kind::Spot, oco("0.50", "32000", "29000.0", "28900"),
         R"({"clientOid":"tvex-0123456789abcdef-0","limitPrice":"28900","price":"32000","side":"sell","size":"0.5","stopPrice":"29000","symbol":"BTC-USDT"})"},
        {"without one the stop price repeats", Kind::Spot, oco("0.50", "32000", "29000", std::nullopt),
         R"({"clientOid":"tvex-0123456789abcdef-0","limitPrice":"29000","price":"32000","side":"sell","size":"0.5","stopPrice":"29000","symbol":"BTC-USDT"})"},
        {"a futures client sends the spot symbol to its host", Kind::Futures, own_id(oco("1", "32000", "29000", std::nullopt)),
         R"({"clientOid":"list-1","limitPrice":"29000","price":"32000","side":"sell","size":"1","stopPrice":"29000","symbol":"BTC-USDT"})"},
    };
    for (const Case& c : sent) {
        SCOPED_TRACE(c.name);
        kucoin::KucoinClient& kc = make(c.kind);
        expect_signed(c.kind != Kind::Spot, HttpMethod::Post, "/api/v3/oco/order", "", c.body,
                      kucoin_ok(R"({"orderId":"oco1"})"));
        Order expected;
        expected.id = "oco1";
        expected.client_order_id = c.request.list_client_order_id.value_or(std::string(kFirstId));
        expected.symbol = c.request.symbol;
        expected.side = Side::Sell;
        expected.order_type = OrderType::StopLimit;
        expected.status = OrderStatus::New;
        expected.quantity = c.request.quantity;
        expected.price = c.request.price;
        EXPECT_EQ(kc.place_oco(c.request), std::vector<Order>{expected});
    }

    struct Refusal {
        std::string_view name;
        Kind kind;
        OcoRequest request;
        ExchangeError expected;
    };
    const Refusal refused[] = {
        {"hedge mode first", Kind::Hedge, oco("0", "0", "0", std::nullopt), ExchangeError::unsupported(kHedge)},
        {"the quantity before the prices", Kind::Spot, oco("0", "0", "0", std::nullopt),
         ExchangeError::invalid_order(kQuantityNotPositive)},
        {"a zero take-profit price", Kind::Spot, oco("1", "0", "29000", std::nullopt),
         ExchangeError::invalid_order("OCO prices must be positive")},
        {"a zero stop-limit price", Kind::Spot, oco("1", "32000", "29000", "0"),
         ExchangeError::invalid_order("stop limit price must be positive")},
    };
    const std::size_t before = script.received().size();
    for (const Refusal& c : refused) {
        SCOPED_TRACE(c.name);
        kucoin::KucoinClient& kc = make(c.kind);
        EXPECT_EQ(kc.place_oco(c.request), fail(c.expected));
        EXPECT_EQ(kc.next_client_order_id(), kFirstId);
    }
    EXPECT_EQ(script.received().size(), before);
}

TEST_F(KucoinOrders, RefusedOperationsNeedNoCredentials) {
    kucoin::KucoinClient& kc = client(MarketKind::Spot, std::nullopt);
    EXPECT_EQ(kc.amend_order(btc_usdt, "1", dec("1"), std::nullopt),
              fail(ExchangeError::unsupported("KuCoin has no in-place amend; cancel and re-place the order")));
    EXPECT_EQ(kc.place_order_ws(limit("1", "1")), fail(ExchangeError::unsupported(std::string(kucoin::kNoWsPlace))));
    EXPECT_EQ(kc.cancel_order_ws(btc_usdt, "1"), fail(ExchangeError::unsupported(std::string(kucoin::kNoWsCancel))));
    EXPECT_TRUE(script.received().empty());
}

}  // namespace
}  // namespace tolvan
