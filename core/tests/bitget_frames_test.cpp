// Bitget stream frames to events: one table of frames, each with the events
// it gives, none, or the error that drops it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "exchanges/bitget/frames.hpp"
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

// BTCUSDT is subscribed as BTC/USDT; ETHBTC under a symbol the id would not
// give, so the index is seen to win.
const SymbolIndex kIndex = {{"BTCUSDT", sym("BTC", "USDT")}, {"ETHBTC", sym("XETH", "BTC")}};

std::string push(std::string_view channel, std::string_view inst_id, std::string_view action,
                 std::string_view elements) {
    return fmt::format(
        R"({{"action":"{}","arg":{{"instType":"SPOT","channel":"{}","instId":"{}"}},"data":[{}],"ts":1695716761589}})",
        action, channel, inst_id, elements);
}
std::string trades(std::string_view elements) { return push("trade", "BTCUSDT", "snapshot", elements); }
std::string trade(std::string_view members) { return fmt::format(R"({{"tradeId":"1",{}}})", members); }
const std::string kTrade = trade(R"("ts":"1695716760565","price":"27000.5","size":"0.001","side":"buy")");
const TradePrint kTradeEvent{sym("BTC", "USDT"), dec("27000.5"), dec("0.001"), Side::Buy, 1695716760565};
TradePrint trade_at(std::int64_t ts) { return TradePrint{sym("BTC", "USDT"), dec("1"), dec("2"), Side::Sell, ts}; }

std::string tickers(std::string_view members) {
    return push("ticker", "BTCUSDT", "snapshot", fmt::format(R"({{"instId":"BTCUSDT",{}}})", members));
}

std::string books(std::string_view action, std::string_view elements) {
    return push("books", "BTCUSDT", action, elements);
}
std::string book(std::string_view ts) {
    return fmt::format(
        R"({{"asks":[["27000.5","8.760"],["27001.0","0.400"]],"bids":[["27000.0","2.710","x"]],"checksum":0,"seq":123,"ts":{}}})",
        ts);
}
const std::vector<BookLevel> kAsks = {{dec("27000.5"), dec("8.760")}, {dec("27001.0"), dec("0.400")}};
const std::vector<BookLevel> kBids = {{dec("27000.0"), dec("2.710")}};

std::string orders(std::string_view inst_type, std::string_view elements) {
    return fmt::format(
        R"({{"action":"snapshot","arg":{{"instType":"{}","channel":"orders","instId":"default"}},"data":[{}],"ts":1}})",
        inst_type, elements);
}
const std::string kSpotOrder =
    R"({"instId":"BTCUSDT","orderId":"1","clientOid":"c1","size":"0.5","orderType":"limit","force":"gtc","side":"buy","price":"27000","priceAvg":"26999.5","baseVolume":"0.2","status":"partially_filled"})";
const Order kSpotOrderEvent{"1", "c1", sym("BTC", "USDT"), Side::Buy, OrderType::Limit, OrderStatus::PartiallyFilled,
                            dec("0.5"), dec("0.2"), dec("27000"), dec("26999.5")};
const std::string kFuturesOrder =
    R"({"instId":"ETHUSDT","orderId":"2","clientOId":"c2","size":"0.01","orderType":"market","side":"sell","baseVolume":"0.01","priceAvg":"1800","status":"filled","marginCoin":"USDT"})";
const Order kFuturesOrderEvent{"2", "c2", sym("ETH", "USDT"), Side::Sell, OrderType::Market, OrderStatus::Filled,
                               dec("0.01"), dec("0.01"), std::nullopt, dec("1800")};

std::string account(std::string_view inst_type, std::string_view elements) {
    return fmt::format(
        R"({{"action":"snapshot","arg":{{"instType":"{}","channel":"account","coin":"default"}},"data":[{}],"ts":1}})",
        inst_type, elements);
}

// Failure positions count within the "data" array, which is decoded apart.
struct Case {
    const char* name;
    std::string frame;
    std::vector<std::string> expected;
};

TEST(BitgetStreamFrames, EveryFrameGivesItsEventsNoneOrTheErrorThatDropsIt) {
    const Case cases[] = {
        // ---- trade
        {"one trade", trades(kTrade), events({kTradeEvent})},
        {"trades in array order", trades(kTrade + "," + trade(R"("price":"1","size":"2","side":"sell","ts":"5")")),
         events({kTradeEvent, trade_at(5)})},
        {"a bad second element drops the frame",
         trades(kTrade + "," + trade(R"("price":"1","side":"sell","ts":"5")")),
         error("missing field `size` at line 1 column 134")},
        {"a side spelt Buy", trades(trade(R"("price":"1","size":"2","side":"Buy")")), error(R"(unknown side "Buy")")},
        {"a price that is no decimal", trades(trade(R"("price":"x","size":"2","side":"buy")")), decimal_error("x")},
        {"odd times read 0, a negative one as it is, a number as its value",
         trades(trade(R"("price":"1","size":"2","side":"sell")") + "," +
                trade(R"("price":"1","size":"2","side":"sell","ts":"abc")") + "," +
                trade(R"("price":"1","size":"2","side":"sell","ts":"")") + "," +
                trade(R"("price":"1","size":"2","side":"sell","ts":"-5")") + "," +
                trade(R"("price":"1","size":"2","side":"sell","ts":12)") + "," +
                trade(R"("price":"1","size":"2","side":"sell","ts":1.5)") + "," +
                trade(R"("price":"1","size":"2","side":"sell","ts":"99999999999999999999")")),
         events({trade_at(0), trade_at(0), trade_at(0), trade_at(-5), trade_at(12), trade_at(0), trade_at(0)})},
        {"an instrument never subscribed is a base without a quote",
         push("trade", "solusdt", "update", trade(R"("price":"1","size":"2","side":"sell","ts":"5")")),
         events({TradePrint{sym("SOLUSDT", ""), dec("1"), dec("2"), Side::Sell, 5}})},
        {"an instrument in lower case is the one subscribed",
         push("trade", "btcusdt", "update", trade(R"("price":"1","size":"2","side":"sell","ts":"5")")),
         events({TradePrint{sym("BTC", "USDT"), dec("1"), dec("2"), Side::Sell, 5}})},
        {"the index names a subscribed instrument",
         push("trade", "ETHBTC", "update", trade(R"("price":"1","size":"2","side":"sell","ts":"5")")),
         events({TradePrint{sym("XETH", "BTC"), dec("1"), dec("2"), Side::Sell, 5}})},
        {"arg without an instrument",
         R"({"arg":{"channel":"trade"},"data":[{"price":"1","size":"2","side":"sell","ts":"5"}]})",
         events({TradePrint{sym("", ""), dec("1"), dec("2"), Side::Sell, 5}})},
        // ---- ticker
        {"ticker",
         tickers(R"("lastPr":"27000.5","bidPr":"27000","askPr":"27000.5","baseVolume":"368.900","ts":"1695715383021")"),
         events({Ticker{sym("BTC", "USDT"), dec("27000.5"), dec("27000"), dec("27000.5"), dec("368.900"),
                        1695715383021}})},
        {"missing, empty and null figures read 0; a time sent as a number",
         tickers(R"("lastPr":"1","askPr":"","baseVolume":"null","ts":1695715383021)"),
         events({Ticker{sym("BTC", "USDT"), dec("1"), Decimal(), Decimal(), Decimal(), 1695715383021}})},
        {"lenient figures trimmed or unreadable", tickers(R"("lastPr":"1","bidPr":" 2.5 ","askPr":"abc","ts":"7")"),
         events({Ticker{sym("BTC", "USDT"), dec("1"), dec("2.5"), Decimal(), Decimal(), 7}})},
        {"a ticker without lastPr", tickers(R"("bidPr":"1")"), error("missing field `lastPr` at line 1 column 33")},
        // ---- books
        {"snapshot", books("snapshot", book(R"("1695716760565")")),
         events({OrderBookSnapshot{sym("BTC", "USDT"), 1695716760565, kBids, kAsks, 1695716760565}})},
        {"update", books("update", book(R"("1695716760565")")),
         events({BookDelta{sym("BTC", "USDT"), 1695716760565, 1695716760565, kBids, kAsks, 1695716760565}})},
        {"no action is an update",
         R"({"arg":{"channel":"books","instId":"BTCUSDT"},"data":[{"asks":[],"bids":[],"ts":"3"}]})",
         events({BookDelta{sym("BTC", "USDT"), 3, 3, {}, {}, 3}})},
        {"a time that is negative, missing or beyond the signed range",
         books("update", book(R"("-5")") + R"(,{"asks":[],"bids":[]},)" + book(R"("18446744073709551615")")),
         events({BookDelta{sym("BTC", "USDT"), 0, 0, kBids, kAsks, 0}, BookDelta{sym("BTC", "USDT"), 0, 0, {}, {}, 0},
                 BookDelta{sym("BTC", "USDT"), 18446744073709551615u, 18446744073709551615u, kBids, kAsks, 0}})},
        {"a book without bids", books("snapshot", R"({"asks":[],"ts":"1"})"),
         error("missing field `bids` at line 1 column 21")},
        {"a level that is no decimal", books("snapshot", R"({"asks":[["x","1"]],"bids":[],"ts":"1"})"),
         decimal_error("x")},
        // ---- orders
        {"spot order update", orders("SPOT", kSpotOrder), events({kSpotOrderEvent})},
        {"futures order update spelling its client id clientOId", orders("USDT-FUTURES", kFuturesOrder),
         events({kFuturesOrderEvent})},
        {"orders name their own instrument, not the index",
         orders("SPOT", R"({"instId":"ETHBTC","orderId":"3","size":"1","orderType":"market","side":"sell","status":"live"})"),
         events({Order{"3", std::nullopt, sym("ETH", "BTC"), Side::Sell, OrderType::Market, OrderStatus::New, dec("1"),
                       Decimal(), std::nullopt, std::nullopt}})},
        {"an order's instrument in lower case",
         orders("SPOT", R"({"instId":"ethbtc","orderId":"3","size":"1","orderType":"limit","side":"buy","status":"live"})"),
         events({Order{"3", std::nullopt, sym("ETH", "BTC"), Side::Buy, OrderType::Limit, OrderStatus::New, dec("1"),
                       Decimal(), std::nullopt, std::nullopt}})},
        {"the filled total is accBaseVolume, not the last fill's baseVolume",
         orders("SPOT", R"({"instId":"BTCUSDT","orderId":"4","size":"0.5","orderType":"limit","side":"sell","price":"27000","priceAvg":"27000.2","baseVolume":"0.1","accBaseVolume":"0.3","status":"partially_filled"})"),
         events({Order{"4", std::nullopt, sym("BTC", "USDT"), Side::Sell, OrderType::Limit,
                       OrderStatus::PartiallyFilled, dec("0.5"), dec("0.3"), dec("27000"), dec("27000.2")}})},
        {"a spot market buy's size is quote: its quantity is its filled total",
         orders("SPOT", R"({"instId":"BTCUSDT","orderId":"5","size":"100","orderType":"market","side":"buy","priceAvg":"27000","baseVolume":"0.001","accBaseVolume":"0.0037","status":"filled"})"),
         events({Order{"5", std::nullopt, sym("BTC", "USDT"), Side::Buy, OrderType::Market, OrderStatus::Filled,
                       dec("0.0037"), dec("0.0037"), std::nullopt, dec("27000")}})},
        {"a futures market buy is sized in base",
         orders("USDT-FUTURES", R"({"instId":"BTCUSDT","orderId":"6","size":"0.02","orderType":"market","side":"buy","priceAvg":"27000","baseVolume":"0.01","accBaseVolume":"0.01","status":"partially_filled"})"),
         events({Order{"6", std::nullopt, sym("BTC", "USDT"), Side::Buy, OrderType::Market,
                       OrderStatus::PartiallyFilled, dec("0.02"), dec("0.01"), std::nullopt, dec("27000")}})},
        {"an order naming both instId and symbol",
         orders("SPOT", R"({"instId":"BTCUSDT","symbol":"BTCUSDT","orderId":"1","size":"1","orderType":"limit","side":"buy","status":"live"})"),
         error("duplicate field `symbol` at line 1 column 29")},
        {"an order in an unknown status",
         orders("SPOT", R"({"instId":"BTCUSDT","orderId":"1","size":"1","orderType":"limit","side":"buy","status":"odd"})"),
         error(R"(unknown status "odd")")},
        {"a bad second order drops the first", orders("SPOT", kSpotOrder + R"(,{"instId":"BTCUSDT"})"),
         error("missing field `orderId` at line 1 column 217")},
        // ---- account
        {"spot balances, one update for the frame",
         account("SPOT", R"({"coin":"USDT","available":"100000","frozen":"0","locked":"0"},{"coin":"BTC","available":"1.5","frozen":"null"})"),
         events({std::vector<Balance>{{"USDT", dec("100000"), dec("0")}, {"BTC", dec("1.5"), Decimal()}}})},
        {"futures balances name the coin marginCoin",
         account("USDT-FUTURES", R"({"marginCoin":"USDT","frozen":"0.5","available":"11.98545761"})"),
         events({std::vector<Balance>{{"USDT", dec("11.98545761"), dec("0.5")}}})},
        {"a coin in lower case reads as every other path names it",
         account("SPOT", R"({"coin":"usdt","available":"1","frozen":"2"})"),
         events({std::vector<Balance>{{"USDT", dec("1"), dec("2")}}})},
        {"an account push without coins", account("SPOT", ""), events({std::vector<Balance>{}})},
        {"an account push without data",
         R"({"action":"snapshot","arg":{"instType":"SPOT","channel":"account","coin":"default"},"ts":1})",
         events({std::vector<Balance>{}})},
        {"a coin without a name", account("SPOT", R"({"available":"1"})"),
         error("missing field `coin` at line 1 column 18")},
        // ---- frames that give nothing
        {"subscribe acknowledgement",
         R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"account","coin":"default"}})", none()},
        {"subscription refused",
         R"({"event":"error","arg":{"instType":"SPOT","channel":"trade","instId":"X"},"code":30001,"msg":"instType:SPOT,channel:trade,instId:X doesn't exist"})",
         none()},
        {"login answer", R"({"event":"login","code":0,"msg":""})", none()},
        {"pong", "pong", none()},
        {"a push without data", R"({"action":"snapshot","arg":{"channel":"trade","instId":"BTCUSDT"}})", none()},
        {"data that is an object", R"({"arg":{"channel":"trade"},"data":{"price":"1"}})", none()},
        {"a channel not read", push("books5", "BTCUSDT", "snapshot", book(R"("1")")), none()},
        {"a channel in other letter case", push("Trade", "BTCUSDT", "snapshot", kTrade), none()},
        {"a channel that is no text", R"({"arg":{"channel":7},"data":[{"price":"1"}]})", none()},
        {"no arg", R"({"action":"snapshot","data":[{"price":"1"}]})", none()},
        {"arg that is no object", R"({"arg":"trade","data":[{"price":"1"}]})", none()},
        {"not an object", R"([1,2])", none()},
        {"not JSON", "ping", error("expected value at line 1 column 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> out;
        const auto result = bitget::parse_push(c.frame, kIndex, out);
        EXPECT_EQ(describe(result, out), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
