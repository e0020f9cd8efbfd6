// Whole-text UTF-8 validation, as frames from the network are judged.
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tolvan {
namespace {

using namespace std::string_view_literals;

TEST(IsValidUtf8, AcceptsWellFormedTextsOnly) {
    const struct Case {
        const char* name;
        std::string_view input;
        bool expected;
    } cases[] = {
        {"empty", ""sv, true},
        {"ASCII with a NUL", "a\0b"sv, true},
        {"every sequence length", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"sv, true},
        {"lowest and highest code points of each length", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"sv, true},
        {"last before the surrogates, first after", "\xed\x9f\xbf\xee\x80\x80"sv, true},
        {"overlong two bytes", "\xc0\x80"sv, false},
        {"overlong two bytes, C1 lead", "\xc1\xbf"sv, false},
        {"overlong three bytes", "\xe0\x9f\xbf"sv, false},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf"sv, false},
        {"surrogate", "\xed\xa0\x80"sv, false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80"sv, false},
        {"lead byte F5", "\xf5\x80\x80\x80"sv, false},
        {"lead byte FF", "\xff"sv, false},
        {"lone continuation byte", "a\x80"sv, false},
        {"truncated at the end", "a\xe2\x82"sv, false},
        {"truncated before ASCII", "\xe2\x82" "a"sv, false},
        {"bad byte after valid text", "\xc3\xa9\xfe"sv, false},
        {"long ASCII runs, then a sequence", "abcdefghijklmnopqrstuvwxyz\xc3\xa9"sv, true},
        {"bad byte between ASCII runs", "abcdefgh\xc3\xa9ijklmnop\xffqrstuvwx"sv, false},
        {"a sequence across eight-byte steps", "abcdefg\xc3\xa9hijklmnop"sv, true},
        {"truncated after a long ASCII run", "abcdefghijklmnop\xe2\x82"sv, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.input), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
