// Binance advanced orders through the scripted transport: amends on spot
// (cancel-replace) and USD-M (in place), batch placement and cancels, and
// the spot OCO pair.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "encoding.hpp"
#include "exchanges/binance/client.hpp"
#include "exchanges/helpers.hpp"
#include "support/binance_signed.hpp"
#include "support/fakes.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::order_of;

std::string order_json(std::string_view type, std::string_view price, std::string_view quantity,
                       std::string_view side = "BUY", std::uint64_t id = 12) {
    return fmt::format(R"({{"symbol":"BTCUSDT","orderId":{},"clientOrderId":"c{}","price":"{}","origQty":"{}",)"
                       R"("executedQty":"0","cummulativeQuoteQty":"0","status":"NEW","timeInForce":"GTC",)"
                       R"("type":"{}","side":"{}"}})",
                       id, id, price, quantity, type, side);
}

class BinanceAdvanced : public testing::BinanceSignedTest {};

// ---- Amend ----------------------------------------------------------------------

TEST_F(BinanceAdvanced, SpotAmendReplacesWithTheSameKindOfOrder) {
    struct Case {
        std::string_view name;
        std::string current;
        std::optional<std::string_view> new_price;
        std::optional<std::string_view> new_quantity;
        std::string_view query;
    };
    const Case cases[] = {
        {"limit, new price only", order_json("LIMIT", "100.00", "2.00", "SELL"), "101.50", std::nullopt,
         "symbol=BTCUSDT&cancelReplaceMode=STOP_ON_FAILURE&cancelOrderId=12&side=SELL&type=LIMIT&quantity=2"
         "&price=101.5&timeInForce=GTC&newOrderRespType=RESULT"},
        {"limit, nothing new: re-sent as it is", order_json("LIMIT", "100.00", "2.00"), std::nullopt, std::nullopt,
         "symbol=BTCUSDT&cancelReplaceMode=STOP_ON_FAILURE&cancelOrderId=12&side=BUY&type=LIMIT&quantity=2"
         "&price=100&timeInForce=GTC&newOrderRespType=RESULT"},
        // Post-only stays post-only, which takes no time in force.
        {"post-only, new quantity", order_json("LIMIT_MAKER", "100", "2"), std::nullopt, "3.0",
         "symbol=BTCUSDT&cancelReplaceMode=STOP_ON_FAILURE&cancelOrderId=12&side=BUY&type=LIMIT_MAKER&quantity=3"
         "&price=100&newOrderRespType=RESULT"},
        {"market without a new price", order_json("MARKET", "0.00000000", "2"), std::nullopt, std::nullopt,
         "symbol=BTCUSDT&cancelReplaceMode=STOP_ON_FAILURE&cancelOrderId=12&side=BUY&type=MARKET&quantity=2"
         "&newOrderRespType=RESULT"},
    };
    // newOrderResult is only the word SUCCESS: the order is newOrderResponse.
    const std::string reply = fmt::format(R"({{"cancelResult":"SUCCESS","newOrderResult":"SUCCESS",)"
                                          R"("cancelResponse":{},"newOrderResponse":{}}})",
                                          order_json("LIMIT", "100", "2", "BUY", 12),
                                          order_json("LIMIT_MAKER", "101.5", "3", "BUY", 13));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect(HttpMethod::Get, kSpot, "/api/v3/order", "symbol=BTCUSDT&orderId=12", c.current);
        expect(HttpMethod::Post, kSpot, "/api/v3/order/cancelReplace", c.query, reply);
        std::optional<Decimal> price;
        std::optional<Decimal> quantity;
        if (c.new_price) price = dec(*c.new_price);
        if (c.new_quantity) quantity = dec(*c.new_quantity);
        auto order = spot().amend_order(btc_usdt, "12", price, quantity);
        ASSERT_TRUE(order) << order.error().to_string();
        EXPECT_EQ(order->id, "13");
        EXPECT_EQ(order->quantity, dec("3"));
        EXPECT_EQ(order->symbol, btc_usdt);
    }
}

TEST_F(BinanceAdvanced, SpotAmendRefusalsAndReplyFailures) {
    // A trigger order cannot be replaced without its stop price: refused
    // after the look-up, before any cancel-replace.
    const ExchangeError trigger = unsupported_on_order_path(
        "Binance", "amending a stop or take-profit order",
        "cancel-replace would need the order's trigger price, which an amend does not carry");
    for (std::string_view type : {"STOP_LOSS", "STOP_LOSS_LIMIT", "TAKE_PROFIT", "TAKE_PROFIT_LIMIT"}) {
        SCOPED_TRACE(type);
        expect(HttpMethod::Get, kSpot, "/api/v3/order", "symbol=BTCUSDT&orderId=12", order_json(type, "100", "1"));
        EXPECT_EQ(spot().amend_order(btc_usdt, "12", dec("99"), std::nullopt), fail(trigger));
    }

    const std::string query =
        "symbol=BTCUSDT&cancelReplaceMode=STOP_ON_FAILURE&cancelOrderId=12&side=BUY&type=LIMIT&quantity=1"
        "&price=99&timeInForce=GTC&newOrderRespType=RESULT";
    struct Case {
        HttpResponse reply;
        ExchangeError error;
    };
    const Case cases[] = {
        {http_reply(200, R"({"cancelResult":"SUCCESS","newOrderResult":"SUCCESS"})"),
         ExchangeError::deserialization("missing newOrderResponse")},
        {http_reply(200, "[1]"), ExchangeError::deserialization("missing newOrderResponse")},
        {http_reply(200, R"({"newOrderResponse":null})"),
         ExchangeError::deserialization("invalid type: unit value, expected struct RawOrder")},
        {http_reply(200, "{"), ExchangeError::deserialization("EOF while parsing an object at line 1 column 1")},
        // The cancel went through and the new order did not.
        {http_reply(409, R"({"code":-2021,"msg":"Order cancel-replace partially failed.","data":{}})"),
         ExchangeError::venue("-2021", "Order cancel-replace partially failed.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.body);
        expect(HttpMethod::Get, kSpot, "/api/v3/order", "symbol=BTCUSDT&orderId=12", order_json("LIMIT", "100", "1"));
        expect(HttpMethod::Post, kSpot, "/api/v3/order/cancelReplace", query, c.reply);
        EXPECT_EQ(spot().amend_order(btc_usdt, "12", dec("99"), std::nullopt), fail(c.error));
    }
}

TEST_F(BinanceAdvanced, UsdMAmendsInPlace) {
    const std::string current =
        R"({"orderId":12,"symbol":"BTCUSDT","status":"NEW","price":"30000.0","avgPrice":"0.00000","origQty":"1",)"
        R"("executedQty":"0","cumQuote":"0","timeInForce":"GTX","type":"LIMIT","side":"SELL"})";
    const std::string modified =
        R"({"orderId":12,"symbol":"BTCUSDT","status":"NEW","price":"30000","avgPrice":"0.0","origQty":"2.5",)"
        R"("executedQty":"0","type":"LIMIT","side":"SELL","timeInForce":"GTX"})";
    // A new quantity only: the current price goes with it.
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=12", current);
    expect(HttpMethod::Put, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=12&side=SELL&quantity=2.5&price=30000",
           modified);
    auto order = usd_m().amend_order(btc_usdt, "12", std::nullopt, dec("2.50"));
    ASSERT_TRUE(order) << order.error().to_string();
    EXPECT_EQ(order->quantity, dec("2.5"));
    EXPECT_EQ(order->price, dec("30000"));
    EXPECT_EQ(order->average_price, std::nullopt);

    // The look-up's failure is the amend's.
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=13",
           http_reply(400, R"({"code":-2013,"msg":"Order does not exist."})"));
    // (The algo-order service does not know it either.)
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/algoOrder", "algoId=13",
           http_reply(400, R"({"code":-2013,"msg":"Order does not exist."})"));
    EXPECT_EQ(usd_m().amend_order(btc_usdt, "13", dec("1"), std::nullopt),
              fail(ExchangeError::venue("-2013", "Order does not exist.")));
}

// ---- Batch placement ------------------------------------------------------------------

TEST_F(BinanceAdvanced, SpotBatchIsALoopThatNeverFailsAsAWhole) {
    const std::vector<OrderRequest> requests = {
        order_of(OrderType::Limit, "1", "100"),
        order_of(OrderType::Market, "0"),
        order_of(OrderType::Limit, "2", "101"),
    };
    expect(HttpMethod::Post, kSpot, "/api/v3/order",
           "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=1&price=100&timeInForce=GTC&newOrderRespType=RESULT",
           order_json("LIMIT", "100", "1", "BUY", 1));
    expect(HttpMethod::Post, kSpot, "/api/v3/order",
           "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=2&price=101&timeInForce=GTC&newOrderRespType=RESULT",
           http_reply(400, R"({"code":-1013,"msg":"Filter failure: PRICE_FILTER"})"));
    auto legs = spot().place_batch(requests);
    ASSERT_TRUE(legs);
    ASSERT_EQ(legs->size(), 3u);
    ASSERT_TRUE((*legs)[0]);
    EXPECT_EQ((*legs)[0]->id, "1");
    EXPECT_EQ((*legs)[1], fail(ExchangeError::invalid_order("quantity must be positive")));
    EXPECT_EQ((*legs)[2], fail(ExchangeError::venue("-1013", "Filter failure: PRICE_FILTER")));
}

TEST_F(BinanceAdvanced, UsdMBatchSendsJsonLegsAndReadsEachLeg) {
    OrderRequest post_only = order_of(OrderType::Limit, "1.500", "30000.0");
    post_only.post_only = true;
    post_only.client_order_id = "a\"b";
    OrderRequest reduce = order_of(OrderType::Market, "0.010", std::nullopt, Side::Sell);
    reduce.reduce_only = true;
    reduce.stp = SelfTradePrevention::ExpireBoth;
    OrderRequest zero = order_of(OrderType::Limit, "0", "1");  // legs are the venue's to judge
    // Members in byte order of their names, every value a string.
    const std::string legs =
        R"([{"newClientOrderId":"a\"b","price":"30000","quantity":"1.5","side":"BUY","symbol":"BTCUSDT",)"
        R"("timeInForce":"GTX","type":"LIMIT"},)"
        R"({"quantity":"0.01","reduceOnly":"true","selfTradePreventionMode":"EXPIRE_BOTH","side":"SELL",)"
        R"("symbol":"BTCUSDT","type":"MARKET"},)"
        R"({"price":"1","quantity":"0","side":"BUY","symbol":"BTCUSDT","timeInForce":"GTC","type":"LIMIT"}])";
    // The reply refuses the second leg and says nothing of the third.
    const std::string reply = fmt::format(R"([{},{{"code":-2022,"msg":"ReduceOnly Order is rejected."}}])",
                                          order_json("LIMIT", "30000", "1.5", "BUY", 21));
    expect(HttpMethod::Post, kUsdM, "/fapi/v1/batchOrders", "batchOrders=" + percent_encode(legs), reply);
    auto result = usd_m().place_batch({post_only, reduce, zero});
    ASSERT_TRUE(result) << result.error().to_string();
    ASSERT_EQ(result->size(), 3u);
    ASSERT_TRUE((*result)[0]) << (*result)[0].error().to_string();
    EXPECT_EQ((*result)[0]->id, "21");
    EXPECT_EQ((*result)[0]->symbol, btc_usdt);  // from the leg's own symbol
    EXPECT_EQ((*result)[1], fail(ExchangeError::order_rejected("-2022", "ReduceOnly Order is rejected.")));
    EXPECT_EQ((*result)[2], fail(ExchangeError::deserialization("batch reply has no entry for this order")));
}

TEST_F(BinanceAdvanced, UsdMBatchEdges) {
    // Hedge mode: position sides in the legs, no reduceOnly.
    OrderRequest close_long = order_of(OrderType::Market, "1", std::nullopt, Side::Sell);
    close_long.reduce_only = true;
    expect(HttpMethod::Post, kUsdM, "/fapi/v1/batchOrders",
           "batchOrders=" + percent_encode(R"([{"positionSide":"LONG","quantity":"1","side":"SELL",)"
                                           R"("symbol":"BTCUSDT","type":"MARKET"}])"),
           R"([{"code":-2019,"msg":"Margin is insufficient."}, {"code":"x","orderId":"bad"}])");
    auto hedged = usd_m_hedge().place_batch({close_long});
    ASSERT_TRUE(hedged);
    ASSERT_EQ(hedged->size(), 2u);  // every reply element is an entry
    EXPECT_EQ((*hedged)[0], fail(ExchangeError::order_rejected("-2019", "Margin is insufficient.")));
    // A code that is no integer is no refusal: the element is read as an order.
    EXPECT_EQ((*hedged)[1],
              fail(ExchangeError::deserialization("invalid type: string \"bad\", expected u64")));

    // An empty list goes out as an empty JSON list.
    expect(HttpMethod::Post, kUsdM, "/fapi/v1/batchOrders", "batchOrders=%5B%5D", "[]");
    EXPECT_EQ(usd_m().place_batch({}), std::vector<BatchLeg>{});

    // A flag the venue cannot carry fails the batch before anything is sent.
    OrderRequest ioc_post_only = order_of(OrderType::Limit, "1", "1");
    ioc_post_only.post_only = true;
    ioc_post_only.time_in_force = TimeInForce::Ioc;
    auto refused = usd_m().place_batch({order_of(OrderType::Limit, "1", "1"), ioc_post_only});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "unsupported");

    // Failures of the request itself fail the call.
    const std::string one_leg = "batchOrders=" + percent_encode(R"([{"quantity":"1","side":"BUY","symbol":"BTCUSDT",)"
                                                                R"("type":"MARKET"}])");
    expect(HttpMethod::Post, kUsdM, "/fapi/v1/batchOrders", one_leg, R"({"code":0})");
    EXPECT_EQ(usd_m().place_batch({order_of(OrderType::Market, "1")}),
              fail(ExchangeError::deserialization("invalid type: map, expected a sequence at line 1 column 0")));
    expect(HttpMethod::Post, kUsdM, "/fapi/v1/batchOrders", one_leg,
           http_reply(400, R"({"code":-1102,"msg":"Mandatory parameter 'batchOrders' was not sent."})"));
    EXPECT_EQ(usd_m().place_batch({order_of(OrderType::Market, "1")}),
              fail(ExchangeError::venue("-1102", "Mandatory parameter 'batchOrders' was not sent.")));
}

// ---- Batch cancel --------------------------------------------------------------------

TEST_F(BinanceAdvanced, SpotBatchCancelStopsAtTheFirstFailure) {
    expect(HttpMethod::Delete, kSpot, "/api/v3/order", "symbol=BTCUSDT&orderId=1", "{}");
    expect(HttpMethod::Delete, kSpot, "/api/v3/order", "symbol=BTCUSDT&orderId=2",
           http_reply(400, R"({"code":-2011,"msg":"Unknown order sent."})"));
    // Id 3 is not attempted: it is not scripted. The venue refusing a leg is
    // an order rejection, as on every venue.
    EXPECT_EQ(spot().cancel_batch(btc_usdt, {"1", "2", "3"}),
              fail(ExchangeError::order_rejected("-2011", "Unknown order sent.")));
    EXPECT_TRUE(spot().cancel_batch(btc_usdt, {}));
    // Failures that are no refusal of the leg keep their own kind.
    struct Case {
        HttpResponse reply;
        ExchangeError expected;
    };
    const std::string html = "<html>502 Bad Gateway</html>";
    const Case cases[] = {
        {http_reply(502, html), ExchangeError::venue("502", html)},
        {http_reply(401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"),
         ExchangeError::authentication_failed("Invalid API-key, IP, or permissions for action.")},
        {http_reply(429, R"({"code":-1003,"msg":"Too many requests."})"),
         ExchangeError::rate_limited(std::nullopt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.body);
        expect(HttpMethod::Delete, kSpot, "/api/v3/order", "symbol=BTCUSDT&orderId=1", c.reply);
        EXPECT_EQ(spot().cancel_batch(btc_usdt, {"1", "2"}), fail(c.expected));
    }
    // A single cancel keeps the venue's meaning of the code.
    expect(HttpMethod::Delete, kSpot, "/api/v3/order", "symbol=BTCUSDT&orderId=2",
           http_reply(400, R"({"code":-2011,"msg":"Unknown order sent."})"));
    EXPECT_EQ(spot().cancel_order(btc_usdt, "2"), fail(ExchangeError::venue("-2011", "Unknown order sent.")));
}

TEST_F(BinanceAdvanced, UsdMBatchCancelReadsEachId) {
    const std::string cancelled = R"({"orderId":1,"status":"CANCELED","symbol":"BTCUSDT"})";
    struct Case {
        std::string_view name;
        std::vector<std::string> ids;
        std::string_view id_list;  // before encoding
        std::string reply;
        Result<void> expected;
    };
    const Case cases[] = {
        {"all cancelled", {"1", "2"}, "[1,2]", fmt::format("[{},{}]", cancelled, cancelled), {}},
        {"an id the venue did not cancel", {"1", "2"}, "[1,2]",
         fmt::format(R"([{},{{"code":-2011,"msg":"Unknown order sent."}}])", cancelled),
         fail(ExchangeError::order_rejected("-2011", "Unknown order sent."))},
        {"an id the reply does not answer", {"1", "2"}, "[1,2]", fmt::format("[{}]", cancelled),
         fail(ExchangeError::deserialization("batch cancel reply has no entry for order 2"))},
        // Ids are numbers on the wire; text that is none goes as a string
        // (JSON-escaped) for the venue to refuse.
        {"ids that are no numbers", {"18446744073709551615", "7\"]", "18446744073709551616", "-1", ""},
         R"([18446744073709551615,"7\"]","18446744073709551616","-1",""])",
         R"([{"code":-2011,"msg":"Unknown order sent."}])",
         fail(ExchangeError::order_rejected("-2011", "Unknown order sent."))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect(HttpMethod::Delete, kUsdM, "/fapi/v1/batchOrders",
               "symbol=BTCUSDT&orderIdList=" + percent_encode(c.id_list), c.reply);
        EXPECT_EQ(usd_m().cancel_batch(btc_usdt, c.ids), c.expected);
    }
    // The ids of the usual case, as the venue's example writes them.
    EXPECT_EQ(percent_encode("[1,2]"), "%5B1%2C2%5D");
    // A venue error status fails the call.
    expect(HttpMethod::Delete, kUsdM, "/fapi/v1/batchOrders", "symbol=BTCUSDT&orderIdList=%5B5%5D",
           http_reply(400, R"({"code":-1100,"msg":"Illegal characters found in parameter 'orderIdList'."})"));
    EXPECT_EQ(usd_m().cancel_batch(btc_usdt, {"5"}),
              fail(ExchangeError::venue("-1100", "Illegal characters found in parameter 'orderIdList'.")));
}

// ---- OCO --------------------------------------------------------------------------------

OcoRequest oco(Side side, std::string_view price, std::string_view stop, std::optional<std::string_view> stop_limit) {
    OcoRequest r;
    r.symbol = Symbol::make("BTC", "USDT");
    r.side = side;
    r.quantity = Decimal::parse("0.500").value();
    r.price = Decimal::parse(price).value();
    r.stop_price = Decimal::parse(stop).value();
    if (stop_limit) r.stop_limit_price = Decimal::parse(*stop_limit).value();
    return r;
}

TEST_F(BinanceAdvanced, OcoChecksInOrderBeforeSending) {
    const ExchangeError quantity = ExchangeError::invalid_order("quantity must be positive");
    const ExchangeError prices = ExchangeError::invalid_order("OCO prices must be positive");
    const ExchangeError stop_limit = ExchangeError::invalid_order("stop limit price must be positive");
    const ExchangeError futures = ExchangeError::unsupported(
        "Binance USD-M futures has no OCO order-list; use separate take-profit / stop orders");
    auto with_quantity = [](OcoRequest r, std::string_view q) {
        r.quantity = Decimal::parse(q).value();
        return r;
    };
    struct Case {
        std::string_view name;
        MarketKind market;
        OcoRequest request;
        ExchangeError error;
    };
    const Case cases[] = {
        {"zero quantity before bad prices", MarketKind::Spot, with_quantity(oco(Side::Sell, "0", "0", "-1"), "0"),
         quantity},
        {"zero price", MarketKind::Spot, oco(Side::Sell, "0", "90", std::nullopt), prices},
        {"negative stop price before a bad stop limit", MarketKind::Spot, oco(Side::Buy, "90", "-1", "0"), prices},
        {"zero stop limit", MarketKind::Spot, oco(Side::Sell, "110", "90", "0.0"), stop_limit},
        {"usd-m with a zero stop price: validation first", MarketKind::UsdMFutures, oco(Side::Sell, "110", "0", std::nullopt),
         prices},
        {"usd-m", MarketKind::UsdMFutures, oco(Side::Sell, "110", "90", "89"), futures},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client(c.market).place_oco(c.request), fail(c.error));
    }
    EXPECT_TRUE(script.received().empty());
}

TEST_F(BinanceAdvanced, OcoPlacesAnOrderListAndReadsItsReports) {
    const std::string reports = fmt::format(R"({{"orderListId":1,"contingencyType":"OCO","orders":[],)"
                                            R"("orderReports":[{},{}]}})",
                                            order_json("STOP_LOSS_LIMIT", "89.00", "0.5", "SELL", 10),
                                            order_json("LIMIT_MAKER", "110.00", "0.5", "SELL", 11));
    struct Case {
        std::string_view name;
        OcoRequest request;
        std::string_view query;
    };
    OcoRequest with_list_id = oco(Side::Buy, "90.0", "110.00", std::nullopt);
    with_list_id.list_client_order_id = "my list&1";
    const Case cases[] = {
        // A sell takes profit above the market and stops below it.
        {"sell with a stop-limit price", oco(Side::Sell, "110.00", "90.0", "89.000"),
         "symbol=BTCUSDT&side=SELL&quantity=0.5&aboveType=LIMIT_MAKER&abovePrice=110&belowType=STOP_LOSS_LIMIT"
         "&belowPrice=89&belowStopPrice=90&belowTimeInForce=GTC&newOrderRespType=RESULT"},
        {"sell with a stop-market leg", oco(Side::Sell, "110", "90", std::nullopt),
         "symbol=BTCUSDT&side=SELL&quantity=0.5&aboveType=LIMIT_MAKER&abovePrice=110&belowType=STOP_LOSS"
         "&belowStopPrice=90&newOrderRespType=RESULT"},
        // A buy the other way round; the list id is encoded.
        {"buy with a list client order id", with_list_id,
         "symbol=BTCUSDT&side=BUY&quantity=0.5&aboveType=STOP_LOSS&aboveStopPrice=110&belowType=LIMIT_MAKER"
         "&belowPrice=90&listClientOrderId=my%20list%261&newOrderRespType=RESULT"},
        {"buy with a stop-limit price", oco(Side::Buy, "90", "110", "111"),
         "symbol=BTCUSDT&side=BUY&quantity=0.5&aboveType=STOP_LOSS_LIMIT&abovePrice=111&aboveStopPrice=110"
         "&aboveTimeInForce=GTC&belowType=LIMIT_MAKER&belowPrice=90&newOrderRespType=RESULT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect(HttpMethod::Post, kSpot, "/api/v3/orderList/oco", c.query, reports);
        auto orders = spot().place_oco(c.request);
        ASSERT_TRUE(orders) << orders.error().to_string();
        ASSERT_EQ(orders->size(), 2u);
        EXPECT_EQ((*orders)[0].order_type, OrderType::StopLimit);
        EXPECT_EQ((*orders)[1].order_type, OrderType::Limit);
        EXPECT_EQ((*orders)[1].price, dec("110"));
    }

    const std::string_view query =
        "symbol=BTCUSDT&side=SELL&quantity=0.5&aboveType=LIMIT_MAKER&abovePrice=110&belowType=STOP_LOSS"
        "&belowStopPrice=90&newOrderRespType=RESULT";
    struct Failure {
        std::string body;
        ExchangeError error;
    };
    const Failure failures[] = {
        {R"({"orderListId":1})", ExchangeError::deserialization("missing orderReports")},
        {R"({"orderReports":{}})", ExchangeError::deserialization("missing orderReports")},
        {R"({"orderReports":[{"orderId":1}]})", ExchangeError::deserialization("missing field `side`")},
        {fmt::format(R"({{"orderReports":[{},{}]}})", order_json("LIMIT_MAKER", "1", "1"),
                     order_json("STOP", "1", "1")),
         ExchangeError::deserialization("unknown order type STOP")},
        {"nope", ExchangeError::deserialization("expected ident at line 1 column 2")},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.body);
        expect(HttpMethod::Post, kSpot, "/api/v3/orderList/oco", query, f.body);
        EXPECT_EQ(spot().place_oco(oco(Side::Sell, "110", "90", std::nullopt)), fail(f.error));
    }
}

}  // namespace
}  // namespace tolvan
