#include "exchanges/helpers.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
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
constexpr auto kLevelNotArray = "depth level not an array";
constexpr auto kPriceMissing = "depth price missing";
constexpr auto kQuantityMissing = "depth quantity missing";
constexpr std::size_t kBodyShownChars = 200;
constexpr FixedText kLimitWithoutPrice = "limit order requires a price";
constexpr FixedText kPriceNotPositive = "price must be positive";
constexpr FixedText kStopWithoutStopPrice = "stop order requires a stop price";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A Retry-After value read as a float: special words, or a finite decimal
// whose decimal magnitude (exponent of its leading digit) is kept for the
// values a double cannot hold.
struct FloatText {
    enum class Kind { Special, Finite } kind;
    long long magnitude = 0;  // only for Finite with a non-zero digit
};

// Accepts: optional sign, then "inf", "infinity" or "nan" (any case), or
// digits with an optional fraction (at least one digit) and an optional
// exponent with at least one digit.
std::optional<FloatText> classify_float(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::string_view rest = s.substr(i);
    for (std::string_view word : {"inf", "infinity", "nan"}) {
        if (equals_ignore_ascii_case(rest, word)) return FloatText{FloatText::Kind::Special};
    }
    std::size_t digits = 0;
    long long int_significant = 0;  // integer digits after leading zeros
    long long frac_leading_zeros = 0;
    bool seen_nonzero = false;
    while (i < s.size() && is_digit(s[i])) {
        if (s[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++int_significant;
        ++digits;
        ++i;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) {
            if (s[i] != '0') seen_nonzero = true;
            if (!seen_nonzero) ++frac_leading_zeros;
            ++digits;
            ++i;
        }
    }
    if (digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) {
            // Beyond any double's range either way; stop growing.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
            ++exp_digits;
            ++i;
        }
        if (exp_digits == 0) return std::nullopt;
        if (negative) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;
    FloatText result{FloatText::Kind::Finite};
    result.magnitude = (int_significant > 0 ? int_significant - 1 : -(frac_leading_zeros + 1)) + exponent;
    return result;
}

// Seconds to a Duration rounded to the nearest nanosecond, halves to even.
// `seconds` is finite, non-negative and below 2^64.
Duration duration_from_seconds(double seconds) {
    const auto whole = static_cast<std::uint64_t>(seconds);
    const double fraction = seconds - static_cast<double>(whole);  // exact
    if (fraction == 0.0) return Duration{whole, 0};
    // fraction = mantissa / 2^shift exactly.
    int exponent = 0;
    const double normalized = std::frexp(fraction, &exponent);
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(normalized, 53));
    const int shift = 53 - exponent;
    // Below 2^-31 s the result is under half a nanosecond.
    if (shift >= 84) return Duration{whole, 0};
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 1'000'000'000u;
    auto nanos = static_cast<std::uint64_t>(scaled >> shift);
    const unsigned __int128 remainder = scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (remainder > half || (remainder == half && (nanos & 1) != 0)) ++nanos;
    if (nanos == 1'000'000'000) return Duration{whole + 1, 0};
    return Duration{whole, static_cast<std::uint32_t>(nanos)};
}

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

std::optional<Duration> retry_after(const HttpResponse& response) {
    const Header* found = nullptr;
    for (const Header& header : response.headers) {
        if (equals_ignore_ascii_case(header.first, "retry-after")) {
            found = &header;
            break;
        }
    }
    if (found == nullptr) return std::nullopt;
    std::string_view text = trim_whitespace(found->second);
    const std::optional<FloatText> shape = classify_float(text);
    if (!shape || shape->kind == FloatText::Kind::Special) return std::nullopt;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec == std::errc::result_out_of_range) {
        // Too large for a double is too long to wait; too small rounds to zero
        // (a tiny negative value reads as negative zero).
        if (shape->magnitude > 0) return std::nullopt;
        return Duration{0, 0};
    }
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // Negative zero passes: it compares equal to zero.
    if (seconds < 0.0 || !std::isfinite(seconds)) return std::nullopt;
    if (seconds >= 18446744073709551616.0) return std::nullopt;
    return duration_from_seconds(seconds);
}

Result<Decimal> parse_decimal(std::string_view text) {
    auto parsed = Decimal::parse_any(trim_whitespace(text));
    if (parsed) return *parsed;
    return fail(ExchangeError::deserialization(fmt::format(kInvalidDecimal, quoted(text), parsed.error().view())));
}

Result<void> parse_decimals(std::span<const std::pair<std::string_view, Decimal*>> amounts) {
    for (const auto& [text, target] : amounts) {
        auto parsed = parse_decimal(text);
        if (!parsed) return fail(std::move(parsed.error()));
        *target = *parsed;
    }
    return {};
}

ExchangeError unsupported_on_order_path(std::string_view venue, std::string_view feature,
                                        std::string_view reason) {
    return ExchangeError::unsupported(fmt::format(kNotExpressible, venue, feature, reason));
}

Result<void> check_order_values(const OrderRequest& request) {
    if (!request.quantity.is_positive()) return fail(ExchangeError::invalid_order(kQuantityNotPositive));
    const OrderType type = request.order_type;
    if (type == OrderType::Limit || type == OrderType::StopLimit) {
        if (!request.price) return fail(ExchangeError::invalid_order(kLimitWithoutPrice));
        if (!request.price->is_positive()) return fail(ExchangeError::invalid_order(kPriceNotPositive));
    }
    if ((type == OrderType::StopMarket || type == OrderType::StopLimit) && !request.stop_price) {
        return fail(ExchangeError::invalid_order(kStopWithoutStopPrice));
    }
    return {};
}

std::optional<Position> find_position_for_symbol(std::vector<Position> positions, const Symbol& symbol) {
    for (Position& position : positions) {
        if (position.symbol == symbol) return std::move(position);
    }
    return std::nullopt;
}

Result<std::vector<BookLevel>> parse_level_pairs(
    std::span<const std::pair<std::string, std::string>> pairs) {
    std::vector<BookLevel> levels;
    levels.reserve(pairs.size());
    for (const auto& [price_text, quantity_text] : pairs) {
        auto price = parse_decimal(price_text);
        if (!price) return fail(std::move(price.error()));
        auto quantity = parse_decimal(quantity_text);
        if (!quantity) return fail(std::move(quantity.error()));
        levels.push_back(BookLevel{*price, *quantity});
    }
    return levels;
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
