// Coinbase market data over REST: the requests each operation sends (signed,
// the query outside the token), and the reading of books, candles and
// tickers, their refusals included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchanges/coinbase/client.hpp"
#include "support/coinbase_rest.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

class CoinbaseMarketData : public testing::CoinbaseRestTest {};

constexpr std::string_view kBookPath = "/api/v3/brokerage/product_book";
constexpr std::string_view kCandlesPath = "/api/v3/brokerage/products/BTC-USD/candles";
constexpr std::string_view kTickerPath = "/api/v3/brokerage/products/BTC-USD/ticker";

TEST_F(CoinbaseMarketData, BooksReadTheirLevelsInReplyOrder) {
    struct Case {
        std::string_view name;
        std::string_view reply;
        Result<std::pair<std::vector<BookLevel>, std::vector<BookLevel>>> expected;
    };
    using Sides = std::pair<std::vector<BookLevel>, std::vector<BookLevel>>;
    const auto lvl = [](std::string_view p, std::string_view q) { return BookLevel{dec(p), dec(q)}; };
    const Case cases[] = {
        {"two levels a side", R"({"pricebook":{"bids":[{"price":"100.5","size":"1"},{"price":"100","size":"2"}],)"
                              R"("asks":[{"price":"101","size":"0.5"},{"price":"102","size":"3"}]}})",
         Sides{{lvl("100.5", "1"), lvl("100", "2")}, {lvl("101", "0.5"), lvl("102", "3")}}},
        {"empty sides", R"({"pricebook":{"bids":[],"asks":[]}})", Sides{}},
        {"no pricebook", R"({"bids":[]})", fail(ExchangeError::deserialization("missing pricebook"))},
        {"no asks", R"({"pricebook":{"bids":[]}})", fail(ExchangeError::deserialization("missing levels"))},
        {"bids not an array", R"({"pricebook":{"bids":{},"asks":[]}})",
         fail(ExchangeError::deserialization("missing levels"))},
        {"a level without size", R"({"pricebook":{"bids":[{"price":"1"}],"asks":[]}})",
         fail(ExchangeError::deserialization("missing string field size"))},
        {"a numeric price", R"({"pricebook":{"bids":[{"price":1,"size":"1"}],"asks":[]}})",
         fail(ExchangeError::deserialization("missing string field price"))},
        {"an unreadable size", R"({"pricebook":{"bids":[],"asks":[{"price":"1","size":"x"}]}})",
         fail(ExchangeError::deserialization(
             R"(invalid decimal "x": Invalid decimal: unknown character)"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_get(kBookPath, "product_id=BTC-USD&limit=10", c.reply);
        auto book = client().order_book(btc_usd, 10);
        if (!c.expected) {
            EXPECT_EQ(book.error(), c.expected.error());
            continue;
        }
        ASSERT_TRUE(book.has_value()) << book.error().to_string();
        EXPECT_EQ(book->symbol, btc_usd);
        EXPECT_EQ(book->bids, c.expected->first);
        EXPECT_EQ(book->asks, c.expected->second);
        EXPECT_EQ(book->last_update_id, 0u);
        EXPECT_EQ(book->timestamp, 0);
    }
}

TEST_F(CoinbaseMarketData, CandleWindowsEndNowAndSpanTheLimit) {
    struct Case {
        std::string_view interval;
        std::uint32_t limit;
        std::string_view query;
    };
    // Clock 3600.999 s: the window ends at 3600 whatever the milliseconds.
    const Case cases[] = {
        {"15m", 4, "granularity=FIFTEEN_MINUTE&start=0&end=3600"},
        {"1m", 2, "granularity=ONE_MINUTE&start=3480&end=3600"},
        {"5m", 1, "granularity=FIVE_MINUTE&start=3300&end=3600"},
        {"30m", 2, "granularity=THIRTY_MINUTE&start=0&end=3600"},
        {"1h", 1, "granularity=ONE_HOUR&start=0&end=3600"},
        {"2h", 1, "granularity=TWO_HOUR&start=-3600&end=3600"},
        {"6h", 1, "granularity=SIX_HOUR&start=-18000&end=3600"},
        {"1d", 1, "granularity=ONE_DAY&start=-82800&end=3600"},
        {"1m", 0, "granularity=ONE_MINUTE&start=3600&end=3600"},
    };
    clock.set(3'600'999);
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} x {}", c.interval, c.limit));
        expect_get(kCandlesPath, c.query, R"({"candles":[]})");
        EXPECT_EQ(client().klines(btc_usd, c.interval, c.limit), std::vector<Candle>{});
    }
}

TEST_F(CoinbaseMarketData, IntervalsTheVenueLacksAreRefusedUnsent) {
    for (std::string_view interval : {"4h", "1w", "abc", "1H", ""}) {
        SCOPED_TRACE(interval);
        EXPECT_EQ(client().klines(btc_usd, interval, 5),
                  fail(ExchangeError::unsupported(fmt::format("Coinbase: unsupported kline interval \"{}\"", interval))));
    }
    EXPECT_TRUE(script.received().empty());
}

TEST_F(CoinbaseMarketData, CandlesComeOldestFirstInMilliseconds) {
    const auto row = [](std::string_view start, std::string_view low, std::string_view high) {
        return fmt::format(R"({{"start":"{}","low":"{}","high":"{}","open":"{}","close":"{}","volume":"5"}})", start,
                           low, high, low, high);
    };
    struct Case {
        std::string_view name;
        std::string reply;
        Result<std::vector<std::int64_t>> times;
    };
    const auto bad = [](std::string text) { return fail(ExchangeError::deserialization(std::move(text))); };
    const Case cases[] = {
        {"newest first becomes oldest first",
         fmt::format(R"({{"candles":[{},{},{}]}})", row("1700000120", "1", "2"), row("1700000060", "1", "2"),
                     row("1700000000", "1", "2")),
         std::vector<std::int64_t>{1'700'000'000'000, 1'700'000'060'000, 1'700'000'120'000}},
        {"a leading plus sign", fmt::format(R"({{"candles":[{}]}})", row("+60", "1", "2")),
         std::vector<std::int64_t>{60'000}},
        {"no candles member", R"({"trades":[]})", bad("missing candles")},
        {"start in exponent form", fmt::format(R"({{"candles":[{}]}})", row("1e9", "1", "2")),
         bad("candle start not an integer: invalid digit found in string")},
        {"start beyond milliseconds", fmt::format(R"({{"candles":[{}]}})", row("9223372036854776", "1", "2")),
         bad("candle start not an integer: number too large to fit in target type")},
        {"start below milliseconds", fmt::format(R"({{"candles":[{}]}})", row("-9223372036854776", "1", "2")),
         bad("candle start not an integer: number too small to fit in target type")},
        {"start a number", R"({"candles":[{"start":60}]})", bad("missing string field start")},
        {"an empty low and open: open is read first", fmt::format(R"({{"candles":[{}]}})", row("60", "", "2")),
         bad("candle open not a number: cannot parse float from empty string")},
        {"a volume that is no number", R"({"candles":[{"start":"60","low":"1","high":"2","open":"1","close":"2","volume":"v"}]})",
         bad("candle volume not a number: invalid float literal")},
        {"high below low", fmt::format(R"({{"candles":[{}]}})", row("60", "3", "2")),
         bad("invalid candle: high must be >= low")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.set(testing::kCoinbaseTime);
        expect_get(kCandlesPath, "granularity=ONE_MINUTE&start=1704164585&end=1704164645", c.reply);
        auto candles = client().klines(btc_usd, "1m", 1);
        if (!c.times) {
            EXPECT_EQ(candles.error(), c.times.error());
            continue;
        }
        ASSERT_TRUE(candles.has_value()) << candles.error().to_string();
        std::vector<std::int64_t> times;
        for (const Candle& candle : *candles) times.push_back(candle.timestamp());
        EXPECT_EQ(times, *c.times);
    }
}

TEST_F(CoinbaseMarketData, TickersReadTheLastTradeAndTheBestPrices) {
    struct Case {
        std::string_view name;
        std::string_view reply;
        Result<Ticker> expected;
    };
    Ticker ticker;
    ticker.symbol = btc_usd;
    ticker.last = dec("140.91");
    ticker.bid = dec("140.5");
    ticker.ask = dec("141");
    const auto bad = [](std::string text) { return fail(ExchangeError::deserialization(std::move(text))); };
    const Case cases[] = {
        {"a trade and both prices", R"({"trades":[{"price":"140.91","size":"4"}],"best_bid":"140.5","best_ask":"141"})",
         ticker},
        {"no trades despite prices", R"({"trades":[],"best_bid":"1","best_ask":"2"})", bad("missing last price")},
        {"a trade without a price", R"({"trades":[{"size":"4"}],"best_bid":"1","best_ask":"2"})",
         bad("missing last price")},
        {"no best ask", R"({"trades":[{"price":"1"}],"best_bid":"1"})", bad("missing string field best_ask")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_get(kTickerPath, "limit=1", c.reply);
        EXPECT_EQ(client().ticker(btc_usd), c.expected);
    }
}

TEST_F(CoinbaseMarketData, ProductIdsAreOnePathSegment) {
    expect_get("/api/v3/brokerage/products/BTC%2FX-USD%3F/ticker", "limit=1",
               R"({"trades":[{"price":"1"}],"best_bid":"1","best_ask":"1"})");
    EXPECT_TRUE(client().ticker(Symbol::make("BTC/X", "USD?")).has_value());
    expect_get(kBookPath, "product_id=A%26B-USD&limit=1", R"({"pricebook":{"bids":[],"asks":[]}})");
    EXPECT_TRUE(client().order_book(Symbol::make("A&B", "USD"), 1).has_value());
}

}  // namespace
}  // namespace tolvan
