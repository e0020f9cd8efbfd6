// Order book, candles and ticker over REST; this venue signs market data too
// (https://docs.cdp.coinbase.com/api-reference/advanced-trade-api/rest-api/products/get-product-book,
// .../products/get-product-candles, .../products/get-market-trades).
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "encoding.hpp"
#include "event.hpp"
#include "exchanges/coinbase/client.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::coinbase {
namespace {

constexpr std::string_view kMissingPricebook = "missing pricebook";
constexpr std::string_view kMissingLevels = "missing levels";
constexpr std::string_view kMissingCandles = "missing candles";
constexpr std::string_view kMissingLastPrice = "missing last price";
constexpr auto kUnsupportedInterval = "Coinbase: unsupported kline interval {}";

constexpr std::string_view kProductsPath = "/api/v3/brokerage/products/";

struct Granularity {
    std::string_view interval;
    std::string_view name;
    std::int64_t seconds;
};

// The venue's granularities; an interval it lacks is refused rather than
// served as another.
constexpr Granularity kGranularities[] = {
    {"1m", "ONE_MINUTE", 60},     {"5m", "FIVE_MINUTE", 300}, {"15m", "FIFTEEN_MINUTE", 900},
    {"30m", "THIRTY_MINUTE", 1'800}, {"1h", "ONE_HOUR", 3'600}, {"2h", "TWO_HOUR", 7'200},
    {"6h", "SIX_HOUR", 21'600},   {"1d", "ONE_DAY", 86'400},
};

ExchangeError deserialization(std::string_view text) { return ExchangeError::deserialization(std::string(text)); }

// "/api/v3/brokerage/products/{product id}/{tail}", the id one encoded segment.
std::string product_path(const Symbol& symbol, std::string_view tail) {
    return fmt::format("{}{}/{}", kProductsPath, percent_encode(product_id(symbol)), tail);
}

Result<std::vector<BookLevel>> levels(const json::Value& book, std::string_view side) {
    std::vector<BookLevel> out;
    auto read = append_rows(book, side, kMissingLevels, out, book_level);
    if (!read) return fail(std::move(read.error()));
    return out;
}

}  // namespace

Result<OrderBookSnapshot> CoinbaseClient::order_book(const Symbol& symbol, std::uint32_t depth) {
    auto reply = signed_get("/api/v3/brokerage/product_book",
                            QueryBuilder().add("product_id", product_id(symbol)).add("limit", depth).text());
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* book = reply->get("pricebook");
    if (book == nullptr) return fail(deserialization(kMissingPricebook));
    auto bids = levels(*book, "bids");
    if (!bids) return fail(std::move(bids.error()));
    auto asks = levels(*book, "asks");
    if (!asks) return fail(std::move(asks.error()));
    OrderBookSnapshot out;
    out.symbol = symbol;
    out.bids = std::move(*bids);
    out.asks = std::move(*asks);
    return out;
}

Result<std::vector<Candle>> CoinbaseClient::klines(const Symbol& symbol, std::string_view interval,
                                                   std::uint32_t limit) {
    const auto granularity = std::ranges::find(kGranularities, interval, &Granularity::interval);
    if (granularity == std::end(kGranularities)) {
        return fail(ExchangeError::unsupported(fmt::format(kUnsupportedInterval, quoted(interval))));
    }
    // The limit sizes the window that ends now; the venue takes no count.
    const std::int64_t end = static_cast<std::int64_t>(rest_.now() / 1'000);
    const std::int64_t start = end - static_cast<std::int64_t>(limit) * granularity->seconds;
    auto reply = signed_get(product_path(symbol, "candles"), QueryBuilder()
                                                                 .add("granularity", granularity->name)
                                                                 .add("start", start)
                                                                 .add("end", end)
                                                                 .text());
    if (!reply) return fail(std::move(reply.error()));
    std::vector<Candle> out;
    if (auto read = append_rows(*reply, "candles", kMissingCandles, out, candle); !read) {
        return fail(std::move(read.error()));
    }
    // The venue lists the newest first.
    std::ranges::reverse(out);
    return out;
}

Result<Ticker> CoinbaseClient::ticker(const Symbol& symbol) {
    auto reply = signed_get(product_path(symbol, "ticker"), QueryBuilder().add("limit", 1).text());
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* trades = reply->get("trades");
    const json::Value* first = trades == nullptr ? nullptr : trades->at(0);
    const json::Value* price = first == nullptr ? nullptr : first->get("price");
    if (price == nullptr || !price->is_string()) return fail(deserialization(kMissingLastPrice));
    auto bid = string_field(*reply, "best_bid");
    if (!bid) return fail(std::move(bid.error()));
    auto ask = string_field(*reply, "best_ask");
    if (!ask) return fail(std::move(ask.error()));
    Ticker out;
    out.symbol = symbol;
    const std::pair<std::string_view, Decimal*> amounts[] = {
        {*price->as_str(), &out.last}, {*bid, &out.bid}, {*ask, &out.ask}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    return out;
}

}  // namespace tolvan::coinbase
