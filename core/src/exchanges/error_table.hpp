// A venue's error codes mapped by meaning, shared by its REST replies and its
// WebSocket replies so that one code reads the same on every path.
//
// Owning client's thread or any thread: a table is constant data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tolvan {

// What a venue code means to a caller.
enum class ErrorMeaning : std::uint8_t {
    InsufficientBalance,
    AuthenticationFailed,
    InvalidSymbol,
    RateLimited,
    NotFound,
    FilterViolation,
    OrderRejected,
    Venue,
};

// A refusal as the venue states it, in a reply or in one leg of a batch
// reply: its code as text and its message.
struct VenueRefusal {
    std::string code;
    std::string message;

    friend bool operator==(const VenueRefusal&, const VenueRefusal&) = default;
};

// One row: the venue's code as text ("-2010", "51008"), its meaning and,
// where the code covers several causes, words the venue's message must
// contain (ASCII case ignored) for the row to apply. A code may have several
// rows; the first that applies wins.
struct ErrorRow {
    std::string_view code;
    ErrorMeaning meaning;
    std::string_view message_contains = {};
};

class ErrorTable {
public:
    // `rows` must outlive the table (a constexpr array of the venue's).
    // `fallback` is the meaning of a code no row names (OrderRejected or Venue).
    constexpr explicit ErrorTable(std::span<const ErrorRow> rows, ErrorMeaning fallback = ErrorMeaning::Venue)
        : rows_(rows), fallback_(fallback) {}

    // The error for a venue's code and message. InsufficientBalance and
    // AuthenticationFailed are only given where the row says so (a row with
    // words checks them); OrderRejected and Venue carry the code and message.
    // `retry_after` is kept by RateLimited.
    ExchangeError error(std::string_view code, std::string_view message,
                        std::optional<Duration> retry_after = std::nullopt) const;
    // The same with another fallback for codes no row names (an order path
    // whose unnamed refusals are order rejections, say).
    ExchangeError error(std::string_view code, std::string_view message, ErrorMeaning fallback,
                        std::optional<Duration> retry_after = std::nullopt) const;

    // The meaning of a code and message, or absent when no row applies.
    std::optional<ErrorMeaning> meaning(std::string_view code, std::string_view message) const;

private:
    std::span<const ErrorRow> rows_;
    ErrorMeaning fallback_;
};

// The error a meaning gives for a venue's code and message.
ExchangeError error_of(ErrorMeaning meaning, std::string_view code, std::string_view message,
                       std::optional<Duration> retry_after = std::nullopt);

}  // namespace tolvan
