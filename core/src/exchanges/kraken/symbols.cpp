// Kraken's market names on both APIs, and the readers of decimals in replies.
#include <fmt/format.h>

#include <array>

#include "exchanges/helpers.hpp"
#include "exchanges/kraken/client.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::kraken {
namespace {

constexpr std::string_view kFuturesPerpetual = "PF_";
constexpr auto kNotANumber = "not a number: {}";
constexpr auto kMissingField = "missing field {}";
constexpr auto kMissingElement = "missing {}[{}]";

// Three-letter base of a six- or seven-letter pair: XBT is BTC.
std::string_view three_letter_base(std::string_view text) {
    const std::string_view base = text.substr(0, 3);
    return base == "XBT" ? std::string_view("BTC") : base;
}

// One quote suffix test: nothing when it does not decide (no match, or the
// text is the suffix alone), else the symbol. `pair_length` is the length at
// which the three-letter rule applies.
std::optional<Symbol> by_suffix(std::string_view text, std::string_view quote, std::size_t pair_length) {
    if (!text.ends_with(quote) || text.size() == quote.size()) return std::nullopt;
    if (text.size() == pair_length) return Symbol::make(three_letter_base(text), quote);
    return Symbol::make(text.substr(0, text.size() - quote.size()), quote);
}

Symbol by_suffixes(std::string_view text, std::span<const std::string_view> quotes) {
    for (std::string_view quote : quotes) {
        if (auto symbol = by_suffix(text, quote, 3 + quote.size())) return *symbol;
    }
    return Symbol::make(text, "");
}

constexpr std::array<std::string_view, 6> kSpotQuotes = {"USDT", "USDC", "EUR", "USD", "XBT", "ETH"};
constexpr std::array<std::string_view, 4> kFuturesQuotes = {"USDT", "USDC", "USD", "EUR"};

}  // namespace

std::string_view asset_code(std::string_view asset) { return asset == "BTC" ? std::string_view("XBT") : asset; }

std::string spot_pair(const Symbol& symbol) { return fmt::format("{}{}", asset_code(symbol.base), symbol.quote); }

std::string futures_symbol(const Symbol& symbol) {
    const std::string_view quote = symbol.quote == "USDT" ? std::string_view("USD") : std::string_view(symbol.quote);
    return fmt::format("{}{}{}", kFuturesPerpetual, asset_code(symbol.base), quote);
}

Symbol pair_to_market(std::string_view pair) { return by_suffixes(pair, kSpotQuotes); }

Symbol futures_symbol_to_market(std::string_view symbol) {
    for (std::string_view prefix : {"PF_", "PI_", "pf_", "pi_"}) {
        if (symbol.starts_with(prefix)) {
            symbol.remove_prefix(prefix.size());
            break;
        }
    }
    return by_suffixes(ascii_upper(symbol), kFuturesQuotes);
}

Result<std::string> checked_futures_symbol(const Symbol& symbol) {
    if (!has_order_id_shape(symbol.base) || !has_order_id_shape(symbol.quote)) {
        return fail(ExchangeError::invalid_symbol(symbol.to_string()));
    }
    return futures_symbol(symbol);
}

Result<Decimal> decimal_value(const json::Value& value) {
    if (const auto text = value.as_str()) return parse_decimal(*text);
    if (value.kind() == json::Kind::U64 || value.kind() == json::Kind::I64 || value.kind() == json::Kind::F64) {
        return parse_decimal(value.dump());
    }
    return fail(ExchangeError::deserialization(fmt::format(kNotANumber, value.dump())));
}

Result<Decimal> decimal_field(const json::Value& value, std::string_view key) {
    const json::Value* member = value.get(key);
    if (member == nullptr) return fail(ExchangeError::deserialization(fmt::format(kMissingField, key)));
    return decimal_value(*member);
}

Result<Decimal> array_decimal(const json::Value& value, std::string_view key, std::size_t index) {
    const json::Value* member = value.get(key);
    const json::Value* element = member != nullptr && member->is_array() ? member->at(index) : nullptr;
    if (element == nullptr) return fail(ExchangeError::deserialization(fmt::format(kMissingElement, key, index)));
    return decimal_value(*element);
}

}  // namespace tolvan::kraken
