// Ticker, candles and order book over the public REST endpoints of both
// markets (https://huobiapi.github.io/docs/spot/v1/en/#market-data and
// https://huobiapi.github.io/docs/usdt_swap/v1/en/#market-data), and the
// JSON readers of venue numbers the other operations share.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "exchanges/helpers.hpp"
#include "exchanges/htx/client.hpp"
#include "ticks.hpp"

namespace tolvan::htx {
namespace {

constexpr auto kNotANumber = "not a number: {}";
constexpr auto kMissingField = "missing field {}";
constexpr auto kFieldNotNumber = "field {} not a number";
constexpr auto kMissingLevel = "missing {}[0]";
constexpr std::string_view kMissingTick = "missing tick";
constexpr std::string_view kMissingKlines = "missing kline data";
constexpr std::string_view kKlineIdMissing = "kline id missing";
constexpr std::string_view kKlineTimeRange = "kline time out of range";
constexpr std::string_view kMissingLevels = "missing depth levels";
constexpr std::string_view kLevelNotArray = "depth level not an array";
constexpr std::string_view kLevelPriceMissing = "depth price missing";
constexpr std::string_view kLevelQuantityMissing = "depth quantity missing";

constexpr std::int64_t kMillisPerSecond = 1'000;

struct MarketPaths {
    std::string_view ticker;
    std::string_view klines;
    std::string_view depth;
    // The query key naming the market.
    std::string_view symbol_key;
};
constexpr MarketPaths kSpotPaths{"/market/detail/merged", "/market/history/kline", "/market/depth", "symbol"};
constexpr MarketPaths kSwapPaths{"/linear-swap-ex/market/detail/merged", "/linear-swap-ex/market/history/kline",
                                 "/linear-swap-ex/market/depth", "contract_code"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kPeriods = {{
    {"1m", "1min"},
    {"5m", "5min"},
    {"15m", "15min"},
    {"30m", "30min"},
    {"1h", "60min"},
    {"4h", "4hour"},
    {"1d", "1day"},
    {"1w", "1week"},
}};

// A JSON integer in the signed 64-bit range, else 0.
std::int64_t i64_or_zero(const json::Value* value) {
    if (value == nullptr) return 0;
    return value->as_i64().value_or(0);
}

Result<double> candle_number(const json::Value& candle, std::string_view key) {
    const json::Value* member = candle.get(key);
    if (member == nullptr) return fail(ExchangeError::deserialization(fmt::format(kMissingField, key)));
    if (member->is_number()) return *member->as_f64();
    if (auto text = member->as_str()) {
        if (auto number = read_f64_text(*text)) return *number;
    }
    return fail(ExchangeError::deserialization(fmt::format(kFieldNotNumber, key)));
}

Result<std::vector<BookLevel>> book_side(const json::Value& tick, std::string_view key) {
    const json::Value* side = tick.get(key);
    if (side == nullptr || !side->is_array()) return fail(ExchangeError::deserialization(std::string(kMissingLevels)));
    return book_levels(*side);
}

Result<Decimal> first_level_price(const json::Value& tick, std::string_view key) {
    const json::Value* side = tick.get(key);
    if (side == nullptr || !side->is_array() || side->as_array()->empty()) {
        return fail(ExchangeError::deserialization(fmt::format(kMissingLevel, key)));
    }
    return decimal_from_json(side->as_array()->front());
}

}  // namespace

// ---- Readers --------------------------------------------------------------------------

Result<Decimal> decimal_from_json(const json::Value& value) {
    if (auto whole = value.as_u64()) return parse_decimal(fmt::format("{}", *whole));
    if (auto whole = value.as_i64()) return parse_decimal(fmt::format("{}", *whole));
    if (value.is_number()) return parse_decimal(float_plain_text(*value.as_f64()));
    if (auto text = value.as_str()) return parse_decimal(*text);
    return fail(ExchangeError::deserialization(fmt::format(kNotANumber, value.dump())));
}

Decimal decimal_or_zero(const json::Value* value) {
    if (value == nullptr) return Decimal();
    return decimal_from_json(*value).value_or(Decimal());
}

std::optional<Decimal> positive_decimal(const json::Value* value) {
    if (value == nullptr) return std::nullopt;
    auto amount = decimal_from_json(*value);
    if (!amount || !amount->is_positive()) return std::nullopt;
    return *amount;
}

Result<Decimal> required_decimal(const json::Value& object, std::string_view key) {
    const json::Value* member = object.get(key);
    if (member == nullptr) return fail(ExchangeError::deserialization(fmt::format(kMissingField, key)));
    return decimal_from_json(*member);
}

Result<std::vector<BookLevel>> book_levels(const json::Value& levels) {
    std::vector<BookLevel> side;
    const json::Array* items = levels.as_array();
    if (items == nullptr) return side;
    side.reserve(items->size());
    for (const json::Value& level : *items) {
        const json::Array* pair = level.as_array();
        if (pair == nullptr) return fail(ExchangeError::deserialization(std::string(kLevelNotArray)));
        if (pair->empty()) return fail(ExchangeError::deserialization(std::string(kLevelPriceMissing)));
        auto price = decimal_from_json((*pair)[0]);
        if (!price) return fail(std::move(price.error()));
        if (pair->size() < 2) return fail(ExchangeError::deserialization(std::string(kLevelQuantityMissing)));
        auto quantity = decimal_from_json((*pair)[1]);
        if (!quantity) return fail(std::move(quantity.error()));
        side.push_back(BookLevel{*price, *quantity});
    }
    return side;
}

Result<Candle> candle_from_json(const json::Value& candle) {
    const json::Value* id = candle.get("id");
    if (id == nullptr || !id->as_i64()) return fail(ExchangeError::deserialization(std::string(kKlineIdMissing)));
    // The venue's candle id is its open time in seconds.
    std::int64_t time_ms = 0;
    if (__builtin_mul_overflow(*id->as_i64(), kMillisPerSecond, &time_ms)) {
        return fail(ExchangeError::deserialization(std::string(kKlineTimeRange)));
    }
    std::array<double, 5> values{};
    constexpr std::string_view kKeys[] = {"open", "high", "low", "close", "amount"};
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto number = candle_number(candle, kKeys[i]);
        if (!number) return fail(std::move(number.error()));
        values[i] = *number;
    }
    auto made = Candle::make(time_ms, values[0], values[1], values[2], values[3], values[4]);
    if (!made) return fail(ExchangeError::deserialization(made.error().to_string()));
    return *made;
}

std::string_view kline_period(std::string_view interval) {
    for (const auto& [given, period] : kPeriods) {
        if (given == interval) return period;
    }
    return interval;
}

// ---- Operations -----------------------------------------------------------------------

Result<Ticker> HtxClient::ticker(const Symbol& symbol) {
    const MarketPaths& paths = swap_ ? kSwapPaths : kSpotPaths;
    QueryBuilder query;
    query.add(paths.symbol_key, venue_symbol(market_, symbol));
    auto reply = public_get(paths.ticker, query.text());
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* tick = reply->get("tick");
    if (tick == nullptr) return fail(ExchangeError::deserialization(std::string(kMissingTick)));
    Ticker ticker;
    ticker.symbol = symbol;
    auto last = required_decimal(*tick, "close");
    if (!last) return fail(std::move(last.error()));
    auto bid = first_level_price(*tick, "bid");
    if (!bid) return fail(std::move(bid.error()));
    auto ask = first_level_price(*tick, "ask");
    if (!ask) return fail(std::move(ask.error()));
    auto volume = required_decimal(*tick, "vol");
    if (!volume) return fail(std::move(volume.error()));
    ticker.last = *last;
    ticker.bid = *bid;
    ticker.ask = *ask;
    ticker.volume = *volume;
    ticker.timestamp = i64_or_zero(reply->get("ts"));
    return ticker;
}

Result<std::vector<Candle>> HtxClient::klines(const Symbol& symbol, std::string_view interval, std::uint32_t limit) {
    const MarketPaths& paths = swap_ ? kSwapPaths : kSpotPaths;
    QueryBuilder query;
    query.add(paths.symbol_key, venue_symbol(market_, symbol)).add("period", kline_period(interval)).add("size", limit);
    auto reply = public_get(paths.klines, query.text());
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* data = reply->get("data");
    if (data == nullptr || !data->is_array()) return fail(ExchangeError::deserialization(std::string(kMissingKlines)));
    std::vector<Candle> candles;
    candles.reserve(data->as_array()->size());
    for (const json::Value& element : *data->as_array()) {
        auto candle = candle_from_json(element);
        if (!candle) return fail(std::move(candle.error()));
        candles.push_back(*candle);
    }
    // The venue lists the newest candle first.
    std::reverse(candles.begin(), candles.end());
    return candles;
}

Result<OrderBookSnapshot> HtxClient::order_book(const Symbol& symbol, std::uint32_t) {
    const MarketPaths& paths = swap_ ? kSwapPaths : kSpotPaths;
    QueryBuilder query;
    query.add(paths.symbol_key, venue_symbol(market_, symbol)).add("type", "step0");
    auto reply = public_get(paths.depth, query.text());
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* tick = reply->get("tick");
    if (tick == nullptr) return fail(ExchangeError::deserialization(std::string(kMissingTick)));
    OrderBookSnapshot book;
    book.symbol = symbol;
    if (const json::Value* version = tick->get("version")) book.last_update_id = version->as_u64().value_or(0);
    auto bids = book_side(*tick, "bids");
    if (!bids) return fail(std::move(bids.error()));
    auto asks = book_side(*tick, "asks");
    if (!asks) return fail(std::move(asks.error()));
    book.bids = std::move(*bids);
    book.asks = std::move(*asks);
    book.timestamp = i64_or_zero(tick->get("ts"));
    return book;
}

}  // namespace tolvan::htx
