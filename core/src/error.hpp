// The one failure value of the system, and the broken-invariant exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvan {

// A message that is a constant of the program. The consteval constructor
// accepts only string literals, so these texts are never built at run time.
class FixedText {
public:
    template <std::size_t N>
    consteval FixedText(const char (&text)[N]) : text_(text, N - 1) {}
    constexpr std::string_view view() const { return text_; }
    constexpr const char* c_str() const { return text_.data(); }
    friend constexpr bool operator==(FixedText a, FixedText b) { return a.text_ == b.text_; }

private:
    std::string_view text_;
};

// A span of time as whole seconds and nanoseconds; wide enough for any
// Retry-After a venue can send (up to 2^64 seconds).
struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;

    static Duration from_millis(std::uint64_t ms) {
        return Duration{ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};
    }
    double as_secs_f64() const { return static_cast<double>(seconds) + nanos / 1e9; }
    // Saturates at the largest count.
    std::uint64_t as_millis_saturating() const;
    friend bool operator==(const Duration&, const Duration&) = default;
    friend auto operator<=>(const Duration&, const Duration&) = default;
};

class ExchangeError {
public:
    // Order matters: the throttle retries RateLimited, Timeout and Network.
    enum class Kind : std::uint8_t {
        UnsupportedExchange,
        InvalidSymbol,
        InvalidCredentials,
        InvalidOrder,
        FilterViolation,
        AuthenticationFailed,
        InsufficientBalance,
        RateLimited,
        OrderRejected,
        Venue,
        NotFound,
        Timeout,
        NotConnected,
        Network,
        Deserialization,
    };

    static ExchangeError unsupported_exchange(std::string name);
    static ExchangeError invalid_symbol(std::string input);
    static ExchangeError invalid_credentials(FixedText reason);
    static ExchangeError invalid_order(FixedText reason);
    // A fixed reason naming the market it refuses (`format` holds one "{}").
    static ExchangeError invalid_order(FixedText format, std::string_view market);
    static ExchangeError filter_violation(std::string text);
    static ExchangeError authentication_failed(std::string text);
    static ExchangeError insufficient_balance();
    static ExchangeError rate_limited(std::optional<Duration> retry_after);
    static ExchangeError order_rejected(std::string code, std::string message);
    static ExchangeError venue(std::string code, std::string message);
    static ExchangeError not_found(std::string text);
    static ExchangeError timeout();
    static ExchangeError not_connected();
    static ExchangeError network(std::string text);
    static ExchangeError deserialization(std::string text);
    // The usual "this backend does not offer it" error: Venue with code "unsupported".
    static ExchangeError unsupported(std::string message);

    Kind kind() const { return kind_; }
    // The single text payload (variants with one text), or empty.
    const std::string& text() const { return text_; }
    // OrderRejected and Venue: the venue's code and message.
    const std::string& code() const { return code_; }
    const std::string& message() const { return text_; }
    std::optional<Duration> retry_after() const { return retry_after_; }

    // The user-visible text form.
    std::string to_string() const;

    friend bool operator==(const ExchangeError&, const ExchangeError&) = default;

private:
    ExchangeError(Kind kind, std::string text, std::string code = {},
                  std::optional<Duration> retry_after = std::nullopt)
        : kind_(kind), text_(std::move(text)), code_(std::move(code)), retry_after_(retry_after) {}

    Kind kind_;
    std::string text_;
    std::string code_;
    std::optional<Duration> retry_after_;
};

template <class T>
using Result = std::expected<T, ExchangeError>;

inline std::unexpected<ExchangeError> fail(ExchangeError error) {
    return std::unexpected<ExchangeError>(std::move(error));
}

// A broken invariant: ends the call in progress; the Python layer raises it as
// the module's fatal-failure exception. Never used for ordinary failures.
class BrokenInvariant : public std::exception {
public:
    explicit BrokenInvariant(FixedText message) : message_(message) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    FixedText message_;
};

}  // namespace tolvan
