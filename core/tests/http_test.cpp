#include "http.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tolvan {
namespace {

using std::chrono::nanoseconds;

TEST(HttpMethod, VerbsAndLogNames) {
    struct Case {
        HttpMethod method;
        std::string_view verb;
        std::string_view name;
    };
    const Case cases[] = {
        {HttpMethod::Get, "GET", "Get"},          {HttpMethod::Post, "POST", "Post"},
        {HttpMethod::Put, "PUT", "Put"},          {HttpMethod::Patch, "PATCH", "Patch"},
        {HttpMethod::Delete, "DELETE", "Delete"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verb(c.method), c.verb);
        EXPECT_EQ(variant_name(c.method), c.name);
    }
}

TEST(HttpRequest, WithHeaderAppendsInOrderKeepingRepeats) {
    HttpRequest request;
    request.with_header("A", "1").with_header("B", "2");
    const HttpRequest built = HttpRequest{}.with_header("A", "1").with_header("B", "2").with_header("A", "3");
    EXPECT_EQ(request.headers, (std::vector<Header>{{"A", "1"}, {"B", "2"}}));
    EXPECT_EQ(built.headers, (std::vector<Header>{{"A", "1"}, {"B", "2"}, {"A", "3"}}));
}

TEST(SystemClock, WholeMillisecondsRoundedDown) {
    struct Case {
        nanoseconds since_epoch;
        std::uint64_t millis;
    };
    const Case cases[] = {
        {nanoseconds(0), 0},
        {nanoseconds(999'999), 0},
        {nanoseconds(2'900'000), 2},
        {nanoseconds(1'000'000'000), 1000},
        {nanoseconds(1'700'000'000'123'456'789), 1'700'000'000'123},
        {nanoseconds::max(), 9'223'372'036'854},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(epoch_millis(c.since_epoch), c.millis) << c.since_epoch.count();
    }
}

TEST(SystemClock, BeforeTheEpochIsABrokenInvariant) {
    for (nanoseconds before : {nanoseconds(-1), nanoseconds(-2'000'000'000)}) {
        try {
            epoch_millis(before);
            ADD_FAILURE() << "no failure for " << before.count();
        } catch (const BrokenInvariant& failure) {
            EXPECT_STREQ(failure.what(), "system clock is before the Unix epoch");
        }
    }
}

TEST(SystemClock, FollowsTheWallClock) {
    auto wall_millis = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    };
    const Clock clock = system_clock();
    const std::uint64_t before = wall_millis();
    const std::uint64_t reading = clock();
    const std::uint64_t after = wall_millis();
    // Allow a step of the wall clock between the readings.
    EXPECT_GE(reading + 1000, before);
    EXPECT_LE(reading, after + 1000);
    EXPECT_GT(reading, 1'600'000'000'000u);  // after September 2020
}

}  // namespace
}  // namespace tolvan
