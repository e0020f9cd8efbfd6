// Exact decimal number: a 96-bit unsigned coefficient, a sign and a scale of
// 0..28 fractional digits. The value is (-1)^sign * coefficient / 10^scale.
//
// The scale is part of the value's identity for printing (1.50 prints "1.50")
// but not for comparison (1.5 == 1.50, -0 == 0).
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvan {

// Parse failures carry a fixed text; these are what users read inside
// "invalid decimal {}: {}" messages.
struct DecimalParseError {
    const char* text;
    std::string_view view() const { return text; }
    bool operator==(const DecimalParseError& other) const { return view() == other.view(); }
};

namespace decimal_errors {
inline constexpr const char* kEmpty = "Invalid decimal: empty";
inline constexpr const char* kUnknownCharacter = "Invalid decimal: unknown character";
inline constexpr const char* kTwoDecimalPoints = "Invalid decimal: two decimal points";
inline constexpr const char* kNoDigits = "Invalid decimal: no digits found";
inline constexpr const char* kTooManyDigits = "Invalid decimal: overflow from too many digits";
inline constexpr const char* kMustStartWithNumber = "Invalid decimal: must start lead with a number";
inline constexpr const char* kOverflowAfterRounding =
    "Invalid decimal: overflow from mantissa after rounding";
inline constexpr const char* kFailedToParse = "Failed to parse";
}  // namespace decimal_errors

class Decimal {
public:
    static constexpr std::uint32_t kMaxScale = 28;

    // Zero with scale 0.
    constexpr Decimal() = default;

    // Exact construction; absent when the coefficient needs more than 96 bits
    // or the scale exceeds 28.
    static std::optional<Decimal> from_parts(unsigned __int128 coefficient, std::uint32_t scale,
                                             bool negative);
    static Decimal from_i64(std::int64_t value);
    static Decimal from_u64(std::uint64_t value);

    // Plain notation: optional sign, digits, optional point and fraction.
    // The scale is the number of fractional digits written; more than 28
    // fractional digits are rounded to what fits.
    static std::expected<Decimal, DecimalParseError> parse(std::string_view text);
    // Scientific notation: plain mantissa, 'e' or 'E', signed integer exponent.
    // The scale is the mantissa's minus the exponent (at least 0). Nothing is
    // rounded here: a scale beyond 28 fails with kFailedToParse, a
    // coefficient beyond 96 bits with kTooManyDigits.
    static std::expected<Decimal, DecimalParseError> parse_scientific(std::string_view text);
    // Plain first; when that fails and the text holds 'e' or 'E', scientific
    // (whose outcome then counts). No trimming.
    static std::expected<Decimal, DecimalParseError> parse_any(std::string_view text) {
        auto plain = parse(text);
        if (plain || text.find_first_of("eE") == std::string_view::npos) return plain;
        return parse_scientific(text);
    }

    // Plain notation keeping the scale: "0.00010", "15.00", "-3", "-0".
    std::string to_string() const;
    void append_to(std::string& out) const;

    // Checked arithmetic. Results needing more than 28 fractional digits (or
    // more than 96 coefficient bits while fractional digits remain) are rounded,
    // halves to even. Absent on overflow and on division by zero. A zero
    // result is always a positive zero.
    std::optional<Decimal> checked_add(const Decimal& other) const;
    std::optional<Decimal> checked_sub(const Decimal& other) const;
    std::optional<Decimal> checked_mul(const Decimal& other) const;
    std::optional<Decimal> checked_div(const Decimal& other) const;

    Decimal operator-() const;
    Decimal abs() const;

    // Same value with trailing fractional zeros removed (1.500 -> 1.5, 0.00 -> 0).
    Decimal normalize() const;

    std::uint32_t scale() const { return scale_; }
    unsigned __int128 coefficient() const {
        return (static_cast<unsigned __int128>(hi_) << 64) | lo_;
    }
    bool is_sign_negative() const { return negative_; }
    bool is_zero() const { return lo_ == 0 && hi_ == 0; }
    // Strictly below zero (a negative zero is not).
    bool is_negative() const { return negative_ && !is_zero(); }
    bool is_positive() const { return !negative_ && !is_zero(); }

    friend bool operator==(const Decimal& a, const Decimal& b);
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

    // Conversion to the nearest binary float; never fails.
    double to_double() const;
    // Conversion from a binary float with removal of excess precision; absent
    // for NaN, the infinities and magnitudes beyond 96 bits. Zeros (also -0.0
    // and values too small for 28 digits) come out as a positive zero.
    static std::optional<Decimal> from_double(double value);

    // Hash consistent with ==.
    std::size_t hash() const;

private:
    // The arithmetic helpers in decimal.cpp build results field by field.
    friend struct DecimalImpl;

    std::uint64_t lo_ = 0;
    std::uint32_t hi_ = 0;
    std::uint8_t scale_ = 0;
    bool negative_ = false;
};

// The float written with the fewest significant digits that read back as the
// same float, in plain positional notation: "NaN", "inf", "-inf", "0.1",
// "1000000000000000000000000000000" for 1e30.
std::string float_plain_text(double value);

}  // namespace tolvan

template <>
struct std::hash<tolvan::Decimal> {
    std::size_t operator()(const tolvan::Decimal& d) const noexcept { return d.hash(); }
};
