// Ticker, candles and order book over the public REST endpoints, and the
// account balances.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "encoding.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/okx/client.hpp"
#include "exchanges/okx/market_data.hpp"
#include "exchanges/okx/records.hpp"

namespace tolvan::okx {
namespace {

constexpr auto kNoTicker = "no ticker for {}";
constexpr auto kNoBook = "no book for {}";
constexpr std::string_view kNoBalanceAccount = "no balance account";
constexpr std::string_view kLevelPriceMissing = "level price missing";
constexpr std::string_view kLevelQuantityMissing = "level quantity missing";

// The venue writes hours, days and weeks in capitals (1H, 1D, 1W); minutes
// and anything else go as given, for the venue to take or refuse. From 6
// hours up its plain bars open at UTC+8; the "utc" bars open at UTC
// midnight, as every other venue's do.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kBars = {{
    {"1h", "1H"},
    {"2h", "2H"},
    {"4h", "4H"},
    {"6h", "6Hutc"},
    {"12h", "12Hutc"},
    {"1d", "1Dutc"},
    {"1w", "1Wutc"},
}};

Result<std::vector<BookLevel>> book_side(const std::vector<std::vector<std::string>>& levels) {
    std::vector<BookLevel> side;
    side.reserve(levels.size());
    for (const std::vector<std::string>& level : levels) {
        if (level.empty()) return fail(ExchangeError::deserialization(std::string(kLevelPriceMissing)));
        auto price = parse_decimal(level[0]);
        if (!price) return fail(std::move(price.error()));
        if (level.size() < 2) return fail(ExchangeError::deserialization(std::string(kLevelQuantityMissing)));
        auto quantity = parse_decimal(level[1]);
        if (!quantity) return fail(std::move(quantity.error()));
        side.push_back(BookLevel{*price, *quantity});
    }
    return side;
}

}  // namespace

std::string_view bar_text(std::string_view interval) {
    for (const auto& [given, bar] : kBars) {
        if (given == interval) return bar;
    }
    return interval;
}

std::int64_t timestamp_or_zero(std::string_view text) { return read_i64_text(text).value_or(0); }

Result<Ticker> ticker_from_raw(const Symbol& symbol, const RawTicker& raw) {
    Ticker ticker;
    ticker.symbol = symbol;
    const std::pair<std::string_view, Decimal*> amounts[] = {
        {raw.last, &ticker.last}, {raw.bidPx, &ticker.bid}, {raw.askPx, &ticker.ask}, {raw.vol24h, &ticker.volume}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    ticker.timestamp = timestamp_or_zero(raw.ts);
    return ticker;
}

Result<OrderBookSnapshot> book_from_raw(const Symbol& symbol, const RawDepth& raw) {
    auto bids = book_side(raw.bids);
    if (!bids) return fail(std::move(bids.error()));
    auto asks = book_side(raw.asks);
    if (!asks) return fail(std::move(asks.error()));
    // The book's sequence id, so that the stream's updates follow on from it;
    // a reply without one keeps its time in its place.
    return OrderBookSnapshot{
        .symbol = symbol,
        .last_update_id = raw.seqId ? *raw.seqId : read_u64_or_zero(raw.ts),
        .bids = std::move(*bids),
        .asks = std::move(*asks),
        .timestamp = timestamp_or_zero(raw.ts),
    };
}

std::vector<Balance> balances_from_raw(const RawBalance& raw) {
    std::vector<Balance> balances;
    balances.reserve(raw.details.size());
    for (const CoinDetail& detail : raw.details) {
        balances.push_back(Balance{detail.ccy, decimal_or_zero(detail.availBal), decimal_or_zero(detail.frozenBal)});
    }
    return balances;
}

// ---- Operations ----------------------------------------------------------------------

Result<Ticker> OkxClient::ticker(const Symbol& symbol) {
    auto data = public_get("/api/v5/market/ticker", build_query({{"instId", inst_id(symbol)}}));
    if (!data) return fail(std::move(data.error()));
    auto raws = list_from_data<RawTicker>(std::move(*data));
    if (!raws) return fail(std::move(raws.error()));
    if (raws->empty()) return fail(ExchangeError::not_found(fmt::format(kNoTicker, symbol.to_string())));
    return ticker_from_raw(symbol, raws->front());
}

Result<std::vector<Candle>> OkxClient::klines(const Symbol& symbol, std::string_view interval, std::uint32_t limit) {
    const std::string limit_text = fmt::format("{}", limit);
    auto data = public_get("/api/v5/market/candles",
                           build_query({{"instId", inst_id(symbol)}, {"bar", bar_text(interval)}, {"limit", limit_text}}));
    if (!data) return fail(std::move(data.error()));
    auto rows = list_from_data<std::vector<std::string>>(std::move(*data));
    if (!rows) return fail(std::move(rows.error()));
    std::vector<Candle> candles;
    candles.reserve(rows->size());
    for (const std::vector<std::string>& row : *rows) {
        auto candle = candle_row(row);
        if (!candle) return fail(std::move(candle.error()));
        candles.push_back(*candle);
    }
    // The venue lists the newest candle first; callers get them oldest first.
    std::reverse(candles.begin(), candles.end());
    return candles;
}

Result<OrderBookSnapshot> OkxClient::order_book(const Symbol& symbol, std::uint32_t depth) {
    const std::string depth_text = fmt::format("{}", depth);
    auto data = public_get("/api/v5/market/books", build_query({{"instId", inst_id(symbol)}, {"sz", depth_text}}));
    if (!data) return fail(std::move(data.error()));
    auto raws = list_from_data<RawDepth>(std::move(*data));
    if (!raws) return fail(std::move(raws.error()));
    if (raws->empty()) return fail(ExchangeError::not_found(fmt::format(kNoBook, symbol.to_string())));
    return book_from_raw(symbol, raws->front());
}

Result<std::vector<Balance>> OkxClient::balances() {
    auto data = signed_request(HttpMethod::Get, "/api/v5/account/balance", "", "");
    if (!data) return fail(std::move(data.error()));
    auto raws = list_from_data<RawBalance>(std::move(*data));
    if (!raws) return fail(std::move(raws.error()));
    if (raws->empty()) return fail(ExchangeError::not_found(std::string(kNoBalanceAccount)));
    return balances_from_raw(raws->front());
}

}  // namespace tolvan::okx
