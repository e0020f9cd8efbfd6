// KuCoin's own published example replies, kept as the documentation shows
// them, through the client's readers. Each case names its page.
#include <gtest/gtest.h>

#include "exchanges/kucoin/client.hpp"
#include "support/fakes.hpp"
#include "support/kucoin_rest.hpp"

namespace tolvan {
namespace {

using testing::kucoin_ok;

class KucoinExamples : public testing::KucoinRestTest {};

// https://www.kucoin.com/docs/rest/spot-trading/market-data/get-24hr-stats
// shows its "data" with // comments, which no JSON reader takes: the reply
// is refused whole rather than read in part.
constexpr std::string_view kStatsExample = R"({
  "time": 1602832092060, // time
  "symbol": "BTC-USDT", // symbol
  "buy": "11328.9", // bestAsk
  "sell": "11329", // bestBid
  "changeRate": "-0.0055", // 24h change rate
  "changePrice": "-63.6", // 24h change price
  "high": "11610", // 24h highest price
  "low": "11200", // 24h lowest price
  "vol": "2282.70993217", // 24h volume,the aggregated trading volume in BTC
  "volValue": "25984946.157790431", // 24h total, the trading volume in quote currency of last 24 hours
  "last": "11328.9", // last price
  "averagePrice": "11360.66065903", // 24h average transaction price yesterday
  "takerFeeRate": "0.001", // Basic Taker Fee
  "makerFeeRate": "0.001", // Basic Maker Fee
  "takerCoefficient": "1", // Taker Fee Coefficient
  "makerCoefficient": "1" // Maker Fee Coefficient
})";

TEST_F(KucoinExamples, PublishedRepliesRead) {
    struct Case {
        std::string_view page;
        bool futures;
        std::string_view path;
        std::string_view query;
        std::string reply;
        Result<Ticker> expected;
    };
    const Case cases[] = {
        {"get-24hr-stats", false, "/api/v1/market/stats", "symbol=BTC-USDT", kucoin_ok(kStatsExample),
         fail(ExchangeError::deserialization("key must be a string at line 2 column 26"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        kucoin::KucoinClient& kc = c.futures ? futures() : spot();
        expect_public(c.futures, c.path, c.query, c.reply);
        EXPECT_EQ(kc.ticker(btc_usdt), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
