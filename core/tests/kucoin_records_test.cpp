// KuCoin wire records: defaults, type refusals, the array form and the
// failure texts users read.
#include <gtest/gtest.h>

#include "exchanges/kucoin/records.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using namespace kucoin;

// A record from JSON text, through the dynamic value as replies' "data" is read.
template <class T>
Result<T> read(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return fail(ExchangeError::deserialization(value.error().text));
    return from_data<T>(std::move(*value));
}

// An order of the four required keys, the others at their defaults.
RawOrder minimal_order(std::string id, std::string side, std::string type, std::string size) {
    RawOrder order;
    order.id = std::move(id);
    order.side = std::move(side);
    order.type = std::move(type);
    order.size = std::move(size);
    return order;
}

Result<RawOrder> bad_order(std::string text) { return fail(ExchangeError::deserialization(std::move(text))); }

TEST(KucoinRecords, OrdersRead) {
    struct Case {
        std::string_view name;
        std::string_view input;
        Result<RawOrder> expected;
    };
    const Case cases[] = {
        {"only the required keys", R"({"id":"1","side":"buy","type":"limit","size":"2"})",
         minimal_order("1", "buy", "limit", "2")},
        {"every key, unknown ones ignored",
         R"({"id":"1","clientOid":"c","symbol":"BTC-USDT","side":"sell","type":"market","size":"2","dealSize":"1",)"
         R"("price":"3","isActive":true,"cancelExist":true,"extra":[1]})",
         RawOrder{"1", "c", "BTC-USDT", "sell", "market", "2", "1", "3", true, true}},
        {"a size as a number", R"({"id":"1","side":"buy","type":"limit","size":1})",
         bad_order("invalid type: integer `1`, expected a string")},
        {"a null client id", R"({"id":"1","clientOid":null,"side":"buy","type":"limit","size":"1"})",
         bad_order("invalid type: unit value, expected a string")},
        {"no side", R"({"id":"1","type":"limit","size":"1"})", bad_order("missing field `side`")},
        {"an active flag as text", R"({"id":"1","side":"buy","type":"limit","size":"1","isActive":"true"})",
         bad_order("invalid type: string \"true\", expected a boolean")},
        // The position of the first required field missing, as every venue's records report it.
        {"the array form stopping before a defaulted field", R"(["x"])",
         bad_order("invalid length 3, expected struct RawOrder with 10 elements")},
        {"the array form stopping at a required field", R"(["x","c","s"])",
         bad_order("invalid length 3, expected struct RawOrder with 10 elements")},
        {"the array form with the required fields", R"(["x","","","buy","limit","1"])",
         minimal_order("x", "buy", "limit", "1")},
        {"too long an array", R"(["1","","","buy","limit","1","","",false,false,0])",
         bad_order("invalid length 11, expected fewer elements in array")},
        {"a text", R"("x")", bad_order("invalid type: string \"x\", expected struct RawOrder")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read<RawOrder>(c.input), c.expected);
    }
}

TEST(KucoinRecords, OtherRecordsRead) {
    const auto bad = [](std::string text) { return ExchangeError::deserialization(std::move(text)); };
    EXPECT_EQ(read<RawStats>(R"({"last":"1","buy":"2","sell":"3","vol":"4"})"), (RawStats{0, "1", "2", "3", "4"}));
    EXPECT_EQ(read<RawStats>(R"({"time":1.5,"last":"1","buy":"2","sell":"3","vol":"4"})"),
              fail(bad("invalid type: floating point `1.5`, expected i64")));
    EXPECT_EQ(read<RawDepth>(R"({"bids":[],"asks":[["1","2"]]})"),
              (RawDepth{0, "", {}, {{"1", "2"}}}));
    EXPECT_EQ(read<RawDepth>(R"({"bids":[["1"]],"asks":[]})"),
              fail(bad("invalid length 1, expected an array of length 2")));
    EXPECT_EQ(read<RawAccount>(R"(["USDT"])"), (RawAccount{"USDT", "", ""}));
    EXPECT_EQ(read<RawAccount>("[]"), fail(bad("invalid length 0, expected struct RawAccount with 3 elements")));
    EXPECT_EQ(read<RawAccount>(R"(["a","b","c","d"])"), fail(bad("invalid length 4, expected fewer elements in array")));
    EXPECT_EQ(read<MultiResult>(R"(["1"])"), (MultiResult{"1", "", ""}));
    EXPECT_EQ(read<MultiResult>("[]"), MultiResult{});
    EXPECT_EQ(read<OrderPage>(R"({"currentPage":1,"items":[]})"), OrderPage{});
    EXPECT_EQ(read<OrderPage>("[]"), fail(bad("invalid length 0, expected struct OrderPage with 1 element")));
    EXPECT_EQ(read<RawKuPosition>(R"({"symbol":"XBTUSDTM","currentQty":"1"})"),
              fail(bad("invalid type: string \"1\", expected f64")));
    EXPECT_EQ(read<RawKuPosition>(R"({"symbol":"XBTUSDTM","currentQty":2})"),
              (RawKuPosition{"XBTUSDTM", 2, 0, 0, 0, 0, false}));
    EXPECT_EQ(read<BulletToken>(R"({"token":"t"})"), (BulletToken{"t", {}}));
    EXPECT_EQ(read<BulletToken>(R"({"token":"t","instanceServers":[{}]})"), fail(bad("missing field `endpoint`")));
}

TEST(KucoinRecords, EnvelopesReadFromText) {
    struct Case {
        std::string_view name;
        std::string_view input;
        std::string_view error;
    };
    const Case cases[] = {
        {"a duplicate code", R"({"code":"1","code":"2"})", "duplicate field `code` at line 1 column 18"},
        {"an array too short", R"([])", "invalid length 0, expected struct Envelope with 3 elements at line 1 column 2"},
        {"not an object", R"(7)", "invalid type: integer `7`, expected struct Envelope at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto envelope = json::decode<Envelope>(c.input);
        ASSERT_FALSE(envelope.has_value());
        EXPECT_EQ(envelope.error().text, c.error);
    }
}

}  // namespace
}  // namespace tolvan
