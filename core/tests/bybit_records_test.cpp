// The Bybit wire records taken from an already parsed "result": required and
// defaulted keys, the JSON kind each field accepts, which failure is reported
// first, and the texts users read.
#include <gtest/gtest.h>

#include <functional>

#include "exchanges/bybit/records.hpp"

namespace tolvan::bybit {
namespace {

// "ok" or the failure text of one decode from the parsed text.
template <json::Record R>
std::function<std::string(std::string_view)> one() {
    return [](std::string_view text) -> std::string {
        auto value = json::parse(text);
        if (!value) return "unparsable test input: " + value.error().text;
        auto decoded = from_record<R>(std::move(*value));
        if (decoded) return "ok";
        EXPECT_EQ(decoded.error().kind(), ExchangeError::Kind::Deserialization);
        return decoded.error().text();
    };
}

constexpr std::string_view kFullOrder =
    R"({"symbol":"ETHUSDT","orderId":"1","orderLinkId":"c","side":"Buy","orderType":"Limit",)"
    R"("orderStatus":"New","qty":"1","cumExecQty":"0","price":"2","avgPrice":""})";
constexpr std::string_view kFullPosition =
    R"({"symbol":"BTCUSDT","side":"Buy","size":"1","avgPrice":"2","markPrice":"3","leverage":"10",)"
    R"("unrealisedPnl":"0","tradeMode":1})";

TEST(BybitRecords, DecodeFailuresNameTheProblem) {
    struct Case {
        std::string_view name;
        std::string_view input;
        std::function<std::string(std::string_view)> decode;
        std::string_view expected;
    };
    const Case cases[] = {
        // Missing: the first required key in declared order; defaults never
        // reported.
        {"ticker list", "{}", one<TickerList>(), "missing field `list`"},
        {"ticker", R"({"lastPrice":"1","bid1Price":"1","ask1Price":"1"})", one<RawTicker>(),
         "missing field `volume24h`"},
        {"ticker, several missing", R"({"volume24h":"1"})", one<RawTicker>(), "missing field `lastPrice`"},
        {"kline list", "{}", one<KlineList>(), "missing field `list`"},
        {"book without u", R"({"b":[],"a":[]})", one<RawDepth>(), "missing field `u`"},
        {"book without a", R"({"u":1,"b":[]})", one<RawDepth>(), "missing field `a`"},
        {"create", R"({"orderLinkId":"x"})", one<CreateResult>(), "missing field `orderId`"},
        {"order list", "{}", one<OrderList>(), "missing field `list`"},
        {"order without orderId", R"({"side":"Buy","orderType":"Limit","orderStatus":"New","qty":"1"})",
         one<RawOrder>(), "missing field `orderId`"},
        {"order without qty", R"({"orderId":"1","side":"Buy","orderType":"Limit","orderStatus":"New"})",
         one<RawOrder>(), "missing field `qty`"},
        {"wallet", "{}", one<WalletBalance>(), "missing field `list`"},
        {"wallet account", R"({"accountType":"UNIFIED"})", one<WalletAccount>(), "missing field `coin`"},
        {"coin", R"({"walletBalance":"1"})", one<CoinBalance>(), "missing field `coin`"},
        {"batch", "{}", one<BatchCreateResult>(), "missing field `list`"},
        {"leg outcome", R"({"msg":"OK"})", one<LegOutcome>(), "missing field `code`"},
        {"positions", "{}", one<PositionList>(), "missing field `list`"},
        {"position", R"({"symbol":"BTCUSDT"})", one<RawBybitPosition>(), "missing field `side`"},
        // Keys match exactly: another letter case is another key.
        {"order with OrderId", R"({"OrderId":"1","side":"Buy","orderType":"Limit","orderStatus":"New","qty":"1"})",
         one<RawOrder>(), "missing field `orderId`"},
        // Texts only from strings; null is not absence.
        {"ticker price as number", R"({"lastPrice":1.5,"bid1Price":"1","ask1Price":"1","volume24h":"1"})",
         one<RawTicker>(), "invalid type: floating point `1.5`, expected a string"},
        {"order price null", R"({"orderId":"1","side":"Buy","orderType":"Limit","orderStatus":"New","qty":"1","price":null})",
         one<RawOrder>(), "invalid type: unit value, expected a string"},
        {"position size as number",
         R"({"symbol":"BTCUSDT","side":"Buy","size":1,"avgPrice":"2","markPrice":"3","leverage":"10","unrealisedPnl":"0"})",
         one<RawBybitPosition>(), "invalid type: integer `1`, expected a string"},
        {"order id as number", R"({"orderId":1})", one<CreateResult>(), "invalid type: integer `1`, expected a string"},
        {"kline row holding a number", R"({"list":[["1",2]]})", one<KlineList>(),
         "invalid type: integer `2`, expected a string"},
        {"kline list of texts", R"({"list":["1"]})", one<KlineList>(), R"(invalid type: string "1", expected a sequence)"},
        // Integers only from integers within their range.
        {"u negative", R"({"u":-1,"b":[],"a":[]})", one<RawDepth>(), "invalid value: integer `-1`, expected u64"},
        {"ts null", R"({"u":1,"ts":null,"b":[],"a":[]})", one<RawDepth>(), "invalid type: unit value, expected i64"},
        {"ts text", R"({"u":1,"ts":"1","b":[],"a":[]})", one<RawDepth>(), R"(invalid type: string "1", expected i64)"},
        {"ts with fraction", R"({"u":1,"ts":1.0,"b":[],"a":[]})", one<RawDepth>(),
         "invalid type: floating point `1.0`, expected i64"},
        {"tradeMode text", R"({"symbol":"BTCUSDT","side":"Buy","size":"1","avgPrice":"2","markPrice":"3","leverage":"10","unrealisedPnl":"0","tradeMode":"1"})",
         one<RawBybitPosition>(), R"(invalid type: string "1", expected i64)"},
        {"leg code text", R"({"code":"0"})", one<LegOutcome>(), R"(invalid type: string "0", expected i64)"},
        // Levels are pairs of texts.
        {"level of three", R"({"u":1,"b":[["1","2","3"]],"a":[]})", one<RawDepth>(),
         "invalid length 3, expected fewer elements in array"},
        {"level of one", R"({"u":1,"b":[["1"]],"a":[]})", one<RawDepth>(), "invalid length 1, expected an array of length 2"},
        {"level holding a number", R"({"u":1,"b":[["1",2]],"a":[]})", one<RawDepth>(),
         "invalid type: integer `2`, expected a string"},
        // Order of failures: a type failure beats a missing key, and among
        // type failures the key that sorts first is reported.
        {"wrong avgPrice and no orderId", R"({"avgPrice":5,"side":"Buy"})", one<RawOrder>(),
         "invalid type: integer `5`, expected a string"},
        {"two wrong keys", R"({"side":1,"avgPrice":true})", one<RawOrder>(),
         "invalid type: boolean `true`, expected a string"},
        {"a bad element ends its list", R"({"list":[{"lastPrice":"1","bid1Price":"1","ask1Price":"1","volume24h":"1"},{}]})",
         one<TickerList>(), "missing field `lastPrice`"},
        // Not a record at all: the record is named.
        {"null result", "null", one<TickerList>(), "invalid type: unit value, expected struct TickerList"},
        {"number result", "5", one<RawDepth>(), "invalid type: integer `5`, expected struct RawDepth"},
        {"text result", R"("x")", one<OrderList>(), R"(invalid type: string "x", expected struct OrderList)"},
        {"boolean result", "true", one<WalletBalance>(), "invalid type: boolean `true`, expected struct WalletBalance"},
        {"list of texts", R"({"list":["x"]})", one<PositionList>(),
         R"(invalid type: string "x", expected struct RawBybitPosition)"},
        {"coin list of numbers", R"({"list":[{"coin":[1]}]})", one<WalletBalance>(),
         "invalid type: integer `1`, expected struct CoinBalance"},
        {"batch of nulls", R"({"list":[null]})", one<BatchCreateResult>(),
         "invalid type: unit value, expected struct CreateResult"},
        // What decodes: extras of any kind are skipped, empty lists and
        // defaulted keys are fine, and the extreme u64 is kept.
        {"full order", kFullOrder, one<RawOrder>(), "ok"},
        {"full position", kFullPosition, one<RawBybitPosition>(), "ok"},
        {"ticker with an object extra", R"({"lastPrice":"1","bid1Price":"1","ask1Price":"1","volume24h":"1","x":{"y":null}})",
         one<RawTicker>(), "ok"},
        {"empty lists", R"({"list":[]})", one<TickerList>(), "ok"},
        {"empty kline list", R"({"list":[]})", one<KlineList>(), "ok"},
        {"rows of any length", R"({"list":[[],["1","2","3","4","5","6","7","8"]]})", one<KlineList>(), "ok"},
        {"largest u", R"({"u":18446744073709551615,"b":[],"a":[]})", one<RawDepth>(), "ok"},
        {"empty texts for required fields", R"({"orderId":"","side":"","orderType":"","orderStatus":"","qty":""})",
         one<RawOrder>(), "ok"},
        {"ext info without list", "{}", one<LegOutcomes>(), "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.decode(c.input), c.expected);
    }
}

TEST(BybitRecords, FieldsHoldTheVenueTextsAndTheirDefaults) {
    auto order = from_record<RawOrder>(json::parse(kFullOrder).value());
    ASSERT_TRUE(order);
    EXPECT_EQ(*order, (RawOrder{"ETHUSDT", "1", "c", "Buy", "Limit", "New", "1", "0", "2", ""}));
    auto bare = from_record<RawOrder>(
        json::parse(R"({"orderId":"7","side":"Sell","orderType":"Market","orderStatus":"Filled","qty":"3"})").value());
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (RawOrder{"", "7", "", "Sell", "Market", "Filled", "3", "", "", ""}));

    auto depth = from_record<RawDepth>(json::parse(R"({"s":"BTCUSDT","u":9,"b":[["1","2"]],"a":[]})").value());
    ASSERT_TRUE(depth);
    EXPECT_EQ(*depth, (RawDepth{9, 0, {{"1", "2"}}, {}}));

    auto position = from_record<RawBybitPosition>(json::parse(kFullPosition).value());
    ASSERT_TRUE(position);
    EXPECT_EQ(*position, (RawBybitPosition{"BTCUSDT", "Buy", "1", "2", "3", "10", "0", 1}));
    auto cross = from_record<RawBybitPosition>(
        json::parse(R"({"symbol":"X","side":"","size":"0","avgPrice":"","markPrice":"","leverage":"","unrealisedPnl":""})")
            .value());
    ASSERT_TRUE(cross);
    EXPECT_EQ(cross->tradeMode, 0);

    auto created = from_record<CreateResult>(json::parse(R"({"orderId":"1321003749386327552"})").value());
    ASSERT_TRUE(created);
    EXPECT_EQ(*created, (CreateResult{"1321003749386327552", ""}));

    auto coin = from_record<CoinBalance>(json::parse(R"({"coin":"btc","walletBalance":"1.5","locked":"0.5"})").value());
    ASSERT_TRUE(coin);
    EXPECT_EQ(*coin, (CoinBalance{"btc", "", "0.5", "1.5"}));

    auto outcomes = from_record<LegOutcomes>(
        json::parse(R"({"list":[{"code":0,"msg":"OK"},{"code":170213,"msg":"Order does not exist."},{"code":1}]})")
            .value());
    ASSERT_TRUE(outcomes);
    EXPECT_EQ(outcomes->list, (std::vector<LegOutcome>{{0, "OK"}, {170213, "Order does not exist."}, {1, ""}}));
}

}  // namespace
}  // namespace tolvan::bybit
