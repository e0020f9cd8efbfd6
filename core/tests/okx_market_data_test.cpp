// OKX ticker, candles, order book and balances through the scripted
// transport: the query of each, the reading of each reply, its refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "exchanges/helpers.hpp"
#include "exchanges/okx/client.hpp"
#include "exchanges/okx/market_data.hpp"
#include "support/fakes.hpp"
#include "support/okx_signed.hpp"

namespace tolvan {
namespace {

using testing::okx_ok;

class OkxMarketData : public testing::OkxSignedTest {};

std::string ticker_data(std::string_view fields) {
    return okx_ok(fmt::format(R"([{{"instType":"SPOT",{}}}])", fields));
}

TEST_F(OkxMarketData, TickerNamesTheInstrumentAndReadsTheFirstEntry) {
    struct Case {
        std::string_view name;
        bool swap;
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
    const std::string full = R"("last":"9999.99","askPx":"9999.99","bidPx":"8888.88","vol24h":"2222","ts":"1597026383085")";
    const Case cases[] = {
        {"spot", false, btc_usdt, "instId=BTC-USDT", ticker_data(full),
         ticker(btc_usdt, "9999.99", "8888.88", "9999.99", "2222", 1597026383085)},
        {"swap", true, btc_usdt, "instId=BTC-USDT-SWAP", ticker_data(full),
         ticker(btc_usdt, "9999.99", "8888.88", "9999.99", "2222", 1597026383085)},
        {"caller text is percent-encoded", false, odd, "instId=B%26T-US%20DT", ticker_data(full),
         ticker(odd, "9999.99", "8888.88", "9999.99", "2222", 1597026383085)},
        {"an empty time is 0", false, btc_usdt, "instId=BTC-USDT",
         ticker_data(R"("last":"1","askPx":"2","bidPx":"1.5","vol24h":"3","ts":"")"),
         ticker(btc_usdt, "1", "1.5", "2", "3", 0)},
        {"an absent time is 0, later entries ignored", false, btc_usdt, "instId=BTC-USDT",
         okx_ok(R"([{"last":"1","askPx":"2","bidPx":"1.5","vol24h":"3"},{"last":"x","askPx":"","bidPx":"","vol24h":""}])"),
         ticker(btc_usdt, "1", "1.5", "2", "3", 0)},
        {"an empty bid fails", false, btc_usdt, "instId=BTC-USDT",
         ticker_data(R"("last":"1","askPx":"2","bidPx":"","vol24h":"3")"),
         fail(ExchangeError::deserialization(R"(invalid decimal "": Invalid decimal: empty)"))},
        {"no entry", false, btc_usdt, "instId=BTC-USDT", okx_ok("[]"),
         fail(ExchangeError::not_found("no ticker for BTC/USDT"))},
        {"a code of the venue", false, btc_usdt, "instId=BTC-USDT",
         R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})",
         fail(ExchangeError::invalid_symbol("Instrument ID does not exist"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = c.swap ? swap() : spot();
        expect_public("/api/v5/market/ticker", c.query, c.reply);
        EXPECT_EQ(okx.ticker(c.symbol), c.expected);
    }
}

TEST_F(OkxMarketData, KlinesSendTheVenueBarAndComeBackOldestFirst) {
    struct Bar {
        std::string_view interval;
        std::string_view bar;
    };
    // From 6 hours up the plain bars open at UTC+8: the utc ones are sent.
    const Bar bars[] = {{"1h", "1H"},      {"2h", "2H"},       {"4h", "4H"},   {"6h", "6Hutc"}, {"12h", "12Hutc"},
                        {"1d", "1Dutc"},   {"1w", "1Wutc"},    {"1H", "1H"},   {"3m", "3m"},    {"1M", "1M"},
                        {"1D", "1D"},      {"1Dutc", "1Dutc"}, {"a&b", "a&b"}};
    for (const Bar& b : bars) {
        SCOPED_TRACE(b.interval);
        EXPECT_EQ(okx::bar_text(b.interval), b.bar);
    }
    okx::OkxClient& okx = swap();
    // The limit goes as given: no default and no bound here.
    expect_public("/api/v5/market/candles", "instId=BTC-USDT-SWAP&bar=12Hutc&limit=0", okx_ok("[]"));
    EXPECT_EQ(okx.klines(btc_usdt, "12h", 0), std::vector<Candle>{});
    expect_public("/api/v5/market/candles", "instId=BTC-USDT&bar=a%26b&limit=4294967295", okx_ok("[]"));
    EXPECT_EQ(spot().klines(btc_usdt, "a&b", 4294967295u), std::vector<Candle>{});

    expect_public("/api/v5/market/candles", "instId=BTC-USDT&bar=1m&limit=3",
                  okx_ok(R"([["3","1","1","1","1","3"],["2","1","1","1","1","2","x"],["1","1","1","1","1","1"]])"));
    auto candles = spot().klines(btc_usdt, "1m", 3);
    ASSERT_TRUE(candles) << candles.error().to_string();
    ASSERT_EQ(candles->size(), 3u);
    EXPECT_EQ((*candles)[0].timestamp(), 1);
    EXPECT_EQ((*candles)[1].timestamp(), 2);
    EXPECT_EQ((*candles)[2].volume(), 3.0);

    // The first bad row in the venue's order ends the call.
    expect_public("/api/v5/market/candles", "instId=BTC-USDT&bar=1m&limit=2",
                  okx_ok(R"([["1","1","1","1","1"],["x","1","1","1","1","1"]])"));
    EXPECT_EQ(spot().klines(btc_usdt, "1m", 2), fail(ExchangeError::deserialization("kline row too short")));
    expect_public("/api/v5/market/candles", "instId=BTC-USDT&bar=1m&limit=2", okx_ok(R"([[1,"1","1","1","1","1"]])"));
    EXPECT_EQ(spot().klines(btc_usdt, "1m", 2),
              fail(ExchangeError::deserialization("invalid type: integer `1`, expected a string")));
}

TEST(OkxCandleRow, TextsReadAsTimeAndFloatsThroughTheCandleChecks) {
    struct Case {
        std::string_view name;
        std::vector<std::string> row;
        std::optional<std::string> error;  // absent: a candle
    };
    const std::string invalid = "invalid candle: ";
    const Case cases[] = {
        {"six texts", {"1597026383085", "3.721", "3.743", "3.677", "3.708", "8422410"}, std::nullopt},
        {"later texts ignored", {"1", "1", "2", "0.5", "1", "0", "junk", "0"}, std::nullopt},
        {"a leading plus on the time", {"+5", "1", "1", "1", "1", "1"}, std::nullopt},
        {"exponents and words", {"1", "1e0", "INF", "1", "1", "1"}, invalid + "open, high, low, close must all be finite"},
        {"five texts", {"1", "1", "1", "1", "1"}, "kline row too short"},
        {"an empty time", {"", "1", "1", "1", "1", "1"}, "kline ts not an integer: cannot parse integer from empty string"},
        {"a time with a fraction", {"1.5", "1", "1", "1", "1", "1"}, "kline ts not an integer: invalid digit found in string"},
        {"a time beyond 64 bits", {"9223372036854775808", "1", "1", "1", "1", "1"},
         "kline ts not an integer: number too large to fit in target type"},
        {"a time below 64 bits", {"-9223372036854775809", "1", "1", "1", "1", "1"},
         "kline ts not an integer: number too small to fit in target type"},
        {"an empty figure", {"1", "1", "", "1", "1", "1"}, "kline field not a number: cannot parse float from empty string"},
        {"a blank around a figure", {"1", " 1", "1", "1", "1", "1"}, "kline field not a number: invalid float literal"},
        {"a negative volume", {"1", "1", "1", "1", "1", "-1"}, invalid + "volume must be non-negative"},
        {"high below low", {"1", "1", "1", "2", "1", "1"}, invalid + "high must be >= low"},
        {"an open of nan", {"1", "nan", "1", "1", "1", "1"}, invalid + "open, high, low, close must all be finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<Candle> candle = okx::candle_row(c.row);
        if (!c.error) {
            EXPECT_TRUE(candle) << candle.error().to_string();
        } else {
            EXPECT_EQ(candle, fail(ExchangeError::deserialization(*c.error)));
        }
    }
    const Result<Candle> first = okx::candle_row({"1597026383085", "3.721", "3.743", "3.677", "3.708", "8422410"});
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, Candle::make(1597026383085, 3.721, 3.743, 3.677, 3.708, 8422410).value());
}

TEST_F(OkxMarketData, OrderBookKeepsTheVenueOrderAndTakesItsSequenceIdElseItsTime) {
    struct Case {
        std::string_view name;
        std::string reply;
        Result<OrderBookSnapshot> expected;
    };
    auto book = [&](std::uint64_t id, std::vector<BookLevel> bids, std::vector<BookLevel> asks, std::int64_t ts) {
        return OrderBookSnapshot{btc_usdt, id, std::move(bids), std::move(asks), ts};
    };
    const BookLevel a{dec("41006.8"), dec("0.60038921")};
    const BookLevel b{dec("41006.3"), dec("0.30178218")};
    const Case cases[] = {
        {"levels of four texts use the first two, unsorted", okx_ok(R"([{"asks":[["41006.8","0.60038921","0","1"],)"
                                                                    R"(["1","2"]],"bids":[["41006.3","0.30178218","0","2"]],"ts":"1629966436396"}])"),
         book(1629966436396, {b}, {a, {dec("1"), dec("2")}}, 1629966436396)},
        {"the sequence id, not the time", okx_ok(R"([{"asks":[],"bids":[],"ts":"1629966436396","seqId":3235851742}])"),
         book(3235851742, {}, {}, 1629966436396)},
        {"a sequence id given as text leaves the time",
         okx_ok(R"([{"asks":[],"bids":[],"ts":"7","seqId":"3235851742"}])"), book(7, {}, {}, 7)},
        {"a negative sequence id leaves the time", okx_ok(R"([{"asks":[],"bids":[],"ts":"8","seqId":-1}])"),
         book(8, {}, {}, 8)},
        {"a negative time is no id", okx_ok(R"([{"asks":[],"bids":[],"ts":"-5"}])"), book(0, {}, {}, -5)},
        {"a time with a plus", okx_ok(R"([{"asks":[],"bids":[],"ts":"+7"}])"), book(7, {}, {}, 7)},
        {"no time", okx_ok(R"([{"asks":[],"bids":[]}])"), book(0, {}, {}, 0)},
        {"a time beyond signed 64 bits is still an id", okx_ok(R"([{"asks":[],"bids":[],"ts":"18446744073709551615"}])"),
         book(18446744073709551615u, {}, {}, 0)},
        {"a level without a price", okx_ok(R"([{"asks":[],"bids":[[]]}])"),
         fail(ExchangeError::deserialization("level price missing"))},
        {"a level without a quantity", okx_ok(R"([{"asks":[],"bids":[["1"]]}])"),
         fail(ExchangeError::deserialization("level quantity missing"))},
        {"bids are read before asks", okx_ok(R"([{"asks":[["x","1"]],"bids":[["1"]]}])"),
         fail(ExchangeError::deserialization("level quantity missing"))},
        {"a bad price", okx_ok(R"([{"asks":[["x","1"]],"bids":[]}])"),
         fail(ExchangeError::deserialization(R"(invalid decimal "x": Invalid decimal: unknown character)"))},
        {"no book", okx_ok("[]"), fail(ExchangeError::not_found("no book for BTC/USDT"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = spot();
        expect_public("/api/v5/market/books", "instId=BTC-USDT&sz=400", c.reply);
        EXPECT_EQ(okx.order_book(btc_usdt, 400), c.expected);
    }
}

TEST_F(OkxMarketData, BalancesReadAmountsLenientlyFromTheFirstAccount) {
    struct Case {
        std::string_view name;
        std::string reply;
        Result<std::vector<Balance>> expected;
    };
    const Case cases[] = {
        {"every currency, zero included, in the venue's order",
         okx_ok(R"([{"details":[{"ccy":"USDT","availBal":" 1.5 ","frozenBal":"158.573"},)"
                R"({"ccy":"btc","availBal":"","frozenBal":"null"},{"ccy":"ETH","availBal":"x"}]},{"details":[{"ccy":"X"}]}])"),
         std::vector<Balance>{{"USDT", dec("1.5"), dec("158.573")}, {"btc", {}, {}}, {"ETH", {}, {}}}},
        {"no currencies", okx_ok(R"([{"details":[]}])"), std::vector<Balance>{}},
        {"no account", okx_ok("[]"), fail(ExchangeError::not_found("no balance account"))},
        {"an account without details", okx_ok(R"([{}])"),
         fail(ExchangeError::deserialization("missing field `details`"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = swap();
        expect_get("/api/v5/account/balance", "", c.reply);
        EXPECT_EQ(okx.balances(), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
