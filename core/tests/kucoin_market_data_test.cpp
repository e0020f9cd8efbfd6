// KuCoin ticker, candles and order book on both markets through the scripted
// transport: the URL of each, the reading of each reply, its refusals.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "exchanges/kucoin/client.hpp"
#include "exchanges/kucoin/market_data.hpp"
#include "support/fakes.hpp"
#include "support/kucoin_rest.hpp"

namespace tolvan {
namespace {

using testing::kucoin_ok;

class KucoinMarketData : public testing::KucoinRestTest {
protected:
    kucoin::KucoinClient& market(bool is_futures) { return is_futures ? futures() : spot(); }
    static Candle candle(std::int64_t t, double o, double h, double l, double c, double v) {
        return Candle::make(t, o, h, l, c, v).value();
    }
};

TEST_F(KucoinMarketData, TickersOfBothMarkets) {
    struct Case {
        std::string_view name;
        bool futures;
        Symbol symbol;
        std::string_view query;
        std::string reply;
        Result<Ticker> expected;
    };
    const Symbol odd = Symbol::make("B&T", "US DT");
    auto ticker = [](Symbol s, std::string_view last, std::string_view bid, std::string_view ask,
                         std::string_view volume, std::int64_t ts) {
        return Ticker{std::move(s), dec(last), dec(bid), dec(ask), dec(volume), ts};
    };
    const std::string stats =
        kucoin_ok(R"({"time":1602832092060,"symbol":"BTC-USDT","buy":"11328.9","sell":"11329","last":"11328.9","vol":"2637.23"})");
    const Case cases[] = {
        {"spot", false, btc_usdt, "symbol=BTC-USDT", stats,
         ticker(btc_usdt, "11328.9", "11328.9", "11329", "2637.23", 1602832092060)},
        {"caller text is percent-encoded", false, odd, "symbol=B%26T-US%20DT", stats,
         ticker(odd, "11328.9", "11328.9", "11329", "2637.23", 1602832092060)},
        {"no time is 0", false, btc_usdt, "symbol=BTC-USDT",
         kucoin_ok(R"({"buy":"1","sell":"2","last":"1.5","vol":"3"})"), ticker(btc_usdt, "1.5", "1", "2", "3", 0)},
        {"a bad price", false, btc_usdt, "symbol=BTC-USDT",
         kucoin_ok(R"({"buy":"","sell":"2","last":"1.5","vol":"3"})"),
         fail(ExchangeError::deserialization(R"(invalid decimal "": Invalid decimal: empty)"))},
        {"a venue code", false, btc_usdt, "symbol=BTC-USDT", R"({"code":"900001","msg":"Symbol not exists"})",
         fail(ExchangeError::venue("900001", "Symbol not exists"))},
        {"futures: the contract's ticker, nanoseconds to milliseconds, no volume", true, btc_usdt,
         "symbol=XBTUSDTM",
         kucoin_ok(R"({"sequence":1638444978558,"symbol":"XBTUSDTM","side":"sell","size":1,"price":"86429.7",)"
                   R"("bestBidSize":112,"bestBidPrice":"86429.6","bestAskPrice":"86429.7","tradeId":"1",)"
                   R"("bestAskSize":1578,"ts":1740642161735000000})"),
         ticker(btc_usdt, "86429.7", "86429.6", "86429.7", "0", 1740642161735)},
        {"futures: a price that is not a text", true, btc_usdt, "symbol=XBTUSDTM",
         kucoin_ok(R"({"price":1,"bestBidPrice":"1","bestAskPrice":"1"})"),
         fail(ExchangeError::deserialization("invalid type: integer `1`, expected a string"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kucoin::KucoinClient& kc = market(c.futures);
        expect_public(c.futures, c.futures ? "/api/v1/ticker" : "/api/v1/market/stats", c.query, c.reply);
        EXPECT_EQ(kc.ticker(c.symbol), c.expected);
    }
}

TEST_F(KucoinMarketData, IntervalTables) {
    struct Case {
        std::string_view interval;
        std::string_view spot;
        std::string_view futures;
    };
    const Case cases[] = {
        {"1m", "1min", "1"},       {"3m", "3min", "3m"},     {"5m", "5min", "5"},       {"15m", "15min", "15"},
        {"30m", "30min", "30"},    {"1h", "1hour", "60"},    {"2h", "2hour", "120"},    {"4h", "4hour", "240"},
        {"6h", "6hour", "6h"},     {"8h", "8h", "480"},      {"12h", "12hour", "720"},  {"1d", "1day", "1440"},
        {"1w", "1week", "10080"},  {"1M", "1M", "1M"},       {"1H", "1H", "1H"},        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        EXPECT_EQ(kucoin::candle_type(c.interval), c.spot);
        EXPECT_EQ(kucoin::granularity(c.interval), c.futures);
    }
}

TEST_F(KucoinMarketData, KlinesComeBackOldestFirstInMilliseconds) {
    struct Case {
        std::string_view name;
        bool futures;
        std::string_view interval;
        std::string_view query;
        std::string data;
        Result<std::vector<Candle>> expected;
    };
    const auto bad = [](std::string text) { return fail(ExchangeError::deserialization(std::move(text))); };
    const Case cases[] = {
        {"spot rows newest first, seconds; open close high low order", false, "1h",
         "symbol=BTC-USDT&type=1hour",
         R"([["1545904980","0.058","0.049","0.058","0.049","0.018","0.000945"],)"
         R"(["1545904920","0.058","0.072","0.072","0.058","0.103","0.006986"]])",
         std::vector<Candle>{candle(1545904920000, 0.058, 0.072, 0.058, 0.072, 0.103),
                             candle(1545904980000, 0.058, 0.058, 0.049, 0.049, 0.018)}},
        {"an unknown interval is sent as given; six elements suffice", false, "8h", "symbol=BTC-USDT&type=8h",
         R"([["+1","1","1","1","1","0"]])", std::vector<Candle>{candle(1000, 1, 1, 1, 1, 0)}},
        {"no rows", false, "1m", "symbol=BTC-USDT&type=1min", "[]", std::vector<Candle>{}},
        {"a short row", false, "1m", "symbol=BTC-USDT&type=1min", R"([["1","1","1","1","1"]])",
         bad("kline row too short")},
        {"a time in exponent form", false, "1m", "symbol=BTC-USDT&type=1min", R"([["1.5e3","1","1","1","1","1"]])",
         bad("kline time not an integer: invalid digit found in string")},
        {"seconds that overflow as milliseconds", false, "1m", "symbol=BTC-USDT&type=1min",
         R"([["9223372036854776","1","1","1","1","1"]])",
         bad("kline time not an integer: number too large to fit in target type")},
        {"negative seconds that overflow", false, "1m", "symbol=BTC-USDT&type=1min",
         R"([["-9223372036854776","1","1","1","1","1"]])",
         bad("kline time not an integer: number too small to fit in target type")},
        {"a field that is no number; high is read before close", false, "1m", "symbol=BTC-USDT&type=1min",
         R"([["1","1","x","","1","1"]])", bad("kline field not a number: cannot parse float from empty string")},
        {"high below low", false, "1m", "symbol=BTC-USDT&type=1min", R"([["1","1","1","1","2","1"]])",
         bad("invalid candle: high must be >= low")},
        {"a number element", false, "1m", "symbol=BTC-USDT&type=1min", R"([[1,"1","1","1","1","1"]])",
         bad("invalid type: integer `1`, expected a string")},
        {"futures rows of numbers, milliseconds, oldest first", true, "1h", "symbol=XBTUSDTM&granularity=60",
         R"([[1575374400000,7488,7509.5,7473.1,7502.6,2.5],[1575331200000,7495.01,8309.67,7250,7463.55,0]])",
         std::vector<Candle>{candle(1575331200000, 7495.01, 8309.67, 7250, 7463.55, 0),
                             candle(1575374400000, 7488, 7509.5, 7473.1, 7502.6, 2.5)}},
        {"futures: a time with a fraction", true, "1m", "symbol=XBTUSDTM&granularity=1", R"([[1.5,1,1,1,1,1]])",
         bad("kline time not an integer: invalid digit found in string")},
        {"futures: a value that is no number", true, "1m", "symbol=XBTUSDTM&granularity=1",
         R"([[1,1,null,1,1,1]])", bad("kline field not a number: invalid float literal")},
        {"futures: a short row", true, "1w", "symbol=XBTUSDTM&granularity=10080", R"([[1,1,1,1,1]])",
         bad("kline row too short")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kucoin::KucoinClient& kc = market(c.futures);
        expect_public(c.futures, c.futures ? "/api/v1/kline/query" : "/api/v1/market/candles", c.query,
                      kucoin_ok(c.data));
        EXPECT_EQ(kc.klines(btc_usdt, c.interval, 7), c.expected);
    }
}

TEST_F(KucoinMarketData, BookSequencesRead) {
    struct Case {
        std::string_view text;
        std::uint64_t expected;
    };
    const Case cases[] = {{"+42", 42},  {"42", 42}, {"-1", 0}, {"", 0}, {"abc", 0}, {"18446744073709551616", 0},
                          {"4 2", 0}, {"+", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kucoin::sequence_id(c.text), c.expected);
    }
}

TEST_F(KucoinMarketData, OrderBooksOfBothMarkets) {
    struct Case {
        std::string_view name;
        bool futures;
        std::string data;
        Result<OrderBookSnapshot> expected;
    };
    auto book = [this](std::uint64_t id, std::vector<BookLevel> bids, std::vector<BookLevel> asks, std::int64_t ts) {
        return OrderBookSnapshot{btc_usdt, id, std::move(bids), std::move(asks), ts};
    };
    auto level = [](std::string_view p, std::string_view q) { return BookLevel{dec(p), dec(q)}; };
    const auto bad = [](std::string text) { return fail(ExchangeError::deserialization(std::move(text))); };
    const Case cases[] = {
        {"spot", false,
         R"({"time":1550653727731,"sequence":"3262786978","bids":[["6500.12","0.45054140"],["6500.11","0.4"]],)"
         R"("asks":[["6500.16","0.57753524"]]})",
         book(3262786978, {level("6500.12", "0.45054140"), level("6500.11", "0.4")},
              {level("6500.16", "0.57753524")}, 1550653727731)},
        {"spot: a signed sequence and no time", false, R"({"sequence":"+42","bids":[],"asks":[]})",
         book(42, {}, {}, 0)},
        {"spot: a negative sequence is 0", false, R"({"sequence":"-1","bids":[],"asks":[]})", book(0, {}, {}, 0)},
        {"spot: a sequence of letters is 0", false, R"({"sequence":"abc","bids":[],"asks":[]})", book(0, {}, {}, 0)},
        {"spot: a level of three elements", false, R"({"bids":[["1","2","3"]],"asks":[]})",
         bad("invalid length 3, expected fewer elements in array")},
        {"spot: a bad price", false, R"({"bids":[["x","2"]],"asks":[]})",
         bad(R"(invalid decimal "x": Invalid decimal: unknown character)")},
        {"spot: no asks", false, R"({"bids":[]})", bad("missing field `asks`")},
        {"futures: numbers read exactly, nanoseconds to milliseconds", true,
         R"({"symbol":"XBTUSDTM","sequence":1697895963339,"bids":[[66968.1,1],[66968,25]],)"
         R"("asks":[[66968.2,2]],"ts":1729168101216000000})",
         book(1697895963339, {level("66968.1", "1"), level("66968", "25")}, {level("66968.2", "2")},
              1729168101216)},
        {"futures: texts too", true, R"({"sequence":"+7","bids":[["0.1","3"]],"asks":[]})",
         book(7, {level("0.1", "3")}, {}, 0)},
        {"futures: a level without a size", true, R"({"bids":[[1]],"asks":[]})", bad("depth quantity missing")},
        {"futures: an empty level", true, R"({"bids":[[]],"asks":[]})", bad("depth price missing")},
        {"futures: a null price", true, R"({"bids":[[null,1]],"asks":[]})", bad("depth price missing")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kucoin::KucoinClient& kc = market(c.futures);
        if (c.futures) {
            expect_public(true, "/api/v1/level2/depth20", "symbol=XBTUSDTM", kucoin_ok(c.data));
        } else {
            expect_public(false, "/api/v1/market/orderbook/level2_20", "symbol=BTC-USDT", kucoin_ok(c.data));
        }
        // The depth asked for changes nothing: the 20-level snapshot is always asked for.
        EXPECT_EQ(kc.order_book(btc_usdt, 5), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
