#include "exchanges/helpers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "event.hpp"
#include "utf8.hpp"

namespace tolvan {
namespace {

// The run of 18 spaces in both texts is part of the message users match on.
constexpr auto kNotRouted =
    "{}: {} is not routed by this client; the request would reach                  a different "
    "market than the one asked for";
constexpr auto kNotExpressible =
    "{}: {} cannot be expressed on this order path ({});                  sending the order "
    "without it would place a different order than requested";
constexpr auto kInvalidDecimal = "invalid decimal {}: {}";
constexpr auto kNoOpenPosition = "no open position for {}";
constexpr auto kLevelNotArray = "depth level not an array";
constexpr auto kPriceMissing = "depth price missing";
constexpr auto kQuantityMissing = "depth quantity missing";
constexpr std::size_t kBodyShownChars = 200;

constexpr std::string_view kEmptyInteger = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kIntegerTooLarge = "number too large to fit in target type";
constexpr std::string_view kIntegerTooSmall = "number too small to fit in target type";
constexpr std::string_view kEmptyFloat = "cannot parse float from empty string";
constexpr std::string_view kInvalidFloat = "invalid float literal";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a decimal text that a double cannot hold is too large (rather than
// too small): the power of ten of its leading significant digit is positive.
bool beyond_largest(std::string_view text) {
    std::size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
    long long integer_digits = 0;
    long long fraction_zeros = 0;
    bool significant = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        significant = significant || text[i] != '0';
        if (significant) ++integer_digits;
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            if (text[i] != '0') significant = true;
            if (!significant) ++fraction_zeros;
        }
    }
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        // Far beyond any double either way; stop growing.
        for (; i < text.size() && is_digit(text[i]); ++i) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    const long long magnitude = integer_digits > 0 ? integer_digits - 1 + exponent : exponent - fraction_zeros - 1;
    return magnitude > 0;
}

constexpr std::string_view kRowTooShort = "kline row too short";
constexpr auto kTimeNotInteger = "kline ts not an integer: {}";
constexpr auto kFieldNotNumber = "kline field not a number: {}";

}  // namespace

std::string_view market_text(MarketKind market) {
    switch (market) {
        case MarketKind::Spot: return "the spot market";
        case MarketKind::UsdMFutures: return "USD-margined (linear) futures";
        case MarketKind::CoinMFutures: return "coin-margined (inverse) futures";
        case MarketKind::Margin: return "the margin market";
    }
    return {};
}

Result<void> check_market_routed(std::string_view venue, MarketKind market,
                                 std::span<const MarketKind> allowed) {
    for (MarketKind served : allowed) {
        if (served == market) return {};
    }
    return fail(ExchangeError::unsupported(fmt::format(kNotRouted, venue, market_text(market))));
}

ExchangeError undecodable_reply_error(const HttpResponse& response, ExchangeError decode_error) {
    if (response.status < 200 || response.status > 299) {
        return ExchangeError::venue(fmt::format("{}", response.status), response.body);
    }
    const std::string_view shown = utf8_prefix(response.body, kBodyShownChars);
    if (shown.size() == response.body.size()) {
        return ExchangeError::deserialization(fmt::format("{} (body: {})", decode_error.text(), shown));
    }
    return ExchangeError::deserialization(fmt::format("{} (body: {}...)", decode_error.text(), shown));
}

namespace {

ExchangeError invalid_decimal(std::string_view text, DecimalParseError error) {
    return ExchangeError::deserialization(fmt::format(kInvalidDecimal, quoted(text), error.view()));
}

}  // namespace

Result<Decimal> parse_decimal(std::string_view text) {
    auto parsed = Decimal::parse_any(trim_whitespace(text));
    if (parsed) return *parsed;
    return fail(invalid_decimal(text, parsed.error()));
}

// The hot loop of stream frames: no Result per amount, only for a failure.
Result<void> parse_decimals(std::span<const std::pair<std::string_view, Decimal*>> amounts) {
    for (const auto& [text, target] : amounts) {
        auto parsed = Decimal::parse_any(trim_whitespace(text));
        if (!parsed) return fail(invalid_decimal(text, parsed.error()));
        *target = *parsed;
    }
    return {};
}

std::string decimal_text(const Decimal& value) {
    if (value.is_zero()) return "0";
    return value.normalize().to_string();
}

std::expected<std::int64_t, std::string_view> read_i64_text(std::string_view text) {
    if (text.empty()) return std::unexpected(kEmptyInteger);
    const bool negative = text.front() == '-';
    std::string_view digits = text;
    if (text.front() == '+' || negative) digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(kInvalidDigit);
    // Magnitudes are gathered as negatives so that the lowest value fits.
    std::int64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::unexpected(kInvalidDigit);
        const int digit = c - '0';
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
            return std::unexpected(negative ? kIntegerTooSmall : kIntegerTooLarge);
        }
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == std::numeric_limits<std::int64_t>::min()) return std::unexpected(kIntegerTooLarge);
    return -value;
}

std::expected<double, std::string_view> read_f64_text(std::string_view text) {
    if (text.empty()) return std::unexpected(kEmptyFloat);
    std::string_view rest = text;
    if (rest.front() == '+') {
        rest.remove_prefix(1);
        if (rest.empty() || rest.front() == '-' || rest.front() == '+') return std::unexpected(kInvalidFloat);
    }
    double value = 0;
    const char* end = rest.data() + rest.size();
    const auto [stop, ec] = std::from_chars(rest.data(), end, value, std::chars_format::general);
    if (stop != end) return std::unexpected(kInvalidFloat);
    if (ec == std::errc::result_out_of_range) {
        const bool negative = rest.front() == '-';
        const double magnitude = beyond_largest(rest) ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -magnitude : magnitude;
    }
    if (ec != std::errc{}) return std::unexpected(kInvalidFloat);
    return value;
}

std::uint64_t read_u64_or_zero(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || stop != end) return 0;
    return value;
}

Result<void> parse_position_figures(Position& position, std::string_view entry_price, std::string_view mark_price,
                                    std::string_view leverage, std::string_view unrealized_pnl) {
    const std::pair<std::string_view, Decimal*> prices[] = {{entry_price, &position.entry_price},
                                                            {mark_price, &position.mark_price}};
    if (auto parsed = parse_decimals(prices); !parsed) return parsed;
    position.leverage = Decimal();
    if (!trim_whitespace(leverage).empty()) {
        auto lever = parse_decimal(leverage);
        if (!lever) return fail(std::move(lever.error()));
        position.leverage = *lever;
    }
    auto pnl = parse_decimal(unrealized_pnl);
    if (!pnl) return fail(std::move(pnl.error()));
    position.unrealized_pnl = *pnl;
    return {};
}

OrderStatus status_by_fill(const Decimal& filled, const Decimal& quantity) {
    if (!filled.is_positive()) return OrderStatus::New;
    return filled < quantity ? OrderStatus::PartiallyFilled : OrderStatus::Filled;
}

Decimal decimal_or_zero(std::string_view text) {
    const std::string_view trimmed = trim_whitespace(text);
    if (trimmed.empty() || trimmed == "null") return Decimal();
    return parse_decimal(trimmed).value_or(Decimal());
}

std::optional<Decimal> positive_decimal(std::string_view text) {
    const std::string_view trimmed = trim_whitespace(text);
    if (trimmed.empty() || trimmed == "null") return std::nullopt;
    auto parsed = parse_decimal(trimmed);
    if (!parsed || !parsed->is_positive()) return std::nullopt;
    return *parsed;
}

std::optional<std::string_view> stp_mode_text(SelfTradePrevention stp) {
    switch (stp) {
        case SelfTradePrevention::None: return std::nullopt;
        case SelfTradePrevention::ExpireMaker: return "cancel_maker";
        case SelfTradePrevention::ExpireTaker: return "cancel_taker";
        case SelfTradePrevention::ExpireBoth: return "cancel_both";
    }
    return std::nullopt;
}

Result<Candle> candle_from_texts(std::span<const std::string> row) {
    if (row.size() < 6) return fail(ExchangeError::deserialization(std::string(kRowTooShort)));
    auto open_time = read_i64_text(row[0]);
    if (!open_time) return fail(ExchangeError::deserialization(fmt::format(kTimeNotInteger, open_time.error())));
    double values[5] = {};  // open, high, low, close, volume
    for (std::size_t i = 0; i < 5; ++i) {
        auto number = read_f64_text(row[i + 1]);
        if (!number) return fail(ExchangeError::deserialization(fmt::format(kFieldNotNumber, number.error())));
        values[i] = *number;
    }
    auto candle = Candle::make(*open_time, values[0], values[1], values[2], values[3], values[4]);
    if (!candle) return fail(to_exchange_error(candle.error()));
    return *candle;
}

ExchangeError unsupported_on_order_path(std::string_view venue, std::string_view feature,
                                        std::string_view reason) {
    return ExchangeError::unsupported(fmt::format(kNotExpressible, venue, feature, reason));
}

Order placed_order(const OrderRequest& request, std::string id, std::optional<std::string> client_order_id) {
    Order order;
    order.id = std::move(id);
    order.client_order_id = std::move(client_order_id);
    order.symbol = request.symbol;
    order.side = request.side;
    order.order_type = request.order_type;
    order.status = OrderStatus::New;
    order.quantity = request.quantity;
    order.price = request.price;
    return order;
}

Order placed_oco_order(const OcoRequest& request, std::string id, std::optional<std::string> client_order_id) {
    Order order;
    order.id = std::move(id);
    order.client_order_id = std::move(client_order_id);
    order.symbol = request.symbol;
    order.side = request.side;
    order.order_type = OrderType::StopLimit;
    order.status = OrderStatus::New;
    order.quantity = request.quantity;
    order.price = request.price;
    return order;
}

std::optional<Position> find_position_for_symbol(std::vector<Position> positions, const Symbol& symbol) {
    for (Position& position : positions) {
        if (position.symbol == symbol) return std::move(position);
    }
    return std::nullopt;
}

std::string joined_symbol_text(const Symbol& symbol) {
    std::string text;
    text.reserve(symbol.base.size() + symbol.quote.size());
    text.append(symbol.base).append(symbol.quote);
    return text;
}

Symbol split_joined_symbol(std::string_view text, std::span<const std::string_view> quotes) {
    for (std::string_view quote : quotes) {
        if (text.size() > quote.size() && text.ends_with(quote)) {
            return Symbol::make(text.substr(0, text.size() - quote.size()), quote);
        }
    }
    return Symbol::make(text, "");
}

Result<OrderRequest> closing_order(std::vector<Position> positions, const Symbol& symbol) {
    std::optional<Position> position = find_position_for_symbol(std::move(positions), symbol);
    if (!position) return fail(ExchangeError::not_found(fmt::format(kNoOpenPosition, symbol.to_string())));
    OrderRequest request;
    request.symbol = symbol;
    request.side = position->side == PositionSide::Long ? Side::Sell : Side::Buy;
    request.order_type = OrderType::Market;
    request.quantity = position->quantity;
    request.time_in_force = TimeInForce::Gtc;
    request.reduce_only = true;
    return request;
}

namespace {

// (price, quantity) texts of any pair-like kind, in order.
template <class Level>
Result<std::vector<BookLevel>> levels_from_texts(std::span<const Level> texts) {
    std::vector<BookLevel> levels(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& [price, quantity] = texts[i];
        const std::pair<std::string_view, Decimal*> amounts[] = {{price, &levels[i].price},
                                                                 {quantity, &levels[i].quantity}};
        if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    }
    return levels;
}

}  // namespace

Result<std::vector<BookLevel>> parse_level_pairs(
    std::span<const std::pair<std::string, std::string>> pairs) {
    return levels_from_texts(pairs);
}

Result<std::vector<BookLevel>> parse_level_texts(std::span<const LevelText> levels) {
    return levels_from_texts(levels);
}

Result<std::vector<BookLevel>> parse_depth_levels(std::span<const json::Value> levels) {
    std::vector<BookLevel> parsed;
    parsed.reserve(levels.size());
    for (const json::Value& level : levels) {
        if (!level.is_array()) return fail(ExchangeError::deserialization(kLevelNotArray));
        const json::Value* price_value = level.at(0);
        if (price_value == nullptr || !price_value->is_string()) {
            return fail(ExchangeError::deserialization(kPriceMissing));
        }
        auto price = parse_decimal(*price_value->as_str());
        if (!price) return fail(std::move(price.error()));
        const json::Value* quantity_value = level.at(1);
        if (quantity_value == nullptr || !quantity_value->is_string()) {
            return fail(ExchangeError::deserialization(kQuantityMissing));
        }
        auto quantity = parse_decimal(*quantity_value->as_str());
        if (!quantity) return fail(std::move(quantity.error()));
        parsed.push_back(BookLevel{*price, *quantity});
    }
    return parsed;
}

}  // namespace tolvan
