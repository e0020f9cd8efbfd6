#include <gtest/gtest.h>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exchanges/binance/records.hpp"
#include "json.hpp"
#include "support/digit_source.hpp"

namespace json = tolvan::json;

namespace {

// The venue records that stand on this module serve as its fixtures.
using tolvan::binance::BinanceError;
using tolvan::binance::RawAccount;
using tolvan::binance::RawBalance;
using tolvan::binance::RawDepth;
using tolvan::binance::RawOrder;
using tolvan::binance::RawTicker;
using Level = std::pair<std::string, std::string>;

// Second keys filling the same field.
struct AliasOrder {
    std::string symbol;
    std::string orderId;
    std::string status;

    static constexpr std::string_view json_name = "AliasOrder";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&AliasOrder::symbol>("symbol").or_default().alias("instId"),
        json::field<&AliasOrder::orderId>("orderId"),
        json::field<&AliasOrder::status>("status").alias("state").alias("st"),
    };
};

// The remaining field kinds, and a default other than the empty value.
struct Mixed {
    std::string currency = "USDT";
    double volume = 0;
    bool active = false;
    std::int64_t time = 0;
    json::Value data;
    std::optional<std::string> note;
    std::vector<RawBalance> items;

    static constexpr std::string_view json_name = "Mixed";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&Mixed::currency>("currency").or_default(),
        json::field<&Mixed::volume>("volume").or_default(),
        json::field<&Mixed::active>("active").or_default(),
        json::field<&Mixed::time>("time").or_default(),
        json::field<&Mixed::data>("data").or_default(),
        json::field<&Mixed::note>("note").or_default(),
        json::field<&Mixed::items>("items").or_default(),
    };
};

constexpr std::string_view kOrder =
    R"({"symbol":"BTCUSDT","orderId":28,"orderListId":-1,"clientOrderId":"6gCrw2kRUAF9CvJDGP16IP",)"
    R"("transactTime":1507725176595,"price":"30000.50","origQty":"0.010","executedQty":"0.000",)"
    R"("cummulativeQuoteQty":"0.0","avgPrice":"0.0","status":"NEW","timeInForce":"GTC","type":"LIMIT",)"
    R"("side":"BUY","fills":[{"price":"1.5e3","qty":2,"tradeId":null,"x":{"y":[true,false,{}]}}],)"
    R"("isWorking":true,"workingFloor":"EXCHANGE","note":"caf\u00e9 \ud83d\ude00"})";


template <class T>
std::string failure(const json::Expected<T>& r) {
    return r ? std::string("decoded") : r.error().text;
}

// ---------------------------------------------------------------------------
// Reading dynamic values

TEST(JsonParse, NumbersKeepTheirKind) {
    struct Case {
        std::string_view text;
        json::Kind kind;
        json::Value value;
    };
    const Case cases[] = {
        {"0", json::Kind::U64, json::Value(0)},
        {"18446744073709551615", json::Kind::U64, json::Value(std::numeric_limits<std::uint64_t>::max())},
        {"18446744073709551616", json::Kind::F64, json::Value(18446744073709551616.0)},
        {"-1", json::Kind::I64, json::Value(-1)},
        {"-9223372036854775808", json::Kind::I64, json::Value(std::numeric_limits<std::int64_t>::min())},
        {"-9223372036854775809", json::Kind::F64, json::Value(-9223372036854775809.0)},
        {"1.0", json::Kind::F64, json::Value(1.0)},
        {"1e2", json::Kind::F64, json::Value(100.0)},
        {"1E+2", json::Kind::F64, json::Value(100.0)},
        {"-2.5e-3", json::Kind::F64, json::Value(-0.0025)},
        {"0.1", json::Kind::F64, json::Value(0.1)},
        {"1e-400", json::Kind::F64, json::Value(0.0)},
        {"123456789012345678901234567890", json::Kind::F64, json::Value(1.2345678901234568e29)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << v.error().text;
        EXPECT_EQ(v->kind(), c.kind);
        EXPECT_EQ(*v, c.value);
    }
    // "-0" has no integer form that keeps its sign.
    auto negative_zero = json::parse("-0");
    ASSERT_TRUE(negative_zero);
    EXPECT_EQ(negative_zero->kind(), json::Kind::F64);
    EXPECT_TRUE(std::signbit(*negative_zero->as_f64()));
}

// Digit runs are read eight at a time: every length up to well past the
// 64-bit range, against the standard library's reading, and skipped as an
// unknown member with the text after it still read.
TEST(JsonParse, IntegersOfEveryLengthReadExactly) {
    tolvan::testing::DigitSource source(0x2545F4914F6CDD1DULL);
    for (std::size_t length = 1; length <= 24; ++length) {
        for (const char* sign : {"", "-"}) {
            std::string digits(1, static_cast<char>('1' + (length % 9)));
            while (digits.size() < length) digits += source.next();
            const std::string text = sign + digits;
            SCOPED_TRACE(text);
            auto v = json::parse(text);
            ASSERT_TRUE(v) << v.error().text;
            std::uint64_t magnitude = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
            if (ec != std::errc() || (*sign == '-' && magnitude > (std::uint64_t{1} << 63))) {
                EXPECT_EQ(v->kind(), json::Kind::F64);
                EXPECT_EQ(*v->as_f64(), std::stod(text));
            } else if (*sign == '-') {
                EXPECT_EQ(*v, json::Value(static_cast<std::int64_t>(0 - magnitude)));
            } else {
                EXPECT_EQ(*v, json::Value(magnitude));
            }
            auto skipped = json::decode<RawBalance>(R"({"n":)" + text + R"(,"asset":"BTC","free":"1","locked":"0"})");
            ASSERT_TRUE(skipped) << skipped.error().text;
            EXPECT_EQ(skipped->asset, "BTC");
        }
    }
}

TEST(JsonParse, SyntaxFailuresCarryTheirPosition) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n\t ", "EOF while parsing a value at line 2 column 2"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[1]\n  x", "trailing characters at line 2 column 3"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"?", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\u12G4")", "invalid escape at line 1 column 7"},
        {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {R"("\ude00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud83d")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ud83d\n")", "unexpected end of hex escape at line 1 column 9"},
        {R"("\ud83d\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc3\x28\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xe2\x82", "EOF while parsing a string at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1.5e99999", "number out of range at line 1 column 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = json::parse(c.text);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().text, c.error);
    }
}

TEST(JsonParse, StringsResolveEscapesAndKeepUtf8) {
    struct Case {
        std::string_view text;
        std::string_view decoded;
    };
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\u0000")", std::string_view("\0", 1)},
        {"\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {R"("a\nb" )", "a\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << v.error().text;
        EXPECT_EQ(v->as_str(), c.decoded);
    }
}

TEST(JsonParse, DeepNestingFailsWithoutExhaustingTheStack) {
    const std::string deep(100000, '[');
    auto arrays = json::parse(deep);
    ASSERT_FALSE(arrays);
    EXPECT_EQ(arrays.error().text, "recursion limit exceeded at line 1 column 128");

    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
    auto nested = json::parse(objects);
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().text, "recursion limit exceeded at line 1 column 636");

    // 127 levels are still read.
    const std::string deepest = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(json::parse(deepest));
}

TEST(JsonParse, ObjectsKeepTheLastOfEqualNamesInByteOrder) {
    auto v = json::parse(R"({"b":1,"a":2,"b":3,"\u00e9":4,"B":5,"a":{"z":0,"y":[]}})");
    ASSERT_TRUE(v) << v.error().text;
    const json::Object* o = v->as_object();
    ASSERT_NE(o, nullptr);
    std::vector<std::string> keys;
    for (const json::Member& m : *o) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
    EXPECT_EQ((*v)["b"], json::Value(3));
    EXPECT_EQ(v->dump(), R"({"B":5,"a":{"y":[],"z":0},"b":3,"é":4})");
}

TEST(JsonValue, AccessorsReadNestedValues) {
    auto v = json::parse(R"({"data":{"bids":[["1.5","2"]],"id":7,"neg":-3,"px":2.5,"ok":true,"nil":null}})");
    ASSERT_TRUE(v);
    const json::Value& data = (*v)["data"];
    EXPECT_TRUE(data.is_object());
    EXPECT_EQ(data["bids"][0][1].as_str(), "2");
    EXPECT_EQ(data["id"].as_u64(), 7u);
    EXPECT_EQ(data["id"].as_i64(), 7);
    EXPECT_EQ(data["id"].as_f64(), 7.0);
    EXPECT_EQ(data["neg"].as_u64(), std::nullopt);
    EXPECT_EQ(data["neg"].as_i64(), -3);
    EXPECT_EQ(data["px"].as_u64(), std::nullopt);
    EXPECT_EQ(data["px"].as_i64(), std::nullopt);
    EXPECT_EQ(data["px"].as_f64(), 2.5);
    EXPECT_EQ(data["ok"].as_bool(), true);
    EXPECT_TRUE(data["nil"].is_null());
    EXPECT_EQ(data["id"].as_str(), std::nullopt);
    // Missing members and elements read as null; get and at say absent.
    EXPECT_TRUE(data["missing"]["deeper"][3].is_null());
    EXPECT_EQ(data.get("missing"), nullptr);
    EXPECT_EQ(data["bids"].at(1), nullptr);
    EXPECT_EQ(data.at(0), nullptr);
    ASSERT_NE(data.get("bids"), nullptr);
    EXPECT_EQ(data.get("bids")->as_array()->size(), 1u);
    EXPECT_EQ(json::Value(std::numeric_limits<std::uint64_t>::max()).as_i64(), std::nullopt);

    json::Object o{{"b", 1}, {"a", 2}, {"b", 3}};
    EXPECT_EQ(json::Value(o).dump(), R"({"a":2,"b":3})");
    EXPECT_TRUE(o.contains("a"));
    EXPECT_TRUE(o.erase("a"));
    EXPECT_FALSE(o.erase("a"));
    o.set("c", json::array({1, -1, 1.5, "x", true, nullptr}));
    EXPECT_EQ(json::Value(std::move(o)).dump(), R"({"b":3,"c":[1,-1,1.5,"x",true,null]})");
}

// ---------------------------------------------------------------------------
// Writing

TEST(JsonWrite, DoublesInShortestRoundTripForm) {
    struct Case {
        double value;
        std::string_view text;
    };
    const Case cases[] = {
        {100.0, "100.0"},
        {1e-7, "1e-7"},
        {0.1, "0.1"},
        {1.5e300, "1.5e300"},
        {1e16, "1e16"},
        {1e15, "1000000000000000.0"},
        {1.2345e16, "1.2345e16"},
        {123456.789, "123456.789"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {1e-6, "1e-6"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {9007199254740993.0, "9007199254740992.0"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json::f64_text(c.value), c.text);
    }
}

TEST(JsonWrite, StringsAreEscapedOnlyWhereJsonNeedsIt) {
    struct Case {
        std::string_view raw;
        std::string_view written;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string_view("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(json::quote(c.raw), c.written);
        auto back = json::parse(c.written);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->as_str(), c.raw);
    }
}

TEST(JsonWrite, MessagesAreCompactWithSortedMembers) {
    json::Value sub = json::object({
        {"op", "subscribe"},
        {"args", json::array({json::object({{"instType", "SPOT"}, {"channel", "books"}, {"instId", "BTCUSDT"}})})},
    });
    EXPECT_EQ(sub.dump(),
              R"({"args":[{"channel":"books","instId":"BTCUSDT","instType":"SPOT"}],"op":"subscribe"})");

    json::Object body;
    body.with("size", "0.5").with("price", 1.5).with("id", 42).with("delta", -7).with("reduce", false);
    body.with("tag", nullptr).with("id", 43).with("ratio", std::nan(""));
    EXPECT_EQ(json::Value(std::move(body)).dump(),
              R"({"delta":-7,"id":43,"price":1.5,"ratio":null,"reduce":false,"size":"0.5","tag":null})");

    // Everything written reads back as the same value.
    auto parsed = json::parse(kOrder);
    ASSERT_TRUE(parsed) << parsed.error().text;
    auto again = json::parse(parsed->dump());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *parsed);
}

TEST(JsonWrite, NumberTokensAreWrittenAsTheirExactText) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string written;
        json::Kind kind;
    };
    const Case cases[] = {
        {"more digits than a double holds", "12345.678901234567890123", "12345.678901234567890123",
         json::Kind::NumberToken},
        {"a short fraction", "0.1", "0.1", json::Kind::NumberToken},
        {"trailing zeros kept", "1.500", "1.500", json::Kind::NumberToken},
        {"negative", "-0.00000001", "-0.00000001", json::Kind::NumberToken},
        {"integer beyond 64 bits", "123456789012345678901234567890", "123456789012345678901234567890",
         json::Kind::NumberToken},
        {"exponent", "1e-7", "1e-7", json::Kind::NumberToken},
        {"empty", "", R"("")", json::Kind::String},
        {"leading dot", ".5", R"(".5")", json::Kind::String},
        {"leading plus", "+1", R"("+1")", json::Kind::String},
        {"white space", " 1", R"(" 1")", json::Kind::String},
        {"two numbers", "1 2", R"("1 2")", json::Kind::String},
        {"leading zero", "01", R"("01")", json::Kind::String},
        {"not a number", "1,5", R"("1,5")", json::Kind::String},
        {"a quote cannot break out", R"(1"})", R"("1\"}")", json::Kind::String},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Value token = json::Value::number_token(c.text);
        EXPECT_EQ(token.kind(), c.kind);
        EXPECT_EQ(json::object({{"q", token}}).dump(), fmt::format(R"({{"q":{}}})", c.written));
    }
    // A token is a number to readers of the value, and what is written
    // reads back as the number it names.
    const json::Value token = json::Value::number_token("0.25");
    EXPECT_TRUE(token.is_number());
    EXPECT_EQ(token.as_f64(), 0.25);
    EXPECT_EQ(*token.as_number_token(), "0.25");
    EXPECT_EQ(json::parse(token.dump()).value(), json::Value(0.25));
    EXPECT_EQ(json::from_value<json::NumberText>(json::Value::number_token("12345.678901234567890123"))->text,
              "12345.678901234567890123");
}

// ---------------------------------------------------------------------------
// Records from text

TEST(JsonRecord, OrderDecodesStraightFromText) {
    auto order = json::decode<RawOrder>(kOrder);
    ASSERT_TRUE(order) << order.error().text;
    EXPECT_EQ(order->symbol, "BTCUSDT");
    EXPECT_EQ(order->orderId, 28u);
    EXPECT_EQ(order->clientOrderId, "6gCrw2kRUAF9CvJDGP16IP");
    EXPECT_EQ(order->side, "BUY");
    EXPECT_EQ(order->type, "LIMIT");
    EXPECT_EQ(order->status, "NEW");
    EXPECT_EQ(order->origQty, "0.010");
    EXPECT_EQ(order->executedQty, "0.000");
    EXPECT_EQ(order->cummulativeQuoteQty, "0.0");
    EXPECT_EQ(order->avgPrice, "0.0");
    EXPECT_EQ(order->price, "30000.50");
}

TEST(JsonRecord, AbsentDefaultedFieldsAreEmpty) {
    auto order = json::decode<RawOrder>(
        " \n{\"orderId\":1,\"side\":\"SELL\",\"type\":\"MARKET\",\"status\":\"FILLED\","
        "\"origQty\":\"1\",\"executedQty\":\"1\",\"price\":\"0\",\"cumulativeQuoteQty\":\"9\"}\r\n\t ");
    ASSERT_TRUE(order) << order.error().text;
    EXPECT_EQ(order->symbol, "");
    EXPECT_EQ(order->clientOrderId, "");
    // The key with a single m is not the field's key.
    EXPECT_EQ(order->cummulativeQuoteQty, "");
    EXPECT_EQ(order->avgPrice, "");

    auto depth = json::decode<RawDepth>(
        R"({"lastUpdateId":1027024,"bids":[["4.00000000","431.00000000"]],"asks":[["4.00000200","12.00000000"],["5","6"]]})");
    ASSERT_TRUE(depth) << depth.error().text;
    EXPECT_EQ(depth->lastUpdateId, 1027024u);
    EXPECT_EQ(depth->T, 0);
    EXPECT_EQ(depth->bids, (std::vector<Level>{{"4.00000000", "431.00000000"}}));
    EXPECT_EQ(depth->asks, (std::vector<Level>{{"4.00000200", "12.00000000"}, {"5", "6"}}));

    auto account = json::decode<RawAccount>(
        R"({"makerCommission":15,"balances":[{"asset":"BTC","free":"4723846.89208129","locked":"0.00000000"},)"
        R"({"asset":"LTC","free":"0","locked":"0"}],"permissions":["SPOT"]})");
    ASSERT_TRUE(account) << account.error().text;
    ASSERT_EQ(account->balances.size(), 2u);
    EXPECT_EQ(account->balances[1].asset, "LTC");

    // The array form fills fields in declaration order.
    auto error = json::decode<BinanceError>(R"([-1121,"Invalid symbol."])");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -1121);
    EXPECT_EQ(error->msg, "Invalid symbol.");
    auto short_ticker = json::decode<RawTicker>(R"(["1.5","1.4","1.6","100"])");
    ASSERT_TRUE(short_ticker) << short_ticker.error().text;
    EXPECT_EQ(short_ticker->volume, "100");
    EXPECT_EQ(short_ticker->closeTime, 0);
}

TEST(JsonRecord, FailuresFromTextNameTheProblemAndItsPosition) {
    struct Case {
        std::string_view body;
        std::string (*decode)(std::string_view);
        std::string_view error;
    };
    auto order = [](std::string_view b) { return failure(json::decode<RawOrder>(b)); };
    auto ticker = [](std::string_view b) { return failure(json::decode<RawTicker>(b)); };
    auto depth = [](std::string_view b) { return failure(json::decode<RawDepth>(b)); };
    auto account = [](std::string_view b) { return failure(json::decode<RawAccount>(b)); };
    auto error = [](std::string_view b) { return failure(json::decode<BinanceError>(b)); };
    auto orders = [](std::string_view b) { return failure(json::decode_list<RawOrder>(b)); };
    const std::string long_integer = R"({"x":1)" + std::string(309, '0') + R"(,"code":1,"msg":"m"})";
    const Case cases[] = {
        // The first required field in declaration order is reported.
        {"{}", order, "missing field `orderId` at line 1 column 2"},
        {"{}", ticker, "missing field `lastPrice` at line 1 column 2"},
        {"{}", depth, "missing field `lastUpdateId` at line 1 column 2"},
        {"{}", error, "missing field `code` at line 1 column 2"},
        {R"({"msg":"x"} )", error, "missing field `code` at line 1 column 11"},
        // Wrong kinds; null is not absence.
        {R"({"avgPrice":null})", order, "invalid type: unit value, expected a string at line 1 column 16"},
        {R"({"price":1.5})", order, "invalid type: floating point `1.5`, expected a string at line 1 column 12"},
        {R"({"price":30000})", order, "invalid type: integer `30000`, expected a string at line 1 column 14"},
        {R"({"price":1e2})", order, "invalid type: floating point `100.0`, expected a string at line 1 column 12"},
        {R"({"price":true})", order, "invalid type: boolean `true`, expected a string at line 1 column 13"},
        {R"({"price":[1]})", order, "invalid type: sequence, expected a string at line 1 column 9"},
        {R"({"price":{}})", order, "invalid type: map, expected a string at line 1 column 9"},
        {R"({"orderId":"5"})", order, "invalid type: string \"5\", expected u64 at line 1 column 14"},
        {R"({"orderId":"a\"\n"})", order, "invalid type: string \"a\\\"\\n\", expected u64 at line 1 column 18"},
        {R"({"orderId":-5})", order, "invalid value: integer `-5`, expected u64 at line 1 column 13"},
        {R"({"orderId":-0})", order, "invalid type: floating point `-0.0`, expected u64 at line 1 column 13"},
        {R"({"orderId":5.0})", order, "invalid type: floating point `5.0`, expected u64 at line 1 column 14"},
        {R"({"orderId":18446744073709551616})", order,
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 31"},
        {R"({"code":9223372036854775808})", error,
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27"},
        {R"({"code":"1"})", error, "invalid type: string \"1\", expected i64 at line 1 column 11"},
        {R"({"code":1e-7})", error, "invalid type: floating point `0.0000001`, expected i64 at line 1 column 12"},
        // Keys are compared after unescaping, byte for byte.
        {R"({"\u0073ide":1})", order, "invalid type: integer `1`, expected a string at line 1 column 14"},
        {R"({"Side":1,"orderID":2})", order, "missing field `orderId` at line 1 column 22"},
        // Repeated keys: known ones fail before their value, unknown ones may repeat.
        {R"({"side":"BUY","side":"SELL"})", order, "duplicate field `side` at line 1 column 20"},
        {"{\"x\":1,\"x\":2,\n\"code\":1,\n  \"code\" :2}", error, "duplicate field `code` at line 3 column 9"},
        {R"({"x":1,"x":[2],"code":1})", error, "missing field `msg` at line 1 column 24"},
        // Book levels.
        {R"({"lastUpdateId":1,"bids":[["1"]],"asks":[]})", depth,
         "invalid length 1, expected an array of length 2 at line 1 column 31"},
        {R"({"lastUpdateId":1,"bids":[[]],"asks":[]})", depth,
         "invalid length 0, expected an array of length 2 at line 1 column 28"},
        {R"({"lastUpdateId":1,"bids":[["1","2","3"]],"asks":[]})", depth, "trailing characters at line 1 column 36"},
        {R"({"lastUpdateId":1,"bids":["1"],"asks":[]})", depth,
         "invalid type: string \"1\", expected an array of length 2 at line 1 column 29"},
        {R"({"lastUpdateId":1,"bids":[[1,"2"]],"asks":[]})", depth,
         "invalid type: integer `1`, expected a string at line 1 column 28"},
        {R"({"lastUpdateId":1,"bids":{},"asks":[]})", depth, "invalid type: map, expected a sequence at line 1 column 25"},
        {R"({"lastUpdateId":1,"bids":[]})", depth, "missing field `asks` at line 1 column 28"},
        // Array form.
        {"[]", order, "invalid length 1, expected struct RawOrder with 11 elements at line 1 column 2"},
        {R"(["BTCUSDT"])", order, "invalid length 1, expected struct RawOrder with 11 elements at line 1 column 11"},
        {R"(["s",1,"c","BUY","LIMIT","NEW","1","0","5","6"])", order,
         "invalid length 10, expected struct RawOrder with 11 elements at line 1 column 47"},
        {R"(["1","2","3"])", ticker, "invalid length 3, expected struct RawTicker with 5 elements at line 1 column 13"},
        {"[ ]", account, "invalid length 0, expected struct RawAccount with 1 element at line 1 column 3"},
        {R"([1])", error, "invalid length 1, expected struct BinanceError with 2 elements at line 1 column 3"},
        {R"([1,"m",2])", error, "trailing characters at line 1 column 8"},
        {R"([1,"m",])", error, "trailing comma at line 1 column 8"},
        // Nested records report where their own object ends.
        {R"({"balances":[{"asset":"BTC","free":"1"}]})", account, "missing field `locked` at line 1 column 39"},
        {R"({"balances":null})", account, "invalid type: unit value, expected a sequence at line 1 column 16"},
        {R"({"balances":[7]})", account, "invalid type: integer `7`, expected struct RawBalance at line 1 column 14"},
        // Not a record at all.
        {R"("x")", order, "invalid type: string \"x\", expected struct RawOrder at line 1 column 3"},
        {"null", order, "invalid type: unit value, expected struct RawOrder at line 1 column 4"},
        {"", order, "EOF while parsing a value at line 1 column 0"},
        {"   ", error, "EOF while parsing a value at line 1 column 3"},
        {R"({"code":1,"msg":"m"} x)", error, "trailing characters at line 1 column 22"},
        {R"({"code":1,"msg":"m"}{})", error, "trailing characters at line 1 column 21"},
        // Skipped members are still checked.
        {R"({"x":[1,],"code":1,"msg":"m"})", error, "expected value at line 1 column 9"},
        {R"({"x":{"a":1,},"code":1,"msg":"m"})", error, "key must be a string at line 1 column 13"},
        {R"({"x":"\q","code":1,"msg":"m"})", error, "invalid escape at line 1 column 8"},
        {"{\"x\":\"\xff\",\"code\":1,\"msg\":\"m\"}", error, "invalid unicode code point at line 1 column 7"},
        {R"({"x":01,"code":1,"msg":"m"})", error, "invalid number at line 1 column 7"},
        {R"({"x":tru,"code":1,"msg":"m"})", error, "expected ident at line 1 column 9"},
        // Numbers beyond the double range, as parsing refuses them.
        {R"({"x":1e400,"code":1,"msg":"m"})", error, "number out of range at line 1 column 10"},
        {R"({"x":[-1.5e99999],"code":1,"msg":"m"})", error, "number out of range at line 1 column 16"},
        {R"({"x":{"y":2e308},"code":1,"msg":"m"})", error, "number out of range at line 1 column 15"},
        {long_integer, error, "number out of range at line 1 column 315"},
        // At the edge, and below the smallest double (read as zero), they pass.
        {R"({"x":[1.7976931348623157e308,-1e308,1e-400,0e99999,0.0001e312],"code":1,"msg":"m"})", error,
         "decoded"},
        {R"({"x":1.7976931348623159e308,"code":1,"msg":"m"})", error, "number out of range at line 1 column 27"},
        {R"({"code":1,"msg":"m",)", error, "EOF while parsing a value at line 1 column 20"},
        {R"({"code":1 "msg":"m"})", error, "expected `,` or `}` at line 1 column 11"},
        // Lists.
        {"{}", orders, "invalid type: map, expected a sequence at line 1 column 0"},
        {"[1]", orders, "invalid type: integer `1`, expected struct RawOrder at line 1 column 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(c.decode(c.body), c.error);
    }
}

TEST(JsonRecord, SkippedMembersObeyTheRecursionLimit) {
    // The record's own object is the first level.
    const std::string deep = R"({"x":)" + std::string(200, '[');
    EXPECT_EQ(failure(json::decode<BinanceError>(deep)), "recursion limit exceeded at line 1 column 132");
    const std::string fits =
        R"({"x":)" + std::string(126, '[') + std::string(126, ']') + R"(,"code":1,"msg":"m"})";
    EXPECT_EQ(failure(json::decode<BinanceError>(fits)), "decoded");
}

TEST(JsonRecord, ListsDecodeWholeOrNotAtAll) {
    auto empty = json::decode_list<RawOrder>(" [ ] ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    const std::string good(kOrder);
    auto two = json::decode_list<RawOrder>("[" + good + "," + good + "]");
    ASSERT_TRUE(two) << two.error().text;
    EXPECT_EQ(two->size(), 2u);

    // Many sibling containers are not mistaken for nesting.
    std::string book = R"({"lastUpdateId":5,"asks":[],"bids":[)";
    for (int i = 0; i < 300; ++i) book += i ? R"(,["1","2"])" : R"(["1","2"])";
    book += "]}";
    auto depth = json::decode<RawDepth>(book);
    ASSERT_TRUE(depth) << depth.error().text;
    EXPECT_EQ(depth->bids.size(), 300u);
    auto value = json::parse(book);
    ASSERT_TRUE(value);
    EXPECT_EQ(json::from_value<RawDepth>(std::move(*value))->bids.size(), 300u);

    const std::string third = R"({"side":"BUY"})";
    const std::string body = "[" + good + "," + good + "," + third + "]";
    EXPECT_EQ(failure(json::decode_list<RawOrder>(body)),
              "missing field `orderId` at line 1 column " + std::to_string(body.size() - 1));
}

// ---------------------------------------------------------------------------
// Records from a dynamic value

json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << v.error().text;
    return v ? std::move(*v) : json::Value();
}

TEST(JsonRecord, DecodesFromValuesWithoutPositions) {
    struct Case {
        std::string_view body;
        std::string (*decode)(json::Value&&);
        std::string_view error;
    };
    auto order = [](json::Value&& v) { return failure(json::from_value<RawOrder>(std::move(v))); };
    auto depth = [](json::Value&& v) { return failure(json::from_value<RawDepth>(std::move(v))); };
    auto account = [](json::Value&& v) { return failure(json::from_value<RawAccount>(std::move(v))); };
    auto orders = [](json::Value&& v) { return failure(json::list_from_value<RawOrder>(std::move(v))); };
    const Case cases[] = {
        {"{}", order, "missing field `orderId`"},
        {R"({"orderId":"5"})", order, "invalid type: string \"5\", expected u64"},
        {R"({"orderId":-5})", order, "invalid value: integer `-5`, expected u64"},
        {R"({"orderId":2.5})", order, "invalid type: floating point `2.5`, expected u64"},
        {R"({"avgPrice":null,"orderId":1})", order, "invalid type: unit value, expected a string"},
        // Members are met in ascending key order: "price" before "side".
        {R"({"side":1,"price":2})", order, "invalid type: integer `2`, expected a string"},
        // Faults in members come before missing fields.
        {R"({"type":false})", order, "invalid type: boolean `false`, expected a string"},
        {"[]", order, "invalid length 1, expected struct RawOrder with 11 elements"},
        {R"(["s",1,"c","BUY","LIMIT","NEW","1","0","0","0","1","extra"])", order,
         "invalid length 12, expected fewer elements in array"},
        {R"("x")", order, "invalid type: string \"x\", expected struct RawOrder"},
        {"3", order, "invalid type: integer `3`, expected struct RawOrder"},
        {R"({"lastUpdateId":1,"bids":[["1"]],"asks":[]})", depth, "invalid length 1, expected an array of length 2"},
        {R"({"lastUpdateId":1,"bids":[["1","2","3"]],"asks":[]})", depth,
         "invalid length 3, expected fewer elements in array"},
        {R"({"lastUpdateId":1,"bids":[[1]],"asks":[]})", depth, "invalid type: integer `1`, expected a string"},
        {R"({"asks":[],"bids":true,"lastUpdateId":1})", depth, "invalid type: boolean `true`, expected a sequence"},
        {R"({"balances":[{"asset":"A","free":"1"}]})", account, "missing field `locked`"},
        {"[]", account, "invalid length 0, expected struct RawAccount with 1 element"},
        {"{}", orders, "invalid type: map, expected a sequence"},
        {R"([{},{}])", orders, "missing field `orderId`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(c.decode(parsed(c.body)), c.error);
    }
}

TEST(JsonRecord, ValueFormKeepsTheLastOfRepeatedKeys) {
    const std::string_view twice =
        R"({"orderId":9,"side":"BUY","type":"LIMIT","status":"NEW","origQty":"1","executedQty":"0",)"
        R"("price":"2","side":"SELL"})";
    EXPECT_EQ(failure(json::decode<RawOrder>(twice)), "duplicate field `side` at line 1 column 106");
    auto order = json::from_value<RawOrder>(parsed(twice));
    ASSERT_TRUE(order) << order.error().text;
    EXPECT_EQ(order->side, "SELL");
    EXPECT_EQ(order->orderId, 9u);

    auto from_text = json::decode<RawOrder>(kOrder);
    auto from_value = json::from_value<RawOrder>(parsed(kOrder));
    ASSERT_TRUE(from_text && from_value);
    EXPECT_EQ(from_value->price, from_text->price);
    EXPECT_EQ(from_value->clientOrderId, from_text->clientOrderId);

    auto array_form = json::from_value<RawOrder>(parsed(R"(["s",1,"c","BUY","LIMIT","NEW","1","0","5","","7"])"));
    ASSERT_TRUE(array_form) << array_form.error().text;
    EXPECT_EQ(array_form->executedQty, "0");
    EXPECT_EQ(array_form->cummulativeQuoteQty, "5");
    EXPECT_EQ(array_form->price, "7");
    auto short_ticker = json::from_value<RawTicker>(parsed(R"(["1.5","1.4","1.6","100"])"));
    ASSERT_TRUE(short_ticker) << short_ticker.error().text;
    EXPECT_EQ(short_ticker->closeTime, 0);
}

TEST(JsonRecord, AliasesFillTheSameField) {
    struct Case {
        std::string_view body;
        std::string_view text_result;
        std::string_view value_result;
    };
    const Case cases[] = {
        {R"({"instId":"BTCUSDT","orderId":"1","state":"live"})", "decoded", "decoded"},
        {R"({"instId":"A","symbol":"B","orderId":"1","status":"x"})",
         "duplicate field `symbol` at line 1 column 22", "duplicate field `symbol`"},
        {R"({"orderId":"1","status":"x","state":"y"})", "duplicate field `status` at line 1 column 35",
         "duplicate field `status`"},
        {R"({"orderId":"1","st":"x","status":"y"})", "duplicate field `status` at line 1 column 32",
         "duplicate field `status`"},
        {R"({"orderId":"1","State":"x"})", "missing field `status` at line 1 column 27", "missing field `status`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(failure(json::decode<AliasOrder>(c.body)), c.text_result);
        EXPECT_EQ(failure(json::from_value<AliasOrder>(parsed(c.body))), c.value_result);
    }
    auto order = json::decode<AliasOrder>(R"({"instId":"BTCUSDT","orderId":"1","state":"live"})");
    ASSERT_TRUE(order);
    EXPECT_EQ(order->symbol, "BTCUSDT");
    EXPECT_EQ(order->status, "live");
}

TEST(JsonRecord, OtherFieldKinds) {
    auto defaults = json::decode<Mixed>("{}");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->currency, "USDT");
    EXPECT_TRUE(defaults->data.is_null());
    EXPECT_EQ(defaults->note, std::nullopt);

    const std::string_view full =
        R"({"currency":"BTC","volume":12,"active":true,"time":-5,"data":{"b":[1,{"c":null}],"a":"x"},)"
        R"("note":"n","items":[{"asset":"A","free":"1","locked":"0"}]})";
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form);
        auto m = form == 0 ? json::decode<Mixed>(full) : json::from_value<Mixed>(parsed(full));
        ASSERT_TRUE(m) << m.error().text;
        EXPECT_EQ(m->currency, "BTC");
        EXPECT_EQ(m->volume, 12.0);
        EXPECT_TRUE(m->active);
        EXPECT_EQ(m->time, -5);
        EXPECT_EQ(m->data.dump(), R"({"a":"x","b":[1,{"c":null}]})");
        EXPECT_EQ(m->note, "n");
        ASSERT_EQ(m->items.size(), 1u);
        EXPECT_EQ(m->items[0].asset, "A");
    }

    struct Case {
        std::string_view body;
        std::string_view error;  // from text; the value form gives the same text without position
    };
    const Case cases[] = {
        {R"({"volume":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 13"},
        {R"({"active":1})", "invalid type: integer `1`, expected a boolean at line 1 column 11"},
        {R"({"time":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 11"},
        {R"({"note":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"items":null})", "invalid type: unit value, expected a sequence at line 1 column 13"},
        {R"({"data":[)", "EOF while parsing a list at line 1 column 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(failure(json::decode<Mixed>(c.body)), c.error);
        if (auto v = json::parse(c.body)) {
            const std::string text(c.error);
            EXPECT_EQ(failure(json::from_value<Mixed>(std::move(*v))), text.substr(0, text.find(" at line")));
        }
    }
    auto null_note = json::decode<Mixed>(R"({"note":null,"data":null})");
    ASSERT_TRUE(null_note);
    EXPECT_EQ(null_note->note, std::nullopt);
}

// A figure sent as a string by one endpoint and as a number by another.
struct Figures {
    json::NumberText price;
    std::vector<json::NumberText> sizes;
    static constexpr std::string_view json_name = "Figures";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&Figures::price>("price"),
        json::field<&Figures::sizes>("sizes").or_default(),
    };
};

TEST(JsonRecord, NumberTextsTakeStringsAsSentAndNumbersAsTheirExactText) {
    struct Case {
        std::string_view body;
        std::string_view price;  // empty: the failure below
        std::string_view error;  // from text; the value form gives it without position
    };
    const Case cases[] = {
        {R"({"price":"26347.50"})", "26347.50", ""},
        {R"({"price":26347.5})", "26347.5", ""},
        {R"({"price":26348.0})", "26348", ""},
        {R"({"price":0.1})", "0.1", ""},
        {R"({"price":1e-7})", "0.0000001", ""},
        {R"({"price":-2})", "-2", ""},
        // Integers keep every digit, beyond what a double holds.
        {R"({"price":18446744073709551615})", "18446744073709551615", ""},
        {R"({"price":-9223372036854775808})", "-9223372036854775808", ""},
        {R"({"price":true})", "", "invalid type: boolean `true`, expected a string or a number at line 1 column 13"},
        {R"({"price":null})", "", "invalid type: unit value, expected a string or a number at line 1 column 13"},
        {R"({"price":[1]})", "", "invalid type: sequence, expected a string or a number at line 1 column 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        for (int form = 0; form < 2; ++form) {
            auto figures = form == 0 ? json::decode<Figures>(c.body) : json::from_value<Figures>(parsed(c.body));
            if (c.price.empty()) {
                const std::string text(c.error);
                EXPECT_EQ(failure(std::move(figures)), form == 0 ? text : text.substr(0, text.find(" at line")));
            } else {
                ASSERT_TRUE(figures) << figures.error().text;
                EXPECT_EQ(figures->price.text, c.price);
            }
        }
    }
    auto mixed = json::decode<Figures>(R"({"price":"1","sizes":[0.25,"0.5",7]})");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->sizes, (std::vector<json::NumberText>{{"0.25"}, {"0.5"}, {"7"}}));
}

TEST(JsonRecord, FailuresReachCallersAsDeserializationErrors) {
    tolvan::Result<BinanceError> failed = json::to_result(json::decode<BinanceError>("{}"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), tolvan::ExchangeError::Kind::Deserialization);
    EXPECT_EQ(failed.error().to_string(), "deserialization error: missing field `code` at line 1 column 2");

    tolvan::Result<BinanceError> decoded = json::to_result(json::decode<BinanceError>(R"({"code":-2013,"msg":"x"})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->code, -2013);
}

TEST(JsonRecord, ValueFormMovesTextsOut) {
    std::string long_price(64, '7');
    json::Value v = json::object({{"orderId", 1}, {"side", "BUY"}, {"type", "LIMIT"}, {"status", "NEW"},
                                  {"origQty", "1"}, {"executedQty", "0"}, {"price", long_price}});
    const char* held = v["price"].as_str()->data();
    auto order = json::from_value<RawOrder>(std::move(v));
    ASSERT_TRUE(order);
    EXPECT_EQ(order->price, long_price);
    EXPECT_EQ(order->price.data(), held);
}

// ---------------------------------------------------------------------------
// Frames: raw slices, views, lenient members, heads

// A frame's head: what routes it, its payload left as text.
struct Envelope {
    std::string topic;
    json::Raw data;

    static constexpr std::string_view json_name = "Envelope";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&Envelope::topic>("topic").or_default(),
        json::field<&Envelope::data>("data").or_default(),
    };
};

// Amounts as views into the text.
struct Quote {
    std::string_view price;
    std::string_view size;

    static constexpr std::string_view json_name = "Quote";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&Quote::price>("price"),
        json::field<&Quote::size>("size").or_default(),
    };
};

// Members sent loosely.
struct Loose {
    json::Lenient<std::int64_t> time;
    json::Lenient<std::uint64_t> id;
    json::Lenient<bool> flag;
    json::Lenient<std::string> note;
    json::Lenient<std::string_view> amount;
    json::Lenient<Quote> quote;

    static constexpr std::string_view json_name = "Loose";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&Loose::time>("time").or_default(),   json::field<&Loose::id>("id").or_default(),
        json::field<&Loose::flag>("flag").or_default(),   json::field<&Loose::note>("note").or_default(),
        json::field<&Loose::amount>("amount").or_default(), json::field<&Loose::quote>("quote").or_default(),
    };
};

template <class T>
std::string shown(const std::optional<T>& v) {
    if (!v) return "-";
    if constexpr (std::is_same_v<T, bool>) {
        return *v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, Quote>) {
        return std::string(v->price) + "/" + std::string(v->size);
    } else if constexpr (std::is_arithmetic_v<T>) {
        return std::to_string(*v);
    } else {
        return std::string(*v);
    }
}

TEST(JsonFrame, RawKeepsTheExactTextOfEveryKindOfValue) {
    struct Case {
        const char* name;
        std::string input;
        std::string_view expected;  // the slice, "absent", or the failure
    };
    const Case cases[] = {
        {"object, nested, white space inside kept",
         R"({"topic":"t","data": {"a":[1, {"b":null}],"c":"x"} })", R"({"a":[1, {"b":null}],"c":"x"})"},
        {"array", R"({"data":[["1","2"],["3","4"]]})", R"([["1","2"],["3","4"]])"},
        {"string with escapes, as written", R"({"data":"a\"b\u00e9\n"})", R"("a\"b\u00e9\n")"},
        {"number", R"({"data":-1.5e-3,"topic":"t"})", "-1.5e-3"},
        {"true", R"({"data":true})", "true"},
        {"false", R"({"data":false})", "false"},
        {"null", R"({"data":null})", "null"},
        {"empty object", R"({"data":{}})", "{}"},
        {"absent", R"({"topic":"t"})", "absent"},
        {"cut inside", R"({"data":[1,{"b":)", "EOF while parsing a value at line 1 column 16"},
        {"malformed inside", R"({"data":[1,]})", "expected value at line 1 column 12"},
        {"bad escape inside", R"({"data":{"a":"\x"}})", "invalid escape at line 1 column 16"},
        {"too deep", "{\"data\":" + std::string(200, '['), "recursion limit exceeded at line 1 column 135"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto head = json::decode<Envelope>(c.input);
        if (!head) {
            EXPECT_EQ(head.error().text, c.expected);
            continue;
        }
        if (!head->data.present()) {
            EXPECT_EQ("absent", c.expected);
            continue;
        }
        EXPECT_EQ(head->data.text, c.expected);
        // A view into the input, not a copy.
        EXPECT_GE(head->data.text.data(), c.input.data());
        EXPECT_LE(head->data.text.data() + head->data.text.size(), c.input.data() + c.input.size());
    }
}

TEST(JsonFrame, ASliceDecodesIntoItsRecordWithPositionsInTheSlice) {
    const std::string text = R"({"topic":"quote","data":{"price":"101.5","size":"3"}})";
    auto head = json::decode<Envelope>(text);
    ASSERT_TRUE(head) << head.error().text;
    auto quote = json::decode<Quote>(head->data.text);
    ASSERT_TRUE(quote) << quote.error().text;
    EXPECT_EQ(quote->price, "101.5");
    EXPECT_EQ(quote->size, "3");

    auto bad = json::decode<Envelope>(R"({"topic":"quote","data":{"size":"3"}})");
    ASSERT_TRUE(bad);
    EXPECT_EQ(failure(json::decode<Quote>(bad->data.text)), "missing field `price` at line 1 column 12");
}

TEST(JsonFrame, ViewsReadPlainTextsAndRefuseEverythingElse) {
    struct Case {
        const char* name;
        std::string_view input;
        std::string_view expected;  // price/size, or the failure
    };
    const Case cases[] = {
        {"plain texts", R"({"price":"16545.13000000","size":"0.003"})", "16545.13000000/0.003"},
        {"empty text", R"({"price":""})", "/"},
        {"UTF-8 kept", R"({"price":"€1"})", "€1/"},
        {"an escape", R"({"price":"1\u002e5"})",
         R"(invalid value: string "1.5", expected a string without escapes at line 1 column 19)"},
        {"an escaped quote", R"({"price":"1\""})",
         R"(invalid value: string "1\"", expected a string without escapes at line 1 column 14)"},
        {"a number", R"({"price":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 12"},
        {"null", R"({"price":null})", "invalid type: unit value, expected a string at line 1 column 13"},
        {"a control character", "{\"price\":\"1\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto quote = json::decode<Quote>(c.input);
        if (!quote) {
            EXPECT_EQ(quote.error().text, c.expected);
            continue;
        }
        EXPECT_EQ(std::string(quote->price) + "/" + std::string(quote->size), c.expected);
        if (!quote->price.empty()) {
            EXPECT_GE(quote->price.data(), c.input.data());
            EXPECT_LT(quote->price.data(), c.input.data() + c.input.size());
        }
    }
    // A dynamic value holds no text to point into.
    EXPECT_EQ(failure(json::from_value<Quote>(parsed(R"({"price":"1"})"))),
              "a view into JSON text cannot be taken from a dynamic value");
    EXPECT_EQ(failure(json::from_value<Envelope>(parsed(R"({"data":1})"))),
              "a view into JSON text cannot be taken from a dynamic value");
}

TEST(JsonFrame, LenientMembersTakeWhatTheirTypeHoldsAndLeaveTheRestEmpty) {
    struct Case {
        const char* name;
        std::string_view input;
        std::string_view expected;  // time id flag note amount quote, or the failure
    };
    const Case cases[] = {
        {"every member as expected",
         R"({"time":-7,"id":18446744073709551615,"flag":true,"note":"n\u00e9","amount":"1.5","quote":{"price":"2"}})",
         "-7 18446744073709551615 true né 1.5 2/"},
        {"absent", "{}", "- - - - - -"},
        {"integers out of range or with fractions",
         R"({"time":9223372036854775808,"id":-1,"flag":false})", "- - false - - -"},
        {"fractions and exponents", R"({"time":1.0,"id":2e3})", "- - - - - -"},
        {"other kinds, nested ones checked and skipped",
         R"({"time":"1","id":[1,{"a":[]}],"flag":"true","note":5,"amount":null,"quote":[1]})", "- - - - - -"},
        {"null everywhere", R"({"time":null,"id":null,"flag":null,"note":null,"amount":null,"quote":null})",
         "- - - - - -"},
        {"a record member fails as its record does", R"({"quote":{"size":"1"}})",
         "missing field `price` at line 1 column 21"},
        {"a view member refuses an escape", R"({"amount":"\u0031"})",
         R"(invalid value: string "1", expected a string without escapes at line 1 column 18)"},
        {"a skipped member must still be JSON", R"({"time":[1,})", "expected value at line 1 column 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loose = json::decode<Loose>(c.input);
        if (!loose) {
            EXPECT_EQ(loose.error().text, c.expected);
            continue;
        }
        EXPECT_EQ(shown(loose->time) + " " + shown(loose->id) + " " + shown(loose->flag) + " " + shown(loose->note) +
                      " " + shown(loose->amount) + " " + shown(loose->quote),
                  c.expected);
    }
    // From a dynamic value the same rules hold, views aside.
    auto taken = json::from_value<Loose>(parsed(R"({"time":-7,"id":-1,"flag":1,"note":"n","quote":5})"));
    ASSERT_TRUE(taken) << taken.error().text;
    EXPECT_EQ(shown(taken->time) + " " + shown(taken->id) + " " + shown(taken->flag) + " " + shown(taken->note) + " " +
                  shown(taken->quote),
              "-7 - - n -");
}

TEST(JsonFrame, AWatchedMemberOfTheTopObjectEmptiesTheDecode) {
    const std::string_view wrappers[] = {"data", "event"};
    struct Case {
        const char* name;
        std::string_view input;
        std::string_view expected;  // "quote price", "none", or the failure
    };
    const Case cases[] = {
        {"no watched member", R"({"price":"1","stream":"x"})", "quote 1"},
        {"a watched member", R"({"price":"1","data":{"price":"2"}})", "none"},
        {"the other one, first", R"({"event":null,"price":"1"})", "none"},
        {"only nested", R"({"price":"1","x":{"data":1,"event":2}})", "quote 1"},
        {"a failure is still a failure", R"({"data":1})", "missing field `price` at line 1 column 10"},
        {"trailing text", R"({"price":"1"} x)", "trailing characters at line 1 column 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto quote = json::decode_unless<Quote>(c.input, wrappers);
        if (!quote) {
            EXPECT_EQ(quote.error().text, c.expected);
        } else if (!*quote) {
            EXPECT_EQ("none", c.expected);
        } else {
            EXPECT_EQ("quote " + std::string((*quote)->price), c.expected);
        }
    }
}

TEST(JsonFrame, ALeadingTagIsReadOnlyWhereItLeads) {
    struct Case {
        const char* name;
        std::string_view input;
        std::string_view expected;  // the tag, or "none"
    };
    const Case cases[] = {
        {"compact", R"({"e":"trade","s":"BTCUSDT"})", "trade"},
        {"white space around", " { \"e\" :\t\"trade\" , \"s\":1}", "trade"},
        {"nothing after it is looked at", R"({"e":"trade", oops)", "trade"},
        {"another member first", R"({"s":"BTCUSDT","e":"trade"})", "none"},
        {"a key that only starts like it", R"({"ev":"trade"})", "none"},
        {"not a text", R"({"e":5})", "none"},
        {"an escaped text", R"({"e":"tr\u0061de"})", "none"},
        {"empty object", "{}", "none"},
        {"not an object", R"(["e","trade"])", "none"},
        {"cut short", R"({"e":"tra)", "none"},
        {"empty", "", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::leading_text(c.input, "e").value_or("none"), c.expected);
    }
}

}  // namespace
