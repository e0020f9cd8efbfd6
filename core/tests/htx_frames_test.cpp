// HTX stream frames to events: the venue's three ping forms and their
// answers, and one table of frames of all four connections, each with the
// events it gives, none, or the error that drops it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "exchanges/helpers.hpp"
#include "exchanges/htx/frames.hpp"
#include "support/frame_results.hpp"

namespace tolvan {
namespace {

using testing::dec;
using testing::describe;
using testing::error;
using testing::events;
using testing::none;
using testing::sym;

// btcusdt and BTC-USDT are subscribed; ethbtc is not.
const SymbolIndex kIndex = {{"btcusdt", sym("BTC", "USDT")}, {"BTC-USDT", sym("BTC", "USDT")}};

TEST(HtxPings, EachPingFormIsAnsweredWithItsOwnValue) {
    struct Case {
        const char* name;
        std::string frame;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"market ping", R"({"ping":1492420473027})", R"({"pong":1492420473027})"},
        {"market ping of a text", R"({"ping":"a\"b"})", R"({"pong":"a\"b"})"},
        {"market ping of a fraction", R"({"ping":1.5})", R"({"pong":1.5})"},
        {"notification ping", R"({"op":"ping","ts":"1489474081631"})", R"({"op":"pong","ts":"1489474081631"})"},
        {"notification ping of a number", R"({"op":"ping","ts":7})", R"({"op":"pong","ts":7})"},
        {"notification ping without ts", R"({"op":"ping"})", R"({"op":"pong","ts":null})"},
        {"v2 ping", R"({"action":"ping","data":{"ts":1575537778295}})",
         R"({"action":"pong","data":{"ts":1575537778295}})"},
        {"v2 ping without data", R"({"action":"ping"})", R"({"action":"pong","data":{"ts":null}})"},
        {"v2 ping whose data has no ts", R"({"action":"ping","data":{}})", R"({"action":"pong","data":{"ts":null}})"},
        {"the ping key wins", R"({"action":"ping","op":"ping","ping":3})", R"({"pong":3})"},
        {"a pong", R"({"op":"pong","ts":1})", std::nullopt},
        {"a push", R"({"action":"push","ch":"orders#*","data":{}})", std::nullopt},
        {"op ping that is no text", R"({"op":1})", std::nullopt},
        {"an array", R"([{"ping":1}])", std::nullopt},
        {"not JSON", "ping", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(htx::ping_reply(c.frame), c.expected);
        // A ping is no event.
        std::vector<Event> out;
        if (c.expected) {
            EXPECT_TRUE(htx::parse_frame(c.frame, kIndex, out));
            EXPECT_TRUE(out.empty());
        }
    }
}

std::string trades(std::string_view channel, std::string_view elements) {
    return fmt::format(R"({{"ch":"{}","ts":1630994963175,"tick":{{"id":137005445109,"ts":1630994963173,"data":[{}]}}}})",
                       channel, elements);
}
constexpr std::string_view kTrade =
    R"({"id":137005445109359286410323766,"ts":1630994963173,"tradeId":102523573486,"amount":0.006754,"price":52648.62,"direction":"buy"})";
const TradePrint kTradeEvent{sym("BTC", "USDT"), dec("52648.62"), dec("0.006754"), Side::Buy, 1630994963173};

std::string depth(std::string_view channel, std::string_view tick) {
    return fmt::format(R"({{"ch":"{}","ts":1630983549503,"tick":{}}})", channel, tick);
}
constexpr std::string_view kBook =
    R"({"bids":[[52690.69,0.36281],["52690.68","0.2"]],"asks":[[52690.7,0.372591]],"version":136998124622,"ts":1630983549500})";
const std::vector<BookLevel> kBids = {{dec("52690.69"), dec("0.36281")}, {dec("52690.68"), dec("0.2")}};
const std::vector<BookLevel> kAsks = {{dec("52690.7"), dec("0.372591")}};

std::string ticker(std::string_view tick) {
    return fmt::format(R"({{"ch":"market.btcusdt.ticker","ts":1630982370526,"tick":{}}})", tick);
}
std::string detail(std::string_view tick) {
    return fmt::format(R"({{"ch":"market.BTC-USDT.detail","ts":1603778748166,"tick":{}}})", tick);
}

std::string spot_order(std::string_view data) {
    return fmt::format(R"({{"action":"push","ch":"orders#btcusdt","data":{}}})", data);
}
std::string spot_account(std::string_view data) {
    return fmt::format(R"({{"action":"push","ch":"accounts.update#2","data":{}}})", data);
}
std::string swap_order(std::string_view members) {
    return fmt::format(
        R"({{"op":"notify","topic":"orders_cross.btc-usdt","ts":1639122053894,"contract_code":"BTC-USDT","volume":1,"price":48284,"direction":"sell",{}}})",
        members);
}
std::string swap_accounts(std::string_view data) {
    return fmt::format(R"({{"op":"notify","topic":"accounts_cross","ts":1640756748152,"event":"snapshot","data":{}}})",
                       data);
}

Order order(std::string id, std::optional<std::string> client, Symbol symbol, Side side, OrderType type,
            OrderStatus status, std::string_view quantity, std::string_view filled, std::optional<std::string_view> price,
            std::optional<std::string_view> average) {
    return Order{std::move(id), std::move(client), std::move(symbol), side, type, status, dec(quantity), dec(filled),
                 price ? std::optional<Decimal>(dec(*price)) : std::nullopt,
                 average ? std::optional<Decimal>(dec(*average)) : std::nullopt};
}

struct Case {
    const char* name;
    std::string frame;
    std::vector<std::string> expected;
};

TEST(HtxStreamFrames, EveryFrameGivesItsEventsNoneOrTheErrorThatDropsIt) {
    const Case cases[] = {
        // ---- trades
        {"spot trades in array order",
         trades("market.btcusdt.trade.detail",
                std::string(kTrade) + R"(,{"ts":5,"amount":"2","price":"1","direction":"sell"})"),
         events({kTradeEvent, TradePrint{sym("BTC", "USDT"), dec("1"), dec("2"), Side::Sell, 5}})},
        {"swap trade",
         trades("market.BTC-USDT.trade.detail", R"({"amount":"2","ts":1603708208335,"id":131602265,"price":"13083","direction":"buy","quantity":"0.002"})"),
         events({TradePrint{sym("BTC", "USDT"), dec("13083"), dec("2"), Side::Buy, 1603708208335}})},
        {"a bad second element drops the frame",
         trades("market.btcusdt.trade.detail", std::string(kTrade) + R"(,{"price":1,"direction":"buy"})"),
         error("missing field amount")},
        {"a trade without a price", trades("market.btcusdt.trade.detail", R"({"amount":1,"direction":"buy"})"),
         error("missing field price")},
        {"a direction neither buy nor sell",
         trades("market.btcusdt.trade.detail", R"({"price":1,"amount":1,"direction":"up"})"),
         error(R"(unknown order type "up")")},
        {"a price of another type", trades("market.btcusdt.trade.detail", R"({"price":true,"amount":1,"direction":"buy"})"),
         error("not a number: true")},
        {"odd times read 0",
         trades("market.btcusdt.trade.detail",
                R"({"price":1,"amount":1,"direction":"buy","ts":"5"},{"price":1,"amount":1,"direction":"buy","ts":1.5},{"price":1,"amount":1,"direction":"buy","ts":18446744073709551615})"),
         events({TradePrint{sym("BTC", "USDT"), dec("1"), dec("1"), Side::Buy, 0},
                 TradePrint{sym("BTC", "USDT"), dec("1"), dec("1"), Side::Buy, 0},
                 TradePrint{sym("BTC", "USDT"), dec("1"), dec("1"), Side::Buy, 0}})},
        {"trades without data", R"({"ch":"market.btcusdt.trade.detail","tick":{"data":{}}})", none()},
        // ---- depth: the whole book each time
        {"spot book", depth("market.btcusdt.depth.step0", kBook),
         events({OrderBookSnapshot{sym("BTC", "USDT"), 136998124622, kBids, kAsks, 1630983549500}})},
        {"swap book", depth("market.BTC-USDT.depth.step0", kBook),
         events({OrderBookSnapshot{sym("BTC", "USDT"), 136998124622, kBids, kAsks, 1630983549500}})},
        {"a book without version or time", depth("market.btcusdt.depth.step0", R"({"bids":[],"asks":[]})"),
         events({OrderBookSnapshot{sym("BTC", "USDT"), 0, {}, {}, 0}})},
        {"a version beyond the signed range, a negative one",
         depth("market.btcusdt.depth.step0", R"({"bids":[],"asks":[],"version":18446744073709551615})") ,
         events({OrderBookSnapshot{sym("BTC", "USDT"), 18446744073709551615u, {}, {}, 0}})},
        {"a negative version", depth("market.btcusdt.depth.step0", R"({"bids":[],"asks":[],"version":-1})"),
         events({OrderBookSnapshot{sym("BTC", "USDT"), 0, {}, {}, 0}})},
        {"a symbol never subscribed", depth("market.ethbtc.depth.step0", R"({"bids":[],"asks":[],"version":1})"),
         events({OrderBookSnapshot{sym("ETHBTC", ""), 1, {}, {}, 0}})},
        {"a book without bids", depth("market.btcusdt.depth.step0", R"({"asks":[]})"), error("missing depth levels")},
        {"bids that are no array", depth("market.btcusdt.depth.step0", R"({"bids":{},"asks":[]})"),
         error("missing depth levels")},
        {"a level that is no array", depth("market.btcusdt.depth.step0", R"({"bids":[1],"asks":[]})"),
         error("depth level not an array")},
        // ---- tickers
        {"spot ticker",
         ticker(R"({"open":51732,"high":52785.64,"low":51000,"close":52735.63,"amount":13259.24137056181,"vol":687640987.4125315,"count":448737,"bid":52732.88,"bidSize":0.036,"ask":52732.89,"askSize":0.583653,"lastPrice":52735.63,"lastSize":0.03})"),
         events({Ticker{sym("BTC", "USDT"), dec("52735.63"), dec("52732.88"), dec("52732.89"), dec("687640987.4125315"),
                        1630982370526}})},
        {"last from close without lastPrice", ticker(R"({"close":"2","bid":"1"})"),
         events({Ticker{sym("BTC", "USDT"), dec("2"), dec("1"), Decimal(), Decimal(), 1630982370526}})},
        {"last from close when lastPrice is unreadable", ticker(R"({"close":2,"lastPrice":"x","ask":"y"})"),
         events({Ticker{sym("BTC", "USDT"), dec("2"), Decimal(), Decimal(), Decimal(), 1630982370526}})},
        {"a ticker without lastPrice and close", ticker(R"({"bid":1})"), error("missing field close")},
        {"swap detail",
         detail(R"({"id":1603778748,"mrid":131602265,"open":"13093","close":"13076.7","high":"13140","low":"13047","amount":"2.554","vol":"2554","count":165,"ask":[13077.4,12],"bid":[13076.7,4]})"),
         events({Ticker{sym("BTC", "USDT"), dec("13076.7"), dec("13076.7"), dec("13077.4"), dec("2.554"), 1603778748166}})},
        {"a detail whose bid is texts and ask empty", detail(R"({"close":1,"bid":["2","1"],"ask":[],"amount":true})"),
         events({Ticker{sym("BTC", "USDT"), dec("1"), Decimal(), Decimal(), Decimal(), 1603778748166}})},
        {"a detail without close", detail(R"({"bid":[1,1]})"), error("missing field close")},
        // ---- spot order pushes
        {"spot order created",
         spot_order(R"({"orderSize":"2.000000000000000000","orderCreateTime":1583853365586,"accountld":992701,"orderPrice":"77.000000000000000000","type":"sell-limit","orderId":27163533,"clientOrderId":"abc123","orderSource":"spot-api","orderStatus":"submitted","symbol":"btcusdt","eventType":"creation"})"),
         events({order("27163533", "abc123", sym("BTC", "USDT"), Side::Sell, OrderType::Limit, OrderStatus::New,
                       "2.000000000000000000", "0", "77.000000000000000000", std::nullopt)})},
        {"spot order traded",
         spot_order(R"({"tradePrice":"76.000000000000000000","tradeVolume":"1.013157894736842100","tradeId":301,"tradeTime":1583854188883,"aggressor":true,"remainAmt":"0.000000000000000400000000000000000000","execAmt":"2","orderId":27163536,"type":"sell-limit","clientOrderId":"","orderSource":"spot-api","orderPrice":"15000","orderSize":"0.01","orderStatus":"filled","symbol":"btcusdt","eventType":"trade"})"),
         events({order("27163536", std::nullopt, sym("BTC", "USDT"), Side::Sell, OrderType::Limit, OrderStatus::Filled,
                       "0.01", "2", "15000", "76.000000000000000000")})},
        {"an IOC buy reads as the limit order it was placed as",
         spot_order(R"({"orderId":"7","type":"buy-ioc","orderStatus":"partial-filled","symbol":"ethbtc","orderSize":1,"execAmt":0.5})"),
         events({order("7", std::nullopt, sym("ETH", "BTC"), Side::Buy, OrderType::Limit, OrderStatus::PartiallyFilled,
                       "1", "0.5", std::nullopt, std::nullopt)})},
        {"a maker sell", spot_order(R"({"orderId":1,"type":"sell-limit-maker","orderStatus":"canceled","symbol":"btcusdt","orderPrice":"0"})"),
         events({order("1", std::nullopt, sym("BTC", "USDT"), Side::Sell, OrderType::Limit, OrderStatus::Canceled, "0",
                       "0", std::nullopt, std::nullopt)})},
        {"a market buy", spot_order(R"({"orderId":1,"type":"buy-market","orderStatus":"submitted","symbol":"abc","clientOrderId":5})"),
         events({order("1", std::nullopt, sym("ABC", ""), Side::Buy, OrderType::Market, OrderStatus::New, "0", "0",
                       std::nullopt, std::nullopt)})},
        {"a push without symbol", spot_order(R"({"orderId":1,"type":"buy-market","orderStatus":"submitted"})"),
         error("missing order symbol")},
        {"a push without type", spot_order(R"({"orderId":1,"symbol":"btcusdt","orderStatus":"submitted"})"),
         error("missing order type")},
        {"a push without status", spot_order(R"({"orderId":1,"symbol":"btcusdt","type":"buy-market"})"),
         error("missing orderStatus")},
        {"a push whose id is no number or text",
         spot_order(R"({"orderId":null,"symbol":"btcusdt","type":"buy-market","orderStatus":"submitted"})"),
         error("missing orderId")},
        // A conditional order that never became an order: named by its
        // client order id, with no kind or amounts of its own.
        {"a trigger that failed",
         spot_order(R"j({"orderSide":"buy","lastActTime":1583853365586,"clientOrderId":"abc123","orderStatus":"rejected","symbol":"btcusdt","eventType":"trigger","errCode":2002,"errMessage":"invalid.client.order.id (NT)"})j"),
         events({order("abc123", "abc123", sym("BTC", "USDT"), Side::Buy, OrderType::StopMarket, OrderStatus::Rejected,
                       "0", "0", std::nullopt, std::nullopt)})},
        {"a conditional order deleted before its trigger",
         spot_order(R"({"orderSide":"sell","lastActTime":1583853365586,"clientOrderId":"c-9","orderStatus":"canceled","symbol":"ethbtc","eventType":"deletion"})"),
         events({order("c-9", "c-9", sym("ETH", "BTC"), Side::Sell, OrderType::StopMarket, OrderStatus::Canceled, "0",
                       "0", std::nullopt, std::nullopt)})},
        {"a failed trigger without its client order id",
         spot_order(R"({"orderSide":"buy","clientOrderId":"","symbol":"btcusdt","eventType":"trigger"})"),
         error("missing clientOrderId")},
        {"a deletion without its side",
         spot_order(R"({"clientOrderId":"abc123","symbol":"btcusdt","eventType":"deletion"})"),
         error("missing orderSide")},
        {"a deletion of an odd side",
         spot_order(R"({"orderSide":"hold","clientOrderId":"abc123","symbol":"btcusdt","eventType":"deletion"})"),
         error(R"(unknown order type "hold")")},
        {"a deletion without its symbol",
         spot_order(R"({"orderSide":"buy","clientOrderId":"abc123","eventType":"deletion"})"),
         error("missing order symbol")},
        {"an order kind not read",
         spot_order(R"({"orderId":1,"symbol":"btcusdt","type":"buy-stop","orderStatus":"submitted"})"),
         error(R"(unknown order type "buy-stop")")},
        {"an unknown state", spot_order(R"({"orderId":1,"symbol":"btcusdt","type":"buy-limit","orderStatus":"odd"})"),
         error(R"(unknown state "odd")")},
        // ---- spot account pushes
        {"balance and available",
         spot_account(R"({"currency":"usdt","accountId":123456,"balance":"23.111","available":"20.011","changeType":"transfer","accountType":"trade","seqNum":"86872993928","changeTime":1568601800000})"),
         events({std::vector<Balance>{{"usdt", dec("20.011"), dec("3.100")}}})},
        {"balance alone", spot_account(R"({"currency":"btc","balance":"2"})"),
         events({std::vector<Balance>{{"btc", dec("2"), Decimal()}}})},
        {"available alone", spot_account(R"({"currency":"btc","available":1.5})"),
         events({std::vector<Balance>{{"btc", dec("1.5"), Decimal()}}})},
        {"a balance below available", spot_account(R"({"currency":"btc","balance":"1","available":"2"})"),
         events({std::vector<Balance>{{"btc", dec("2"), Decimal()}}})},
        {"neither readable", spot_account(R"({"currency":"btc","balance":"x","available":null})"),
         events({std::vector<Balance>{{"btc", Decimal(), Decimal()}}})},
        {"an account push without currency", spot_account(R"({"balance":"1"})"), error("missing balance currency")},
        {"a push of another channel", R"({"action":"push","ch":"trade.clearing#btcusdt#0","data":{"symbol":"btcusdt"}})",
         none()},
        {"a push with a short channel", R"({"action":"push","ch":"orders","data":{}})", none()},
        // ---- swap notifications
        {"swap order",
         swap_order(R"("order_price_type":"limit","status":6,"order_id":918800256249405440,"order_id_str":"918800256249405440","client_order_id":9,"trade_volume":1,"trade_avg_price":48284.5)"),
         events({order("918800256249405440", "9", sym("BTC", "USDT"), Side::Sell, OrderType::Limit,
                       OrderStatus::Filled, "1", "1", "48284", "48284.5")})},
        {"a post-only order cancelled, with its id as an integer",
         swap_order(R"("order_price_type":"post_only","status":5,"order_id":-3,"client_order_id":"","trade_volume":0,"trade_avg_price":0)"),
         events({order("-3", "", sym("BTC", "USDT"), Side::Sell, OrderType::Limit, OrderStatus::Canceled, "1", "0",
                       "48284", std::nullopt)})},
        {"status 3 and an optimal_5 order",
         swap_order(R"("order_price_type":"optimal_5","status":3,"order_id_str":"1","client_order_id":null)"),
         events({order("1", std::nullopt, sym("BTC", "USDT"), Side::Sell, OrderType::Market, OrderStatus::New, "1", "0",
                       "48284", std::nullopt)})},
        {"an order without an id", swap_order(R"("order_price_type":"limit","order_id":"1")"), none()},
        {"an order without direction",
         R"({"op":"notify","topic":"orders_cross.btc-usdt","contract_code":"BTC-USDT","order_id_str":"1"})", none()},
        {"swap balances, one without asset",
         swap_accounts(R"([{"margin_mode":"cross","margin_account":"USDT","margin_asset":"USDT","margin_balance":10,"margin_static":10,"margin_position":0,"margin_frozen":0.5,"profit_real":0,"profit_unreal":0,"withdraw_available":9.5,"risk_rate":null,"margin_available":9.5},{"margin_available":1}])"),
         events({std::vector<Balance>{{"USDT", dec("9.5"), dec("0.5")}}})},
        // A cross account's top level carries what can leave it; the
        // margin available sits per contract.
        {"swap balances are what can leave the account",
         swap_accounts(R"([{"margin_mode":"cross","margin_account":"USDT","margin_asset":"USDT","margin_balance":"10","margin_frozen":"1.5","withdraw_available":"8.5","contract_detail":[{"symbol":"BTC","contract_code":"BTC-USDT","margin_available":"99"}]}])"),
         events({std::vector<Balance>{{"USDT", dec("8.5"), dec("1.5")}}})},
        {"swap balances that are empty", swap_accounts("[]"), none()},
        {"swap balances without data", R"({"op":"notify","topic":"accounts_cross"})", none()},
        {"a topic not read", R"({"op":"notify","topic":"positions_cross.btc-usdt","data":[]})", none()},
        {"a notification without topic", R"({"op":"notify","data":[]})", none()},
        // ---- frames that give nothing
        {"market subscription answer", R"({"id":"btcusdt","status":"ok","subbed":"market.btcusdt.depth.step0","ts":1})",
         none()},
        {"v2 subscription answer", R"({"action":"sub","code":200,"ch":"orders#*","data":{}})", none()},
        {"v2 login answer", R"({"action":"req","code":200,"ch":"auth","data":{}})", none()},
        {"swap login answer", R"({"op":"auth","type":"api","err-code":0,"ts":1,"data":{"user-id":"1"}})", none()},
        {"a kind not read", R"({"ch":"market.btcusdt.kline.1min","tick":{"close":1}})", none()},
        {"a channel of two pieces", R"({"ch":"market.btcusdt","tick":{}})", none()},
        {"a channel that is no text", R"({"ch":5})", none()},
        {"not an object", "[1]", none()},
        {"not JSON", "pong", error("expected value at line 1 column 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> out;
        const auto result = htx::parse_frame(c.frame, kIndex, out);
        EXPECT_EQ(describe(result, out), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
