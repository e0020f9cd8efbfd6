// RFC 3339 date-times to milliseconds: a table of the texts venues send, the
// edges of the grammar, and what is refused.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "rfc3339.hpp"

namespace tolvan {
namespace {

TEST(Rfc3339, DateTimesReadAsMillisecondsCutNotRounded) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2023-02-09T20:32:50.714964855Z", 1675974770714},
        {"2019-08-14T20:42:27.265Z", 1565815347265},
        {"2024-01-02T03:04:05.9999999Z", 1704164645999},
        {"2024-01-02T03:04:05.9Z", 1704164645900},
        {"2024-01-02T03:04:05.99Z", 1704164645990},
        {"2024-01-02T05:04:05.999+02:00", 1704164645999},
        {"2024-01-02T00:34:05.999-02:30", 1704164645999},
        {"2024-01-02t03:04:05.999z", 1704164645999},
        {"2024-02-29T23:59:59Z", 1709251199000},
        {"1969-12-31T23:59:59.5Z", -500},
        {"0001-01-01T00:00:00Z", -62135596800000},
        {"9999-12-31T23:59:59Z", 253402300799000},
        // A leap second runs into the next minute's first second.
        {"2016-12-31T23:59:60Z", 1483228800000},
        // Refused: every field out of range, shapes that are not the grammar.
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-00-01T00:00:00Z", std::nullopt},
        {"2024-04-31T00:00:00Z", std::nullopt},
        {"2024-01-01T24:00:00Z", std::nullopt},
        {"2024-01-01T00:60:00Z", std::nullopt},
        {"2024-01-01T00:00:61Z", std::nullopt},
        {"2024-01-01T00:00:00+24:00", std::nullopt},
        {"2024-01-01T00:00:00+01", std::nullopt},
        {"2024-01-01T00:00:00", std::nullopt},
        {"2024-01-01T00:00:00.Z", std::nullopt},
        {"2024-01-01 00:00:00Z", std::nullopt},
        {"2024-1-01T00:00:00Z", std::nullopt},
        {" 2024-01-01T00:00:00Z", std::nullopt},
        {"2024-01-01T00:00:00Z ", std::nullopt},
        {"2023-06-23 20:31:56.121961769 +0000 UTC m=+91717.525857105", std::nullopt},
        {"1704164645999", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rfc3339_millis(c.text), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
