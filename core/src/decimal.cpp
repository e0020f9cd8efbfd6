#include "decimal.hpp"
#include "decimal_wide.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "digits.hpp"

namespace tolvan {

namespace {

using u128 = unsigned __int128;

constexpr u128 kTwo96 = static_cast<u128>(1) << 96;
// 2^96 / 10 rounded up: where a coefficient that rounded up to 2^96 lands
// after giving up one more digit.
constexpr u128 kTwo96Over10Up = (kTwo96 + 9) / 10;

constexpr std::array<u128, 39> make_pow10() {
    std::array<u128, 39> table{};
    table[0] = 1;
    for (std::size_t i = 1; i < table.size(); ++i) table[i] = table[i - 1] * 10;
    return table;
}
constexpr std::array<u128, 39> kPow10 = make_pow10();

// The float of 10^s (as the 128-bit integer converts), and 10.0^s built by
// square-and-multiply over the bits of s: the two floats every conversion to
// a float of a scale-s decimal divides or multiplies by.
constexpr std::array<double, 29> make_pow10_float() {
    std::array<double, 29> table{};
    for (std::size_t s = 0; s < table.size(); ++s) table[s] = static_cast<double>(kPow10[s]);
    return table;
}
constexpr std::array<double, 29> kPow10Float = make_pow10_float();

constexpr double square_and_multiply_pow10(std::uint32_t s) {
    double w = 1.0;
    double base = 10.0;
    for (std::uint32_t e = s; e != 0; e >>= 1) {
        if (e & 1) w *= base;
        base *= base;
    }
    return w;
}
constexpr std::array<double, 29> make_scale_float() {
    std::array<double, 29> table{};
    for (std::uint32_t s = 0; s < table.size(); ++s) table[s] = square_and_multiply_pow10(s);
    return table;
}
constexpr std::array<double, 29> kScaleFloat = make_scale_float();

// i + f, with f the fraction of a scale-s decimal, rounded to s digits in
// floats (halves away from zero); the last step of every conversion.
double round_to_scale(double integral, double fraction, std::uint32_t s) {
    if (fraction == 0) return integral;
    const double w = kScaleFloat[s];
    return std::round((integral + fraction) * w) / w;
}

// Largest q with q * 10^k still below 2^96.
constexpr std::array<u128, 29> make_limit96() {
    std::array<u128, 29> table{};
    for (std::size_t k = 0; k < table.size(); ++k) table[k] = (kTwo96 - 1) / kPow10[k];
    return table;
}
constexpr std::array<u128, 29> kLimit96 = make_limit96();

// v / D on 32-bit limbs: with a constant divisor every step becomes a
// multiplication instead of a call into the 128-bit division routine.
template <std::uint32_t D>
u128 div_small(u128 v, std::uint32_t& remainder) {
    std::uint64_t r = 0;
    u128 q = 0;
    for (int shift = 96; shift >= 0; shift -= 32) {
        const std::uint64_t cur = (r << 32) | static_cast<std::uint32_t>(v >> shift);
        q |= static_cast<u128>(cur / D) << shift;
        r = cur % D;
    }
    remainder = static_cast<std::uint32_t>(r);
    return q;
}

// Drops trailing zeros while `scale` allows; returns the new coefficient.
u128 strip_zeros(u128 c, std::uint32_t& scale) {
    if (c == 0) {
        scale = 0;
        return 0;
    }
    while (scale > 0 && (c >> 64) != 0) {
        std::uint32_t rem;
        const u128 q = div_small<10>(c, rem);
        if (rem != 0) return c;
        c = q;
        --scale;
    }
    // Out of scale with a wide coefficient left: it is already canonical.
    if ((c >> 64) != 0) return c;
    auto small = static_cast<std::uint64_t>(c);
    while (scale > 0 && small % 10 == 0) {
        small /= 10;
        --scale;
    }
    return small;
}

// Unsigned integer of four 64-bit limbs (least significant first), enough for
// 96x96-bit products and sums aligned to 28 more digits.
struct Wide {
    std::uint64_t w[4] = {0, 0, 0, 0};

    static Wide from(u128 v) {
        Wide r;
        r.w[0] = static_cast<std::uint64_t>(v);
        r.w[1] = static_cast<std::uint64_t>(v >> 64);
        return r;
    }
    bool fits96() const { return w[3] == 0 && w[2] == 0 && (w[1] >> 32) == 0; }
    u128 low128() const { return (static_cast<u128>(w[1]) << 64) | w[0]; }
    int bit_width() const {
        for (int i = 3; i >= 0; --i) {
            if (w[i] != 0) return i * 64 + static_cast<int>(std::bit_width(w[i]));
        }
        return 0;
    }
    // Divides in place; returns the remainder.
    std::uint64_t div_small(std::uint64_t d) {
        u128 r = 0;
        for (int i = 3; i >= 0; --i) {
            const u128 cur = (r << 64) | w[i];
            w[i] = static_cast<std::uint64_t>(cur / d);
            r = cur % d;
        }
        return static_cast<std::uint64_t>(r);
    }
    // Divides in place by 10^k; tells whether anything nonzero was discarded.
    bool div_pow10(unsigned k) {
        bool sticky = false;
        while (k > 0) {
            const unsigned step = std::min(k, 19u);
            sticky |= div_small(static_cast<std::uint64_t>(kPow10[step])) != 0;
            k -= step;
        }
        return sticky;
    }
    void shift_right(unsigned n) {
        const unsigned limbs = n / 64;
        const unsigned bits = n % 64;
        for (unsigned i = 0; i < 4; ++i) {
            const unsigned src = i + limbs;
            std::uint64_t v = src < 4 ? w[src] >> bits : 0;
            if (bits != 0 && src + 1 < 4) v |= w[src + 1] << (64 - bits);
            w[i] = v;
        }
    }
    void add_bit(unsigned n) {
        unsigned i = n / 64;
        std::uint64_t add = static_cast<std::uint64_t>(1) << (n % 64);
        for (; i < 4 && add != 0; ++i) {
            w[i] += add;
            add = w[i] < add ? 1 : 0;
        }
    }
};

Wide mul_wide(u128 a, u128 b) {
    const std::uint64_t a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
    const std::uint64_t b0 = static_cast<std::uint64_t>(b), b1 = static_cast<std::uint64_t>(b >> 64);
    const u128 p00 = static_cast<u128>(a0) * b0;
    const u128 p01 = static_cast<u128>(a0) * b1;
    const u128 p10 = static_cast<u128>(a1) * b0;
    const u128 p11 = static_cast<u128>(a1) * b1;
    Wide r;
    r.w[0] = static_cast<std::uint64_t>(p00);
    const u128 mid = (p00 >> 64) + static_cast<std::uint64_t>(p01) + static_cast<std::uint64_t>(p10);
    r.w[1] = static_cast<std::uint64_t>(mid);
    const u128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<std::uint64_t>(p11);
    r.w[2] = static_cast<std::uint64_t>(high);
    r.w[3] = static_cast<std::uint64_t>((high >> 64) + (p11 >> 64));
    return r;
}

int compare(const Wide& a, const Wide& b) {
    for (int i = 3; i >= 0; --i) {
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
    }
    return 0;
}

Wide wide_add(const Wide& a, const Wide& b) {
    Wide r;
    std::uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 s = static_cast<u128>(a.w[i]) + b.w[i] + carry;
        r.w[i] = static_cast<std::uint64_t>(s);
        carry = static_cast<std::uint64_t>(s >> 64);
    }
    return r;
}

// a - b for a >= b.
Wide wide_sub(const Wide& a, const Wide& b) {
    Wide r;
    std::uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t d = a.w[i] - b.w[i];
        const std::uint64_t next = (a.w[i] < b.w[i]) || (d < borrow) ? 1 : 0;
        r.w[i] = d - borrow;
        borrow = next;
    }
    return r;
}

// Compares magnitudes a/10^sa and b/10^sb.
int compare_magnitude(u128 a, std::uint32_t sa, u128 b, std::uint32_t sb) {
    if (sa < sb) {
        u128 scaled;
        if (__builtin_mul_overflow(a, kPow10[sb - sa], &scaled)) return 1;
        a = scaled;
    } else if (sb < sa) {
        u128 scaled;
        if (__builtin_mul_overflow(b, kPow10[sa - sb], &scaled)) return -1;
        b = scaled;
    }
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Writes the decimal digits of c; returns the count (at least one).
int coefficient_digits(u128 c, char* out) {
    std::uint32_t chunks[4];
    int count = 0;
    while ((c >> 64) != 0) c = div_small<1'000'000'000>(c, chunks[count++]);
    char* p = std::to_chars(out, out + 20, static_cast<std::uint64_t>(c)).ptr;
    while (count > 0) {
        std::uint32_t chunk = chunks[--count];
        for (int i = 8; i >= 0; --i) {
            p[i] = static_cast<char>('0' + chunk % 10);
            chunk /= 10;
        }
        p += 9;
    }
    return static_cast<int>(p - out);
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::unexpected<DecimalParseError> fail(const char* text) {
    return std::unexpected(DecimalParseError{text});
}

}  // namespace

struct DecimalImpl {
    static Decimal make(u128 coefficient, std::uint32_t scale, bool negative) {
        Decimal d;
        d.lo_ = static_cast<std::uint64_t>(coefficient);
        d.hi_ = static_cast<std::uint32_t>(coefficient >> 64);
        d.scale_ = static_cast<std::uint8_t>(scale);
        d.negative_ = negative;
        return d;
    }

    // Arithmetic results are never a negative zero: a balance that nets out
    // should read "0", whatever the signs that produced it.
    static Decimal result(u128 coefficient, std::uint32_t scale, bool negative) {
        return make(coefficient, scale, negative && coefficient != 0);
    }

    // v / 10^scale with the fewest digits dropped so that the scale is at most
    // 28 and the coefficient below 2^96, rounding halves to even on the exact
    // discarded part. Absent when even the integral value does not fit.
    static std::optional<Decimal> round_to_fit(Wide v, std::uint32_t scale, bool negative) {
        unsigned k = scale > Decimal::kMaxScale ? scale - Decimal::kMaxScale : 0;
        if (k == 0 && v.fits96()) return result(v.low128(), scale, negative);
        // While v / 10^j is still at least 2^96 no rounding can help: skip
        // those j at once (10^j <= 2^(bits-97) holds for j <= (bits-97)*0.3).
        const int bits = v.bit_width();
        if (bits >= 97) k = std::max(k, static_cast<unsigned>((bits - 97) * 3 / 10) + 1);
        bool sticky = v.div_pow10(k - 1);
        for (; k <= scale; ++k) {
            const std::uint64_t guard = v.div_small(10);
            if (v.fits96()) {
                const u128 q = v.low128();
                const bool up = guard > 5 || (guard == 5 && (sticky || (q & 1) != 0));
                if (q + up < kTwo96) return result(q + up, scale - k, negative);
            }
            sticky |= guard != 0;
        }
        return std::nullopt;
    }

    static std::optional<Decimal> add(const Decimal& a, const Decimal& b, bool b_negative) {
        const std::uint32_t scale = std::max(a.scale_, b.scale_);
        const u128 x = a.coefficient();
        const u128 y = b.coefficient();
        const bool x_negative = a.negative_;
        u128 xs, ys;
        const bool x_fits = !__builtin_mul_overflow(x, kPow10[scale - a.scale_], &xs) && (xs >> 127) == 0;
        const bool y_fits = !__builtin_mul_overflow(y, kPow10[scale - b.scale_], &ys) && (ys >> 127) == 0;
        if (x_fits && y_fits) {
            u128 z;
            bool negative;
            if (x_negative == b_negative) {
                z = xs + ys;
                negative = x_negative;
            } else if (xs >= ys) {
                z = xs - ys;
                negative = x_negative;
            } else {
                z = ys - xs;
                negative = b_negative;
            }
            if (z < kTwo96) return result(z, scale, negative);
            return round_to_fit(Wide::from(z), scale, negative);
        }
        const Wide xw = mul_wide(x, kPow10[scale - a.scale_]);
        const Wide yw = mul_wide(y, kPow10[scale - b.scale_]);
        if (x_negative == b_negative) return round_to_fit(wide_add(xw, yw), scale, x_negative);
        if (compare(xw, yw) >= 0) return round_to_fit(wide_sub(xw, yw), scale, x_negative);
        return round_to_fit(wide_sub(yw, xw), scale, b_negative);
    }
};

std::optional<Decimal> Decimal::from_parts(unsigned __int128 coefficient, std::uint32_t scale,
                                           bool negative) {
    if (coefficient >= kTwo96 || scale > kMaxScale) return std::nullopt;
    return DecimalImpl::make(coefficient, scale, negative);
}

Decimal Decimal::from_i64(std::int64_t value) {
    const bool negative = value < 0;
    const std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    return DecimalImpl::make(magnitude, 0, negative);
}

Decimal Decimal::from_u64(std::uint64_t value) { return DecimalImpl::make(value, 0, false); }

namespace {

// Every form the short path of Decimal::parse leaves: long texts, separators,
// rounding and the failures. Kept out of line so that the short path stays a
// small leaf.
[[gnu::noinline]] std::expected<Decimal, DecimalParseError> parse_long(std::string_view text, std::size_t i,
                                                                       bool negative);

}  // namespace

std::expected<Decimal, DecimalParseError> Decimal::parse(std::string_view text) {
    if (text.empty()) return fail(decimal_errors::kEmpty);
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }

    // Common case first: at most 19 characters of digits and one point fit
    // 64 bits and 28 fractional digits; anything else takes the full path.
    if (text.size() - i <= 19) {
        std::uint64_t value = 0;
        const char* const start = text.data() + i;
        const char* const end = text.data() + text.size();
        // Most venue amounts have up to seven whole digits, a point and one to
        // eight fractional ones, eight characters or more: two words, no loop.
        // The fraction is read from its start when eight bytes remain there,
        // else from the text's last eight bytes, shifted down.
        if (const std::size_t n = text.size() - i; n >= 8 && n <= 16) {
            const std::uint64_t head = digits::load8(start);
            const unsigned whole = digits::leading(head);
            const std::size_t fraction = n - whole - 1;
            if (whole < 8 && start[whole] == '.' && fraction >= 1 && fraction <= 8) {
                const char* const point = start + whole;
                const std::uint64_t tail =
                    fraction == 8 ? digits::load8(point + 1) : digits::load8(end - 8) >> (8 * (8 - fraction));
                if (digits::leading(tail) == fraction) {
                    const std::uint64_t whole_value = whole == 0 ? 0 : digits::value(head, whole);
                    return DecimalImpl::make(whole_value * digits::kPow10[fraction] + digits::value(tail, fraction),
                                             static_cast<std::uint32_t>(fraction), negative);
                }
            }
        }
        const char* p = start;
        // A run of digits, eight bytes at a time while eight remain.
        const auto digits = [&] {
            while (end - p >= 8) {
                const std::uint64_t word = digits::load8(p);
                const unsigned n = digits::leading(word);
                if (n == 0) return;
                value = value * digits::kPow10[n] + digits::value(word, n);
                p += n;
                if (n < 8) return;
            }
            for (; p != end; ++p) {
                const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
                if (digit >= 10) return;
                value = value * 10 + digit;
            }
        };
        digits();
        const char* point = nullptr;
        if (p != end && *p == '.') {
            point = p++;
            digits();
        }
        if (p == end && end - start > (point != nullptr ? 1 : 0)) {
            const std::size_t scale = point != nullptr ? static_cast<std::size_t>(end - point - 1) : 0;
            return DecimalImpl::make(value, static_cast<std::uint32_t>(scale), negative);
        }
    }
    return parse_long(text, i, negative);
}

namespace {

std::expected<Decimal, DecimalParseError> parse_long(std::string_view text, std::size_t i, bool negative) {
    namespace e = decimal_errors;
    // Up to 19 digits accumulate in 64 bits; only longer texts pay for 128.
    std::uint64_t small = 0;
    u128 coefficient = 0;
    bool wide = false;
    std::uint32_t scale = 0;
    bool point = false;
    bool any_digit = false;
    // Once a fractional digit no longer fits, the rest is only validated;
    // the first dropped digit decides the rounding (half up).
    bool dropping = false;
    bool round_up = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (is_digit(c)) {
            any_digit = true;
            if (dropping) continue;
            const unsigned digit = static_cast<unsigned>(c - '0');
            if (point && scale == Decimal::kMaxScale) {
                dropping = true;
                round_up = digit >= 5;
                continue;
            }
            if (!wide) {
                if (small < 1'000'000'000'000'000'000ULL) {
                    small = small * 10 + digit;
                    scale += point;
                    continue;
                }
                wide = true;
                coefficient = small;
            }
            // coefficient * 10 + digit < 2^96
            const bool fits = coefficient < kLimit96[1] ||
                              (coefficient == kLimit96[1] && digit <= (kTwo96 - 1) % 10);
            if (!fits) {
                if (!point) return fail(e::kTooManyDigits);
                dropping = true;
                round_up = digit >= 5;
                continue;
            }
            coefficient = coefficient * 10 + digit;
            scale += point;
        } else if (c == '.') {
            if (point) return fail(e::kTwoDecimalPoints);
            point = true;
        } else if (c == '_') {
            if (!any_digit) return fail(e::kMustStartWithNumber);
        } else {
            return fail(e::kUnknownCharacter);
        }
    }
    if (!any_digit) return fail(e::kNoDigits);
    if (!wide) coefficient = small;
    if (round_up) {
        ++coefficient;
        if (coefficient == kTwo96) {
            if (scale == 0) return fail(e::kOverflowAfterRounding);
            coefficient = kTwo96Over10Up;
            --scale;
        }
    }
    return DecimalImpl::make(coefficient, scale, negative);
}

}  // namespace

std::expected<Decimal, DecimalParseError> Decimal::parse_scientific(std::string_view text) {
    namespace e = decimal_errors;
    const std::size_t at = text.find_first_of("eE");
    if (at == std::string_view::npos) return fail(e::kFailedToParse);
    auto mantissa = parse(text.substr(0, at));
    if (!mantissa) return mantissa;

    const std::string_view exponent_text = text.substr(at + 1);
    std::size_t i = 0;
    bool exponent_negative = false;
    if (i < exponent_text.size() && (exponent_text[i] == '+' || exponent_text[i] == '-')) {
        exponent_negative = exponent_text[i] == '-';
        ++i;
    }
    if (i == exponent_text.size()) return fail(e::kFailedToParse);
    // Any exponent beyond this is out of reach for every mantissa; saturating
    // keeps huge exponents from wrapping around.
    constexpr std::uint64_t kSaturated = 1'000'000;
    std::uint64_t exponent = 0;
    for (; i < exponent_text.size(); ++i) {
        const char c = exponent_text[i];
        if (!is_digit(c)) return fail(e::kFailedToParse);
        exponent = std::min<std::uint64_t>(exponent * 10 + static_cast<unsigned>(c - '0'), kSaturated);
    }

    const u128 coefficient = mantissa->coefficient();
    const std::uint32_t scale = mantissa->scale();
    const bool negative = mantissa->is_sign_negative();
    // A negative exponent only moves the point; a result beyond 28 fractional
    // digits is refused rather than silently rounded, even for a zero.
    if (exponent_negative) {
        if (scale + exponent > kMaxScale) return fail(e::kFailedToParse);
        return DecimalImpl::make(coefficient, scale + static_cast<std::uint32_t>(exponent), negative);
    }
    if (exponent <= scale) {
        return DecimalImpl::make(coefficient, scale - static_cast<std::uint32_t>(exponent), negative);
    }
    // Past the fractional digits the coefficient grows; a result beyond 96 bits
    // is the same overflow as a plain integral part that is too long.
    const std::uint64_t shift = exponent - scale;
    if (coefficient == 0) return DecimalImpl::make(0, 0, negative);
    if (shift > kMaxScale || coefficient > kLimit96[shift]) return fail(e::kTooManyDigits);
    return DecimalImpl::make(coefficient * kPow10[shift], 0, negative);
}

void Decimal::append_to(std::string& out) const {
    char digits[40];
    const int count = coefficient_digits(coefficient(), digits);
    const int scale = scale_;
    // Sign, "0.", up to 28 padding zeros, up to 29 digits, the point.
    char buf[64];
    char* p = buf;
    if (negative_) *p++ = '-';
    if (count > scale) {
        std::memcpy(p, digits, static_cast<std::size_t>(count - scale));
        p += count - scale;
        if (scale > 0) {
            *p++ = '.';
            std::memcpy(p, digits + count - scale, static_cast<std::size_t>(scale));
            p += scale;
        }
    } else {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', static_cast<std::size_t>(scale - count));
        p += scale - count;
        std::memcpy(p, digits, static_cast<std::size_t>(count));
        p += count;
    }
    out.append(buf, static_cast<std::size_t>(p - buf));
}

std::string Decimal::to_string() const {
    std::string out;
    append_to(out);
    return out;
}

std::optional<Decimal> Decimal::checked_add(const Decimal& other) const {
    return DecimalImpl::add(*this, other, other.negative_);
}

std::optional<Decimal> Decimal::checked_sub(const Decimal& other) const {
    return DecimalImpl::add(*this, other, !other.negative_);
}

std::optional<Decimal> Decimal::checked_mul(const Decimal& other) const {
    const u128 x = coefficient();
    const u128 y = other.coefficient();
    const std::uint32_t scale = scale_ + other.scale_;
    const bool negative = negative_ != other.negative_;
    if ((x >> 64) == 0 && (y >> 64) == 0) {
        const u128 product = static_cast<u128>(static_cast<std::uint64_t>(x)) * static_cast<std::uint64_t>(y);
        if (scale <= kMaxScale && product < kTwo96) return DecimalImpl::result(product, scale, negative);
        return DecimalImpl::round_to_fit(Wide::from(product), scale, negative);
    }
    return DecimalImpl::round_to_fit(mul_wide(x, y), scale, negative);
}

std::optional<Decimal> Decimal::checked_div(const Decimal& other) const {
    const u128 divisor = other.coefficient();
    if (divisor == 0) return std::nullopt;
    const bool negative = negative_ != other.negative_;
    // r < divisor, so r * 10^k stays in 128 bits for k up to 19 when the
    // divisor fits 64 bits and up to 9 otherwise.
    const unsigned max_chunk = (divisor >> 64) == 0 ? 19 : 9;
    const u128 dividend = coefficient();
    u128 q = dividend / divisor;
    // Remainders by multiplication: a second 128-bit division costs as much
    // as the first.
    u128 r = dividend - q * divisor;
    int scale = static_cast<int>(scale_) - static_cast<int>(other.scale_);

    // Up to the natural scale the digits are owed whatever the remainder;
    // here the scale is not positive yet, so too many digits is an overflow.
    while (scale < 0) {
        const unsigned k = std::min(static_cast<unsigned>(-scale), max_chunk);
        if (q > kLimit96[k]) return std::nullopt;
        const u128 t = r * kPow10[k];
        const u128 digits = t / divisor;
        q = q * kPow10[k] + digits;
        r = t - digits * divisor;
        if (q >= kTwo96) return std::nullopt;
        scale += static_cast<int>(k);
    }

    // Beyond it, digits only while a remainder is left and they still fit.
    while (r != 0 && scale < static_cast<int>(kMaxScale)) {
        unsigned k = std::min(kMaxScale - static_cast<unsigned>(scale), max_chunk);
        while (k > 0 && q > kLimit96[k]) --k;
        if (k == 0) break;
        u128 t = r * kPow10[k];
        u128 digits = t / divisor;
        u128 next = q * kPow10[k] + digits;
        if (next >= kTwo96) {
            // q * 10^k fits, so one digit fewer surely does.
            if (--k == 0) break;
            t = r * kPow10[k];
            digits = t / divisor;
            next = q * kPow10[k] + digits;
        }
        q = next;
        r = t - digits * divisor;
        scale += static_cast<int>(k);
        if (r == 0) {
            // The division ended inside this chunk; its tail is zeros.
            unsigned zeros = 0;
            for (auto low = static_cast<std::uint64_t>(digits); low % 10 == 0; low /= 10) ++zeros;
            q /= kPow10[zeros];
            scale -= static_cast<int>(zeros);
        }
    }

    if (r != 0) {
        const u128 twice = r * 2;
        if (twice > divisor || (twice == divisor && (q & 1) != 0)) {
            ++q;
            if (q == kTwo96) {
                if (scale == 0) return std::nullopt;
                q = kTwo96Over10Up;
                --scale;
            }
        }
    }
    return DecimalImpl::result(q, static_cast<std::uint32_t>(scale), negative);
}

Decimal Decimal::operator-() const {
    Decimal d = *this;
    d.negative_ = !negative_;
    return d;
}

Decimal Decimal::abs() const {
    Decimal d = *this;
    d.negative_ = false;
    return d;
}

Decimal Decimal::normalize() const {
    std::uint32_t scale = scale_;
    const u128 c = strip_zeros(coefficient(), scale);
    return DecimalImpl::make(c, scale, negative_);
}

bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    const bool a_zero = a.is_zero();
    const bool b_zero = b.is_zero();
    if (a_zero && b_zero) return std::strong_ordering::equal;
    const bool a_negative = a.is_negative();
    const bool b_negative = b.is_negative();
    if (a_negative != b_negative) {
        return a_negative ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    int c = compare_magnitude(a.coefficient(), a.scale(), b.coefficient(), b.scale());
    if (a_negative) c = -c;
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

double Decimal::to_double() const {
    if (hi_ != 0) return to_double_wide(*this);
    // The coefficient fits 64 bits: the same steps as the general route, with
    // machine division, and the same floats (a 64-bit integer converts to
    // the float a 128-bit one of the same value does).
    const std::uint64_t m = lo_;
    const std::uint32_t s = scale_;
    double result;
    if (s == 0) {
        result = static_cast<double>(m);
    } else if (s < 20) {
        const auto p = static_cast<std::uint64_t>(kPow10[s]);
        const std::uint64_t integral = m / p;
        const std::uint64_t fraction = m - integral * p;
        result = round_to_scale(static_cast<double>(integral),
                                static_cast<double>(fraction) / kPow10Float[s], s);
    } else {
        // 10^20 exceeds every 64-bit coefficient: it is all fraction.
        result = round_to_scale(0.0, static_cast<double>(m) / kPow10Float[s], s);
    }
    return negative_ ? -result : result;
}

double to_double_wide(const Decimal& d) {
    const u128 m = d.coefficient();
    const std::uint32_t s = d.scale();
    double result;
    if (s == 0) {
        result = static_cast<double>(m);
    } else {
        const u128 p = kPow10[s];
        const u128 integral = m / p;
        const u128 fraction = m % p;
        const double f = static_cast<double>(fraction) / static_cast<double>(p);
        if (f == 0) {
            result = static_cast<double>(integral);
        } else {
            const double t = static_cast<double>(integral) + f;
            double w = 1.0;
            double base = 10.0;
            for (std::uint32_t e = s; e != 0; e >>= 1) {
                if (e & 1) w *= base;
                base *= base;
            }
            result = std::round(t * w) / w;
        }
    }
    return d.is_sign_negative() ? -result : result;
}

std::optional<Decimal> Decimal::from_double(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    // Zeros, including -0.0 and values too small for 28 digits, come out as
    // a positive zero.
    if (value == 0) return Decimal();
    const bool negative = std::signbit(value);
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((static_cast<std::uint64_t>(1) << 52) - 1);
    int exponent;
    if (biased == 0) {
        exponent = -1074;
    } else {
        mantissa |= static_cast<std::uint64_t>(1) << 52;
        exponent = biased - 1075;
    }
    const int zeros = std::countr_zero(mantissa);
    mantissa >>= zeros;
    exponent += zeros;

    if (exponent >= 0) {
        // Integral: exact, if it fits.
        if (static_cast<int>(std::bit_width(mantissa)) + exponent > 96) return std::nullopt;
        return DecimalImpl::make(static_cast<u128>(mantissa) << exponent, 0, negative);
    }

    // value = mantissa / 2^n with an odd mantissa: exactly n fractional
    // digits, and |value| < 2^53. Keep as many of them as fit (at most 28),
    // rounding the rest half up. An integral part of d digits leaves room for
    // at most 29 - d more.
    const unsigned n = static_cast<unsigned>(-exponent);
    const std::uint64_t integral = n >= 64 ? 0 : mantissa >> n;
    int integral_digits = 0;
    for (std::uint64_t v = integral; v != 0; v /= 10) ++integral_digits;
    std::uint32_t scale = std::min<unsigned>(n, kMaxScale);
    if (integral_digits > 0) scale = std::min<std::uint32_t>(scale, 29 - integral_digits);
    u128 c = 0;
    for (;; --scale) {
        // (mantissa * 10^scale + 2^(n-1)) >> n; below 2^(n-1) it is zero.
        if (n > 150) {
            c = 0;
            break;
        }
        Wide w = mul_wide(mantissa, kPow10[scale]);
        w.add_bit(n - 1);
        w.shift_right(n);
        if (w.fits96()) {
            c = w.low128();
            break;
        }
    }

    // Shed the digits a double does not really carry: one at a time, half up,
    // down to 52 bits of coefficient, then the trailing zeros.
    constexpr u128 kTwo52 = static_cast<u128>(1) << 52;
    if (c >= kTwo52 && scale > 0) {
        // Dropping k digits one at a time, half up each, rounds up exactly
        // when the dropped tail is at least 44...45 (k digits). Every value
        // of 17 or more digits is above 2^52, so the first k worth trying
        // leaves 16 digits; one more step may follow.
        int count = 1;
        while (c >= kPow10[count]) ++count;
        std::uint32_t k = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(count - 16, 1)), scale);
        const auto drop = [](u128 v, std::uint32_t k) {
            const u128 threshold = (4 * kPow10[k] + 5) / 9;
            const u128 q = v / kPow10[k];
            return q + (v - q * kPow10[k] >= threshold ? 1 : 0);
        };
        c = drop(c, k);
        scale -= k;
        if (c >= kTwo52 && scale > 0) {
            c = drop(c, 1);
            --scale;
        }
    }
    c = strip_zeros(c, scale);
    return DecimalImpl::make(c, scale, negative && c != 0);
}

std::size_t Decimal::hash() const {
    const Decimal n = normalize();
    if (n.is_zero()) return 0;
    // splitmix64 finaliser over the canonical fields.
    auto mix = [](std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        x ^= x >> 31;
        return x;
    };
    const std::uint64_t tag = static_cast<std::uint64_t>(n.hi_) | (static_cast<std::uint64_t>(n.scale_) << 32) |
                              (static_cast<std::uint64_t>(n.negative_) << 40);
    return static_cast<std::size_t>(mix(n.lo_ ^ mix(tag)));
}

std::string float_plain_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Shortest round-trip digits come from the scientific form; the fixed form
    // would print large values with all their binary digits instead.
    char sci[32];
    const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const std::string_view text(sci, static_cast<std::size_t>(res.ptr - sci));
    const std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    std::string out;
    if (!mantissa.empty() && mantissa[0] == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exp_text = text.substr(e + 1);
    if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    // Digits before the point.
    const int before = exponent + 1;
    const int count = static_cast<int>(digits.size());
    if (before <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-before), '0');
        out += digits;
    } else if (before >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(before - count), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(before));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(before), std::string::npos);
    }
    return out;
}

}  // namespace tolvan
