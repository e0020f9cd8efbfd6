// The public stream: every stream on one connection, asked for in one
// request that names them all, and its frames (trades, book snapshots,
// tickers) as events. The venue's frames name their market ("code"), so no
// symbol index is needed to read them; tickers take their quotes from the
// book frames (StreamQuotes).
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "exchanges/helpers.hpp"
#include "exchanges/order_ids.hpp"
#include "exchanges/upbit/client.hpp"

namespace tolvan::upbit {
namespace {

constexpr std::string_view kTradeChannel = "trade";
constexpr std::string_view kBookChannel = "orderbook";
constexpr std::string_view kTickerChannel = "ticker";
constexpr std::string_view kSellAggressor = "ASK";

}  // namespace

// [{"ticket"}, {"type", "codes"}, ..., {"type", "codes"}, {"format"}]
// (https://global-docs.upbit.com/reference/websocket-request-format): a
// request replaces the whole set the connection carries, so each one names
// every stream held, each type once with its codes in the order subscribed.
// The ticket is a fresh random UUID, the unique value the page recommends.
// Trades are asked for as they happen only ("is_only_realtime",
// https://docs.upbit.com/kr/reference/websocket-trade): a request that names
// them again would bring the last trade's snapshot once more, which the
// caller had already; a book or ticker snapshot sent again does no harm.
Result<std::string> UpbitClient::stream_request(const std::vector<Listed>& entries) const {
    std::vector<std::pair<std::string_view, json::Array>> types;
    for (const Listed& entry : entries) {
        auto type = std::find_if(types.begin(), types.end(), [&](const auto& t) { return t.first == entry.group; });
        if (type == types.end()) type = types.insert(types.end(), {entry.group, json::Array()});
        type->second.emplace_back(entry.item);
    }
    json::Array request;
    request.reserve(types.size() + 2);
    request.push_back(json::object({{"ticket", random_uuid(random_)}}));
    for (auto& [type, codes] : types) {
        json::Object field{{"type", type}, {"codes", json::Value(std::move(codes))}};
        if (type == kTradeChannel) field.set("is_only_realtime", true);
        request.emplace_back(std::move(field));
    }
    request.push_back(json::object({{"format", "DEFAULT"}}));
    return json::Value(std::move(request)).dump();
}

ListForm UpbitClient::stream_list_form() {
    return ListForm{.write = [this](const std::vector<Listed>& entries) { return stream_request(entries); },
                    .whole_set = true};
}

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
    // Held by type and market: a stream the connection carries is not asked
    // for again.
    return streams_.subscribe(ws_connector_.get(), route_, Listed{std::string(channel), market_code(symbol)});
}

std::vector<Event> UpbitClient::poll_events() { return streams_.poll(ws_connector_.get()); }

}  // namespace tolvan::upbit
