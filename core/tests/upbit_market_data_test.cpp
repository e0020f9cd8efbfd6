// Upbit ticker, candles and order book through the scripted transport, and
// the member readers they share with orders and frames.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "exchanges/helpers.hpp"
#include "exchanges/upbit/client.hpp"
#include "support/fakes.hpp"
#include "support/upbit_rest.hpp"

namespace tolvan {
namespace {

ExchangeError bad(std::string text) { return ExchangeError::deserialization(std::move(text)); }

json::Value json_of(std::string_view text) { return json::parse(text).value(); }

class UpbitMarketData : public testing::UpbitRestTest {
protected:
    static Candle candle(std::int64_t t, double o, double h, double l, double c, double v) {
        return Candle::make(t, o, h, l, c, v).value();
    }
};

TEST(UpbitReaders, Decimals) {
    struct Case {
        std::string_view member;  // the object's "v" member, JSON text
        Result<Decimal> expected;
    };
    const auto dec = [](std::string_view text) { return Decimal::parse(text).value(); };
    const Case cases[] = {
        {R"("1.500")", dec("1.500")},
        {"100", dec("100")},
        {"-3", dec("-3")},
        {"8629000.0", dec("8629000.0")},
        {"1e-7", dec("0.0000001")},
        {"0.0211834320", dec("0.021183432")},
        {R"("abc")", parse_decimal("abc")},
        {"true", fail(bad("not a number: true"))},
        {"null", fail(bad("not a number: null"))},
        {R"({"a":1})", fail(bad(R"(not a number: {"a":1})"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(upbit::upbit_decimal_field(json_of(fmt::format(R"({{"v":{}}})", c.member)), "v"), c.expected);
    }
    EXPECT_EQ(upbit::upbit_decimal_field(json_of("{}"), "v"), fail(bad(R"(missing field "v")")));
    EXPECT_EQ(upbit::upbit_decimal_field(json_of("[1]"), "v"), fail(bad(R"(missing field "v")")));
}

TEST(UpbitReaders, FloatsAndMilliseconds) {
    struct FloatCase {
        std::string_view member;
        Result<double> expected;
    };
    const ExchangeError not_number = bad(R"(field "v" not a number)");
    const FloatCase floats[] = {
        {"1", 1.0},          {"-2.5", -2.5},      {R"("100.5")", 100.5}, {R"("abc")", fail(not_number)},
        {R"("")", fail(not_number)}, {"null", fail(not_number)}, {"[1]", fail(not_number)},
    };
    for (const FloatCase& c : floats) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(upbit::upbit_float_field(json_of(fmt::format(R"({{"v":{}}})", c.member)), "v"), c.expected);
    }
    EXPECT_EQ(upbit::upbit_float_field(json_of("{}"), "v"), fail(bad(R"(missing field "v")")));

    struct MillisCase {
        std::string_view member;
        std::int64_t expected;
    };
    const MillisCase millis[] = {
        {"1524046049766", 1524046049766},
        {"-5", -5},
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", 0},
        {"1.5", 0},
        {R"("1524046049766")", 0},
        {"null", 0},
    };
    for (const MillisCase& c : millis) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(upbit::upbit_millis(json_of(fmt::format(R"({{"v":{}}})", c.member)), "v"), c.expected);
    }
    EXPECT_EQ(upbit::upbit_millis(json_of("{}"), "v"), 0);
}

TEST(UpbitReaders, Candles) {
    struct Case {
        std::string_view name;
        std::string object;
        Result<Candle> expected;
    };
    const auto candle = [](std::int64_t t, double o, double h, double l, double c, double v) {
        return Candle::make(t, o, h, l, c, v).value();
    };
    // A candle's time is its start; "timestamp" is its last trade's.
    const auto object = [](std::string_view start, std::string_view rest) {
        return fmt::format(R"({{"candle_date_time_utc":{},"timestamp":1725143398000,{}}})", start, rest);
    };
    constexpr std::string_view kOne =
        R"("opening_price":1,"high_price":1,"low_price":1,"trade_price":1,"candle_acc_trade_volume":1)";
    const auto bad_time = [](std::string_view text) {
        return fail(bad(fmt::format("candle time {} is not yyyy-MM-ddTHH:mm:ss", text)));
    };
    const Case cases[] = {
        {"a five-minute candle starts at its start time",
         object(R"("2024-08-31T22:25:00")",
                R"("candle_date_time_kst":"2024-09-01T07:25:00","opening_price":1,"high_price":3,"low_price":0.5,"trade_price":2,"candle_acc_trade_volume":7,"unit":5)"),
         candle(1725143100000, 1, 3, 0.5, 2, 7)},
        {"a price as a numeric text",
         object(R"("1970-01-01T00:00:05")",
                R"("opening_price":"100.5","high_price":101,"low_price":100,"trade_price":100.5,"candle_acc_trade_volume":0)"),
         candle(5000, 100.5, 101, 100, 100.5, 0)},
        {"a leap day", object(R"("2024-02-29T23:59:59")", kOne), candle(1709251199000, 1, 1, 1, 1, 1)},
        {"a day the month has not", object(R"("2023-02-29T00:00:00")", kOne), bad_time(R"("2023-02-29T00:00:00")")},
        {"an hour past the day", object(R"("2024-08-31T24:00:00")", kOne), bad_time(R"("2024-08-31T24:00:00")")},
        {"a zone suffix", object(R"("2024-08-31T22:25:00Z")", kOne), bad_time(R"("2024-08-31T22:25:00Z")")},
        {"a space for the T", object(R"("2024-08-31 22:25:00")", kOne), bad_time(R"("2024-08-31 22:25:00")")},
        {"a sign among the digits", object(R"("2024-0+-31T22:25:00")", kOne), bad_time(R"("2024-0+-31T22:25:00")")},
        {"a start that is no text", object("1725143100000", kOne), fail(bad("candle timestamp missing"))},
        {"no start, only the last trade's time",
         R"({"timestamp":5,"opening_price":1,"high_price":1,"low_price":1,"trade_price":1,"candle_acc_trade_volume":1})",
         fail(bad("candle timestamp missing"))},
        {"a price that is no number; open is read before high",
         object(R"("2024-08-31T22:25:00")",
                R"("opening_price":"abc","high_price":"x","low_price":1,"trade_price":1,"candle_acc_trade_volume":1)"),
         fail(bad(R"(field "opening_price" not a number)"))},
        {"no volume", object(R"("2024-08-31T22:25:00")", R"("opening_price":1,"high_price":1,"low_price":1,"trade_price":1)"),
         fail(bad(R"(missing field "candle_acc_trade_volume")"))},
        {"high below low",
         object(R"("2024-08-31T22:25:00")",
                R"("opening_price":1,"high_price":1,"low_price":2,"trade_price":1,"candle_acc_trade_volume":1)"),
         fail(bad("invalid candle: high must be >= low"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(upbit::upbit_candle(json_of(c.object)), c.expected);
    }
}

TEST_F(UpbitMarketData, Tickers) {
    struct Case {
        std::string_view name;
        Symbol symbol;
        std::string_view query;
        std::string_view reply;
        std::string_view book;  // the book request's reply; empty: none is sent
        Result<Ticker> expected;
    };
    const Symbol odd = Symbol::make("B&T", "K W");
    const auto ticker = [](Symbol s, std::string_view price, std::string_view volume, std::int64_t ts,
                           std::string_view bid = "0", std::string_view ask = "0") {
        return Ticker{std::move(s), dec(price), dec(bid), dec(ask), dec(volume), ts};
    };
    constexpr std::string_view kBook =
        R"([{"market":"KRW-BTC","orderbook_units":[{"ask_price":8630000,"bid_price":8628000.0,"ask_size":1,"bid_size":2},)"
        R"({"ask_price":8631000,"bid_price":8627000,"ask_size":1,"bid_size":2}]}])";
    const Case cases[] = {
        {"bid and ask are the top of the book, not the last price", btc_krw, "markets=KRW-BTC",
         R"([{"market":"KRW-BTC","trade_price":8629000.0,"acc_trade_volume_24h":6448.96200341,"trade_timestamp":1524046049000}])",
         kBook, ticker(btc_krw, "8629000.0", "6448.96200341", 1524046049000, "8628000.0", "8630000")},
        {"caller text is percent-encoded", odd, "markets=K%20W-B%26T", R"([{"trade_price":"1"}])",
         R"([{"orderbook_units":[]}])", ticker(odd, "1", "0", 0)},
        {"a number in exponent form", btc_krw, "markets=KRW-BTC", R"([{"trade_price":1e-7}])", kBook,
         ticker(btc_krw, "0.0000001", "0", 0, "8628000.0", "8630000")},
        {"an unreadable volume is 0", btc_krw, "markets=KRW-BTC",
         R"([{"trade_price":2,"acc_trade_volume_24h":"x","trade_timestamp":"7"}])", R"([{"orderbook_units":[]}])",
         ticker(btc_krw, "2", "0", 0)},
        {"a book that does not read fails the ticker", btc_krw, "markets=KRW-BTC", R"([{"trade_price":2}])",
         R"([{"orderbook_units":[{"bid_price":1}]}])", fail(bad(R"(missing field "bid_size")"))},
        {"no book", btc_krw, "markets=KRW-BTC", R"([{"trade_price":2}])", "[]",
         fail(ExchangeError::not_found("no book for BTC/KRW"))},
        {"no price", btc_krw, "markets=KRW-BTC", R"([{"acc_trade_volume_24h":1}])", "",
         fail(bad(R"(missing field "trade_price")"))},
        {"an empty list", btc_krw, "markets=KRW-BTC", "[]", "",
         fail(ExchangeError::not_found("no ticker for BTC/KRW"))},
        {"not a list", btc_krw, "markets=KRW-BTC", R"({"trade_price":1})", "",
         fail(ExchangeError::not_found("no ticker for BTC/KRW"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upbit::UpbitClient& upbit = client();
        expect_public("/v1/ticker", c.query, c.reply);
        if (!c.book.empty()) expect_public("/v1/orderbook", c.query, c.book);
        EXPECT_EQ(upbit.ticker(c.symbol), c.expected);
        EXPECT_EQ(script.pending(), 0u);
    }
}

TEST_F(UpbitMarketData, IntervalTable) {
    struct Case {
        std::string_view interval;
        std::string_view path;  // empty: refused
    };
    const Case cases[] = {
        {"1m", "/v1/candles/minutes/1"},   {"3m", "/v1/candles/minutes/3"},   {"5m", "/v1/candles/minutes/5"},
        {"15m", "/v1/candles/minutes/15"}, {"30m", "/v1/candles/minutes/30"}, {"1h", "/v1/candles/minutes/60"},
        {"4h", "/v1/candles/minutes/240"}, {"1d", "/v1/candles/days"},        {"1w", "/v1/candles/weeks"},
        {"2h", ""}, {"1M", ""}, {"1H", ""}, {"", ""}, {"10m", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        if (c.path.empty()) {
            EXPECT_EQ(upbit::candle_path(c.interval),
                      fail(ExchangeError::unsupported(
                          fmt::format("Upbit: unsupported kline interval {}", json::quote(c.interval)))));
        } else {
            EXPECT_EQ(upbit::candle_path(c.interval), c.path);
        }
    }
}

TEST_F(UpbitMarketData, KlinesComeBackOldestFirst) {
    struct Case {
        std::string_view name;
        std::string_view interval;
        std::uint32_t limit;
        std::string_view path_query;  // empty: nothing is sent
        std::string_view reply;
        Result<std::vector<Candle>> expected;
    };
    // Starts 2024-08-31T22:15, 22:30 and 22:45.
    const auto row = [](int minute) {
        return fmt::format(
            R"({{"market":"KRW-BTC","candle_date_time_utc":"2024-08-31T22:{}:00","timestamp":{},"opening_price":1,"high_price":2,"low_price":1,"trade_price":2,"candle_acc_trade_volume":3}})",
            minute, 1725143100000 + minute * 60'000);
    };
    const std::string three = fmt::format("[{},{},{}]", row(45), row(30), row(15));
    const std::string bad_second = fmt::format(R"([{},{{"candle_date_time_utc":"2024-08-31T22:00:00"}}])", row(30));
    const std::int64_t start = 1725142500000;  // 2024-08-31T22:15:00
    const Case cases[] = {
        {"newest first in the reply", "15m", 200, "/v1/candles/minutes/15?market=KRW-BTC&count=200", three,
         std::vector<Candle>{candle(start, 1, 2, 1, 2, 3), candle(start + 900'000, 1, 2, 1, 2, 3),
                             candle(start + 1'800'000, 1, 2, 1, 2, 3)}},
        {"the limit is sent as given", "1d", 0, "/v1/candles/days?market=KRW-BTC&count=0", "[]",
         std::vector<Candle>{}},
        {"not a list", "1w", 5, "/v1/candles/weeks?market=KRW-BTC&count=5", "{}", fail(bad("missing candles"))},
        {"one bad candle fails the call", "1m", 5, "/v1/candles/minutes/1?market=KRW-BTC&count=5", bad_second,
         fail(bad(R"(missing field "opening_price")"))},
        {"an interval the venue has not", "2h", 5, "", "",
         fail(ExchangeError::unsupported(R"(Upbit: unsupported kline interval "2h")"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upbit::UpbitClient& upbit = client();
        if (!c.path_query.empty()) {
            script.expect(testing::http_request(HttpMethod::Get, fmt::format("https://api.upbit.com{}", c.path_query)),
                          testing::http_reply(200, std::string(c.reply)));
        }
        EXPECT_EQ(upbit.klines(btc_krw, c.interval, c.limit), c.expected);
    }
    EXPECT_EQ(script.pending(), 0u);
}

TEST_F(UpbitMarketData, OrderBooks) {
    struct Case {
        std::string_view name;
        std::string_view reply;
        Result<OrderBookSnapshot> expected;
    };
    const auto level = [](std::string_view p, std::string_view q) { return BookLevel{dec(p), dec(q)}; };
    const Case cases[] = {
        {"every unit, bids and asks in unit order",
         R"([{"market":"KRW-BTC","timestamp":1529910247984,"orderbook_units":[)"
         R"({"ask_price":8390000,"bid_price":8389000,"ask_size":0.2,"bid_size":1.5},)"
         R"({"ask_price":"8391000","bid_price":"8388000","ask_size":"0.3","bid_size":"2"}]}])",
         OrderBookSnapshot{btc_krw, 0, {level("8389000", "1.5"), level("8388000", "2")},
                           {level("8390000", "0.2"), level("8391000", "0.3")}, 1529910247984}},
        {"no timestamp is 0", R"([{"orderbook_units":[]}])", OrderBookSnapshot{btc_krw, 0, {}, {}, 0}},
        {"a unit without an ask size",
         R"([{"orderbook_units":[{"ask_price":1,"bid_price":1,"bid_size":1}]}])",
         fail(bad(R"(missing field "ask_size")"))},
        {"no units", R"([{"timestamp":1}])", fail(bad("missing orderbook_units"))},
        {"an empty list", "[]", fail(ExchangeError::not_found("no book for BTC/KRW"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upbit::UpbitClient& upbit = client();
        expect_public("/v1/orderbook", "markets=KRW-BTC", c.reply);
        // The depth is not sent: every unit comes back.
        EXPECT_EQ(upbit.order_book(btc_krw, 1), c.expected);
    }
}

TEST_F(UpbitMarketData, FailedRepliesAndTransportErrorsPassThrough) {
    upbit::UpbitClient& upbit = client();
    expect_public("/v1/ticker", "markets=KRW-BTC",
                  testing::http_reply(404, R"({"error":{"name":"404","message":"Code not found"}})"));
    script.expect(testing::http_request(HttpMethod::Get, "https://api.upbit.com/v1/orderbook?markets=KRW-BTC"),
                  ExchangeError::timeout());
    EXPECT_EQ(upbit.ticker(btc_krw), fail(ExchangeError::venue("404", "Code not found")));
    EXPECT_EQ(upbit.order_book(btc_krw, 5), fail(ExchangeError::timeout()));
}

}  // namespace
}  // namespace tolvan
