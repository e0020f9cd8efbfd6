// For the published-examples suites: a venue's example with one piece of its
// text put in another's place, for what a page documents without showing it
// (a field's other value, a topic of another depth). The example constants
// themselves stay as published.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tolvan::testing {

// `example` with its one occurrence of `from` replaced by `to`; a test
// failure when `from` is not there exactly once.
inline std::string replaced(std::string_view example, std::string_view from, std::string_view to) {
    std::string out(example);
    const std::size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at == std::string::npos) return out;
    EXPECT_EQ(out.find(from, at + 1), std::string::npos) << from;
    out.replace(at, from.size(), to);
    return out;
}

}  // namespace tolvan::testing
