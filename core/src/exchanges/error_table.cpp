#include "exchanges/error_table.hpp"

#include <string>

#include "utf8.hpp"

namespace tolvan {
namespace {

// The venues' messages are ASCII; a plain case-folded search serves.
bool contains_ignoring_case(std::string_view text, std::string_view needle) {
    return ascii_lower(text).find(ascii_lower(needle)) != std::string::npos;
}

}  // namespace

ExchangeError error_of(ErrorMeaning meaning, std::string_view code, std::string_view message,
                       std::optional<Duration> retry_after) {
    switch (meaning) {
        case ErrorMeaning::InsufficientBalance: return ExchangeError::insufficient_balance();
        case ErrorMeaning::AuthenticationFailed: return ExchangeError::authentication_failed(std::string(message));
        case ErrorMeaning::InvalidSymbol: return ExchangeError::invalid_symbol(std::string(message));
        case ErrorMeaning::RateLimited: return ExchangeError::rate_limited(retry_after);
        case ErrorMeaning::NotFound: return ExchangeError::not_found(std::string(message));
        case ErrorMeaning::FilterViolation: return ExchangeError::filter_violation(std::string(message));
        case ErrorMeaning::OrderRejected:
            return ExchangeError::order_rejected(std::string(code), std::string(message));
        case ErrorMeaning::Venue: break;
    }
    return ExchangeError::venue(std::string(code), std::string(message));
}

std::optional<ErrorMeaning> ErrorTable::meaning(std::string_view code, std::string_view message) const {
    for (const ErrorRow& row : rows_) {
        if (row.code != code) continue;
        if (!row.message_contains.empty() && !contains_ignoring_case(message, row.message_contains)) continue;
        return row.meaning;
    }
    return std::nullopt;
}

ExchangeError ErrorTable::error(std::string_view code, std::string_view message,
                                std::optional<Duration> retry_after) const {
    return error(code, message, fallback_, retry_after);
}

ExchangeError ErrorTable::error(std::string_view code, std::string_view message, ErrorMeaning fallback,
                                std::optional<Duration> retry_after) const {
    return error_of(meaning(code, message).value_or(fallback), code, message, retry_after);
}

}  // namespace tolvan
