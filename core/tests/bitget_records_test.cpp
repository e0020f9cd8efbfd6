// Bitget wire records on the shared record decoder: required and defaulted
// keys, the second keys of a field, null against absent, wrong kinds, the
// positional forms and the envelope read from text with its positions.
#include <gtest/gtest.h>

#include <functional>

#include "exchanges/bitget/records.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using bitget::from_data;

json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : json::Value();
}

// A decoder of one record kind, reporting only success or the error text, so
// one table covers every record.
using Decoder = std::function<std::optional<std::string>(json::Value&&)>;

template <class R>
Decoder decoder() {
    return [](json::Value&& value) -> std::optional<std::string> {
        auto decoded = from_data<R>(std::move(value));
        if (decoded) return std::nullopt;
        return decoded.error().to_string();
    };
}

TEST(BitgetRecords, DecodeFailuresNameTheFirstFault) {
    struct Case {
        std::string_view name;
        Decoder decode;
        std::string data;
        std::optional<std::string> error;  // absent: decodes
    };
    const Decoder order = decoder<bitget::RawOrder>();
    const Decoder orders = decoder<std::vector<bitget::RawOrder>>();
    const Decoder ticker = decoder<bitget::RawTicker>();
    const Decoder depth = decoder<bitget::RawDepth>();
    const Decoder mix_depth = decoder<bitget::RawMixDepth>();
    const Decoder pending = decoder<bitget::RawMixPending>();
    const Decoder asset = decoder<bitget::RawAsset>();
    const Decoder account = decoder<bitget::RawMixAccount>();
    const Decoder position = decoder<bitget::RawBitgetPosition>();
    const Decoder place = decoder<bitget::PlaceResult>();
    const Decoder batch = decoder<bitget::BatchOrdersResult>();
    const std::string fields = R"("orderId":"1","side":"buy","orderType":"limit","status":"live","size":"1")";
    const std::string_view e = "deserialization error: ";
    auto err = [&](std::string_view text) { return std::optional<std::string>(std::string(e) + std::string(text)); };
    const Case cases[] = {
        // Missing and duplicate fields, the second keys included.
        {"an order with its required keys", order, "{" + fields + "}", std::nullopt},
        {"required fields are reported in declaration order", order, R"({"orderType":"limit","status":"live","size":"1"})",
         err("missing field `orderId`")},
        {"the market as instId", order, "{" + fields + R"(,"instId":"BTCUSDT"})", std::nullopt},
        {"symbol and instId both", order, "{" + fields + R"(,"instId":"BTCUSDT","symbol":"BTCUSDT"})",
         err("duplicate field `symbol`")},
        {"the status as state", order, R"({"orderId":"1","side":"buy","orderType":"limit","state":"live","size":"1"})",
         std::nullopt},
        {"status and state both", order, "{" + fields + R"(,"state":"live"})", err("duplicate field `status`")},
        {"neither status nor state", order, R"({"orderId":"1","side":"buy","orderType":"limit","size":"1"})",
         err("missing field `status`")},
        {"clientOid and clientOId both", order, "{" + fields + R"(,"clientOid":"a","clientOId":"b"})",
         err("duplicate field `clientOid`")},
        {"coin and marginCoin both", asset, R"({"coin":"USDT","marginCoin":"USDT"})", err("duplicate field `coin`")},
        {"an asset without its coin", asset, R"({"available":"1"})", err("missing field `coin`")},
        {"a ticker without its volume", ticker, R"({"lastPr":"1","bidPr":"1","askPr":"1"})",
         err("missing field `baseVolume`")},
        {"a book without asks", depth, R"({"bids":[]})", err("missing field `asks`")},
        {"an account without its coin", account, R"({"available":"1"})", err("missing field `marginCoin`")},
        {"a position without leverage", position, R"({"symbol":"BTCUSDT","holdSide":"long","total":"1"})",
         err("missing field `leverage`")},
        // Null against absent.
        {"a null price", order, "{" + fields + R"(,"price":null})", err("invalid type: unit value, expected a string")},
        {"a null entrusted list", pending, R"({"entrustedList":null})", err("invalid type: unit value, expected a sequence")},
        {"an empty pending object", pending, "{}", std::nullopt},
        {"an empty batch result", batch, "{}", std::nullopt},
        {"an empty placement", place, "{}", std::nullopt},
        // Wrong kinds.
        {"a size as a number", order, R"({"orderId":"1","side":"buy","orderType":"limit","status":"live","size":1})",
         err("invalid type: integer `1`, expected a string")},
        {"a text where an order belongs", orders, R"(["1"])", err(R"(invalid type: string "1", expected struct RawOrder)")},
        {"a list where a book belongs", depth, "[]", err("invalid length 0, expected struct RawDepth with 3 elements")},
        {"a spot level of numbers", depth, R"({"bids":[[1,"2"]],"asks":[]})",
         err("invalid type: integer `1`, expected a string")},
        {"a futures level of numbers", mix_depth, R"({"bids":[[26346.5,0.16]],"asks":[["1","2"]]})", std::nullopt},
        {"a futures level of a boolean", mix_depth, R"({"bids":[[true,1]],"asks":[]})",
         err("invalid type: boolean `true`, expected a string or a number")},
        {"a level of three", depth, R"({"bids":[["1","2","3"]],"asks":[]})",
         err("invalid length 3, expected fewer elements in array")},
        {"a level of one", mix_depth, R"({"bids":[[1]],"asks":[]})", err("invalid length 1, expected an array of length 2")},
        {"the third order fails the list", orders, "[{" + fields + "},{" + fields + R"(},{"orderId":"3"}])",
         err("missing field `side`")},
        // Positional forms.
        {"an order of ten texts", order, R"(["BTCUSDT","1","c","buy","limit","live","1","0","2","0"])", std::nullopt},
        {"an order of the required seven", order, R"(["","1","","buy","limit","live","1"])", std::nullopt},
        {"an order short of its size", order, R"(["BTCUSDT","1","c","buy","limit","live"])",
         err("invalid length 6, expected struct RawOrder with 12 elements")},
        {"an order of twelve, fill price and filled total last", order,
         R"(["","1","","buy","limit","live","1","","","","5","0.5"])", std::nullopt},
        {"an order of thirteen", order, R"(["","1","","buy","limit","live","1","","","","","",""])",
         err("invalid length 13, expected fewer elements in array")},
        {"a ticker of four", ticker, R"(["1","2","3","4"])", std::nullopt},
        {"a ticker of three", ticker, R"(["1","2","3"])", err("invalid length 3, expected struct RawTicker with 5 elements")},
        {"an empty placement array", place, "[]", std::nullopt},
        {"unknown keys of any kind are skipped", order, "{" + fields + R"(,"x":null,"y":[1,{}],"feeDetail":{"a":1}})",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.decode(parsed(c.data)), c.error);
    }
}

TEST(BitgetRecords, FieldsHoldTheVenueTextsAndTheirDefaults) {
    auto order = from_data<bitget::RawOrder>(parsed(
        R"({"instId":"BTCUSDT","orderId":"7","clientOId":"c","side":"sell","orderType":"market","state":"filled","size":"1.50"})"));
    ASSERT_TRUE(order) << order.error().to_string();
    EXPECT_EQ(*order, (bitget::RawOrder{"BTCUSDT", "7", "c", "sell", "market", "filled", "1.50", "", "", "", "", ""}));

    auto asset = from_data<bitget::RawAsset>(parsed(R"({"marginCoin":"USDT","available":"5"})"));
    ASSERT_TRUE(asset);
    EXPECT_EQ(*asset, (bitget::RawAsset{"USDT", "5", ""}));

    auto book = from_data<bitget::RawMixDepth>(
        parsed(R"({"asks":[[26347.5,0.25],[26348,7]],"bids":[["1.10","2"]],"ts":"1695870968804"})"));
    ASSERT_TRUE(book) << book.error().to_string();
    using Level = std::pair<json::NumberText, json::NumberText>;
    EXPECT_EQ(book->asks, (std::vector<Level>{{{"26347.5"}, {"0.25"}}, {{"26348"}, {"7"}}}));
    EXPECT_EQ(book->bids, (std::vector<Level>{{{"1.10"}, {"2"}}}));

    auto results = from_data<bitget::BatchOrdersResult>(
        parsed(R"({"successList":[{"orderId":"1"}],"failureList":[{"clientOid":"b","errorMsg":"m","errorCode":"40762"}]})"));
    ASSERT_TRUE(results);
    EXPECT_EQ(results->successList, (std::vector<bitget::BatchSuccess>{{"1", ""}}));
    EXPECT_EQ(results->failureList, (std::vector<bitget::BatchFailure>{{"b", "m", "", "40762"}}));
}

TEST(BitgetRecords, TheEnvelopeReadsFromTextWithPositions) {
    struct Case {
        std::string_view name;
        std::string_view body;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"only the code", R"({"code":"00000"})", std::nullopt},
        {"only the message", R"({"msg":"x"})", "missing field `code` at line 1 column 11"},
        {"a numeric code", R"({"code":0})", "invalid type: integer `0`, expected a string at line 1 column 9"},
        {"a list", R"(["00000"])", std::nullopt},
        {"an empty list", "[]", "invalid length 0, expected struct Envelope with 3 elements at line 1 column 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto envelope = json::decode<bitget::Envelope>(c.body);
        EXPECT_EQ(envelope ? std::nullopt : std::optional<std::string>(envelope.error().text), c.error);
    }
    auto only_code = json::decode<bitget::Envelope>(R"({"code":"00000"})");
    ASSERT_TRUE(only_code);
    EXPECT_EQ(only_code->msg, "");
    EXPECT_TRUE(only_code->data.is_null());
}

}  // namespace
}  // namespace tolvan
