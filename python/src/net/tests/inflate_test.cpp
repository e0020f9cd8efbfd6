// gzip inflate and the text of binary frames.
#include "inflate.hpp"
#include "support/gzip.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvan::net {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using Decoded = std::expected<std::string, FrameRefusal>;
using testing::gzip;

std::span<const unsigned char> bytes(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

Decoded refused(FrameRefusal why) { return std::unexpected(why); }

TEST(DecodeBinaryFrame, TextsGzipAndRefusals) {
    const std::string member = gzip(R"({"a":1})");
    const std::string two_members = gzip(R"({"a":)") + gzip("1}");
    const struct {
        const char* name;
        std::string payload;
        Decoded text;
    } cases[] = {
        {"gzip member",
         std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\x54\xb2\x32\xac\x05\x00\xaf\xac\x1b\x56\x07\x00\x00\x00"sv),
         R"({"a":1})"},
        {"gzip of multi-byte UTF-8",
         std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x38\xbc\x32\x27\x27\x5f\xe1\xc3\xfc\x19\x0d\x00\x32\x2c\x27\x8d\x0b\x00\x00\x00"sv),
         "h\xc3\xa9llo \xf0\x9f\x98\x80"},
        {"gzip checksum wrong",
         std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\x54\xb2\x32\xac\x05\x00\xaf\xac\x1b\x57\x07\x00\x00\x00"sv),
         refused(FrameRefusal::BadGzip)},
        {"gzip cut short", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\x54\xb2\x32\xac\x05\x00"sv),
         refused(FrameRefusal::BadGzip)},
        {"gzip of invalid UTF-8",
         std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xfb\x0f\x00\x00\x00\x00\xff\x01\x00\x00\x00"sv),
         refused(FrameRefusal::NotText)},
        {"gzip magic then garbage", "\x1f\x8bnot deflate", refused(FrameRefusal::BadGzip)},
        {"gzip magic alone", "\x1f\x8b", refused(FrameRefusal::BadGzip)},
        // Every member is inflated, in order; only whole members may follow.
        {"two members", two_members, R"({"a":1})"},
        {"three members, one empty", gzip("ab") + gzip("") + gzip("c"), "abc"},
        {"a member split across two", gzip("\xc3") + gzip("\xa9"), "\xc3\xa9"},
        {"a member, then a text", member + "x", refused(FrameRefusal::BadGzip)},
        {"a member, then zero bytes", member + std::string(8, '\0'), refused(FrameRefusal::BadGzip)},
        {"a member, then the magic alone", member + "\x1f\x8b", refused(FrameRefusal::BadGzip)},
        {"a member, then one cut short", member + member.substr(0, member.size() - 1), refused(FrameRefusal::BadGzip)},
        {"a member, then a damaged one", two_members.substr(0, two_members.size() - 5) + "\x00\x00\x00\x00\x00"s,
         refused(FrameRefusal::BadGzip)},
        {"plain text", "pong", "pong"},
        {"empty", "", ""},
        {"one magic byte is a text", "\x1f", "\x1f"},
        {"invalid bytes", "\xff\xfe", refused(FrameRefusal::NotText)},
        {"4-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"overlong", "\xc0\x80", refused(FrameRefusal::NotText)},
        {"surrogate", "\xed\xa0\x80", refused(FrameRefusal::NotText)},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", refused(FrameRefusal::NotText)},
        {"truncated sequence", "a\xe2\x82", refused(FrameRefusal::NotText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_binary_frame(bytes(c.payload)), c.text);
    }
}

// The cap holds for the whole inflated text, however it is split into
// members, and a bomb stops at the cap instead of filling memory.
TEST(DecodeBinaryFrame, InflatedTextStopsAtTheCap) {
    const std::string mib(1u << 20, '\0');
    const struct {
        const char* name;
        std::string payload;
        std::size_t cap;
        Decoded text;
    } cases[] = {
        {"exactly at the cap", gzip("hello world"), 11, "hello world"},
        {"one byte past it", gzip("hello world"), 10, refused(FrameRefusal::TooLarge)},
        {"empty member, no room", gzip(""), 0, ""},
        {"members each under it, together past it", gzip("hello ") + gzip("world"), 10,
         refused(FrameRefusal::TooLarge)},
        {"members together at it", gzip("hello ") + gzip("world"), 11, "hello world"},
        {"plain text past it", "hello world", 10, refused(FrameRefusal::TooLarge)},
        // About 17 KiB of gzip that would inflate to 17 MiB.
        {"a bomb under the real cap", gzip(mib, 17), kMaxMessageBytes, refused(FrameRefusal::TooLarge)},
        {"a bomb in many members", [&] {
             std::string payload;
             for (int i = 0; i < 17; ++i) payload += gzip(mib);
             return payload;
         }(),
         kMaxMessageBytes, refused(FrameRefusal::TooLarge)},
        {"sixteen MiB, just at the real cap", gzip(mib, 16), kMaxMessageBytes, std::string(16u << 20, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_binary_frame(bytes(c.payload), c.cap), c.text);
    }
}

// A body inflated as it arrives: every split of the input, down to single
// bytes, gives the same text or the same cause.
TEST(StreamInflater, PiecesOfAnySizeGiveOneVerdictWithItsCause) {
    using Coding = StreamInflater::Coding;
    // One line per outcome, so that a mismatch reads as a diff.
    using Outcome = std::string;
    const auto failed = [](InflateError why) -> Outcome {
        switch (why) {
            case InflateError::Damaged: return "damaged";
            case InflateError::EndsEarly: return "ends early";
            case InflateError::BytesAfterEnd: return "bytes after the end";
            case InflateError::TooLarge: return "too large";
        }
        return "?";
    };
    const std::string member = gzip("1234567890");
    const std::string zlib_body("\x78\x9c\xab\x56\x4a\x54\xb2\x32\xac\x05\x00\x08\x2a\x02\x09"sv);
    const struct {
        const char* name;
        Coding coding;
        std::string body;
        Outcome text;
    } cases[] = {
        {"gzip member", Coding::Gzip, member, "text 1234567890"},
        {"two members", Coding::Gzip, gzip("12345") + gzip("67890"), "text 1234567890"},
        {"no body at all", Coding::Gzip, "", "text "},
        {"gzip without its trailer", Coding::Gzip, member.substr(0, member.size() - 8), failed(InflateError::EndsEarly)},
        {"gzip without the last trailer byte", Coding::Gzip, member.substr(0, member.size() - 1),
         failed(InflateError::EndsEarly)},
        {"gzip header alone", Coding::Gzip, member.substr(0, 10), failed(InflateError::EndsEarly)},
        {"a member, then the magic alone", Coding::Gzip, member + "\x1f\x8b", failed(InflateError::EndsEarly)},
        {"a member, then half the magic", Coding::Gzip, member + "\x1f", failed(InflateError::EndsEarly)},
        {"a member, then a text", Coding::Gzip, member + "x", failed(InflateError::BytesAfterEnd)},
        {"a member, then a magic byte and a text", Coding::Gzip, member + "\x1fx", failed(InflateError::BytesAfterEnd)},
        {"a member, then zero bytes", Coding::Gzip, member + std::string(8, '\0'), failed(InflateError::BytesAfterEnd)},
        {"checksum wrong", Coding::Gzip, [&] {
             std::string damaged = member;
             damaged[damaged.size() - 8] ^= 1;
             return damaged;
         }(),
         failed(InflateError::Damaged)},
        {"not gzip", Coding::Gzip, "plain text", failed(InflateError::Damaged)},
        {"zlib stream", Coding::Deflate, zlib_body, R"(text {"a":1})"},
        {"zlib without its checksum", Coding::Deflate, zlib_body.substr(0, zlib_body.size() - 4),
         failed(InflateError::EndsEarly)},
        {"zlib with a byte after it", Coding::Deflate, zlib_body + "x", failed(InflateError::BytesAfterEnd)},
        {"gzip where zlib is said", Coding::Deflate, member, failed(InflateError::Damaged)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t piece : {c.body.size() + 1, std::size_t{7}, std::size_t{1}}) {
            SCOPED_TRACE(piece);
            StreamInflater inflater(c.coding);
            std::string text;
            std::optional<InflateError> error;
            for (std::size_t at = 0; at < c.body.size() && !error; at += piece) {
                error = inflater.feed(bytes(std::string_view(c.body).substr(at, piece)), text, 1024);
            }
            if (!error) error = inflater.finish();
            EXPECT_EQ(error ? failed(*error) : "text " + text, c.text);
        }
    }
}

// The body buffer grows in powers of two up to the cap, never past it.
TEST(AppendWithin, GrowsToTheCapAndNoFurther) {
    constexpr std::size_t kCap = 1u << 20;
    std::string body;
    const std::string piece(1000, 'a');
    while (append_within(body, piece, kCap)) {
    }
    EXPECT_EQ(body.size(), kCap / 1000 * 1000);
    EXPECT_LE(body.capacity(), kCap);
    EXPECT_TRUE(append_within(body, std::string(kCap - body.size(), 'b'), kCap));
    EXPECT_EQ(body.size(), kCap);
    EXPECT_FALSE(append_within(body, "c", kCap));
    EXPECT_EQ(body.size(), kCap);
}

}  // namespace
}  // namespace tolvan::net
