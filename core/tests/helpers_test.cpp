#include "exchanges/helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "event.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using testing::http_reply;

const std::string kEighteenSpaces(18, ' ');

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

// ---- Routing and order-path refusals ------------------------------------------

TEST(CheckMarketRouted, PassesServedMarketsAndNamesTheOthers) {
    const std::string tail = " is not routed by this client; the request would reach" + kEighteenSpaces +
                             "a different market than the one asked for";
    struct Case {
        MarketKind market;
        std::vector<MarketKind> allowed;
        std::optional<std::string> message;  // absent: routed
    };
    const std::vector<Case> cases = {
        {MarketKind::Spot, {MarketKind::Spot}, std::nullopt},
        {MarketKind::Margin, {MarketKind::Spot, MarketKind::Margin}, std::nullopt},
        {MarketKind::UsdMFutures, {MarketKind::Spot}, "Binance: USD-margined (linear) futures" + tail},
        {MarketKind::Spot, {MarketKind::UsdMFutures}, "Binance: the spot market" + tail},
        {MarketKind::CoinMFutures, {}, "Binance: coin-margined (inverse) futures" + tail},
        {MarketKind::Margin, {MarketKind::Spot, MarketKind::CoinMFutures}, "Binance: the margin market" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(variant_name(c.market));
        const Result<void> routed = check_market_routed("Binance", c.market, c.allowed);
        if (!c.message) {
            EXPECT_TRUE(routed.has_value());
            continue;
        }
        ASSERT_FALSE(routed.has_value());
        EXPECT_EQ(routed.error(), ExchangeError::venue("unsupported", *c.message));
    }
    EXPECT_TRUE(check_market_routed("Binance", MarketKind::Spot, {MarketKind::UsdMFutures, MarketKind::Spot}));
}

TEST(UnsupportedOnOrderPath, NamesVenueFeatureAndReason) {
    const ExchangeError error = unsupported_on_order_path("Kraken", "post-only", "the batch endpoint has no flag");
    EXPECT_EQ(error.to_string(),
              "exchange error (code unsupported): Kraken: post-only cannot be expressed on this order path "
              "(the batch endpoint has no flag);" +
                  kEighteenSpaces + "sending the order without it would place a different order than requested");
}

// ---- Reply status --------------------------------------------------------------

TEST(CheckHttpStatus, MapsOnlyUndecodableReplies) {
    const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
    const std::string decode = "expected value at line 1 column 1";
    struct Case {
        std::string name;
        std::uint16_t status;
        std::string body;
        Result<int> decoded;
        Result<int> expected;
    };
    const std::string two_byte = repeat("é", 250);
    const std::string split_at_200 = std::string(199, 'a') + "😀" + std::string(50, 'b');
    const std::string exactly_200 = repeat("€", 200);
    const std::vector<Case> cases = {
        {"success passes", 500, html, 7, 7},
        {"other errors pass", 502, html, fail(ExchangeError::timeout()), fail(ExchangeError::timeout())},
        {"502 HTML body", 502, html, fail(ExchangeError::deserialization(decode)),
         fail(ExchangeError::venue("502", html))},
        {"300 is outside 2xx", 300, "moved", fail(ExchangeError::deserialization(decode)),
         fail(ExchangeError::venue("300", "moved"))},
        {"199 is outside 2xx", 199, "", fail(ExchangeError::deserialization(decode)),
         fail(ExchangeError::venue("199", ""))},
        {"299 keeps the decode message", 299, "{", fail(ExchangeError::deserialization(decode)),
         fail(ExchangeError::deserialization(decode + " (body: {)"))},
        {"250 two-byte characters cut after 200", 200, two_byte, fail(ExchangeError::deserialization(decode)),
         fail(ExchangeError::deserialization(decode + " (body: " + repeat("é", 200) + "...)"))},
        {"a four-byte 200th character is kept whole", 200, split_at_200,
         fail(ExchangeError::deserialization(decode)),
         fail(ExchangeError::deserialization(decode + " (body: " + std::string(199, 'a') + "😀...)"))},
        {"200 characters shown whole", 200, exactly_200, fail(ExchangeError::deserialization(decode)),
         fail(ExchangeError::deserialization(decode + " (body: " + exactly_200 + ")"))},
        {"201 characters cut", 201, exactly_200 + "x", fail(ExchangeError::deserialization(decode)),
         fail(ExchangeError::deserialization(decode + " (body: " + exactly_200 + "...)"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<int> result = check_http_status(http_reply(c.status, c.body), c.decoded);
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (result) {
            EXPECT_EQ(*result, *c.expected);
        } else {
            EXPECT_EQ(result.error(), c.expected.error());
        }
    }
    EXPECT_EQ(undecodable_reply_error(http_reply(502, html), ExchangeError::deserialization(decode)).to_string(),
              "exchange error (code 502): " + html);
}

// ---- Retry-After -----------------------------------------------------------------

TEST(RetryAfter, ReadsSecondsFromTheFirstHeader) {
    struct Case {
        std::vector<Header> headers;
        std::optional<Duration> expected;
    };
    auto one = [](std::string value) { return std::vector<Header>{{"retry-after", std::move(value)}}; };
    const std::vector<Case> cases = {
        {one("2"), Duration{2, 0}},
        {one(" 1.5 "), Duration{1, 500'000'000}},
        {one("\t7\t"), Duration{7, 0}},
        {one("+3"), Duration{3, 0}},
        {one(".5"), Duration{0, 500'000'000}},
        {one("5."), Duration{5, 0}},
        {one("2e1"), Duration{20, 0}},
        {one("0.1"), Duration{0, 100'000'000}},
        {one("1.999999999999"), Duration{2, 0}},
        {one("6e-10"), Duration{0, 1}},
        {one("4e-10"), Duration{0, 0}},
        {one("1e-400"), Duration{0, 0}},
        {one("-1e-400"), Duration{0, 0}},
        {one("-0"), Duration{0, 0}},
        {one("-0.0"), Duration{0, 0}},
        {one("18446744073709549568"), Duration{18446744073709549568u, 0}},
        {one("18446744073709551616"), std::nullopt},
        {one("1e30"), std::nullopt},
        {one("1e400"), std::nullopt},
        {one("-1"), std::nullopt},
        {one("inf"), std::nullopt},
        {one("-Infinity"), std::nullopt},
        {one("NaN"), std::nullopt},
        {one("Wed, 21 Oct 2015 07:28:00 GMT"), std::nullopt},
        {one(""), std::nullopt},
        {one("  "), std::nullopt},
        {one("."), std::nullopt},
        {one("1e"), std::nullopt},
        {one("0x10"), std::nullopt},
        {one("1 000"), std::nullopt},
        {{{"retry-after", "abc"}, {"retry-after", "5"}}, std::nullopt},
        {{{"content-type", "text/plain"}, {"Retry-After", "3"}, {"retry-after", "9"}}, Duration{3, 0}},
        {{{"RETRY-AFTER", "4"}}, Duration{4, 0}},
        {{{"x-retry-after", "4"}, {"retry-after-ms", "5"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers.empty() ? std::string("no headers") : c.headers.front().second);
        EXPECT_EQ(retry_after(http_reply(429, "", c.headers)), c.expected);
    }
}

// ---- Decimals and book levels ------------------------------------------------------

TEST(ParseDecimal, TrimsThenReadsPlainOrScientific) {
    struct Case {
        std::string input;
        std::string text;  // the value's text form, scale included
    };
    const std::vector<Case> cases = {
        {"  42.10  ", "42.10"},
        {"1e-3", "0.001"},
        {"2E-4", "0.0002"},
        {"\t-7\n", "-7"},
        {"\u00a00.5\u3000", "0.5"},
        {"0.00000001", "0.00000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const Result<Decimal> parsed = parse_decimal(c.input);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
        EXPECT_EQ(parsed->to_string(), c.text);
    }
    EXPECT_EQ(parse_decimal(" 42.10 ")->scale(), 2u);
    EXPECT_EQ(parse_decimal("1.5e3").value(), dec("1500"));
}

TEST(ParseDecimal, FailureQuotesTheUntrimmedInput) {
    struct Case {
        std::string input;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", R"(deserialization error: invalid decimal "": Invalid decimal: empty)"},
        {"   ", R"(deserialization error: invalid decimal "   ": Invalid decimal: empty)"},
        {"\n", R"(deserialization error: invalid decimal "\n": Invalid decimal: empty)"},
        {" 1.2.3 ", R"(deserialization error: invalid decimal " 1.2.3 ": Invalid decimal: two decimal points)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const Result<Decimal> parsed = parse_decimal(c.input);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().kind(), ExchangeError::Kind::Deserialization);
        EXPECT_EQ(parsed.error().to_string(), c.message);
    }
}

TEST(DecimalText, ShortestPlainFormWithOneZero) {
    struct Case {
        std::string_view input;
        std::string_view text;
    };
    const Case cases[] = {
        {"1.500", "1.5"}, {"100", "100"}, {"0.0001000", "0.0001"}, {"0.000", "0"}, {"-0", "0"},
        {"-0.00", "0"},   {"-2.50", "-2.5"}, {"1e-3", "0.001"},   {"12E2", "1200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(decimal_text(parse_decimal(c.input).value()), c.text);
    }
}

TEST(ParseF64Text, ReadsNumbersAndNamesWhyOthersFail) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string_view input;
        std::optional<double> value;
        std::string_view reason;
    };
    const Case cases[] = {
        {"17055.5", 17055.5, ""},
        {"+2", 2, ""},
        {"-0.5e1", -5, ""},
        {"1E3", 1000, ""},
        {".5", 0.5, ""},
        {"5.", 5, ""},
        {"inf", kInf, ""},
        {"-Infinity", -kInf, ""},
        // Beyond the double range: rounded as a float parser does.
        {"1e400", kInf, ""},
        {"-1e400", -kInf, ""},
        {"1e-400", 0, ""},
        {"", std::nullopt, "cannot parse float from empty string"},
        {"+", std::nullopt, "invalid float literal"},
        {"+-1", std::nullopt, "invalid float literal"},
        {" 1", std::nullopt, "invalid float literal"},
        {"1 ", std::nullopt, "invalid float literal"},
        {"0x10", std::nullopt, "invalid float literal"},
        {"1,5", std::nullopt, "invalid float literal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto parsed = read_f64_text(c.input);
        if (c.value) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(*parsed, *c.value);
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error(), c.reason);
        }
    }
    EXPECT_TRUE(std::isnan(read_f64_text("NaN").value()));
}

TEST(ParseLevelPairs, KeepsOrderAndStopsAtTheFirstBadText) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const Pairs good = {{"100.5", "2"}, {"101", "0.250"}};
    const auto levels = parse_level_pairs(good);
    ASSERT_TRUE(levels.has_value());
    EXPECT_EQ(*levels, (std::vector<BookLevel>{{dec("100.5"), dec("2")}, {dec("101"), dec("0.250")}}));
    EXPECT_EQ(levels->at(1).quantity.scale(), 3u);

    EXPECT_EQ(parse_level_pairs(Pairs{})->size(), 0u);
    // The price is read before the quantity, and the first failure is the result.
    EXPECT_EQ(parse_level_pairs(Pairs{{"1", "2"}, {"", "1.2.3"}}).error(), parse_decimal("").error());
    EXPECT_EQ(parse_level_pairs(Pairs{{"1", "1.2.3"}, {"", "2"}}).error(), parse_decimal("1.2.3").error());
}

TEST(ParseDecimals, FillsEveryTargetOrStopsAtTheFirstBadText) {
    Decimal a;
    Decimal b;
    const std::pair<std::string_view, Decimal*> good[] = {{" 1.50", &a}, {"2e-2", &b}};
    ASSERT_TRUE(parse_decimals(good).has_value());
    EXPECT_EQ(a.to_string(), "1.50");
    EXPECT_EQ(b.to_string(), "0.02");
    Decimal c = dec("7");
    const std::pair<std::string_view, Decimal*> bad[] = {{"3", &a}, {"x", &b}, {"4", &c}};
    EXPECT_EQ(parse_decimals(bad), fail(parse_decimal("x").error()));
    EXPECT_EQ(c.to_string(), "7");
}

// Levels as frames carry them, read straight from the frame's text.
struct Levels {
    std::vector<LevelText> b;
    static constexpr std::string_view json_name = "Levels";
    static constexpr json::FieldSpec json_fields[] = {json::field<&Levels::b>("b")};
};

TEST(LevelTexts, ReadTwoTextsOfEachLevelThenTheirDecimals) {
    struct Case {
        const char* name;
        std::string body;
        std::string expected;  // the levels' text form, or the error's
    };
    const auto read = [](std::string_view body) -> std::string {
        auto levels = json::to_result(json::decode<Levels>(body));
        if (!levels) return levels.error().to_string();
        auto parsed = parse_level_texts(levels->b);
        if (!parsed) return parsed.error().to_string();
        std::string out;
        for (const BookLevel& level : *parsed) out += to_text(level) + ";";
        return out;
    };
    const std::string level_1_2 = to_text(BookLevel{dec("1"), dec("2")}) + ";";
    const Case cases[] = {
        {"compact", R"({"b":[["100.5","2"],["99","0.10"]]})",
         to_text(BookLevel{dec("100.5"), dec("2")}) + ";" + to_text(BookLevel{dec("99"), dec("0.10")}) + ";"},
        {"empty", R"({"b":[]})", ""},
        {"white space", "{\"b\":[ [ \"1\" ,\n\"2\" ] ]}", level_1_2},
        {"elements past the quantity", R"({"b":[["1","2","0",4,{"x":[]}]]})", level_1_2},
        {"UTF-8 in a text", R"({"b":[["1","2 €"]]})", parse_decimal("2 €").error().to_string()},
        {"a bad decimal", R"({"b":[["1","2"],["x","3"]]})", parse_decimal("x").error().to_string()},
        {"one text", R"({"b":[["1"]]})",
         "deserialization error: invalid length 1, expected an array of price and quantity at line 1 column 11"},
        {"no texts", R"({"b":[[]]})",
         "deserialization error: invalid length 0, expected an array of price and quantity at line 1 column 8"},
        {"not an array", R"({"b":[{"p":"1"}]})",
         "deserialization error: invalid type: map, expected an array of price and quantity at line 1 column 6"},
        {"a price as a number", R"({"b":[[1,"2"]])",
         "deserialization error: invalid type: integer `1`, expected a string at line 1 column 8"},
        {"an escaped quantity", R"({"b":[["1","\u0032"]]})",
         R"(deserialization error: invalid value: string "2", expected a string without escapes at line 1 column 19)"},
        {"a trailing comma", R"({"b":[["1","2",]]})", "deserialization error: trailing comma at line 1 column 16"},
        {"cut short", R"({"b":[["1","2")", "deserialization error: EOF while parsing a list at line 1 column 14"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.body), c.expected);
    }
}

TEST(ParseDepthLevels, ReadsStringPairsAndNamesWhatIsMissing) {
    const auto levels = [](std::string_view text) {
        json::Value value = json::parse(text).value();
        return parse_depth_levels(*value.as_array());
    };
    const auto good = levels(R"([["100.5","2","ignored",7],["99","0.10"]])");
    ASSERT_TRUE(good.has_value()) << good.error().to_string();
    EXPECT_EQ(*good, (std::vector<BookLevel>{{dec("100.5"), dec("2")}, {dec("99"), dec("0.10")}}));
    EXPECT_EQ(good->at(1).quantity.scale(), 2u);
    EXPECT_EQ(levels("[]")->size(), 0u);

    struct Case {
        std::string json;
        ExchangeError error;
    };
    const std::vector<Case> cases = {
        {R"([["100.5"]])", ExchangeError::deserialization("depth quantity missing")},
        {R"([[100.5,"2"]])", ExchangeError::deserialization("depth price missing")},
        {R"([["x","2"]])", parse_decimal("x").error()},
        {R"([["1",2]])", ExchangeError::deserialization("depth quantity missing")},
        {R"([["1",null]])", ExchangeError::deserialization("depth quantity missing")},
        {R"([[]])", ExchangeError::deserialization("depth price missing")},
        {R"([{"price":"1","qty":"2"}])", ExchangeError::deserialization("depth level not an array")},
        {R"(["1"])", ExchangeError::deserialization("depth level not an array")},
        // The price is read before the quantity's presence is checked.
        {R"([["x"]])", parse_decimal("x").error()},
        // The first failure ends the conversion.
        {R"([["1","2"],["1"],[1,"2"]])", ExchangeError::deserialization("depth quantity missing")},
        {R"([["1","y"]])", parse_decimal("y").error()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto result = levels(c.json);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(parse_decimal("x").error().kind(), ExchangeError::Kind::Deserialization);
}

// ---- Positions --------------------------------------------------------------------

TEST(FindPositionForSymbol, TakesTheFirstByteEqualMatch) {
    auto position = [](std::string_view base, PositionSide side, std::string_view quantity) {
        Position p;
        p.symbol = Symbol::make(base, "USDT");
        p.side = side;
        p.quantity = dec(quantity);
        return p;
    };
    const Position btc_long = position("BTC", PositionSide::Long, "1");
    const Position eth = position("ETH", PositionSide::Long, "3");
    const Position btc_short = position("BTC", PositionSide::Short, "2");
    const std::vector<Position> positions = {eth, btc_long, btc_short};

    EXPECT_EQ(find_position_for_symbol(positions, Symbol::make("BTC", "USDT")), btc_long);
    EXPECT_EQ(find_position_for_symbol(positions, Symbol::make("ETH", "USDT")), eth);
    EXPECT_EQ(find_position_for_symbol(positions, Symbol::make("SOL", "USDT")), std::nullopt);
    EXPECT_EQ(find_position_for_symbol(positions, Symbol{"btc", "usdt"}), std::nullopt);
    EXPECT_EQ(find_position_for_symbol({}, Symbol::make("BTC", "USDT")), std::nullopt);
}

// ---- Text helpers -------------------------------------------------------------------

TEST(TextHelpers, TrimPrefixAndWellFormednessRespectUtf8) {
    struct TrimCase {
        std::string input;
        std::string expected;
    };
    const std::vector<TrimCase> trims = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"\u2003a b\u00a0", "a b"},
        {"\u00e9", "\u00e9"},
        {"x\xc2", "x\xc2"},    // a truncated sequence is not white space
        {"\xa0 x", "\xa0 x"},  // nor is a stray continuation byte
        // Printable ASCII at both ends needs no trimming; one white end does.
        {"a \t b", "a \t b"},
        {"42 ", "42"},
        {"\n42", "42"},
        {"~\x7f", "~\x7f"},  // DEL is no white space
        {"1\u3000", "1"},
    };
    for (const TrimCase& c : trims) {
        SCOPED_TRACE(quoted(c.input));
        EXPECT_EQ(trim_whitespace(c.input), c.expected);
    }

    struct PrefixCase {
        std::string input;
        std::size_t chars;
        std::string expected;
    };
    const std::vector<PrefixCase> prefixes = {
        {"abc", 0, ""},
        {"abc", 5, "abc"},
        {"é€😀x", 3, "é€😀"},
        {"é€😀x", 2, "é€"},
        {"\xff\xfe" "a", 2, "\xff\xfe"},  // malformed bytes count one each
        {"\xe2\x82", 1, "\xe2"},
    };
    for (const PrefixCase& c : prefixes) {
        SCOPED_TRACE(quoted(c.input));
        EXPECT_EQ(utf8_prefix(c.input, c.chars), c.expected);
    }
}

}  // namespace
}  // namespace tolvan

// ---- Venue number texts --------------------------------------------------------------

namespace tolvan {
namespace {

TEST(VenueNumberTexts, IntegersReadWholeWithTheirReason) {
    using Read = std::expected<std::int64_t, std::string_view>;
    struct Case {
        std::string_view text;
        Read expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"+42", 42},
        {"-42", -42},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::unexpected("number too large to fit in target type")},
        {"-9223372036854775809", std::unexpected("number too small to fit in target type")},
        {"99999999999999999999999", std::unexpected("number too large to fit in target type")},
        {"", std::unexpected("cannot parse integer from empty string")},
        {"-", std::unexpected("invalid digit found in string")},
        {"+", std::unexpected("invalid digit found in string")},
        {"+-1", std::unexpected("invalid digit found in string")},
        {" 1", std::unexpected("invalid digit found in string")},
        {"1.0", std::unexpected("invalid digit found in string")},
        {"1e3", std::unexpected("invalid digit found in string")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_i64_text(c.text), c.expected);
    }
}

TEST(VenueNumberTexts, UpdateIdsReadWholeOrAsZero) {
    struct Case {
        std::string_view text;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"1698303884584", 1698303884584},
        {"+7", 7},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", 0},
        {"-1", 0},
        {"", 0},
        {"+", 0},
        {"1.5", 0},
        {" 1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_u64_or_zero(c.text), c.expected);
    }
}

TEST(CandleFromTexts, TimeAndFloatsThroughTheCandleChecks) {
    struct Case {
        std::string_view name;
        std::vector<std::string> row;
        std::optional<std::string> error;  // absent: a candle
    };
    const Case cases[] = {
        {"six texts", {"1656604800000", "37834.5", "37849.5", "37773.5", "37773.5", "428.3462"}, std::nullopt},
        {"later texts ignored", {"1", "1", "2", "0.5", "1", "0", "junk"}, std::nullopt},
        {"five texts", {"1", "1", "1", "1", "1"}, "kline row too short"},
        {"a time with a fraction", {"1.5", "1", "1", "1", "1", "1"}, "kline ts not an integer: invalid digit found in string"},
        {"an empty volume", {"1", "1", "1", "1", "1", ""}, "kline field not a number: cannot parse float from empty string"},
        {"NaN", {"1", "NaN", "1", "1", "1", "1"}, "invalid candle: open, high, low, close must all be finite"},
        {"high below low", {"1", "1", "1", "2", "1", "1"}, "invalid candle: high must be >= low"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto candle = candle_from_texts(c.row);
        if (c.error) {
            EXPECT_EQ(candle, fail(ExchangeError::deserialization(*c.error)));
        } else {
            ASSERT_TRUE(candle) << candle.error().to_string();
            EXPECT_EQ(candle->timestamp(), std::stoll(c.row[0]));
        }
    }
}

TEST(VenueNumberTexts, WireDecimalsAreShortestPlainText) {
    struct Case {
        std::string_view value;
        std::string_view text;
    };
    const Case cases[] = {
        {"1.500", "1.5"}, {"100", "100"},     {"0.0001000", "0.0001"}, {"0.000", "0"},
        {"-0.00", "0"},   {"-2.50", "-2.5"},  {"1e-3", "0.001"},       {"12.0e3", "12000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(decimal_text(Decimal::parse_any(c.value).value()), c.text);
    }
}

TEST(ClosingOrder, FlattensTheFirstPositionOfTheMarket) {
    const Symbol btc = Symbol::make("BTC", "USDT");
    const Symbol eth = Symbol::make("ETH", "USDT");
    auto position = [](Symbol symbol, PositionSide side, std::string_view quantity) {
        Position p;
        p.symbol = std::move(symbol);
        p.side = side;
        p.quantity = Decimal::parse(quantity).value();
        return p;
    };
    auto closing = [&](Side side, std::string_view quantity) {
        OrderRequest r;
        r.symbol = btc;
        r.side = side;
        r.order_type = OrderType::Market;
        r.quantity = Decimal::parse(quantity).value();
        r.reduce_only = true;
        return r;
    };
    struct Case {
        std::string_view name;
        std::vector<Position> positions;
        Result<OrderRequest> expected;
    };
    const Case cases[] = {
        {"a long position is sold", {position(btc, PositionSide::Long, "1.50")}, closing(Side::Sell, "1.50")},
        {"a short position is bought, other markets passed over",
         {position(eth, PositionSide::Long, "9"), position(btc, PositionSide::Short, "2"),
          position(btc, PositionSide::Long, "3")},
         closing(Side::Buy, "2")},
        {"nothing to close", {position(eth, PositionSide::Long, "9")},
         fail(ExchangeError::not_found("no open position for BTC/USDT"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(closing_order(c.positions, btc), c.expected);
    }
}

}  // namespace
}  // namespace tolvan

namespace tolvan {
namespace {

TEST(VenueNumberTexts, FloatsReadAsAFloatParserReadsThem) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    using Read = std::expected<double, std::string_view>;
    struct Case {
        std::string_view text;
        Read expected;
    };
    const Case cases[] = {
        {"17055.5", 17055.5},
        {"+2", 2.0},
        {"-0.5e1", -5.0},
        {"1E3", 1000.0},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e-400", 0.0},
        {"", std::unexpected("cannot parse float from empty string")},
        {"+", std::unexpected("invalid float literal")},
        {"+-1", std::unexpected("invalid float literal")},
        {" 1", std::unexpected("invalid float literal")},
        {"1 ", std::unexpected("invalid float literal")},
        {"true", std::unexpected("invalid float literal")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_f64_text(c.text), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
