#include "encoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvan {
namespace {

TEST(Hex, LowerCaseHighNibbleFirst) {
    EXPECT_EQ(hex_encode(std::string_view("")), "");
    EXPECT_EQ(hex_encode(std::string_view("\x00\x01\x7f\x80\xab\xff", 6)), "00017f80abff");
    const std::uint8_t bytes[] = {0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(hex_encode(std::span<const std::uint8_t>(bytes)), "deadbeef");
}

// RFC 4648 section 10, plus inputs that reach symbols 62 and 63.
struct Base64Case {
    std::string_view bytes, standard, url;
};
const Base64Case kBase64Cases[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff", "+/8=", "-_8"},
    {"\xfb\xef\xbe", "++++", "----"},
    {"\xff\xff\xff\xff", "/////w==", "_____w"},
    {std::string_view("\x00\x00", 2), "AAA=", "AAA"},
};

TEST(Base64, EncodesAndDecodesPublishedVectors) {
    for (const Base64Case& c : kBase64Cases) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(base64_encode(c.bytes), c.standard);
        EXPECT_EQ(base64url_encode(c.bytes), c.url);
        EXPECT_EQ(base64_decode(c.standard), std::string(c.bytes));
        EXPECT_EQ(base64url_decode(c.url), std::string(c.bytes));
    }
}

TEST(Base64, RoundTripsEveryTailLength) {
    std::string bytes;
    for (int length = 0; length < 70; ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
        EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
        bytes.push_back(static_cast<char>(length * 37 + 11));
    }
}

TEST(Base64, StandardDecodeIsStrict) {
    const std::string_view refused[] = {
        "Zg",         // padding missing
        "Zg=",        // length not a multiple of four
        "Zg===",      // too much padding
        "Z===",       // three padding symbols
        "====",       // padding only
        "Zg==Zg==",   // padding before the end
        "Zm=v",       // padding inside the last quad
        "Zh==",       // unused bits of the last symbol set
        "Zm9=",       // unused bits of the last symbol set
        "Zm 9v",      // white space inside
        " Zm9v",      // white space before (trimming is the caller's choice)
        "Zm9v\n",     // line break after
        "Zm-v",       // URL-safe symbol
        "Zm_v",       // URL-safe symbol
        "Zm9\xC3",    // byte outside ASCII
        std::string_view("Zm\0v", 4),
    };
    for (std::string_view text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base64_decode(text), std::nullopt);
    }
}

TEST(Base64, UrlSafeDecodeIsStrict) {
    const std::string_view refused[] = {
        "Zg==",  // padding is not used in this form
        "Zm9v=",
        "Z",     // a lone symbol carries no whole byte
        "Zm9vY",
        "Zh",    // unused bits set
        "Zm9",   // unused bits set
        "+/8",   // standard alphabet
        "Zm 9",
    };
    for (std::string_view text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base64url_decode(text), std::nullopt);
    }
}

TEST(Base64, DecodeIntoSizesOutputExactly) {
    std::string out;
    ASSERT_TRUE(base64_decode_into("Zm9vYmE=", out));
    EXPECT_EQ(out, "fooba");
    EXPECT_FALSE(base64_decode_into("Zm9vYmE", out));
}

TEST(PercentEncoding, KeepsUnreservedAndEscapesEveryOtherByte) {
    struct Case {
        std::string_view input, encoded;
    };
    const Case cases[] = {
        {"", ""},
        {"AZaz09-_.~", "AZaz09-_.~"},
        {" ", "%20"},
        {"+", "%2B"},
        {"a&b=c", "a%26b%3Dc"},
        {"BTC/USDT", "BTC%2FUSDT"},
        {"100%", "100%25"},
        {"*'()!", "%2A%27%28%29%21"},
        {"é", "%C3%A9"},
        {"€", "%E2%82%AC"},
        {std::string_view("\x00\x7f\xff", 3), "%00%7F%FF"},
        {"[\"1\",\"2\"]", "%5B%221%22%2C%222%22%5D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(percent_encode(c.input), c.encoded);
    }
}

TEST(Query, JoinsEncodedPairsInOrder) {
    EXPECT_EQ(build_query({}), "");
    EXPECT_EQ(build_query({{"b", "1"}, {"a", "2"}}), "b=1&a=2");
    EXPECT_EQ(build_query({{"symbol", "BTC/USDT"}, {"note", "a b+c"}}), "symbol=BTC%2FUSDT&note=a%20b%2Bc");
    EXPECT_EQ(build_query({{"key with space", ""}, {"x", "&="}}), "key%20with%20space=&x=%26%3D");
    // Binance's signed-request example is exactly such a query.
    const std::vector<QueryPair> pairs = {
        {"symbol", "LTCBTC"}, {"side", "BUY"},         {"type", "LIMIT"},
        {"timeInForce", "GTC"}, {"quantity", "1"},     {"price", "0.1"},
        {"recvWindow", "5000"}, {"timestamp", "1499827319559"},
    };
    EXPECT_EQ(build_query(pairs),
              "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000"
              "&timestamp=1499827319559");
}

}  // namespace
}  // namespace tolvan
