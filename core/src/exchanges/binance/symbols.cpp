// Symbols to and from the venue's text (BTCUSDT).
#include <array>

#include "exchanges/binance/client.hpp"

namespace tolvan::binance {
namespace {

// Tried in this order: the first that ends the text wins, so a longer quote
// is tried before a shorter one it ends with (TUSD before USD, FDUSD first).
constexpr std::array<std::string_view, 12> kQuoteSuffixes = {
    "FDUSD", "USDT", "USDC", "TUSD", "BUSD", "DAI", "EUR", "TRY", "BTC", "ETH", "BNB", "USD",
};

}  // namespace

std::string symbol_text(const Symbol& symbol) {
    std::string text;
    text.reserve(symbol.base.size() + symbol.quote.size());
    text.append(symbol.base).append(symbol.quote);
    return text;
}

Symbol parse_symbol(std::string_view text) {
    for (std::string_view suffix : kQuoteSuffixes) {
        if (text.size() > suffix.size() && text.ends_with(suffix)) {
            return Symbol::make(text.substr(0, text.size() - suffix.size()), suffix);
        }
    }
    return Symbol::make(text, "");
}

}  // namespace tolvan::binance
