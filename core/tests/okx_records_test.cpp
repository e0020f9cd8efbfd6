// OKX wire records decoded from a reply's "data" value: required and
// defaulted keys, texts only, unknown keys skipped, the failure texts.
#include <gtest/gtest.h>

#include <functional>

#include "exchanges/okx/records.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using okx::list_from_data;

json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : json::Value();
}

// A decoder of one record kind as a list, reporting only success or the
// error text, so one table covers every record.
using Decoder = std::function<std::optional<std::string>(json::Value&&)>;

template <class R>
Decoder decoder() {
    return [](json::Value&& value) -> std::optional<std::string> {
        auto decoded = list_from_data<R>(std::move(value));
        if (decoded) return std::nullopt;
        return decoded.error().to_string();
    };
}

TEST(OkxRecords, DecodeFailuresNameTheFirstFault) {
    struct Case {
        std::string_view name;
        Decoder decode;
        std::string data;
        std::optional<std::string> error;  // absent: decodes
    };
    const Decoder ticker = decoder<okx::RawTicker>();
    const Decoder depth = decoder<okx::RawDepth>();
    const Decoder balance = decoder<okx::RawBalance>();
    const Decoder order = decoder<okx::RawOrder>();
    const Decoder place = decoder<okx::PlaceResult>();
    const Decoder algo = decoder<okx::AlgoResult>();
    const Decoder position = decoder<okx::RawOkxPosition>();
    const std::string order_fields = R"("ordId":"1","side":"buy","ordType":"limit","state":"live","sz":"1")";
    const Case cases[] = {
        {"a ticker figure given as a number", ticker, R"([{"last":1,"bidPx":"1","askPx":"1","vol24h":"1"}])",
         "deserialization error: invalid type: integer `1`, expected a string"},
        {"the same figure as a text", ticker, R"([{"last":"1","bidPx":"1","askPx":"1","vol24h":"1"}])", std::nullopt},
        {"a ticker without its volume", ticker, R"([{"last":"1","bidPx":"1","askPx":"1"}])",
         "deserialization error: missing field `vol24h`"},
        {"an order without a price", order, "[{" + order_fields + "}]", std::nullopt},
        {"an order whose price is null", order, "[{" + order_fields + R"(,"px":null}])",
         "deserialization error: invalid type: unit value, expected a string"},
        {"an empty order id satisfies the required field", order,
         R"([{"ordId":"","side":"buy","ordType":"limit","state":"live","sz":"1"}])", std::nullopt},
        {"a differently cased id key is unknown", order,
         R"([{"ordID":"1","side":"buy","ordType":"limit","state":"live","sz":"1"}])",
         "deserialization error: missing field `ordId`"},
        {"the earlier missing field is named", order, R"([{"ordType":"limit","state":"live","sz":"1"}])",
         "deserialization error: missing field `ordId`"},
        {"unknown keys of any kind are skipped", order,
         "[{" + order_fields + R"(,"linkedAlgoOrd":{"algoId":""},"attachAlgoOrds":[],"x":null,"y":false}])",
         std::nullopt},
        {"data that is an object", order, R"({"ordId":"1"})",
         "deserialization error: invalid type: map, expected a sequence"},
        {"a text where an order belongs", order, R"(["1"])",
         R"(deserialization error: invalid type: string "1", expected struct RawOrder)"},
        {"the third element fails the whole list", order,
         "[{" + order_fields + "},{" + order_fields + R"(},{"ordId":"3"}])",
         "deserialization error: missing field `side`"},
        {"an empty leg object", place, R"([{}])", std::nullopt},
        {"an empty algo leg object", algo, R"([{}])", std::nullopt},
        {"a leg code given as a number", place, R"([{"sCode":0}])",
         "deserialization error: invalid type: integer `0`, expected a string"},
        {"a book level of numbers", depth, R"([{"bids":[[1,"2"]],"asks":[]}])",
         "deserialization error: invalid type: integer `1`, expected a string"},
        {"book levels of four texts, and empty", depth, R"([{"bids":[["1","2","0","4"]],"asks":[[]]}])",
         std::nullopt},
        {"a level that is no list", depth, R"([{"bids":["1"],"asks":[]}])",
         R"(deserialization error: invalid type: string "1", expected a sequence)"},
        {"a book without asks", depth, R"([{"bids":[]}])", "deserialization error: missing field `asks`"},
        {"a balance with no currencies", balance, R"([{"details":[]}])", std::nullopt},
        {"a balance without details", balance, R"([{"totalEq":"1"}])",
         "deserialization error: missing field `details`"},
        {"a currency without its code", balance, R"([{"details":[{"availBal":"1"}]}])",
         "deserialization error: missing field `ccy`"},
        {"a position without its margin mode", position,
         R"([{"instId":"BTC-USDT-SWAP","pos":"1","lever":"5","upl":"0"}])",
         "deserialization error: missing field `mgnMode`"},
        {"a position lacking instId and pos names instId", position, R"([{"lever":"5","upl":"0","mgnMode":"cross"}])",
         "deserialization error: missing field `instId`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.decode(parsed(c.data)), c.error);
    }
}

TEST(OkxRecords, FieldsHoldTheVenueTextsAndTheirDefaults) {
    auto orders = list_from_data<okx::RawOrder>(
        parsed(R"([{"instId":" BTC-USDT ","ordId":"7","side":"Buy","ordType":"limit","state":"live","sz":"1.50",)"
             R"("ordId":"8"}])"));
    ASSERT_TRUE(orders) << orders.error().to_string();
    // Texts are kept as sent; a repeated key gives its last value.
    EXPECT_EQ(orders->front(), (okx::RawOrder{" BTC-USDT ", "8", "", "Buy", "limit", "live", "1.50", "", "", ""}));

    auto legs = list_from_data<okx::PlaceResult>(parsed(R"([{},{"ordId":"1","clOrdId":"c","sCode":"0","sMsg":"ok"}])"));
    ASSERT_TRUE(legs);
    EXPECT_EQ(*legs, (std::vector<okx::PlaceResult>{{}, {"1", "c", "0", "ok"}}));

    auto books = list_from_data<okx::RawDepth>(parsed(R"([{"asks":[["1","2","0","4"]],"bids":[[]],"seqId":5}])"));
    ASSERT_TRUE(books);
    EXPECT_EQ(books->front(), (okx::RawDepth{{{}}, {{"1", "2", "0", "4"}}, "", 5u}));
    // The sequence id is an integer, read leniently: written as text it is none.
    auto texted = list_from_data<okx::RawDepth>(parsed(R"([{"asks":[],"bids":[],"ts":"1","seqId":"5"}])"));
    ASSERT_TRUE(texted);
    EXPECT_EQ(texted->front(), (okx::RawDepth{{}, {}, "1", std::nullopt}));

    auto empty = list_from_data<okx::RawTicker>(parsed("[]"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto one = okx::record_from_value<okx::RawBalance>(parsed(R"({"details":[{"ccy":"BTC"}]})"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->details, (std::vector<okx::CoinDetail>{{"BTC", "", ""}}));
}

}  // namespace
}  // namespace tolvan
