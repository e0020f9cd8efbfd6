// The public stream: ticket-style subscriptions on one connection, and its
// frames (trades, book snapshots, tickers) as events. The venue's frames name
// their market ("code"), so no symbol index is needed to read them.
#include <fmt/format.h>

#include "exchanges/helpers.hpp"
#include "exchanges/upbit/client.hpp"

namespace tolvan::upbit {
namespace {

constexpr std::string_view kTradeChannel = "trade";
constexpr std::string_view kBookChannel = "orderbook";
constexpr std::string_view kTickerChannel = "ticker";
constexpr std::string_view kTicketPrefix = "tvex-";
constexpr std::string_view kSellAggressor = "ASK";

// [{"ticket"}, {"type", "codes"}, {"format"}]: the request form of the
// WebSocket guide (https://docs.upbit.com/kr/reference/websocket-guide).
std::string subscription(std::int64_t ticket, std::string_view channel, std::string_view code) {
    return json::array({
                           json::object({{"ticket", fmt::format("{}{}", kTicketPrefix, ticket)}}),
                           json::object({{"type", channel}, {"codes", json::array({code})}}),
                           json::object({{"format", "DEFAULT"}}),
                       })
        .dump();
}

Result<std::optional<Event>> parse_frame(std::string_view text) {
    auto parsed = json::to_result(json::parse(text));
    if (!parsed) return fail(std::move(parsed.error()));
    const json::Value& frame = *parsed;
    const std::optional<std::string_view> type = frame["type"].as_str();
    if (!type) return std::nullopt;
    Symbol symbol = upbit_market_code(frame["code"].as_str().value_or(std::string_view()));
    if (*type == kBookChannel) {
        OrderBookSnapshot book{
            .symbol = std::move(symbol), .bids = {}, .asks = {}, .timestamp = upbit_millis(frame, "timestamp")};
        if (const json::Array* units = frame["orderbook_units"].as_array()) {
            if (auto read = read_book_units(*units, book); !read) return fail(std::move(read.error()));
        }
        return Event(std::move(book));
    }
    if (*type == kTradeChannel) {
        auto price = upbit_decimal_field(frame, "trade_price");
        if (!price) return fail(std::move(price.error()));
        auto quantity = upbit_decimal_field(frame, "trade_volume");
        if (!quantity) return fail(std::move(quantity.error()));
        return Event(TradePrint{
            .symbol = std::move(symbol),
            .price = *price,
            .quantity = *quantity,
            .aggressor = frame["ask_bid"].as_str() == kSellAggressor ? Side::Sell : Side::Buy,
            .timestamp = upbit_millis(frame, "trade_timestamp"),
        });
    }
    if (*type == kTickerChannel) {
        auto ticker = upbit_ticker(std::move(symbol), frame);
        if (!ticker) return fail(std::move(ticker.error()));
        return Event(std::move(*ticker));
    }
    return std::nullopt;
}

}  // namespace

Result<void> read_stream_frame(std::string_view frame, const SymbolIndex&, std::vector<Event>& events) {
    auto event = parse_frame(frame);
    if (!event) return fail(std::move(event.error()));
    if (*event) events.push_back(std::move(**event));
    return {};
}

Result<void> UpbitClient::subscribe_trades(const Symbol& symbol) { return subscribe(symbol, kTradeChannel); }
Result<void> UpbitClient::subscribe_book(const Symbol& symbol) { return subscribe(symbol, kBookChannel); }
Result<void> UpbitClient::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, kTickerChannel); }

Result<void> UpbitClient::subscribe(const Symbol& symbol, std::string_view channel) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    // Each message carries a fresh ticket; a replay resends it as first sent.
    const auto ticket = static_cast<std::int64_t>(clock_());
    return streams_.subscribe(ws_connector_.get(), route_, subscription(ticket, channel, market_code(symbol)));
}

std::vector<Event> UpbitClient::poll_events() { return streams_.poll(ws_connector_.get()); }

}  // namespace tolvan::upbit
