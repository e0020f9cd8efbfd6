// Bitget ticker, candles and order book through the scripted transport: the
// URL and query of each on both markets, the reading of each reply, its
// refusals.
#include <gtest/gtest.h>

#include "exchanges/bitget/client.hpp"
#include "exchanges/bitget/market_data.hpp"
#include "exchanges/helpers.hpp"
#include "support/bitget_signed.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using testing::bitget_ok;

class BitgetMarketData : public testing::BitgetSignedTest {};

std::string ticker_data(std::string_view fields) {
    return bitget_ok(fmt::format(R"([{{"symbol":"BTCUSDT",{}}}])", fields));
}

TEST_F(BitgetMarketData, TickerNamesTheInstrumentAndReadsTheFirstEntry) {
    struct Case {
        std::string_view name;
        bool futures;
        Symbol symbol;
        std::string_view path;
        std::string_view query;
        std::string reply;
        Result<Ticker> expected;
    };
    const Symbol odd = Symbol::make("B&T", "US DT");
    auto ticker = [](Symbol s, std::string_view last, std::string_view bid, std::string_view ask,
                     std::string_view volume, std::int64_t ts) {
        return Ticker{std::move(s), dec(last), dec(bid), dec(ask), dec(volume), ts};
    };
    const std::string full = R"("lastPr":"34413.1","bidPr":"34413","askPr":"34414.2","baseVolume":"12.5","ts":"1625125755277")";
    const std::string_view spot_path = "/api/v2/spot/market/tickers";
    const std::string_view mix_path = "/api/v2/mix/market/ticker";
    const Case cases[] = {
        {"spot", false, btc_usdt, spot_path, "symbol=BTCUSDT", ticker_data(full),
         ticker(btc_usdt, "34413.1", "34413", "34414.2", "12.5", 1625125755277)},
        {"futures", true, btc_usdt, mix_path, "symbol=BTCUSDT&productType=USDT-FUTURES", ticker_data(full),
         ticker(btc_usdt, "34413.1", "34413", "34414.2", "12.5", 1625125755277)},
        {"caller text is percent-encoded", false, odd, spot_path, "symbol=B%26TUS%20DT", ticker_data(full),
         ticker(odd, "34413.1", "34413", "34414.2", "12.5", 1625125755277)},
        {"an empty time is 0", false, btc_usdt, spot_path, "symbol=BTCUSDT",
         ticker_data(R"("lastPr":"1","bidPr":"1","askPr":"2","baseVolume":"3","ts":"")"),
         ticker(btc_usdt, "1", "1", "2", "3", 0)},
        {"a time beyond 64 bits is 0", false, btc_usdt, spot_path, "symbol=BTCUSDT",
         ticker_data(R"("lastPr":"1","bidPr":"1","askPr":"2","baseVolume":"3","ts":"9223372036854775808")"),
         ticker(btc_usdt, "1", "1", "2", "3", 0)},
        {"a negative time is kept", false, btc_usdt, spot_path, "symbol=BTCUSDT",
         ticker_data(R"("lastPr":"1","bidPr":"1","askPr":"2","baseVolume":"3","ts":"-5")"),
         ticker(btc_usdt, "1", "1", "2", "3", -5)},
        {"an absent time is 0, later entries ignored", false, btc_usdt, spot_path, "symbol=BTCUSDT",
         bitget_ok(R"([{"lastPr":"1","bidPr":"1","askPr":"2","baseVolume":"3"},{"lastPr":"x","bidPr":"","askPr":"","baseVolume":""}])"),
         ticker(btc_usdt, "1", "1", "2", "3", 0)},
        {"an empty bid fails", false, btc_usdt, spot_path, "symbol=BTCUSDT",
         ticker_data(R"("lastPr":"1","bidPr":"","askPr":"2","baseVolume":"3")"),
         fail(ExchangeError::deserialization(R"(invalid decimal "": Invalid decimal: empty)"))},
        {"an empty list", true, btc_usdt, mix_path, "symbol=BTCUSDT&productType=USDT-FUTURES", bitget_ok("[]"),
         fail(ExchangeError::not_found("no ticker for BTC/USDT"))},
        {"data that is no list", false, btc_usdt, spot_path, "symbol=BTCUSDT", bitget_ok("{}"),
         fail(ExchangeError::deserialization("invalid type: map, expected a sequence"))},
        {"a code of the venue", false, btc_usdt, spot_path, "symbol=BTCUSDT",
         R"({"code":"40034","msg":"Parameter BTCUSDT does not exist"})",
         fail(ExchangeError::not_found("Parameter BTCUSDT does not exist"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bitget::BitgetClient& bitget = c.futures ? futures() : spot();
        expect_public(c.path, c.query, c.reply);
        EXPECT_EQ(bitget.ticker(c.symbol), c.expected);
    }
}

TEST_F(BitgetMarketData, KlinesSendTheVenueGranularityPerSide) {
    struct Case {
        std::string_view interval;
        std::string_view granularity;
    };
    // The table is exact: 1M is a month and 1H passes as given.
    const Case cases[] = {{"1m", "1min"},  {"3m", "3min"}, {"5m", "5min"}, {"15m", "15min"}, {"30m", "30min"},
                          {"1d", "1day"},  {"1w", "1week"}, {"1h", "1h"},  {"4h", "4h"},     {"1M", "1M"},
                          {"1H", "1H"},    {"1D", "1D"},    {"a&b", "a%26b"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        expect_public("/api/v2/spot/market/candles", fmt::format("symbol=BTCUSDT&granularity={}&limit=100", c.granularity),
                      bitget_ok("[]"));
        EXPECT_EQ(spot().klines(btc_usdt, c.interval, 100), std::vector<Candle>{});
        expect_public("/api/v2/mix/market/candles",
                      fmt::format("symbol=BTCUSDT&granularity={}&limit=100&productType=USDT-FUTURES", c.granularity),
                      bitget_ok("[]"));
        EXPECT_EQ(futures().klines(btc_usdt, c.interval, 100), std::vector<Candle>{});
    }
    // The limit goes as given, 0 included.
    expect_public("/api/v2/spot/market/candles", "symbol=BTCUSDT&granularity=1min&limit=0", bitget_ok("[]"));
    EXPECT_EQ(spot().klines(btc_usdt, "1m", 0), std::vector<Candle>{});
}

TEST_F(BitgetMarketData, KlineRowsComeBackInTheVenueOrderOrFailTheCall) {
    struct Case {
        std::string_view name;
        std::string data;
        Result<std::vector<std::int64_t>> times;  // the candles' times, or the error
    };
    const std::string invalid = "invalid candle: ";
    const Case cases[] = {
        {"rows of six and of eight, neither sorted nor filtered",
         R"([["3","1","1","1","1","3"],["1","37834.5","37849.5","37773.5","37773.5","428.3462","16198849.1079","16198849.1079"],["3","1","1","1","1","0"]])",
         std::vector<std::int64_t>{3, 1, 3}},
        {"a row of five", R"([["1","1","1","1","1","1"],["1","1","1","1","1"]])",
         fail(ExchangeError::deserialization("kline row too short"))},
        {"an empty time", R"([["","1","1","1","1","1"]])",
         fail(ExchangeError::deserialization("kline ts not an integer: cannot parse integer from empty string"))},
        {"a time with a fraction", R"([["1.5","1","1","1","1","1"]])",
         fail(ExchangeError::deserialization("kline ts not an integer: invalid digit found in string"))},
        {"a time beyond 64 bits", R"([["9223372036854775808","1","1","1","1","1"]])",
         fail(ExchangeError::deserialization("kline ts not an integer: number too large to fit in target type"))},
        {"a word for a price", R"([["1","x","1","1","1","1"]])",
         fail(ExchangeError::deserialization("kline field not a number: invalid float literal"))},
        {"an empty volume", R"([["1","1","1","1","1",""]])",
         fail(ExchangeError::deserialization("kline field not a number: cannot parse float from empty string"))},
        {"NaN reaches the candle checks", R"([["1","NaN","1","1","1","1"]])",
         fail(ExchangeError::deserialization(invalid + "open, high, low, close must all be finite"))},
        {"high below low", R"([["1","1","1","2","1","1"]])",
         fail(ExchangeError::deserialization(invalid + "high must be >= low"))},
        {"a number where a text belongs", R"([[1,"1","1","1","1","1"]])",
         fail(ExchangeError::deserialization("invalid type: integer `1`, expected a string"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_public("/api/v2/spot/market/candles", "symbol=BTCUSDT&granularity=1min&limit=3", bitget_ok(c.data));
        auto candles = spot().klines(btc_usdt, "1m", 3);
        if (!c.times) {
            EXPECT_EQ(candles.error(), c.times.error());
            continue;
        }
        ASSERT_TRUE(candles) << candles.error().to_string();
        std::vector<std::int64_t> times;
        for (const Candle& candle : *candles) times.push_back(candle.timestamp());
        EXPECT_EQ(times, *c.times);
    }
}

TEST_F(BitgetMarketData, BooksReadTheirLevelsAndTimePerSide) {
    struct Case {
        std::string_view name;
        bool futures;
        std::uint32_t depth;
        std::string data;
        Result<OrderBookSnapshot> expected;
    };
    auto level = [](std::string_view price, std::string_view quantity) { return BookLevel{dec(price), dec(quantity)}; };
    auto book = [&](std::uint64_t id, std::vector<BookLevel> bids, std::vector<BookLevel> asks, std::int64_t ts) {
        return OrderBookSnapshot{btc_usdt, id, std::move(bids), std::move(asks), ts};
    };
    const Case cases[] = {
        {"spot texts", false, 100,
         R"({"asks":[["34567.15","0.0131"],["34567.25","0.0144"]],"bids":[["34567","0.2917"]],"ts":"1698303884584"})",
         book(1698303884584, {level("34567", "0.2917")}, {level("34567.15", "0.0131"), level("34567.25", "0.0144")},
              1698303884584)},
        {"futures numbers go through their shortest text", true, 50,
         R"({"asks":[[26347.5,0.25],[26348.0,0.16]],"bids":[[26346.5,0.1],["26346","0.32"]],"ts":"1695870968804"})",
         book(1695870968804, {level("26346.5", "0.1"), level("26346", "0.32")},
              {level("26347.5", "0.25"), level("26348", "0.16")}, 1695870968804)},
        {"a time of -1: id 0, time kept", false, 0, R"({"asks":[],"bids":[],"ts":"-1"})", book(0, {}, {}, -1)},
        {"a time with a plus", false, 0, R"({"asks":[],"bids":[],"ts":"+7"})", book(7, {}, {}, 7)},
        {"a time beyond the signed range", false, 0, R"({"asks":[],"bids":[],"ts":"18446744073709551615"})",
         book(18446744073709551615u, {}, {}, 0)},
        {"no time", false, 0, R"({"asks":[],"bids":[]})", book(0, {}, {}, 0)},
        {"a level that is no decimal", false, 1, R"({"asks":[["x","1"]],"bids":[]})",
         fail(ExchangeError::deserialization(R"(invalid decimal "x": Invalid decimal: unknown character)"))},
        {"a spot level of numbers", false, 1, R"({"asks":[],"bids":[[1,"1"]]})",
         fail(ExchangeError::deserialization("invalid type: integer `1`, expected a string"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.futures) {
            expect_public("/api/v2/mix/market/merge-depth",
                          fmt::format("symbol=BTCUSDT&productType=USDT-FUTURES&limit={}", c.depth), bitget_ok(c.data));
        } else {
            expect_public("/api/v2/spot/market/orderbook", fmt::format("symbol=BTCUSDT&limit={}", c.depth),
                          bitget_ok(c.data));
        }
        EXPECT_EQ((c.futures ? futures() : spot()).order_book(btc_usdt, c.depth), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
