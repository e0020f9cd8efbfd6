// Public market streams and the private user-data stream of Gate's WebSocket
// v4 ("Spot WebSocket v4" and "Futures WebSocket v4" pages).
//
// The market connection is a route of the client's stream hub, which opens
// it with the first subscription, replays every subscription on a new
// connection and pings it when quiet.
#include <fmt/format.h>

#include <string>

#include "exchanges/gate/client.hpp"
#include "exchanges/gate/ws_wire.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::gate {
namespace {

constexpr std::string_view kTradeChannel = "spot.trades";
constexpr std::string_view kBookChannel = "spot.order_book_update";
constexpr std::string_view kTickerChannel = "spot.tickers";
constexpr std::string_view kFuturesBookChannel = "futures.order_book_update";

constexpr std::string_view kSpotFamily = "spot.";

// The futures family of a spot channel name (spot.trades: futures.trades).
std::string futures_channel(std::string_view spot_channel) {
    return fmt::format("futures.{}", spot_channel.substr(kSpotFamily.size()));
}

}  // namespace

Result<void> GateClient::subscribe_trades(const Symbol& symbol) { return subscribe_public(symbol, kTradeChannel); }
Result<void> GateClient::subscribe_book(const Symbol& symbol) { return subscribe_public(symbol, kBookChannel); }
Result<void> GateClient::subscribe_ticker(const Symbol& symbol) { return subscribe_public(symbol, kTickerChannel); }

Result<void> GateClient::subscribe_public(const Symbol& symbol, std::string_view spot_channel) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    const std::string channel = is_futures() ? futures_channel(spot_channel) : std::string(spot_channel);
    const std::string venue = symbol_text(symbol);
    // Only the futures book takes an update interval and a depth.
    json::Array payload{json::Value(venue)};
    if (channel == kFuturesBookChannel) {
        payload.emplace_back("100ms");
        payload.emplace_back("20");
    }
    std::string text = json::object({{"channel", channel},
                                     {"event", "subscribe"},
                                     {"payload", json::Value(std::move(payload))},
                                     {"time", static_cast<std::int64_t>(rest_.now()) / 1000}})
                           .dump();
    if (auto sent = streams_.subscribe(ws_connector_.get(), market_route_, std::move(text)); !sent) return sent;
    streams_.add_symbol(venue, symbol);
    return {};
}

std::vector<Event> GateClient::poll_events() {
    std::vector<Event> events;
    streams_.drain(events);
    streams_.restore(ws_connector_.get(), events);
    return events;
}

}  // namespace tolvan::gate
