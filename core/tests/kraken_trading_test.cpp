// Kraken order queries, cancels, open orders and balances on both wires
// through the scripted transport, and the two order readers they share with
// the amend and the stream frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchanges/kraken/client.hpp"
#include "exchanges/kraken/readers.hpp"
#include "support/kraken_signed.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::http_request;

constexpr std::string_view kQueryOrders = "/0/private/QueryOrders";
constexpr std::string_view kOrderStatus = "/derivatives/api/v3/orders/status";

std::string spot_body(std::string_view result) { return fmt::format(R"({{"error":[],"result":{}}})", result); }

std::string_view type_text(OrderType type) {
    switch (type) {
        case OrderType::Market: return "market";
        case OrderType::Limit: return "limit";
        case OrderType::StopMarket: return "stop";
        case OrderType::StopLimit: return "stop-limit";
    }
    return "?";
}

std::string_view status_text(OrderStatus status) {
    switch (status) {
        case OrderStatus::New: return "new";
        case OrderStatus::PartiallyFilled: return "partial";
        case OrderStatus::Filled: return "filled";
        case OrderStatus::Canceled: return "canceled";
        case OrderStatus::Rejected: return "rejected";
        case OrderStatus::Expired: return "expired";
    }
    return "?";
}

// One line per order: id, client id, market, side, type, status,
// filled/quantity, price and average price ("-" when absent).
std::string line(const Order& o) {
    const auto opt = [](const std::optional<Decimal>& d) { return d ? d->to_string() : std::string("-"); };
    return fmt::format("{} {} {} {} {} {} {}/{} @{} avg {}", o.id, o.client_order_id.value_or("-"),
                       o.symbol.to_string(), o.side == Side::Buy ? "buy" : "sell", type_text(o.order_type),
                       status_text(o.status), o.filled_quantity.to_string(), o.quantity.to_string(), opt(o.price),
                       opt(o.average_price));
}

std::string shown(const Result<Order>& r) { return r ? line(*r) : r.error().to_string(); }

std::string shown(const Result<std::vector<Order>>& r) {
    if (!r) return r.error().to_string();
    std::string text;
    for (const Order& o : *r) text += (text.empty() ? "" : " | ") + line(o);
    return text;
}

std::string shown(const Result<std::vector<Balance>>& r) {
    if (!r) return r.error().to_string();
    std::string text;
    for (const Balance& b : *r) {
        text += fmt::format("{}{} {}/{}", text.empty() ? "" : " ", b.asset, b.free.to_string(), b.locked.to_string());
    }
    return text;
}

std::string shown(const Result<void>& r) { return r ? "ok" : r.error().to_string(); }

// Assets, plain (internal codes) and with assetVersion=1 (display codes).
const std::string kInternalAssets = spot_body(
    R"({"XXBT":{"aclass":"currency","altname":"XBT"},"ZUSD":{"aclass":"currency","altname":"USD"},"XETH":{"altname":"ETH"}})");
const std::string kDisplayAssets =
    spot_body(R"({"BTC":{"aclass":"currency","altname":"XBT"},"USD":{"aclass":"currency","altname":"USD"}})");

class KrakenTrading : public testing::KrakenSignedTest {
protected:
    void expect_assets(const std::string& internal, const std::string& display) {
        script.expect(http_request(HttpMethod::Get, "https://api.kraken.com/0/public/Assets"), http_reply(200, internal));
        script.expect(http_request(HttpMethod::Get, "https://api.kraken.com/0/public/Assets?assetVersion=1"),
                      http_reply(200, display));
    }
};

TEST(KrakenFuturesOrderType, StopsReadAsStopsAndTheRestByTheirWords) {
    struct Case {
        std::string text;
        std::optional<std::string> limit;
        OrderType expected;
    };
    const std::vector<Case> cases = {
        {"lmt", std::nullopt, OrderType::Limit},          {"LIMIT", std::nullopt, OrderType::Limit},
        {"post", std::nullopt, OrderType::Limit},         {"mkt", std::nullopt, OrderType::Market},
        {"ioc", "100", OrderType::Market},                {"", std::nullopt, OrderType::Market},
        {"stp", std::nullopt, OrderType::StopMarket},     {"stp", "0", OrderType::StopMarket},
        {"stp", "100", OrderType::StopLimit},             {"stop", std::nullopt, OrderType::StopMarket},
        {"STOP", "5", OrderType::StopLimit},              {"take_profit", std::nullopt, OrderType::StopMarket},
        {"take_profit", "5", OrderType::StopLimit},       {"trailing_stop", std::nullopt, OrderType::StopMarket},
        {"stop_limit", "5", OrderType::StopLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " " + c.limit.value_or("-"));
        std::optional<Decimal> limit;
        if (c.limit) limit = Decimal::parse(*c.limit).value();
        EXPECT_EQ(kraken::order_type_from_text(c.text, limit), c.expected);
    }
}

TEST(KrakenSpotOrderReader, ReadsEveryOrderKindAndItsFields) {
    const std::string base = R"("status":"open","vol":"2","vol_exec":"0.5")";
    struct Case {
        std::string name;
        std::string order;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a limit", R"({"descr":{"type":"buy","ordertype":"limit","price":"100.5"},"status":"open","vol":"2","vol_exec":"0.5","price":"0","cl_ord_id":"c1"})",
         "O1 c1 BTC/USD buy limit new 0.5/2 @100.5 avg -"},
        {"a market sell filled", R"({"descr":{"type":"sell","ordertype":"market","price":"0"},"status":"closed","vol":"2","vol_exec":"2","price":"101.25"})",
         "O1 - BTC/USD sell market filled 2/2 @- avg 101.25"},
        {"settle-position is market", R"({"descr":{"type":"buy","ordertype":"settle-position"},"status":"pending","vol":"1"})",
         "O1 - BTC/USD buy market new 0/1 @- avg -"},
        {"an iceberg is a limit", R"({"descr":{"type":"buy","ordertype":"iceberg","price":"7"},"status":"canceled","vol":"1"})",
         "O1 - BTC/USD buy limit canceled 0/1 @7 avg -"},
        {"a stop-loss has no price", R"({"descr":{"type":"sell","ordertype":"stop-loss","price":"90"},"status":"open","vol":"1"})",
         "O1 - BTC/USD sell stop new 0/1 @- avg -"},
        {"take-profit and trailing-stop are stops", R"({"descr":{"type":"sell","ordertype":"trailing-stop","price":"+50.0000"},"status":"expired","vol":"1"})",
         "O1 - BTC/USD sell stop expired 0/1 @- avg -"},
        {"a stop-loss-limit rests at price2", R"({"descr":{"type":"sell","ordertype":"stop-loss-limit","price":"90","price2":"89.5"},"status":"open","vol":"1"})",
         "O1 - BTC/USD sell stop-limit new 0/1 @89.5 avg -"},
        {"a take-profit-limit", R"({"descr":{"type":"buy","ordertype":"take-profit-limit","price":"90","price2":"91"},"status":"open","vol":"1"})",
         "O1 - BTC/USD buy stop-limit new 0/1 @91 avg -"},
        {"a trailing limit offset is no price", R"({"descr":{"type":"buy","ordertype":"trailing-stop-limit","price":"+5","price2":"+1.5%"},"status":"open","vol":"1"})",
         "O1 - BTC/USD buy stop-limit new 0/1 @- avg -"},
        {"a zero price is none", R"({"descr":{"type":"buy","ordertype":"limit","price":"0"},"status":"open","vol":"1","price":"0.00000"})",
         "O1 - BTC/USD buy limit new 0/1 @- avg -"},
        {"an empty client id is none", R"({"descr":{"type":"buy","ordertype":"market"},"status":"open","vol":"1","cl_ord_id":""})",
         "O1 - BTC/USD buy market new 0/1 @- avg -"},
        {"no vol_exec is nothing filled", R"({"descr":{"type":"buy","ordertype":"market"},"status":"open","vol":"1","vol_exec":"x"})",
         "O1 - BTC/USD buy market new 0/1 @- avg -"},
        {"no vol", R"({"descr":{"type":"buy","ordertype":"market"},"status":"open"})",
         "deserialization error: missing field vol"},
        {"an unreadable limit price", R"({"descr":{"type":"buy","ordertype":"limit","price":[]},"status":"open","vol":"1"})",
         "deserialization error: not a number: []"},
        {"an unknown side", R"({"descr":{"type":"hold","ordertype":"limit"},"status":"open","vol":"1"})",
         "deserialization error: unknown side hold"},
        {"no descr", R"({"status":"open","vol":"1"})", "deserialization error: unknown side "},
        {"an unknown type", R"({"descr":{"type":"buy","ordertype":"oco"},"status":"open","vol":"1"})",
         "deserialization error: unknown order type oco"},
        {"an unknown status", R"({"descr":{"type":"buy","ordertype":"limit"},"status":"done","vol":"1"})",
         "deserialization error: unknown status done"},
        {"no status", R"({"descr":{"type":"buy","ordertype":"limit"},"vol":"1"})",
         "deserialization error: unknown status "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Value order = json::parse(c.order).value();
        EXPECT_EQ(shown(kraken::parse_spot_order(Symbol::make("BTC", "USD"), "O1", order)), c.expected);
    }
}

TEST(KrakenFuturesOrderReader, ReadsOpenOrdersAndStatusItems) {
    struct Case {
        std::string name;
        std::string item;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"an open limit: quantity is filled plus unfilled", R"({"side":"buy","orderType":"lmt","limitPrice":9400,"filledSize":2,"unfilledSize":3,"status":"untouched","cliOrdId":"c9"})",
         "F1 c9 BTC/USD buy limit new 2/5 @9400 avg -"},
        {"a stop without a limit", R"({"side":"sell","orderType":"stop","stopPrice":90,"unfilledSize":1,"status":"untouched"})",
         "F1 - BTC/USD sell stop new 0/1 @- avg -"},
        {"a take-profit with a limit", R"({"side":"sell","orderType":"take_profit","limitPrice":91,"stopPrice":90,"unfilledSize":1,"status":"untouched"})",
         "F1 - BTC/USD sell stop-limit new 0/1 @91 avg -"},
        {"a status trigger order without a limit", R"({"order":{"type":"TRIGGER_ORDER","side":"buy","quantity":4,"filled":0,"limitPrice":0},"status":"TRIGGER_PLACED"})",
         "F1 - BTC/USD buy stop new 0/4 @- avg -"},
        {"a status trigger order with a limit", R"({"order":{"type":"TRIGGER_ORDER","side":"buy","quantity":4,"filled":0,"limitPrice":10},"status":"TRIGGER_PLACED"})",
         "F1 - BTC/USD buy stop-limit new 0/4 @10 avg -"},
        {"a status book order", R"({"order":{"type":"ORDER","side":"sell","quantity":4,"filled":4,"limitPrice":10,"cliOrdId":""},"status":"FULLY_EXECUTED"})",
         "F1 - BTC/USD sell limit filled 4/4 @10 avg -"},
        {"a status order without a limit is market", R"({"order":{"type":"ORDER","side":"sell","quantity":4,"filled":1},"status":"ENTERED_BOOK"})",
         "F1 - BTC/USD sell market new 1/4 @- avg -"},
        {"an event order with its own type", R"({"order":{"type":"lmt","side":"buy","quantity":"5500","filled":"0","limitPrice":"8000"},"status":"cancelled"})",
         "F1 - BTC/USD buy limit canceled 0/5500 @8000 avg -"},
        {"filled falls back to filledSize", R"({"side":"buy","orderType":"mkt","filled":"x","filledSize":2,"quantity":3,"status":"partiallyFilled"})",
         "F1 - BTC/USD buy market partial 2/3 @- avg -"},
        {"nothing to read is zero", R"({"side":"buy"})", "F1 - BTC/USD buy market new 0/0 @- avg -"},
        {"an unknown side", R"({"side":"long","orderType":"lmt"})", "deserialization error: unknown side long"},
        {"the status of the inner order is not read", R"({"order":{"side":"buy","status":"cancelled"}})",
         "F1 - BTC/USD buy market new 0/0 @- avg -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Value item = json::parse(c.item).value();
        EXPECT_EQ(shown(kraken::parse_futures_order(Symbol::make("BTC", "USD"), "F1", item)), c.expected);
    }
}

TEST(KrakenFuturesOrderReader, StatusWordsFirstMatchWinsIgnoringCase) {
    struct Case {
        std::string status;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"CANCELLED", "canceled"},       {"Expired", "canceled"},        {"REJECTED", "rejected"},
        {"partiallyFilled", "partial"},  {"FULLY_EXECUTED", "filled"},   {"filled", "filled"},
        {"executed", "filled"},          {"cancelledFilled", "canceled"}, {"untouched", "new"},
        {"", "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const json::Value item = json::Object{{"side", "buy"}, {"status", c.status}};
        auto order = kraken::parse_futures_order(Symbol::make("BTC", "USD"), "F1", item);
        ASSERT_TRUE(order.has_value());
        EXPECT_EQ(status_text(order->status), c.expected);
    }
}

TEST_F(KrakenTrading, QueriesReadTheOrderUnderTheGivenIdAndMarket) {
    const std::string spot_order = R"({"descr":{"type":"buy","ordertype":"limit","price":"100"},"status":"open","vol":"1"})";
    struct Case {
        std::string name;
        bool futures;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"spot", false, spot_body(fmt::format(R"({{"OABC-1":{}}})", spot_order)),
         "OABC-1 - BTC/USD buy limit new 0/1 @100 avg -"},
        {"spot without the id", false, spot_body(fmt::format(R"({{"OTHER":{}}})", spot_order)),
         "not found: order OABC-1"},
        {"futures", true,
         R"({"result":"success","orders":[{"order":{"type":"ORDER","side":"buy","quantity":1,"filled":0,"limitPrice":5},"status":"ENTERED_BOOK"}]})",
         "OABC-1 - BTC/USD buy limit new 0/1 @5 avg -"},
        {"futures with no orders", true, R"({"result":"success","orders":[]})", "not found: order OABC-1"},
        {"futures without orders", true, R"({"result":"success"})", "not found: order OABC-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.futures) {
            // One id of the orderIds array, as the plain pair.
            script.expect(futures_request(HttpMethod::Post, kOrderStatus, "orderIds=OABC-1"), http_reply(200, c.body));
            EXPECT_EQ(shown(futures().query_order(btc_usd, "OABC-1")), c.expected);
        } else {
            script.expect(spot_request(kQueryOrders, "txid=OABC-1"), http_reply(200, c.body));
            EXPECT_EQ(shown(spot().query_order(btc_usd, "OABC-1")), c.expected);
        }
    }
}

TEST_F(KrakenTrading, FuturesIdsOutsideThePlainShapeAreRefusedUnsent) {
    const std::string refusal = "invalid order: order id must be 1 to 64 letters, digits, '-', '_' or '.'";
    for (const std::string& id : std::vector<std::string>{"a&b=c", "", std::string(65, 'a'), "a b"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(shown(futures().query_order(btc_usd, id)), refusal);
        EXPECT_EQ(shown(futures().cancel_order(btc_usd, id)), refusal);
    }
    EXPECT_TRUE(script.received().empty());
    // Spot encodes instead.
    script.expect(spot_request("/0/private/CancelOrder", "txid=a%26b%3Dc"), http_reply(200, spot_body(R"({"count":1})")));
    EXPECT_EQ(shown(spot().cancel_order(btc_usd, "a&b=c")), "ok");
}

TEST_F(KrakenTrading, CancelsReadTheOutcome) {
    struct Case {
        std::string name;
        bool futures;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"spot cancelled", false, spot_body(R"({"count":1})"), "ok"},
        {"spot cancelled none", false, spot_body(R"({"count":0})"), "not found: order O1"},
        {"spot without a count", false, spot_body("{}"), "deserialization error: missing count"},
        {"spot refused", false, R"({"error":["EOrder:Unknown order"]})", "not found: EOrder:Unknown order"},
        {"futures cancelled", true, R"({"result":"success","cancelStatus":{"status":"cancelled","order_id":"O1"}})", "ok"},
        {"futures not found", true, R"({"result":"success","cancelStatus":{"status":"notFound"}})",
         "not found: order O1"},
        {"futures another status", true, R"({"result":"success","cancelStatus":{"status":"filled"}})",
         "exchange error (code kraken-futures): filled"},
        {"futures without a status", true, R"({"result":"success"})",
         "deserialization error: missing cancelStatus.status"},
        {"futures refused", true, R"({"result":"error","error":"apiLimitExceeded"})", "rate limited"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.futures) {
            script.expect(futures_request(HttpMethod::Post, "/derivatives/api/v3/cancelorder", "order_id=O1"),
                          http_reply(200, c.body));
            EXPECT_EQ(shown(futures().cancel_order(btc_usd, "O1")), c.expected);
        } else {
            script.expect(spot_request("/0/private/CancelOrder", "txid=O1"), http_reply(200, c.body));
            EXPECT_EQ(shown(spot().cancel_order(btc_usd, "O1")), c.expected);
        }
    }
}

TEST_F(KrakenTrading, SpotOpenOrdersWithAndWithoutAFilter) {
    const std::string open = spot_body(R"({"open":{
        "OB":{"descr":{"pair":"ETHUSD","type":"sell","ordertype":"limit","price":"2000"},"status":"open","vol":"3"},
        "OA":{"descr":{"pair":"XBTUSD","type":"buy","ordertype":"stop-loss-limit","price":"90","price2":"91"},"status":"open","vol":"1"},
        "OC":{"descr":{"pair":"XBTUSDT","type":"buy","ordertype":"market"},"status":"pending","vol":"2"}}})");
    struct Case {
        std::string name;
        std::optional<Symbol> filter;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"every order in id order", std::nullopt, open,
         "OA - BTC/USD buy stop-limit new 0/1 @91 avg - | OB - ETH/USD sell limit new 0/3 @2000 avg - | "
         "OC - BTC/USDT buy market new 0/2 @- avg -"},
        {"one pair, exactly", Symbol::make("BTC", "USD"), open, "OA - BTC/USD buy stop-limit new 0/1 @91 avg -"},
        {"none of the pair", Symbol::make("SOL", "USD"), open, ""},
        {"no open member", std::nullopt, spot_body("{}"), "deserialization error: missing open orders"},
        {"one unreadable order fails all", std::nullopt,
         spot_body(R"({"open":{"OA":{"descr":{"pair":"XBTUSD","type":"buy","ordertype":"x"},"status":"open","vol":"1"}}})"),
         "deserialization error: unknown order type x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.expect(spot_request("/0/private/OpenOrders", ""), http_reply(200, c.body));
        EXPECT_EQ(shown(spot().open_orders(c.filter)), c.expected);
    }
}

TEST_F(KrakenTrading, FuturesOpenOrdersWithAndWithoutAFilter) {
    const std::string open = R"({"result":"success","openOrders":[
        {"order_id":"f1","symbol":"pf_xbtusd","side":"sell","orderType":"lmt","limitPrice":10640,"unfilledSize":304,"filledSize":0,"status":"untouched"},
        {"order_id":"f2","symbol":"PF_ETHUSD","side":"buy","orderType":"stop","stopPrice":1,"unfilledSize":1,"status":"untouched"}]})";
    struct Case {
        std::string name;
        std::optional<Symbol> filter;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"every order", std::nullopt, open,
         "f1 - BTC/USD sell limit new 0/304 @10640 avg - | f2 - ETH/USD buy stop new 0/1 @- avg -"},
        {"the filter ignores case and keeps the given market", Symbol::make("BTC", "USDT"), open,
         "f1 - BTC/USDT sell limit new 0/304 @10640 avg -"},
        {"no openOrders", std::nullopt, R"({"result":"success"})", "deserialization error: missing openOrders"},
        {"one unreadable order fails all", std::nullopt, R"({"openOrders":[{"symbol":"PF_XBTUSD","side":"x"}]})",
         "deserialization error: unknown side x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.expect(futures_request(HttpMethod::Get, "/derivatives/api/v3/openorders", ""), http_reply(200, c.body));
        EXPECT_EQ(shown(futures().open_orders(c.filter)), c.expected);
    }
}

TEST_F(KrakenTrading, BalancesAreEveryRowSortedByAsset) {
    struct Case {
        std::string name;
        bool futures;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"spot: free is balance less hold, even below zero", false,
         spot_body(R"({"ZUSD":{"balance":"1.5","hold_trade":"2"},"XXBT":{"balance":"3","hold_trade":"0.5"},"XBT.F":{"balance":"0"},"XX":{}})"),
         "BTC 2.5/0.5 USD -0.5/2 XBT.F 0/0 XX 0/0"},
        {"spot without balances", false, spot_body("[]"), "deserialization error: missing balances"},
        {"futures flex currencies", true,
         R"({"result":"success","accounts":{"flex":{"currencies":{"USDT":{"quantity":10,"available":4},"USD":{"quantity":"3"},"BTC":{"quantity":10,"available":12}}}}})",
         "BTC 12/0 USD 3/0 USDT 4/6"},
        {"futures without flex", true, R"({"result":"success","accounts":{"cash":{}}})",
         "deserialization error: missing flex currencies"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.futures) {
            script.expect(futures_request(HttpMethod::Get, "/derivatives/api/v3/accounts", ""), http_reply(200, c.body));
            EXPECT_EQ(shown(futures().balances()), c.expected);
        } else {
            expect_assets(kInternalAssets, kDisplayAssets);
            script.expect(spot_request("/0/private/BalanceEx", ""), http_reply(200, c.body));
            EXPECT_EQ(shown(spot().balances()), c.expected);
        }
    }
}

TEST_F(KrakenTrading, SpotBalancesTakeTheDisplayCodesOfAssetsReadOncePerClient) {
    const std::string balance_ex = spot_body(R"({"XXBT":{"balance":"1"},"ZUSD":{"balance":"2"},"XETH":{"balance":"3"}})");
    struct Case {
        std::string name;
        std::string internal;
        std::string display;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"joined on altname", kInternalAssets, kDisplayAssets, "BTC 1/0 USD 2/0 XETH 3/0"},
        {"a code the display listing lacks stays as sent",
         spot_body(R"({"XXBT":{"altname":"XBT"},"XETH":{"altname":"ETH"}})"), spot_body(R"({"BTC":{"altname":"XBT"}})"),
         "BTC 1/0 XETH 3/0 ZUSD 2/0"},
        {"entries without an altname text join nothing",
         spot_body(R"({"XXBT":{"altname":7},"ZUSD":{},"XETH":{"altname":"ETH"}})"),
         spot_body(R"({"BTC":{"altname":"XBT"},"USD":{"altname":"USD"},"ETH":{"altname":"ETH"}})"), "ETH 3/0 XXBT 1/0 ZUSD 2/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& client = spot();
        expect_assets(c.internal, c.display);
        script.expect(spot_request("/0/private/BalanceEx", ""), http_reply(200, balance_ex));
        EXPECT_EQ(shown(client.balances()), c.expected);
        // The second call asks for the balances alone.
        script.expect(spot_request("/0/private/BalanceEx", "", kNow + 1), http_reply(200, balance_ex));
        EXPECT_EQ(shown(client.balances()), c.expected);
    }
}

TEST_F(KrakenTrading, SpotBalancesFailUnsignedWhenAssetsCannotBeRead) {
    struct Case {
        std::string name;
        HttpResponse internal;
        std::optional<HttpResponse> display;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the internal listing refused", http_reply(200, R"({"error":["EService:Unavailable"]})"), std::nullopt,
         "exchange error (code kraken): EService:Unavailable"},
        {"the display listing refused", http_reply(200, kInternalAssets),
         http_reply(200, R"({"error":["EGeneral:Invalid arguments"]})"),
         "exchange error (code kraken): EGeneral:Invalid arguments"},
        {"a listing that is no object", http_reply(200, spot_body("[]")), http_reply(200, kDisplayAssets),
         "deserialization error: missing assets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& client = spot();
        script.expect(http_request(HttpMethod::Get, "https://api.kraken.com/0/public/Assets"), c.internal);
        if (c.display) {
            script.expect(http_request(HttpMethod::Get, "https://api.kraken.com/0/public/Assets?assetVersion=1"),
                          *c.display);
        }
        EXPECT_EQ(shown(client.balances()), c.expected);
        // Nothing was cached: the next call reads Assets again, and no nonce
        // was spent on the refused call.
        expect_assets(kInternalAssets, kDisplayAssets);
        script.expect(spot_request("/0/private/BalanceEx", ""), http_reply(200, spot_body(R"({"ZUSD":{"balance":"2"}})")));
        EXPECT_EQ(shown(client.balances()), "USD 2/0");
    }
}

}  // namespace
}  // namespace tolvan
