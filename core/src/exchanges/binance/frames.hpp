// Binance stream frames to events: the public market streams and the
// account's order and balance updates (spot and USD-M alike) share one
// parser, which keeps no state.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "decimal.hpp"
#include "error.hpp"
#include "event.hpp"
#include "exchanges/ticker_books.hpp"
#include "model.hpp"

namespace tolvan::binance {

// Venue symbol text (BTCUSDT) to the Symbol that was subscribed under it.
using SymbolIndex = std::map<std::string, Symbol, std::less<>>;

// One text frame to at most one event. The payload is the frame itself, or
// its "data" member (combined streams) or its "event" member (account events
// on the WebSocket API). A frame of another kind gives no event; a malformed
// one gives Deserialization and never a partial event. Order updates (spot's
// executionReport, USD-M's ORDER_TRADE_UPDATE) give the Order they describe;
// aggregate trades read as trades. With `books` (USD-M), 24-hour tickers and
// book tickers meet there and give a ticker once both are known.
Result<std::optional<Event>> parse_stream_frame(std::string_view text, const SymbolIndex& index,
                                                TickerBooks* books = nullptr);

}  // namespace tolvan::binance
