// HTX market data over REST: the requests of both markets byte for byte and
// the reading of tickers, candles and books, including every refusal of a
// malformed reply.
#include <gtest/gtest.h>

#include "exchanges/htx/client.hpp"
#include "support/fakes.hpp"
#include "support/htx_rest.hpp"

namespace tolvan {
namespace {

using testing::http_reply;

class HtxMarketData : public testing::HtxRestTest {
protected:
    static Ticker ticker_of(std::string_view last, std::string_view bid, std::string_view ask,
                            std::string_view volume, std::int64_t timestamp) {
        return Ticker{Symbol::make("BTC", "USDT"), dec(last), dec(bid), dec(ask), dec(volume), timestamp};
    }
};

ExchangeError decoding(std::string text) { return ExchangeError::deserialization(std::move(text)); }

TEST_F(HtxMarketData, TickersReadTheMergedDetail) {
    struct Case {
        std::string_view name;
        bool swap_market;
        std::string_view query;
        std::string_view reply;
        Result<Ticker> expected;
    };
    const Case cases[] = {
        {"spot", false, "symbol=btcusdt",
         R"({"status":"ok","ts":1700000000123,"tick":{"close":42000.5,"bid":[42000.1,2],"ask":["42000.9","1"],"vol":12.25}})",
         ticker_of("42000.5", "42000.1", "42000.9", "12.25", 1700000000123)},
        {"linear swap", true, "contract_code=BTC-USDT",
         R"({"status":"ok","ts":5,"tick":{"close":"1","bid":[1,1],"ask":[2,1],"vol":"3"}})",
         ticker_of("1", "1", "2", "3", 5)},
        {"a fraction keeps its digits", false, "symbol=btcusdt",
         R"({"status":"ok","ts":1,"tick":{"close":0.1,"bid":[0.1],"ask":[0.3],"vol":0}})",
         ticker_of("0.1", "0.1", "0.3", "0", 1)},
        {"no time", false, "symbol=btcusdt", R"({"status":"ok","tick":{"close":1,"bid":[1],"ask":[1],"vol":1}})",
         ticker_of("1", "1", "1", "1", 0)},
        {"a fractional time", false, "symbol=btcusdt",
         R"({"status":"ok","ts":1.5,"tick":{"close":1,"bid":[1],"ask":[1],"vol":1}})", ticker_of("1", "1", "1", "1", 0)},
        {"no tick", false, "symbol=btcusdt", R"({"status":"ok"})", fail(decoding("missing tick"))},
        {"no close", false, "symbol=btcusdt", R"({"status":"ok","tick":{"bid":[1],"ask":[1],"vol":1}})",
         fail(decoding("missing field close"))},
        {"a close of the wrong type", false, "symbol=btcusdt",
         R"({"status":"ok","tick":{"close":true,"bid":[1],"ask":[1],"vol":1}})", fail(decoding("not a number: true"))},
        {"an empty bid", false, "symbol=btcusdt", R"({"status":"ok","tick":{"close":1,"bid":[],"ask":[1],"vol":1}})",
         fail(decoding("missing bid[0]"))},
        {"no ask", false, "symbol=btcusdt", R"({"status":"ok","tick":{"close":1,"bid":[1],"vol":1}})",
         fail(decoding("missing ask[0]"))},
        {"no volume", false, "symbol=btcusdt", R"({"status":"ok","tick":{"close":1,"bid":[1],"ask":[1]}})",
         fail(decoding("missing field vol"))},
        {"a venue refusal", false, "symbol=btcusdt",
         R"({"status":"error","err-code":"invalid-parameter","err-msg":"invalid symbol"})",
         fail(ExchangeError::venue("invalid-parameter", "invalid symbol"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        htx::HtxClient& client = of(c.swap_market);
        expect_public(c.swap_market, c.swap_market ? "/linear-swap-ex/market/detail/merged" : "/market/detail/merged",
                      c.query, c.reply);
        EXPECT_EQ(client.ticker(btc_usdt), c.expected);
    }
}

// Caller text is percent-encoded: it can add no parameter.
TEST_F(HtxMarketData, SymbolsAreEncodedIntoTheQuery) {
    htx::HtxClient& client = spot();
    expect_public(false, "/market/detail/merged", "symbol=btc%26x%3D1usdt", R"({"status":"ok"})");
    EXPECT_EQ(client.ticker(Symbol::make("BTC&X=1", "USDT")), Result<Ticker>(fail(decoding("missing tick"))));
}

TEST_F(HtxMarketData, KlineRequestsNameThePeriodAndSize) {
    struct Case {
        bool swap_market;
        std::string_view interval;
        std::uint32_t limit;
        std::string_view query;
    };
    const Case cases[] = {
        {false, "1m", 10, "symbol=btcusdt&period=1min&size=10"},
        {false, "5m", 10, "symbol=btcusdt&period=5min&size=10"},
        {false, "15m", 10, "symbol=btcusdt&period=15min&size=10"},
        {false, "30m", 10, "symbol=btcusdt&period=30min&size=10"},
        {false, "1h", 0, "symbol=btcusdt&period=60min&size=0"},
        {false, "4h", 5000, "symbol=btcusdt&period=4hour&size=5000"},
        {true, "1d", 1, "contract_code=BTC-USDT&period=1day&size=1"},
        {true, "1w", 1, "contract_code=BTC-USDT&period=1week&size=1"},
        // Unknown to the table: sent as given for the venue to judge.
        {false, "2h", 3, "symbol=btcusdt&period=2h&size=3"},
        {false, "1 min", 3, "symbol=btcusdt&period=1%20min&size=3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        htx::HtxClient& client = of(c.swap_market);
        expect_public(c.swap_market, c.swap_market ? "/linear-swap-ex/market/history/kline" : "/market/history/kline",
                      c.query, testing::htx_ok("[]"));
        EXPECT_EQ(client.klines(btc_usdt, c.interval, c.limit), Result<std::vector<Candle>>(std::vector<Candle>{}));
    }
}

TEST_F(HtxMarketData, CandlesComeOldestFirstInMilliseconds) {
    const auto candle = [](std::int64_t ms, double open, double high, double low, double close, double volume) {
        return Candle::make(ms, open, high, low, close, volume).value();
    };
    const std::string low_above_high = Candle::make(0, 1, 1, 2, 1, 1).error().to_string();
    struct Case {
        std::string_view name;
        std::string data;
        Result<std::vector<Candle>> expected;
    };
    const Case cases[] = {
        {"three candles reversed",
         R"([{"id":300,"open":1,"high":2,"low":1,"close":2,"amount":3,"vol":99},)"
         R"({"id":200,"open":1,"high":1,"low":1,"close":1,"amount":0},)"
         R"({"id":100,"open":"1.5","high":"2.5","low":"0.5","close":"1","amount":"7"}])",
         std::vector<Candle>{candle(100000, 1.5, 2.5, 0.5, 1, 7), candle(200000, 1, 1, 1, 1, 0),
                             candle(300000, 1, 2, 1, 2, 3)}},
        {"a negative time", R"([{"id":-1,"open":1,"high":1,"low":1,"close":1,"amount":1}])",
         std::vector<Candle>{candle(-1000, 1, 1, 1, 1, 1)}},
        {"a time too large for milliseconds",
         R"([{"id":9223372036854775807,"open":1,"high":1,"low":1,"close":1,"amount":1}])",
         fail(decoding("kline time out of range"))},
        {"a fractional id", R"([{"id":1.0,"open":1,"high":1,"low":1,"close":1,"amount":1}])",
         fail(decoding("kline id missing"))},
        {"an id beyond 64 bits", R"([{"id":9223372036854775808,"open":1,"high":1,"low":1,"close":1,"amount":1}])",
         fail(decoding("kline id missing"))},
        {"no id", R"([{"open":1,"high":1,"low":1,"close":1,"amount":1}])", fail(decoding("kline id missing"))},
        {"a high that is no number", R"([{"id":1,"open":1,"high":"abc","low":1,"close":1,"amount":1}])",
         fail(decoding("field high not a number"))},
        {"a close of the wrong type", R"([{"id":1,"open":1,"high":1,"low":1,"close":null,"amount":1}])",
         fail(decoding("field close not a number"))},
        {"no amount, whatever the vol", R"([{"id":1,"open":1,"high":1,"low":1,"close":1,"vol":1}])",
         fail(decoding("missing field amount"))},
        {"low above high", R"([{"id":1,"open":1,"high":1,"low":2,"close":1,"amount":1}])",
         fail(decoding(low_above_high))},
        {"a bad candle fails the whole reply",
         R"([{"id":1,"open":1,"high":1,"low":1,"close":1,"amount":1},{"id":2}])", fail(decoding("missing field open"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        htx::HtxClient& client = spot();
        expect_public(false, "/market/history/kline", "symbol=btcusdt&period=1min&size=3", testing::htx_ok(c.data));
        EXPECT_EQ(client.klines(btc_usdt, "1m", 3), c.expected);
    }
    htx::HtxClient& client = spot();
    expect_public(false, "/market/history/kline", "symbol=btcusdt&period=1min&size=3", R"({"status":"ok"})");
    EXPECT_EQ(client.klines(btc_usdt, "1m", 3), Result<std::vector<Candle>>(fail(decoding("missing kline data"))));
}

TEST_F(HtxMarketData, BooksKeepEveryLevelInReplyOrder) {
    const auto book = [](std::uint64_t id, std::vector<BookLevel> bids, std::vector<BookLevel> asks, std::int64_t ts) {
        return OrderBookSnapshot{Symbol::make("BTC", "USDT"), id, std::move(bids), std::move(asks), ts};
    };
    const BookLevel one_two{dec("1"), dec("2")};
    struct Case {
        std::string_view name;
        bool swap_market;
        std::string_view reply;
        Result<OrderBookSnapshot> expected;
    };
    const Case cases[] = {
        {"spot", false,
         R"({"status":"ok","tick":{"version":7,"ts":9,"bids":[[2,"0.5"],[1,2]],"asks":[["3","1.25"],[2.5,1]]}})",
         book(7, {{dec("2"), dec("0.5")}, one_two}, {{dec("3"), dec("1.25")}, {dec("2.5"), dec("1")}}, 9)},
        {"linear swap", true, R"({"status":"ok","tick":{"version":1,"ts":2,"bids":[],"asks":[[1,2]]}})",
         book(1, {}, {one_two}, 2)},
        {"no version", false, R"({"status":"ok","tick":{"bids":[[1,2]],"asks":[]}})", book(0, {one_two}, {}, 0)},
        {"a negative version", false, R"({"status":"ok","tick":{"version":-3,"bids":[],"asks":[]}})",
         book(0, {}, {}, 0)},
        {"extra level members are ignored", false, R"({"status":"ok","tick":{"bids":[[1,2,3]],"asks":[]}})",
         book(0, {one_two}, {}, 0)},
        {"a level without quantity", false, R"({"status":"ok","tick":{"bids":[[1.0]],"asks":[]}})",
         fail(decoding("depth quantity missing"))},
        {"an empty level", false, R"({"status":"ok","tick":{"bids":[],"asks":[[]]}})",
         fail(decoding("depth price missing"))},
        {"a level that is no array", false, R"({"status":"ok","tick":{"bids":["1"],"asks":[]}})",
         fail(decoding("depth level not an array"))},
        {"a price that is no number", false, R"({"status":"ok","tick":{"bids":[[null,1]],"asks":[]}})",
         fail(decoding("not a number: null"))},
        {"no asks", false, R"({"status":"ok","tick":{"bids":[]}})", fail(decoding("missing depth levels"))},
        {"bids of the wrong type", false, R"({"status":"ok","tick":{"bids":{},"asks":[]}})",
         fail(decoding("missing depth levels"))},
        {"no tick", false, R"({"status":"ok"})", fail(decoding("missing tick"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        htx::HtxClient& client = of(c.swap_market);
        expect_public(c.swap_market, c.swap_market ? "/linear-swap-ex/market/depth" : "/market/depth",
                      c.swap_market ? "contract_code=BTC-USDT&type=step0" : "symbol=btcusdt&type=step0", c.reply);
        // The depth asked for is not used: the book holds every level.
        EXPECT_EQ(client.order_book(btc_usdt, 1), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
