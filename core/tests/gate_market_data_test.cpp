// Gate market data over REST through the scripted transport: books, tickers
// and candles on both markets, the interval table, and the readers of rows,
// candles and levels.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "exchanges/gate/client.hpp"
#include "support/fakes.hpp"
#include "support/gate_signed.hpp"

namespace tolvan {
namespace {

class GateMarketData : public testing::GateSignedTest {};

BookLevel level(std::string_view price, std::string_view quantity) {
    return BookLevel{Decimal::parse(price).value(), Decimal::parse(quantity).value()};
}

Candle candle(std::int64_t ms, double open, double high, double low, double close, double volume) {
    return Candle::make(ms, open, high, low, close, volume).value();
}

TEST_F(GateMarketData, BooksOfBothMarkets) {
    struct Case {
        std::string_view name;
        MarketKind market;
        std::string url;
        std::string reply;
        Result<OrderBookSnapshot> expected;
    };
    const std::string spot_url = "https://api.gateio.ws/api/v4/spot/order_book?currency_pair=BTC_USDT&limit=5";
    const std::string futures_url = "https://api.gateio.ws/api/v4/futures/usdt/order_book?contract=BTC_USDT&limit=5&with_id=true";
    const auto book = [&](std::uint64_t id, std::vector<BookLevel> bids, std::vector<BookLevel> asks,
                          std::int64_t timestamp) {
        return OrderBookSnapshot{btc_usdt, id, std::move(bids), std::move(asks), timestamp};
    };
    const Case cases[] = {
        {"a spot book keeps its update as id and time", MarketKind::Spot, spot_url,
         R"({"update":5000,"bids":[["100.5","1"],["100","2.50"]],"asks":[["101","0.1"]]})",
         book(5000, {level("100.5", "1"), level("100", "2.50")}, {level("101", "0.1")}, 5000)},
        {"a spot book without update", MarketKind::Spot, spot_url, R"({"bids":[],"asks":[]})", book(0, {}, {}, 0)},
        {"an update beyond 63 bits is no time", MarketKind::Spot, spot_url,
         R"({"update":9223372036854775808,"bids":[],"asks":[]})", book(9223372036854775808ull, {}, {}, 0)},
        {"a bad spot level fails the book", MarketKind::Spot, spot_url, R"({"bids":[["1","x"]],"asks":[]})",
         fail(ExchangeError::deserialization("invalid decimal \"x\": Invalid decimal: unknown character"))},
        // Asked with_id=true, the book's "id" is the update id the stream's U and u continue.
        {"a futures book in contracts, no time", MarketKind::UsdMFutures, futures_url,
         R"({"id":77,"current":1.5,"update":1.5,"bids":[{"p":"100","s":25}],"asks":[{"p":"101","s":-3}]})",
         book(77, {level("100", "25")}, {level("101", "-3")}, 0)},
        {"a bad futures price fails the book", MarketKind::UsdMFutures, futures_url,
         R"({"bids":[],"asks":[{"p":"","s":1}]})",
         fail(ExchangeError::deserialization("invalid decimal \"\": Invalid decimal: empty"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_public(c.url, c.reply);
        EXPECT_EQ(client(c.market).order_book(btc_usdt, 5), c.expected);
    }
}

TEST_F(GateMarketData, TickersOfBothMarkets) {
    const std::string spot_url = "https://api.gateio.ws/api/v4/spot/tickers?currency_pair=BTC_USDT";
    const std::string futures_url = "https://api.gateio.ws/api/v4/futures/usdt/tickers?contract=BTC_USDT";
    const std::string top_url = "https://api.gateio.ws/api/v4/futures/usdt/order_book?contract=BTC_USDT&limit=1&with_id=true";
    const auto ticker = [&](std::string_view last, std::string_view bid, std::string_view ask,
                            std::string_view volume) {
        return Ticker{btc_usdt, dec(last), dec(bid), dec(ask), dec(volume), 0};
    };
    const Result<Ticker> no_ticker = fail(ExchangeError::not_found("no ticker for BTC/USDT"));
    struct Case {
        std::string_view name;
        MarketKind market;
        std::vector<std::pair<std::string, std::string>> exchanges;  // URL, reply body
        Result<Ticker> expected;
    };
    const Case cases[] = {
        {"the first spot ticker", MarketKind::Spot,
         {{spot_url, R"([{"currency_pair":"BTC_USDT","last":"30000.5","highest_bid":"30000","lowest_ask":"30001",)"
                     R"("base_volume":"12.5"},{"last":"1","highest_bid":"1","lowest_ask":"1","base_volume":"1"}])"}},
         ticker("30000.5", "30000", "30001", "12.5")},
        {"an empty spot list", MarketKind::Spot, {{spot_url, "[]"}}, no_ticker},
        {"an empty bid is no number", MarketKind::Spot,
         {{spot_url, R"([{"last":"1","highest_bid":"","lowest_ask":"2","base_volume":"3"}])"}},
         fail(ExchangeError::deserialization("invalid decimal \"\": Invalid decimal: empty"))},
        {"a reply that is no list", MarketKind::Spot, {{spot_url, "{}"}},
         fail(ExchangeError::deserialization("invalid type: map, expected a sequence"))},
        {"a futures ticker takes bid and ask from the top of the book", MarketKind::UsdMFutures,
         {{futures_url, R"([{"contract":"BTC_USDT","last":"30000.5","volume_24h_base":"7"}])"},
          {top_url, R"({"id":1,"bids":[{"p":"30000","s":4}],"asks":[{"p":"30001","s":2}]})"}},
         ticker("30000.5", "30000", "30001", "7")},
        {"an empty side is zero", MarketKind::UsdMFutures,
         {{futures_url, R"([{"last":"2","volume_24h_base":"7"}])"}, {top_url, R"({"bids":[{"p":"1","s":1}],"asks":[]})"}},
         ticker("2", "1", "0", "7")},
        {"an empty futures list asks for no book", MarketKind::UsdMFutures, {{futures_url, "[]"}}, no_ticker},
        {"a failing book fails the ticker", MarketKind::UsdMFutures,
         {{futures_url, R"([{"last":"2","volume_24h_base":"7"}])"}, {top_url, R"({"bids":[]})"}},
         fail(ExchangeError::deserialization("missing field `asks`"))},
        {"no base volume fails after the book", MarketKind::UsdMFutures,
         {{futures_url, R"([{"last":"2"}])"}, {top_url, R"({"bids":[],"asks":[]})"}},
         fail(ExchangeError::deserialization("invalid decimal \"\": Invalid decimal: empty"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [url, reply] : c.exchanges) expect_public(url, reply);
        EXPECT_EQ(client(c.market).ticker(btc_usdt), c.expected);
    }
}

TEST_F(GateMarketData, CandlesInMillisecondsOfTheIntervalAsked) {
    const std::string spot = "https://api.gateio.ws/api/v4/spot/candlesticks?currency_pair=BTC_USDT&interval=";
    const std::string futures = "https://api.gateio.ws/api/v4/futures/usdt/candlesticks?contract=BTC_USDT&interval=";
    struct Case {
        std::string_view name;
        MarketKind market;
        std::string_view interval;
        std::optional<std::string> url;  // none: nothing is sent
        std::string reply;
        Result<std::vector<Candle>> expected;
    };
    const Case cases[] = {
        {"a spot row: time, quote volume, close, high, low, open, volume", MarketKind::Spot, "1h",
         spot + "1h&limit=2", R"([["1700","10","1.5","2","1","1.2","7","true"]])",
         std::vector<Candle>{candle(1700000, 1.2, 2, 1, 1.5, 7)}},
        {"1w is asked as 7d", MarketKind::Spot, "1w", spot + "7d&limit=2", "[]", std::vector<Candle>{}},
        {"7d as it is", MarketKind::UsdMFutures, "7d", futures + "7d&limit=2", "[]", std::vector<Candle>{}},
        {"a futures candle", MarketKind::UsdMFutures, "30d", futures + "30d&limit=2",
         R"([{"t":1539852480,"v":97151,"c":"1.032","h":"1.032","l":"1.032","o":"1.032","sum":"3580"}])",
         std::vector<Candle>{candle(1539852480000, 1.032, 1.032, 1.032, 1.032, 97151)}},
        {"an interval Gate does not serve", MarketKind::Spot, "1W", std::nullopt, "",
         fail(ExchangeError::unsupported("Gate: unsupported kline interval \"1W\""))},
        {"nor 2h", MarketKind::UsdMFutures, "2h", std::nullopt, "",
         fail(ExchangeError::unsupported("Gate: unsupported kline interval \"2h\""))},
        {"a spot reply that is an object", MarketKind::Spot, "1m", spot + "1m&limit=2", "{}",
         fail(ExchangeError::deserialization("invalid type: map, expected a sequence"))},
        {"a spot row of numbers", MarketKind::Spot, "1m", spot + "1m&limit=2", "[[1700]]",
         fail(ExchangeError::deserialization("invalid type: integer `1700`, expected a string"))},
        {"a futures list of strings", MarketKind::UsdMFutures, "1m", futures + "1m&limit=2", R"(["x"])",
         fail(ExchangeError::deserialization(R"(invalid type: string "x", expected struct RawFuturesCandle)"))},
        {"one bad row fails the list", MarketKind::Spot, "1m", spot + "1m&limit=2",
         R"([["1","0","1","1","1","1","1"],["2","0","1","1","1","1"]])",
         fail(ExchangeError::deserialization("kline row too short"))},
        {"futures high below low", MarketKind::UsdMFutures, "1m", futures + "1m&limit=2",
         R"([{"t":1,"o":"1","h":"1","l":"2","c":"1"}])",
         fail(ExchangeError::deserialization("invalid candle: high must be >= low"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.url) expect_public(*c.url, c.reply);
        EXPECT_EQ(client(c.market).klines(btc_usdt, c.interval, 2), c.expected);
    }
    EXPECT_TRUE(script.pending() == 0);
}

TEST(GateCandles, SpotRowsNameTheirFault) {
    using Row = std::vector<std::string>;
    const std::int64_t beyond = std::numeric_limits<std::int64_t>::max() / 1000 + 1;
    struct Case {
        std::string_view name;
        Row row;
        Result<Candle> expected;
    };
    const Case cases[] = {
        {"six elements", {"1", "0", "1", "1", "1", "1"}, fail(ExchangeError::deserialization("kline row too short"))},
        {"a time in scientific notation", {"17e8", "0", "1", "1", "1", "1", "1"},
         fail(ExchangeError::deserialization("kline ts not an integer: invalid digit found in string"))},
        {"an empty time", {"", "0", "1", "1", "1", "1", "1"},
         fail(ExchangeError::deserialization("kline ts not an integer: cannot parse integer from empty string"))},
        {"a time beyond 64 bits", {"9223372036854775808", "0", "1", "1", "1", "1", "1"},
         fail(ExchangeError::deserialization("kline ts not an integer: number too large to fit in target type"))},
        {"a time beyond milliseconds", {std::to_string(beyond), "0", "1", "1", "1", "1", "1"},
         fail(ExchangeError::deserialization(fmt::format("kline ts out of range: {}", beyond)))},
        {"the open is read first", {"1", "0", "x", "1", "1", "", "1"},
         fail(ExchangeError::deserialization("kline field not a number: cannot parse float from empty string"))},
        {"then high", {"1", "0", "1", "y", "1", "1", "1"},
         fail(ExchangeError::deserialization("kline field not a number: invalid float literal"))},
        {"quote volume is not read", {"-5", "no", "1", "1", "1", "1", "0"}, candle(-5000, 1, 1, 1, 1, 0)},
        {"a negative volume", {"1", "0", "1", "1", "1", "1", "-1"},
         fail(ExchangeError::deserialization("invalid candle: volume must be non-negative"))},
        {"an infinite open", {"1", "0", "1", "1", "1", "inf", "1"},
         fail(ExchangeError::deserialization("invalid candle: open, high, low, close must all be finite"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gate::spot_candle(c.row), c.expected);
    }
}

TEST(GateCandles, FuturesCandlesNameTheirFault) {
    struct Case {
        std::string_view name;
        gate::RawFuturesCandle raw;
        Result<Candle> expected;
    };
    const Case cases[] = {
        {"a candle", {60, "1", "3", "0.5", "2", 4.5}, candle(60000, 1, 3, 0.5, 2, 4.5)},
        {"a bad high after a good open", {60, "1", "h", "l", "2", 1},
         fail(ExchangeError::deserialization("candle field not a number: invalid float literal"))},
        {"an empty close", {60, "1", "1", "1", "", 1},
         fail(ExchangeError::deserialization("candle field not a number: cannot parse float from empty string"))},
        {"an infinite volume", {60, "1", "1", "1", "1", std::numeric_limits<double>::infinity()},
         fail(ExchangeError::deserialization("invalid candle: volume must be finite"))},
        {"high below the close", {60, "1", "1", "1", "2", 1},
         fail(ExchangeError::deserialization("invalid candle: high must be >= open and >= close"))},
        {"low above the open", {60, "1", "3", "2", "2", 1},
         fail(ExchangeError::deserialization("invalid candle: low must be <= open and <= close"))},
        {"a time beyond milliseconds", {std::numeric_limits<std::int64_t>::min(), "1", "1", "1", "1", 1},
         fail(ExchangeError::deserialization("kline ts out of range: -9223372036854775808"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gate::futures_candle(c.raw), c.expected);
    }
}

TEST_F(GateMarketData, PublicQueriesAreEncodedAndNeedNoCredentials) {
    ConnectOptions options;
    gate::GateClient keyless(script.transport(), options, std::nullopt, clock.clock());
    expect_public("https://api.gateio.ws/api/v4/spot/order_book?currency_pair=A%26B_C%3D&limit=1",
                  R"({"bids":[],"asks":[]})");
    EXPECT_TRUE(keyless.order_book(Symbol::make("a&b", "c="), 1));
}

}  // namespace
}  // namespace tolvan
