// Symbols to and from the venue's text (BTCUSDT).
#include <array>

#include "exchanges/binance/client.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::binance {
namespace {

// Tried in this order: the first that ends the text wins, so a longer quote
// is tried before a shorter one it ends with (TUSD before USD, FDUSD first).
constexpr std::array<std::string_view, 12> kQuoteSuffixes = {
    "FDUSD", "USDT", "USDC", "TUSD", "BUSD", "DAI", "EUR", "TRY", "BTC", "ETH", "BNB", "USD",
};

}  // namespace

std::string symbol_text(const Symbol& symbol) { return joined_symbol_text(symbol); }

Symbol parse_symbol(std::string_view text) { return split_joined_symbol(text, kQuoteSuffixes); }

}  // namespace tolvan::binance
