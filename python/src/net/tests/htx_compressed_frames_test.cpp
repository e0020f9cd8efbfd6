// HTX's market streams send every frame gzip-compressed: frames compressed
// as the venue does, through the connection layer's inflate, then through
// the HTX frame parser and ping answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event.hpp"
#include "exchanges/htx/frames.hpp"
#include "inflate.hpp"
#include "support/gzip.hpp"

namespace tolvan::net {
namespace {

std::span<const unsigned char> bytes(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(HtxCompressedFrames, AnInflatedFrameReadsAsItsText) {
    const std::string depth =
        R"({"ch":"market.btcusdt.depth.step0","ts":1630983549503,"tick":{"bids":[[52690.69,0.36281]],"asks":[[52690.7,0.372591]],"version":136998124622,"ts":1630983549500}})";
    const std::string compressed = testing::gzip(depth);
    ASSERT_NE(compressed, depth);
    auto text = decode_binary_frame(bytes(compressed));
    ASSERT_TRUE(text);
    std::vector<Event> events;
    ASSERT_TRUE(htx::parse_frame(*text, {{"btcusdt", Symbol::make("BTC", "USDT")}}, events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(to_text(events[0]),
              to_text(Event(OrderBookSnapshot{Symbol::make("BTC", "USDT"),
                                              136998124622,
                                              {{Decimal::parse("52690.69").value(), Decimal::parse("0.36281").value()}},
                                              {{Decimal::parse("52690.7").value(), Decimal::parse("0.372591").value()}},
                                              1630983549500})));

    auto ping = decode_binary_frame(bytes(testing::gzip(R"({"ping":1492420473027})")));
    ASSERT_TRUE(ping);
    EXPECT_EQ(htx::ping_reply(*ping), std::optional<std::string>(R"({"pong":1492420473027})"));
}

}  // namespace
}  // namespace tolvan::net
