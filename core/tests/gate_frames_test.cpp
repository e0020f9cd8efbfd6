// Gate stream frames to events: one table of frames, each with the events it
// gives, none, or the error that drops it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "exchanges/gate/frames.hpp"
#include "support/frame_results.hpp"

namespace tolvan {
namespace {

using testing::dec;
using testing::decimal_error;
using testing::describe;
using testing::error;
using testing::events;
using testing::none;
using testing::sym;

// BTC_USDT was subscribed as BTC/USDT; GT_USDT under a symbol the text would
// not give, so the index is seen to win.
const SymbolIndex kIndex = {{"BTC_USDT", sym("BTC", "USDT")}, {"GT_USDT", sym("GT", "USD")}};

std::string update(std::string_view channel, std::string_view result) {
    return fmt::format(R"({{"time":1606292218,"time_ms":1606292218231,"channel":"{}","event":"update","result":{}}})",
                       channel, result);
}
std::string spot_trade(std::string_view members) {
    return update("spot.trades", fmt::format(R"({{"id":309143071,"currency_pair":"BTC_USDT",{}}})", members));
}
TradePrint btc_trade(std::string_view price, std::string_view amount, Side side, std::int64_t ts) {
    return TradePrint{sym("BTC", "USDT"), dec(price), dec(amount), side, ts};
}
std::string spot_ticker(std::string_view members) {
    return update("spot.tickers", fmt::format(R"({{"currency_pair":"BTC_USDT","last":"19106.55",{}}})", members));
}
std::string spot_book(std::string_view members) {
    return update("spot.order_book_update",
                  fmt::format(R"({{"t":1606294781123,"e":"depthUpdate","E":1606294781,"s":"BTC_USDT",{}}})", members));
}
const std::vector<BookLevel> kBids = {{dec("19079.55"), dec("0.0195")}};
const std::vector<BookLevel> kAsks = {{dec("19080.24"), dec("0.1638")}, {dec("19080.25"), dec("0")}};
constexpr std::string_view kSpotLevels = R"("b":[["19079.55","0.0195"]],"a":[["19080.24","0.1638"],["19080.25","0"]])";
std::string futures_book(std::string_view members) {
    return update("futures.order_book_update", fmt::format(R"({{"t":1615366381417,{}}})", members));
}
constexpr std::string_view kFuturesLevels = R"("b":[{"p":"54672.1","s":"0"},{"p":"54664.5","s":58794}],"a":[{"p":"54743.6","s":"0"},{"s":"1"},{"p":"x","s":"1"},7])";
std::string spot_orders(std::string_view elements) { return update("spot.orders", fmt::format("[{}]", elements)); }
std::string spot_order(std::string_view members) {
    return fmt::format(
        R"({{"id":"12332324","text":"t-123456","currency_pair":"BTC_USDT","type":"limit","account":"spot","side":"sell","amount":"1","price":"10001","left":"0.4","filled_total":"6000.6",{}}})",
        members);
}
Order btc_order(OrderStatus status, std::string_view filled) {
    return Order{"12332324", "t-123456", sym("BTC", "USDT"), Side::Sell, OrderType::Limit, status, dec("1"),
                 dec(filled), dec("10001"), std::nullopt};
}
std::string futures_orders(std::string_view elements) {
    return update("futures.orders", fmt::format("[{}]", elements));
}
std::string futures_order(std::string_view members) {
    return fmt::format(R"({{"contract":"BTC_USDT","create_time":1628736847,"fill_price":"40000.4",{}}})", members);
}
Order contract_order(std::string id, std::optional<std::string> client, Side side, OrderType type,
                     OrderStatus status, std::string_view quantity, std::string_view filled,
                     std::optional<Decimal> price) {
    return Order{std::move(id), std::move(client), sym("BTC", "USDT"), side, type, status, dec(quantity), dec(filled),
                 price, dec("40000.4")};
}

struct Case {
    const char* name;
    std::string frame;
    std::vector<std::string> expected;
};

TEST(GateStreamFrames, EveryFrameGivesItsEventsNoneOrTheErrorThatDropsIt) {
    const Case cases[] = {
        // ---- spot.trades
        {"trade with a fractional millisecond text", spot_trade(R"("create_time_ms":"1606292218213.4578","side":"sell","amount":"16.47","price":"0.4705")"),
         events({btc_trade("0.4705", "16.47", Side::Sell, 1606292218213)})},
        {"time as an integer text",
         spot_trade(R"("create_time_ms":"1606292218213","side":"buy","amount":"1","price":"2")"),
         events({btc_trade("2", "1", Side::Buy, 1606292218213)})},
        {"time as a JSON integer", spot_trade(R"("create_time_ms":-5,"side":"buy","amount":"1","price":"2")"),
         events({btc_trade("2", "1", Side::Buy, -5)})},
        {"odd times read 0", spot_trade(R"("create_time_ms":"12.x","side":"buy","amount":"1","price":"2")"),
         events({btc_trade("2", "1", Side::Buy, 0)})},
        {"a time with a dot and no fraction", spot_trade(R"("create_time_ms":"12.","side":"buy","amount":"1","price":"2")"),
         events({btc_trade("2", "1", Side::Buy, 0)})},
        {"a float time", spot_trade(R"("create_time_ms":1.5,"side":"buy","amount":"1","price":"2")"),
         events({btc_trade("2", "1", Side::Buy, 0)})},
        {"a side spelt BUY", spot_trade(R"("side":"BUY","amount":"1","price":"2")"), error("unknown side BUY")},
        {"no price", spot_trade(R"("side":"buy","amount":"1")"), error("missing string field price")},
        {"a price that is a number", spot_trade(R"("side":"buy","amount":"1","price":2)"),
         error("missing string field price")},
        {"an amount that is no decimal", spot_trade(R"("side":"buy","amount":"x","price":"2")"), decimal_error("x")},
        {"no pair", update("spot.trades", R"({"price":"1"})"), error("missing string field currency_pair")},
        {"the index names a subscribed pair; others keep the whole text",
         update("spot.trades", R"({"currency_pair":"GT_USDT","side":"buy","amount":"1","price":"2"})") ,
         events({TradePrint{sym("GT", "USD"), dec("2"), dec("1"), Side::Buy, 0}})},
        {"a pair never subscribed",
         update("spot.trades", R"({"currency_pair":"ETH_USDT","side":"buy","amount":"1","price":"2"})"),
         events({TradePrint{sym("ETH_USDT", ""), dec("2"), dec("1"), Side::Buy, 0}})},
        // ---- spot.tickers
        {"ticker", spot_ticker(R"("lowest_ask":"19106.56","highest_bid":"19106.55","base_volume":"7.03")"),
         events({Ticker{sym("BTC", "USDT"), dec("19106.55"), dec("19106.55"), dec("19106.56"), dec("7.03"), 0}})},
        {"missing, null and unreadable amounts read 0", spot_ticker(R"("highest_bid":"null","base_volume":"x")"),
         events({Ticker{sym("BTC", "USDT"), dec("19106.55"), Decimal(), Decimal(), Decimal(), 0}})},
        {"a ticker without last", update("spot.tickers", R"({"currency_pair":"BTC_USDT"})"),
         error("missing string field last")},
        // ---- spot.order_book_update
        {"book update: both ids are u", spot_book(std::string(R"("U":100,"u":105,)") + std::string(kSpotLevels)),
         events({BookDelta{sym("BTC", "USDT"), 105, 105, kBids, kAsks, 1606294781123}})},
        {"ids and time as texts, an empty side",
         update("spot.order_book_update", R"({"t":"+7","s":"BTC_USDT","u":"9","b":[],"a":[]})"),
         events({BookDelta{sym("BTC", "USDT"), 9, 9, {}, {}, 7}})},
        {"odd ids and a time beyond the signed range read 0",
         update("spot.order_book_update", R"({"t":18446744073709551615,"u":-1,"b":[],"a":[]})"),
         events({BookDelta{sym("", ""), 0, 0, {}, {}, 0}})},
        {"no bids", spot_book(R"("u":1,"a":[])"), error("missing depth levels")},
        {"asks that are no array", spot_book(R"("u":1,"b":[],"a":{})"), error("missing depth levels")},
        {"a level that is no array", spot_book(R"("u":1,"b":["1"],"a":[])"), error("depth level not an array")},
        {"a level that is no decimal", spot_book(R"("u":1,"b":[],"a":[["x","1"]])"), decimal_error("x")},
        // ---- futures.order_book_update
        {"futures book: U and u, usable levels only",
         futures_book(std::string(R"("s":"BTC_USDT","U":100,"u":105,)") + std::string(kFuturesLevels)),
         events({BookDelta{sym("BTC", "USDT"), 100, 105,
                           {{dec("54672.1"), dec("0")}, {dec("54664.5"), dec("58794")}},
                           {{dec("54743.6"), dec("0")}}, 1615366381417}})},
        {"ids as texts read 0, sides that are no arrays are empty",
         update("futures.order_book_update", R"({"s":"BTC_USDT","U":"1","u":"2","b":{},"t":"5"})"),
         events({BookDelta{sym("BTC", "USDT"), 0, 0, {}, {}, 0}})},
        {"a futures book without a contract", futures_book(R"("U":1,"u":2,"b":[],"a":[])"), none()},
        // ---- futures.trades
        {"futures trades: a negative size sells; unusable elements are skipped",
         update("futures.trades",
                R"([{"size":-3,"id":1,"create_time":1,"create_time_ms":1545136464123,"price":"96.4","contract":"BTC_USDT"},{"size":2,"price":"1"},{"size":1.5,"price":"1","contract":"BTC_USDT"},{"size":"4","price":"x","contract":"BTC_USDT"},{"size":"+4","price":"2","contract":"ETH_USDT","create_time_ms":"9"}])"),
         events({TradePrint{sym("BTC", "USDT"), dec("96.4"), dec("3"), Side::Sell, 1545136464123},
                 TradePrint{sym("ETH_USDT", ""), dec("2"), dec("4"), Side::Buy, 0}})},
        {"futures trades that are no array", update("futures.trades", R"({"size":1})"), none()},
        // ---- futures.tickers
        {"futures tickers carry no bid or ask; one without last gives none",
         update("futures.tickers",
                R"([{"contract":"BTC_USDT","last":"118.4","volume_24h_base":"35","t":1618995120},{"contract":"BTC_USDT","volume_24h_base":"1"},{"last":"1"},{"contract":"GT_USDT","last":"2"}])"),
         events({Ticker{sym("BTC", "USDT"), dec("118.4"), Decimal(), Decimal(), dec("35"), 1618995120},
                 Ticker{sym("GT", "USD"), dec("2"), Decimal(), Decimal(), Decimal(), 0}})},
        // ---- spot.orders
        {"orders with a status", spot_orders(spot_order(R"("status":"open","event":"update")")),
         events({btc_order(OrderStatus::PartiallyFilled, "0.6")})},
        {"orders without a status take it from event and finish_as",
         spot_orders(spot_order(R"("event":"put","left":"1")") + "," + spot_order(R"("event":"update")") + "," +
                     spot_order(R"("event":"finish","finish_as":"filled","filled_amount":"1")") + "," +
                     spot_order(R"("event":"finish","finish_as":"cancelled")") + "," +
                     spot_order(R"("event":"finish","finish_as":"ioc")")),
         events({btc_order(OrderStatus::New, "0"), btc_order(OrderStatus::PartiallyFilled, "0.6"),
                 btc_order(OrderStatus::Filled, "1"), btc_order(OrderStatus::Canceled, "0.6"),
                 btc_order(OrderStatus::Canceled, "0.6")})},
        {"a pair split at its first underscore",
         spot_orders(R"({"id":"1","currency_pair":"A_B_C","type":"market","side":"buy","amount":"1","event":"put"})"),
         events({Order{"1", std::nullopt, sym("A", "B_C"), Side::Buy, OrderType::Market, OrderStatus::New, dec("1"),
                       Decimal(), std::nullopt, std::nullopt}})},
        {"a pair whose underscore ends it",
         spot_orders(R"({"id":"1","currency_pair":"AB_","type":"market","side":"buy","amount":"1","status":"closed"})"),
         events({Order{"1", std::nullopt, sym("AB_", ""), Side::Buy, OrderType::Market, OrderStatus::Filled, dec("1"),
                       Decimal(), std::nullopt, std::nullopt}})},
        {"one bad order fails the frame",
         spot_orders(spot_order(R"("event":"put")") + "," + spot_order(R"("status":"odd")")),
         error("unknown status odd")},
        {"an order without status or a known event", spot_orders(spot_order(R"("event":"odd")")),
         error("missing field `status`")},
        {"an order without a pair", spot_orders(R"({"id":"1"})"), error("missing string field currency_pair")},
        {"orders that are no array", update("spot.orders", "{}"), error("spot.orders result not an array")},
        // ---- futures.orders
        {"futures orders",
         futures_orders(
             futures_order(R"("id":4872460,"size":10,"left":4,"price":"40000","status":"open","text":"t-abc")") + "," +
             futures_order(R"("id":"77","size":-10,"left":"-10","price":"0","status":"open","text":"abc")") + "," +
             futures_order(R"("id":1,"size":10,"left":0,"price":"1","status":"finished","finish_as":"filled")") + "," +
             futures_order(R"("id":2,"size":10,"left":10,"status":"finished","finish_as":"cancelled","text":"t")")),
         events({contract_order("4872460", "t-abc", Side::Buy, OrderType::Limit, OrderStatus::PartiallyFilled, "10", "6",
                                dec("40000")),
                 contract_order("77", std::nullopt, Side::Sell, OrderType::Market, OrderStatus::New, "10", "0",
                                std::nullopt),
                 contract_order("1", std::nullopt, Side::Buy, OrderType::Limit, OrderStatus::Filled, "10", "10",
                                dec("1")),
                 contract_order("2", std::nullopt, Side::Buy, OrderType::Market, OrderStatus::Canceled, "10", "0",
                                std::nullopt)})},
        {"prices written as numbers",
         futures_orders(R"({"contract":"BTC_USDT","fill_price":40000.4,"id":5,"size":1,"left":0,"price":40000.4,"status":"finished","finish_as":"filled"})"),
         events({contract_order("5", std::nullopt, Side::Buy, OrderType::Limit, OrderStatus::Filled, "1", "1",
                                dec("40000.4"))})},
        {"left above size fills nothing",
         futures_orders(futures_order(R"("id":3,"size":1,"left":"5","status":"open")")),
         events({contract_order("3", std::nullopt, Side::Buy, OrderType::Market, OrderStatus::New, "1", "0",
                                std::nullopt)})},
        {"a futures order without size", futures_orders(futures_order(R"("id":1,"size":"1")")),
         error("futures order has no size")},
        {"a futures order without id", futures_orders(futures_order(R"("size":1)")), error("futures order has no id")},
        {"a futures order without contract", futures_orders(R"({"id":1,"size":1})"),
         error("missing string field contract")},
        {"futures orders that are no array", update("futures.orders", "null"),
         error("futures.orders result not an array")},
        // ---- balances
        {"spot balances",
         update("spot.balances",
                R"([{"timestamp":"1605248616","currency":"USDT","change":"100","total":"10","available":"7"},{"currency":"BTC","total":"1","available":"2"},{"currency":"GT"}])"),
         events({std::vector<Balance>{{"USDT", dec("7"), dec("3")}, {"BTC", dec("2"), Decimal()},
                                      {"GT", Decimal(), Decimal()}}})},
        {"no spot balances", update("spot.balances", "[]"), events({std::vector<Balance>{}})},
        {"a spot balance without currency", update("spot.balances", R"([{"total":"1"}])"),
         error("missing string field currency")},
        {"spot balances that are no array", update("spot.balances", "{}"), error("spot.balances result not an array")},
        {"futures balances as texts and numbers",
         update("futures.balances",
                R"([{"balance":9.71,"change":-0.01,"currency":"USDT","text":"BTC_USD:3914424","time":1547199246,"type":"fee","user":"211xxx"},{"balance":"2","currency":"BTC"},{"balance":true,"currency":"GT"}])"),
         events({std::vector<Balance>{{"USDT", dec("9.71"), Decimal()}, {"BTC", dec("2"), Decimal()},
                                      {"GT", Decimal(), Decimal()}}})},
        {"a futures balance without currency", update("futures.balances", R"([{"balance":"1"}])"),
         error("missing string field currency")},
        {"futures balances that are no array", update("futures.balances", "1"),
         error("futures.balances result not an array")},
        // ---- frames that give nothing
        {"subscribe acknowledgement",
         R"({"time":1606292218,"time_ms":1606292218231,"channel":"spot.trades","event":"subscribe","result":{"status":"success"}})",
         none()},
        {"refused private subscription",
         R"({"time":1,"channel":"spot.orders","event":"subscribe","error":{"code":2,"message":"invalid key"},"result":null})",
         none()},
        {"pong", R"({"time":1,"time_ms":1000,"channel":"spot.pong","event":"","result":null})", none()},
        {"no event", R"({"channel":"spot.trades","result":{"currency_pair":"BTC_USDT"}})", none()},
        {"a channel not read", update("spot.candlesticks", "{}"), none()},
        {"a channel in other letter case", update("Spot.trades", "{}"), none()},
        {"a channel that is no text", R"({"event":"update","channel":7,"result":{}})", none()},
        {"not an object", "[1,2]", none()},
        {"not JSON", "ping", error("expected value at line 1 column 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> out;
        const auto result = gate::parse_frame(c.frame, kIndex, out);
        EXPECT_EQ(describe(result, out), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
