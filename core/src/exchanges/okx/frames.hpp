// OKX stream frames to events: the public trades, tickers and books
// channels and the private orders and account channels share one parser,
// which keeps no state.
#pragma once

#include <string_view>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "exchanges/stream_hub.hpp"

namespace tolvan::okx {

// One text frame of the public or private connection: one event per element
// of its "data" array, in order, appended to `events`. A frame of another
// channel, an acknowledgement, a login answer or the keepalive's "pong"
// gives none. The first element that cannot be read fails the frame
// (Deserialization); the caller takes back what was appended. Instrument ids
// of market channels resolve through `symbols`; order updates name their
// own instrument.
Result<void> parse_frame(std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events);

}  // namespace tolvan::okx
