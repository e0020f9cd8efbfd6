// OKX stream frames to events: one table of frames, each with the events it
// gives, none, or the error that drops it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "exchanges/okx/frames.hpp"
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

// BTC-USDT-SWAP is subscribed as BTC/USDT; BTC-USDT was subscribed under a
// symbol the id would not give, so the index is seen to win.
const SymbolIndex kIndex = {{"BTC-USDT-SWAP", sym("BTC", "USDT")}, {"BTC-USDT", sym("XBT", "USDT")}};

std::string trades(std::string_view elements) {
    return fmt::format(R"({{"arg":{{"channel":"trades","instId":"ETH-USDT"}},"data":[{}]}})", elements);
}
std::string trade(std::string_view members) {
    return fmt::format(R"({{"instId":"ETH-USDT","tradeId":"130639474",{}}})", members);
}
const std::string kTrade = trade(R"("px":"42219.9","sz":"0.12060306","side":"buy","ts":"1630048897897")");
const TradePrint kTradeEvent{sym("ETH", "USDT"), dec("42219.9"), dec("0.12060306"), Side::Buy, 1630048897897};

std::string tickers(std::string_view members) {
    return fmt::format(
        R"({{"arg":{{"channel":"tickers","instId":"BTC-USDT-SWAP"}},"data":[{{"instType":"SWAP","instId":"BTC-USDT-SWAP","last":"9999.99",{}}}]}})",
        members);
}

std::string books(std::string_view arg, std::string_view action, std::string_view element) {
    return fmt::format(R"({{"arg":{{"channel":"books"{}}},{}"data":[{}]}})", arg, action, element);
}
constexpr std::string_view kSwapArg = R"(,"instId":"BTC-USDT-SWAP")";
constexpr std::string_view kSnapshot = R"("action":"snapshot",)";
constexpr std::string_view kUpdate = R"("action":"update",)";
constexpr std::string_view kSnapshotIds = R"("prevSeqId":-1,"seqId":123456)";
constexpr std::string_view kUpdateIds = R"("prevSeqId":123456,"seqId":123457)";
std::string book(std::string_view ts, std::string_view ids) {
    return fmt::format(
        R"({{"asks":[["8476.98","415","0","13"],["8477","7","0","2"]],"bids":[["8476.97","256","0","12"]],"ts":{},"checksum":0,{}}})",
        ts, ids);
}
std::string empty_book(std::string_view ids) { return fmt::format(R"({{"asks":[],"bids":[],"ts":"1",{}}})", ids); }
const std::vector<BookLevel> kAsks = {{dec("8476.98"), dec("415")}, {dec("8477"), dec("7")}};
const std::vector<BookLevel> kBids = {{dec("8476.97"), dec("256")}};

std::string orders(std::string_view element) {
    return fmt::format(R"({{"arg":{{"channel":"orders","instType":"SPOT","uid":"77982378738415879"}},"data":[{}]}})",
                       element);
}
const std::string kOrder =
    R"({"instType":"SPOT","instId":"BTC-USDT","ordId":"312269865356374016","clOrdId":"b1","px":"40000","sz":"0.01","ordType":"limit","side":"buy","accFillSz":"0.004","avgPx":"39999.5","state":"partially_filled","fillPx":"39999.5"})";

std::string account(std::string_view elements) {
    return fmt::format(R"({{"arg":{{"channel":"account","uid":"44705892343619584"}},"data":[{}]}})", elements);
}

// Failure positions count within the "data" array, which is decoded apart.
struct Case {
    const char* name;
    std::string frame;
    std::vector<std::string> expected;
};

TEST(OkxStreamFrames, EveryFrameGivesItsEventsNoneOrTheErrorThatDropsIt) {
    const Case cases[] = {
        // ---- trades
        {"one trade", trades(kTrade), events({kTradeEvent})},
        {"three trades in array order",
         trades(kTrade + "," + trade(R"("px":"1","sz":"2","side":"sell","ts":"5")") + "," + kTrade),
         events({kTradeEvent, TradePrint{sym("ETH", "USDT"), dec("1"), dec("2"), Side::Sell, 5}, kTradeEvent})},
        {"a bad second element drops the frame",
         trades(kTrade + "," + trade(R"("sz":"2","side":"sell","ts":"5")") + "," + kTrade),
         error("missing field `px` at line 1 column 187")},
        {"a side spelt Buy", trades(trade(R"("px":"1","sz":"2","side":"Buy","ts":"5")")), error("unknown side Buy")},
        {"a price that is no decimal", trades(trade(R"("px":"x","sz":"2","side":"buy")")), decimal_error("x")},
        {"odd times read 0, a negative one as it is",
         trades(trade(R"("px":"1","sz":"2","side":"buy")") + "," + trade(R"("px":"1","sz":"2","side":"buy","ts":"abc")") +
                "," + trade(R"("px":"1","sz":"2","side":"buy","ts":12)") + "," +
                trade(R"("px":"1","sz":"2","side":"buy","ts":"-5")")),
         events({TradePrint{sym("ETH", "USDT"), dec("1"), dec("2"), Side::Buy, 0},
                 TradePrint{sym("ETH", "USDT"), dec("1"), dec("2"), Side::Buy, 0},
                 TradePrint{sym("ETH", "USDT"), dec("1"), dec("2"), Side::Buy, 0},
                 TradePrint{sym("ETH", "USDT"), dec("1"), dec("2"), Side::Buy, -5}})},
        {"instruments never subscribed",
         R"({"arg":{"channel":"trades","instId":"ETH-BTC"},"data":[{"instId":"ETH-BTC","px":"1","sz":"2","side":"buy","ts":"1"},{"instId":"BTCUSDT","px":"1","sz":"2","side":"buy","ts":"1"}]})",
         events({TradePrint{sym("ETH", "BTC"), dec("1"), dec("2"), Side::Buy, 1},
                 TradePrint{sym("BTCUSDT", ""), dec("1"), dec("2"), Side::Buy, 1}})},
        {"the index names a subscribed instrument",
         R"({"arg":{"channel":"trades","instId":"BTC-USDT"},"data":[{"instId":"BTC-USDT","px":"1","sz":"2","side":"sell","ts":"1"}]})",
         events({TradePrint{sym("XBT", "USDT"), dec("1"), dec("2"), Side::Sell, 1}})},
        // ---- tickers
        {"ticker",
         tickers(R"("lastSz":"0.1","askPx":"10000.5","askSz":"3","bidPx":"9999.5","bidSz":"2","vol24h":"2222","ts":"1597026383085")"),
         events({Ticker{sym("BTC", "USDT"), dec("9999.99"), dec("9999.5"), dec("10000.5"), dec("2222"), 1597026383085}})},
        {"missing, empty and null prices read 0", tickers(R"("askPx":"","bidPx":"null","ts":"1")"),
         events({Ticker{sym("BTC", "USDT"), dec("9999.99"), Decimal(), Decimal(), Decimal(), 1}})},
        {"a ticker without last",
         R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"instId":"BTC-USDT","bidPx":"1"}]})",
         error("missing field `last` at line 1 column 34")},
        // ---- books: ids follow seqId and prevSeqId, the time is the message's
        {"snapshot", books(kSwapArg, kSnapshot, book(R"("123")", kSnapshotIds)),
         events({OrderBookSnapshot{sym("BTC", "USDT"), 123456, kBids, kAsks, 123}})},
        {"update", books(kSwapArg, kUpdate, book(R"("123")", kUpdateIds)),
         events({BookDelta{sym("BTC", "USDT"), 123457, 123457, kBids, kAsks, 123}})},
        {"no action is an update", books(kSwapArg, "", book(R"("123")", kUpdateIds)),
         events({BookDelta{sym("BTC", "USDT"), 123457, 123457, kBids, kAsks, 123}})},
        {"a gap shows as a first id past the one held",
         books(kSwapArg, kUpdate, empty_book(R"("prevSeqId":20,"seqId":25)")),
         events({BookDelta{sym("BTC", "USDT"), 21, 25, {}, {}, 1}})},
        {"ids missing, given as text or below -1 read 0",
         books(kSwapArg, kUpdate,
               empty_book(R"("x":0)") + "," + empty_book(R"("prevSeqId":"5","seqId":"6")") + "," +
                   empty_book(R"("prevSeqId":-7,"seqId":-6)") + "," + empty_book(R"("prevSeqId":2.5,"seqId":3.5)")),
         events({BookDelta{sym("BTC", "USDT"), 0, 0, {}, {}, 1}, BookDelta{sym("BTC", "USDT"), 0, 0, {}, {}, 1},
                 BookDelta{sym("BTC", "USDT"), 0, 0, {}, {}, 1}, BookDelta{sym("BTC", "USDT"), 0, 0, {}, {}, 1}})},
        {"a snapshot without seqId is at 0", books(kSwapArg, kSnapshot, empty_book(R"("prevSeqId":-1)")),
         events({OrderBookSnapshot{sym("BTC", "USDT"), 0, {}, {}, 1}})},
        {"ids at the ends of their ranges",
         books(kSwapArg, kUpdate, empty_book(R"("prevSeqId":9223372036854775807,"seqId":18446744073709551615)")),
         events({BookDelta{sym("BTC", "USDT"), 9223372036854775808u, 18446744073709551615u, {}, {}, 1}})},
        {"a time that is negative, missing or beyond the signed range",
         books(kSwapArg, kUpdate,
               book(R"("-5")", kUpdateIds) + R"(,{"asks":[],"bids":[],"prevSeqId":1,"seqId":2},)" +
                   book(R"("18446744073709551615")", kUpdateIds)),
         events({BookDelta{sym("BTC", "USDT"), 123457, 123457, kBids, kAsks, 0},
                 BookDelta{sym("BTC", "USDT"), 2, 2, {}, {}, 0},
                 BookDelta{sym("BTC", "USDT"), 123457, 123457, kBids, kAsks, 0}})},
        {"arg without an instrument", books("", kSnapshot, empty_book(kSnapshotIds)),
         events({OrderBookSnapshot{sym("", ""), 123456, {}, {}, 1}})},
        {"a book without bids", books(kSwapArg, kSnapshot, R"({"asks":[],"ts":"1"})"),
         error("missing field `bids` at line 1 column 21")},
        {"a level that is no decimal", books(kSwapArg, kSnapshot, R"({"asks":[["x","1"]],"bids":[],"ts":"1"})"),
         decimal_error("x")},
        // ---- orders and account
        {"order update",
         orders(kOrder),
         events({Order{"312269865356374016", "b1", sym("BTC", "USDT"), Side::Buy, OrderType::Limit,
                       OrderStatus::PartiallyFilled, dec("0.01"), dec("0.004"), dec("40000"), dec("39999.5")}})},
        {"order in an unknown state", orders(R"({"instId":"BTC-USDT","ordId":"1","side":"buy","ordType":"limit","state":"odd","sz":"1"})"),
         error("unknown state odd")},
        {"an order of a type not listed is left out alone",
         orders(R"({"instId":"BTC-USDT","ordId":"1","side":"buy","ordType":"twap_slice","state":"live","sz":"1"},)" +
                kOrder + R"(,{"instId":"BTC-USDT","ordId":"2","side":"odd","ordType":"Limit","state":"odd","sz":"x"})"),
         events({Order{"312269865356374016", "b1", sym("BTC", "USDT"), Side::Buy, OrderType::Limit,
                       OrderStatus::PartiallyFilled, dec("0.01"), dec("0.004"), dec("40000"), dec("39999.5")}})},
        {"optimal_limit_ioc is a market order",
         orders(R"({"instId":"BTC-USDT-SWAP","ordId":"3","side":"sell","ordType":"optimal_limit_ioc","state":"filled","sz":"2","accFillSz":"2","px":"","avgPx":"100"})"),
         events({Order{"3", std::nullopt, sym("BTC", "USDT"), Side::Sell, OrderType::Market, OrderStatus::Filled,
                       dec("2"), dec("2"), std::nullopt, dec("100")}})},
        {"balances of two accounts",
         account(R"({"uTime":"1","totalEq":"41624","details":[{"ccy":"BTC","availBal":"1.5","frozenBal":"0.5","eq":"2"},{"ccy":"USDT","availBal":"","frozenBal":"null"}]},{"details":[]})"),
         events({std::vector<Balance>{{"BTC", dec("1.5"), dec("0.5")}, {"USDT", Decimal(), Decimal()}},
                 std::vector<Balance>{}})},
        {"an account without details", account(R"({"totalEq":"1"})"),
         error("missing field `details` at line 1 column 16")},
        // ---- frames that give nothing
        {"subscribe acknowledgement",
         R"({"event":"subscribe","arg":{"channel":"trades","instId":"BTC-USDT"},"connId":"accb8e21"})", none()},
        {"login answer", R"({"event":"login","code":"0","msg":"","connId":"a4d3ae55"})", none()},
        {"error answer", R"({"event":"error","code":"60012","msg":"Invalid request","connId":"a4d3ae55"})", none()},
        {"pong", "pong", none()},
        {"data that is an object", R"({"arg":{"channel":"trades"},"data":{"px":"1"}})", none()},
        {"a channel not read", R"({"arg":{"channel":"positions","instType":"SWAP"},"data":[{"pos":"1"}]})", none()},
        {"a channel in other letter case", R"({"arg":{"channel":"Trades"},"data":[{"px":"1"}]})", none()},
        {"a channel that is no text", R"({"arg":{"channel":7},"data":[{"px":"1"}]})", none()},
        {"arg that is no object", R"({"arg":"trades","data":[{"px":"1"}]})", none()},
        {"not an object", R"([1,2])", none()},
        {"not JSON", "ping", error("expected value at line 1 column 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> out;
        const auto result = okx::parse_frame(c.frame, kIndex, out);
        EXPECT_EQ(describe(result, out), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
