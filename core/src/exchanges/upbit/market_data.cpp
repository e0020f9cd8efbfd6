// Ticker, candles and order book over the public REST endpoints, and the
// member readers that orders and stream frames share. The venue sends
// amounts as JSON numbers in market data and as texts in orders; both read
// exactly (a number through the writer's shortest round-trip text).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "exchanges/helpers.hpp"
#include "exchanges/upbit/client.hpp"
#include "rfc3339.hpp"

namespace tolvan::upbit {
namespace {

constexpr auto kMissingField = "missing field {}";
constexpr auto kNotANumber = "not a number: {}";
constexpr auto kFieldNotNumber = "field {} not a number";
constexpr auto kNoTicker = "no ticker for {}";
constexpr auto kNoBook = "no book for {}";
constexpr auto kUnsupportedInterval = "Upbit: unsupported kline interval {}";
constexpr std::string_view kCandleTimestampMissing = "candle timestamp missing";
constexpr auto kBadCandleTime = "candle time {} is not yyyy-MM-ddTHH:mm:ss";
// yyyy-MM-ddTHH:mm:ss
constexpr std::size_t kUtcTextLength = 19;
constexpr std::string_view kMissingCandles = "missing candles";
constexpr std::string_view kMissingUnits = "missing orderbook_units";

// The candle endpoints by interval (https://docs.upbit.com/kr/reference/list-candles-minutes,
// .../list-candles-days, .../list-candles-weeks). Intervals the venue serves
// that no caller names here ("10m", months) are not offered.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kCandlePaths = {{
    {"1m", "/v1/candles/minutes/1"},
    {"3m", "/v1/candles/minutes/3"},
    {"5m", "/v1/candles/minutes/5"},
    {"15m", "/v1/candles/minutes/15"},
    {"30m", "/v1/candles/minutes/30"},
    {"1h", "/v1/candles/minutes/60"},
    {"4h", "/v1/candles/minutes/240"},
    {"1d", "/v1/candles/days"},
    {"1w", "/v1/candles/weeks"},
}};

ExchangeError missing_field(std::string_view name) {
    return ExchangeError::deserialization(fmt::format(kMissingField, json::quote(name)));
}

// The first element of a reply array, or none for anything else.
const json::Value* first_element(const json::Value& reply) {
    const json::Array* elements = reply.as_array();
    if (elements == nullptr || elements->empty()) return nullptr;
    return &elements->front();
}

}  // namespace

// ---- Readers ---------------------------------------------------------------------------------

Result<Decimal> upbit_decimal_field(const json::Value& value, std::string_view name) {
    const json::Value* member = value.get(name);
    if (member == nullptr) return fail(missing_field(name));
    if (auto text = member->as_str()) return parse_decimal(*text);
    if (member->is_number()) return parse_decimal(member->dump());
    return fail(ExchangeError::deserialization(fmt::format(kNotANumber, member->dump())));
}

Result<double> upbit_float_field(const json::Value& value, std::string_view name) {
    const json::Value* member = value.get(name);
    if (member == nullptr) return fail(missing_field(name));
    if (auto number = member->as_f64()) return *number;
    if (auto text = member->as_str()) {
        if (auto read = read_f64_text(*text)) return *read;
    }
    return fail(ExchangeError::deserialization(fmt::format(kFieldNotNumber, json::quote(name))));
}

std::int64_t upbit_millis(const json::Value& value, std::string_view name) {
    return value[name].as_i64().value_or(0);
}

std::optional<std::int64_t> upbit_utc_millis(std::string_view text) {
    // UTC without a zone: the RFC 3339 time it is once "Z" is added, without
    // the fraction or offset that form would also take.
    if (text.size() != kUtcTextLength) return std::nullopt;
    return rfc3339_millis(fmt::format("{}Z", text));
}

// The candle's own time is its start: "timestamp" is its last trade's
// (https://docs-e.upbit.com/reference/seconds-candles,
// https://docs-e.upbit.com/reference/days), which would set it apart from
// every other venue's candle of the same interval.
Result<Candle> upbit_candle(const json::Value& value) {
    const std::optional<std::string_view> start = value["candle_date_time_utc"].as_str();
    if (!start) return fail(ExchangeError::deserialization(std::string(kCandleTimestampMissing)));
    const std::optional<std::int64_t> timestamp = upbit_utc_millis(*start);
    if (!timestamp) return fail(ExchangeError::deserialization(fmt::format(kBadCandleTime, json::quote(*start))));
    constexpr std::string_view kColumns[] = {"opening_price", "high_price", "low_price", "trade_price",
                                             "candle_acc_trade_volume"};
    std::array<double, 5> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto read = upbit_float_field(value, kColumns[i]);
        if (!read) return fail(std::move(read.error()));
        values[i] = *read;
    }
    auto made = Candle::make(*timestamp, values[0], values[1], values[2], values[3], values[4]);
    if (!made) return fail(to_exchange_error(made.error()));
    return *made;
}

Result<Ticker> upbit_ticker(Symbol symbol, const json::Value& value) {
    auto price = upbit_decimal_field(value, "trade_price");
    if (!price) return fail(std::move(price.error()));
    return Ticker{
        .symbol = std::move(symbol),
        .last = *price,
        .bid = Decimal(),
        .ask = Decimal(),
        .volume = upbit_decimal_field(value, "acc_trade_volume_24h").value_or(Decimal()),
        .timestamp = upbit_millis(value, "trade_timestamp"),
    };
}

std::pair<Decimal, Decimal> book_top(const OrderBookSnapshot& book) {
    return {book.bids.empty() ? Decimal() : book.bids.front().price,
            book.asks.empty() ? Decimal() : book.asks.front().price};
}

Result<std::string_view> candle_path(std::string_view interval) {
    for (const auto& [given, path] : kCandlePaths) {
        if (given == interval) return path;
    }
    // Served as another interval, the candles would be mislabelled.
    return fail(ExchangeError::unsupported(fmt::format(kUnsupportedInterval, json::quote(interval))));
}

// ---- Operations ------------------------------------------------------------------------------

Result<Ticker> UpbitClient::ticker(const Symbol& symbol) {
    auto reply = public_get("/v1/ticker", QueryBuilder().add("markets", market_code(symbol)).text());
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* first = first_element(*reply);
    if (first == nullptr) return fail(ExchangeError::not_found(fmt::format(kNoTicker, symbol.to_string())));
    auto ticker = upbit_ticker(symbol, *first);
    if (!ticker) return fail(std::move(ticker.error()));
    // The ticker carries no quotes; the top of the book does.
    auto book = order_book(symbol, 1);
    if (!book) return fail(std::move(book.error()));
    std::tie(ticker->bid, ticker->ask) = book_top(*book);
    return ticker;
}

Result<std::vector<Candle>> UpbitClient::klines(const Symbol& symbol, std::string_view interval,
                                                std::uint32_t limit) {
    auto path = candle_path(interval);
    if (!path) return fail(std::move(path.error()));
    auto reply = public_get(*path, QueryBuilder().add("market", market_code(symbol)).add("count", limit).text());
    if (!reply) return fail(std::move(reply.error()));
    const json::Array* rows = reply->as_array();
    if (rows == nullptr) return fail(ExchangeError::deserialization(std::string(kMissingCandles)));
    std::vector<Candle> candles;
    candles.reserve(rows->size());
    for (const json::Value& row : *rows) {
        auto candle = upbit_candle(row);
        if (!candle) return fail(std::move(candle.error()));
        candles.push_back(*candle);
    }
    // The venue lists the newest candle first; callers get them oldest first.
    std::reverse(candles.begin(), candles.end());
    return candles;
}

Result<OrderBookSnapshot> UpbitClient::order_book(const Symbol& symbol, std::uint32_t) {
    auto reply = public_get("/v1/orderbook", QueryBuilder().add("markets", market_code(symbol)).text());
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* first = first_element(*reply);
    if (first == nullptr) return fail(ExchangeError::not_found(fmt::format(kNoBook, symbol.to_string())));
    const json::Array* units = (*first)["orderbook_units"].as_array();
    if (units == nullptr) return fail(ExchangeError::deserialization(std::string(kMissingUnits)));
    OrderBookSnapshot book{.symbol = symbol, .bids = {}, .asks = {}, .timestamp = upbit_millis(*first, "timestamp")};
    if (auto read = read_book_units(*units, book); !read) return fail(std::move(read.error()));
    return book;
}

Result<void> read_book_units(const json::Array& units, OrderBookSnapshot& book) {
    book.bids.reserve(units.size());
    book.asks.reserve(units.size());
    for (const json::Value& unit : units) {
        auto bid_price = upbit_decimal_field(unit, "bid_price");
        if (!bid_price) return fail(std::move(bid_price.error()));
        auto bid_size = upbit_decimal_field(unit, "bid_size");
        if (!bid_size) return fail(std::move(bid_size.error()));
        book.bids.push_back(BookLevel{*bid_price, *bid_size});
        auto ask_price = upbit_decimal_field(unit, "ask_price");
        if (!ask_price) return fail(std::move(ask_price.error()));
        auto ask_size = upbit_decimal_field(unit, "ask_size");
        if (!ask_size) return fail(std::move(ask_size.error()));
        book.asks.push_back(BookLevel{*ask_price, *ask_size});
    }
    return {};
}

}  // namespace tolvan::upbit
