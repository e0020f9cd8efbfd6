// Coinbase market-data frames to events: market trades, level2 book updates
// and tickers share one parser, which keeps no state.
#pragma once

#include <string_view>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "exchanges/stream_hub.hpp"

namespace tolvan::coinbase {

// One text frame of the market-data connection, routed by its "channel":
// "market_trades" gives a Trade per element of each event's "trades", timed
// by the trade's "time"; "l2_data" a BookSnapshot per event of type
// "snapshot" and a BookDelta per other event; "ticker" a Ticker per element
// of each event's "tickers"; book events and tickers are timed by the
// message's "timestamp". Times are RFC 3339 cut to milliseconds, 0 when
// absent or unreadable. Other channels (subscriptions, heartbeats) give
// none. Frames name their products, so `symbols` is not read. The first
// element that cannot be read fails the frame (Deserialization); the caller
// takes back what was appended.
Result<void> read_stream_frame(std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events);

}  // namespace tolvan::coinbase
