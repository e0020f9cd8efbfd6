// Kraken stream frames to events: spot WebSocket v2 channels (public and
// private) and Futures WebSocket v1 feeds share one parser, which keeps no
// state. A frame with a text "feed" is a Futures frame; any other is read as
// a spot frame by its "channel".
#pragma once

#include <string_view>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "exchanges/stream_hub.hpp"
#include "json.hpp"
#include "model.hpp"

namespace tolvan::kraken {

// One text frame of any Kraken stream: its events appended to `events` in
// item order. A frame of another channel or feed, an acknowledgement, a
// status or heartbeat frame, a Futures market frame whose product id is not
// in `symbols`, or one lacking what its feed needs gives none. A spot frame
// fails whole on its first unreadable item (Deserialization); the caller
// takes back what was appended. Futures private feeds (open_orders,
// balances and their snapshots) carry no product id and are read here too.
Result<void> parse_frame(std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events);

// One Futures order object of the open_orders feeds: "direction" 0 buys
// and 1 sells (anything else fails, "missing order direction"); the type
// text read as the REST replies read it; the market from the instrument's
// middle part (PF_XBTUSD gives BTC/USD); the status its quantities tell
// (nothing filled New, part PartiallyFilled, all Filled).
Result<Order> futures_feed_order(const json::Value& order);

}  // namespace tolvan::kraken
