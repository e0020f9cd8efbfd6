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
