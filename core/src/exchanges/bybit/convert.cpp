// Tickers, klines, books, wallet balances and positions of Bybit.
#include "exchanges/bybit/convert.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <utility>

#include "exchanges/bybit/orders.hpp"
#include "exchanges/bybit/venue.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::bybit {
namespace {

constexpr auto kNoTicker = "no ticker for {}";
constexpr std::string_view kNoWalletAccount = "no wallet account";
// The one account margin mode whose positions are isolated.
constexpr std::string_view kIsolatedAccount = "ISOLATED_MARGIN";
constexpr std::string_view kRowTooShort = "kline row too short";
constexpr auto kStartNotInteger = "kline start not an integer: {}";
constexpr auto kFieldNotNumber = "kline field not a number: {}";
constexpr std::string_view kEmptyInteger = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";

// A signed 64-bit decimal: one optional sign, then digits only, read left to
// right so that the first problem met is the one reported.
std::expected<std::int64_t, std::string_view> parse_i64_text(std::string_view text) {
    if (text.empty()) return std::unexpected(kEmptyInteger);
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
        if (text.empty()) return std::unexpected(kInvalidDigit);
    }
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::unexpected(kInvalidDigit);
        const int digit = c - '0';
        if (__builtin_mul_overflow(value, 10, &value) ||
            (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value))) {
            return std::unexpected(negative ? kTooSmall : kTooLarge);
        }
    }
    return value;
}

}  // namespace

Result<Ticker> ticker_from(const TickerList& tickers, const Symbol& symbol) {
    if (tickers.list.empty()) return fail(ExchangeError::not_found(fmt::format(kNoTicker, symbol.to_string())));
    const RawTicker& raw = tickers.list.front();
    Ticker ticker;
    ticker.symbol = symbol;
    const std::pair<std::string_view, Decimal*> amounts[] = {
        {raw.lastPrice, &ticker.last}, {raw.bid1Price, &ticker.bid}, {raw.ask1Price, &ticker.ask}, {raw.volume24h, &ticker.volume}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    return ticker;
}

Result<Candle> kline_row(const std::vector<std::string>& row) {
    if (row.size() < 6) return fail(ExchangeError::deserialization(std::string(kRowTooShort)));
    const auto start = parse_i64_text(row[0]);
    if (!start) return fail(ExchangeError::deserialization(fmt::format(kStartNotInteger, start.error())));
    double values[5] = {};  // open, high, low, close, volume
    for (std::size_t i = 0; i < 5; ++i) {
        const auto number = read_f64_text(row[i + 1]);
        if (!number) return fail(ExchangeError::deserialization(fmt::format(kFieldNotNumber, number.error())));
        values[i] = *number;
    }
    auto candle = Candle::make(*start, values[0], values[1], values[2], values[3], values[4]);
    if (!candle) return fail(to_exchange_error(candle.error()));
    return *candle;
}

Result<std::vector<Candle>> candles_from(const KlineList& klines) {
    std::vector<Candle> candles;
    candles.reserve(klines.list.size());
    for (const std::vector<std::string>& row : klines.list) {
        auto candle = kline_row(row);
        if (!candle) return fail(std::move(candle.error()));
        candles.push_back(*candle);
    }
    std::reverse(candles.begin(), candles.end());
    return candles;
}

Result<OrderBookSnapshot> book_from(const RawDepth& depth, const Symbol& symbol) {
    OrderBookSnapshot book;
    book.symbol = symbol;
    book.last_update_id = depth.u;
    book.timestamp = depth.ts;
    auto bids = parse_level_pairs(depth.b);
    if (!bids) return fail(std::move(bids.error()));
    book.bids = std::move(*bids);
    auto asks = parse_level_pairs(depth.a);
    if (!asks) return fail(std::move(asks.error()));
    book.asks = std::move(*asks);
    return book;
}

std::vector<Balance> account_balances(const WalletAccount& account) {
    std::vector<Balance> balances;
    balances.reserve(account.coin.size());
    for (const CoinBalance& coin : account.coin) {
        Balance balance;
        balance.asset = coin.coin;
        balance.locked = decimal_or_zero(coin.locked);
        // An unreadable difference (beyond the decimal range) reads as
        // nothing free rather than failing the whole wallet.
        const auto free = decimal_or_zero(coin.walletBalance).checked_sub(balance.locked);
        if (free && free->is_positive()) balance.free = *free;
        balances.push_back(std::move(balance));
    }
    return balances;
}

Result<std::vector<Balance>> balances_from(const WalletBalance& wallet) {
    if (wallet.list.empty()) return fail(ExchangeError::not_found(std::string(kNoWalletAccount)));
    return account_balances(wallet.list.front());
}

Result<std::optional<Position>> position_from_raw(const RawBybitPosition& raw, MarginMode mode) {
    auto size = parse_decimal(raw.size);
    if (!size) return fail(std::move(size.error()));
    if (size->is_zero()) return std::optional<Position>();
    Position position;
    position.side = raw.side == "Sell" ? PositionSide::Short : PositionSide::Long;
    position.symbol = parse_symbol(raw.symbol);
    auto parsed = parse_position_figures(position, raw.avgPrice, raw.markPrice, raw.leverage, raw.unrealisedPnl);
    if (!parsed) return fail(std::move(parsed.error()));
    // "tradeMode" is deprecated and always 0 on unified accounts; the mode
    // is the account's.
    position.margin_mode = mode;
    position.quantity = *size;
    return std::optional<Position>(std::move(position));
}

MarginMode account_margin_mode(const AccountInfo& info) {
    return info.marginMode == kIsolatedAccount ? MarginMode::Isolated : MarginMode::Cross;
}

Result<std::vector<Position>> positions_from(const PositionList& positions, MarginMode mode) {
    std::vector<Position> open;
    for (const RawBybitPosition& raw : positions.list) {
        auto position = position_from_raw(raw, mode);
        if (!position) return fail(std::move(position.error()));
        if (*position) open.push_back(std::move(**position));
    }
    return open;
}

}  // namespace tolvan::bybit
