// The venue's objects as records: orders (one reader for a queried order and
// a row of the order list), book levels, candles and account balances
// (https://docs.cdp.coinbase.com/api-reference/advanced-trade-api/rest-api/orders/get-order,
// .../products/get-product-book, .../products/get-product-candles,
// .../accounts/list-accounts).
#include <fmt/format.h>

#include <array>
#include <utility>

#include "event.hpp"
#include "exchanges/coinbase/client.hpp"
#include "exchanges/helpers.hpp"
#include "ticks.hpp"

namespace tolvan::coinbase {
namespace {

constexpr auto kMissingString = "missing string field {}";
constexpr auto kUnknownSide = "unknown side {}";
constexpr auto kUnknownStatus = "unknown status {}";
constexpr auto kStartNotInteger = "candle start not an integer: {}";
constexpr auto kValueNotNumber = "candle {} not a number: {}";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";

constexpr std::int64_t kMillisPerSecond = 1'000;

// The order configurations the venue documents, and what each reads back as
// (https://docs.cdp.coinbase.com/api-reference/advanced-trade-api/rest-api/orders/get-order,
// https://docs.cdp.coinbase.com/coinbase-app/advanced-trade-apis/guides/orders). All but
// the market ones report their "limit_price" as the order's price; a
// bracket is a limit order with a trigger attached.
constexpr std::pair<std::string_view, OrderType> kConfigurations[] = {
    {"market_market_ioc", OrderType::Market},
    {"market_market_fok", OrderType::Market},
    {"limit_limit_gtc", OrderType::Limit},
    {"limit_limit_gtd", OrderType::Limit},
    {"limit_limit_fok", OrderType::Limit},
    {"sor_limit_ioc", OrderType::Limit},
    {"twap_limit_gtd", OrderType::Limit},
    {"stop_limit_stop_limit_gtc", OrderType::StopLimit},
    {"stop_limit_stop_limit_gtd", OrderType::StopLimit},
    {"trigger_bracket_gtc", OrderType::Limit},
    {"trigger_bracket_gtd", OrderType::Limit},
};

constexpr std::pair<std::string_view, OrderStatus> kStatuses[] = {
    {"OPEN", OrderStatus::New},           {"PENDING", OrderStatus::New},
    {"QUEUED", OrderStatus::New},         {"FILLED", OrderStatus::Filled},
    {"CANCELLED", OrderStatus::Canceled}, {"CANCEL_QUEUED", OrderStatus::Canceled},
    {"EXPIRED", OrderStatus::Expired},    {"FAILED", OrderStatus::Rejected},
    {"REJECTED", OrderStatus::Rejected},
};

ExchangeError deserialization(std::string text) { return ExchangeError::deserialization(std::move(text)); }

std::string_view text_or(const json::Value* value, std::string_view otherwise) {
    return value == nullptr ? otherwise : value->as_str().value_or(otherwise);
}

// The order type, price and quantity an order's configuration gives.
struct Configured {
    OrderType type = OrderType::Market;
    std::optional<Decimal> price;
    Decimal quantity;
};

Configured configured(const json::Value* configuration) {
    Configured out;
    const json::Object* members = configuration == nullptr ? nullptr : configuration->as_object();
    if (members == nullptr || members->empty()) return out;
    const json::Value* chosen = nullptr;
    for (const auto& [name, type] : kConfigurations) {
        if (const json::Value* member = members->find(name)) {
            chosen = member;
            out.type = type;
            break;
        }
    }
    const auto limit_price = [](const json::Value& member) -> std::optional<std::string_view> {
        const json::Value* price = member.get("limit_price");
        return price == nullptr ? std::nullopt : price->as_str();
    };
    if (chosen == nullptr) {
        // A configuration the pages do not name: the first in key order. A
        // limit price says it rests at a price, but what that price means
        // here is unknown, so none is reported.
        chosen = &members->begin()->value;
        out.type = limit_price(*chosen) ? OrderType::Limit : OrderType::Market;
    } else if (out.type != OrderType::Market) {
        if (auto price = limit_price(*chosen)) out.price = positive_decimal(*price);
    }
    out.quantity = tolvan::decimal_or_zero(text_or(chosen->get("base_size"), ""));
    return out;
}

}  // namespace

Result<std::string_view> string_field(const json::Value& object, std::string_view key) {
    if (const json::Value* member = object.get(key)) {
        if (auto text = member->as_str()) return *text;
    }
    return fail(deserialization(fmt::format(kMissingString, key)));
}

Result<Side> parse_side(std::string_view text) {
    if (text == "BUY") return Side::Buy;
    if (text == "SELL") return Side::Sell;
    return fail(deserialization(fmt::format(kUnknownSide, quoted(text))));
}

Decimal decimal_or_zero(const json::Value& object, std::string_view key) {
    const json::Value* member = object.get(key);
    auto text = member == nullptr ? std::nullopt : member->as_str();
    if (!text) return Decimal();
    auto value = parse_decimal(*text);
    return value ? *value : Decimal();
}

Result<Order> parse_order(const json::Value& order, Symbol symbol) {
    auto side = string_field(order, "side");
    if (!side) return fail(std::move(side.error()));
    auto status = string_field(order, "status");
    if (!status) return fail(std::move(status.error()));
    Configured configuration = configured(order.get("order_configuration"));
    auto id = string_field(order, "order_id");
    if (!id) return fail(std::move(id.error()));
    std::optional<std::string> client_order_id;
    if (std::string_view given = text_or(order.get("client_order_id"), ""); !given.empty()) {
        client_order_id = std::string(given);
    }

    Order out;
    out.id = std::string(*id);
    out.client_order_id = std::move(client_order_id);
    out.symbol = std::move(symbol);
    out.order_type = configuration.type;
    out.quantity = configuration.quantity;
    out.price = configuration.price;
    auto parsed_side = parse_side(*side);
    if (!parsed_side) return fail(std::move(parsed_side.error()));
    out.side = *parsed_side;
    const auto known = std::ranges::find(kStatuses, *status, &std::pair<std::string_view, OrderStatus>::first);
    if (known == std::end(kStatuses)) return fail(deserialization(fmt::format(kUnknownStatus, quoted(*status))));
    out.status = known->second;
    out.filled_quantity = decimal_or_zero(order, "filled_size");
    const Decimal average = decimal_or_zero(order, "average_filled_price");
    if (average.is_positive()) out.average_price = average;
    return out;
}

Result<Order> order_row(const json::Value& order, const std::optional<Symbol>& filter) {
    return parse_order(order, filter ? *filter : product_symbol(text_or(order.get("product_id"), "")));
}

Result<BookLevel> book_level(const json::Value& level) {
    auto price = string_field(level, "price");
    if (!price) return fail(std::move(price.error()));
    auto size = string_field(level, "size");
    if (!size) return fail(std::move(size.error()));
    BookLevel out;
    const std::pair<std::string_view, Decimal*> amounts[] = {{*price, &out.price}, {*size, &out.quantity}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    return out;
}

Result<Candle> candle(const json::Value& candle) {
    auto start = string_field(candle, "start");
    if (!start) return fail(std::move(start.error()));
    auto seconds = read_i64_text(*start);
    if (!seconds) return fail(deserialization(fmt::format(kStartNotInteger, seconds.error())));
    // Candle times are milliseconds on every venue; this one sends seconds.
    std::int64_t time_ms = 0;
    if (__builtin_mul_overflow(*seconds, kMillisPerSecond, &time_ms)) {
        return fail(deserialization(fmt::format(kStartNotInteger, *seconds < 0 ? kTooSmall : kTooLarge)));
    }
    constexpr std::string_view kValues[] = {"open", "high", "low", "close", "volume"};
    std::array<double, 5> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto text = string_field(candle, kValues[i]);
        if (!text) return fail(std::move(text.error()));
        auto number = read_f64_text(*text);
        if (!number) return fail(deserialization(fmt::format(kValueNotNumber, kValues[i], number.error())));
        values[i] = *number;
    }
    auto made = Candle::make(time_ms, values[0], values[1], values[2], values[3], values[4]);
    if (!made) return fail(to_exchange_error(made.error()));
    return *made;
}

Result<Balance> balance_row(const json::Value& account) {
    Balance out;
    out.asset = std::string(text_or(account.get("currency"), ""));
    const json::Value* available = account.get("available_balance");
    const json::Value* hold = account.get("hold");
    const std::pair<std::string_view, Decimal*> amounts[] = {
        {text_or(available == nullptr ? nullptr : available->get("value"), "0"), &out.free},
        {text_or(hold == nullptr ? nullptr : hold->get("value"), "0"), &out.locked},
    };
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    return out;
}

}  // namespace tolvan::coinbase
