// Bybit's market data, wallet and position records turned into the shared
// records. Each takes the decoded record (consumed) and fails with the first
// text it cannot read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "exchanges/bybit/records.hpp"
#include "model.hpp"
#include "ticks.hpp"

namespace tolvan::bybit {

// The first ticker of the list for `symbol`; NotFound "no ticker for
// BASE/QUOTE" when the list is empty. The REST ticker carries no time: 0.
Result<Ticker> ticker_from(const TickerList& tickers, const Symbol& symbol);

// One kline row: start (integer milliseconds), open, high, low, close,
// volume; later texts are ignored. "kline row too short", "kline start not
// an integer: {}", "kline field not a number: {}" or the candle's own check.
Result<Candle> kline_row(const std::vector<std::string>& row);

// Every row in reply order, then reversed: the venue sends newest first, the
// result is oldest first. The first bad row fails the whole list.
Result<std::vector<Candle>> candles_from(const KlineList& klines);

// The book as sent (levels neither sorted nor merged); bids are read before
// asks, the first bad level fails.
Result<OrderBookSnapshot> book_from(const RawDepth& depth, const Symbol& symbol);

// The coins of one wallet account, in the venue's order. Free is
// walletBalance less locked (a negative or unreadable difference is 0);
// amounts are read leniently, so this cannot fail.
std::vector<Balance> account_balances(const WalletAccount& account);

// The coins of the first wallet account; NotFound "no wallet account" when
// there is none. Free is walletBalance less locked (a negative difference is
// 0): the venue no longer fills availableToWithdraw for unified accounts
// ("Get Wallet Balance"). Amounts are read leniently; this cannot fail once
// an account is there.
Result<std::vector<Balance>> balances_from(const WalletBalance& wallet);

// A position record as a Position in the account's margin mode `mode`;
// absent for a size of zero (no position). Side "Sell" is short, anything
// else long; a blank leverage (portfolio margin has none) is 0, unknown.
Result<std::optional<Position>> position_from_raw(const RawBybitPosition& raw, MarginMode mode);

// The account's margin mode ("Get Account Info"): ISOLATED_MARGIN is
// isolated, every other mode (regular, portfolio) cross.
MarginMode account_margin_mode(const AccountInfo& info);

// Every open position of the list, in the venue's order, in margin mode `mode`.
Result<std::vector<Position>> positions_from(const PositionList& positions, MarginMode mode);

}  // namespace tolvan::bybit
