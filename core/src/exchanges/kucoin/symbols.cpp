// The venue's two symbol forms, the reading of contract symbols back and the
// conversion of its position records.
#include <fmt/format.h>

#include <cmath>

#include "exchanges/kucoin/client.hpp"

namespace tolvan::kucoin {
namespace {

// The venue names bitcoin XBT in its contracts.
constexpr std::string_view kBitcoin = "BTC";
constexpr std::string_view kContractBitcoin = "XBT";

// `text` ending with `quote`: the base before it, or, at `short_length`, its
// first 3 characters, where XBT reads as BTC.
Symbol split_quoted(std::string_view text, std::string_view quote, std::size_t short_length) {
    std::string_view base = text.substr(0, text.size() - quote.size());
    if (text.size() == short_length) {
        base = text.substr(0, 3);
        if (base == kContractBitcoin) base = kBitcoin;
    }
    return Symbol::make(base, quote);
}

Decimal decimal_or_zero(double value) { return Decimal::from_double(value).value_or(Decimal{}); }

}  // namespace

std::string spot_symbol(const Symbol& symbol) { return fmt::format("{}-{}", symbol.base, symbol.quote); }

Symbol symbol_from_spot(std::string_view text) {
    auto parsed = Symbol::parse(text);
    return parsed ? std::move(*parsed) : Symbol::make(text, "");
}

std::string contract_symbol(const Symbol& symbol) {
    return fmt::format("{}{}M", symbol.base == kBitcoin ? kContractBitcoin : std::string_view(symbol.base),
                       symbol.quote);
}

Symbol symbol_from_contract(std::string_view contract) {
    std::string_view text = contract;
    if (text.ends_with('M')) text.remove_suffix(1);
    if (text.size() > 4 && text.ends_with("USDT")) return split_quoted(text, "USDT", 7);
    if (text.size() > 4 && text.ends_with("USDC")) return split_quoted(text, "USDC", 7);
    if (text == "USD") return Symbol::make("USD", "");
    if (text.size() > 3 && text.ends_with("USD")) return split_quoted(text, "USD", 6);
    return Symbol::make(text, "");
}

std::optional<Position> kucoin_position_from_raw(const RawKuPosition& raw) {
    if (raw.currentQty == 0) return std::nullopt;
    return Position{
        .symbol = symbol_from_contract(raw.symbol),
        .side = raw.currentQty < 0 ? PositionSide::Short : PositionSide::Long,
        .quantity = decimal_or_zero(std::fabs(raw.currentQty)),
        .entry_price = decimal_or_zero(raw.avgEntryPrice),
        .mark_price = decimal_or_zero(raw.markPrice),
        .leverage = decimal_or_zero(raw.realLeverage),
        .unrealized_pnl = decimal_or_zero(raw.unrealisedPnl),
        .margin_mode = raw.crossMode ? MarginMode::Cross : MarginMode::Isolated,
    };
}

}  // namespace tolvan::kucoin
