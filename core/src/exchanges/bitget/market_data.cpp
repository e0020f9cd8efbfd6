// Ticker, candles and order book over the public REST endpoints.
#include "exchanges/bitget/market_data.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "exchanges/bitget/client.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::bitget {
namespace {

constexpr auto kNoTicker = "no ticker for {}";

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kGranularities = {{
    {"1m", "1min"},
    {"3m", "3min"},
    {"5m", "5min"},
    {"15m", "15min"},
    {"30m", "30min"},
    {"1d", "1day"},
    {"1w", "1week"},
}};

const std::string& text_of(const std::string& figure) { return figure; }
const std::string& text_of(const json::NumberText& figure) { return figure.text; }

template <class Figure>
Result<std::vector<BookLevel>> book_side(const std::vector<std::pair<Figure, Figure>>& levels) {
    std::vector<std::pair<std::string, std::string>> texts;
    texts.reserve(levels.size());
    for (const auto& [price, quantity] : levels) texts.emplace_back(text_of(price), text_of(quantity));
    return parse_level_pairs(texts);
}

template <class Figure>
Result<OrderBookSnapshot> book_of(const Symbol& symbol, const RawDepthOf<Figure>& raw) {
    auto bids = book_side(raw.bids);
    if (!bids) return fail(std::move(bids.error()));
    auto asks = book_side(raw.asks);
    if (!asks) return fail(std::move(asks.error()));
    // The reply has no sequence number: its time stands in.
    return OrderBookSnapshot{
        .symbol = symbol,
        .last_update_id = read_u64_or_zero(raw.ts),
        .bids = std::move(*bids),
        .asks = std::move(*asks),
        .timestamp = read_i64_text(raw.ts).value_or(0),
    };
}

}  // namespace

std::string_view granularity(std::string_view interval) {
    for (const auto& [given, venue] : kGranularities) {
        if (given == interval) return venue;
    }
    return interval;
}

Result<Ticker> ticker_from_raw(const Symbol& symbol, const RawTicker& raw) {
    Ticker ticker;
    ticker.symbol = symbol;
    const std::pair<std::string_view, Decimal*> amounts[] = {{raw.lastPr, &ticker.last},
                                                             {raw.bidPr, &ticker.bid},
                                                             {raw.askPr, &ticker.ask},
                                                             {raw.baseVolume, &ticker.volume}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    ticker.timestamp = read_i64_text(raw.ts).value_or(0);
    return ticker;
}

Result<OrderBookSnapshot> book_from_raw(const Symbol& symbol, const RawDepth& raw) { return book_of(symbol, raw); }
Result<OrderBookSnapshot> book_from_raw(const Symbol& symbol, const RawMixDepth& raw) {
    return book_of(symbol, raw);
}

// ---- Operations ----------------------------------------------------------------------

Result<Ticker> BitgetClient::ticker(const Symbol& symbol) {
    QueryBuilder query;
    query.add("symbol", instrument_id(symbol));
    if (!profile().product_type.empty()) query.add("productType", profile().product_type);
    auto data = public_get(profile().ticker_path, query.text());
    if (!data) return fail(std::move(data.error()));
    auto raws = from_data<std::vector<RawTicker>>(std::move(*data));
    if (!raws) return fail(std::move(raws.error()));
    if (raws->empty()) return fail(ExchangeError::not_found(fmt::format(kNoTicker, symbol.to_string())));
    return ticker_from_raw(symbol, raws->front());
}

Result<std::vector<Candle>> BitgetClient::klines(const Symbol& symbol, std::string_view interval,
                                                 std::uint32_t limit) {
    QueryBuilder query;
    query.add("symbol", instrument_id(symbol)).add("granularity", granularity(interval)).add("limit", limit);
    if (!profile().product_type.empty()) query.add("productType", profile().product_type);
    auto data = public_get(profile().candles_path, query.text());
    if (!data) return fail(std::move(data.error()));
    auto rows = from_data<std::vector<std::vector<std::string>>>(std::move(*data));
    if (!rows) return fail(std::move(rows.error()));
    std::vector<Candle> candles;
    candles.reserve(rows->size());
    // In the venue's order (oldest first), neither sorted nor filtered.
    for (const std::vector<std::string>& row : *rows) {
        auto candle = candle_from_texts(row);
        if (!candle) return fail(std::move(candle.error()));
        candles.push_back(*candle);
    }
    return candles;
}

Result<OrderBookSnapshot> BitgetClient::order_book(const Symbol& symbol, std::uint32_t depth) {
    QueryBuilder query;
    query.add("symbol", instrument_id(symbol));
    if (!profile().product_type.empty()) query.add("productType", profile().product_type);
    // Sent as given: the futures book takes 1, 5, 15, 50 or max, and the
    // venue answers another depth itself.
    query.add("limit", depth);
    auto data = public_get(profile().book_path, query.text());
    if (!data) return fail(std::move(data.error()));
    if (profile().futures) {
        auto raw = from_data<RawMixDepth>(std::move(*data));
        if (!raw) return fail(std::move(raw.error()));
        return book_from_raw(symbol, *raw);
    }
    auto raw = from_data<RawDepth>(std::move(*data));
    if (!raw) return fail(std::move(raw.error()));
    return book_from_raw(symbol, *raw);
}

}  // namespace tolvan::bitget
