// Ticker, candles and order book over the public REST endpoints of both
// markets. The futures market has endpoints of its own for each
// (https://www.kucoin.com/docs/rest/futures-trading/market-data/get-ticker,
// .../get-part-order-book-level-2, .../get-klines): the spot paths are not
// served by the futures host.
#include "exchanges/kucoin/market_data.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "exchanges/helpers.hpp"
#include "exchanges/kucoin/client.hpp"
#include "exchanges/kucoin/records.hpp"
#include "ticks.hpp"

namespace tolvan::kucoin {
namespace {

constexpr std::string_view kRowTooShort = "kline row too short";
constexpr auto kTimeNotInteger = "kline time not an integer: {}";
constexpr auto kFieldNotNumber = "kline field not a number: {}";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";
constexpr std::string_view kNotInteger = "invalid digit found in string";
constexpr std::string_view kNotFloat = "invalid float literal";
constexpr std::string_view kLevelPriceMissing = "depth price missing";
constexpr std::string_view kLevelQuantityMissing = "depth quantity missing";

constexpr std::int64_t kMillisPerSecond = 1'000;
constexpr std::int64_t kNanosPerMilli = 1'000'000;

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kCandleTypes = {{
    {"1m", "1min"},
    {"3m", "3min"},
    {"5m", "5min"},
    {"15m", "15min"},
    {"30m", "30min"},
    {"1h", "1hour"},
    {"2h", "2hour"},
    {"4h", "4hour"},
    {"6h", "6hour"},
    {"12h", "12hour"},
    {"1d", "1day"},
    {"1w", "1week"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kGranularities = {{
    {"1m", "1"},
    {"5m", "5"},
    {"15m", "15"},
    {"30m", "30"},
    {"1h", "60"},
    {"2h", "120"},
    {"4h", "240"},
    {"8h", "480"},
    {"12h", "720"},
    {"1d", "1440"},
    {"1w", "10080"},
}};

template <std::size_t N>
std::string_view look_up(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                         std::string_view interval) {
    for (const auto& [given, venue] : table) {
        if (given == interval) return venue;
    }
    return interval;
}

ExchangeError bad_time(std::string_view reason) {
    return ExchangeError::deserialization(fmt::format(kTimeNotInteger, reason));
}
ExchangeError bad_field(std::string_view reason) {
    return ExchangeError::deserialization(fmt::format(kFieldNotNumber, reason));
}

// open, high, low, close, volume
Result<Candle> candle(std::int64_t time_ms, const std::array<double, 5>& values) {
    auto made = Candle::make(time_ms, values[0], values[1], values[2], values[3], values[4]);
    if (!made) return fail(to_exchange_error(made.error()));
    return *made;
}

// A futures number: a JSON number or a numeric text.
std::expected<double, std::string_view> futures_number(const json::Value& value) {
    if (auto number = value.as_f64()) return *number;
    if (auto text = value.as_str()) return read_f64_text(*text);
    return std::unexpected(kNotFloat);
}

// A book amount read exactly: a text, or a JSON number (integers exactly; a
// fraction through its shortest round-trip text, the digits the venue wrote).
Result<Decimal> exact_amount(const json::Value& value, std::string_view missing) {
    if (auto text = value.as_str()) return parse_decimal(*text);
    if (auto whole = value.as_u64()) return Decimal::from_u64(*whole);
    if (auto whole = value.as_i64()) return Decimal::from_i64(*whole);
    if (auto number = value.as_f64()) return parse_decimal(json::f64_text(*number));
    return fail(ExchangeError::deserialization(std::string(missing)));
}

Result<std::vector<BookLevel>> futures_side(const std::vector<std::vector<json::Value>>& levels) {
    std::vector<BookLevel> side;
    side.reserve(levels.size());
    for (const std::vector<json::Value>& level : levels) {
        if (level.empty()) return fail(ExchangeError::deserialization(std::string(kLevelPriceMissing)));
        auto price = exact_amount(level[0], kLevelPriceMissing);
        if (!price) return fail(std::move(price.error()));
        if (level.size() < 2) return fail(ExchangeError::deserialization(std::string(kLevelQuantityMissing)));
        auto quantity = exact_amount(level[1], kLevelQuantityMissing);
        if (!quantity) return fail(std::move(quantity.error()));
        side.push_back(BookLevel{*price, *quantity});
    }
    return side;
}

std::uint64_t futures_sequence(const json::Value& value) {
    if (auto text = value.as_str()) return sequence_id(*text);
    return value.as_u64().value_or(0);
}

}  // namespace

std::string_view candle_type(std::string_view interval) { return look_up(kCandleTypes, interval); }
std::string_view granularity(std::string_view interval) { return look_up(kGranularities, interval); }

std::uint64_t sequence_id(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || stop != end) return 0;
    return value;
}

Result<Candle> spot_candle_row(const std::vector<std::string>& row) {
    if (row.size() < 6) return fail(ExchangeError::deserialization(std::string(kRowTooShort)));
    auto seconds = read_i64_text(row[0]);
    if (!seconds) return fail(bad_time(seconds.error()));
    std::int64_t time_ms = 0;
    if (__builtin_mul_overflow(*seconds, kMillisPerSecond, &time_ms)) {
        return fail(bad_time(*seconds < 0 ? kTooSmall : kTooLarge));
    }
    // The venue's order is open, close, high, low; they are read open,
    // high, low, close, volume so that the first bad one is reported.
    constexpr std::size_t kColumns[] = {1, 3, 4, 2, 5};
    std::array<double, 5> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto number = read_f64_text(row[kColumns[i]]);
        if (!number) return fail(bad_field(number.error()));
        values[i] = *number;
    }
    return candle(time_ms, values);
}

Result<Candle> futures_candle_row(const std::vector<json::Value>& row) {
    if (row.size() < 6) return fail(ExchangeError::deserialization(std::string(kRowTooShort)));
    std::int64_t time_ms = 0;
    if (auto whole = row[0].as_i64()) {
        time_ms = *whole;
    } else if (auto text = row[0].as_str()) {
        auto read = read_i64_text(*text);
        if (!read) return fail(bad_time(read.error()));
        time_ms = *read;
    } else {
        return fail(bad_time(row[0].as_u64() ? kTooLarge : kNotInteger));
    }
    std::array<double, 5> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto number = futures_number(row[i + 1]);
        if (!number) return fail(bad_field(number.error()));
        values[i] = *number;
    }
    return candle(time_ms, values);
}

// ---- Operations ----------------------------------------------------------------------

Result<Ticker> KucoinClient::ticker(const Symbol& symbol) {
    if (futures_) return futures_ticker(symbol);
    auto data = public_get("/api/v1/market/stats", QueryBuilder().add("symbol", spot_symbol(symbol)).text());
    if (!data) return fail(std::move(data.error()));
    auto raw = from_data<RawStats>(std::move(*data));
    if (!raw) return fail(std::move(raw.error()));
    Ticker ticker;
    ticker.symbol = symbol;
    ticker.timestamp = raw->time;
    const std::pair<std::string_view, Decimal*> amounts[] = {
        {raw->last, &ticker.last}, {raw->buy, &ticker.bid}, {raw->sell, &ticker.ask}, {raw->vol, &ticker.volume}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    return ticker;
}

Result<Ticker> KucoinClient::futures_ticker(const Symbol& symbol) {
    auto data = public_get("/api/v1/ticker", QueryBuilder().add("symbol", contract_symbol(symbol)).text());
    if (!data) return fail(std::move(data.error()));
    auto raw = from_data<RawFuturesTicker>(std::move(*data));
    if (!raw) return fail(std::move(raw.error()));
    // The reply has no traded volume; 0 as on the futures ticker stream.
    Ticker ticker;
    ticker.symbol = symbol;
    ticker.timestamp = raw->ts / kNanosPerMilli;
    const std::pair<std::string_view, Decimal*> amounts[] = {
        {raw->price, &ticker.last}, {raw->bestBidPrice, &ticker.bid}, {raw->bestAskPrice, &ticker.ask}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    return ticker;
}

Result<std::vector<Candle>> KucoinClient::klines(const Symbol& symbol, std::string_view interval, std::uint32_t) {
    if (futures_) return futures_klines(symbol, interval);
    auto data = public_get("/api/v1/market/candles",
                           QueryBuilder().add("symbol", spot_symbol(symbol)).add("type", candle_type(interval)).text());
    if (!data) return fail(std::move(data.error()));
    auto rows = from_data<std::vector<std::vector<std::string>>>(std::move(*data));
    if (!rows) return fail(std::move(rows.error()));
    std::vector<Candle> candles;
    candles.reserve(rows->size());
    for (const std::vector<std::string>& row : *rows) {
        auto made = spot_candle_row(row);
        if (!made) return fail(std::move(made.error()));
        candles.push_back(*made);
    }
    // The venue lists the newest candle first; callers get them oldest first.
    std::reverse(candles.begin(), candles.end());
    return candles;
}

Result<std::vector<Candle>> KucoinClient::futures_klines(const Symbol& symbol, std::string_view interval) {
    auto data = public_get(
        "/api/v1/kline/query",
        QueryBuilder().add("symbol", contract_symbol(symbol)).add("granularity", granularity(interval)).text());
    if (!data) return fail(std::move(data.error()));
    auto rows = from_data<std::vector<std::vector<json::Value>>>(std::move(*data));
    if (!rows) return fail(std::move(rows.error()));
    std::vector<Candle> candles;
    candles.reserve(rows->size());
    for (const std::vector<json::Value>& row : *rows) {
        auto made = futures_candle_row(row);
        if (!made) return fail(std::move(made.error()));
        candles.push_back(*made);
    }
    // Oldest first, whichever order the reply used.
    std::stable_sort(candles.begin(), candles.end(),
                     [](const Candle& a, const Candle& b) { return a.timestamp() < b.timestamp(); });
    return candles;
}

Result<OrderBookSnapshot> KucoinClient::order_book(const Symbol& symbol, std::uint32_t) {
    if (futures_) return futures_order_book(symbol);
    auto data = public_get("/api/v1/market/orderbook/level2_20",
                           QueryBuilder().add("symbol", spot_symbol(symbol)).text());
    if (!data) return fail(std::move(data.error()));
    auto raw = from_data<RawDepth>(std::move(*data));
    if (!raw) return fail(std::move(raw.error()));
    auto bids = parse_level_pairs(raw->bids);
    if (!bids) return fail(std::move(bids.error()));
    auto asks = parse_level_pairs(raw->asks);
    if (!asks) return fail(std::move(asks.error()));
    return OrderBookSnapshot{
        .symbol = symbol,
        .last_update_id = sequence_id(raw->sequence),
        .bids = std::move(*bids),
        .asks = std::move(*asks),
        .timestamp = raw->time,
    };
}

Result<OrderBookSnapshot> KucoinClient::futures_order_book(const Symbol& symbol) {
    auto data = public_get("/api/v1/level2/depth20", QueryBuilder().add("symbol", contract_symbol(symbol)).text());
    if (!data) return fail(std::move(data.error()));
    auto raw = from_data<RawFuturesDepth>(std::move(*data));
    if (!raw) return fail(std::move(raw.error()));
    auto bids = futures_side(raw->bids);
    if (!bids) return fail(std::move(bids.error()));
    auto asks = futures_side(raw->asks);
    if (!asks) return fail(std::move(asks.error()));
    return OrderBookSnapshot{
        .symbol = symbol,
        .last_update_id = futures_sequence(raw->sequence),
        .bids = std::move(*bids),
        .asks = std::move(*asks),
        .timestamp = raw->ts / kNanosPerMilli,
    };
}

}  // namespace tolvan::kucoin
