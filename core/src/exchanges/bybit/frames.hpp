// Bybit stream frames to events: the public trade, ticker and book topics
// and the private order and wallet topics share one parser. It keeps no
// state of its own; the last ticker of each market, which the venue's
// ticker deltas update, is held by the caller.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "exchanges/stream_hub.hpp"
#include "exchanges/ticker_books.hpp"
#include "model.hpp"

namespace tolvan::bybit {

// What the ticker topic is read over, kept by the client between frames.
struct TickerMemory {
    // The last ticker read for each venue symbol. A linear ticker "delta"
    // carries only the fields that changed ("Ticker": a param not found has
    // not changed), so it is read over the one before.
    std::map<std::string, Ticker, std::less<>> last;
    // Spot only: spot tickers carry no best bid or ask ("Ticker"), so they
    // take them from the "orderbook.1." topic subscribed beside them, and a
    // ticker met before any level of its market is held until one arrives.
    std::optional<TickerBooks> quotes;

    // A new connection starts with snapshots: nothing read on the one
    // before holds (whether quotes are taken stays).
    void clear();

    friend bool operator==(const TickerMemory&, const TickerMemory&) = default;
};

// One text frame of the public or private connection, appended to `events`:
// one trade per element of a "publicTrade." frame, one ticker (on spot: a
// held one when its market's first level comes), one book snapshot or delta,
// one order update per element of an "order" frame, one balance update per
// account of a "wallet" frame. An "orderbook.1." frame only feeds the spot
// tickers' bid and ask. A frame without a topic
// (acknowledgements, the auth answer, pongs) or of another topic gives
// none. The first element that cannot be read fails the frame
// (Deserialization); the caller takes back what was appended, and
// `tickers` is left as it was. Market topics name their symbol through
// `symbols` (a text never subscribed is the base of a Symbol with no
// quote); order updates name their own.
Result<void> parse_frame(std::string_view frame, const SymbolIndex& symbols, TickerMemory& tickers,
                         std::vector<Event>& events);

}  // namespace tolvan::bybit
