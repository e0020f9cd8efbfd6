// Gate's wire records decoded from parsed replies: objects by key, the array
// forms, wrong types, the order of faults, lists, repeated keys, and the
// error body read from its text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "exchanges/gate/records.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using gate::GateError;
using gate::RawAccount;
using gate::RawDepth;
using gate::RawFuturesAccount;
using gate::RawFuturesCandle;
using gate::RawFuturesDepth;
using gate::RawFuturesLevel;
using gate::RawFuturesOrder;
using gate::RawFuturesPosition;
using gate::RawFuturesTicker;
using gate::RawOrder;
using gate::RawTicker;

// A record as a parsed reply gives it.
template <json::Record R>
Result<R> decoded(std::string_view text) {
    return gate::decode<R>(json::parse(text).value());
}
template <json::Record R>
Result<std::vector<R>> decoded_list(std::string_view text) {
    return gate::decode_list<R>(json::parse(text).value());
}

Result<void> failure(std::string text) { return fail(ExchangeError::deserialization(std::move(text))); }

// The outcome without the record: success, or the failure text.
template <class T>
Result<void> outcome(const Result<T>& result) {
    if (result) return {};
    return fail(result.error());
}

TEST(GateSpotRecords, OrdersDecodeByKeyOrPositionAndNameTheirFault) {
    struct Case {
        std::string_view name;
        std::string_view input;
        Result<RawOrder> expected;
    };
    const Case cases[] = {
        {"only the required keys: defaults empty", R"({"id":"1","side":"buy","type":"limit","status":"open","amount":"2"})",
         RawOrder{"1", "", "buy", "limit", "open", "2", "", "", "", ""}},
        {"unknown keys skipped whatever their values",
         R"({"id":"1","currency_pair":{"x":[1,null]},"text":"t-a","side":"sell","type":"market","status":"closed",)"
         R"("amount":"2","filled_amount":"2","left":"0","price":"0","avg_deal_price":"3","fee":7})",
         RawOrder{"1", "t-a", "sell", "market", "closed", "2", "2", "0", "0", "3"}},
        {"a repeated key keeps its last value",
         R"({"id":"1","id":"9","side":"buy","type":"limit","status":"open","amount":"2"})",
         RawOrder{"9", "", "buy", "limit", "open", "2", "", "", "", ""}},
        {"six strings fill the first six fields", R"(["1","t-x","buy","limit","open","5"])",
         RawOrder{"1", "t-x", "buy", "limit", "open", "5", "", "", "", ""}},
        {"without amount", R"({"id":"1","side":"buy","type":"limit","status":"open"})",
         fail(ExchangeError::deserialization("missing field `amount`"))},
        {"a key differing in case is another key", R"({"id":"1","side":"buy","type":"limit","status":"open","Amount":"2"})",
         fail(ExchangeError::deserialization("missing field `amount`"))},
        {"a numeric id", R"({"id":1,"side":"buy","type":"limit","status":"open","amount":"2"})",
         fail(ExchangeError::deserialization("invalid type: integer `1`, expected a string"))},
        {"a null price is no absent price", R"({"id":"1","side":"buy","type":"limit","status":"open","amount":"2","price":null})",
         fail(ExchangeError::deserialization("invalid type: unit value, expected a string"))},
        {"a wrong type comes before a missing key", R"({"amount":2,"side":"buy","type":"limit","status":"open"})",
         fail(ExchangeError::deserialization("invalid type: integer `2`, expected a string"))},
        {"of two wrong types the first by name decides", R"({"side":true,"price":false,"id":"1"})",
         fail(ExchangeError::deserialization("invalid type: boolean `false`, expected a string"))},
        {"five strings stop at amount", R"(["1","t","buy","limit","open"])",
         fail(ExchangeError::deserialization("invalid length 5, expected struct RawOrder with 10 elements"))},
        {"one string stops at side", R"(["1"])",
         fail(ExchangeError::deserialization("invalid length 2, expected struct RawOrder with 10 elements"))},
        {"an empty array stops at id", "[]",
         fail(ExchangeError::deserialization("invalid length 0, expected struct RawOrder with 10 elements"))},
        {"eleven strings", R"(["1","2","3","4","5","6","7","8","9","10","11"])",
         fail(ExchangeError::deserialization("invalid length 11, expected fewer elements in array"))},
        {"a string", R"("order")",
         fail(ExchangeError::deserialization(R"(invalid type: string "order", expected struct RawOrder)"))},
        {"null", "null", fail(ExchangeError::deserialization("invalid type: unit value, expected struct RawOrder"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded<RawOrder>(c.input), c.expected);
    }
}

TEST(GateSpotRecords, BooksTakeLevelsOfExactlyTwoStrings) {
    struct Case {
        std::string_view name;
        std::string_view input;
        Result<RawDepth> expected;
    };
    const Case cases[] = {
        {"a whole book", R"({"current":1,"update":1623898993121,"asks":[["1.52","0.151"]],"bids":[["1.17","201"],["1.16","5"]]})",
         RawDepth{1623898993121, {{"1.17", "201"}, {"1.16", "5"}}, {{"1.52", "0.151"}}}},
        {"without update", R"({"bids":[],"asks":[]})", RawDepth{0, {}, {}}},
        {"the array form", R"([7,[["1","2"]],[]])", RawDepth{7, {{"1", "2"}}, {}}},
        {"an empty array stops at bids", "[]",
         fail(ExchangeError::deserialization("invalid length 1, expected struct RawDepth with 3 elements"))},
        {"update as digits", R"({"update":"5","bids":[],"asks":[]})",
         fail(ExchangeError::deserialization(R"(invalid type: string "5", expected u64)"))},
        {"update with a fraction", R"({"update":1.5,"bids":[],"asks":[]})",
         fail(ExchangeError::deserialization("invalid type: floating point `1.5`, expected u64"))},
        {"a negative update", R"({"update":-1,"bids":[],"asks":[]})",
         fail(ExchangeError::deserialization("invalid value: integer `-1`, expected u64"))},
        {"without asks", R"({"bids":[]})", fail(ExchangeError::deserialization("missing field `asks`"))},
        {"bids as an object", R"({"bids":{},"asks":[]})",
         fail(ExchangeError::deserialization("invalid type: map, expected a sequence"))},
        {"a level of one string", R"({"bids":[["1"]],"asks":[]})",
         fail(ExchangeError::deserialization("invalid length 1, expected an array of length 2"))},
        {"a level of three strings", R"({"bids":[["1","2","3"]],"asks":[]})",
         fail(ExchangeError::deserialization("invalid length 3, expected fewer elements in array"))},
        {"a numeric price", R"({"bids":[[1,"2"]],"asks":[]})",
         fail(ExchangeError::deserialization("invalid type: integer `1`, expected a string"))},
        {"a level that is no array", R"({"bids":["1"],"asks":[]})",
         fail(ExchangeError::deserialization(R"(invalid type: string "1", expected an array of length 2)"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded<RawDepth>(c.input), c.expected);
    }
}

TEST(GateSpotRecords, TickersAndBalanceLinesDecodeWholeListsOrNone) {
    struct Case {
        std::string_view name;
        Result<void> got;
        Result<void> expected;
    };
    const Case cases[] = {
        {"an empty bid is an empty text",
         outcome(decoded<RawTicker>(R"({"last":"1","highest_bid":"","lowest_ask":"2","base_volume":"3"})")), {}},
        {"a ticker without base_volume",
         outcome(decoded<RawTicker>(R"({"last":"1","highest_bid":"","lowest_ask":"2"})")),
         failure("missing field `base_volume`")},
        {"an empty tickers list", outcome(decoded_list<RawTicker>("[]")), {}},
        {"a list that is no array", outcome(decoded_list<RawTicker>("{}")),
         failure("invalid type: map, expected a sequence")},
        {"a list element that is a number", outcome(decoded_list<RawTicker>("[1]")),
         failure("invalid type: integer `1`, expected struct RawTicker")},
        {"the third line fails the list",
         outcome(decoded_list<RawAccount>(R"([{"currency":"A"},{"currency":"B"},{"available":"1"}])")),
         failure("missing field `currency`")},
        {"a balance line without currency", outcome(decoded<RawAccount>(R"({"available":"1","locked":"2"})")),
         failure("missing field `currency`")},
        {"an empty balance array", outcome(decoded<RawAccount>("[]")),
         failure("invalid length 0, expected struct RawAccount with 3 elements")},
        {"four balance strings", outcome(decoded<RawAccount>(R"(["A","1","2","3"])")),
         failure("invalid length 4, expected fewer elements in array")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.expected);
    }
    EXPECT_EQ(decoded<RawAccount>(R"({"currency":"BTC"})"), (RawAccount{"BTC", "", ""}));
    EXPECT_EQ(decoded<RawAccount>(R"(["BTC","1"])"), (RawAccount{"BTC", "1", ""}));
    EXPECT_EQ(decoded_list<RawTicker>(R"([{"last":"1","highest_bid":"2","lowest_ask":"3","base_volume":"4"}])"),
              (std::vector<RawTicker>{{"1", "2", "3", "4"}}));
}

TEST(GateErrorBody, ReadFromTheTextWithRepeatsRefused) {
    struct Case {
        std::string_view input;
        Result<GateError> expected;
    };
    const Case cases[] = {
        {R"({"label":"INVALID_KEY","message":"Invalid key provided"})", GateError{"INVALID_KEY", "Invalid key provided"}},
        {"{}", GateError{"", ""}},
        {"[]", GateError{"", ""}},
        {R"(["ORDER_NOT_FOUND"])", GateError{"ORDER_NOT_FOUND", ""}},
        {R"( {"message":"m","detail":[1]} )", GateError{"", "m"}},
        {R"({"label":"A","label":"B"})",
         fail(ExchangeError::deserialization("duplicate field `label` at line 1 column 20"))},
        {R"({"label":null})",
         fail(ExchangeError::deserialization("invalid type: unit value, expected a string at line 1 column 13"))},
        {R"(["a","b","c"])",
         fail(ExchangeError::deserialization("trailing characters at line 1 column 10"))},
        {"42", fail(ExchangeError::deserialization("invalid type: integer `42`, expected struct GateError at line 1 column 2"))},
        {"<html>", fail(ExchangeError::deserialization("expected value at line 1 column 1"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(gate::decode_error_body(c.input), c.expected);
    }
}

TEST(GateFuturesRecords, OrdersHoldContractsAsIntegers) {
    struct Case {
        std::string_view name;
        std::string_view input;
        Result<RawFuturesOrder> expected;
    };
    const Case cases[] = {
        {"only id, size and status", R"({"id":1,"size":3,"status":"open"})",
         RawFuturesOrder{1, 3, 0, "", "", "open", "", ""}},
        {"a sell with unknown keys", R"({"id":2,"contract":"BTC_USDT","create_time":1.5,"size":-3,"left":-1,)"
                                     R"("price":"10","fill_price":"9","status":"finished","finish_as":"filled","text":"t-a"})",
         RawFuturesOrder{2, -3, -1, "10", "9", "finished", "filled", "t-a"}},
        {"a repeated key keeps its last value", R"({"id":1,"size":3,"size":4,"status":"open"})",
         RawFuturesOrder{1, 4, 0, "", "", "open", "", ""}},
        {"size as digits", R"({"id":1,"size":"3","status":"open"})",
         fail(ExchangeError::deserialization(R"(invalid type: string "3", expected i64)"))},
        {"size written with a fraction", R"({"id":1,"size":3.0,"status":"open"})",
         fail(ExchangeError::deserialization("invalid type: floating point `3.0`, expected i64"))},
        {"size beyond 64 bits", R"({"id":1,"size":9223372036854775808,"status":"open"})",
         fail(ExchangeError::deserialization("invalid value: integer `9223372036854775808`, expected i64"))},
        {"price as a number", R"({"id":1,"size":3,"status":"open","price":0})",
         fail(ExchangeError::deserialization("invalid type: integer `0`, expected a string"))},
        {"price as null", R"({"id":1,"size":3,"status":"open","price":null})",
         fail(ExchangeError::deserialization("invalid type: unit value, expected a string"))},
        {"Size is not size", R"({"id":1,"Size":3,"status":"open"})",
         fail(ExchangeError::deserialization("missing field `size`"))},
        {"a wrong size comes before a missing id", R"({"size":"3","status":"open"})",
         fail(ExchangeError::deserialization(R"(invalid type: string "3", expected i64)"))},
        {"of left and price, left decides", R"({"id":1,"size":3,"status":"open","left":"1","price":1})",
         fail(ExchangeError::deserialization(R"(invalid type: string "1", expected i64)"))},
        {"two integers stop at status", "[1,2]",
         fail(ExchangeError::deserialization("invalid length 5, expected struct RawFuturesOrder with 8 elements"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded<RawFuturesOrder>(c.input), c.expected);
    }
}

TEST(GateFuturesRecords, BooksCandlesTickersAccountsAndPositions) {
    struct Case {
        std::string_view name;
        Result<void> got;
        Result<void> expected;
    };
    const Case cases[] = {
        {"a book without asks", outcome(decoded<RawFuturesDepth>(R"({"bids":[]})")), failure("missing field `asks`")},
        {"bids as an object", outcome(decoded<RawFuturesDepth>(R"({"bids":{},"asks":[]})")),
         failure("invalid type: map, expected a sequence")},
        {"a negative book id", outcome(decoded<RawFuturesDepth>(R"({"id":-1,"bids":[],"asks":[]})")),
         failure("invalid value: integer `-1`, expected u64")},
        {"a level size of 1.5", outcome(decoded<RawFuturesDepth>(R"({"bids":[{"p":"1","s":1.5}],"asks":[]})")),
         failure("invalid type: floating point `1.5`, expected i64")},
        {"a level size beyond 64 bits",
         outcome(decoded<RawFuturesDepth>(R"({"bids":[],"asks":[{"p":"1","s":9223372036854775808}]})")),
         failure("invalid value: integer `9223372036854775808`, expected i64")},
        {"an empty book array", outcome(decoded<RawFuturesDepth>("[]")),
         failure("invalid length 1, expected struct RawFuturesDepth with 3 elements")},
        {"a level that is a string", outcome(decoded<RawFuturesLevel>(R"("1")")),
         failure(R"(invalid type: string "1", expected struct RawFuturesLevel)")},
        {"a candle time of 1.5", outcome(decoded<RawFuturesCandle>(R"({"t":1.5,"o":"1","h":"1","l":"1","c":"1"})")),
         failure("invalid type: floating point `1.5`, expected i64")},
        {"a candle volume as text", outcome(decoded<RawFuturesCandle>(R"({"t":1,"o":"1","h":"1","l":"1","c":"1","v":"2"})")),
         failure(R"(invalid type: string "2", expected f64)")},
        {"a tickers array whose second lacks last",
         outcome(decoded_list<RawFuturesTicker>(R"([{"last":"1"},{"volume_24h_base":"2"}])")),
         failure("missing field `last`")},
        {"three strings as a ticker", outcome(decoded<RawFuturesTicker>(R"(["1","2","3"])")),
         failure("invalid length 3, expected fewer elements in array")},
        {"an empty ticker array", outcome(decoded<RawFuturesTicker>("[]")),
         failure("invalid length 0, expected struct RawFuturesTicker with 2 elements")},
        {"an account that is a number", outcome(decoded<RawFuturesAccount>("1")),
         failure("invalid type: integer `1`, expected struct RawFuturesAccount")},
        {"a positions list holding null", outcome(decoded_list<RawFuturesPosition>("[null]")),
         failure("invalid type: unit value, expected struct RawFuturesPosition")},
        {"a position without size", outcome(decoded<RawFuturesPosition>(R"({"contract":"BTC_USDT"})")),
         failure("missing field `size`")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.expected);
    }
    EXPECT_EQ(decoded<RawFuturesDepth>(R"({"bids":[{"p":"2","s":5}],"asks":[["3",-1]]})"),
              (RawFuturesDepth{0, {{"2", 5}}, {{"3", -1}}}));
    EXPECT_EQ(decoded<RawFuturesCandle>(R"({"t":1539852480,"v":12,"c":"2","h":"3","l":"1","o":"2"})"),
              (RawFuturesCandle{1539852480, "2", "3", "1", "2", 12.0}));
    EXPECT_EQ(decoded<RawFuturesCandle>(R"([1,"2","3","1","2"])"), (RawFuturesCandle{1, "2", "3", "1", "2", 0.0}));
    EXPECT_EQ(decoded<RawFuturesTicker>(R"(["1"])"), (RawFuturesTicker{"1", ""}));
    EXPECT_EQ(decoded<RawFuturesAccount>("{}"), (RawFuturesAccount{"USDT", "", ""}));
    EXPECT_EQ(decoded<RawFuturesAccount>("[]"), (RawFuturesAccount{"USDT", "", ""}));
    EXPECT_EQ(decoded_list<RawFuturesPosition>(
                  R"([{"contract":"BTC_USDT","size":-2,"leverage":"0","cross_leverage_limit":"10","entry_price":"1",)"
                  R"("mark_price":"2","unrealised_pnl":"-1","mode":"single"}])"),
              (std::vector<RawFuturesPosition>{{"BTC_USDT", -2, "0", "10", "1", "2", "-1"}}));
}

}  // namespace
}  // namespace tolvan
