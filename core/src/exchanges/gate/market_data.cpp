// Ticker, klines and order book over REST, spot and USDT futures.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "event.hpp"
#include "exchanges/gate/client.hpp"
#include "exchanges/gate/records.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::gate {
namespace {

constexpr std::string_view kSpotBookPath = "/api/v4/spot/order_book";
constexpr std::string_view kFuturesBookPath = "/api/v4/futures/usdt/order_book";
constexpr std::string_view kSpotTickersPath = "/api/v4/spot/tickers";
constexpr std::string_view kFuturesTickersPath = "/api/v4/futures/usdt/tickers";
constexpr std::string_view kSpotCandlesPath = "/api/v4/spot/candlesticks";
constexpr std::string_view kFuturesCandlesPath = "/api/v4/futures/usdt/candlesticks";

constexpr auto kNoTicker = "no ticker for {}";
constexpr std::string_view kRowTooShort = "kline row too short";
constexpr auto kTimeNotInteger = "kline ts not an integer: {}";
constexpr auto kCandleFieldNotNumber = "candle field not a number: {}";
constexpr auto kTimeOutOfRange = "kline ts out of range: {}";
constexpr auto kUnsupportedInterval = "Gate: unsupported kline interval {}";

// The intervals Gate serves (Gate API v4 reference, market candlesticks of
// spot and futures); "1w" is asked as Gate's "7d".
constexpr std::string_view kIntervals[] = {"10s", "1m", "5m", "15m", "30m", "1h", "4h", "8h", "1d", "7d", "30d"};
constexpr std::string_view kWeek = "1w";
constexpr std::string_view kSevenDays = "7d";

constexpr std::size_t kSpotRowLength = 7;

// Gate's candle seconds as the milliseconds Candle.timestamp holds.
Result<std::int64_t> candle_millis(std::int64_t seconds) {
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
    if (seconds > kLimit || seconds < -kLimit) {
        return fail(ExchangeError::deserialization(fmt::format(kTimeOutOfRange, seconds)));
    }
    return seconds * 1000;
}

Result<Candle> make_candle(std::int64_t seconds, const double (&ohlc)[4], double volume) {
    auto millis = candle_millis(seconds);
    if (!millis) return fail(std::move(millis.error()));
    auto candle = Candle::make(*millis, ohlc[0], ohlc[1], ohlc[2], ohlc[3], volume);
    if (!candle) return fail(to_exchange_error(candle.error()));
    return *candle;
}

// Texts through read_f64_text into `out`, in order; the first failure is
// `message` filled with the reader's reason.
Result<void> read_floats(std::span<const std::string_view> texts, double* out, const char* message) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto number = read_f64_text(texts[i]);
        if (!number) return fail(ExchangeError::deserialization(fmt::format(fmt::runtime(message), number.error())));
        out[i] = *number;
    }
    return {};
}

Result<OrderBookSnapshot> spot_book(RawDepth raw, const Symbol& symbol) {
    auto bids = parse_level_pairs(raw.bids);
    if (!bids) return fail(std::move(bids.error()));
    auto asks = parse_level_pairs(raw.asks);
    if (!asks) return fail(std::move(asks.error()));
    const bool fits = raw.update <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return OrderBookSnapshot{
        .symbol = symbol,
        .last_update_id = raw.update,
        .bids = std::move(*bids),
        .asks = std::move(*asks),
        .timestamp = fits ? static_cast<std::int64_t>(raw.update) : 0,
    };
}

Result<std::vector<BookLevel>> futures_levels(const std::vector<RawFuturesLevel>& raws) {
    std::vector<BookLevel> levels;
    levels.reserve(raws.size());
    for (const RawFuturesLevel& raw : raws) {
        auto level = futures_level(raw);
        if (!level) return fail(std::move(level.error()));
        levels.push_back(*level);
    }
    return levels;
}

Result<OrderBookSnapshot> futures_book(RawFuturesDepth raw, const Symbol& symbol) {
    auto bids = futures_levels(raw.bids);
    if (!bids) return fail(std::move(bids.error()));
    auto asks = futures_levels(raw.asks);
    if (!asks) return fail(std::move(asks.error()));
    return OrderBookSnapshot{
        .symbol = symbol,
        .last_update_id = raw.id,
        .bids = std::move(*bids),
        .asks = std::move(*asks),
        .timestamp = 0,
    };
}

// The first element of a tickers reply; NotFound when there is none.
template <json::Record R>
Result<R> first_ticker(Result<json::Value> reply, const Symbol& symbol) {
    if (!reply) return fail(std::move(reply.error()));
    auto tickers = decode_list<R>(std::move(*reply));
    if (!tickers) return fail(std::move(tickers.error()));
    if (tickers->empty()) return fail(ExchangeError::not_found(fmt::format(kNoTicker, symbol.to_string())));
    return std::move(tickers->front());
}

}  // namespace

// ---- Shared readers -------------------------------------------------------------------

Result<std::string> venue_interval(std::string_view interval) {
    if (interval == kWeek) return std::string(kSevenDays);
    if (std::find(std::begin(kIntervals), std::end(kIntervals), interval) == std::end(kIntervals)) {
        return fail(ExchangeError::unsupported(fmt::format(kUnsupportedInterval, quoted(interval))));
    }
    return std::string(interval);
}

Result<Candle> spot_candle(std::span<const std::string> row) {
    if (row.size() < kSpotRowLength) return fail(ExchangeError::deserialization(std::string(kRowTooShort)));
    auto seconds = read_i64_text(row[0]);
    if (!seconds) return fail(ExchangeError::deserialization(fmt::format(kTimeNotInteger, seconds.error())));
    auto millis = candle_millis(*seconds);
    if (!millis) return fail(std::move(millis.error()));
    // Gate's row: time, volume in quote, close, high, low, open, volume in
    // base; the shared reader takes time, open, high, low, close, volume.
    const std::string texts[] = {std::to_string(*millis), row[5], row[3], row[4], row[2], row[6]};
    return candle_from_texts(texts);
}

Result<Candle> futures_candle(const RawFuturesCandle& raw) {
    const std::string_view texts[] = {raw.o, raw.h, raw.l, raw.c};
    double ohlc[4] = {};
    if (auto read = read_floats(texts, ohlc, kCandleFieldNotNumber); !read) return fail(std::move(read.error()));
    return make_candle(raw.t, ohlc, raw.v);
}

Result<BookLevel> futures_level(const RawFuturesLevel& raw) {
    auto price = parse_decimal(raw.p);
    if (!price) return fail(std::move(price.error()));
    return BookLevel{*price, Decimal::from_i64(raw.s)};
}

// ---- Market data ---------------------------------------------------------------------------

Result<OrderBookSnapshot> GateClient::order_book(const Symbol& symbol, std::uint32_t depth) {
    const std::string text = symbol_text(symbol);
    QueryBuilder query;
    query.add(is_futures() ? "contract" : "currency_pair", text).add("limit", depth);
    // The futures book carries its update id only when asked, and without it
    // a snapshot cannot be lined up with the stream's U and u (the venue's
    // order-book announcement, article 19776).
    if (is_futures()) query.add("with_id", "true");
    auto reply = public_get(is_futures() ? kFuturesBookPath : kSpotBookPath, query.text());
    if (!reply) return fail(std::move(reply.error()));
    if (is_futures()) {
        auto raw = decode<RawFuturesDepth>(std::move(*reply));
        if (!raw) return fail(std::move(raw.error()));
        return futures_book(std::move(*raw), symbol);
    }
    auto raw = decode<RawDepth>(std::move(*reply));
    if (!raw) return fail(std::move(raw.error()));
    return spot_book(std::move(*raw), symbol);
}

Result<Ticker> GateClient::ticker(const Symbol& symbol) {
    Ticker ticker;
    ticker.symbol = symbol;
    const std::string text = symbol_text(symbol);
    if (!is_futures()) {
        auto raw = first_ticker<RawTicker>(
            public_get(kSpotTickersPath, QueryBuilder().add("currency_pair", text).text()), symbol);
        if (!raw) return fail(std::move(raw.error()));
        const std::pair<std::string_view, Decimal*> amounts[] = {{raw->last, &ticker.last},
                                                                 {raw->highest_bid, &ticker.bid},
                                                                 {raw->lowest_ask, &ticker.ask},
                                                                 {raw->base_volume, &ticker.volume}};
        if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
        return ticker;
    }
    // The futures ticker carries no bid or ask; the top of the book does.
    auto raw = first_ticker<RawFuturesTicker>(
        public_get(kFuturesTickersPath, QueryBuilder().add("contract", text).text()), symbol);
    if (!raw) return fail(std::move(raw.error()));
    auto book = order_book(symbol, 1);
    if (!book) return fail(std::move(book.error()));
    const std::pair<std::string_view, Decimal*> amounts[] = {{raw->last, &ticker.last},
                                                             {raw->volume_24h_base, &ticker.volume}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    if (!book->bids.empty()) ticker.bid = book->bids.front().price;
    if (!book->asks.empty()) ticker.ask = book->asks.front().price;
    return ticker;
}

Result<std::vector<Candle>> GateClient::klines(const Symbol& symbol, std::string_view interval,
                                               std::uint32_t limit) {
    auto venue = venue_interval(interval);
    if (!venue) return fail(std::move(venue.error()));
    const std::string query = QueryBuilder()
                                  .add(is_futures() ? "contract" : "currency_pair", symbol_text(symbol))
                                  .add("interval", *venue)
                                  .add("limit", limit)
                                  .text();
    auto reply = public_get(is_futures() ? kFuturesCandlesPath : kSpotCandlesPath, query);
    if (!reply) return fail(std::move(reply.error()));
    std::vector<Candle> candles;
    if (is_futures()) {
        auto raws = decode_list<RawFuturesCandle>(std::move(*reply));
        if (!raws) return fail(std::move(raws.error()));
        candles.reserve(raws->size());
        for (const RawFuturesCandle& raw : *raws) {
            auto candle = futures_candle(raw);
            if (!candle) return fail(std::move(candle.error()));
            candles.push_back(*candle);
        }
        return candles;
    }
    auto rows = json::to_result(json::from_value<std::vector<std::vector<std::string>>>(std::move(*reply)));
    if (!rows) return fail(std::move(rows.error()));
    candles.reserve(rows->size());
    for (const std::vector<std::string>& row : *rows) {
        auto candle = spot_candle(row);
        if (!candle) return fail(std::move(candle.error()));
        candles.push_back(*candle);
    }
    return candles;
}

}  // namespace tolvan::gate
