#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "connect_options.hpp"

namespace tolvan {
namespace {

struct ParseCase {
    std::string_view market;
    std::string_view margin_mode;
    std::string_view position_mode;
    // The refusal text, or absent when the texts are accepted.
    std::optional<std::string_view> refusal;
    MarketKind want_market = MarketKind::Spot;
    MarginMode want_margin = MarginMode::Cross;
    PositionMode want_position = PositionMode::OneWay;
};

TEST(ParseConnectOptions, ExactTextsInCheckOrder) {
    const ParseCase cases[] = {
        {"spot", "cross", "one_way", std::nullopt, MarketKind::Spot, MarginMode::Cross, PositionMode::OneWay},
        {"usdm_futures", "isolated", "hedge", std::nullopt, MarketKind::UsdMFutures, MarginMode::Isolated,
         PositionMode::Hedge},
        {"usdm_futures", "cross", "one_way", std::nullopt, MarketKind::UsdMFutures, MarginMode::Cross,
         PositionMode::OneWay},
        // Case, blanks and near-misses are refused: the texts are exact.
        {"Spot", "cross", "one_way", R"(market must be 'spot' or 'usdm_futures', got "Spot")"},
        {"SPOT", "cross", "one_way", R"(market must be 'spot' or 'usdm_futures', got "SPOT")"},
        {" spot", "cross", "one_way", R"(market must be 'spot' or 'usdm_futures', got " spot")"},
        {"", "cross", "one_way", R"(market must be 'spot' or 'usdm_futures', got "")"},
        {"spot", "Cross", "one_way", R"(margin_mode must be 'cross' or 'isolated', got "Cross")"},
        {"spot", "ISOLATED", "one_way", R"(margin_mode must be 'cross' or 'isolated', got "ISOLATED")"},
        {"spot", "cross", "oneway", R"(position_mode must be 'one_way' or 'hedge', got "oneway")"},
        {"spot", "cross", "HEDGE", R"(position_mode must be 'one_way' or 'hedge', got "HEDGE")"},
        // The first failing check wins: market, then margin mode, then position mode.
        {"bad", "x", "y", R"(market must be 'spot' or 'usdm_futures', got "bad")"},
        {"spot", "x", "y", R"(margin_mode must be 'cross' or 'isolated', got "x")"},
        // The refused text appears in quoted form.
        {"a\"b\\c\n", "cross", "one_way", R"(market must be 'spot' or 'usdm_futures', got "a\"b\\c\n")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.market << " / " << c.margin_mode << " / " << c.position_mode);
        for (bool testnet : {false, true}) {
            const auto got = parse_connect_options(testnet, c.market, c.margin_mode, c.position_mode);
            if (c.refusal) {
                ASSERT_FALSE(got.has_value());
                EXPECT_EQ(got.error(), *c.refusal);
                continue;
            }
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(got->market, c.want_market);
            EXPECT_EQ(got->margin_mode, c.want_margin);
            EXPECT_EQ(got->position_mode, c.want_position);
            EXPECT_EQ(got->testnet, testnet);
            EXPECT_FALSE(got->user_agent.has_value());
            EXPECT_FALSE(got->proxy.has_value());
            EXPECT_EQ(got->timeout, (Duration{10, 0}));
            EXPECT_EQ(got->recv_window, 5000u);
        }
    }
}

TEST(ParseMarginMode, ExactTexts) {
    EXPECT_EQ(parse_margin_mode("cross"), MarginMode::Cross);
    EXPECT_EQ(parse_margin_mode("isolated"), MarginMode::Isolated);
    EXPECT_EQ(parse_margin_mode("Cross").error(), R"(margin_mode must be 'cross' or 'isolated', got "Cross")");
}

TEST(ConnectOptionsFromFlags, AlwaysOneWayAndCross) {
    for (bool testnet : {false, true}) {
        for (bool futures : {false, true}) {
            const ConnectOptions got = connect_options_from_flags(testnet, futures);
            EXPECT_EQ(got.testnet, testnet);
            EXPECT_EQ(got.market, futures ? MarketKind::UsdMFutures : MarketKind::Spot);
            EXPECT_EQ(got.position_mode, PositionMode::OneWay);
            EXPECT_EQ(got.margin_mode, MarginMode::Cross);
            EXPECT_FALSE(got.user_agent.has_value());
            EXPECT_FALSE(got.proxy.has_value());
            EXPECT_EQ(got.timeout, (Duration{10, 0}));
            EXPECT_EQ(got.recv_window, 5000u);
        }
    }
}

}  // namespace
}  // namespace tolvan
