#include "error.hpp"

#include <fmt/format.h>

#include <limits>

namespace tolvan {

std::uint64_t Duration::as_millis_saturating() const {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (seconds > (kMax - nanos / 1'000'000) / 1000) return kMax;
    return seconds * 1000 + nanos / 1'000'000;
}

ExchangeError ExchangeError::unsupported_exchange(std::string name) {
    return ExchangeError(Kind::UnsupportedExchange, std::move(name));
}
ExchangeError ExchangeError::invalid_symbol(std::string input) {
    return ExchangeError(Kind::InvalidSymbol, std::move(input));
}
ExchangeError ExchangeError::invalid_credentials(FixedText reason) {
    return ExchangeError(Kind::InvalidCredentials, std::string(reason.view()));
}
ExchangeError ExchangeError::invalid_order(FixedText reason) {
    return ExchangeError(Kind::InvalidOrder, std::string(reason.view()));
}
ExchangeError ExchangeError::invalid_order(FixedText format, std::string_view market) {
    return ExchangeError(Kind::InvalidOrder, fmt::format(fmt::runtime(format.view()), market));
}
ExchangeError ExchangeError::filter_violation(std::string text) {
    return ExchangeError(Kind::FilterViolation, std::move(text));
}
ExchangeError ExchangeError::authentication_failed(std::string text) {
    return ExchangeError(Kind::AuthenticationFailed, std::move(text));
}
ExchangeError ExchangeError::insufficient_balance() { return ExchangeError(Kind::InsufficientBalance, {}); }
ExchangeError ExchangeError::rate_limited(std::optional<Duration> retry_after) {
    return ExchangeError(Kind::RateLimited, {}, {}, retry_after);
}
ExchangeError ExchangeError::order_rejected(std::string code, std::string message) {
    return ExchangeError(Kind::OrderRejected, std::move(message), std::move(code));
}
ExchangeError ExchangeError::venue(std::string code, std::string message) {
    return ExchangeError(Kind::Venue, std::move(message), std::move(code));
}
ExchangeError ExchangeError::unsupported(std::string message) {
    return venue("unsupported", std::move(message));
}
ExchangeError ExchangeError::not_found(std::string text) {
    return ExchangeError(Kind::NotFound, std::move(text));
}
ExchangeError ExchangeError::timeout() { return ExchangeError(Kind::Timeout, {}); }
ExchangeError ExchangeError::not_connected() { return ExchangeError(Kind::NotConnected, {}); }
ExchangeError ExchangeError::network(std::string text) {
    return ExchangeError(Kind::Network, std::move(text));
}
ExchangeError ExchangeError::deserialization(std::string text) {
    return ExchangeError(Kind::Deserialization, std::move(text));
}

std::string ExchangeError::to_string() const {
    switch (kind_) {
        case Kind::UnsupportedExchange: return fmt::format("unsupported exchange: {}", text_);
        case Kind::InvalidSymbol: return fmt::format("invalid symbol: {}", text_);
        case Kind::InvalidCredentials: return fmt::format("invalid credentials: {}", text_);
        case Kind::InvalidOrder: return fmt::format("invalid order: {}", text_);
        case Kind::FilterViolation: return fmt::format("order violates exchange filter: {}", text_);
        case Kind::AuthenticationFailed: return fmt::format("authentication failed: {}", text_);
        case Kind::InsufficientBalance: return "insufficient balance";
        case Kind::RateLimited:
            if (!retry_after_) return "rate limited";
            return fmt::format("rate limited (retry after {:.1f}s)", retry_after_->as_secs_f64());
        case Kind::OrderRejected:
            return fmt::format("order rejected by exchange (code {}): {}", code_, text_);
        case Kind::Venue: return fmt::format("exchange error (code {}): {}", code_, text_);
        case Kind::NotFound: return fmt::format("not found: {}", text_);
        case Kind::Timeout: return "request timed out";
        case Kind::NotConnected: return "not connected";
        case Kind::Network: return fmt::format("network error: {}", text_);
        case Kind::Deserialization: return fmt::format("deserialization error: {}", text_);
    }
    return {};
}

}  // namespace tolvan
