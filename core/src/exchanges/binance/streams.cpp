// Market-stream subscriptions and event polling.
#include <fmt/format.h>

#include "exchanges/binance/client.hpp"
#include "exchanges/binance/frames.hpp"
#include "utf8.hpp"

namespace tolvan::binance {
namespace {

constexpr std::string_view kBookChannel = "depth";
constexpr std::string_view kTickerChannel = "ticker";

// Streams named in one SUBSCRIBE. Binance gives no bound per message, only
// per connection: 1024 streams (spot "WebSocket Streams", USD-M "Websocket
// Market Streams"), 200 on some of its futures pages. No request names more
// than the smallest of these, so none asks for more than a connection may
// carry.
constexpr std::size_t kStreamsPerMessage = 200;

}  // namespace

Result<void> read_stream_frame(std::string_view text, const SymbolIndex& symbols, std::vector<Event>& events,
                               TickerBooks* books) {
    auto event = parse_stream_frame(text, symbols, books);
    if (!event) return fail(std::move(event.error()));
    if (*event) events.push_back(std::move(**event));
    return {};
}

void BinanceClient::add_stream_routes() {
    if (endpoints_.market_streams.empty()) {
        market_route_ = book_route_ = streams_.add_route(std::string(endpoints_.stream_base));
    } else {
        market_route_ = streams_.add_route(std::string(endpoints_.market_streams));
        book_route_ = streams_.add_route(std::string(endpoints_.book_streams));
    }
    // The streams waiting as a SUBSCRIBE leaves go in its "params"; its id
    // is drawn as it is written, so ids count the messages sent.
    ListForm form{
        .write = [this](const std::vector<Listed>& entries) -> Result<std::string> {
            json::Array names;
            for (const Listed& entry : entries) names.push_back(json::Value(entry.item));
            return json::object(
                       {{"method", "SUBSCRIBE"}, {"params", json::Value(std::move(names))}, {"id", ++next_stream_id_}})
                .dump();
        },
        .max_entries = kStreamsPerMessage,
    };
    streams_.set_list_form(market_route_, form);
    if (book_route_ != market_route_) streams_.set_list_form(book_route_, std::move(form));
    add_account_route();
}

Result<void> BinanceClient::subscribe_trades(const Symbol& symbol) {
    return subscribe_stream(symbol, profile_.trade_channel, market_route_);
}
Result<void> BinanceClient::subscribe_book(const Symbol& symbol) {
    return subscribe_stream(symbol, kBookChannel, book_route_);
}
Result<void> BinanceClient::subscribe_ticker(const Symbol& symbol) {
    if (auto ticker = subscribe_stream(symbol, kTickerChannel, market_route_); !ticker) return ticker;
    if (profile_.book_ticker_channel.empty()) return {};
    // The book ticker is high-frequency data, served with the book streams.
    return subscribe_stream(symbol, profile_.book_ticker_channel, book_route_);
}

Result<void> BinanceClient::subscribe_stream(const Symbol& symbol, std::string_view channel, StreamHub::Route route) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    const std::string venue_symbol = symbol_text(symbol);
    // Held by its stream: a stream the connection carries is not asked for
    // again.
    Listed stream{std::string(channel), fmt::format("{}@{}", ascii_lower(venue_symbol), channel)};
    if (auto sent = streams_.subscribe(ws_connector_.get(), route, std::move(stream)); !sent) return sent;
    streams_.add_symbol(venue_symbol, symbol);
    return {};
}

// Market streams, then the account's; restored in the same order.
std::vector<Event> BinanceClient::poll_events() { return streams_.poll(ws_connector_.get()); }

}  // namespace tolvan::binance
