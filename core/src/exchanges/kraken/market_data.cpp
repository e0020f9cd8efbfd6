// Ticker, candles and order book over Kraken's public REST endpoints: spot
// Ticker, OHLC and Depth; Futures tickers, charts and orderbook.
#include <fmt/format.h>

#include "encoding.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/kraken/client.hpp"
#include "exchanges/kraken/readers.hpp"
#include "utf8.hpp"

namespace tolvan::kraken {
namespace {

constexpr std::string_view kTickerPath = "/0/public/Ticker";
constexpr std::string_view kOhlcPath = "/0/public/OHLC";
constexpr std::string_view kDepthPath = "/0/public/Depth";
constexpr std::string_view kFuturesTickersPath = "/derivatives/api/v3/tickers";
constexpr std::string_view kFuturesBookPath = "/derivatives/api/v3/orderbook";
constexpr auto kChartPath = "/api/charts/v1/trade/{}/{}";

constexpr std::string_view kEmptyResult = "empty result";
constexpr std::string_view kMissingRows = "missing OHLC rows";
constexpr std::string_view kMissingCandles = "missing candles";
constexpr std::string_view kMissingLevels = "missing depth levels";
constexpr std::string_view kMissingBook = "missing orderBook";
constexpr auto kNoTicker = "no ticker for {}";

// The first member of a spot result keyed by pair (one pair was asked for).
Result<const json::Value*> first_pair(const json::Value& result) {
    const json::Object* members = result.as_object();
    if (members == nullptr || members->empty()) return fail(malformed_reply(kEmptyResult));
    return &members->begin()->value;
}

template <class T, class Read>
Result<std::vector<T>> read_all(const json::Array& elements, Read read) {
    std::vector<T> out;
    out.reserve(elements.size());
    for (const json::Value& element : elements) {
        auto item = read(element);
        if (!item) return fail(std::move(item.error()));
        out.push_back(std::move(*item));
    }
    return out;
}

// Both sides of a book object, bids then asks, in the venue's order.
Result<OrderBookSnapshot> book_of(const Symbol& symbol, const json::Value& book) {
    const json::Value* bids = book.get("bids");
    if (bids == nullptr || !bids->is_array()) return fail(malformed_reply(kMissingLevels));
    auto bid_levels = read_all<BookLevel>(*bids->as_array(), rest_level);
    if (!bid_levels) return fail(std::move(bid_levels.error()));
    const json::Value* asks = book.get("asks");
    if (asks == nullptr || !asks->is_array()) return fail(malformed_reply(kMissingLevels));
    auto ask_levels = read_all<BookLevel>(*asks->as_array(), rest_level);
    if (!ask_levels) return fail(std::move(ask_levels.error()));
    // Kraken's REST books carry neither a sequence number nor a book time.
    return OrderBookSnapshot{.symbol = symbol, .bids = std::move(*bid_levels), .asks = std::move(*ask_levels)};
}

// A Futures ticker figure that may be absent: zero then.
Decimal figure_or_zero(const json::Value& ticker, std::string_view key) {
    return decimal_field(ticker, key).value_or(Decimal());
}

}  // namespace

// ---- Ticker ------------------------------------------------------------------------------

Result<Ticker> KrakenClient::ticker(const Symbol& symbol) {
    return futures_ ? futures_ticker(symbol) : spot_ticker(symbol);
}

Result<Ticker> KrakenClient::spot_ticker(const Symbol& symbol) {
    QueryBuilder query;
    query.add("pair", spot_pair(symbol));
    auto result = public_get(kTickerPath, query.text());
    if (!result) return fail(std::move(result.error()));
    auto pair = first_pair(*result);
    if (!pair) return fail(std::move(pair.error()));
    Ticker ticker;
    ticker.symbol = symbol;
    // c: last trade [price, volume]; b, a: best bid and ask; v: [today, 24 h].
    const std::tuple<std::string_view, std::size_t, Decimal*> figures[] = {
        {"c", 0, &ticker.last}, {"b", 0, &ticker.bid}, {"a", 0, &ticker.ask}, {"v", 1, &ticker.volume}};
    for (const auto& [key, index, target] : figures) {
        auto value = array_decimal(**pair, key, index);
        if (!value) return fail(std::move(value.error()));
        *target = *value;
    }
    return ticker;
}

Result<Ticker> KrakenClient::futures_ticker(const Symbol& symbol) {
    auto reply = futures_public_get(kFuturesTickersPath, "");
    if (!reply) return fail(std::move(reply.error()));
    const std::string wanted = futures_symbol(symbol);
    const json::Value* tickers = reply->get("tickers");
    const json::Array* elements = tickers != nullptr ? tickers->as_array() : nullptr;
    if (elements != nullptr) {
        for (const json::Value& element : *elements) {
            const json::Value* name = element.get("symbol");
            if (name == nullptr || !name->is_string() || !equals_ignore_ascii_case(*name->as_str(), wanted)) continue;
            Ticker ticker;
    ticker.symbol = symbol;
            // A contract that has not traded yet has no last: its mark stands in.
            auto last = decimal_field(element, "last");
            if (!last) last = decimal_field(element, "markPrice");
            if (!last) return fail(std::move(last.error()));
            ticker.last = *last;
            ticker.bid = figure_or_zero(element, "bid");
            ticker.ask = figure_or_zero(element, "ask");
            ticker.volume = figure_or_zero(element, "vol24h");
            return ticker;
        }
    }
    return fail(ExchangeError::not_found(fmt::format(kNoTicker, symbol.to_string())));
}

// ---- Candles -------------------------------------------------------------------------------

// The limit is not sent: OHLC answers up to 720 rows and the charts their
// own span, and every candle of the reply is returned.
Result<std::vector<Candle>> KrakenClient::klines(const Symbol& symbol, std::string_view interval, std::uint32_t) {
    if (futures_) {
        auto resolution = futures_resolution(interval);
        if (!resolution) return fail(std::move(resolution.error()));
        const std::string path =
            fmt::format(kChartPath, percent_encode(futures_symbol(symbol)), percent_encode(*resolution));
        auto reply = futures_public_get(path, "");
        if (!reply) return fail(std::move(reply.error()));
        const json::Value* candles = reply->get("candles");
        if (candles == nullptr || !candles->is_array()) return fail(malformed_reply(kMissingCandles));
        return read_all<Candle>(*candles->as_array(), chart_candle);
    }
    auto minutes = spot_interval(interval);
    if (!minutes) return fail(std::move(minutes.error()));
    QueryBuilder query;
    query.add("pair", spot_pair(symbol)).add("interval", *minutes);
    auto result = public_get(kOhlcPath, query.text());
    if (!result) return fail(std::move(result.error()));
    // The rows sit under the pair's name, beside "last" (the next `since`).
    if (const json::Object* members = result->as_object()) {
        for (const json::Member& member : *members) {
            if (member.key == "last" || !member.value.is_array()) continue;
            return read_all<Candle>(*member.value.as_array(), ohlc_candle);
        }
    }
    return fail(malformed_reply(kMissingRows));
}

// ---- Order book ----------------------------------------------------------------------------

Result<OrderBookSnapshot> KrakenClient::order_book(const Symbol& symbol, std::uint32_t depth) {
    return futures_ ? futures_book(symbol) : spot_book(symbol, depth);
}

Result<OrderBookSnapshot> KrakenClient::spot_book(const Symbol& symbol, std::uint32_t depth) {
    QueryBuilder query;
    query.add("pair", spot_pair(symbol)).add("count", depth);
    auto result = public_get(kDepthPath, query.text());
    if (!result) return fail(std::move(result.error()));
    auto pair = first_pair(*result);
    if (!pair) return fail(std::move(pair.error()));
    return book_of(symbol, **pair);
}

// The Futures book has no depth parameter: the whole book is returned.
Result<OrderBookSnapshot> KrakenClient::futures_book(const Symbol& symbol) {
    QueryBuilder query;
    query.add("symbol", futures_symbol(symbol));
    auto reply = futures_public_get(kFuturesBookPath, query.text());
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* book = reply->get("orderBook");
    if (book == nullptr) return fail(malformed_reply(kMissingBook));
    return book_of(symbol, *book);
}

}  // namespace tolvan::kraken
