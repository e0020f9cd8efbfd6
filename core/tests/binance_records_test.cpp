// The ten Binance wire records on the shared decoder: their keys, which are
// required, their defaults, their array forms and the failure texts users read.
#include <gtest/gtest.h>

#include <functional>

#include "exchanges/binance/records.hpp"

namespace tolvan::binance {
namespace {

// "ok" or the failure text of one decode.
template <class T>
std::string outcome(const Result<T>& decoded) {
    if (decoded) return "ok";
    EXPECT_EQ(decoded.error().kind(), ExchangeError::Kind::Deserialization);
    return decoded.error().text();
}

template <json::Record R>
std::function<std::string(std::string_view)> one() {
    return [](std::string_view body) { return outcome(decode_record<R>(body)); };
}
template <json::Record R>
std::function<std::string(std::string_view)> list() {
    return [](std::string_view body) { return outcome(decode_record_list<R>(body)); };
}

constexpr std::string_view kOrder =
    R"({"symbol":"BTCUSDT","orderId":28,"orderListId":-1,"clientOrderId":"6gCrw2kRUAF9CvJDGP16IP",)"
    R"("price":"30000.50","origQty":"0.010","executedQty":"0.000","cummulativeQuoteQty":"0.0",)"
    R"("status":"NEW","timeInForce":"GTC","type":"LIMIT","side":"BUY","workingTime":1507725176595})";

TEST(BinanceRecords, DecodeFailuresNameTheProblemAndItsPosition) {
    struct Case {
        std::string_view body;
        std::function<std::string(std::string_view)> decode;
        std::string_view expected;
    };
    const Case cases[] = {
        // Missing: the first required key in declaration order, checked at the
        // closing brace; defaulted keys are never reported.
        {"{}", one<RawTicker>(), "missing field `lastPrice` at line 1 column 2"},
        {"{}", one<BinanceError>(), "missing field `code` at line 1 column 2"},
        {"{}", one<RawOrder>(), "missing field `orderId` at line 1 column 2"},
        {"{}", one<RawAccount>(), "missing field `balances` at line 1 column 2"},
        {"{}", one<RawBalance>(), "missing field `asset` at line 1 column 2"},
        {"{}", one<RawFuturesTicker>(), "missing field `lastPrice` at line 1 column 2"},
        {"{}", one<RawBookTicker>(), "missing field `bidPrice` at line 1 column 2"},
        {"{}", one<RawFuturesBalance>(), "missing field `asset` at line 1 column 2"},
        {"{}", one<RawPosition>(), "missing field `symbol` at line 1 column 2"},
        {"{}", one<RawDepth>(), "missing field `lastUpdateId` at line 1 column 2"},
        {R"({"lastPrice":"1","bidPrice":"1","askPrice":"1"})", one<RawTicker>(),
         "missing field `volume` at line 1 column 47"},
        {R"({"lastPrice":"1"})", one<RawFuturesTicker>(), "missing field `volume` at line 1 column 17"},
        {R"({"bidPrice":"1"})", one<RawBookTicker>(), "missing field `askPrice` at line 1 column 16"},
        {R"({"asset":"USDT","balance":"1"})", one<RawFuturesBalance>(),
         "missing field `availableBalance` at line 1 column 30"},
        {R"({"symbol":"BTCUSDT","positionAmt":"1","entryPrice":"1","markPrice":"1",)"
         R"("unRealizedProfit":"0","leverage":"20"})",
         one<RawPosition>(), "missing field `marginType` at line 1 column 110"},
        {R"({"orderId":1,"side":"BUY","type":"LIMIT","status":"NEW","origQty":"1","executedQty":"0"})",
         one<RawOrder>(), "missing field `price` at line 1 column 88"},
        {R"({"lastUpdateId":1,"bids":[]})", one<RawDepth>(), "missing field `asks` at line 1 column 28"},
        {R"({"balances":[{"asset":"BTC","free":"1"}]})", one<RawAccount>(),
         "missing field `locked` at line 1 column 39"},
        // Keys match exactly: another case or the single-m spelling is not read.
        {R"({"Code":1,"msg":"m"})", one<BinanceError>(), "missing field `code` at line 1 column 20"},
        // Duplicate known keys fail before their value is read.
        {R"({"side":"BUY","side":"SELL"})", one<RawOrder>(), "duplicate field `side` at line 1 column 20"},
        {R"({"symbol":"A","symbol":"B"})", one<RawPosition>(), "duplicate field `symbol` at line 1 column 22"},
        {R"({"x":1,"x":2,"bidPrice":"1","askPrice":"2"})", one<RawBookTicker>(), "ok"},
        // Wrong types: texts only from strings, integers only from integers,
        // and null is not absence.
        {R"({"avgPrice":null})", one<RawOrder>(), "invalid type: unit value, expected a string at line 1 column 16"},
        {R"({"price":30000.5})", one<RawOrder>(),
         "invalid type: floating point `30000.5`, expected a string at line 1 column 16"},
        {R"({"price":30000})", one<RawOrder>(), "invalid type: integer `30000`, expected a string at line 1 column 14"},
        {R"({"orderId":"28"})", one<RawOrder>(), "invalid type: string \"28\", expected u64 at line 1 column 15"},
        {R"({"leverage":20})", one<RawPosition>(), "invalid type: integer `20`, expected a string at line 1 column 14"},
        {R"({"closeTime":"1"})", one<RawTicker>(), "invalid type: string \"1\", expected i64 at line 1 column 16"},
        {R"({"T":1.5})", one<RawDepth>(), "invalid type: floating point `1.5`, expected i64 at line 1 column 8"},
        {R"({"code":true})", one<BinanceError>(), "invalid type: boolean `true`, expected i64 at line 1 column 12"},
        {R"({"balances":{}})", one<RawAccount>(), "invalid type: map, expected a sequence at line 1 column 12"},
        {R"({"balances":["BTC"]})", one<RawAccount>(),
         "invalid type: string \"BTC\", expected struct RawBalance at line 1 column 18"},
        {R"({"lastUpdateId":1,"bids":[{}],"asks":[]})", one<RawDepth>(),
         "invalid type: map, expected an array of length 2 at line 1 column 26"},
        {R"({"lastUpdateId":1,"bids":[["1",2]],"asks":[]})", one<RawDepth>(),
         "invalid type: integer `2`, expected a string at line 1 column 32"},
        // Wrong values: integers out of their type's range.
        {R"({"orderId":-1})", one<RawOrder>(), "invalid value: integer `-1`, expected u64 at line 1 column 13"},
        {R"({"lastUpdateId":-7})", one<RawDepth>(), "invalid value: integer `-7`, expected u64 at line 1 column 18"},
        {R"({"code":9223372036854775808})", one<BinanceError>(),
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27"},
        // Levels of the wrong length.
        {R"({"lastUpdateId":1,"bids":[["1"]],"asks":[]})", one<RawDepth>(),
         "invalid length 1, expected an array of length 2 at line 1 column 31"},
        {R"({"lastUpdateId":1,"bids":[["1","2","3"]],"asks":[]})", one<RawDepth>(),
         "trailing characters at line 1 column 36"},
        // Short array forms: defaulted fields fill in, the first required one
        // fails with its position counted from 0.
        {"[]", one<RawTicker>(), "invalid length 0, expected struct RawTicker with 5 elements at line 1 column 2"},
        {"[]", one<BinanceError>(), "invalid length 0, expected struct BinanceError with 2 elements at line 1 column 2"},
        {"[]", one<RawOrder>(), "invalid length 1, expected struct RawOrder with 11 elements at line 1 column 2"},
        {"[]", one<RawAccount>(), "invalid length 0, expected struct RawAccount with 1 element at line 1 column 2"},
        {"[]", one<RawBalance>(), "invalid length 0, expected struct RawBalance with 3 elements at line 1 column 2"},
        {"[]", one<RawFuturesTicker>(),
         "invalid length 0, expected struct RawFuturesTicker with 3 elements at line 1 column 2"},
        {"[]", one<RawBookTicker>(),
         "invalid length 0, expected struct RawBookTicker with 2 elements at line 1 column 2"},
        {"[]", one<RawFuturesBalance>(),
         "invalid length 0, expected struct RawFuturesBalance with 3 elements at line 1 column 2"},
        {"[]", one<RawPosition>(), "invalid length 0, expected struct RawPosition with 7 elements at line 1 column 2"},
        {"[]", one<RawDepth>(), "invalid length 0, expected struct RawDepth with 4 elements at line 1 column 2"},
        // An order array that ends after executedQty fails at price (position
        // 10): the two fields between them have defaults.
        {R"(["s",1,"c","BUY","LIMIT","NEW","1","0"])", one<RawOrder>(),
         "invalid length 10, expected struct RawOrder with 11 elements at line 1 column 39"},
        {R"(["s",1,"c","BUY","LIMIT","NEW","1","0","q","a"])", one<RawOrder>(),
         "invalid length 10, expected struct RawOrder with 11 elements at line 1 column 47"},
        {R"(["s",1,"c","BUY","LIMIT","NEW","1"])", one<RawOrder>(),
         "invalid length 7, expected struct RawOrder with 11 elements at line 1 column 35"},
        {R"(["1","2"])", one<RawFuturesTicker>(), "ok"},
        {R"(["1","2","3","4"])", one<RawTicker>(), "ok"},
        {R"([1,[],[]])", one<RawDepth>(), "ok"},
        // Long array forms and trailing text.
        {R"(["1","2","3"])", one<RawBookTicker>(), "trailing characters at line 1 column 10"},
        {R"([1,[],[],2,3])", one<RawDepth>(), "trailing characters at line 1 column 12"},
        {R"({"code":-1121,"msg":"Invalid symbol."} <html>)", one<BinanceError>(),
         "trailing characters at line 1 column 40"},
        {" \r\n\t{\"code\":1,\"msg\":\"m\"}\n ", one<BinanceError>(), "ok"},
        // Not a record, or no body at all.
        {"", one<RawTicker>(), "EOF while parsing a value at line 1 column 0"},
        {" \n  ", one<RawOrder>(), "EOF while parsing a value at line 2 column 2"},
        {R"("text")", one<RawPosition>(),
         "invalid type: string \"text\", expected struct RawPosition at line 1 column 6"},
        {"null", one<RawFuturesBalance>(),
         "invalid type: unit value, expected struct RawFuturesBalance at line 1 column 4"},
        // Positions count lines from 1 and bytes within the line.
        {"{\n  \"lastUpdateId\": 5,\n  \"bids\": 7\n}", one<RawDepth>(),
         "invalid type: integer `7`, expected a sequence at line 3 column 11"},
        // Lists: whole or not at all.
        {"[]", list<RawOrder>(), "ok"},
        {" [ ] ", list<RawPosition>(), "ok"},
        {"{}", list<RawFuturesBalance>(), "invalid type: map, expected a sequence at line 1 column 0"},
        {R"([{"asset":"USDT","balance":"1","availableBalance":"1"},{"asset":"BTC"}])", list<RawFuturesBalance>(),
         "missing field `balance` at line 1 column 70"},
        {"[", list<RawOrder>(), "EOF while parsing a list at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(c.decode(c.body), c.expected);
    }
}

TEST(BinanceRecords, FieldsHoldTheVenueTextsAndTheirDefaults) {
    auto order = decode_record<RawOrder>(kOrder);
    ASSERT_TRUE(order) << order.error().text();
    EXPECT_EQ(*order, (RawOrder{"BTCUSDT", 28, "6gCrw2kRUAF9CvJDGP16IP", "BUY", "LIMIT", "NEW", "0.010", "0.000",
                                "0.0", "", "30000.50"}));
    // Only absence gives a default; the single-m spelling is another key.
    auto bare = decode_record<RawOrder>(
        R"({"orderId":7,"side":"SELL","type":"MARKET","status":"FILLED","origQty":"1","executedQty":"1",)"
        R"("price":"0","cumulativeQuoteQty":"9"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (RawOrder{"", 7, "", "SELL", "MARKET", "FILLED", "1", "1", "", "", "0"}));

    auto ticker = decode_record<RawTicker>(
        R"({"symbol":"BTCUSDT","lastPrice":"4.00","bidPrice":"3.99","askPrice":"4.01","volume":"8913.3",)"
        R"("closeTime":1499869899040,"count":76})");
    ASSERT_TRUE(ticker);
    EXPECT_EQ(*ticker, (RawTicker{"4.00", "3.99", "4.01", "8913.3", 1499869899040}));
    EXPECT_EQ(decode_record<RawFuturesTicker>(R"({"lastPrice":"1","volume":"2"})"), (RawFuturesTicker{"1", "2", 0}));
    EXPECT_EQ(decode_record<RawBookTicker>(R"({"askPrice":"2","bidPrice":"1"})"), (RawBookTicker{"1", "2"}));
    EXPECT_EQ(decode_record<BinanceError>(R"([-1121,"Invalid symbol."])"), (BinanceError{-1121, "Invalid symbol."}));

    auto depth = decode_record<RawDepth>(R"({"lastUpdateId":1027024,"E":1,"T":1589436922959,)"
                                         R"("bids":[["4.00000000","431.00000000"]],"asks":[["4.2","12"],["5","6"]]})");
    ASSERT_TRUE(depth);
    EXPECT_EQ(*depth, (RawDepth{1027024, {{"4.00000000", "431.00000000"}}, {{"4.2", "12"}, {"5", "6"}}, 1589436922959}));

    auto account = decode_record<RawAccount>(
        R"({"makerCommission":15,"balances":[{"asset":"BTC","free":"4723846.89208129","locked":"0.00000000"},)"
        R"({"asset":"LTC","free":"0","locked":"0"}],"permissions":["SPOT"]})");
    ASSERT_TRUE(account);
    EXPECT_EQ(account->balances, (std::vector<RawBalance>{{"BTC", "4723846.89208129", "0.00000000"}, {"LTC", "0", "0"}}));

    auto balances = decode_record_list<RawFuturesBalance>(
        R"([{"accountAlias":"SgsR","asset":"USDT","balance":"122607.35137903","crossWalletBalance":"23.72469206",)"
        R"("availableBalance":"23.72469206","maxWithdrawAmount":"23.72469206"}])");
    ASSERT_TRUE(balances);
    EXPECT_EQ(*balances, (std::vector<RawFuturesBalance>{{"USDT", "122607.35137903", "23.72469206"}}));

    auto positions = decode_record_list<RawPosition>(
        R"([{"entryPrice":"0.00000","marginType":"isolated","isAutoAddMargin":"false","leverage":"10",)"
        R"("markPrice":"6679.50671178","positionAmt":"-0.500","symbol":"BTCUSDT","unRealizedProfit":"0.00000000",)"
        R"("positionSide":"BOTH"}])");
    ASSERT_TRUE(positions);
    EXPECT_EQ(*positions, (std::vector<RawPosition>{
                              {"BTCUSDT", "-0.500", "0.00000", "6679.50671178", "0.00000000", "10", "isolated"}}));
}

json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << value.error().text;
    return value ? std::move(*value) : json::Value();
}

TEST(BinanceRecords, OrdersFromParsedValues) {
    struct Case {
        std::string_view body;
        std::string_view expected;
    };
    const Case cases[] = {
        {kOrder, "ok"},
        // Members are met in ascending key order and carry no position.
        {"{}", "missing field `orderId`"},
        {R"({"side":1,"price":2})", "invalid type: integer `2`, expected a string"},
        {R"({"orderId":"28"})", "invalid type: string \"28\", expected u64"},
        {R"({"orderId":-3})", "invalid value: integer `-3`, expected u64"},
        {R"({"avgPrice":null,"orderId":1})", "invalid type: unit value, expected a string"},
        {"[]", "invalid length 1, expected struct RawOrder with 11 elements"},
        {R"(["s",1,"c","BUY","LIMIT","NEW","1","0","q","a","p"])", "ok"},
        {R"(["s",1,"c","BUY","LIMIT","NEW","1","0","q","a","p","x"])",
         "invalid length 12, expected fewer elements in array"},
        {R"("x")", "invalid type: string \"x\", expected struct RawOrder"},
        {"null", "invalid type: unit value, expected struct RawOrder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(outcome(raw_order_from_value(parsed(c.body))), c.expected);
    }
    // A key read twice keeps its last value in a parsed value.
    auto twice = raw_order_from_value(
        parsed(R"({"orderId":9,"side":"BUY","type":"LIMIT","status":"NEW","origQty":"1","executedQty":"0",)"
               R"("price":"2","side":"SELL","avgPrice":"1.5"})"));
    ASSERT_TRUE(twice) << twice.error().text();
    EXPECT_EQ(*twice, (RawOrder{"", 9, "", "SELL", "LIMIT", "NEW", "1", "0", "", "1.5", "2"}));
}

TEST(BinanceRecords, FailuresReadAsDeserializationErrors) {
    auto failed = decode_record<RawTicker>("{}");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "deserialization error: missing field `lastPrice` at line 1 column 2");
}

}  // namespace
}  // namespace tolvan::binance
