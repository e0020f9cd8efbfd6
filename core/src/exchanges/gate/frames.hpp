// Gate WebSocket v4 frames to events: the public trades, tickers and book
// channels and the private orders and balances channels, of spot and USDT
// futures alike, share one parser, which keeps no state.
#pragma once

#include <string_view>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "exchanges/stream_hub.hpp"
#include "json.hpp"
#include "model.hpp"

namespace tolvan::gate {

// One text frame of the market or user-data connection, appended to
// `events`: an "update" frame of a known channel gives its events; any other
// frame (a subscription's answer, a pong, an unknown channel) gives none.
// A frame that cannot be read fails whole (Deserialization) and the caller
// takes back what was appended. Market channels resolve their venue symbol
// through `symbols` (one never subscribed becomes the whole text as base);
// order channels split their own pair.
Result<void> parse_frame(std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events);

// One element of a futures.orders result as an Order: any status other
// than "finished" is open, the id may be a string or a number, and only a
// `text` beginning "t-" is a client order id.
Result<Order> futures_order_from_value(const json::Value& value);

}  // namespace tolvan::gate
