// Binance stream frames to events: one table of frames, each with the event,
// the absence of one, or the error it gives.
#include <gtest/gtest.h>

#include "exchanges/binance/frames.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan {
namespace {

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }
Symbol sym(std::string_view base, std::string_view quote) { return Symbol::make(base, quote); }

// Results as one readable line each, so that a mismatch reads as a diff.
std::string describe(const Result<std::optional<Event>>& result) {
    if (!result) return "error: " + result.error().to_string();
    if (!*result) return "no event";
    return to_text(**result);
}
std::string none() { return "no event"; }
std::string error(std::string_view text) { return "error: " + ExchangeError::deserialization(std::string(text)).to_string(); }
std::string event(Event e) { return to_text(e); }
std::string decimal_error(std::string_view text) { return "error: " + parse_decimal(text).error().to_string(); }

// BNBUSD is subscribed as BNB/USD: the quote-suffix split would give BN/BUSD.
const binance::SymbolIndex kIndex = {{"BTCUSDT", sym("BTC", "USDT")}, {"BNBUSD", sym("BNB", "USD")}};

Order order(std::string id, std::optional<std::string> client_id, Symbol symbol, Side side, OrderType type,
            OrderStatus status, std::string_view quantity, std::string_view filled, std::optional<Decimal> price,
            std::optional<Decimal> average) {
    return Order{std::move(id), std::move(client_id), std::move(symbol), side, type, status, dec(quantity),
                 dec(filled), price, average};
}

// An executionReport with the members the parser reads, the rest as given.
std::string execution_report(std::string_view members) {
    return std::string(R"({"e":"executionReport","E":1499405658658,"s":"ETHBTC","S":"BUY","o":"LIMIT","f":"GTC",)") +
           std::string(members) + "}";
}
const std::string kSpotFill =
    R"("q":"5.00000000","p":"10.50000000","X":"PARTIALLY_FILLED","i":4293153,"c":"my-id","z":"2","Z":"50")";

std::string futures_update(std::string_view order_members) {
    return R"({"e":"ORDER_TRADE_UPDATE","E":1568879465651,"T":1568879465650,"o":{"s":"BTCUSDT","S":"SELL","o":"MARKET",)" +
           std::string(order_members) + "}}";
}
const std::string kFuturesFill = R"("q":"1","p":"0","X":"FILLED","i":8886774,"c":"","z":"1","ap":"25.5")";

struct Case {
    const char* name;
    std::string frame;
    std::string expected;
};

TEST(BinanceStreamFrames, EveryFrameGivesItsEventNoneOrItsError) {
    const Case cases[] = {
        // ---- trades
        {"trade, buyer was maker",
         R"({"e":"trade","E":1,"s":"BTCUSDT","t":12345,"p":"0.001","q":"100","T":123456785,"m":true,"M":true})",
         event(TradePrint{sym("BTC", "USDT"), dec("0.001"), dec("100"), Side::Sell, 123456785})},
        {"trade, seller was maker", R"({"e":"trade","s":"BTCUSDT","p":"1","q":"2","T":5,"m":false})",
         event(TradePrint{sym("BTC", "USDT"), dec("1"), dec("2"), Side::Buy, 5})},
        {"trade, m not a boolean, never subscribed, no time", R"({"e":"trade","s":"XYZABC","p":"1","q":"2","m":"true"})",
         event(TradePrint{sym("XYZABC", ""), dec("1"), dec("2"), Side::Buy, 0})},
        {"trade, subscribed under a text the suffix split reads otherwise",
         R"({"e":"trade","s":"BNBUSD","p":"1","q":"2","T":-7})",
         event(TradePrint{sym("BNB", "USD"), dec("1"), dec("2"), Side::Buy, -7})},
        {"trade in a combined-stream wrapper",
         R"({"stream":"btcusdt@trade","data":{"e":"trade","s":"BTCUSDT","p":"3","q":"4","T":9}})",
         event(TradePrint{sym("BTC", "USDT"), dec("3"), dec("4"), Side::Buy, 9})},
        {"trade without a symbol", R"({"e":"trade","p":"1","q":"2"})", error("missing field `s` at line 1 column 29")},
        {"trade, price a number and quantity missing", R"({"e":"trade","s":"BTCUSDT","p":1})",
         error("invalid type: integer `1`, expected a string at line 1 column 32")},
        {"trade, quantity no decimal", R"({"e":"trade","s":"BTCUSDT","p":"1","q":"lots"})", decimal_error("lots")},

        // ---- tickers
        {"ticker",
         R"({"e":"24hrTicker","E":123456789,"s":"BTCUSDT","p":"0.0015","c":"0.0025","b":"0.0024","a":"0.0026","v":"10000","q":"18"})",
         event(Ticker{sym("BTC", "USDT"), dec("0.0025"), dec("0.0024"), dec("0.0026"), dec("10000"), 123456789})},
        {"ticker, time a float", R"({"e":"24hrTicker","E":1.5,"s":"ETHBTC","c":"1","b":"2","a":"3","v":"4"})",
         event(Ticker{sym("ETHBTC", ""), dec("1"), dec("2"), dec("3"), dec("4"), 0})},
        {"ticker, time beyond the signed range",
         R"({"e":"24hrTicker","E":18446744073709551615,"s":"BTCUSDT","c":"1","b":"2","a":"3","v":"4"})",
         event(Ticker{sym("BTC", "USDT"), dec("1"), dec("2"), dec("3"), dec("4"), 0})},
        {"ticker without volume", R"({"e":"24hrTicker","s":"BTCUSDT","c":"1","b":"2","a":"3"})",
         error("missing field `v` at line 1 column 56")},

        // ---- book differences
        {"depth update",
         R"({"e":"depthUpdate","E":123456789,"s":"BTCUSDT","U":157,"u":160,"b":[["0.0024","10"],["0.0023","0"]],"a":[["0.0026","100"]]})",
         event(BookDelta{sym("BTC", "USDT"), 157, 160, {{dec("0.0024"), dec("10")}, {dec("0.0023"), dec("0")}},
                         {{dec("0.0026"), dec("100")}}, 123456789})},
        {"depth update, odd ids, empty bids", R"({"e":"depthUpdate","s":"BTCUSDT","U":-1,"u":2.0,"b":[],"a":[]})",
         event(BookDelta{sym("BTC", "USDT"), 0, 0, {}, {}, 0})},
        {"depth update without bids", R"({"e":"depthUpdate","s":"BTCUSDT","U":1,"u":2,"a":[]})",
         error("missing field `b` at line 1 column 52")},
        {"depth update, asks an object", R"({"e":"depthUpdate","s":"BTCUSDT","b":[],"a":{}})",
         error("invalid type: map, expected a sequence at line 1 column 44")},
        {"depth update, one level short", R"({"e":"depthUpdate","s":"BTCUSDT","b":[["1","2"]],"a":[["1"]]})",
         error("invalid length 1, expected an array of price and quantity at line 1 column 59")},
        {"depth update, levels with white space and elements past the quantity",
         R"({"e":"depthUpdate","s":"BTCUSDT","b":[ [ "1" , "2" , "x" , [3] ] ],"a":[["3","4",5]]})",
         event(BookDelta{sym("BTC", "USDT"), 0, 0, {{dec("1"), dec("2")}}, {{dec("3"), dec("4")}}, 0})},
        {"depth update, a price given as a number", R"({"e":"depthUpdate","s":"BTCUSDT","b":[[1,"2"]],"a":[]})",
         error("invalid type: integer `1`, expected a string at line 1 column 40")},

        // ---- spot order updates
        {"execution report", execution_report(kSpotFill),
         event(order("4293153", "my-id", sym("ETH", "BTC"), Side::Buy, OrderType::Limit, OrderStatus::PartiallyFilled,
                     "5.00000000", "2", dec("10.50000000"), dec("25")))},
        {"execution report on the WebSocket API",
         R"({"subscriptionId":0,"event":)" + execution_report(kSpotFill) + "}",
         event(order("4293153", "my-id", sym("ETH", "BTC"), Side::Buy, OrderType::Limit, OrderStatus::PartiallyFilled,
                     "5.00000000", "2", dec("10.50000000"), dec("25")))},
        {"execution report, nothing filled, no price, empty client id",
         execution_report(R"("q":"1","p":"0.00000000","X":"NEW","i":1,"c":"","z":"0.00000000","Z":"5")"),
         event(order("1", std::nullopt, sym("ETH", "BTC"), Side::Buy, OrderType::Limit, OrderStatus::New, "1",
                     "0.00000000", std::nullopt, std::nullopt))},
        {"execution report without the quote amount, negative id",
         execution_report(R"("q":"1","p":"1","X":"FILLED","i":-5,"z":"1")"),
         event(order("-5", std::nullopt, sym("ETH", "BTC"), Side::Buy, OrderType::Limit, OrderStatus::Filled, "1", "1",
                     dec("1"), std::nullopt))},
        {"execution report, quote amount a number counts as none",
         execution_report(R"("q":"1","p":"1","X":"FILLED","i":2,"z":"1","Z":50)"),
         event(order("2", std::nullopt, sym("ETH", "BTC"), Side::Buy, OrderType::Limit, OrderStatus::Filled, "1", "1",
                     dec("1"), std::nullopt))},
        {"execution report, quote amount no decimal",
         execution_report(R"("q":"1","p":"1","X":"FILLED","i":2,"z":"1","Z":"abc")"), decimal_error("abc")},
        {"execution report, quote over filled beyond the decimal range",
         execution_report(R"("q":"1","p":"1","X":"FILLED","i":2,"z":"0.0000000000000000000000000001","Z":"79228162514264337593543950335")"),
         event(order("2", std::nullopt, sym("ETH", "BTC"), Side::Buy, OrderType::Limit, OrderStatus::Filled, "1",
                     "0.0000000000000000000000000001", dec("1"), std::nullopt))},
        {"execution report, id a float", execution_report(R"("q":"1","p":"1","X":"NEW","i":1.0,"z":"0")"),
         error("missing order id 'i'")},
        {"execution report, id a string", execution_report(R"("q":"1","p":"1","X":"NEW","i":"1","z":"0")"),
         error("missing order id 'i'")},
        {"execution report, id beyond the signed range",
         execution_report(R"("q":"1","p":"1","X":"NEW","i":9223372036854775808,"z":"0")"),
         error("missing order id 'i'")},
        {"execution report, unknown status", execution_report(R"("q":"1","p":"1","X":"new","i":1,"z":"0")"),
         error("unknown status new")},
        {"execution report without a filled quantity", execution_report(R"("q":"1","p":"1","X":"NEW","i":1)"),
         error("missing field `z` at line 1 column 118")},
        {"execution report, symbol split by its quote suffix",
         R"({"e":"executionReport","s":"BNBUSD","S":"SELL","o":"MARKET","q":"1","p":"0","X":"NEW","i":3,"z":"0"})",
         event(order("3", std::nullopt, sym("BN", "BUSD"), Side::Sell, OrderType::Market, OrderStatus::New, "1", "0",
                     std::nullopt, std::nullopt))},
        {"execution report, unknown side",
         R"({"e":"executionReport","s":"BTCUSDT","S":"buy","o":"MARKET","q":"1","p":"0","X":"NEW","i":3,"z":"0"})",
         error("unknown side buy")},

        // ---- USD-M order updates
        {"futures order update", futures_update(kFuturesFill),
         event(order("8886774", std::nullopt, sym("BTC", "USDT"), Side::Sell, OrderType::Market, OrderStatus::Filled,
                     "1", "1", std::nullopt, dec("25.5")))},
        {"futures order update, average zero",
         futures_update(R"("q":"1","p":"9","X":"NEW","i":1,"c":"x","z":"0","ap":"0")"),
         event(order("1", "x", sym("BTC", "USDT"), Side::Sell, OrderType::Market, OrderStatus::New, "1", "0", dec("9"),
                     std::nullopt))},
        {"futures order update, average no decimal",
         futures_update(R"("q":"1","p":"9","X":"NEW","i":1,"z":"0","ap":"n/a")"),
         event(order("1", std::nullopt, sym("BTC", "USDT"), Side::Sell, OrderType::Market, OrderStatus::New, "1", "0",
                     dec("9"), std::nullopt))},
        {"futures order update without an average", futures_update(R"("q":"1","p":"9","X":"NEW","i":1,"z":"0")"),
         error("missing field `ap` at line 1 column 145")},
        {"futures order update without its order", R"({"e":"ORDER_TRADE_UPDATE","E":1})",
         error("missing field `o` at line 1 column 32")},
        {"futures order update, order not an object", R"({"e":"ORDER_TRADE_UPDATE","o":5})",
         error("invalid type: integer `5`, expected struct FuturesOrderFrame at line 1 column 31")},

        // ---- balances
        {"spot account position",
         R"({"e":"outboundAccountPosition","E":1564034571105,"u":1564034571073,"B":[{"a":"ETH","f":"10000.000000","l":"0.5"},{"a":"BTC","f":"0","l":"0"}]})",
         event(std::vector<Balance>{{"ETH", dec("10000.000000"), dec("0.5")}, {"BTC", dec("0"), dec("0")}})},
        {"spot account position on the WebSocket API",
         R"({"subscriptionId":3,"event":{"e":"outboundAccountPosition","B":[]}})", event(std::vector<Balance>{})},
        {"spot balance without its locked amount",
         R"({"e":"outboundAccountPosition","B":[{"a":"ETH","f":"1"}]})",
         error("missing field `l` at line 1 column 55")},
        {"spot balances, the second one bad",
         R"({"e":"outboundAccountPosition","B":[{"a":"ETH","f":"1","l":"0"},{"a":"BTC","f":"x","l":"0"}]})",
         decimal_error("x")},
        {"spot balances missing", R"({"e":"outboundAccountPosition","E":1})",
         error("missing field `B` at line 1 column 37")},
        {"futures account update",
         R"({"e":"ACCOUNT_UPDATE","E":1564745798939,"a":{"m":"ORDER","B":[{"a":"USDT","wb":"122624.12345678","cw":"100.12345678","bc":"50.12345678"}],"P":[]}})",
         event(std::vector<Balance>{{"USDT", dec("122624.12345678"), dec("0")}})},
        {"futures account update without its account", R"({"e":"ACCOUNT_UPDATE","E":1})",
         error("missing field `a` at line 1 column 28")},
        {"futures account update, account not an object", R"({"e":"ACCOUNT_UPDATE","a":"x"})",
         error(R"(invalid type: string "x", expected struct BalanceList at line 1 column 29)")},
        {"futures balance without its wallet balance", R"({"e":"ACCOUNT_UPDATE","a":{"B":[{"a":"USDT"}]}})",
         error("missing field `wb` at line 1 column 44")},

        // ---- frames that give nothing
        {"no event type", R"({"result":null,"id":1})", none()},
        {"event type not a text", R"({"e":5,"s":"BTCUSDT"})", none()},
        {"another event type", R"({"e":"markPriceUpdate","s":"BTCUSDT","p":"1"})", none()},
        {"liquidation", R"({"e":"forceOrder","o":{}})", none()},
        {"known type in another case", R"({"e":"TRADE","s":"BTCUSDT","p":"1","q":"2"})", none()},
        {"data not an object", R"({"data":[1],"e":"trade","s":"BTCUSDT","p":"1","q":"2"})", none()},
        {"not an object", R"([{"e":"trade"}])", none()},
        {"the venue's shutdown notice", R"({"event":{"e":"serverShutdown","E":1728346903000}})", none()},
        {"not JSON", "not json", "error: " + json::to_exchange_error(json::parse("not json").error()).to_string()},

        // ---- where the payload and its type are found
        {"event type after other members", R"({"s":"BTCUSDT","p":"1","q":"2","e":"trade"})",
         event(TradePrint{sym("BTC", "USDT"), dec("1"), dec("2"), Side::Buy, 0})},
        {"event type escaped", R"({"e":"tr\u0061de","s":"BTCUSDT","p":"1","q":"2"})",
         event(TradePrint{sym("BTC", "USDT"), dec("1"), dec("2"), Side::Buy, 0})},
        {"event type first, the payload in a later data member",
         R"({"e":"trade","s":"BTCUSDT","p":"1","q":"2","data":{"e":"24hrTicker","s":"ETHBTC","c":"1","b":"2","a":"3","v":"4"}})",
         event(Ticker{sym("ETHBTC", ""), dec("1"), dec("2"), dec("3"), dec("4"), 0})},
        {"event type first, a later event member not an object",
         R"({"e":"trade","s":"BTCUSDT","p":"1","q":"2","event":5})", none()},
        {"event type first, a later data member null", R"({"e":"trade","s":"BTCUSDT","p":"1","q":"2","data":null})",
         none()},
        {"a payload's own data member is only a member",
         R"({"stream":"btcusdt@trade","data":{"e":"trade","s":"BTCUSDT","p":"5","q":"6","data":1}})",
         event(TradePrint{sym("BTC", "USDT"), dec("5"), dec("6"), Side::Buy, 0})},
        {"symbol escaped", R"({"e":"trade","s":"BTC\u0055SDT","p":"1","q":"2"})",
         event(TradePrint{sym("BTC", "USDT"), dec("1"), dec("2"), Side::Buy, 0})},
        // Amounts are views into the frame: venues never escape digits.
        {"price escaped", R"({"e":"trade","s":"BTCUSDT","p":"1\u002e5","q":"2"})",
         error(R"(invalid value: string "1.5", expected a string without escapes at line 1 column 41)")},
        {"a member repeated", R"({"e":"trade","s":"BTCUSDT","p":"1","p":"2","q":"3"})",
         error("duplicate field `p` at line 1 column 38")},
        {"a known type, cut short", R"({"e":"trade","s":"BTCUSDT","p":"1","q":"2")",
         error("EOF while parsing an object at line 1 column 42")},
        {"another type, malformed further on", R"({"e":"markPriceUpdate","p":[})",
         error("expected value at line 1 column 29")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(binance::parse_stream_frame(c.frame, kIndex)), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
