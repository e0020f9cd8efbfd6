// Bybit stream frames to events: one table of frame sequences (each frame
// read over the tickers of the ones before), each frame with the events it
// gives, none, or the error that drops it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "exchanges/bybit/frames.hpp"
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

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// BTCUSDT is subscribed as BTC/USDT; ABCD was subscribed first as AB/CD, so
// ABC/D, which joins to the same text, reads as AB/CD.
const SymbolIndex kIndex = {{"BTCUSDT", sym("BTC", "USDT")}, {"ABCD", sym("AB", "CD")}};

std::string trades(std::string_view elements) {
    return fmt::format(R"({{"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1672304486868,"data":[{}]}})",
                       elements);
}
std::string trade(std::string_view members) { return fmt::format(R"({{"s":"BTCUSDT",{}}})", members); }
const std::string kTrade = trade(R"("T":1672304486865,"S":"Buy","v":"0.001","p":"16578.50","i":"20f4","BT":false)");
TradePrint trade_print(std::string_view price, std::string_view quantity, Side side, std::int64_t time) {
    return TradePrint{sym("BTC", "USDT"), dec(price), dec(quantity), side, time};
}
const TradePrint kTradeEvent = trade_print("16578.50", "0.001", Side::Buy, 1672304486865);

std::string ticker(std::string_view type, std::string_view data, std::string_view ts = "1673272861686") {
    return fmt::format(R"({{"topic":"tickers.BTCUSDT","type":"{}","data":{{{}}},"cs":24987956059,"ts":{}}})", type,
                       data, ts);
}
Ticker btc_ticker(std::string_view last, std::string_view bid, std::string_view ask, std::string_view volume,
                  std::int64_t time) {
    return Ticker{sym("BTC", "USDT"), dec(last), dec(bid), dec(ask), dec(volume), time};
}
const std::string kTickerSnapshot = ticker(
    "snapshot",
    R"("symbol":"BTCUSDT","lastPrice":"17216.00","bid1Price":"17215.50","ask1Price":"17216.00","volume24h":"91705.2")",
    "1");

std::string book(std::string_view type, std::string_view data) {
    return fmt::format(R"({{"topic":"orderbook.50.BTCUSDT",{}"ts":1672304484978,"data":{}}})", type, data);
}
constexpr std::string_view kSnapshot = R"("type":"snapshot",)";
constexpr std::string_view kDelta = R"("type":"delta",)";
const std::string kBookData =
    R"({"s":"BTCUSDT","b":[["16493.50","0.006"],["16493.00","0.100"]],"a":[["16611.00","0.029"],["16612.00","0"]],"u":7,"seq":7961638724})";
const std::vector<BookLevel> kBids = {{dec("16493.50"), dec("0.006")}, {dec("16493.00"), dec("0.100")}};
const std::vector<BookLevel> kAsks = {{dec("16611.00"), dec("0.029")}, {dec("16612.00"), Decimal()}};

std::string orders(std::string_view elements) {
    return fmt::format(R"({{"id":"5923240c6880ab","topic":"order","creationTime":1672364262474,"data":[{}]}})",
                       elements);
}
const std::string kOrder =
    R"({"symbol":"BTCUSDT","orderId":"1321003749386327552","orderLinkId":"b1","side":"Buy","orderType":"Limit","price":"30000","qty":"0.01","orderStatus":"PartiallyFilled","cumExecQty":"0.004","avgPrice":"29999.5","category":"spot"})";

std::string wallet(std::string_view elements) {
    return fmt::format(R"({{"id":"592324","topic":"wallet","creationTime":1672364262482,"data":[{}]}})", elements);
}

// The top of a spot book, which spot tickers take their bid and ask from.
std::string top(std::string_view type, std::string_view bids, std::string_view asks) {
    return fmt::format(
        R"({{"topic":"orderbook.1.BTCUSDT","type":"{}","ts":1672304484978,"data":{{"s":"BTCUSDT","b":{},"a":{},"u":3,"seq":4}}}})",
        type, bids, asks);
}
// A spot ticker: no bid or ask of its own.
std::string spot_ticker(std::string_view last, std::string_view ts) {
    return ticker("snapshot", fmt::format(R"("symbol":"BTCUSDT","lastPrice":"{}","volume24h":"2")", last), ts);
}

struct Case {
    const char* name;
    std::vector<std::string> frames;  // read in order over one ticker memory
    std::vector<std::string> expected;
    bool spot = false;  // the memory completes tickers from the top of the book
};

TEST(BybitStreamFrames, EveryFrameGivesItsEventsNoneOrTheErrorThatDropsIt) {
    const Case cases[] = {
        // ---- trades
        {"one trade", {trades(kTrade)}, events({kTradeEvent})},
        {"three trades in array order",
         {trades(kTrade + "," + trade(R"("p":"1","v":"2","S":"Sell","T":5)") + "," + kTrade)},
         events({kTradeEvent, trade_print("1", "2", Side::Sell, 5), kTradeEvent})},
        {"a second element without a price drops the frame",
         {trades(kTrade + "," + trade(R"("v":"2","S":"Sell","T":5)") + "," + kTrade)},
         error("missing string field p")},
        {"each required field named",
         {trades(R"({"p":"1","v":"1","S":"Buy"})"), trades(trade(R"("p":"1","S":"Buy")")),
          trades(trade(R"("p":"1","v":"1")")), trades(trade(R"("p":1,"v":"1","S":"Buy")"))},
         error("missing string field s") + error("missing string field v") + error("missing string field S") +
             error("missing string field p")},
        {"a side in lower case", {trades(trade(R"("p":"1","v":"2","S":"buy")"))}, error("unknown side buy")},
        {"a price that is no decimal", {trades(trade(R"("p":"x","v":"2","S":"Buy")"))}, decimal_error("x")},
        {"odd times read 0",
         {trades(trade(R"("p":"1","v":"2","S":"Buy")") + "," + trade(R"("p":"1","v":"2","S":"Buy","T":"5")") + "," +
                 trade(R"("p":"1","v":"2","S":"Buy","T":1.5)") + "," +
                 trade(R"("p":"1","v":"2","S":"Buy","T":9223372036854775808)") + "," +
                 trade(R"("p":"1","v":"2","S":"Buy","T":-5)"))},
         events({trade_print("1", "2", Side::Buy, 0), trade_print("1", "2", Side::Buy, 0),
                 trade_print("1", "2", Side::Buy, 0), trade_print("1", "2", Side::Buy, 0),
                 trade_print("1", "2", Side::Buy, -5)})},
        {"symbols never subscribed, and two markets of one text",
         {R"({"topic":"publicTrade.x","data":[{"s":"xyzusdt","p":"1","v":"2","S":"Buy","T":1},{"s":"ABCD","p":"1","v":"2","S":"Buy","T":1}]})"},
         events({TradePrint{sym("XYZUSDT", ""), dec("1"), dec("2"), Side::Buy, 1},
                 TradePrint{sym("AB", "CD"), dec("1"), dec("2"), Side::Buy, 1}})},
        {"trade data that is an object", {R"({"topic":"publicTrade.BTCUSDT","data":{"s":"BTCUSDT"}})"},
         error("trade data not an array")},
        {"trade data missing", {R"({"topic":"publicTrade.BTCUSDT"})"}, error("trade data not an array")},
        // ---- tickers
        {"snapshot, a delta of the last price, a delta of the quotes",
         {kTickerSnapshot, ticker("delta", R"("symbol":"BTCUSDT","lastPrice":"17217.00")", "2"),
          ticker("delta", R"("symbol":"BTCUSDT","bid1Price":"17216.50","ask1Price":"17217.50")", "3")},
         events({btc_ticker("17216.00", "17215.50", "17216.00", "91705.2", 1),
                 btc_ticker("17217.00", "17215.50", "17216.00", "91705.2", 2),
                 btc_ticker("17217.00", "17216.50", "17217.50", "91705.2", 3)})},
        {"a snapshot replaces what was stored",
         {kTickerSnapshot, ticker("snapshot", R"("symbol":"BTCUSDT","lastPrice":"5")", "4")},
         events({btc_ticker("17216.00", "17215.50", "17216.00", "91705.2", 1), btc_ticker("5", "0", "0", "0", 4)})},
        {"a delta with nothing stored reads as a snapshot",
         {ticker("delta", R"("symbol":"BTCUSDT","lastPrice":"1","bid1Price":"")"),
          ticker("delta", R"("symbol":"ETHUSDT","bid1Price":"1")")},
         events({btc_ticker("1", "0", "0", "0", 1673272861686)}) + error("missing string field lastPrice")},
        {"a refused delta leaves the stored ticker",
         {kTickerSnapshot, ticker("delta", R"("symbol":"BTCUSDT","lastPrice":"x")", "2"),
          ticker("delta", R"("symbol":"BTCUSDT","volume24h":"7")", "3")},
         events({btc_ticker("17216.00", "17215.50", "17216.00", "91705.2", 1)}) + decimal_error("x") +
             events({btc_ticker("17216.00", "17215.50", "17216.00", "7", 3)})},
        {"a spot snapshot has no quotes",
         {R"({"topic":"tickers.BTCUSDT","ts":1673853746003,"type":"snapshot","cs":2588407389,"data":{"symbol":"BTCUSDT","lastPrice":"21109.77","volume24h":"6780.866843"}})"},
         events({btc_ticker("21109.77", "0", "0", "6780.866843", 1673853746003)})},
        {"a ticker without its symbol, or whose data is no object",
         {ticker("snapshot", R"("lastPrice":"1")"), R"({"topic":"tickers.BTCUSDT","data":[1]})",
          R"({"topic":"tickers.BTCUSDT"})"},
         error("missing string field symbol") + error("missing string field symbol") +
             error("missing string field symbol")},
        // ---- books
        {"snapshot", {book(kSnapshot, kBookData)},
         events({OrderBookSnapshot{sym("BTC", "USDT"), 7, kBids, kAsks, 1672304484978}})},
        {"delta", {book(kDelta, kBookData)}, events({BookDelta{sym("BTC", "USDT"), 7, 7, kBids, kAsks, 1672304484978}})},
        {"no type is a delta; odd update ids read 0",
         {book("", R"({"s":"BTCUSDT","b":[],"a":[]})"), book(kDelta, R"({"s":"BTCUSDT","b":[],"a":[],"u":-1})"),
          book(kDelta, R"({"s":"BTCUSDT","b":[],"a":[],"u":"7"})")},
         events({BookDelta{sym("BTC", "USDT"), 0, 0, {}, {}, 1672304484978},
                 BookDelta{sym("BTC", "USDT"), 0, 0, {}, {}, 1672304484978},
                 BookDelta{sym("BTC", "USDT"), 0, 0, {}, {}, 1672304484978}})},
        {"a book without bids, or with bids that are no array",
         {book(kSnapshot, R"({"s":"BTCUSDT","a":[]})"), book(kSnapshot, R"({"s":"BTCUSDT","b":{},"a":[]})")},
         error("missing depth levels") + error("missing depth levels")},
        {"a book without its symbol", {book(kSnapshot, R"({"b":[],"a":[]})")}, error("missing string field s")},
        {"a level that is no decimal", {book(kSnapshot, R"({"s":"BTCUSDT","b":[["x","1"]],"a":[]})")},
         decimal_error("x")},
        // ---- spot tickers and the top of the book
        {"spot: a ticker waits for the top of the book",
         {spot_ticker("17216", "1"), top("snapshot", R"([["17215.5","1"]])", R"([["17216.5","2"]])")},
         events({btc_ticker("17216", "17215.5", "17216.5", "2", 1)}), true},
        {"spot: a level alone gives nothing; later tickers take the latest",
         {top("snapshot", R"([["1","1"]])", R"([["2","1"]])"), spot_ticker("1.5", "2"),
          top("delta", R"([["1","0"],["0.5","4"]])", "[]"), spot_ticker("1.6", "3")},
         events({btc_ticker("1.5", "1", "2", "2", 2), btc_ticker("1.6", "0.5", "2", "2", 3)}), true},
        {"spot: one side known is not enough",
         {top("snapshot", R"([["1","1"]])", "[]"), spot_ticker("1.5", "2"), top("delta", "[]", R"([["2","1"]])")},
         events({btc_ticker("1.5", "1", "2", "2", 2)}), true},
        {"spot: only the latest ticker waits",
         {spot_ticker("1", "1"), spot_ticker("2", "2"), top("snapshot", R"([["1","1"]])", R"([["3","1"]])")},
         events({btc_ticker("2", "1", "3", "2", 2)}), true},
        {"spot: a top that cannot be read drops its frame and keeps the ticker waiting",
         {spot_ticker("1", "1"), top("snapshot", "{}", "[]"), top("snapshot", R"([["x","1"]])", "[]"),
          R"({"topic":"orderbook.1.BTCUSDT","type":"snapshot","data":{"b":[],"a":[]}})",
          top("snapshot", R"([["1","1"]])", R"([["3","1"]])")},
         error("missing depth levels") + decimal_error("x") + error("missing string field s") +
             events({btc_ticker("1", "1", "3", "2", 1)}),
         true},
        {"spot: deeper books are books", {book(kSnapshot, kBookData)},
         events({OrderBookSnapshot{sym("BTC", "USDT"), 7, kBids, kAsks, 1672304484978}}), true},
        {"linear: the top of the book is a book like any other",
         {top("snapshot", R"([["1","1"]])", R"([["2","1"]])")},
         events({OrderBookSnapshot{sym("BTC", "USDT"), 3, {{dec("1"), dec("1")}}, {{dec("2"), dec("1")}},
                                   1672304484978}})},
        // ---- orders and wallet
        {"order update names its own market",
         {orders(kOrder + "," + R"({"symbol":"ETHBTC","orderId":"2","side":"Sell","orderType":"Market","qty":"1","orderStatus":"Cancelled"})")},
         events({Order{"1321003749386327552", "b1", sym("BTC", "USDT"), Side::Buy, OrderType::Limit,
                       OrderStatus::PartiallyFilled, dec("0.01"), dec("0.004"), dec("30000"), dec("29999.5")},
                 Order{"2", std::nullopt, sym("ETH", "BTC"), Side::Sell, OrderType::Market, OrderStatus::Canceled,
                       dec("1"), Decimal(), std::nullopt, std::nullopt}})},
        {"an order in an unknown status",
         {orders(R"({"symbol":"BTCUSDT","orderId":"1","side":"Buy","orderType":"Limit","qty":"1","orderStatus":"Odd"})")},
         error("unknown status Odd")},
        {"order data that is an object", {R"({"topic":"order","data":{"orderId":"1"}})"},
         error("order data not an array")},
        {"balances of two accounts: free is the wallet balance less locked",
         {wallet(R"({"accountType":"UNIFIED","coin":[{"coin":"BTC","walletBalance":"1.5","locked":"0.5","availableToWithdraw":"9"},{"coin":"USDT","walletBalance":"","locked":"null"}]},{"coin":[]})")},
         events({std::vector<Balance>{{"BTC", dec("1.0"), dec("0.5")}, {"USDT", Decimal(), Decimal()}},
                 std::vector<Balance>{}})},
        {"an account without coins", {wallet(R"({"accountType":"UNIFIED"})")},
         error("missing field `coin` at line 1 column 26")},
        {"wallet data that is an object", {R"({"topic":"wallet","data":{}})"}, error("wallet data not an array")},
        // ---- frames that give nothing
        {"answers and pongs",
         {R"({"success":true,"ret_msg":"","op":"auth","conn_id":"cejreaspqfh3sjdnldmg-p"})",
          R"({"success":true,"ret_msg":"","op":"subscribe","conn_id":"cejreassvfrsfvb9v1a0-2m"})",
          R"({"success":true,"ret_msg":"pong","conn_id":"465772b1","req_id":"","op":"ping"})",
          R"({"req_id":"test","op":"pong","args":["1675418560633"],"conn_id":"cfcb4ocsvfriu23r3er0-1b"})"},
         none()},
        {"topics not read",
         {R"({"topic":"execution","data":[{"symbol":"BTCUSDT"}]})", R"({"topic":"position","data":[{}]})",
          R"({"topic":"tickers","data":{"symbol":"BTCUSDT","lastPrice":"1"}})",
          R"({"topic":"Order","data":[{}]})", R"({"topic":"orders","data":[{}]})",
          R"({"topic":7,"data":[{}]})"},
         none()},
        {"not an object", {R"([1,2])"}, none()},
        {"not JSON", {"pong"}, error("expected value at line 1 column 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bybit::TickerMemory tickers;
        if (c.spot) tickers.quotes.emplace();
        std::vector<std::string> got;
        for (const std::string& frame : c.frames) {
            std::vector<Event> out;
            const auto result = bybit::parse_frame(frame, kIndex, tickers, out);
            for (std::string& line : describe(result, out)) got.push_back(std::move(line));
        }
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
}  // namespace tolvan
