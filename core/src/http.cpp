#include "http.hpp"

#include <charconv>
#include <chrono>
#include <cmath>

#include "utf8.hpp"

namespace tolvan {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A Retry-After value read as a float: special words, or a finite decimal
// whose decimal magnitude (exponent of its leading digit) is kept for the
// values a double cannot hold.
struct FloatText {
    enum class Kind { Special, Finite } kind;
    long long magnitude = 0;  // only for Finite with a non-zero digit
};

// Accepts: optional sign, then "inf", "infinity" or "nan" (any case), or
// digits with an optional fraction (at least one digit) and an optional
// exponent with at least one digit.
std::optional<FloatText> classify_float(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::string_view rest = s.substr(i);
    for (std::string_view word : {"inf", "infinity", "nan"}) {
        if (equals_ignore_ascii_case(rest, word)) return FloatText{FloatText::Kind::Special};
    }
    std::size_t digits = 0;
    long long int_significant = 0;  // integer digits after leading zeros
    long long frac_leading_zeros = 0;
    bool seen_nonzero = false;
    while (i < s.size() && is_digit(s[i])) {
        if (s[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++int_significant;
        ++digits;
        ++i;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) {
            if (s[i] != '0') seen_nonzero = true;
            if (!seen_nonzero) ++frac_leading_zeros;
            ++digits;
            ++i;
        }
    }
    if (digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) {
            // Beyond any double's range either way; stop growing.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
            ++exp_digits;
            ++i;
        }
        if (exp_digits == 0) return std::nullopt;
        if (negative) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;
    FloatText result{FloatText::Kind::Finite};
    result.magnitude = (int_significant > 0 ? int_significant - 1 : -(frac_leading_zeros + 1)) + exponent;
    return result;
}

// Seconds to a Duration rounded to the nearest nanosecond, halves to even.
// `seconds` is finite, non-negative and below 2^64.
Duration duration_from_seconds(double seconds) {
    const auto whole = static_cast<std::uint64_t>(seconds);
    const double fraction = seconds - static_cast<double>(whole);  // exact
    if (fraction == 0.0) return Duration{whole, 0};
    // fraction = mantissa / 2^shift exactly.
    int exponent = 0;
    const double normalized = std::frexp(fraction, &exponent);
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(normalized, 53));
    const int shift = 53 - exponent;
    // Below 2^-31 s the result is under half a nanosecond.
    if (shift >= 84) return Duration{whole, 0};
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 1'000'000'000u;
    auto nanos = static_cast<std::uint64_t>(scaled >> shift);
    const unsigned __int128 remainder = scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (remainder > half || (remainder == half && (nanos & 1) != 0)) ++nanos;
    if (nanos == 1'000'000'000) return Duration{whole + 1, 0};
    return Duration{whole, static_cast<std::uint32_t>(nanos)};
}

}  // namespace


std::string_view verb(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "GET";
        case HttpMethod::Post: return "POST";
        case HttpMethod::Put: return "PUT";
        case HttpMethod::Patch: return "PATCH";
        case HttpMethod::Delete: return "DELETE";
    }
    return {};
}

std::string_view variant_name(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "Get";
        case HttpMethod::Post: return "Post";
        case HttpMethod::Put: return "Put";
        case HttpMethod::Patch: return "Patch";
        case HttpMethod::Delete: return "Delete";
    }
    return {};
}

std::uint64_t system_clock_millis() {
    return epoch_millis(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch()));
}

std::uint64_t epoch_millis(std::chrono::nanoseconds since_epoch) {
    const auto ns = since_epoch.count();
    if (ns < 0) throw BrokenInvariant("system clock is before the Unix epoch");
    // Whole seconds times 1000 plus the sub-second part in whole milliseconds.
    const auto secs = static_cast<std::uint64_t>(ns / 1'000'000'000);
    const auto sub_ns = static_cast<std::uint64_t>(ns % 1'000'000'000);
    return secs * 1000 + sub_ns / 1'000'000;
}

Clock system_clock() { return [] { return system_clock_millis(); }; }

Result<HttpResponse> Transport::send_fresh(const RequestFactory& make, std::mutex* send_order) {
    std::unique_lock<std::mutex> turn;
    if (send_order != nullptr) turn = std::unique_lock(*send_order);
    auto request = make();
    if (!request) return fail(std::move(request.error()));
    return send(*request);
}

std::optional<Duration> retry_after(const HttpResponse& response) {
    const Header* found = nullptr;
    for (const Header& header : response.headers) {
        if (equals_ignore_ascii_case(header.first, "retry-after")) {
            found = &header;
            break;
        }
    }
    if (found == nullptr) return std::nullopt;
    std::string_view text = trim_whitespace(found->second);
    const std::optional<FloatText> shape = classify_float(text);
    if (!shape || shape->kind == FloatText::Kind::Special) return std::nullopt;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec == std::errc::result_out_of_range) {
        // Too large for a double is too long to wait; too small rounds to zero
        // (a tiny negative value reads as negative zero).
        if (shape->magnitude > 0) return std::nullopt;
        return Duration{0, 0};
    }
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // Negative zero passes: it compares equal to zero.
    if (seconds < 0.0 || !std::isfinite(seconds)) return std::nullopt;
    if (seconds >= 18446744073709551616.0) return std::nullopt;
    return duration_from_seconds(seconds);
}

}  // namespace tolvan
