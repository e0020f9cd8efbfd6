// Kraken order placement on both wires through the scripted transport: every
// refusal with nothing sent, the form and postData each request becomes,
// and the reading of each placement reply.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "exchanges/kraken/client.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"
#include "support/kraken_signed.hpp"

namespace tolvan {
namespace {

using testing::http_reply;

constexpr std::string_view kAddOrder = "/0/private/AddOrder";
constexpr std::string_view kSendOrder = "/derivatives/api/v3/sendorder";

std::string refusal(std::string_view feature, std::string_view reason) {
    return unsupported_on_order_path("Kraken", feature, reason).to_string();
}

OrderRequest limit_buy(std::string_view quantity, std::string_view price) {
    OrderRequest r;
    r.symbol = Symbol::make("BTC", "USD");
    r.order_type = OrderType::Limit;
    r.side = Side::Buy;
    r.quantity = Decimal::parse(quantity).value();
    r.price = Decimal::parse(price).value();
    return r;
}

OrderRequest with(OrderRequest r, const std::function<void(OrderRequest&)>& change) {
    change(r);
    return r;
}

Order placed(const OrderRequest& r, std::string id) {
    Order o;
    o.id = std::move(id);
    o.client_order_id = r.client_order_id;
    o.symbol = r.symbol;
    o.side = r.side;
    o.order_type = r.order_type;
    o.status = OrderStatus::New;
    o.quantity = r.quantity;
    o.price = r.price;
    return o;
}

class KrakenPlaceOrder : public testing::KrakenSignedTest {};

TEST_F(KrakenPlaceOrder, RefusalsSendNothing) {
    const OrderRequest limit = limit_buy("1", "100");
    const std::string one_way =
        "exchange error (code unsupported): Kraken Futures is one-way only; PositionMode::Hedge cannot be"
        "                           expressed on its orders";
    const std::string routed_futures =
        "exchange error (code unsupported): Kraken: coin-margined (inverse) futures is not routed by this client; "
        "the request would reach                  a different market than the one asked for";
    const std::string routed_margin =
        "exchange error (code unsupported): Kraken: the margin market is not routed by this client; "
        "the request would reach                  a different market than the one asked for";
    struct Case {
        std::string name;
        MarketKind market;
        PositionMode mode;
        OrderRequest request;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"spot reduce-only, before the quantity", MarketKind::Spot, PositionMode::OneWay,
         with(limit, [](auto& r) { r.reduce_only = true; r.quantity = Decimal(); }),
         refusal("reduce_only on a spot order", "spot holds balances, not positions, and has none to reduce")},
        {"hedge mode refuses a valid request", MarketKind::UsdMFutures, PositionMode::Hedge, limit, one_way},
        {"hedge mode refuses an invalid one alike", MarketKind::UsdMFutures, PositionMode::Hedge,
         with(limit, [](auto& r) { r.quantity = Decimal(); }), one_way},
        {"no quantity", MarketKind::Spot, PositionMode::OneWay, with(limit, [](auto& r) { r.quantity = Decimal(); }),
         "invalid order: quantity must be positive"},
        {"a negative quantity on futures", MarketKind::UsdMFutures, PositionMode::OneWay,
         with(limit, [](auto& r) { r.quantity = Decimal::parse("-1").value(); }),
         "invalid order: quantity must be positive"},
        {"a limit without a price", MarketKind::Spot, PositionMode::OneWay,
         with(limit, [](auto& r) { r.price.reset(); }), "invalid order: limit order requires a price"},
        {"a limit at zero", MarketKind::UsdMFutures, PositionMode::OneWay,
         with(limit, [](auto& r) { r.price = Decimal(); }), "invalid order: price must be positive"},
        {"a stop-limit without a price", MarketKind::Spot, PositionMode::OneWay,
         with(limit, [](auto& r) { r.order_type = OrderType::StopLimit; r.price.reset(); r.stop_price = Decimal::from_i64(90); }),
         "invalid order: limit order requires a price"},
        {"a stop without a stop price", MarketKind::UsdMFutures, PositionMode::OneWay,
         with(limit, [](auto& r) { r.order_type = OrderType::StopMarket; }),
         "invalid order: stop order requires a stop price"},
        {"self-trade prevention on spot", MarketKind::Spot, PositionMode::OneWay,
         with(limit, [](auto& r) { r.stp = SelfTradePrevention::ExpireMaker; }),
         refusal("a self-trade-prevention policy", "Kraken's order APIs carry no STP field")},
        {"self-trade prevention on futures", MarketKind::UsdMFutures, PositionMode::OneWay,
         with(limit, [](auto& r) { r.stp = SelfTradePrevention::ExpireBoth; }),
         refusal("a self-trade-prevention policy", "Kraken's order APIs carry no STP field")},
        {"spot FOK", MarketKind::Spot, PositionMode::OneWay,
         with(limit, [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
         refusal("a FOK time-in-force", "Kraken's timeinforce is GTC, IOC or GTD")},
        {"futures FOK", MarketKind::UsdMFutures, PositionMode::OneWay,
         with(limit, [](auto& r) { r.time_in_force = TimeInForce::Fok; r.order_type = OrderType::Market; }),
         refusal("a FOK time-in-force", "Kraken Futures orderType is mkt, lmt, post or ioc")},
        {"futures post-only IOC limit", MarketKind::UsdMFutures, PositionMode::OneWay,
         with(limit, [](auto& r) { r.time_in_force = TimeInForce::Ioc; r.post_only = true; }),
         refusal("post_only together with an IOC time-in-force",
                 "both are Kraken Futures order types and only one is sent")},
        {"futures post-only IOC stop-limit", MarketKind::UsdMFutures, PositionMode::OneWay,
         with(limit, [](auto& r) {
             r.time_in_force = TimeInForce::Ioc;
             r.post_only = true;
             r.order_type = OrderType::StopLimit;
             r.stop_price = Decimal::from_i64(90);
         }),
         refusal("post_only together with an IOC time-in-force",
                 "both are Kraken Futures order types and only one is sent")},
        {"a futures client id outside the signable shape", MarketKind::UsdMFutures, PositionMode::OneWay,
         with(limit, [](auto& r) { r.client_order_id = "a&b=c"; }),
         "invalid order: order id must be 1 to 64 letters, digits, '-', '_' or '.'"},
        {"a futures symbol outside the signable shape", MarketKind::UsdMFutures, PositionMode::OneWay,
         with(limit, [](auto& r) { r.symbol = Symbol::make("BTC", "USD&x=1"); }), "invalid symbol: BTC/USD&X=1"},
        {"a coin-margined client passes the checks, then routing refuses", MarketKind::CoinMFutures,
         PositionMode::OneWay, limit, routed_futures},
        {"a margin client likewise", MarketKind::Margin, PositionMode::OneWay, limit, routed_margin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& kraken = client(c.market, c.mode);
        auto result = kraken.place_order(c.request);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(), c.error);
        EXPECT_EQ(kraken.take_nonce(), kNow) << "no nonce was taken";
    }
    EXPECT_TRUE(script.received().empty());
}

TEST_F(KrakenPlaceOrder, SpotRequestsBecomeTheAddOrderForm) {
    const OrderRequest limit = limit_buy("1.25", "37500");
    struct Case {
        std::string name;
        OrderRequest request;
        std::string form;
    };
    const std::vector<Case> cases = {
        {"a GTC limit sends no timeinforce", limit,
         "pair=XBTUSD&type=buy&ordertype=limit&volume=1.25&price=37500"},
        {"decimals keep their digits; the quote is not mapped",
         with(limit, [](auto& r) { r.symbol = Symbol::make("ETH", "XBT"); r.quantity = Decimal::parse("1.50").value(); }),
         "pair=ETHXBT&type=buy&ordertype=limit&volume=1.50&price=37500"},
        {"a market sell", with(limit, [](auto& r) { r.order_type = OrderType::Market; r.side = Side::Sell; r.price.reset(); }),
         "pair=XBTUSD&type=sell&ordertype=market&volume=1.25"},
        {"a market order carrying a price sends it", with(limit, [](auto& r) { r.order_type = OrderType::Market; }),
         "pair=XBTUSD&type=buy&ordertype=market&volume=1.25&price=37500"},
        {"a stop-market: the trigger as price",
         with(limit, [](auto& r) { r.order_type = OrderType::StopMarket; r.price.reset(); r.stop_price = Decimal::from_i64(36000); }),
         "pair=XBTUSD&type=buy&ordertype=stop-loss&volume=1.25&price=36000"},
        {"a stop-limit: trigger as price, limit as price2",
         with(limit, [](auto& r) { r.order_type = OrderType::StopLimit; r.stop_price = Decimal::from_i64(36000); }),
         "pair=XBTUSD&type=buy&ordertype=stop-loss-limit&volume=1.25&price=36000&price2=37500"},
        {"post-only with IOC sends both",
         with(limit, [](auto& r) { r.post_only = true; r.time_in_force = TimeInForce::Ioc; }),
         "pair=XBTUSD&type=buy&ordertype=limit&volume=1.25&price=37500&oflags=post&timeinforce=IOC"},
        {"a client id is percent-encoded and signed as sent", with(limit, [](auto& r) { r.client_order_id = "a&b=c"; }),
         "pair=XBTUSD&type=buy&ordertype=limit&volume=1.25&price=37500&cl_ord_id=a%26b%3Dc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.expect(spot_request(kAddOrder, c.form),
                      http_reply(200, R"({"error":[],"result":{"descr":{"order":"x"},"txid":["OUF4EM-FRGI2-MQMWZD"]}})"));
        EXPECT_EQ(spot().place_order(c.request), placed(c.request, "OUF4EM-FRGI2-MQMWZD"));
    }
}

TEST_F(KrakenPlaceOrder, FuturesRequestsBecomeSendOrderPostData) {
    const OrderRequest limit = limit_buy("10", "9400");
    const std::string reply =
        R"({"result":"success","sendStatus":{"order_id":"179f9af8-e45e-469d-b3e9-2fd4675cb7d0","status":"placed"}})";
    struct Case {
        std::string name;
        OrderRequest request;
        std::string post_data;
    };
    const std::vector<Case> cases = {
        {"a GTC limit", limit, "orderType=lmt&symbol=PF_XBTUSD&side=buy&size=10&reduceOnly=false&limitPrice=9400"},
        {"post-only GTC", with(limit, [](auto& r) { r.post_only = true; }),
         "orderType=post&symbol=PF_XBTUSD&side=buy&size=10&reduceOnly=false&limitPrice=9400"},
        {"IOC", with(limit, [](auto& r) { r.time_in_force = TimeInForce::Ioc; r.symbol = Symbol::make("ETH", "USDT"); }),
         "orderType=ioc&symbol=PF_ETHUSD&side=buy&size=10&reduceOnly=false&limitPrice=9400"},
        {"a market order ignores post-only and IOC",
         with(limit, [](auto& r) {
             r.order_type = OrderType::Market;
             r.price.reset();
             r.post_only = true;
             r.time_in_force = TimeInForce::Ioc;
             r.side = Side::Sell;
         }),
         "orderType=mkt&symbol=PF_XBTUSD&side=sell&size=10&reduceOnly=false"},
        {"a stop-market triggers on the mark",
         with(limit, [](auto& r) {
             r.order_type = OrderType::StopMarket;
             r.price.reset();
             r.post_only = true;
             r.time_in_force = TimeInForce::Ioc;
             r.stop_price = Decimal::from_i64(9000);
         }),
         "orderType=stp&symbol=PF_XBTUSD&side=buy&size=10&reduceOnly=false&stopPrice=9000&triggerSignal=mark"},
        {"a stop-limit carries its limit", with(limit, [](auto& r) { r.order_type = OrderType::StopLimit; r.stop_price = Decimal::from_i64(9000); }),
         "orderType=stp&symbol=PF_XBTUSD&side=buy&size=10&reduceOnly=false&stopPrice=9000&triggerSignal=mark"
         "&limitPrice=9400"},
        {"reduce-only and a client id",
         with(limit, [](auto& r) { r.reduce_only = true; r.client_order_id = "my-order_1.a"; }),
         "orderType=lmt&symbol=PF_XBTUSD&side=buy&size=10&reduceOnly=true&limitPrice=9400&cliOrdId=my-order_1.a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.expect(futures_request(HttpMethod::Post, kSendOrder, c.post_data), http_reply(200, reply));
        EXPECT_EQ(futures().place_order(c.request), placed(c.request, "179f9af8-e45e-469d-b3e9-2fd4675cb7d0"));
    }
}

TEST_F(KrakenPlaceOrder, RepliesGiveTheOrderOrSayWhyNot) {
    const OrderRequest request = limit_buy("1", "100");
    const std::string form = "pair=XBTUSD&type=buy&ordertype=limit&volume=1&price=100";
    const std::string post_data = "orderType=lmt&symbol=PF_XBTUSD&side=buy&size=1&reduceOnly=false&limitPrice=100";
    auto send_status = [](std::string_view status) {
        return fmt::format(R"({{"result":"success","sendStatus":{{"order_id":"f-1","status":"{}"}}}})", status);
    };
    struct Case {
        std::string name;
        bool futures;
        std::string reply;
        Result<Order> expected;
    };
    const Order ok = placed(request, "f-1");
    const std::vector<Case> cases = {
        {"spot: the first txid", false, R"({"error":[],"result":{"txid":["f-1","f-2"]}})", ok},
        {"spot: no txid", false, R"({"error":[],"result":{}})", fail(ExchangeError::deserialization("missing txid"))},
        {"spot: an empty txid", false, R"({"error":[],"result":{"txid":[]}})",
         fail(ExchangeError::deserialization("missing txid"))},
        {"spot: a txid that is no array", false, R"({"error":[],"result":{"txid":"f-1"}})",
         fail(ExchangeError::deserialization("missing txid"))},
        {"spot: a first txid that is no text", false, R"({"error":[],"result":{"txid":[1]}})",
         fail(ExchangeError::deserialization("missing txid"))},
        {"spot: the venue's refusal", false, R"({"error":["EOrder:Insufficient funds"]})",
         fail(ExchangeError::insufficient_balance())},
        {"futures: placed", true, send_status("placed"), ok},
        {"futures: partially filled", true, send_status("partiallyFilled"), ok},
        {"futures: filled", true, send_status("filled"), ok},
        {"futures: insufficient funds", true, send_status("insufficientAvailableFunds"),
         fail(ExchangeError::insufficient_balance())},
        {"futures: a post-only order that would take", true, send_status("postWouldExecute"),
         fail(ExchangeError::order_rejected("kraken-futures", "postWouldExecute"))},
        {"futures: any other status", true, send_status("invalidSize"),
         fail(ExchangeError::order_rejected("kraken-futures", "invalidSize"))},
        {"futures: no status", true, R"({"result":"success","sendStatus":{"order_id":"f-1"}})",
         fail(ExchangeError::deserialization("missing sendStatus.status"))},
        {"futures: no sendStatus", true, R"({"result":"success"})",
         fail(ExchangeError::deserialization("missing sendStatus"))},
        {"futures: no order_id", true, R"({"result":"success","sendStatus":{"status":"placed"}})",
         fail(ExchangeError::deserialization("missing order_id"))},
        {"futures: an order_id that is no text", true, R"({"result":"success","sendStatus":{"order_id":7}})",
         fail(ExchangeError::deserialization("missing order_id"))},
        {"futures: the venue's refusal", true, R"({"result":"error","error":"apiLimitExceeded"})",
         fail(ExchangeError::rate_limited(std::nullopt))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.futures) {
            script.expect(futures_request(HttpMethod::Post, kSendOrder, post_data), http_reply(200, c.reply));
            EXPECT_EQ(futures().place_order(request), c.expected);
        } else {
            script.expect(spot_request(kAddOrder, form), http_reply(200, c.reply));
            EXPECT_EQ(spot().place_order(request), c.expected);
        }
    }
}

}  // namespace
}  // namespace tolvan
