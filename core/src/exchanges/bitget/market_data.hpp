// Readers of Bitget market-data records into the shared records.
#pragma once

#include <string_view>

#include "error.hpp"
#include "exchanges/bitget/records.hpp"
#include "model.hpp"

namespace tolvan::bitget {

// The venue's granularity of an interval: 1m -> 1min, 3m -> 3min, 5m ->
// 5min, 15m -> 15min, 30m -> 30min, 1d -> 1day, 1w -> 1week; anything else
// unchanged (exact bytes), for the venue to take or refuse.
std::string_view granularity(std::string_view interval);

// Last, bid, ask and base volume must be decimals; an unreadable time is 0.
Result<Ticker> ticker_from_raw(const Symbol& symbol, const RawTicker& raw);

// Both sides level by level in the venue's order, bids first; the time text
// stands in for the update id (0 when it is no unsigned integer).
Result<OrderBookSnapshot> book_from_raw(const Symbol& symbol, const RawDepth& raw);
Result<OrderBookSnapshot> book_from_raw(const Symbol& symbol, const RawMixDepth& raw);

}  // namespace tolvan::bitget
