// Kraken market data over REST on both markets through the scripted
// transport: the request each call sends, the interval tables (and the
// intervals refused unsent), and the reading of tickers, candles and books.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchanges/kraken/client.hpp"
#include "exchanges/kraken/readers.hpp"
#include "support/kraken_signed.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::http_request;

constexpr std::string_view kSpot = "https://api.kraken.com";
constexpr std::string_view kFutures = "https://futures.kraken.com";

HttpRequest get(std::string_view origin, std::string_view path_and_query) {
    return http_request(HttpMethod::Get, std::string(origin) + std::string(path_and_query));
}

std::string spot_body(std::string_view result) { return fmt::format(R"({{"error":[],"result":{}}})", result); }

std::string unsupported_interval(std::string_view interval) {
    return fmt::format("exchange error (code unsupported): Kraken: unsupported kline interval \"{}\"", interval);
}

std::string shown(const Result<Ticker>& r) {
    if (!r) return r.error().to_string();
    return fmt::format("{} last {} bid {} ask {} vol {} at {}", r->symbol.to_string(), r->last.to_string(),
                       r->bid.to_string(), r->ask.to_string(), r->volume.to_string(), r->timestamp);
}

std::string shown(const Result<std::vector<Candle>>& r) {
    if (!r) return r.error().to_string();
    std::string text;
    for (const Candle& c : *r) {
        text += fmt::format("[{} {} {} {} {} {}]", c.timestamp(), c.open(), c.high(), c.low(), c.close(), c.volume());
    }
    return text;
}

std::string shown(const Result<OrderBookSnapshot>& r) {
    if (!r) return r.error().to_string();
    std::string text = fmt::format("{} #{} at {} bids", r->symbol.to_string(), r->last_update_id, r->timestamp);
    for (const BookLevel& l : r->bids) text += fmt::format(" {}x{}", l.price.to_string(), l.quantity.to_string());
    text += " asks";
    for (const BookLevel& l : r->asks) text += fmt::format(" {}x{}", l.price.to_string(), l.quantity.to_string());
    return text;
}

class KrakenMarketData : public testing::KrakenSignedTest {};

TEST_F(KrakenMarketData, IntervalsMapToKrakensOwnOrAreRefusedUnsent) {
    struct Case {
        std::string interval;
        std::string spot;     // the OHLC interval, or the refusal
        std::string futures;  // the chart resolution, or the refusal
    };
    const std::vector<Case> cases = {
        {"1m", "1", "1m"},       {"5m", "5", "5m"},         {"15m", "15", "15m"},
        {"30m", "30", "30m"},    {"1h", "60", "1h"},        {"4h", "240", "4h"},
        {"1d", "1440", "1d"},    {"1w", "10080", "1w"},
        {"12h", unsupported_interval("12h"), "12h"},
        {"2h", unsupported_interval("2h"), unsupported_interval("2h")},
        {"1M", unsupported_interval("1M"), unsupported_interval("1M")},
        {"1H", unsupported_interval("1H"), unsupported_interval("1H")},
        {"", unsupported_interval(""), unsupported_interval("")},
    };
    const auto text = [](Result<std::string_view> r) { return r ? std::string(*r) : r.error().to_string(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        EXPECT_EQ(text(kraken::spot_interval(c.interval)), c.spot);
        EXPECT_EQ(text(kraken::futures_resolution(c.interval)), c.futures);
        // Whatever the interval maps to, the client sends it that way or not at all.
        if (c.spot.starts_with("exchange error")) {
            EXPECT_EQ(shown(spot().klines(btc_usd, c.interval, 10)), c.spot);
        }
        if (c.futures.starts_with("exchange error")) {
            EXPECT_EQ(shown(futures().klines(btc_usd, c.interval, 10)), c.futures);
        }
    }
    EXPECT_TRUE(script.received().empty());
}

TEST_F(KrakenMarketData, SpotCandlesAreReadFromThePairsRowsInMilliseconds) {
    const std::string row = R"([1688671200,"30306.1","30306.2","30305.7","30305.7","30306.1","3.39243896",23])";
    struct Case {
        std::string name;
        std::string result;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"rows beside last", fmt::format(R"({{"XXBTZUSD":[{}],"last":1688672160}})", row),
         "[1688671200000 30306.1 30306.2 30305.7 30305.7 3.39243896]"},
        {"last named first is skipped", fmt::format(R"({{"AAA":5,"XXBTZUSD":[{}]}})", row),
         "[1688671200000 30306.1 30306.2 30305.7 30305.7 3.39243896]"},
        {"numbers as JSON numbers", R"({"XXBTZUSD":[[60,1,2,0.5,1.5,9,3,1]]})", "[60000 1 2 0.5 1.5 3]"},
        {"no rows at all", R"({"XXBTZUSD":[]})", ""},
        {"only last", R"({"last":1688672160})", "deserialization error: missing OHLC rows"},
        {"an empty result", "{}", "deserialization error: missing OHLC rows"},
        {"a result that is a list", "[]", "deserialization error: missing OHLC rows"},
        {"a row that is no array", R"({"XXBTZUSD":[{"t":1}]})", "deserialization error: kline row not an array"},
        {"a row of six", R"({"XXBTZUSD":[[1,"1","1","1","1","1"]]})", "deserialization error: kline row too short"},
        {"a time as text", R"({"XXBTZUSD":[["1","1","1","1","1","1","1",1]]})",
         "deserialization error: kline time not an integer"},
        {"a time with a fraction", R"({"XXBTZUSD":[[1.5,"1","1","1","1","1","1",1]]})",
         "deserialization error: kline time not an integer"},
        {"a time beyond milliseconds", R"({"XXBTZUSD":[[9223372036854776,"1","1","1","1","1","1",1]]})",
         "deserialization error: kline time out of range"},
        {"an open that is no number", R"({"XXBTZUSD":[[1,"abc","1","1","1","1","1",1]]})",
         "deserialization error: kline field not a number"},
        {"a volume that is null", R"({"XXBTZUSD":[[1,"1","1","1","1","1",null,1]]})",
         "deserialization error: kline field not a number"},
        {"vwap and count are not read", R"({"XXBTZUSD":[[1,"1","1","1","1",null,"2"]]})", "[1000 1 1 1 1 2]"},
        {"high below low", R"({"XXBTZUSD":[[1,"1","1","2","1","1","1",1]]})",
         "deserialization error: invalid candle: high must be >= low"},
        {"a negative volume", R"({"XXBTZUSD":[[1,"1","1","1","1","1","-1",1]]})",
         "deserialization error: invalid candle: volume must be non-negative"},
        {"one bad row fails them all", fmt::format(R"({{"XXBTZUSD":[{},[1]]}})", row),
         "deserialization error: kline row too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is neither sent nor applied.
        script.expect(get(kSpot, "/0/public/OHLC?pair=XBTUSD&interval=60"), http_reply(200, spot_body(c.result)));
        EXPECT_EQ(shown(spot().klines(btc_usd, "1h", 1)), c.expected);
    }
}

TEST_F(KrakenMarketData, FuturesCandlesAreReadFromTheChartAsSent) {
    struct Case {
        std::string name;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"texts and numbers",
         R"({"candles":[{"time":1700000000000,"open":"1","high":"2.5","low":0.5,"close":"2","volume":10}],"more_candles":true})",
         "[1700000000000 1 2.5 0.5 2 10]"},
        {"two in order",
         R"({"candles":[{"time":2,"open":1,"high":1,"low":1,"close":1,"volume":0},{"time":1,"open":1,"high":1,"low":1,"close":1,"volume":0}]})",
         "[2 1 1 1 1 0][1 1 1 1 1 0]"},
        {"no candles member", R"({"more_candles":false})", "deserialization error: missing candles"},
        {"no time", R"({"candles":[{"open":1,"high":1,"low":1,"close":1,"volume":1}]})",
         "deserialization error: candle time missing"},
        {"a time as text", R"({"candles":[{"time":"1","open":1,"high":1,"low":1,"close":1,"volume":1}]})",
         "deserialization error: candle time missing"},
        {"no volume", R"({"candles":[{"time":1,"open":1,"high":1,"low":1,"close":1}]})",
         "deserialization error: candle volume missing"},
        {"a null open", R"({"candles":[{"time":1,"open":null,"high":1,"low":1,"close":1,"volume":1}]})",
         "deserialization error: candle open not a number"},
        {"a close above the high", R"({"candles":[{"time":1,"open":1,"high":1,"low":1,"close":3,"volume":1}]})",
         "deserialization error: invalid candle: high must be >= open and >= close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.expect(get(kFutures, "/api/charts/v1/trade/PF_XBTUSD/12h"), http_reply(200, c.body));
        EXPECT_EQ(shown(futures().klines(btc_usd, "12h", 10)), c.expected);
    }
}

TEST_F(KrakenMarketData, ChartPathAndPublicQueriesAreEncoded) {
    const Symbol odd = Symbol::make("A/B", "USD");
    script.expect(get(kFutures, "/api/charts/v1/trade/PF_A%2FBUSD/1m"), http_reply(200, R"({"candles":[]})"));
    EXPECT_EQ(shown(futures().klines(odd, "1m", 1)), "");
    script.expect(get(kSpot, "/0/public/Ticker?pair=A%2FBUSD"),
                  http_reply(200, spot_body(R"({"X":{"a":["1"],"b":["1"],"c":["1"],"v":["1","2"]}})")));
    EXPECT_EQ(shown(spot().ticker(odd)), "A/B/USD last 1 bid 1 ask 1 vol 2 at 0");
    script.expect(get(kFutures, "/derivatives/api/v3/orderbook?symbol=PF_A%2FBUSD"),
                  http_reply(200, R"({"orderBook":{"bids":[],"asks":[]}})"));
    EXPECT_EQ(shown(futures().order_book(odd, 5)), "A/B/USD #0 at 0 bids asks");
}

TEST_F(KrakenMarketData, SpotTickerReadsTheFirstPair) {
    const std::string full = R"("a":["30300.10000","1","1.000"],"b":["30300.00000","1","1.000"],"c":["30303.20000","0.00067643"],"v":["4083.67001100","4412.73601799"])";
    struct Case {
        std::string name;
        std::string result;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"one pair", fmt::format("{{\"XXBTZUSD\":{{{}}}}}", full),
         "BTC/USD last 30303.20000 bid 30300.00000 ask 30300.10000 vol 4412.73601799 at 0"},
        {"the first of two by name",
         fmt::format(R"({{"AAA":{{"a":["1"],"b":["2"],"c":["3"],"v":["4","5"]}},"XXBTZUSD":{{{}}}}})", full),
         "BTC/USD last 3 bid 2 ask 1 vol 5 at 0"},
        {"an empty result", "{}", "deserialization error: empty result"},
        {"no last trade", R"({"X":{"a":["1"],"b":["1"],"v":["1","1"]}})", "deserialization error: missing c[0]"},
        {"a volume of today only", R"({"X":{"a":["1"],"b":["1"],"c":["1"],"v":["1"]}})",
         "deserialization error: missing v[1]"},
        {"a bid that is no number", R"({"X":{"a":["1"],"b":[true],"c":["1"],"v":["1","1"]}})",
         "deserialization error: not a number: true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.expect(get(kSpot, "/0/public/Ticker?pair=XBTUSD"), http_reply(200, spot_body(c.result)));
        EXPECT_EQ(shown(spot().ticker(btc_usd)), c.expected);
    }
}

TEST_F(KrakenMarketData, FuturesTickerFindsItsContractAmongAll) {
    struct Case {
        std::string name;
        std::string tickers;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"found in lower case among others",
         R"([{"symbol":"PF_ETHUSD","last":1},{"symbol":"pf_xbtusd","last":"100.5","bid":100,"ask":101,"vol24h":7}])",
         "BTC/USD last 100.5 bid 100 ask 101 vol 7 at 0"},
        {"a null last takes the mark", R"([{"symbol":"PF_XBTUSD","last":null,"markPrice":99}])",
         "BTC/USD last 99 bid 0 ask 0 vol 0 at 0"},
        {"no last takes the mark", R"([{"symbol":"PF_XBTUSD","markPrice":"98"}])",
         "BTC/USD last 98 bid 0 ask 0 vol 0 at 0"},
        {"neither last nor mark", R"([{"symbol":"PF_XBTUSD","bid":1}])",
         "deserialization error: missing field markPrice"},
        {"a mark that is no number", R"([{"symbol":"PF_XBTUSD","markPrice":{}}])",
         "deserialization error: not a number: {}"},
        {"another contract only", R"([{"symbol":"PF_ETHUSD","last":1}])", "not found: no ticker for BTC/USD"},
        {"no tickers", "null", "not found: no ticker for BTC/USD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.expect(get(kFutures, "/derivatives/api/v3/tickers"),
                      http_reply(200, fmt::format(R"({{"result":"success","tickers":{}}})", c.tickers)));
        EXPECT_EQ(shown(futures().ticker(btc_usd)), c.expected);
    }
}

TEST_F(KrakenMarketData, BooksKeepTheVenuesLevelsInOrder) {
    struct Case {
        std::string name;
        bool futures;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"spot texts with times", false,
         spot_body(R"({"XXBTZUSD":{"asks":[["101.0","1",1688671834],["102","2",1]],"bids":[["100.5","2",1]]}})"),
         "BTC/USD #0 at 0 bids 100.5x2 asks 101.0x1 102x2"},
        {"spot reads the first pair only", false,
         spot_body(R"({"AAA":{"asks":[],"bids":[["1","1"]]},"XXBTZUSD":{"asks":[],"bids":[]}})"),
         "BTC/USD #0 at 0 bids 1x1 asks"},
        {"spot empty result", false, spot_body("{}"), "deserialization error: empty result"},
        {"spot without asks", false, spot_body(R"({"X":{"bids":[]}})"),
         "deserialization error: missing depth levels"},
        {"a level holding a price only", false, spot_body(R"({"X":{"bids":[["1"]],"asks":[]}})"),
         "deserialization error: depth quantity missing"},
        {"an empty level", false, spot_body(R"({"X":{"bids":[[]],"asks":[]}})"),
         "deserialization error: depth price missing"},
        {"a level as an object", false, spot_body(R"({"X":{"bids":[{"p":1}],"asks":[]}})"),
         "deserialization error: depth level not an array"},
        {"a price that is not a decimal", false, spot_body(R"({"X":{"bids":[["x","1"]],"asks":[]}})"),
         "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character"},
        {"futures numbers, every level", true,
         R"({"result":"success","orderBook":{"bids":[[40186,5.0183],[40185,1]],"asks":[[40187.5,"2"]]}})",
         "BTC/USD #0 at 0 bids 40186x5.0183 40185x1 asks 40187.5x2"},
        {"futures without a book", true, R"({"result":"success"})", "deserialization error: missing orderBook"},
        {"futures without bids", true, R"({"orderBook":{"asks":[]}})",
         "deserialization error: missing depth levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.futures) {
            // The depth is not sent: the Futures book has no such parameter.
            script.expect(get(kFutures, "/derivatives/api/v3/orderbook?symbol=PF_XBTUSD"), http_reply(200, c.body));
            EXPECT_EQ(shown(futures().order_book(btc_usd, 25)), c.expected);
        } else {
            script.expect(get(kSpot, "/0/public/Depth?pair=XBTUSD&count=25"), http_reply(200, c.body));
            EXPECT_EQ(shown(spot().order_book(btc_usd, 25)), c.expected);
        }
    }
}

TEST_F(KrakenMarketData, VenueRefusalsPassThrough) {
    script.expect(get(kSpot, "/0/public/Ticker?pair=XBTUSD"),
                  http_reply(200, R"({"error":["EQuery:Unknown asset pair"]})"));
    EXPECT_EQ(shown(spot().ticker(btc_usd)), "invalid symbol: EQuery:Unknown asset pair");
    script.expect(get(kFutures, "/derivatives/api/v3/tickers"), http_reply(503, "down"));
    EXPECT_EQ(shown(futures().ticker(btc_usd)), "deserialization error: expected value at line 1 column 1");
}

}  // namespace
}  // namespace tolvan
