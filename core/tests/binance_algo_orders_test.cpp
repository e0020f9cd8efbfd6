// USD-M stop orders on Binance's algo-order service through the scripted
// transport: the exact requests, the fall-through of cancels and queries
// from the order endpoint, triggered orders read from the order they became,
// the merged open orders, the refusals of batches and amends, and the
// ALGO_UPDATE event.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exchanges/binance/client.hpp"
#include "exchanges/binance/frames.hpp"
#include "exchanges/helpers.hpp"
#include "support/binance_algo_examples.hpp"
#include "support/binance_signed.hpp"
#include "support/fakes.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::with;

const std::string_view kQueriedAlgo = testing::kQueryAlgoOrder;

// A freshly placed algo order of the given type and side, in the same shape.
std::string placed_algo(std::string_view type, std::string_view side, std::string_view quantity,
                        std::string_view price) {
    return fmt::format(
        R"({{"algoId":2146761,"clientAlgoId":"stop-1","algoType":"CONDITIONAL","orderType":"{}","symbol":"BTCUSDT",)"
        R"("side":"{}","positionSide":"BOTH","timeInForce":"GTC","quantity":"{}","algoStatus":"NEW",)"
        R"("actualOrderId":"","actualPrice":"0.00000","triggerPrice":"29000.000","price":"{}"}})",
        type, side, quantity, price);
}

const std::string kUnknownOrder = R"({"code":-2011,"msg":"Unknown order sent."})";
const std::string kNoSuchOrder = R"({"code":-2013,"msg":"Order does not exist."})";

class BinanceAlgoOrders : public testing::BinanceSignedTest {
protected:
    OrderRequest stop(OrderType type, std::string_view quantity, Side side = Side::Sell) {
        OrderRequest r;
        r.symbol = btc_usdt;
        r.side = side;
        r.order_type = type;
        r.quantity = dec(quantity);
        r.stop_price = dec("29000.00");
        if (type == OrderType::StopLimit) r.price = dec("28900.0");
        return r;
    }
    const Order queried{"2146760", "6B2I9XVcJpCjqPAJ4YoFX7", btc_usdt, Side::Sell, OrderType::StopLimit,
                        OrderStatus::Canceled, dec("0.01"), Decimal(), dec("750.000"), std::nullopt};
};

TEST_F(BinanceAlgoOrders, StopOrdersAreSentToTheAlgoOrderService) {
    struct Case {
        std::string_view name;
        PositionMode mode;
        OrderRequest request;
        std::string_view query;
        Order expected;
    };
    const PositionMode one_way = PositionMode::OneWay;
    const PositionMode hedge = PositionMode::Hedge;
    const Order stop_market{"2146761", "stop-1", btc_usdt, Side::Sell, OrderType::StopMarket, OrderStatus::New,
                            dec("2"), Decimal(), std::nullopt, std::nullopt};
    const Order stop_limit{"2146761", "stop-1", btc_usdt, Side::Sell, OrderType::StopLimit, OrderStatus::New,
                           dec("2"), Decimal(), dec("28900"), std::nullopt};
    const std::vector<Case> cases = {
        // A market order once triggered: no price, no time in force (IOC dropped).
        {"stop-market, one-way, client id as clientAlgoId", one_way,
         with(stop(OrderType::StopMarket, "2"),
              [](OrderRequest& r) {
                  r.client_order_id = "stop-1";
                  r.time_in_force = TimeInForce::Ioc;
                  r.price = Decimal::parse("5").value();
              }),
         "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP_MARKET&quantity=2&triggerPrice=29000"
         "&clientAlgoId=stop-1&newOrderRespType=RESULT",
         stop_market},
        {"stop-limit, one-way, reduce-only", one_way,
         with(stop(OrderType::StopLimit, "2"), [](OrderRequest& r) { r.reduce_only = true; }),
         "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP&quantity=2&price=28900&triggerPrice=29000"
         "&timeInForce=GTC&reduceOnly=true&newOrderRespType=RESULT",
         stop_limit},
        {"stop-market, hedge, closing a long", hedge,
         with(stop(OrderType::StopMarket, "2"), [](OrderRequest& r) { r.reduce_only = true; }),
         "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP_MARKET&quantity=2&triggerPrice=29000"
         "&positionSide=LONG&newOrderRespType=RESULT",
         stop_market},
        {"stop-limit, hedge, opening a short, client id encoded", hedge,
         with(stop(OrderType::StopLimit, "2"),
              [](OrderRequest& r) {
                  r.client_order_id = "a b&c";
                  r.time_in_force = TimeInForce::Fok;
                  r.stp = SelfTradePrevention::ExpireBoth;
              }),
         "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP&quantity=2&price=28900&triggerPrice=29000"
         "&timeInForce=FOK&clientAlgoId=a%20b%26c&positionSide=SHORT&selfTradePreventionMode=EXPIRE_BOTH"
         "&newOrderRespType=RESULT",
         stop_limit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool limit = c.request.order_type == OrderType::StopLimit;
        expect(HttpMethod::Post, kUsdM, "/fapi/v1/algoOrder", c.query,
               placed_algo(limit ? "STOP" : "STOP_MARKET", "SELL", "2", limit ? "28900.000" : "0.000"));
        EXPECT_EQ(client(MarketKind::UsdMFutures, c.mode).place_order(c.request), c.expected);
    }

    // Spot stop orders stay on the order endpoint.
    expect(HttpMethod::Post, kSpot, "/api/v3/order",
           "symbol=BTCUSDT&side=SELL&type=STOP_LOSS&quantity=2&stopPrice=29000&newOrderRespType=RESULT",
           R"({"orderId":5,"price":"0","origQty":"2","executedQty":"0","status":"NEW","type":"STOP_LOSS","side":"SELL"})");
    EXPECT_TRUE(spot().place_order(stop(OrderType::StopMarket, "2")));
    // A reply of the ids alone reads as the request waiting for its trigger.
    expect(HttpMethod::Post, kUsdM, "/fapi/v1/algoOrder",
           "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP&quantity=2&price=28900&triggerPrice=29000"
           "&timeInForce=GTC&newOrderRespType=RESULT",
           R"({"algoId":2146762,"clientAlgoId":"6B2I9XVcJpCjqPAJ4YoFX8"})");
    EXPECT_EQ(usd_m().place_order(stop(OrderType::StopLimit, "2")),
              (Order{"2146762", "6B2I9XVcJpCjqPAJ4YoFX8", btc_usdt, Side::Sell, OrderType::StopLimit, OrderStatus::New,
                     dec("2"), Decimal(), dec("28900"), std::nullopt}));
    // A venue refusal reads as on the order endpoint.
    expect(HttpMethod::Post, kUsdM, "/fapi/v1/algoOrder",
           "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP_MARKET&quantity=2&triggerPrice=29000"
           "&newOrderRespType=RESULT",
           http_reply(400, R"({"code":-2019,"msg":"Margin is insufficient."})"));
    EXPECT_EQ(usd_m().place_order(stop(OrderType::StopMarket, "2")), fail(ExchangeError::insufficient_balance()));
}

TEST_F(BinanceAlgoOrders, CancelAndQueryAskTheAlgoServiceOnlyAboutIdsTheOrderEndpointDoesNotKnow) {
    // Cancel: -2011 on the order endpoint, then the algo endpoint.
    expect(HttpMethod::Delete, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=2146760",
           http_reply(400, kUnknownOrder));
    expect(HttpMethod::Delete, kUsdM, "/fapi/v1/algoOrder", "algoId=2146760",
           R"({"algoId":2146760,"clientAlgoId":"6B2I9XVcJpCjqPAJ4YoFX7","code":"200","msg":"success"})");
    EXPECT_TRUE(usd_m().cancel_order(btc_usdt, "2146760"));
    // Unknown there too: the algo endpoint's refusal.
    expect(HttpMethod::Delete, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=9", http_reply(400, kUnknownOrder));
    expect(HttpMethod::Delete, kUsdM, "/fapi/v1/algoOrder", "algoId=9",
           http_reply(400, R"({"code":-2011,"msg":"Unknown algo order."})"));
    EXPECT_EQ(usd_m().cancel_order(btc_usdt, "9"), fail(ExchangeError::venue("-2011", "Unknown algo order.")));
    // A reply whose code is not "200" is the cancel refused.
    expect(HttpMethod::Delete, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=8", http_reply(400, kUnknownOrder));
    expect(HttpMethod::Delete, kUsdM, "/fapi/v1/algoOrder", "algoId=8",
           R"({"algoId":8,"clientAlgoId":"x","code":"-2011","msg":"Unknown order sent."})");
    EXPECT_EQ(usd_m().cancel_order(btc_usdt, "8"), fail(ExchangeError::order_rejected("-2011", "Unknown order sent.")));

    // Query: -2013 on the order endpoint, then the algo endpoint.
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=2146760", http_reply(400, kNoSuchOrder));
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/algoOrder", "algoId=2146760", std::string(kQueriedAlgo));
    EXPECT_EQ(usd_m().query_order(btc_usdt, "2146760"), queried);

    // Any other refusal is the answer; nothing more is sent.
    struct Case {
        std::string_view name;
        HttpMethod method;
        std::string body;
        ExchangeError error;
    };
    const std::vector<Case> others = {
        {"a cancel refused for its timestamp", HttpMethod::Delete,
         R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})",
         ExchangeError::venue("-1021", "Timestamp for this request is outside of the recvWindow.")},
        {"a query over the rate limit", HttpMethod::Get, R"({"code":-1003,"msg":"Too many requests."})",
         ExchangeError::rate_limited(std::nullopt)},
        {"a query refused for its key", HttpMethod::Get, R"({"code":-2015,"msg":"Invalid API-key."})",
         ExchangeError::authentication_failed("Invalid API-key.")},
    };
    for (const Case& c : others) {
        SCOPED_TRACE(c.name);
        expect(c.method, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=7", http_reply(400, c.body));
        if (c.method == HttpMethod::Delete) {
            EXPECT_EQ(usd_m().cancel_order(btc_usdt, "7"), fail(c.error));
        } else {
            EXPECT_EQ(usd_m().query_order(btc_usdt, "7"), fail(c.error));
        }
    }
    // Spot has no algo service: its unknown order is the answer.
    expect(HttpMethod::Get, kSpot, "/api/v3/order", "symbol=BTCUSDT&orderId=7", http_reply(400, kNoSuchOrder));
    EXPECT_EQ(spot().query_order(btc_usdt, "7"), fail(ExchangeError::venue("-2013", "Order does not exist.")));
}

// "Query Algo Order" as published, with another status and actualOrderId
// (the member written as given, quotes included).
std::string queried_algo(std::string_view status, std::string_view actual_order_id) {
    std::string text(kQueriedAlgo);
    const auto swap = [&text](std::string_view from, std::string_view to) {
        text.replace(text.find(from), from.size(), to);
    };
    swap(R"("algoStatus": "CANCELED")", fmt::format(R"("algoStatus": "{}")", status));
    swap(R"("actualOrderId": "")", fmt::format(R"("actualOrderId": {})", actual_order_id));
    return text;
}

// The order a triggered algo order became, in the shape of USD-M's "Query
// Order" reply.
std::string triggered_order(std::string_view status, std::string_view executed, std::string_view average) {
    return fmt::format(
        R"({{"avgPrice":"{}","clientOrderId":"6B2I9XVcJpCjqPAJ4YoFX7","cumQuote":"0","executedQty":"{}",)"
        R"("orderId":1917641,"origQty":"0.01","origType":"TAKE_PROFIT","price":"750","reduceOnly":false,"side":"SELL",)"
        R"("positionSide":"BOTH","status":"{}","stopPrice":"750","closePosition":false,"symbol":"BNBUSDT",)"
        R"("time":1750514545091,"timeInForce":"GTC","type":"LIMIT","updateTime":1750514545091}})",
        average, executed, status);
}

TEST_F(BinanceAlgoOrders, TriggeredAlgoOrdersReadTheStatusAndFillsOfTheOrderTheyBecame) {
    const auto algo = [&](OrderStatus status, std::string_view filled, std::optional<std::string_view> average) {
        return Order{"2146760", "6B2I9XVcJpCjqPAJ4YoFX7", btc_usdt, Side::Sell, OrderType::StopLimit, status,
                     dec("0.01"), dec(filled), dec("750"), average ? std::optional(dec(*average)) : std::nullopt};
    };
    struct Case {
        std::string name;
        std::string algo_reply;
        // The second lookup, of the order it became; none when not asked.
        std::optional<HttpResponse> triggered_reply;
        Result<Order> expected;
    };
    const std::vector<Case> cases = {
        {"finished, filled on the book", queried_algo("FINISHED", R"("1917641")"),
         http_reply(200, triggered_order("FILLED", "0.01", "751.20")), algo(OrderStatus::Filled, "0.01", "751.2")},
        {"finished, cancelled on the book after a partial fill", queried_algo("FINISHED", R"("1917641")"),
         http_reply(200, triggered_order("CANCELED", "0.004", "750")), algo(OrderStatus::Canceled, "0.004", "750")},
        {"triggered, partly filled", queried_algo("TRIGGERED", R"("1917641")"),
         http_reply(200, triggered_order("PARTIALLY_FILLED", "0.005", "750.5")),
         algo(OrderStatus::PartiallyFilled, "0.005", "750.5")},
        {"triggered, the id written as a number", queried_algo("TRIGGERED", "1917641"),
         http_reply(200, triggered_order("NEW", "0", "0.00000")), algo(OrderStatus::New, "0", std::nullopt)},
        // Never guessed from the algo record alone.
        {"finished, naming no order", queried_algo("FINISHED", R"("")"), std::nullopt,
         fail(ExchangeError::deserialization("algo order 2146760 is FINISHED but names no order on the book"))},
        {"the order it became unknown", queried_algo("FINISHED", R"("1917641")"), http_reply(400, kNoSuchOrder),
         fail(ExchangeError::venue("-2013", "Order does not exist."))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect(HttpMethod::Get, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=2146760", http_reply(400, kNoSuchOrder));
        expect(HttpMethod::Get, kUsdM, "/fapi/v1/algoOrder", "algoId=2146760", c.algo_reply);
        if (c.triggered_reply) {
            expect(HttpMethod::Get, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=1917641", *c.triggered_reply);
        }
        EXPECT_EQ(usd_m().query_order(btc_usdt, "2146760"), c.expected);
    }
}

TEST_F(BinanceAlgoOrders, OpenOrdersListTheRegularThenTheAlgoOrders) {
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/openOrders", "symbol=BTCUSDT",
           R"([{"orderId":4,"price":"9","origQty":"1","executedQty":"0","status":"NEW","type":"LIMIT","side":"BUY"}])");
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/openAlgoOrders", "symbol=BTCUSDT", fmt::format("[{}]", kQueriedAlgo));
    EXPECT_EQ(usd_m().open_orders(btc_usdt),
              (std::vector<Order>{Order{"4", std::nullopt, btc_usdt, Side::Buy, OrderType::Limit, OrderStatus::New,
                                        dec("1"), dec("0"), dec("9"), std::nullopt},
                                  queried}));

    // Without a symbol each algo order names its own.
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/openOrders", "", "[]");
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/openAlgoOrders", "", fmt::format("[{}]", kQueriedAlgo));
    auto all = usd_m().open_orders(std::nullopt);
    ASSERT_TRUE(all) << all.error().to_string();
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].symbol, Symbol::make("BNB", "USDT"));

    // The algo list failing fails the call.
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/openOrders", "", "[]");
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/openAlgoOrders", "", R"([{"algoId":1}])");
    const auto broken = usd_m().open_orders(std::nullopt);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ExchangeError::Kind::Deserialization);
}

TEST_F(BinanceAlgoOrders, BatchesAndAmendsOfStopOrdersAreRefused) {
    OrderRequest limit = stop(OrderType::StopLimit, "1");
    limit.order_type = OrderType::Limit;
    limit.stop_price.reset();
    const ExchangeError in_batch = unsupported_on_order_path(
        "Binance", "a stop order in a batch",
        "Binance takes conditional orders only on its algo-order endpoint, one at a time");
    // Nothing is sent.
    EXPECT_EQ(usd_m().place_batch({limit, stop(OrderType::StopMarket, "1")}), fail(in_batch));
    EXPECT_EQ(usd_m().place_batch({stop(OrderType::StopLimit, "1")}), fail(in_batch));

    const ExchangeError amend =
        unsupported_on_order_path("Binance", "amending a stop order", "Binance's order modify endpoint takes limit orders only");
    // The id names a waiting algo order: no modify request follows.
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=2146760", http_reply(400, kNoSuchOrder));
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/algoOrder", "algoId=2146760", std::string(kQueriedAlgo));
    EXPECT_EQ(usd_m().amend_order(btc_usdt, "2146760", dec("700"), std::nullopt), fail(amend));
    // An unknown id stays the order endpoint's refusal.
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=8", http_reply(400, kNoSuchOrder));
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/algoOrder", "algoId=8",
           http_reply(400, R"({"code":-2013,"msg":"Order does not exist."})"));
    EXPECT_EQ(usd_m().amend_order(btc_usdt, "8", dec("700"), std::nullopt),
              fail(ExchangeError::venue("-2013", "Order does not exist.")));
    // A stop order the order endpoint still holds is refused too.
    expect(HttpMethod::Get, kUsdM, "/fapi/v1/order", "symbol=BTCUSDT&orderId=3",
           R"({"orderId":3,"price":"0","origQty":"1","executedQty":"0","status":"NEW","type":"STOP_MARKET","side":"SELL"})");
    EXPECT_EQ(usd_m().amend_order(btc_usdt, "3", dec("700"), std::nullopt), fail(amend));
}

TEST(BinanceAlgoUpdate, AlgoUpdatesReadAsOrdersByTheirStatusMeaning) {
    // The members of "Event: Algo Order Update"; the executed amounts show
    // once the order is triggered.
    const auto frame = [](std::string_view status, std::string_view executed, std::string_view average) {
        return fmt::format(
            R"({{"e":"ALGO_UPDATE","T":1750515742297,"E":1750515742303,"o":{{"caid":"Q5xaq5EGKgXXa0fD7fs0Ip",)"
            R"("aid":2148719,"at":"CONDITIONAL","o":"TAKE_PROFIT","s":"BNBUSDT","S":"SELL","ps":"BOTH","f":"GTC",)"
            R"("q":"0.01","X":"{}","ai":"","ap":"{}","aq":"{}","act":"0"}}}})",
            status, average, executed);
    };
    const Symbol bnb_usdt = Symbol::make("BNB", "USDT");
    const auto order = [&](OrderStatus status, std::string_view filled, std::optional<Decimal> average) {
        return Event(Order{"2148719", "Q5xaq5EGKgXXa0fD7fs0Ip", bnb_usdt, Side::Sell, OrderType::StopLimit, status,
                           *Decimal::parse("0.01"), *Decimal::parse(filled), std::nullopt, average});
    };
    struct Case {
        std::string name;
        std::string frame;
        Result<std::optional<Event>> expected;
    };
    const std::vector<Case> cases = {
        {"waiting", frame("NEW", "0.00000", "0.00000"), order(OrderStatus::New, "0", std::nullopt)},
        {"forwarded", frame("TRIGGERING", "0.00000", "0.00000"), order(OrderStatus::New, "0", std::nullopt)},
        {"working on the book", frame("TRIGGERED", "0.00000", "0.00000"), order(OrderStatus::New, "0", std::nullopt)},
        {"working on the book, half filled", frame("TRIGGERED", "0.005", "612.5"),
         order(OrderStatus::PartiallyFilled, "0.005", *Decimal::parse("612.5"))},
        {"working on the book, all filled", frame("TRIGGERED", "0.01", "612.5"),
         order(OrderStatus::Filled, "0.01", *Decimal::parse("612.5"))},
        {"executed", frame("FINISHED", "0.01", "612.5"),
         order(OrderStatus::Filled, "0.01", *Decimal::parse("612.5"))},
        {"cancelled on the book", frame("FINISHED", "0.00000", "0.00000"),
         order(OrderStatus::Canceled, "0", std::nullopt)},
        {"cancelled on the book after a partial fill", frame("FINISHED", "0.004", "612.5"),
         order(OrderStatus::Canceled, "0.004", *Decimal::parse("612.5"))},
        // Finished, but what executed is not said: never guessed.
        {"finished without the executed quantity",
         R"({"e":"ALGO_UPDATE","T":1750515742297,"E":1750515742303,"o":{"caid":"Q5xaq5EGKgXXa0fD7fs0Ip",)"
         R"("aid":2148719,"at":"CONDITIONAL","o":"TAKE_PROFIT","s":"BNBUSDT","S":"SELL","ps":"BOTH","f":"GTC",)"
         R"("q":"0.01","X":"FINISHED","ai":"1917641"}})",
         fail(ExchangeError::deserialization("a FINISHED algo order without the quantity it executed"))},
        {"cancelled", frame("CANCELED", "0.00000", "0.00000"), order(OrderStatus::Canceled, "0", std::nullopt)},
        {"rejected", frame("REJECTED", "0.00000", "0.00000"), order(OrderStatus::Rejected, "0", std::nullopt)},
        {"expired", frame("EXPIRED", "0.00000", "0.00000"), order(OrderStatus::Expired, "0", std::nullopt)},
        {"a status of neither kind", frame("PAUSED", "0.00000", "0.00000"),
         fail(ExchangeError::deserialization("unknown status PAUSED"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(binance::parse_stream_frame(c.frame, {}), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
