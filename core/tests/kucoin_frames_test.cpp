// KuCoin stream frames to events: one table of frames through the decoder,
// each with the event it gives, none, or the error that drops it; then the
// status rule of order pushes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "exchanges/helpers.hpp"
#include "exchanges/kucoin/frames.hpp"
#include "support/frame_results.hpp"

namespace tolvan {
namespace {

using testing::dec;
using testing::decimal_error;
using testing::error;
using testing::none;
using testing::sym;

// The decoder's outcome as the shared result lines: none, one event, or the
// error that drops the frame.
std::vector<std::string> describe(const Result<std::optional<Event>>& result) {
    if (!result) return testing::describe(fail(result.error()), {});
    if (!*result) return none();
    return testing::events({**result});
}
std::vector<std::string> event(Event e) { return testing::events({std::move(e)}); }

// XBTUSDTM and BTC-USDT are subscribed; BTC-USDT under a symbol its text
// would not give, so the index is seen to win.
const SymbolIndex kIndex = {{"XBTUSDTM", sym("BTC", "USDT")}, {"BTC-USDT", sym("XBT", "USDT")}};

std::string frame(std::string_view topic, std::string_view data) {
    return fmt::format(R"({{"type":"message","topic":"{}","subject":"s","data":{}}})", topic, data);
}
std::string spot_trade(std::string_view members) {
    return frame("/market/match:ETH-BTC", fmt::format(R"({{"price":"0.05","size":"2",{}}})", members));
}
TradePrint eth_btc_trade(Side side, std::int64_t timestamp) {
    return TradePrint{sym("ETH", "BTC"), dec("0.05"), dec("2"), side, timestamp};
}
std::string futures_trade(std::string_view members) {
    return frame("/contractMarket/execution:XBTUSDTM", fmt::format(R"({{"price":"90503.9","side":"sell",{}}})", members));
}
std::string spot_book(std::string_view data) { return frame("/market/level2:BTC-USDT", data); }
std::string spot_book_sequence(std::string_view sequence) {
    return spot_book(fmt::format(
        R"({{"changes":{{"asks":[["67993.3","1.2","14701689783"]],"bids":[]}},"sequenceEnd":{},"time":1729816425625}})",
        sequence));
}
BookDelta spot_delta(std::uint64_t sequence) {
    return BookDelta{sym("XBT", "USDT"), sequence, sequence, {}, {{dec("67993.3"), dec("1.2")}}, 1729816425625};
}
std::string futures_book(std::string_view change, std::string_view sequence = "42") {
    return frame("/contractMarket/level2:ETHUSDTM",
                 fmt::format(R"({{"sequence":{},"change":"{}","timestamp":1731897467182}})", sequence, change));
}
BookDelta futures_delta(bool bid, std::string_view price, std::string_view quantity, std::uint64_t sequence = 42) {
    BookDelta out{sym("ETHUSDTM", ""), sequence, sequence, {}, {}, 1731897467182};
    (bid ? out.bids : out.asks).push_back(BookLevel{dec(price), dec(quantity)});
    return out;
}
std::string spot_order(std::string_view members) {
    return frame("/spotMarket/tradeOrders",
                 fmt::format(R"({{"orderId":"5efab07953bdea00089965d2","side":"buy","orderType":"limit",{}}})", members));
}
Order order(std::string_view symbol_base, std::string_view symbol_quote, OrderStatus status, std::string_view quantity,
            std::string_view filled, std::optional<std::string_view> price, std::optional<std::string> client_id = {}) {
    return Order{
        .id = "5efab07953bdea00089965d2",
        .client_order_id = std::move(client_id),
        .symbol = sym(symbol_base, symbol_quote),
        .side = Side::Buy,
        .order_type = OrderType::Limit,
        .status = status,
        .quantity = dec(quantity),
        .filled_quantity = dec(filled),
        .price = price ? std::optional<Decimal>(dec(*price)) : std::nullopt,
        .average_price = std::nullopt,
    };
}
std::string futures_order(std::string_view members) {
    return frame("/contractMarket/tradeOrders",
                 fmt::format(R"({{"orderId":"5efab07953bdea00089965d2","symbol":"XBTUSDTM","side":"buy","orderType":"limit",{}}})",
                             members));
}

TEST(KucoinFrames, EveryTopicAndEdgeThroughTheDecoder) {
    struct Case {
        std::string_view name;
        std::string text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Envelope.
        {"not JSON", "pong", error("expected value at line 1 column 1")},
        {"the welcome message", R"({"id":"hQvf8jkno","type":"welcome"})", none()},
        {"a subscription's ack", R"({"id":"1545910660739","type":"ack"})", none()},
        {"a pong", R"({"id":"1545910590801","type":"pong"})", none()},
        {"an error reply", R"({"id":"1","type":"error","code":401,"data":"token is invalid"})", none()},
        {"a type of another case", R"({"type":"Message","topic":"/market/match:ETH-BTC","data":{}})", none()},
        {"no type", R"({"topic":"/market/match:ETH-BTC","data":{}})", none()},
        {"a type that is not a string", R"({"type":1,"topic":"/market/match:ETH-BTC","data":{}})", none()},
        {"no topic", R"({"type":"message","data":{}})", none()},
        {"another topic", frame("/market/snapshot:BTC", "{}"), none()},
        {"a private topic with a symbol part", frame("/account/balance:BTC", R"({"currency":"BTC"})"), none()},
        {"a market topic without its colon", frame("/market/match", R"({"price":"1","size":"1","side":"buy"})"),
         none()},

        // Spot trades and symbol resolution.
        {"a spot trade, time in ns to ms",
         spot_trade(R"("side":"buy","time":"1729843222921000000")"), event(eth_btc_trade(Side::Buy, 1729843222921))},
        {"a 19-digit time below the maximum, truncated",
         spot_trade(R"("side":"sell","time":"9223372036854775807")"), event(eth_btc_trade(Side::Sell, 9223372036854))},
        {"a negative time truncates toward zero", spot_trade(R"("side":"sell","time":"-1999999")"),
         event(eth_btc_trade(Side::Sell, -1))},
        {"a time above the maximum is 0", spot_trade(R"("side":"buy","time":"9223372036854775808")"),
         event(eth_btc_trade(Side::Buy, 0))},
        {"a time that is a number, not a text, is 0", spot_trade(R"("side":"buy","time":1729843222921000000)"),
         event(eth_btc_trade(Side::Buy, 0))},
        {"a missing time is 0", spot_trade(R"("side":"buy")"), event(eth_btc_trade(Side::Buy, 0))},
        {"a side in upper case", spot_trade(R"("side":"BUY")"), error(R"(unknown side "BUY")")},
        {"a missing side", spot_trade(R"("time":"1")"), error(R"(missing string field "side")")},
        {"a price that is a number", frame("/market/match:ETH-BTC", R"({"price":0.05,"size":"2","side":"buy"})"),
         error(R"(missing string field "price")")},
        {"a bad size", frame("/market/match:ETH-BTC", R"({"price":"0.05","size":"x","side":"buy"})"),
         decimal_error("x")},
        {"no data at all", frame("/market/match:ETH-BTC", "null"), error(R"(missing string field "price")")},
        {"a subscribed symbol reads through the index",
         frame("/market/match:BTC-USDT", R"({"price":"1","size":"1","side":"buy"})"),
         event(TradePrint{sym("XBT", "USDT"), dec("1"), dec("1"), Side::Buy, 0})},
        {"a symbol without a separator is the whole base",
         frame("/market/match:BTCUSDT", R"({"price":"1","size":"1","side":"buy"})"),
         event(TradePrint{sym("BTCUSDT", ""), dec("1"), dec("1"), Side::Buy, 0})},

        // Spot tickers.
        {"a spot ticker",
         frame("/market/ticker:BTC-USDT",
               R"({"price":"67523","bestBid":"67522.9","bestAsk":"67523.1","size":"0.003","time":1729843222921})"),
         event(Ticker{sym("XBT", "USDT"), dec("67523"), dec("67522.9"), dec("67523.1"), dec("0.003"), 1729843222921})},
        {"lenient amounts and a float time",
         frame("/market/ticker:ETH-BTC", R"({"price":"1","bestBid":"abc","bestAsk":null,"size":"null","time":1.5})"),
         event(Ticker{sym("ETH", "BTC"), dec("1"), Decimal{}, Decimal{}, Decimal{}, 0})},
        {"a negative time stays", frame("/market/ticker:ETH-BTC", R"({"price":"1","time":-5})"),
         event(Ticker{sym("ETH", "BTC"), dec("1"), Decimal{}, Decimal{}, Decimal{}, -5})},
        {"an integer time above the maximum is 0",
         frame("/market/ticker:ETH-BTC", R"({"price":"1","time":9223372036854775808})"),
         event(Ticker{sym("ETH", "BTC"), dec("1"), Decimal{}, Decimal{}, Decimal{}, 0})},
        {"a ticker without its price", frame("/market/ticker:ETH-BTC", R"({"bestBid":"1"})"),
         error(R"(missing string field "price")")},

        // Spot books.
        {"sequenceEnd an integer", spot_book_sequence("14701689783"), event(spot_delta(14701689783))},
        {"sequenceEnd a text", spot_book_sequence(R"("123")"), event(spot_delta(123))},
        {"sequenceEnd a text with a plus", spot_book_sequence(R"("+123")"), event(spot_delta(123))},
        {"sequenceEnd above the signed maximum", spot_book_sequence("18446744073709551615"),
         event(spot_delta(18446744073709551615ULL))},
        {"sequenceEnd negative", spot_book_sequence("-5"), event(spot_delta(0))},
        {"sequenceEnd a float", spot_book_sequence("1.5"), event(spot_delta(0))},
        {"sequenceEnd other text", spot_book_sequence(R"("12a")"), event(spot_delta(0))},
        {"sequenceEnd a text that overflows", spot_book_sequence(R"("18446744073709551616")"), event(spot_delta(0))},
        {"a spot book without changes", spot_book(R"({"sequenceEnd":1})"), error("missing depth levels")},
        {"a spot book without asks", spot_book(R"({"changes":{"bids":[]}})"), error("missing depth levels")},
        {"bids that are not an array", spot_book(R"({"changes":{"bids":{},"asks":[]}})"),
         error("missing depth levels")},
        {"a zero quantity passes on; bids read first",
         spot_book(R"({"changes":{"bids":[["1","0"]],"asks":[["x","1"]]}})"), decimal_error("x")},

        // Futures trades.
        {"a futures trade, ts in ns to ms", futures_trade(R"("size":2,"ts":1731898619520000000)"),
         event(TradePrint{sym("BTC", "USDT"), dec("90503.9"), dec("2"), Side::Sell, 1731898619520})},
        {"a size that is a float or a text gives 0", futures_trade(R"("size":2.5,"ts":"1")"),
         event(TradePrint{sym("BTC", "USDT"), dec("90503.9"), Decimal{}, Side::Sell, 0})},
        {"a missing size gives 0", futures_trade(R"("ts":-1999999)"),
         event(TradePrint{sym("BTC", "USDT"), dec("90503.9"), Decimal{}, Side::Sell, -1})},
        {"a negative size stays", futures_trade(R"("size":-3)"),
         event(TradePrint{sym("BTC", "USDT"), dec("90503.9"), dec("-3"), Side::Sell, 0})},
        {"an unsubscribed contract is its whole text",
         frame("/contractMarket/execution:ETHUSDTM", R"({"price":"1","side":"buy","size":1})"),
         event(TradePrint{sym("ETHUSDTM", ""), dec("1"), dec("1"), Side::Buy, 0})},

        // Futures tickers.
        {"a futures ticker has no volume",
         frame("/contractMarket/ticker:XBTUSDTM",
               R"({"price":"86429.7","bestBidPrice":"86429.6","bestAskPrice":"86429.7","size":2,"ts":1740642161735000000})"),
         event(Ticker{sym("BTC", "USDT"), dec("86429.7"), dec("86429.6"), dec("86429.7"), Decimal{}, 1740642161735})},

        // Futures books.
        {"a sell change", futures_book("90.5,sell,0"), event(futures_delta(false, "90.5", "0"))},
        {"blanks around each piece", futures_book("90.5, buy , 3"), event(futures_delta(true, "90.5", "3"))},
        {"pieces after the third are ignored", futures_book("90.5,buy,3,x"), event(futures_delta(true, "90.5", "3"))},
        {"a negative sequence gives its magnitude", futures_book("1,buy,1", "-42"),
         event(futures_delta(true, "1", "1", 42))},
        {"the smallest sequence does not overflow", futures_book("1,buy,1", "-9223372036854775808"),
         event(futures_delta(true, "1", "1", 9223372036854775808ULL))},
        {"a side in upper case gives nothing", futures_book("90.5,SELL,1"), none()},
        {"two pieces give nothing", futures_book("90.5,sell"), none()},
        {"an empty change gives nothing", futures_book(""), none()},
        {"a bad price gives nothing", futures_book("x,sell,1"), none()},
        {"a bad quantity gives nothing", futures_book("1,sell,"), none()},

        // Balances.
        {"a trade account's balance",
         frame("/account/balance",
               R"({"currency":"usdt","available":"88","hold":"1.5","relationEvent":"trade.hold","time":"1545743136994"})"),
         event(std::vector<Balance>{{"usdt", dec("88"), dec("1.5")}})},
        // The account-balance-change page's example
        // (https://www.kucoin.com/docs/websocket/spot-trading/private-channels/account-balance-change)
        // without its comments: a settlement on the trade account.
        {"a settlement on the trade account",
         R"({"type":"message","topic":"/account/balance","subject":"account.balance","channelType":"private","data":{"total":"88","available":"88","availableChange":"88","currency":"KCS","hold":"0","holdChange":"0","relationEvent":"trade.setted","relationEventId":"5c21e80303aa677bd09d7dff","relationContext":{"symbol":"BTC-USDT","tradeId":"5e6a5dca9e16882a7d83b7a4","orderId":"5ea10479415e2f0009949d54"},"time":"1545743136994"}})",
         event(std::vector<Balance>{{"KCS", dec("88"), dec("0")}})},
        {"an unreadable available is zero",
         frame("/account/balance", R"({"currency":"KCS","available":"abc","relationEvent":"trade.other"})"),
         event(std::vector<Balance>{{"KCS", Decimal{}, Decimal{}}})},
        {"a trade balance without its currency", frame("/account/balance", R"({"available":"1","relationEvent":"trade.setted"})"),
         error(R"(missing string field "currency")")},
        {"the main account's balance is not the trade account's",
         frame("/account/balance", R"({"currency":"KCS","available":"88","hold":"0","relationEvent":"main.deposit"})"),
         none()},
        {"nor is the high-frequency trade account's",
         frame("/account/balance", R"({"currency":"KCS","available":"88","hold":"0","relationEvent":"trade_hf.setted"})"),
         none()},
        {"nor the margin account's",
         frame("/account/balance", R"({"currency":"KCS","available":"88","hold":"0","relationEvent":"margin.hold"})"),
         none()},
        {"a balance that names no account",
         frame("/account/balance", R"({"currency":"KCS","available":"88","hold":"0"})"), none()},
        {"a futures wallet",
         R"({"type":"message","topic":"/contractAccount/wallet","subject":"walletBalance.change","data":{"currency":"USDT","availableBalance":"285.65","holdBalance":"2"}})",
         event(std::vector<Balance>{{"USDT", dec("285.65"), dec("2")}})},
        {"the deprecated order margin subject",
         R"({"type":"message","topic":"/contractAccount/wallet","subject":"orderMargin.change","data":{"orderMargin":5923,"currency":"USDT","timestamp":1553842862614}})",
         none()},
        {"the deprecated available balance subject",
         R"({"type":"message","topic":"/contractAccount/wallet","subject":"availableBalance.change","data":{"availableBalance":5923,"holdBalance":2312,"currency":"USDT","timestamp":1553842862614}})",
         none()},
        {"a wallet push without a subject",
         R"({"type":"message","topic":"/contractAccount/wallet","data":{"currency":"USDT","availableBalance":"1"}})",
         none()},

        // Spot orders.
        {"a spot order, done and canceled",
         spot_order(R"("symbol":"BTC-USDT","clientOid":"c1","status":"done","type":"canceled","size":"0.1","filledSize":"0","price":"0.937")"),
         event(order("BTC", "USDT", OrderStatus::Canceled, "0.1", "0", "0.937", "c1"))},
        {"done and filled",
         spot_order(R"("symbol":"BTC-USDT","status":"done","type":"filled","size":"0.1","filledSize":"0.1","price":"null")"),
         event(order("BTC", "USDT", OrderStatus::Filled, "0.1", "0.1", std::nullopt))},
        {"done after an update is the rest cancelled",
         spot_order(R"("symbol":"BTC-USDT","status":"done","type":"update","size":"1","filledSize":"0.4")"),
         event(order("BTC", "USDT", OrderStatus::Canceled, "1", "0.4", std::nullopt))},
        {"open and filled with nothing filled is New",
         spot_order(R"("symbol":"BTCUSDT","clientOid":"","status":"open","type":"filled","size":"1","price":"0")"),
         event(order("BTCUSDT", "", OrderStatus::New, "1", "0", std::nullopt))},
        {"a taker match with an unreadable fill is New",
         spot_order(R"("symbol":"KCS-USDT","clientOid":7,"status":"match","type":"match","size":"1","filledSize":"abc")"),
         event(order("KCS", "USDT", OrderStatus::New, "1", "0", std::nullopt))},
        {"a taker match in part",
         spot_order(R"("symbol":"KCS-USDT","status":"match","type":"match","size":"1","filledSize":"0.25","remainSize":"1")"),
         event(order("KCS", "USDT", OrderStatus::PartiallyFilled, "1", "0.25", std::nullopt))},
        // The page's "match" example
        // (https://www.kucoin.com/docs/websocket/spot-trading/private-channels/private-order-change)
        // without its comment: the taker's fill of the whole order.
        {"a taker match of the whole order",
         R"({"type":"message","topic":"/spotMarket/tradeOrders","subject":"orderChange","channelType":"private","data":{"symbol":"KCS-USDT","orderType":"limit","side":"sell","orderId":"5efab07953bdea00089965fa","liquidity":"taker","type":"match","feeType":"takerFee","orderTime":1670329987026,"size":"0.1","filledSize":"0.1","price":"0.938","matchPrice":"0.96738","matchSize":"0.1","tradeId":"5efab07a4ee4c7000a82d6d9","clientOid":"1593487481000313","remainSize":"0","status":"match","ts":1670329987311000000}})",
         event(Order{"5efab07953bdea00089965fa", "1593487481000313", sym("KCS", "USDT"), Side::Sell, OrderType::Limit,
                     OrderStatus::Filled, dec("0.1"), dec("0.1"), dec("0.938"), std::nullopt})},
        {"a spot size that is a number", spot_order(R"("symbol":"BTC-USDT","size":1)"),
         error(R"(missing string field "size")")},
        {"a spot order reads its symbol first",
         frame("/spotMarket/tradeOrders", R"({"side":"BUY"})"), error(R"(missing string field "symbol")")},
        {"an order type outside the two",
         frame("/spotMarket/tradeOrders", R"({"symbol":"BTC-USDT","orderId":"1","side":"buy","orderType":"stop"})"),
         error(R"(unknown order type "stop")")},
        {"a spot order without its id", frame("/spotMarket/tradeOrders", R"({"symbol":"BTC-USDT"})"),
         error(R"(missing string field "orderId")")},

        // Futures orders.
        {"a futures order, open and canceled",
         futures_order(R"("status":"open","type":"canceled","size":3,"filledSize":"1","price":"90000")"),
         event(order("BTC", "USDT", OrderStatus::Canceled, "3", "1", "90000"))},
        {"open and filled is as filled as its amounts",
         futures_order(R"("status":"open","type":"filled","size":"3","filledSize":3.5)"),
         event(order("BTC", "USDT", OrderStatus::New, "3", "0", std::nullopt))},
        {"sizes past the integer range, floats or missing are zero",
         futures_order(R"("status":"match","size":18446744073709551615)"),
         event(order("BTC", "USDT", OrderStatus::New, "0", "0", std::nullopt))},
        {"a negative size stays, an unreadable text is zero",
         futures_order(R"("size":-2,"filledSize":"x")"),
         event(order("BTC", "USDT", OrderStatus::New, "-2", "0", std::nullopt))},
        // The trade-orders page's example
        // (https://www.kucoin.com/docs/websocket/futures-trading/private-channels/trade-orders)
        // without its comments: a maker's fill of the whole order arrives
        // with status "open".
        {"a maker match of the whole order",
         R"({"type":"message","topic":"/contractMarket/tradeOrders","subject":"orderChange","channelType":"private","data":{"orderId":"5cdfc138b21023a909e5ad55","symbol":"XBTUSDM","type":"match","feeType":"takerFee","status":"open","matchSize":"","matchPrice":"","orderType":"limit","tradeType":"trade","side":"buy","price":"3600","size":"20000","remainSize":"20001","filledSize":"20000","canceledSize":"0","tradeId":"5ce24c16b210233c36eexxxx","clientOid":"5ce24c16b210233c36ee321d","orderTime":1545914149935808589,"oldSize ":"15000","liquidity":"maker","ts":1545914149935808589,"marginMode":"ISOLATED"}})",
         event(Order{"5cdfc138b21023a909e5ad55", "5ce24c16b210233c36ee321d", sym("BTC", "USD"), Side::Buy,
                     OrderType::Limit, OrderStatus::Filled, dec("20000"), dec("20000"), dec("3600"), std::nullopt})},
        {"a futures order reads its id before its symbol",
         frame("/contractMarket/tradeOrders", R"({"side":"buy"})"), error(R"(missing string field "orderId")")},
        {"a futures order without its symbol",
         frame("/contractMarket/tradeOrders", R"({"orderId":"1"})"), error(R"(missing string field "symbol")")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(kucoin::kucoin_dispatch_message(c.text, kIndex)), c.expected);
    }
}

TEST(KucoinFrames, StatusComesFromCancelsAndFillsAlikeOnBothMarkets) {
    struct Case {
        std::string_view status;
        std::string_view type;
        std::string_view filled;
        std::string_view size;
        OrderStatus expected;
    };
    const Case cases[] = {
        {"match", "match", "0.1", "0.1", OrderStatus::Filled},
        {"open", "match", "20000", "20000", OrderStatus::Filled},
        {"match", "match", "0.05", "0.1", OrderStatus::PartiallyFilled},
        {"open", "match", "1", "3", OrderStatus::PartiallyFilled},
        {"match", "canceled", "0.05", "0.1", OrderStatus::Canceled},
        {"open", "canceled", "0", "1", OrderStatus::Canceled},
        {"done", "canceled", "0", "1", OrderStatus::Canceled},
        {"done", "update", "0.4", "1", OrderStatus::Canceled},
        {"done", "filled", "1", "1", OrderStatus::Filled},
        {"open", "update", "0.4", "1", OrderStatus::PartiallyFilled},
        {"open", "open", "0", "1", OrderStatus::New},
        {"new", "received", "0", "1", OrderStatus::New},
        {"open", "filled", "0", "1", OrderStatus::New},
        {"done", "match", "2", "1", OrderStatus::Filled},
        {"Done", "Canceled", "0", "1", OrderStatus::New},
        {"", "", "0", "0", OrderStatus::New},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}/{}", c.status, c.type, c.filled, c.size));
        EXPECT_EQ(kucoin::kucoin_stream_status(c.status, c.type, dec(c.filled), dec(c.size)), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
