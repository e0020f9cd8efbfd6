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
// "market_trades" gives a Trade per element of each event's "trades",
// "l2_data" a BookDelta per event (the venue's snapshot event included),
// "ticker" a Ticker per element of each event's "tickers"; other channels
// (subscriptions, heartbeats) give none. Frames name their products, so
// `symbols` is not read, and the venue sends no time the records keep: every
// timestamp is 0. The first element that cannot be read fails the frame
// (Deserialization); the caller takes back what was appended.
Result<void> read_stream_frame(std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events);

}  // namespace tolvan::coinbase
