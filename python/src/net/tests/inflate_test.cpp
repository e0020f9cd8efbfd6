// gzip inflate and the text of binary frames.
#include "inflate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tolvan::net {
namespace {

std::span<const unsigned char> bytes(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(DecodeBinaryFrame, TextsGzipAndRefusals) {
    using namespace std::string_view_literals;
    const struct {
        const char* name;
        std::string_view payload;
        std::optional<std::string> text;
    } cases[] = {
        {"gzip member", "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\x54\xb2\x32\xac\x05\x00\xaf\xac\x1b\x56\x07\x00\x00\x00"sv,
         R"({"a":1})"},
        {"gzip of multi-byte UTF-8",
         "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x38\xbc\x32\x27\x27\x5f\xe1\xc3\xfc\x19\x0d\x00\x32\x2c\x27\x8d\x0b\x00\x00\x00"sv,
         "h\xc3\xa9llo \xf0\x9f\x98\x80"},
        {"gzip checksum wrong", "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\x54\xb2\x32\xac\x05\x00\xaf\xac\x1b\x57\x07\x00\x00\x00"sv,
         std::nullopt},
        {"gzip cut short", "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\x54\xb2\x32\xac\x05\x00"sv, std::nullopt},
        {"gzip of invalid UTF-8", "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xfb\x0f\x00\x00\x00\x00\xff\x01\x00\x00\x00"sv,
         std::nullopt},
        {"gzip magic then garbage", "\x1f\x8bnot deflate"sv, std::nullopt},
        {"gzip magic alone", "\x1f\x8b"sv, std::nullopt},
        {"plain text", "pong", "pong"},
        {"empty", "", ""},
        {"one magic byte is a text", "\x1f"sv, "\x1f"},
        {"invalid bytes", "\xff\xfe"sv, std::nullopt},
        {"4-byte character", "\xf0\x9f\x98\x80"sv, "\xf0\x9f\x98\x80"},
        {"overlong", "\xc0\x80"sv, std::nullopt},
        {"surrogate", "\xed\xa0\x80"sv, std::nullopt},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80"sv, std::nullopt},
        {"truncated sequence", "a\xe2\x82"sv, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_binary_frame(bytes(c.payload)), c.text) << c.name;
}

}  // namespace
}  // namespace tolvan::net
