// Binance market data over REST, spot and USD-M, through the scripted
// transport; kline rows; the symbol conversions.
#include <gtest/gtest.h>

#include "exchanges/binance/client.hpp"
#include "exchanges/helpers.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::ScriptedTransport;

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

HttpRequest get(std::string url) {
    HttpRequest r;
    r.method = HttpMethod::Get;
    r.url = std::move(url);
    return r;
}

Candle candle(std::int64_t t, double o, double h, double l, double c, double v) {
    return Candle::make(t, o, h, l, c, v).value();
}

class BinanceMarketData : public ::testing::Test {
protected:
    // Market data needs no credentials.
    binance::BinanceClient& client(MarketKind market) {
        ConnectOptions options;
        options.market = market;
        client_ = std::make_unique<binance::BinanceClient>(script.transport(), options, std::nullopt);
        return *client_;
    }
    binance::BinanceClient& spot() { return client(MarketKind::Spot); }
    binance::BinanceClient& usd_m() { return client(MarketKind::UsdMFutures); }

    ScriptedTransport script;
    const Symbol btc_usdt = Symbol::make("BTC", "USDT");

private:
    std::unique_ptr<binance::BinanceClient> client_;
};

// ---- Ticker -------------------------------------------------------------------

TEST_F(BinanceMarketData, SpotTickerFromTheDayTicker) {
    script.expect(get("https://api.binance.com/api/v3/ticker/24hr?symbol=BTCUSDT"),
                  http_reply(200, R"({"symbol":"BTCUSDT","priceChange":"-94.99","lastPrice":"4.00000200",)"
                                  R"("bidPrice":"4.00000000","bidQty":"100.0","askPrice":"4.00000200",)"
                                  R"("volume":"8913.30000000","openTime":1499783499040,"closeTime":1499869899040})"));
    EXPECT_EQ(spot().ticker(btc_usdt), (Ticker{btc_usdt, dec("4.00000200"), dec("4.00000000"), dec("4.00000200"),
                                               dec("8913.30000000"), 1499869899040}));
    // Without closeTime the time is 0.
    script.expect(get("https://api.binance.com/api/v3/ticker/24hr?symbol=ETHBTC"),
                  http_reply(200, R"({"lastPrice":"0.05","bidPrice":"0.04","askPrice":"0.06","volume":"0"})"));
    const Symbol eth_btc = Symbol::make("ETH", "BTC");
    EXPECT_EQ(spot().ticker(eth_btc), (Ticker{eth_btc, dec("0.05"), dec("0.04"), dec("0.06"), dec("0"), 0}));
}

TEST_F(BinanceMarketData, UsdMTickerTakesBidAndAskFromTheBookTicker) {
    script.expect(get("https://fapi.binance.com/fapi/v1/ticker/24hr?symbol=BTCUSDT"),
                  http_reply(200, R"({"symbol":"BTCUSDT","lastPrice":"64000.10","volume":"1200.5",)"
                                  R"("closeTime":1700000000000,"bidPrice":"1","askPrice":"2"})"))
        .expect(get("https://fapi.binance.com/fapi/v1/ticker/bookTicker?symbol=BTCUSDT"),
                http_reply(200, R"({"symbol":"BTCUSDT","bidPrice":"64000.00","bidQty":"3","askPrice":"64000.20",)"
                                R"("askQty":"4","time":1700000000001})"));
    EXPECT_EQ(usd_m().ticker(btc_usdt), (Ticker{btc_usdt, dec("64000.10"), dec("64000.00"), dec("64000.20"),
                                                dec("1200.5"), 1700000000000}));
}

TEST_F(BinanceMarketData, TickerFailuresEndTheCall) {
    const std::string day = "https://fapi.binance.com/fapi/v1/ticker/24hr?symbol=BTCUSDT";
    // The book ticker is asked only after the day ticker arrived and decoded;
    // an unscripted request would fail the test.
    script.expect(get(day), http_reply(400, R"({"code":-1121,"msg":"Invalid symbol."})"));
    EXPECT_EQ(usd_m().ticker(btc_usdt), fail(ExchangeError::invalid_symbol("Invalid symbol.")));
    script.expect(get(day), http_reply(200, R"({"lastPrice":"1"})"));
    EXPECT_EQ(usd_m().ticker(btc_usdt),
              fail(ExchangeError::deserialization("missing field `volume` at line 1 column 17")));
    script.expect(get(day), http_reply(200, R"({"lastPrice":"1","volume":"2"})"))
        .expect(get("https://fapi.binance.com/fapi/v1/ticker/bookTicker?symbol=BTCUSDT"),
                ExchangeError::network("connection reset"));
    EXPECT_EQ(usd_m().ticker(btc_usdt), fail(ExchangeError::network("connection reset")));
    // Amounts convert in the order last, bid, ask, volume.
    script.expect(get("https://api.binance.com/api/v3/ticker/24hr?symbol=BTCUSDT"),
                  http_reply(200, R"({"lastPrice":"1","bidPrice":"x","askPrice":"y","volume":"2"})"));
    EXPECT_EQ(spot().ticker(btc_usdt), fail(parse_decimal("x").error()));
}

// ---- Klines -------------------------------------------------------------------

TEST_F(BinanceMarketData, KlinesForSpotAndUsdM) {
    const std::string rows =
        R"([[1499040000000,"0.01634790","0.80000000","0.01575800","0.01577100","148976.11427815",1499644799999,)"
        R"("2434.19055334",308,"1756.87402397","28.46694368","0"],)"
        R"( [1499040060000,"0.01577100","0.01577100","0.01577100","0.01577100","0"]])";
    const std::vector<Candle> expected = {
        candle(1499040000000, 0.0163479, 0.8, 0.015758, 0.015771, 148976.11427815),
        candle(1499040060000, 0.015771, 0.015771, 0.015771, 0.015771, 0),
    };
    script.expect(get("https://api.binance.com/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=2"),
                  http_reply(200, rows));
    EXPECT_EQ(spot().klines(btc_usdt, "1h", 2), expected);
    script.expect(get("https://fapi.binance.com/fapi/v1/klines?symbol=BTCUSDT&interval=1m&limit=0"),
                  http_reply(200, " [ ] "));
    EXPECT_EQ(usd_m().klines(btc_usdt, "1m", 0), std::vector<Candle>{});
}

TEST_F(BinanceMarketData, CallerTextIsPercentEncodedInTheQuery) {
    // The interval is not checked here (the venue judges it) but it cannot add
    // parameters; a symbol outside ASCII goes out encoded.
    script.expect(get("https://api.binance.com/api/v3/klines?symbol=BTCUSDT&interval=1%20h%26limit%3D5"
                      "&limit=4294967295"),
                  http_reply(400, R"({"code":-1120,"msg":"Invalid interval."})"));
    EXPECT_EQ(spot().klines(btc_usdt, "1 h&limit=5", 4294967295u),
              fail(ExchangeError::venue("-1120", "Invalid interval.")));
    script.expect(get("https://api.binance.com/api/v3/depth?symbol=%E5%B8%81%E5%AE%89USDT&limit=5"),
                  http_reply(200, R"({"lastUpdateId":1,"bids":[],"asks":[]})"));
    EXPECT_TRUE(spot().order_book(Symbol::make("币安", "USDT"), 5));
}

TEST_F(BinanceMarketData, KlineRepliesOfTheWrongShapeFailWhole) {
    struct Case {
        std::string_view body;
        std::string_view error;
    };
    const Case cases[] = {
        {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {"[1]", "invalid type: integer `1`, expected a sequence at line 1 column 2"},
        {"[[1,", "EOF while parsing a value at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
        // A bad row anywhere fails the call: no partial list.
        {R"([[1,"1","1","1","1","1"],[2,"1","1","1","1"]])", "kline row too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        script.expect(get("https://api.binance.com/api/v3/klines?symbol=BTCUSDT&interval=1d&limit=500"),
                      http_reply(200, std::string(c.body)));
        EXPECT_EQ(spot().klines(btc_usdt, "1d", 500), fail(ExchangeError::deserialization(std::string(c.error))));
    }
}

TEST(BinanceKlineRow, RowTexts) {
    struct Case {
        std::string_view row;
        std::optional<Candle> candle;
        std::string_view error;
    };
    const Case cases[] = {
        {R"([1,"1","3","0.5","2","10"])", candle(1, 1, 3, 0.5, 2, 10), ""},
        {R"([-60000,"1","1","1","1","0",7,"ignored"])", candle(-60000, 1, 1, 1, 1, 0), ""},
        {R"([1,"+1.5","2E0","1.","1.5",".5"])", candle(1, 1.5, 2, 1, 1.5, 0.5), ""},
        // A volume too small for a double reads as zero.
        {R"([1,"1","1","1","1","1e-400"])", candle(1, 1, 1, 1, 1, 0), ""},
        {R"([1,"1","1","1","1"])", std::nullopt, "kline row too short"},
        {"[]", std::nullopt, "kline row too short"},
        {R"(["1","1","1","1","1","1"])", std::nullopt, "kline open time not an integer"},
        {R"([1.0,"1","1","1","1","1"])", std::nullopt, "kline open time not an integer"},
        {R"([1e3,"1","1","1","1","1"])", std::nullopt, "kline open time not an integer"},
        {R"([9223372036854775808,"1","1","1","1","1"])", std::nullopt, "kline open time not an integer"},
        {R"([null,"1","1","1","1","1"])", std::nullopt, "kline open time not an integer"},
        {R"([1,"1","1","1",1,"1"])", std::nullopt, "kline field not a string"},
        {R"([1,"1","1","1","1",null])", std::nullopt, "kline field not a string"},
        {R"([1,"abc","1","1","1","1"])", std::nullopt, "kline field not a number: invalid float literal"},
        {R"([1,"1","1 ","1","1","1"])", std::nullopt, "kline field not a number: invalid float literal"},
        {R"([1,"1","1","+-1","1","1"])", std::nullopt, "kline field not a number: invalid float literal"},
        {R"([1,"1","1","1","","1"])", std::nullopt, "kline field not a number: cannot parse float from empty string"},
        // The first failing element is reported.
        {R"([1,"x",2,"1","1","1"])", std::nullopt, "kline field not a number: invalid float literal"},
        // Numbers that are no valid candle fail as the candle does.
        {R"([1,"1","1","2","1","1"])", std::nullopt, "invalid candle: high must be >= low"},
        {R"([1,"1","1","1","1","-1"])", std::nullopt, "invalid candle: volume must be non-negative"},
        {R"([1,"nan","1","1","1","1"])", std::nullopt, "invalid candle: open, high, low, close must all be finite"},
        {R"([1,"1","1e400","1","1","1"])", std::nullopt, "invalid candle: open, high, low, close must all be finite"},
        {R"([1,"1","1","1","1","inf"])", std::nullopt, "invalid candle: volume must be finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        auto row = json::parse(c.row);
        ASSERT_TRUE(row && row->is_array());
        const Result<Candle> got = binance::kline_row(*row->as_array());
        if (c.candle) {
            EXPECT_EQ(got, *c.candle);
        } else {
            EXPECT_EQ(got, fail(ExchangeError::deserialization(std::string(c.error))));
        }
    }
}

// ---- Order book -----------------------------------------------------------------

TEST_F(BinanceMarketData, OrderBookKeepsTheVenueOrder) {
    // Spot sends no T: the time is 0.
    script.expect(get("https://api.binance.com/api/v3/depth?symbol=BTCUSDT&limit=5"),
                  http_reply(200, R"({"lastUpdateId":1027024,"bids":[["4.00000000","431.00000000"],["4.1","1"]],)"
                                  R"("asks":[["4.00000200","12.00000000"]]})"));
    EXPECT_EQ(spot().order_book(btc_usdt, 5),
              (OrderBookSnapshot{btc_usdt,
                                 1027024,
                                 {{dec("4.00000000"), dec("431.00000000")}, {dec("4.1"), dec("1")}},
                                 {{dec("4.00000200"), dec("12.00000000")}},
                                 0}));
    // USD-M carries its time; a depth of 0 goes out unchecked.
    script.expect(get("https://fapi.binance.com/fapi/v1/depth?symbol=BTCUSDT&limit=0"),
                  http_reply(200, R"({"lastUpdateId":7,"E":1589436922972,"T":1589436922959,"bids":[],)"
                                  R"("asks":[["2","1"],["1","1"]]})"));
    EXPECT_EQ(usd_m().order_book(btc_usdt, 0),
              (OrderBookSnapshot{btc_usdt, 7, {}, {{dec("2"), dec("1")}, {dec("1"), dec("1")}}, 1589436922959}));
}

TEST_F(BinanceMarketData, OrderBookFailures) {
    const std::string url = "https://api.binance.com/api/v3/depth?symbol=BTCUSDT&limit=100";
    script.expect(get(url), http_reply(200, R"({"lastUpdateId":1,"bids":[["1","2","3"]],"asks":[]})"));
    EXPECT_EQ(spot().order_book(btc_usdt, 100),
              fail(ExchangeError::deserialization("trailing characters at line 1 column 36")));
    // Bids convert before asks.
    script.expect(get(url), http_reply(200, R"({"lastUpdateId":1,"bids":[["1","q"]],"asks":[["p","1"]]})"));
    EXPECT_EQ(spot().order_book(btc_usdt, 100), fail(parse_decimal("q").error()));
    script.expect(get(url), http_reply(429, R"({"code":-1003,"msg":"Too many requests."})", {{"Retry-After", "7"}}));
    EXPECT_EQ(spot().order_book(btc_usdt, 100), fail(ExchangeError::rate_limited(Duration{7, 0})));
}

// ---- Symbols ----------------------------------------------------------------------

TEST(BinanceSymbols, VenueTextBothWays) {
    struct Case {
        std::string_view text;
        Symbol symbol;
    };
    const Case cases[] = {
        {"BTCUSDT", {"BTC", "USDT"}},
        {"ETHBTC", {"ETH", "BTC"}},
        {"FDUSDUSDT", {"FDUSD", "USDT"}},
        {"BTCFDUSD", {"BTC", "FDUSD"}},
        {"ETHUSDC", {"ETH", "USDC"}},
        {"BTCTUSD", {"BTC", "TUSD"}},  // never USD
        {"BNBUSD", {"BN", "BUSD"}},    // BUSD is tried before USD
        {"BTCUSD", {"BTC", "USD"}},
        {"DOTDAI", {"DOT", "DAI"}},
        {"BTCEUR", {"BTC", "EUR"}},
        {"USDTTRY", {"USDT", "TRY"}},
        {"SOLETH", {"SOL", "ETH"}},
        {"XRPBNB", {"XRP", "BNB"}},
        // No base left, or no suffix: the whole text is the base.
        {"USDT", {"USDT", ""}},
        {"BTC", {"BTC", ""}},
        {"XYZ", {"XYZ", ""}},
        {"", {"", ""}},
        {"btcusdt", {"BTCUSDT", ""}},
        {"1000PEPEUSDC", {"1000PEPE", "USDC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(binance::parse_symbol(c.text), c.symbol);
    }
    EXPECT_EQ(binance::symbol_text(Symbol::make("btc", "usdt")), "BTCUSDT");
    EXPECT_EQ(binance::symbol_text(Symbol::make("1000pepe", "")), "1000PEPE");
    // Out and back for every quote of the table.
    for (std::string_view quote :
         {"FDUSD", "USDT", "USDC", "TUSD", "BUSD", "DAI", "EUR", "TRY", "BTC", "ETH", "BNB", "USD"}) {
        const Symbol symbol = Symbol::make("ADA", quote);
        EXPECT_EQ(binance::parse_symbol(binance::symbol_text(symbol)), symbol) << quote;
    }
}

}  // namespace
}  // namespace tolvan
