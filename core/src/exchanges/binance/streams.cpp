// Market-stream subscriptions and event polling.
#include <fmt/format.h>

#include <algorithm>

#include "exchanges/binance/client.hpp"
#include "exchanges/binance/frames.hpp"
#include "utf8.hpp"
#include "wsutil.hpp"

namespace tolvan::binance {
namespace {

constexpr std::string_view kTradeChannel = "trade";
constexpr std::string_view kBookChannel = "depth";
constexpr std::string_view kTickerChannel = "ticker";

// Every frame waiting on `stream`, in arrival order, as events; frames that
// give none or fail are dropped, and so is a failure of the take (the stream
// then shows as closed).
void drain(WsStream& stream, const SymbolIndex& index, std::vector<Event>& events) {
    for (;;) {
        auto item = stream.try_recv();
        if (!item || !*item) return;
        auto event = parse_stream_frame(**item, index);
        if (event && *event) events.push_back(std::move(**event));
    }
}

}  // namespace

Result<void> BinanceClient::subscribe_trades(const Symbol& symbol) { return subscribe_stream(symbol, kTradeChannel); }
Result<void> BinanceClient::subscribe_book(const Symbol& symbol) { return subscribe_stream(symbol, kBookChannel); }
Result<void> BinanceClient::subscribe_ticker(const Symbol& symbol) { return subscribe_stream(symbol, kTickerChannel); }

// USD-M live splits its streams by kind (Binance's "Important WebSocket
// Change Notice — Base URL Split & Migration"): book streams under /public,
// the other market streams under /market; the plain /ws base is retired.
BinanceClient::StreamRoute& BinanceClient::route_for(std::string_view channel) {
    if (is_usd_m() && !testnet_ && channel == kBookChannel) return public_route_;
    return market_route_;
}

std::string BinanceClient::route_url(const StreamRoute& route) const {
    std::string url = market_stream_url();
    if (!is_usd_m() || testnet_) return url;
    // ".../ws" becomes ".../public/ws" or ".../market/ws".
    url.insert(url.size() - std::string_view("/ws").size(), &route == &public_route_ ? "/public" : "/market");
    return url;
}

Result<void> BinanceClient::subscribe_stream(const Symbol& symbol, std::string_view channel) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    std::string venue_symbol = symbol_text(symbol);
    StreamRoute& route = route_for(channel);
    if (route.stream && route.subscriptions.empty()) {
        // Nothing was ever subscribed on it, so it holds nothing of value;
        // once ended it would refuse every subscription for good, since
        // reconnection leaves a stream without subscriptions alone.
        for (auto item = route.stream->try_recv(); item && *item; item = route.stream->try_recv()) {
        }
        if (!route.stream->is_open()) route.stream.reset();
    }
    if (!route.stream) {
        if (!ws_connector_) return fail(ExchangeError::not_connected());
        auto opened = ws_connector_->connect(route_url(route));
        if (!opened) return fail(std::move(opened.error()));
        route.stream = std::move(*opened);
    }
    const std::uint64_t id = ++next_stream_id_;
    const std::string stream_name = fmt::format("{}@{}", ascii_lower(venue_symbol), channel);
    std::string message =
        json::object({{"method", "SUBSCRIBE"}, {"params", json::array({stream_name})}, {"id", id}}).dump();
    if (auto sent = route.stream->send_text(message); !sent) return fail(std::move(sent.error()));

    const bool known = std::any_of(stream_symbols_.begin(), stream_symbols_.end(),
                                   [&](const auto& entry) { return entry.first == venue_symbol; });
    if (!known) stream_symbols_.emplace_back(std::move(venue_symbol), symbol);
    if (std::find(route.subscriptions.begin(), route.subscriptions.end(), message) == route.subscriptions.end()) {
        route.subscriptions.push_back(std::move(message));
    }
    return {};
}

std::vector<Event> BinanceClient::poll_events() {
    SymbolIndex index;
    for (const auto& [text, symbol] : stream_symbols_) index.emplace(text, symbol);

    std::vector<Event> events;
    for (StreamRoute* route : {&market_route_, &public_route_}) {
        if (route->stream) drain(*route->stream, index, events);
    }
    // Account events: the listen-key stream (USD-M), or the order connection
    // carrying the subscription (spot), whose set-aside frames come first.
    if (user_stream_) drain(*user_stream_, index, events);
    for (const std::string& frame : ws_api_.take_events()) {
        auto event = parse_stream_frame(frame, index);
        if (event && *event) events.push_back(std::move(**event));
    }
    restore_user_data(events);
    for (StreamRoute* route : {&market_route_, &public_route_}) {
        reconnect_if_closed(ws_connector_.get(), route_url(*route), route->stream, route->subscriptions, events);
    }
    return events;
}

}  // namespace tolvan::binance
