// Ticker, klines and order book over REST, spot and USD-M.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <expected>
#include <limits>

#include "exchanges/binance/client.hpp"
#include "exchanges/binance/records.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::binance {
namespace {


constexpr std::string_view kRowTooShort = "kline row too short";
constexpr std::string_view kOpenTimeNotInteger = "kline open time not an integer";
constexpr std::string_view kFieldNotString = "kline field not a string";
constexpr auto kFieldNotNumber = "kline field not a number: {}";

Result<Ticker> make_ticker(const Symbol& symbol, std::string_view last, std::string_view bid,
                           std::string_view ask, std::string_view volume, std::int64_t timestamp) {
    Ticker ticker;
    ticker.symbol = symbol;
    ticker.timestamp = timestamp;
    const std::pair<std::string_view, Decimal*> amounts[] = {
        {last, &ticker.last}, {bid, &ticker.bid}, {ask, &ticker.ask}, {volume, &ticker.volume}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    return ticker;
}

}  // namespace

Result<Candle> kline_row(std::span<const json::Value> row) {
    if (row.size() < 6) return fail(ExchangeError::deserialization(std::string(kRowTooShort)));
    const std::optional<std::int64_t> open_time = row[0].as_i64();
    if (!open_time) return fail(ExchangeError::deserialization(std::string(kOpenTimeNotInteger)));
    double values[5] = {};  // open, high, low, close, volume
    for (std::size_t i = 0; i < 5; ++i) {
        const std::optional<std::string_view> text = row[i + 1].as_str();
        if (!text) return fail(ExchangeError::deserialization(std::string(kFieldNotString)));
        auto number = read_f64_text(*text);
        if (!number) return fail(ExchangeError::deserialization(fmt::format(kFieldNotNumber, number.error())));
        values[i] = *number;
    }
    auto candle = Candle::make(*open_time, values[0], values[1], values[2], values[3], values[4]);
    if (!candle) return fail(to_exchange_error(candle.error()));
    return *candle;
}

Result<Ticker> BinanceClient::ticker(const Symbol& symbol) {
    const std::string query = QueryBuilder().add("symbol", symbol_text(symbol)).text();
    if (profile_.book_ticker_path.empty()) {
        auto body = public_get(profile_.ticker_path, query);
        if (!body) return fail(std::move(body.error()));
        auto raw = decode_record<RawTicker>(*body);
        if (!raw) return fail(std::move(raw.error()));
        return make_ticker(symbol, raw->lastPrice, raw->bidPrice, raw->askPrice, raw->volume, raw->closeTime);
    }
    // A 24-hour ticker without bid and ask; the book ticker has them.
    auto day_body = public_get(profile_.ticker_path, query);
    if (!day_body) return fail(std::move(day_body.error()));
    auto day = decode_record<RawFuturesTicker>(*day_body);
    if (!day) return fail(std::move(day.error()));
    auto book_body = public_get(profile_.book_ticker_path, query);
    if (!book_body) return fail(std::move(book_body.error()));
    auto book = decode_record<RawBookTicker>(*book_body);
    if (!book) return fail(std::move(book.error()));
    return make_ticker(symbol, day->lastPrice, book->bidPrice, book->askPrice, day->volume, day->closeTime);
}

Result<std::vector<Candle>> BinanceClient::klines(const Symbol& symbol, std::string_view interval,
                                                  std::uint32_t limit) {
    const std::string query = QueryBuilder()
                                  .add("symbol", symbol_text(symbol))
                                  .add("interval", interval)
                                  .add("limit", limit)
                                  .text();
    auto body = public_get(profile_.klines_path, query);
    if (!body) return fail(std::move(body.error()));
    auto rows = json::to_result(json::decode<std::vector<std::vector<json::Value>>>(*body));
    if (!rows) return fail(std::move(rows.error()));
    std::vector<Candle> candles;
    candles.reserve(rows->size());
    for (const std::vector<json::Value>& row : *rows) {
        auto candle = kline_row(row);
        if (!candle) return fail(std::move(candle.error()));
        candles.push_back(*candle);
    }
    return candles;
}

Result<OrderBookSnapshot> BinanceClient::order_book(const Symbol& symbol, std::uint32_t depth) {
    const std::string query =
        QueryBuilder().add("symbol", symbol_text(symbol)).add("limit", depth).text();
    auto body = public_get(profile_.depth_path, query);
    if (!body) return fail(std::move(body.error()));
    auto raw = decode_record<RawDepth>(*body);
    if (!raw) return fail(std::move(raw.error()));
    auto bids = parse_level_pairs(raw->bids);
    if (!bids) return fail(std::move(bids.error()));
    auto asks = parse_level_pairs(raw->asks);
    if (!asks) return fail(std::move(asks.error()));
    return OrderBookSnapshot{
        .symbol = symbol,
        .last_update_id = raw->lastUpdateId,
        .bids = std::move(*bids),
        .asks = std::move(*asks),
        .timestamp = raw->T,
    };
}

}  // namespace tolvan::binance
