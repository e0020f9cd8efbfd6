// Readers of OKX market-data and balance records into the shared records,
// shared by the REST replies and the stream pushes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/okx/records.hpp"
#include "model.hpp"
#include "ticks.hpp"

namespace tolvan::okx {

// The venue's bar text of an interval: 1h -> 1H, 6h -> 6Hutc, 1d -> 1Dutc,
// 1w -> 1Wutc (bars that open at UTC midnight); anything else (minutes,
// texts already in the venue's form) unchanged.
std::string_view bar_text(std::string_view interval);

// A venue time text as milliseconds; 0 when it is not a signed 64-bit integer.
std::int64_t timestamp_or_zero(std::string_view text);

// Last, bid, ask and 24-hour volume must be decimals; the time is lenient.
Result<Ticker> ticker_from_raw(const Symbol& symbol, const RawTicker& raw);

// One candles row: time, open, high, low, close, volume; later texts ignored.
inline Result<Candle> candle_row(const std::vector<std::string>& row) { return candle_from_texts(row); }

// Both sides level by level in the venue's order, bids first; the update id
// is the book's sequence id (its time when the reply has none).
Result<OrderBookSnapshot> book_from_raw(const Symbol& symbol, const RawDepth& raw);

// One balance per currency, amounts read leniently; never fails.
std::vector<Balance> balances_from_raw(const RawBalance& raw);

}  // namespace tolvan::okx
