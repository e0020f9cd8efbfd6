#include "exchanges/helpers.hpp"

#include <fmt/format.h>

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

std::string decimal_text(const Decimal& value) {
    if (value.is_zero()) return "0";
    return value.normalize().to_string();
}

ExchangeError unsupported_on_order_path(std::string_view venue, std::string_view feature,
                                        std::string_view reason) {
    return ExchangeError::unsupported(fmt::format(kNotExpressible, venue, feature, reason));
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
