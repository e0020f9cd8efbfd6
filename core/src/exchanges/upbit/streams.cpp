// The public stream: ticket-style subscriptions on one connection, and its
// frames (trades, book snapshots, tickers) as events. The venue's frames name
// their market ("code"), so no symbol index is needed to read them; tickers
// take their quotes from the book frames (StreamQuotes).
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

}  // namespace

Result<void> read_stream_frame(std::string_view text, StreamQuotes& quotes, std::vector<Event>& events) {
    auto parsed = json::to_result(json::parse(text));
    if (!parsed) return fail(std::move(parsed.error()));
    const json::Value& frame = *parsed;
    const std::optional<std::string_view> type = frame["type"].as_str();
    if (!type) return {};
    const std::string_view code = frame["code"].as_str().value_or(std::string_view());
    Symbol symbol = upbit_market_code(code);
    if (*type == kBookChannel) {
        OrderBookSnapshot book{
            .symbol = std::move(symbol), .bids = {}, .asks = {}, .timestamp = upbit_millis(frame, "timestamp")};
        if (const json::Array* units = frame["orderbook_units"].as_array()) {
            if (auto read = read_book_units(*units, book); !read) return fail(std::move(read.error()));
        }
        auto [bid, ask] = book_top(book);
        // A book subscribed only for a ticker's quotes is not the caller's.
        const bool quotes_only = quotes.tickers_asked.contains(code) && !quotes.books_asked.contains(code);
        if (!quotes_only) events.emplace_back(std::move(book));
        if (auto held = quotes.books.book(code, std::move(bid), std::move(ask))) events.emplace_back(std::move(*held));
        return {};
    }
    if (*type == kTradeChannel) {
        auto price = upbit_decimal_field(frame, "trade_price");
        if (!price) return fail(std::move(price.error()));
        auto quantity = upbit_decimal_field(frame, "trade_volume");
        if (!quantity) return fail(std::move(quantity.error()));
        events.emplace_back(TradePrint{
            .symbol = std::move(symbol),
            .price = *price,
            .quantity = *quantity,
            .aggressor = frame["ask_bid"].as_str() == kSellAggressor ? Side::Sell : Side::Buy,
            .timestamp = upbit_millis(frame, "trade_timestamp"),
        });
        return {};
    }
    if (*type == kTickerChannel) {
        auto ticker = upbit_ticker(std::move(symbol), frame);
        if (!ticker) return fail(std::move(ticker.error()));
        // The ticker channel carries no quotes
        // (https://global-docs.upbit.com/reference/websocket-ticker); the book
        // channel subscribed beside it does.
        if (auto whole = quotes.books.ticker(code, std::move(*ticker))) events.emplace_back(std::move(*whole));
    }
    return {};
}

Result<void> UpbitClient::subscribe_trades(const Symbol& symbol) { return subscribe(symbol, kTradeChannel); }
Result<void> UpbitClient::subscribe_book(const Symbol& symbol) {
    if (auto sent = subscribe(symbol, kBookChannel); !sent) return sent;
    quotes_.books_asked.insert(market_code(symbol));
    return {};
}

// The ticker channel carries no quotes: the market's book is subscribed
// beside it, its events kept back unless the caller asks for the book too.
Result<void> UpbitClient::subscribe_ticker(const Symbol& symbol) {
    if (auto sent = subscribe(symbol, kTickerChannel); !sent) return sent;
    quotes_.tickers_asked.insert(market_code(symbol));
    return subscribe(symbol, kBookChannel);
}

Result<void> UpbitClient::subscribe(const Symbol& symbol, std::string_view channel) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    // Each message carries a fresh ticket; a replay resends it as first sent.
    // Held by what it subscribes: a stream the connection carries is not
    // asked for again.
    std::string code = market_code(symbol);
    std::string key = fmt::format("{} {}", channel, code);
    return streams_.subscribe(ws_connector_.get(), route_, std::move(key),
                              made_once([this, channel, code = std::move(code)] {
                                  return subscription(static_cast<std::int64_t>(clock_()), channel, code);
                              }));
}

std::vector<Event> UpbitClient::poll_events() { return streams_.poll(ws_connector_.get()); }

}  // namespace tolvan::upbit
