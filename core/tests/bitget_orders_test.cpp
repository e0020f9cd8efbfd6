// Bitget order entry, queries, balances, positions and batches through the
// scripted transport: every body byte for byte, every refusal with nothing
// sent, and the readers of the venue's records.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "exchanges/bitget/client.hpp"
#include "exchanges/bitget/orders.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"
#include "support/bitget_signed.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using testing::bitget_ok;

class BitgetOrders : public testing::BitgetSignedTest {
protected:
    OrderRequest request(OrderType type, Side side, std::string_view quantity,
                         std::optional<std::string_view> price = std::nullopt) {
        OrderRequest r;
        r.symbol = btc_usdt;
        r.order_type = type;
        r.side = side;
        r.quantity = dec(quantity);
        if (price) r.price = dec(*price);
        return r;
    }
};

enum class Kind { Spot, Futures, FuturesIsolated, Hedge };

TEST_F(BitgetOrders, EveryOrderFormSendsItsBody) {
    struct Case {
        std::string_view name;
        Kind kind;
        OrderRequest order;
        std::string_view path;
        std::string_view body;
    };
    auto with = [](OrderRequest r, auto change) {
        change(r);
        return r;
    };
    const OrderRequest limit_buy = with(request(OrderType::Limit, Side::Buy, "0.0100", "250.50"),
                                        [](OrderRequest& r) { r.client_order_id = "abc"; });
    const OrderRequest market_sell = request(OrderType::Market, Side::Sell, "1.500");
    const OrderRequest stop_limit = with(request(OrderType::StopLimit, Side::Buy, "2", "100"),
                                         [](OrderRequest& r) { r.stop_price = dec("99.50"); });
    const std::string_view spot_place = "/api/v2/spot/trade/place-order";
    const std::string_view mix_place = "/api/v2/mix/order/place-order";
    const Case cases[] = {
        {"spot limit buy", Kind::Spot, limit_buy, spot_place,
         R"({"clientOid":"abc","force":"gtc","orderType":"limit","price":"250.5","side":"buy","size":"0.01","symbol":"BTCUSDT"})"},
        {"spot market sell with IOC and STP", Kind::Spot,
         with(market_sell, [](OrderRequest& r) {
             r.time_in_force = TimeInForce::Ioc;
             r.stp = SelfTradePrevention::ExpireBoth;
         }),
         spot_place, R"({"force":"ioc","orderType":"market","side":"sell","size":"1.5","stpMode":"cancel_both","symbol":"BTCUSDT"})"},
        {"post-only with GTC", Kind::Spot,
         with(request(OrderType::Limit, Side::Sell, "1", "20000.00"), [](OrderRequest& r) {
             r.post_only = true;
             r.stp = SelfTradePrevention::ExpireMaker;
         }),
         spot_place,
         R"({"force":"post_only","orderType":"limit","price":"20000","side":"sell","size":"1","stpMode":"cancel_maker","symbol":"BTCUSDT"})"},
        {"FOK, expire taker", Kind::Spot,
         with(request(OrderType::Limit, Side::Buy, "1", "2"), [](OrderRequest& r) {
             r.time_in_force = TimeInForce::Fok;
             r.stp = SelfTradePrevention::ExpireTaker;
         }),
         spot_place,
         R"({"force":"fok","orderType":"limit","price":"2","side":"buy","size":"1","stpMode":"cancel_taker","symbol":"BTCUSDT"})"},
        {"futures cross", Kind::Futures, limit_buy, mix_place,
         R"({"clientOid":"abc","force":"gtc","marginCoin":"USDT","marginMode":"crossed","orderType":"limit","price":"250.5","productType":"USDT-FUTURES","side":"buy","size":"0.01","symbol":"BTCUSDT"})"},
        {"futures isolated market buy", Kind::FuturesIsolated, request(OrderType::Market, Side::Buy, "3"), mix_place,
         R"({"force":"gtc","marginCoin":"USDT","marginMode":"isolated","orderType":"market","productType":"USDT-FUTURES","side":"buy","size":"3","symbol":"BTCUSDT"})"},
        {"one-way reduce-only", Kind::Futures, with(market_sell, [](OrderRequest& r) { r.reduce_only = true; }),
         mix_place,
         R"({"force":"gtc","marginCoin":"USDT","marginMode":"crossed","orderType":"market","productType":"USDT-FUTURES","reduceOnly":"YES","side":"sell","size":"1.5","symbol":"BTCUSDT"})"},
        {"hedge open keeps the side", Kind::Hedge, market_sell, mix_place,
         R"({"force":"gtc","marginCoin":"USDT","marginMode":"crossed","orderType":"market","productType":"USDT-FUTURES","side":"sell","size":"1.5","symbol":"BTCUSDT","tradeSide":"open"})"},
        {"hedge close of a long sends buy", Kind::Hedge, with(market_sell, [](OrderRequest& r) { r.reduce_only = true; }),
         mix_place,
         R"({"force":"gtc","marginCoin":"USDT","marginMode":"crossed","orderType":"market","productType":"USDT-FUTURES","side":"buy","size":"1.5","symbol":"BTCUSDT","tradeSide":"close"})"},
        {"spot stop-limit plan with force and STP", Kind::Spot,
         with(stop_limit, [](OrderRequest& r) { r.stp = SelfTradePrevention::ExpireBoth; }),
         "/api/v2/spot/trade/place-plan-order",
         R"({"executePrice":"100","force":"gtc","orderType":"limit","side":"buy","size":"2","stpMode":"cancel_both","symbol":"BTCUSDT","triggerPrice":"99.5","triggerType":"fill_price"})"},
        {"spot stop-market plan, a market sell", Kind::Spot,
         with(request(OrderType::StopMarket, Side::Sell, "2"), [](OrderRequest& r) {
             r.stop_price = dec("90");
             r.client_order_id = "p1";
         }),
         "/api/v2/spot/trade/place-plan-order",
         R"({"clientOid":"p1","force":"gtc","orderType":"market","side":"sell","size":"2","symbol":"BTCUSDT","triggerPrice":"90","triggerType":"fill_price"})"},
        {"futures stop-limit plan names its price price", Kind::FuturesIsolated, stop_limit,
         "/api/v2/mix/order/place-plan-order",
         R"({"marginCoin":"USDT","marginMode":"isolated","orderType":"limit","planType":"normal_plan","price":"100","productType":"USDT-FUTURES","side":"buy","size":"2","symbol":"BTCUSDT","triggerPrice":"99.5","triggerType":"mark_price"})"},
        {"hedge plan close of a short sends sell", Kind::Hedge,
         with(request(OrderType::StopMarket, Side::Buy, "1"), [](OrderRequest& r) {
             r.stop_price = dec("5");
             r.reduce_only = true;
         }),
         "/api/v2/mix/order/place-plan-order",
         R"({"marginCoin":"USDT","marginMode":"crossed","orderType":"market","planType":"normal_plan","productType":"USDT-FUTURES","side":"sell","size":"1","symbol":"BTCUSDT","tradeSide":"close","triggerPrice":"5","triggerType":"mark_price"})"},
        {"one-way plan reduce-only", Kind::Futures,
         with(request(OrderType::StopMarket, Side::Sell, "1"), [](OrderRequest& r) {
             r.stop_price = dec("5");
             r.reduce_only = true;
         }),
         "/api/v2/mix/order/place-plan-order",
         R"({"marginCoin":"USDT","marginMode":"crossed","orderType":"market","planType":"normal_plan","productType":"USDT-FUTURES","reduceOnly":"YES","side":"sell","size":"1","symbol":"BTCUSDT","triggerPrice":"5","triggerType":"mark_price"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bitget::BitgetClient& bitget = c.kind == Kind::Spot      ? spot()
                                       : c.kind == Kind::Futures ? futures()
                                       : c.kind == Kind::Hedge   ? futures_hedge()
                                                                 : futures(MarginMode::Isolated);
        expect_post(c.path, c.body, bitget_ok(R"({"orderId":"121211212122","clientOid":"venue-1"})"));
        auto placed = bitget.place_order(c.order);
        ASSERT_TRUE(placed) << placed.error().to_string();
        EXPECT_EQ(placed->id, "121211212122");
        // The returned order is the request's, its side included.
        EXPECT_EQ(placed->side, c.order.side);
        EXPECT_EQ(placed->quantity, c.order.quantity);
        EXPECT_EQ(placed->price, c.order.price);
        EXPECT_EQ(placed->status, OrderStatus::New);
        const bool plan = c.order.order_type == OrderType::StopMarket || c.order.order_type == OrderType::StopLimit;
        // An ordinary order reports the venue's client id; a plan order the caller's.
        EXPECT_EQ(placed->client_order_id, plan ? c.order.client_order_id : std::optional<std::string>("venue-1"));
    }
    expect_post("/api/v2/spot/trade/place-order",
                R"({"force":"gtc","orderType":"market","side":"sell","size":"1.5","symbol":"BTCUSDT"})", bitget_ok("{}"));
    auto bare = spot().place_order(market_sell);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->id, "");
    EXPECT_EQ(bare->client_order_id, std::nullopt);
}

TEST_F(BitgetOrders, RefusalsComeBeforeAnythingIsSent) {
    const std::string blanks(18, ' ');
    auto refusal = [&](std::string_view feature, std::string_view reason) {
        return ExchangeError::unsupported(fmt::format(
            "Bitget: {} cannot be expressed on this order path ({});{}sending the order without it would place a "
            "different order than requested",
            feature, reason, blanks));
    };
    const ExchangeError reduce_on_spot =
        refusal("reduce_only on a spot order", "spot holds balances, not positions, and has none to reduce");
    const ExchangeError market_buy =
        refusal("a base-quantity market buy", "Bitget sizes a spot market buy by the quote amount to spend");
    const ExchangeError post_only_tif = refusal("post_only together with a non-GTC time-in-force",
                                                "`post_only` is one of the values Bitget's `force` field takes");
    const std::string_view stop_reason = "Bitget's futures plan orders take no such field";
    struct Case {
        std::string_view name;
        bool futures;
        OrderRequest order;
        ExchangeError error;
    };
    auto with = [&](OrderType type, Side side, std::string_view quantity, auto change) {
        OrderRequest r = request(type, side, quantity);
        change(r);
        return r;
    };
    const Case cases[] = {
        {"reduce-only on spot comes first", false,
         with(OrderType::Limit, Side::Sell, "0", [](OrderRequest& r) { r.reduce_only = true; }), reduce_on_spot},
        {"zero quantity", false, with(OrderType::Market, Side::Sell, "0", [](OrderRequest&) {}),
         ExchangeError::invalid_order("quantity must be positive")},
        {"limit without a price", true, with(OrderType::Limit, Side::Buy, "1", [](OrderRequest&) {}),
         ExchangeError::invalid_order("limit order requires a price")},
        {"limit at zero", true, with(OrderType::Limit, Side::Buy, "1", [&](OrderRequest& r) { r.price = dec("0"); }),
         ExchangeError::invalid_order("price must be positive")},
        {"stop without a stop price", false, with(OrderType::StopMarket, Side::Sell, "1", [](OrderRequest&) {}),
         ExchangeError::invalid_order("stop order requires a stop price")},
        {"a spot market buy", false, with(OrderType::Market, Side::Buy, "1", [](OrderRequest&) {}), market_buy},
        {"post-only with IOC", false, with(OrderType::Limit, Side::Sell, "1", [&](OrderRequest& r) {
             r.price = dec("1");
             r.post_only = true;
             r.time_in_force = TimeInForce::Ioc;
         }),
         post_only_tif},
        {"post-only with FOK on a spot plan", false, with(OrderType::StopMarket, Side::Sell, "1", [&](OrderRequest& r) {
             r.stop_price = dec("1");
             r.post_only = true;
             r.time_in_force = TimeInForce::Fok;
         }),
         post_only_tif},
        {"post-only on a futures stop", true, with(OrderType::StopMarket, Side::Sell, "1", [&](OrderRequest& r) {
             r.stop_price = dec("1");
             r.post_only = true;
         }),
         refusal("post_only on a futures stop order", stop_reason)},
        {"IOC on a futures stop", true, with(OrderType::StopMarket, Side::Sell, "1", [&](OrderRequest& r) {
             r.stop_price = dec("1");
             r.time_in_force = TimeInForce::Ioc;
         }),
         refusal("a non-GTC time-in-force on a futures stop order", stop_reason)},
        {"STP on a futures stop", true, with(OrderType::StopMarket, Side::Sell, "1", [&](OrderRequest& r) {
             r.stop_price = dec("1");
             r.stp = SelfTradePrevention::ExpireTaker;
         }),
         refusal("self-trade prevention on a futures stop order", stop_reason)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ((c.futures ? futures() : spot()).place_order(c.order), fail(c.error));
    }
    // Batches refuse the same before sending, and draw no client id.
    bitget::BitgetClient& bitget = spot();
    OrderRequest sell = request(OrderType::Limit, Side::Sell, "1", "1");
    OrderRequest reduce = sell;
    reduce.reduce_only = true;
    OrderRequest buy = request(OrderType::Market, Side::Buy, "1");
    OrderRequest stop = sell;
    stop.order_type = OrderType::StopLimit;
    stop.stop_price = dec("1");
    OrderRequest other = sell;
    other.symbol = Symbol::make("ETH", "USDT");
    OrderRequest post_ioc = sell;
    post_ioc.post_only = true;
    post_ioc.time_in_force = TimeInForce::Ioc;
    EXPECT_EQ(bitget.place_batch({sell, stop}), fail(trigger_not_on_path("Bitget")));
    EXPECT_EQ(bitget.place_batch({sell, reduce}), fail(reduce_on_spot));
    EXPECT_EQ(bitget.place_batch({sell, buy}), fail(market_buy));
    EXPECT_EQ(bitget.place_batch({sell, other}), fail(ExchangeError::invalid_order("a batch must hold orders of one market")));
    EXPECT_EQ(bitget.place_batch({sell, post_ioc}), fail(post_only_tif));
    EXPECT_EQ(bitget.place_batch({}), std::vector<BatchLeg>{});
    EXPECT_EQ(bitget.next_client_id(), "tbatch-0123456789abcdef-0");
    EXPECT_TRUE(script.received().empty());
}

TEST_F(BitgetOrders, CancelQueryAndOpenOrdersPerSide) {
    expect_post("/api/v2/spot/trade/cancel-order", R"({"orderId":"1\"2","symbol":"BTCUSDT"})", bitget_ok("{}"));
    EXPECT_TRUE(spot().cancel_order(btc_usdt, "1\"2"));
    expect_post("/api/v2/mix/order/cancel-order",
                R"({"marginCoin":"USDT","orderId":"1","productType":"USDT-FUTURES","symbol":"BTCUSDT"})", bitget_ok("{}"));
    EXPECT_TRUE(futures().cancel_order(btc_usdt, "1"));

    const std::string order = R"({"symbol":"ETHUSDT","orderId":"9","side":"buy","orderType":"limit","status":"live","size":"1","price":"5"})";
    Order expected{"9", std::nullopt, btc_usdt, Side::Buy, OrderType::Limit, OrderStatus::New, dec("1"), dec("0"),
                   dec("5"), std::nullopt};
    // The id is percent-encoded in the query.
    expect_get("/api/v2/spot/trade/orderInfo", "orderId=a%26b", bitget_ok("[" + order + "]"));
    EXPECT_EQ(spot().query_order(btc_usdt, "a&b"), expected);
    expect_get("/api/v2/spot/trade/orderInfo", "orderId=7", bitget_ok("[]"));
    EXPECT_EQ(spot().query_order(btc_usdt, "7"), fail(ExchangeError::not_found("order 7")));
    expect_get("/api/v2/mix/order/detail", "symbol=BTCUSDT&productType=USDT-FUTURES&orderId=9", bitget_ok(order));
    EXPECT_EQ(futures().query_order(btc_usdt, "9"), expected);

    // Without a filter each order's market comes from its symbol text.
    Order eth = expected;
    eth.symbol = Symbol::make("ETH", "USDT");
    expect_get("/api/v2/spot/trade/unfilled-orders", "", bitget_ok("[" + order + "]"));
    EXPECT_EQ(spot().open_orders(std::nullopt), std::vector<Order>{eth});
    expect_get("/api/v2/spot/trade/unfilled-orders", "symbol=BTCUSDT", bitget_ok("[" + order + "]"));
    EXPECT_EQ(spot().open_orders(btc_usdt), std::vector<Order>{expected});
    expect_get("/api/v2/mix/order/orders-pending", "productType=USDT-FUTURES",
               bitget_ok(R"({"entrustedList":[)" + order + "]}"));
    EXPECT_EQ(futures().open_orders(std::nullopt), std::vector<Order>{eth});
    expect_get("/api/v2/mix/order/orders-pending", "productType=USDT-FUTURES&symbol=BTCUSDT", bitget_ok("{}"));
    EXPECT_EQ(futures().open_orders(btc_usdt), std::vector<Order>{});
    expect_get("/api/v2/mix/order/orders-pending", "productType=USDT-FUTURES", bitget_ok(R"({"entrustedList":null})"));
    EXPECT_EQ(futures().open_orders(std::nullopt),
              fail(ExchangeError::deserialization("invalid type: unit value, expected a sequence")));
}

TEST(BitgetOrderRecords, StatusSideAndTypeMapsWithQuotedTexts) {
    struct Case {
        std::string_view name;
        std::string_view side;
        std::string_view type;
        std::string_view status;
        std::string_view size;
        Result<OrderStatus> expected;
    };
    const Case cases[] = {
        {"new", "buy", "limit", "new", "1", OrderStatus::New},
        {"live", "buy", "limit", "live", "1", OrderStatus::New},
        {"init", "sell", "market", "init", "1", OrderStatus::New},
        {"partially filled", "buy", "limit", "partially_filled", "1", OrderStatus::PartiallyFilled},
        {"partially fill", "buy", "limit", "partially_fill", "1", OrderStatus::PartiallyFilled},
        {"filled", "buy", "limit", "filled", "1", OrderStatus::Filled},
        {"full fill", "buy", "limit", "full_fill", "1", OrderStatus::Filled},
        {"canceled", "buy", "limit", "canceled", "1", OrderStatus::Canceled},
        {"cancelled", "buy", "limit", "cancelled", "1", OrderStatus::Canceled},
        {"not triggered", "buy", "limit", "not_triggered", "1",
         fail(ExchangeError::deserialization(R"(unknown status "not_triggered")"))},
        {"a cased side", "Buy", "limit", "live", "1", fail(ExchangeError::deserialization(R"(unknown side "Buy")"))},
        {"a quote in the type", "buy", "post\"only", "live", "1",
         fail(ExchangeError::deserialization(R"(unknown order type "post\"only")"))},
        {"an empty size", "buy", "limit", "live", "",
         fail(ExchangeError::deserialization(R"(invalid decimal "": Invalid decimal: empty)"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bitget::RawOrder raw{"", "1", "", std::string(c.side), std::string(c.type), std::string(c.status),
                             std::string(c.size), "", "", "", "", ""};
        auto order = bitget::order_from_raw(Symbol::make("BTC", "USDT"), raw, bitget::OrderSource::Futures);
        if (c.expected) {
            ASSERT_TRUE(order) << order.error().to_string();
            EXPECT_EQ(order->status, *c.expected);
        } else {
            EXPECT_EQ(order.error(), c.expected.error());
        }
    }
    // Lenient figures: empty, zero and "null" read as nothing or zero.
    bitget::RawOrder raw{"", "1", "c", "sell", "market", "filled", "2", " 0.5 ", "0", "null", "", ""};
    auto order = bitget::order_from_raw(Symbol::make("BTC", "USDT"), raw, bitget::OrderSource::Futures);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->client_order_id, "c");
    EXPECT_EQ(order->filled_quantity, Decimal::parse("0.5").value());
    EXPECT_EQ(order->price, std::nullopt);
    EXPECT_EQ(order->average_price, std::nullopt);
    raw.baseVolume = "";
    raw.priceAvg = "12.5";
    order = bitget::order_from_raw(Symbol::make("BTC", "USDT"), raw, bitget::OrderSource::Futures);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->filled_quantity, Decimal());
    EXPECT_EQ(order->average_price, Decimal::parse("12.5").value());
}

TEST(BitgetOrderRecords, QuantitiesAndPricesReadAsTheirSourceMeansThem) {
    struct Case {
        std::string_view name;
        bitget::OrderSource source;
        bitget::RawOrder raw;
        // quantity, filled quantity, price, average price; "" for none
        std::array<std::string_view, 4> expected;
    };
    using enum bitget::OrderSource;
    // symbol, orderId, clientOid, side, orderType, status, size, baseVolume, price, priceAvg, basePrice, accBaseVolume
    const Case cases[] = {
        {"a futures market buy is sized in base", Futures,
         {"", "1", "", "buy", "market", "filled", "2", "2", "", "30000", "", ""}, {"2", "2", "", "30000"}},
        {"a spot market buy's size is quote: its quantity is what filled", Spot,
         {"", "1", "", "buy", "market", "full_fill", "10", "142.9015", "0", "0.0699", "", ""},
         {"142.9015", "142.9015", "", "0.0699"}},
        {"a spot market buy with nothing filled", Spot,
         {"", "1", "", "buy", "market", "cancelled", "10", "0", "", "", "", ""}, {"0", "0", "", ""}},
        {"a spot market sell is sized in base", Spot,
         {"", "1", "", "sell", "market", "filled", "3", "3", "", "5", "", ""}, {"3", "3", "", "5"}},
        {"a spot limit buy keeps its size", Spot,
         {"", "1", "", "buy", "limit", "live", "1.5", "0", "9", "", "", ""}, {"1.5", "0", "9", ""}},
        {"an unfilled row's priceAvg is its price, basePrice its fill price", SpotUnfilled,
         {"", "1", "", "buy", "limit", "partially_fill", "1", "0.4", "", "34829.12", "34829", ""},
         {"1", "0.4", "34829.12", "34829"}},
        {"an unfilled row with a zero fill price has no average", SpotUnfilled,
         {"", "1", "", "buy", "limit", "new", "1", "0", "", "34829.12", "0", ""}, {"1", "0", "34829.12", ""}},
        {"an unfilled row that has a price keeps it", SpotUnfilled,
         {"", "1", "", "sell", "limit", "new", "1", "0", "35000", "34829.12", "", ""}, {"1", "0", "35000", ""}},
        {"a push's filled total is accBaseVolume, not the last fill", Spot,
         {"", "1", "", "sell", "limit", "partially_filled", "1", "0.1", "27000", "27000", "", "0.3"},
         {"1", "0.3", "27000", "27000"}},
        {"a spot market buy pushed reads its filled total", Spot,
         {"", "1", "", "buy", "market", "filled", "100", "0.001", "", "27000", "", "0.0037"},
         {"0.0037", "0.0037", "", "27000"}},
    };
    const auto amount = [](std::string_view text) -> std::optional<Decimal> {
        if (text.empty()) return std::nullopt;
        return Decimal::parse(text).value();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto order = bitget::order_from_raw(Symbol::make("TRX", "USDT"), c.raw, c.source);
        ASSERT_TRUE(order) << order.error().to_string();
        EXPECT_EQ(order->quantity, *amount(c.expected[0]));
        EXPECT_EQ(order->filled_quantity, *amount(c.expected[1]));
        EXPECT_EQ(order->price, amount(c.expected[2]));
        EXPECT_EQ(order->average_price, amount(c.expected[3]));
    }
}

TEST_F(BitgetOrders, BalancesOnBothSides) {
    expect_get("/api/v2/spot/account/assets", "",
               bitget_ok(R"([{"coin":"USDT","available":"null","frozen":"1.5"},{"coin":"BTC","available":"0.1"}])"));
    EXPECT_EQ(spot().balances(),
              (std::vector<Balance>{{"USDT", dec("0"), dec("1.5")}, {"BTC", dec("0.1"), dec("0")}}));
    expect_get("/api/v2/mix/account/accounts", "productType=USDT-FUTURES",
               bitget_ok(R"([{"marginCoin":"USDT","available":"10","locked":"x"}])"));
    EXPECT_EQ(futures().balances(), (std::vector<Balance>{{"USDT", dec("10"), dec("0")}}));
    expect_get("/api/v2/mix/account/accounts", "productType=USDT-FUTURES", bitget_ok(R"([{"available":"1"}])"));
    EXPECT_EQ(futures().balances(), fail(ExchangeError::deserialization("missing field `marginCoin`")));
    // One asset, one code: coins written in lower case read as every other path names them.
    expect_get("/api/v2/spot/account/assets", "", bitget_ok(R"([{"coin":"usdt","available":"1"}])"));
    EXPECT_EQ(spot().balances(), (std::vector<Balance>{{"USDT", dec("1"), dec("0")}}));
    expect_get("/api/v2/mix/account/accounts", "productType=USDT-FUTURES",
               bitget_ok(R"([{"marginCoin":"usdt","available":"2"}])"));
    EXPECT_EQ(futures().balances(), (std::vector<Balance>{{"USDT", dec("2"), dec("0")}}));
}

TEST_F(BitgetOrders, PositionsLeverageMarginModeAndClosing) {
    const std::string_view path = "/api/v2/mix/position/all-position";
    const std::string_view query = "productType=USDT-FUTURES&marginCoin=USDT";
    auto record = [](std::string_view symbol, std::string_view side, std::string_view total, std::string_view mark,
                     std::string_view mode) {
        return fmt::format(
            R"({{"symbol":"{}","holdSide":"{}","total":"{}","openPriceAvg":"100","markPrice":"{}","leverage":"20","unrealizedPL":"-1","marginMode":"{}"}})",
            symbol, side, total, mark, mode);
    };
    const std::string positions = fmt::format("[{},{},{},{}]", record("BTCUSDT", "long", "0.000", "x", "crossed"),
                                              record("BTCUSDT", "short", "0.5", "101", "ISOLATED"),
                                              record("ETHUSDT", "SHORT", "2", "3", "crossed"),
                                              record("XRPUSDT", "long", "1", "bad", "crossed"));
    auto position = [&](Symbol s, PositionSide side, std::string_view quantity, std::string_view mark, MarginMode mode) {
        return Position{std::move(s), side, dec(quantity), dec("100"), dec(mark), dec("20"), dec("-1"), mode};
    };
    // A filter skips other markets before reading them; without one a bad record fails the list.
    expect_get(path, query, bitget_ok(positions));
    EXPECT_EQ(futures().positions(Symbol::make("ETH", "USDT")),
              (std::vector<Position>{position(Symbol::make("ETH", "USDT"), PositionSide::Long, "2", "3", MarginMode::Cross)}));
    expect_get(path, query, bitget_ok(positions));
    EXPECT_EQ(futures().positions(std::nullopt),
              fail(ExchangeError::deserialization(R"(invalid decimal "bad": Invalid decimal: unknown character)")));
    expect_get(path, query, bitget_ok(R"([{"symbol":"BTCUSDT","holdSide":"long","total":"1"}])"));
    EXPECT_EQ(futures().positions(Symbol::make("ETH", "USDT")),
              fail(ExchangeError::deserialization("missing field `leverage`")));
    // An instrument written in lower case is the same market, filtered and split.
    expect_get(path, query, bitget_ok(fmt::format("[{}]", record("ethusdt", "short", "2", "3", "crossed"))));
    EXPECT_EQ(futures().positions(Symbol::make("ETH", "USDT")),
              (std::vector<Position>{position(Symbol::make("ETH", "USDT"), PositionSide::Short, "2", "3", MarginMode::Cross)}));

    // Closing a short of 0.5 in hedge mode: a reduce-only buy, sent as the short's side.
    bitget::BitgetClient& hedge = futures_hedge();
    expect_get(path, query, bitget_ok(positions));
    expect_post("/api/v2/mix/order/place-order",
                R"({"force":"gtc","marginCoin":"USDT","marginMode":"crossed","orderType":"market","productType":"USDT-FUTURES","side":"sell","size":"0.5","symbol":"BTCUSDT","tradeSide":"close"})",
                bitget_ok(R"({"orderId":"5"})"));
    auto closed = hedge.close_position(btc_usdt);
    ASSERT_TRUE(closed) << closed.error().to_string();
    EXPECT_EQ(closed->side, Side::Buy);
    EXPECT_EQ(closed->quantity, dec("0.5"));
    bitget::BitgetClient& one_way = futures();
    expect_get(path, query, bitget_ok(positions));
    expect_post("/api/v2/mix/order/place-order",
                R"({"force":"gtc","marginCoin":"USDT","marginMode":"crossed","orderType":"market","productType":"USDT-FUTURES","reduceOnly":"YES","side":"buy","size":"0.5","symbol":"BTCUSDT"})",
                bitget_ok(R"({"orderId":"6"})"));
    EXPECT_TRUE(one_way.close_position(btc_usdt));
    expect_get(path, query, bitget_ok(fmt::format("[{}]", record("BTCUSDT", "long", "0", "x", "crossed"))));
    EXPECT_EQ(one_way.close_position(btc_usdt), fail(ExchangeError::not_found("no open position for BTC/USDT")));

    bitget::BitgetClient& bitget = futures(MarginMode::Isolated);
    expect_post("/api/v2/mix/account/set-leverage",
                R"({"leverage":"20","marginCoin":"USDT","productType":"USDT-FUTURES","symbol":"BTCUSDT"})", bitget_ok("{}"));
    EXPECT_TRUE(bitget.set_leverage(btc_usdt, 20));
    // A refused change leaves the mode; a successful one is used by later orders.
    expect_post("/api/v2/mix/account/set-margin-mode",
                R"({"marginCoin":"USDT","marginMode":"crossed","productType":"USDT-FUTURES","symbol":"BTCUSDT"})",
                R"({"code":"45117","msg":"position exists"})");
    EXPECT_EQ(bitget.set_margin_mode(btc_usdt, MarginMode::Cross), fail(ExchangeError::venue("45117", "position exists")));
    EXPECT_EQ(bitget.margin_mode(), MarginMode::Isolated);
    expect_post("/api/v2/mix/account/set-margin-mode",
                R"({"marginCoin":"USDT","marginMode":"crossed","productType":"USDT-FUTURES","symbol":"BTCUSDT"})",
                bitget_ok("{}"));
    EXPECT_TRUE(bitget.set_margin_mode(btc_usdt, MarginMode::Cross));
    EXPECT_EQ(bitget.margin_mode(), MarginMode::Cross);
}

TEST_F(BitgetOrders, BatchLegsAndTheirOutcomes) {
    OrderRequest a = request(OrderType::Limit, Side::Buy, "1.500", "20000.00");
    a.client_order_id = "A";
    OrderRequest b = request(OrderType::Market, Side::Sell, "2");
    b.reduce_only = true;
    OrderRequest c = request(OrderType::Limit, Side::Sell, "1", "3");
    OrderRequest d = c;
    d.client_order_id = "D";
    bitget::BitgetClient& hedge = futures_hedge();
    expect_post("/api/v2/mix/order/batch-place-order",
                R"({"marginCoin":"USDT","marginMode":"crossed","orderList":[)"
                R"({"clientOid":"A","force":"gtc","orderType":"limit","price":"20000","side":"buy","size":"1.5","tradeSide":"open"},)"
                R"({"clientOid":"tbatch-0123456789abcdef-0","force":"gtc","orderType":"market","side":"buy","size":"2","tradeSide":"close"},)"
                R"({"clientOid":"tbatch-0123456789abcdef-1","force":"gtc","orderType":"limit","price":"3","side":"sell","size":"1","tradeSide":"open"},)"
                R"({"clientOid":"D","force":"gtc","orderType":"limit","price":"3","side":"sell","size":"1","tradeSide":"open"}],)"
                R"("productType":"USDT-FUTURES","symbol":"BTCUSDT"})",
                bitget_ok(R"({"successList":[{"orderId":"1","clientOid":"A"},{"orderId":"2","clientOid":"tbatch-0123456789abcdef-0"},)"
                          R"({"orderId":"3","clientOid":"tbatch-0123456789abcdef-0"}],)"
                          R"("failureList":[{"clientOid":"D","errorMsg":"first"},{"clientOid":"D","errorMsg":"later","errorCode":"40762"}]})"));
    auto legs = hedge.place_batch({a, b, c, d});
    ASSERT_TRUE(legs) << legs.error().to_string();
    ASSERT_EQ(legs->size(), 4u);
    ASSERT_TRUE((*legs)[0]);
    EXPECT_EQ((*legs)[0]->id, "1");
    EXPECT_EQ((*legs)[0]->client_order_id, "A");
    // A later entry wins; a generated id is not reported as the caller's.
    ASSERT_TRUE((*legs)[1]);
    EXPECT_EQ((*legs)[1]->id, "3");
    EXPECT_EQ((*legs)[1]->client_order_id, std::nullopt);
    EXPECT_EQ((*legs)[1]->side, Side::Sell);
    EXPECT_EQ((*legs)[2], fail(ExchangeError::deserialization("batch reply has no entry for this order")));
    EXPECT_EQ((*legs)[3], fail(ExchangeError::order_rejected("40762", "later")));

    expect_post("/api/v2/spot/trade/batch-orders",
                R"({"orderList":[{"clientOid":"A","force":"gtc","orderType":"limit","price":"20000","side":"buy","size":"1.5"}],"symbol":"BTCUSDT"})",
                bitget_ok(R"({"failureList":[{"clientOid":"A","errorMsg":"m"}]})"));
    EXPECT_EQ(spot().place_batch({a}), std::vector<BatchLeg>{fail(ExchangeError::order_rejected("batch", "m"))});
    expect_post("/api/v2/mix/order/batch-place-order",
                R"({"marginCoin":"USDT","marginMode":"isolated","orderList":[{"clientOid":"tbatch-0123456789abcdef-0","force":"gtc","orderType":"market","reduceOnly":"YES","side":"sell","size":"2"}],"productType":"USDT-FUTURES","symbol":"BTCUSDT"})",
                bitget_ok("null"));
    EXPECT_EQ(futures(MarginMode::Isolated).place_batch({b}),
              fail(ExchangeError::deserialization("invalid type: unit value, expected struct BatchOrdersResult")));
}

TEST_F(BitgetOrders, BatchCancelsReadEveryId) {
    struct Case {
        std::string_view name;
        bool futures;
        std::vector<std::string> ids;
        std::string_view body;
        std::string reply;
        Result<void> expected;
    };
    const std::string_view spot_body = R"({"orderList":[{"orderId":"1"},{"orderId":"2"}],"symbol":"BTCUSDT"})";
    const Case cases[] = {
        {"both cancelled", false, {"1", "2"}, spot_body,
         bitget_ok(R"({"successList":[{"orderId":"2"},{"orderId":"1"}],"failureList":[]})"), Result<void>{}},
        {"the first failed id in the caller's order", false, {"1", "2"}, spot_body,
         bitget_ok(R"({"successList":[],"failureList":[{"orderId":"2","errorMsg":"b"},{"orderId":"1","errorMsg":"a","errorCode":"43001"}]})"),
         fail(ExchangeError::order_rejected("43001", "a"))},
        {"a failure without a code", false, {"1", "2"}, spot_body,
         bitget_ok(R"({"successList":[{"orderId":"1"}],"failureList":[{"orderId":"2","errorMsg":"b"}]})"),
         fail(ExchangeError::order_rejected("batch", "b"))},
        {"an id in neither list", false, {"1", "2"}, spot_body, bitget_ok(R"({"successList":[{"orderId":"1"}]})"),
         fail(ExchangeError::deserialization("batch cancel reply has no entry for order 2"))},
        {"futures", true, {"1"},
         R"({"marginCoin":"USDT","orderIdList":[{"orderId":"1"}],"productType":"USDT-FUTURES","symbol":"BTCUSDT"})",
         bitget_ok(R"({"successList":[{"orderId":"1","clientOid":"x"}]})"), Result<void>{}},
        {"an empty cancel is still sent", false, {}, R"({"orderList":[],"symbol":"BTCUSDT"})", bitget_ok("{}"),
         Result<void>{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_post(c.futures ? "/api/v2/mix/order/batch-cancel-orders" : "/api/v2/spot/trade/batch-cancel-order",
                    c.body, c.reply);
        EXPECT_EQ((c.futures ? futures() : spot()).cancel_batch(btc_usdt, c.ids), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
