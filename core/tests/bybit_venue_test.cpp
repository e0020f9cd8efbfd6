// Bybit venue knowledge that needs no connection: symbols both ways, the
// interval map, the signing recipe against the venue's published plaintexts,
// the signing timestamp, the reply envelope and the meaning of return codes.
#include <gtest/gtest.h>

#include <limits>

#include "exchanges/bybit/venue.hpp"
#include "support/fakes.hpp"

namespace tolvan::bybit {
namespace {

TEST(BybitSymbols, VenueTextIsBaseThenQuote) {
    EXPECT_EQ(symbol_text(Symbol::make("btc", "usdt")), "BTCUSDT");
    EXPECT_EQ(symbol_text(Symbol::make("ETH", "")), "ETH");
}

TEST(BybitSymbols, VenueTextSplitsAtTheFirstKnownQuoteThatLeavesABase) {
    struct Case {
        std::string_view text;
        std::string_view base;
        std::string_view quote;
    };
    const Case cases[] = {
        {"ETHUSDT", "ETH", "USDT"},  {"BTCUSDC", "BTC", "USDC"}, {"ETHBTC", "ETH", "BTC"},
        {"BTCUSD", "BTC", "USD"},    {"BTCEUR", "BTC", "EUR"},   {"USDCUSDT", "USDC", "USDT"},
        {"USDT", "USDT", ""},        {"XUSD", "X", "USD"},       {"BTC", "BTC", ""},
        {"SOLJPY", "SOLJPY", ""},    {"ETH", "ETH", ""},         {"", "", ""},
        // The suffixes are matched case-sensitively; Symbol upper-cases after.
        {"btcusdt", "BTCUSDT", ""},
        // A four-letter quote is tried first: never BTCUS/DT or BTCU/SDT.
        {"BTCUSDTUSD", "BTCUSDT", "USD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_symbol(c.text), Symbol::make(c.base, c.quote));
    }
}

TEST(BybitIntervals, OursMapToTheVenuesAndOthersPassUnchanged) {
    struct Case {
        std::string_view ours;
        std::string_view sent;
    };
    const Case cases[] = {
        {"1m", "1"},   {"3m", "3"},     {"5m", "5"},     {"15m", "15"}, {"30m", "30"}, {"1h", "60"},
        {"2h", "120"}, {"4h", "240"},   {"6h", "360"},   {"12h", "720"}, {"1d", "D"},   {"1w", "W"},
        {"1M", "M"},
        // Anything else goes as given for the venue to judge: never read as
        // another interval.
        {"2d", "2d"},  {"D", "D"},      {"60", "60"},    {"1H", "1H"},  {"", ""},      {"1m ", "1m "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ours);
        EXPECT_EQ(interval_text(c.ours), c.sent);
    }
}

TEST(BybitCategory, EachMarketKindHasItsCategory) {
    EXPECT_EQ(category_of(MarketKind::Spot), "spot");
    EXPECT_EQ(category_of(MarketKind::UsdMFutures), "linear");
    EXPECT_EQ(category_of(MarketKind::CoinMFutures), "inverse");
    EXPECT_EQ(category_of(MarketKind::Margin), "spot");
}

// The plaintexts are the venue's ("Integration Guidance": key XXXXXXXXXX,
// receive window 5000, the GET query at 1658384314791) with the secret
// 22582BD0CFF14C41EDBF1AB98506286D. The expected signatures were computed
// apart from this code, with Python's hmac and hashlib:
//   hmac.new(secret, b"1658384314791XXXXXXXXXX5000category=option&...", sha256).hexdigest()
TEST(BybitSigning, SignsTimestampKeyWindowAndPayload) {
    constexpr std::string_view kSecret = "22582BD0CFF14C41EDBF1AB98506286D";
    constexpr std::string_view kKey = "XXXXXXXXXX";
    struct Case {
        std::string_view name;
        std::int64_t timestamp;
        std::uint64_t recv_window;
        std::string_view payload;
        std::string_view signature;
    };
    const Case cases[] = {
        {"GET query", 1658384314791, 5000, "category=option&symbol=BTC-29JUL22-25000-C",
         "6ffe92d55e809d8723ee51ed95f03ba8174b905fcdfc37542d56aa0d03b8ffbc"},
        {"POST body of a spot limit buy", 1658385579423, 5000,
         R"({"category":"spot","orderType":"Limit","price":"15600","qty":"0.1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})",
         "243989bd642dabd9469167c4198880c829df31a8b64ca6c94694b3cbabbf9c00"},
        // An empty payload (a GET without query) signs the three fields alone:
        // hmac.new(secret, b"1658384314791XXXXXXXXXX5000", sha256).
        {"empty payload", 1658384314791, 5000, "",
         "a616c7d1de2eb5ea7332e1945bb16a61c5e7131b20182af91f881acabc91adce"},
        // The window is signed as decimal text, as it is sent.
        {"window 10000", 1658384314791, 10000, "category=option&symbol=BTC-29JUL22-25000-C",
         "94d30b5e4fba9109b094301b2ca13c55ce56a377dcec23c46b27dce9f9a1fac7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rest_signature(kSecret, c.timestamp, kKey, c.recv_window, c.payload), c.signature);
    }
}

TEST(BybitSigning, TimestampIsTheClockPlusTheOffsetHeldAtTheRangeEdges) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(signing_timestamp(1658384314791, 0), 1658384314791);
    EXPECT_EQ(signing_timestamp(1658384314791, -791), 1658384314000);
    EXPECT_EQ(signing_timestamp(0, -5), -5);
    EXPECT_EQ(signing_timestamp(std::numeric_limits<std::uint64_t>::max(), 0), kMax);
    EXPECT_EQ(signing_timestamp(static_cast<std::uint64_t>(kMax), 1), kMax);
    EXPECT_EQ(signing_timestamp(static_cast<std::uint64_t>(kMax), -1), kMax - 1);
    EXPECT_EQ(signing_timestamp(0, kMin), kMin);
}

// ---- Replies ------------------------------------------------------------------

// "<code>: <result>" or the error's text.
std::string decoded(std::string_view body) {
    auto envelope = decode_envelope(body);
    if (!envelope) return envelope.error().to_string();
    return std::to_string(envelope->retCode) + ": " + envelope->result.dump();
}

TEST(BybitEnvelope, DecodesTheWrapperWithItsCodeAndResult) {
    struct Case {
        std::string_view body;
        std::string_view expected;
    };
    const Case cases[] = {
        {R"({"retCode":0,"retMsg":"OK","result":{"a":1},"retExtInfo":{},"time":1671017382656})", R"(0: {"a":1})"},
        {R"({"retCode":0})", "0: null"},
        {R"({"retCode":10001,"retMsg":"x","result":{}})", "10001: {}"},
        {R"({"result":[1,2],"retCode":0,"x":1,"x":{"y":[]}})", "0: [1,2]"},
        {" \n{\"retCode\":0,\"result\":\"r\"}\t", R"(0: "r")"},
        // The code must be a JSON integer within i64.
        {R"({"retCode":"0","result":{}})",
         R"(deserialization error: invalid type: string "0", expected i64 at line 1 column 14)"},
        {R"({"retCode":0.0})", "deserialization error: invalid type: floating point `0.0`, expected i64 at line 1 column 14"},
        {R"({"retCode":1e3})",
         "deserialization error: invalid type: floating point `1000.0`, expected i64 at line 1 column 14"},
        {R"({"retCode":9223372036854775808})",
         "deserialization error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
        {R"({"retMsg":"OK"})", "deserialization error: missing field `retCode` at line 1 column 15"},
        {R"({"retCode":0,"retMsg":1})",
         "deserialization error: invalid type: integer `1`, expected a string at line 1 column 23"},
        {R"({"retCode":0,"retCode":0})", "deserialization error: duplicate field `retCode` at line 1 column 22"},
        {R"({"retCode":0,"result":1,"result":2})", "deserialization error: duplicate field `result` at line 1 column 32"},
        {R"({"retCode":0} x)", "deserialization error: trailing characters at line 1 column 15"},
        {"null", "deserialization error: invalid type: unit value, expected struct Envelope at line 1 column 4"},
        {R"("OK")", R"(deserialization error: invalid type: string "OK", expected struct Envelope at line 1 column 4)"},
        {"", "deserialization error: EOF while parsing a value at line 1 column 0"},
        {"<html>", "deserialization error: expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(decoded(c.body), c.expected);
    }
}

TEST(BybitErrorTable, ReturnCodesMapByMeaning) {
    struct Case {
        std::string_view code;
        std::string_view message;
        ExchangeError expected;
    };
    const Case cases[] = {
        // 10001 is a parameter error, not an authentication failure.
        {"10001", "Request parameter error",
         ExchangeError::venue("10001", "Request parameter error")},
        {"10001", "", ExchangeError::venue("10001", "")},
        {"10003", "API key is invalid.", ExchangeError::authentication_failed("API key is invalid.")},
        {"10004", "error sign!", ExchangeError::authentication_failed("error sign!")},
        {"10005", "Permission denied", ExchangeError::authentication_failed("Permission denied")},
        {"10007", "User authentication failed.",
         ExchangeError::authentication_failed("User authentication failed.")},
        {"10010", "Unmatched IP", ExchangeError::authentication_failed("Unmatched IP")},
        {"33004", "Your api key has expired",
         ExchangeError::authentication_failed("Your api key has expired")},
        {"-2015", "Your api key has expired",
         ExchangeError::authentication_failed("Your api key has expired")},
        {"10006", "Too many visits!", ExchangeError::rate_limited(std::nullopt)},
        {"10018", "Exceeded the IP Rate Limit.", ExchangeError::rate_limited(std::nullopt)},
        {"110001", "Order does not exist", ExchangeError::not_found("Order does not exist")},
        {"170213", "Order does not exist.", ExchangeError::not_found("Order does not exist.")},
        // Lack of funds whatever the message says.
        {"110004", "anything", ExchangeError::insufficient_balance()},
        {"110007", "ab not enough for new order", ExchangeError::insufficient_balance()},
        {"170131", "Insufficient balance.", ExchangeError::insufficient_balance()},
        // Everything else is the venue's code and message; the REST path
        // never says OrderRejected.
        {"-1", "request expired", ExchangeError::venue("-1", "request expired")},
        {"10002", "invalid request, please check your server timestamp",
         ExchangeError::venue("10002", "invalid request, please check your server timestamp")},
        {"110017", "Reduce-only rule not satisfied",
         ExchangeError::venue("110017", "Reduce-only rule not satisfied")},
        {"-9223372036854775808", "m", ExchangeError::venue("-9223372036854775808", "m")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(error_table().error(c.code, c.message), c.expected);
    }
}

TEST(BybitErrorTable, RateLimitKeepsTheAdvisedWait) {
    EXPECT_EQ(error_table().error("10006", "Too many visits!", Duration{2, 0}).to_string(),
              "rate limited (retry after 2.0s)");
    EXPECT_EQ(error_table().error("10006", "Too many visits!").to_string(), "rate limited");
}

}  // namespace
}  // namespace tolvan::bybit
