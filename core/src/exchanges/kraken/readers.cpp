// Kraken's reply objects as records. Replies are read as dynamic values:
// spot results are keyed by pair and order id, so no fixed record fits them.
#include "exchanges/kraken/readers.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "event.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/kraken/client.hpp"
#include "utf8.hpp"

namespace tolvan::kraken {
namespace {

constexpr auto kUnsupportedInterval = "Kraken: unsupported kline interval {}";
constexpr std::string_view kRowNotArray = "kline row not an array";
constexpr std::string_view kRowTooShort = "kline row too short";
constexpr std::string_view kRowTimeNotInteger = "kline time not an integer";
constexpr std::string_view kRowTimeOutOfRange = "kline time out of range";
constexpr std::string_view kRowFieldNotNumber = "kline field not a number";
constexpr std::string_view kCandleTimeMissing = "candle time missing";
constexpr auto kCandleMemberMissing = "candle {} missing";
constexpr auto kCandleMemberNotNumber = "candle {} not a number";
constexpr std::string_view kLevelNotArray = "depth level not an array";
constexpr std::string_view kPriceMissing = "depth price missing";
constexpr std::string_view kQuantityMissing = "depth quantity missing";
constexpr auto kUnknownSide = "unknown side {}";
constexpr auto kUnknownOrderType = "unknown order type {}";
constexpr auto kUnknownStatus = "unknown status {}";
constexpr auto kUnknownPositionSide = "unknown position side {}";
constexpr std::string_view kQuantityOutOfRange = "order quantity out of range";
constexpr std::string_view kMissingCount = "missing count";

// Kraken's OHLC intervals in minutes (Get OHLC Data) and chart resolutions
// (Futures charts), by our interval text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kSpotIntervals = {{
    {"1m", "1"},
    {"5m", "5"},
    {"15m", "15"},
    {"30m", "30"},
    {"1h", "60"},
    {"4h", "240"},
    {"1d", "1440"},
    {"1w", "10080"},
}};
constexpr std::array<std::string_view, 9> kFuturesResolutions = {"1m", "5m", "15m", "30m", "1h",
                                                                  "4h", "12h", "1d", "1w"};

constexpr std::int64_t kMillisPerSecond = 1000;

ExchangeError unsupported_interval(std::string_view interval) {
    return ExchangeError::unsupported(fmt::format(kUnsupportedInterval, quoted(interval)));
}

// Member `key` as a decimal, or none when it is absent or unreadable.
std::optional<Decimal> lenient_decimal(const json::Value& value, std::string_view key) {
    auto read = decimal_field(value, key);
    if (!read) return std::nullopt;
    return *read;
}

std::optional<Decimal> positive(std::optional<Decimal> value) {
    if (!value || !value->is_positive()) return std::nullopt;
    return value;
}

// A JSON number or a number text as a double.
std::optional<double> f64_of(const json::Value& value) {
    if (value.is_number()) return value.as_f64();
    if (const auto text = value.as_str()) {
        if (auto number = read_f64_text(*text)) return *number;
    }
    return std::nullopt;
}

Result<Candle> checked_candle(std::int64_t time, const double (&values)[5]) {
    auto candle = Candle::make(time, values[0], values[1], values[2], values[3], values[4]);
    if (!candle) return fail(to_exchange_error(candle.error()));
    return *candle;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        if (text.find(word) != std::string_view::npos) return true;
    }
    return false;
}

Result<OrderStatus> spot_status_of(std::string_view text) {
    if (text == "open" || text == "pending") return OrderStatus::New;
    if (text == "closed") return OrderStatus::Filled;
    if (text == "canceled") return OrderStatus::Canceled;
    if (text == "expired") return OrderStatus::Expired;
    return fail(ExchangeError::deserialization(fmt::format(kUnknownStatus, text)));
}

// Futures statuses by the words they hold, first match wins.
OrderStatus futures_status_of(std::string_view text) {
    const std::string lower = ascii_lower(text);
    constexpr std::pair<std::string_view, OrderStatus> kWords[] = {
        {"cancel", OrderStatus::Canceled},    {"expired", OrderStatus::Canceled},
        {"reject", OrderStatus::Rejected},    {"partial", OrderStatus::PartiallyFilled},
        {"fully", OrderStatus::Filled},       {"filled", OrderStatus::Filled},
        {"executed", OrderStatus::Filled},
    };
    for (const auto& [word, status] : kWords) {
        if (lower.find(word) != std::string::npos) return status;
    }
    return OrderStatus::New;
}

// The type of a Futures order object: its `orderType` text when it has one;
// otherwise the orders/status `type`, where a trigger order is a stop and a
// book order is a limit when it carries a limit price.
OrderType futures_type_of(const json::Value& order, const std::optional<Decimal>& limit_price) {
    if (const json::Value* type = order.get("orderType"); type != nullptr && type->is_string()) {
        return order_type_from_text(*type->as_str(), limit_price);
    }
    const std::string_view kind = text_member(order, "type");
    if (kind == "TRIGGER_ORDER") return limit_price ? OrderType::StopLimit : OrderType::StopMarket;
    if (kind == "ORDER") return limit_price ? OrderType::Limit : OrderType::Market;
    return order_type_from_text(kind, limit_price);
}

}  // namespace

Result<Side> side_of(std::string_view text) {
    if (text == "buy") return Side::Buy;
    if (text == "sell") return Side::Sell;
    return fail(ExchangeError::deserialization(fmt::format(kUnknownSide, text)));
}

Result<OrderType> spot_order_type_of(std::string_view text) {
    if (text == "market" || text == "settle-position") return OrderType::Market;
    if (text == "limit" || text == "iceberg") return OrderType::Limit;
    if (text == "stop-loss" || text == "take-profit" || text == "trailing-stop") return OrderType::StopMarket;
    if (text == "stop-loss-limit" || text == "take-profit-limit" || text == "trailing-stop-limit") {
        return OrderType::StopLimit;
    }
    return fail(ExchangeError::deserialization(fmt::format(kUnknownOrderType, text)));
}

// ---- Reply pieces ----------------------------------------------------------------------

ExchangeError malformed_reply(std::string_view text) { return ExchangeError::deserialization(std::string(text)); }

std::string_view text_member(const json::Value& value, std::string_view key) {
    const json::Value* member = value.get(key);
    return member != nullptr && member->is_string() ? *member->as_str() : std::string_view();
}

Result<std::uint64_t> cancelled_count(const json::Value& result) {
    const std::optional<std::uint64_t> count = result["count"].as_u64();
    if (!count) return fail(malformed_reply(kMissingCount));
    return *count;
}

// ---- Intervals -------------------------------------------------------------------------

Result<std::string_view> spot_interval(std::string_view interval) {
    for (const auto& [ours, minutes] : kSpotIntervals) {
        if (ours == interval) return minutes;
    }
    return fail(unsupported_interval(interval));
}

Result<std::string_view> futures_resolution(std::string_view interval) {
    for (std::string_view resolution : kFuturesResolutions) {
        if (resolution == interval) return resolution;
    }
    return fail(unsupported_interval(interval));
}

// ---- Candles and levels ------------------------------------------------------------------

Result<Candle> ohlc_candle(const json::Value& row) {
    const json::Array* elements = row.as_array();
    if (elements == nullptr) return fail(malformed_reply(kRowNotArray));
    if (elements->size() < 7) return fail(malformed_reply(kRowTooShort));
    const std::optional<std::int64_t> seconds = (*elements)[0].as_i64();
    if (!seconds) return fail(malformed_reply(kRowTimeNotInteger));
    std::int64_t millis = 0;
    if (__builtin_mul_overflow(*seconds, kMillisPerSecond, &millis)) return fail(malformed_reply(kRowTimeOutOfRange));
    double values[5] = {};  // open, high, low, close, volume
    constexpr std::size_t kIndexes[5] = {1, 2, 3, 4, 6};
    for (std::size_t i = 0; i < 5; ++i) {
        const std::optional<double> number = f64_of((*elements)[kIndexes[i]]);
        if (!number) return fail(malformed_reply(kRowFieldNotNumber));
        values[i] = *number;
    }
    return checked_candle(millis, values);
}

Result<Candle> chart_candle(const json::Value& candle) {
    const json::Value* time = candle.get("time");
    const std::optional<std::int64_t> millis = time != nullptr ? time->as_i64() : std::nullopt;
    if (!millis) return fail(malformed_reply(kCandleTimeMissing));
    double values[5] = {};
    constexpr std::string_view kNames[5] = {"open", "high", "low", "close", "volume"};
    for (std::size_t i = 0; i < 5; ++i) {
        const json::Value* member = candle.get(kNames[i]);
        if (member == nullptr) return fail(ExchangeError::deserialization(fmt::format(kCandleMemberMissing, kNames[i])));
        const std::optional<double> number = f64_of(*member);
        if (!number) return fail(ExchangeError::deserialization(fmt::format(kCandleMemberNotNumber, kNames[i])));
        values[i] = *number;
    }
    return checked_candle(*millis, values);
}

Result<BookLevel> rest_level(const json::Value& level) {
    if (!level.is_array()) return fail(malformed_reply(kLevelNotArray));
    const json::Value* price_value = level.at(0);
    if (price_value == nullptr) return fail(malformed_reply(kPriceMissing));
    auto price = decimal_value(*price_value);
    if (!price) return fail(std::move(price.error()));
    const json::Value* quantity_value = level.at(1);
    if (quantity_value == nullptr) return fail(malformed_reply(kQuantityMissing));
    auto quantity = decimal_value(*quantity_value);
    if (!quantity) return fail(std::move(quantity.error()));
    return BookLevel{*price, *quantity};
}

// ---- Orders ------------------------------------------------------------------------------

OrderType order_type_from_text(std::string_view text, const std::optional<Decimal>& limit_price) {
    const std::string lower = ascii_lower(text);
    if (contains_any(lower, {"stp", "stop", "take_profit", "trailing"})) {
        return limit_price && limit_price->is_positive() ? OrderType::StopLimit : OrderType::StopMarket;
    }
    if (contains_any(lower, {"lmt", "limit", "post"})) return OrderType::Limit;
    return OrderType::Market;
}

Balance flex_balance(const std::string& asset, const json::Value& row) {
    const Decimal quantity = lenient_decimal(row, "quantity").value_or(Decimal());
    const Decimal free = lenient_decimal(row, "available").value_or(quantity);
    Decimal locked = quantity.checked_sub(free).value_or(Decimal());
    if (locked.is_negative()) locked = Decimal();
    return Balance{.asset = asset, .free = free, .locked = locked};
}

Result<Order> parse_spot_order(const Symbol& symbol, std::string_view id, const json::Value& order) {
    static const json::Value kNone;
    const json::Value* descr_member = order.get("descr");
    const json::Value& descr = descr_member != nullptr ? *descr_member : kNone;
    Order out;
    out.id = std::string(id);
    out.symbol = symbol;
    if (const std::string_view client_id = text_member(order, "cl_ord_id"); !client_id.empty()) {
        out.client_order_id = std::string(client_id);
    }
    auto side = side_of(text_member(descr, "type"));
    if (!side) return fail(std::move(side.error()));
    out.side = *side;
    auto type = spot_order_type_of(text_member(descr, "ordertype"));
    if (!type) return fail(std::move(type.error()));
    out.order_type = *type;
    auto status = spot_status_of(text_member(order, "status"));
    if (!status) return fail(std::move(status.error()));
    out.status = *status;
    // A stop's `price` is its trigger; a stop-limit rests at `price2`, which
    // trailing kinds may write as an offset, so it is read leniently.
    if (out.order_type == OrderType::StopLimit) {
        out.price = positive(lenient_decimal(descr, "price2"));
    } else if (out.order_type != OrderType::StopMarket && descr.get("price") != nullptr) {
        auto price = decimal_field(descr, "price");
        if (!price) return fail(std::move(price.error()));
        out.price = positive(*price);
    }
    auto quantity = decimal_field(order, "vol");
    if (!quantity) return fail(std::move(quantity.error()));
    out.quantity = *quantity;
    out.filled_quantity = lenient_decimal(order, "vol_exec").value_or(Decimal());
    out.average_price = positive(lenient_decimal(order, "price"));
    return out;
}

Result<Order> parse_futures_order(const Symbol& symbol, std::string_view id, const json::Value& item) {
    const json::Value* inner = item.get("order");
    const json::Value& order = inner != nullptr ? *inner : item;
    Order out;
    out.id = std::string(id);
    out.symbol = symbol;
    const std::optional<Decimal> filled = lenient_decimal(order, "filled");
    out.filled_quantity = filled ? *filled : lenient_decimal(order, "filledSize").value_or(Decimal());
    if (auto quantity = lenient_decimal(order, "quantity")) {
        out.quantity = *quantity;
    } else {
        // Open orders carry what is left, not the size.
        auto total = out.filled_quantity.checked_add(lenient_decimal(order, "unfilledSize").value_or(Decimal()));
        if (!total) return fail(malformed_reply(kQuantityOutOfRange));
        out.quantity = *total;
    }
    out.price = positive(lenient_decimal(order, "limitPrice"));
    if (const std::string_view client_id = text_member(order, "cliOrdId"); !client_id.empty()) {
        out.client_order_id = std::string(client_id);
    }
    auto side = side_of(text_member(order, "side"));
    if (!side) return fail(std::move(side.error()));
    out.side = *side;
    out.order_type = futures_type_of(order, out.price);
    out.status = futures_status_of(text_member(item, "status"));
    return out;
}

// ---- Positions ---------------------------------------------------------------------------

Result<Position> futures_position(const json::Value& item, std::uint32_t leverage) {
    const std::string_view side = text_member(item, "side");
    Position position;
    if (side == "long") {
        position.side = PositionSide::Long;
    } else if (side == "short") {
        position.side = PositionSide::Short;
    } else {
        return fail(ExchangeError::deserialization(fmt::format(kUnknownPositionSide, side)));
    }
    position.symbol = futures_symbol_to_market(text_member(item, "symbol"));
    position.quantity = lenient_decimal(item, "size").value_or(Decimal());
    position.entry_price = lenient_decimal(item, "price").value_or(Decimal());
    position.leverage = Decimal::from_u64(leverage);
    position.margin_mode = MarginMode::Cross;
    return position;
}

}  // namespace tolvan::kraken
