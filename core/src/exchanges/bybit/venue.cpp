// Symbols, intervals, the signing recipe and return codes of Bybit.
#include "exchanges/bybit/venue.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <utility>

#include "exchanges/helpers.hpp"
#include "signing.hpp"

namespace tolvan::bybit {
namespace {

// Tried in this order, so a four-letter quote wins over a three-letter one
// it ends with (BTCUSDT is BTC/USDT, never BTCUS/DT).
constexpr std::array<std::string_view, 6> kQuoteSuffixes = {"USDT", "USDC", "EUR", "BTC", "ETH", "USD"};

constexpr std::pair<std::string_view, std::string_view> kIntervals[] = {
    {"1m", "1"},    {"3m", "3"},     {"5m", "5"},     {"15m", "15"}, {"30m", "30"},
    {"1h", "60"},   {"2h", "120"},   {"4h", "240"},   {"6h", "360"}, {"12h", "720"},
    {"1d", "D"},    {"1w", "W"},     {"1M", "M"},
};

// Return codes by meaning ("Error Codes", UTA and Spot Trade). 10001 is a
// parameter error, so it stays a venue error with its code and message.
constexpr ErrorRow kErrorRows[] = {
    {"10003", ErrorMeaning::AuthenticationFailed},  // API key is invalid
    {"10004", ErrorMeaning::AuthenticationFailed},  // error sign
    {"10005", ErrorMeaning::AuthenticationFailed},  // permission denied
    {"10007", ErrorMeaning::AuthenticationFailed},  // user authentication failed
    {"10010", ErrorMeaning::AuthenticationFailed},  // unmatched IP
    {"33004", ErrorMeaning::AuthenticationFailed},  // (derivatives) API key expired
    {"-2015", ErrorMeaning::AuthenticationFailed},  // (spot) API key expired
    {"10006", ErrorMeaning::RateLimited},
    {"10018", ErrorMeaning::RateLimited},
    {"110001", ErrorMeaning::NotFound},  // order does not exist
    {"170213", ErrorMeaning::NotFound},  // (spot) order does not exist
    {"110004", ErrorMeaning::InsufficientBalance},  // wallet balance is insufficient
    {"110007", ErrorMeaning::InsufficientBalance},  // available balance is insufficient
    {"170131", ErrorMeaning::InsufficientBalance},  // (spot) balance insufficient
};
constexpr ErrorTable kErrors(kErrorRows);

}  // namespace

std::string_view category_of(MarketKind market) {
    switch (market) {
        case MarketKind::Spot: return "spot";
        case MarketKind::UsdMFutures: return "linear";
        case MarketKind::CoinMFutures: return "inverse";
        case MarketKind::Margin: return "spot";
    }
    return "spot";
}

std::string symbol_text(const Symbol& symbol) { return joined_symbol_text(symbol); }

Symbol parse_symbol(std::string_view text) { return split_joined_symbol(text, kQuoteSuffixes); }

std::string_view interval_text(std::string_view interval) {
    for (const auto& [ours, venue] : kIntervals) {
        if (ours == interval) return venue;
    }
    return interval;
}

std::int64_t signing_timestamp(std::uint64_t clock_millis, std::int64_t offset_millis) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const std::int64_t reading = clock_millis > static_cast<std::uint64_t>(kMax) ? kMax
                                                                                 : static_cast<std::int64_t>(clock_millis);
    std::int64_t sum = 0;
    if (__builtin_add_overflow(reading, offset_millis, &sum)) return offset_millis < 0 ? kMin : kMax;
    return sum;
}

std::string rest_signature(std::string_view secret, std::int64_t timestamp, std::string_view api_key,
                           std::uint64_t recv_window, std::string_view payload) {
    std::string prehash = fmt::format("{}{}{}", timestamp, api_key, recv_window);
    prehash.append(payload);
    return hmac_sha256_hex(secret, prehash);
}

Result<Envelope> decode_envelope(std::string_view body) {
    return json::to_result(json::decode<Envelope>(body));
}

const ErrorTable& error_table() { return kErrors; }

}  // namespace tolvan::bybit
