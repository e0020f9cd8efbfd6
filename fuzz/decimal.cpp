// The decimal against exact big-integer arithmetic: parsing (plain,
// scientific, either), the text form, comparison, hashing, normalising and
// the four operations with their rounding.
//
// Input: two texts on two lines ("a\nb"); each is read as a decimal and the
// pair is combined both ways.
#include <boost/multiprecision/cpp_int.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "decimal.hpp"
#include "support.hpp"

namespace tolvan::fuzz {
namespace {

// Without expression templates: every operation yields a value, so helpers
// may return them.
using cpp_int = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<>,
                                              boost::multiprecision::et_off>;
namespace e = decimal_errors;

constexpr unsigned kMaxScale = 28;
const cpp_int kTwo96 = cpp_int(1) << 96;

cpp_int pow10(unsigned k) {
    cpp_int p = 1;
    for (unsigned i = 0; i < k; ++i) p *= 10;
    return p;
}

// (-1)^negative * coefficient / 10^scale, exactly.
struct Exact {
    cpp_int coefficient;
    unsigned scale = 0;
    bool negative = false;
};

using Parsed = std::variant<Exact, const char*>;

std::string text_of(const cpp_int& c, unsigned scale, bool negative) {
    std::string digits = c.str();
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    if (scale > 0) digits.insert(digits.size() - scale, 1, '.');
    return (negative ? "-" : "") + digits;
}
std::string text_of(const Exact& x) { return text_of(x.coefficient, x.scale, x.negative); }

std::string describe(const Parsed& p) {
    if (const auto* x = std::get_if<Exact>(&p)) return text_of(*x);
    return std::string("error: ") + std::get<const char*>(p);
}

std::string describe(const std::expected<Decimal, DecimalParseError>& d) {
    if (d) return d->to_string();
    return std::string("error: ") + d.error().text;
}

// n / d rounded half up and half to even (d > 0).
cpp_int round_half_up(const cpp_int& n, const cpp_int& d) { return (2 * n + d) / (2 * d); }
cpp_int round_half_even(const cpp_int& n, const cpp_int& d) {
    cpp_int q = n / d;
    const cpp_int twice = 2 * (n - q * d);
    if (twice > d || (twice == d && (q & 1) != 0)) ++q;
    return q;
}

// Plain notation: sign, digits with at most one point, "_" anywhere after
// the first digit. The integral digits must fit 96 bits (checked as they are
// read, so a later bad character goes unreported); fractional digits are
// kept while at most 28 of them and the coefficient below 2^96, and the rest
// rounds half up. A round up to 2^96 gives up one more digit.
Parsed plain(std::string_view text) {
    if (text.empty()) return e::kEmpty;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    cpp_int integral = 0, all = 0;
    unsigned fraction_digits = 0;
    bool point = false, any = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            any = true;
            all = all * 10 + (c - '0');
            if (point) {
                ++fraction_digits;
            } else {
                integral = integral * 10 + (c - '0');
                if (integral >= kTwo96) return e::kTooManyDigits;
            }
        } else if (c == '.') {
            if (point) return e::kTwoDecimalPoints;
            point = true;
        } else if (c == '_') {
            if (!any) return e::kMustStartWithNumber;
        } else {
            return e::kUnknownCharacter;
        }
    }
    if (!any) return e::kNoDigits;
    unsigned scale = std::min(fraction_digits, kMaxScale);
    while (scale > 0 && all / pow10(fraction_digits - scale) >= kTwo96) --scale;
    cpp_int c = round_half_up(all, pow10(fraction_digits - scale));
    if (c >= kTwo96) {
        if (scale == 0) return e::kOverflowAfterRounding;
        --scale;
        c = round_half_up(all, pow10(fraction_digits - scale));
    }
    return Exact{c, scale, negative};
}

// Plain mantissa, 'e' or 'E', signed decimal exponent (of any length). The
// point moves; nothing is rounded.
Parsed scientific(std::string_view text) {
    const std::size_t at = text.find_first_of("eE");
    if (at == std::string_view::npos) return e::kFailedToParse;
    Parsed mantissa = plain(text.substr(0, at));
    if (!std::holds_alternative<Exact>(mantissa)) return mantissa;
    Exact m = std::get<Exact>(mantissa);
    std::string_view exponent_text = text.substr(at + 1);
    bool exponent_negative = false;
    if (!exponent_text.empty() && (exponent_text[0] == '+' || exponent_text[0] == '-')) {
        exponent_negative = exponent_text[0] == '-';
        exponent_text.remove_prefix(1);
    }
    if (exponent_text.empty()) return e::kFailedToParse;
    cpp_int exponent = 0;
    for (const char c : exponent_text) {
        if (c < '0' || c > '9') return e::kFailedToParse;
        exponent = exponent * 10 + (c - '0');
    }
    if (exponent_negative) {
        if (m.scale + exponent > kMaxScale) return e::kFailedToParse;
        m.scale += static_cast<unsigned>(exponent);
        return m;
    }
    if (exponent <= m.scale) {
        m.scale -= static_cast<unsigned>(exponent);
        return m;
    }
    if (m.coefficient == 0) return Exact{0, 0, m.negative};
    const cpp_int shift = exponent - m.scale;
    if (shift > 40) return e::kTooManyDigits;
    const cpp_int c = m.coefficient * pow10(static_cast<unsigned>(shift));
    if (c >= kTwo96) return e::kTooManyDigits;
    return Exact{c, 0, m.negative};
}

Parsed any(std::string_view text) {
    Parsed p = plain(text);
    if (std::holds_alternative<Exact>(p) || text.find_first_of("eE") == std::string_view::npos) return p;
    return scientific(text);
}

Exact exact(const Decimal& d) {
    const unsigned __int128 c = d.coefficient();
    cpp_int big = static_cast<std::uint64_t>(c >> 64);
    big = (big << 64) | static_cast<std::uint64_t>(c);
    return Exact{big, d.scale(), d.is_sign_negative()};
}

bool same_fields(const Exact& a, const Exact& b) {
    return a.coefficient == b.coefficient && a.scale == b.scale && a.negative == b.negative;
}

// Signed numerator over 10^scale.
cpp_int signed_at(const Exact& x, unsigned scale) {
    const cpp_int v = x.coefficient * pow10(scale - x.scale);
    return x.negative ? cpp_int(-v) : v;
}

// v / 10^scale (v signed) with the fewest digits dropped, at least
// `min_drop`, that leave a coefficient below 2^96, halves to even on the
// exact remainder. Zero results are positive.
std::optional<Exact> fit(const cpp_int& v, unsigned scale, unsigned min_drop) {
    const bool negative = v < 0;
    const cpp_int magnitude = negative ? cpp_int(-v) : v;
    for (unsigned k = min_drop; k <= scale; ++k) {
        const cpp_int q = round_half_even(magnitude, pow10(k));
        if (q < kTwo96) return Exact{q, scale - k, negative && q != 0};
    }
    return std::nullopt;
}

std::optional<Exact> add(const Exact& a, const Exact& b) {
    const unsigned scale = std::max(a.scale, b.scale);
    return fit(signed_at(a, scale) + signed_at(b, scale), scale, 0);
}

std::optional<Exact> mul(const Exact& a, const Exact& b) {
    const unsigned scale = a.scale + b.scale;
    cpp_int p = a.coefficient * b.coefficient;
    if (a.negative != b.negative) p = -p;
    return fit(p, scale, scale > kMaxScale ? scale - kMaxScale : 0);
}

// The quotient at its natural scale (a's minus b's, at least 0); beyond it,
// the fewest further digits that end it exactly, else as many as fit 28
// digits and 96 bits, halves to even.
std::optional<Exact> div(const Exact& a, const Exact& b) {
    if (b.coefficient == 0) return std::nullopt;
    const bool negative = a.negative != b.negative;
    // a / b * 10^t = a.c * 10^(b.scale + t) / (b.c * 10^a.scale)
    const auto at = [&](unsigned t, cpp_int& remainder) -> cpp_int {
        const cpp_int n = a.coefficient * pow10(b.scale + t);
        const cpp_int d = b.coefficient * pow10(a.scale);
        remainder = n % d;
        return n / d;
    };
    const auto rounded = [&](unsigned t) -> cpp_int {
        return round_half_even(a.coefficient * pow10(b.scale + t), b.coefficient * pow10(a.scale));
    };
    const unsigned natural = a.scale > b.scale ? a.scale - b.scale : 0;
    cpp_int r;
    if (at(natural, r) >= kTwo96) return std::nullopt;
    unsigned last_fit = natural;
    for (unsigned t = natural; t <= kMaxScale; ++t) {
        const cpp_int q = at(t, r);
        if (q >= kTwo96) break;
        if (r == 0) return Exact{q, t, negative && q != 0};
        last_fit = t;
    }
    cpp_int q = rounded(last_fit);
    if (q >= kTwo96) {
        if (last_fit == 0) return std::nullopt;
        --last_fit;
        q = rounded(last_fit);
    }
    return Exact{q, last_fit, negative && q != 0};
}

int compare(const Exact& a, const Exact& b) {
    const unsigned scale = std::max(a.scale, b.scale);
    const cpp_int x = signed_at(a, scale), y = signed_at(b, scale);
    return x < y ? -1 : (x > y ? 1 : 0);
}

Exact normalized(Exact x) {
    while (x.scale > 0 && x.coefficient % 10 == 0) {
        x.coefficient /= 10;
        --x.scale;
    }
    if (x.coefficient == 0) x.scale = 0;
    return x;
}

std::string describe(const std::optional<Exact>& x) { return x ? text_of(*x) : "absent"; }
std::string describe(const std::optional<Decimal>& d) { return d ? d->to_string() : "absent"; }

void check_parse(std::string_view what, std::string_view text, const std::expected<Decimal, DecimalParseError>& got,
                 const Parsed& expected) {
    const bool same = got ? std::holds_alternative<Exact>(expected) && same_fields(exact(*got), std::get<Exact>(expected))
                          : std::holds_alternative<const char*>(expected) &&
                                got.error().view() == std::get<const char*>(expected);
    if (!same) broken(fmt::format("{} of {:?}: {} instead of {}", what, text, describe(got), describe(expected)));
}

// One value on its own: text form, round trip, normalising, hashing.
void check_value(const Decimal& d) {
    const Exact x = exact(d);
    const std::string text = d.to_string();
    if (text != text_of(x)) broken(fmt::format("text {} instead of {}", text, text_of(x)));
    const auto back = Decimal::parse(text);
    check(back && same_fields(exact(*back), x), fmt::format("text {} does not read back as itself", text));
    const auto rebuilt = Decimal::from_parts(d.coefficient(), d.scale(), d.is_sign_negative());
    check(rebuilt && same_fields(exact(*rebuilt), x), fmt::format("{} not rebuilt from its parts", text));

    const Decimal n = d.normalize();
    const Exact expected = normalized(x);
    if (!same_fields(exact(n), expected)) {
        broken(fmt::format("{} normalizes to {} instead of {}", text, n.to_string(), text_of(expected)));
    }
    check(n == d && d.hash() == n.hash(), fmt::format("{} and its normal form differ", text));
    // The same value written with more fractional zeros.
    if (d.scale() < kMaxScale) {
        if (auto wider = Decimal::from_parts(d.coefficient() * 10, d.scale() + 1, d.is_sign_negative())) {
            check(*wider == d && wider->hash() == d.hash(), fmt::format("{} and {} differ", text, wider->to_string()));
        }
    }
    if (!d.is_zero()) check(d.hash() != Decimal().hash(), fmt::format("{} hashes as zero", text));
}

void check_pair(const Decimal& a, const Decimal& b) {
    const Exact x = exact(a), y = exact(b);
    const auto order = a <=> b;
    const int got = order < 0 ? -1 : (order > 0 ? 1 : 0);
    const int expected = compare(x, y);
    if (got != expected) broken(fmt::format("{} <=> {} gives {}, not {}", a.to_string(), b.to_string(), got, expected));
    check((a == b) == (expected == 0), "== disagrees with <=>");
    if (expected == 0) check(a.hash() == b.hash(), fmt::format("equal {} and {} hash apart", a.to_string(), b.to_string()));

    const struct {
        char op;
        std::optional<Decimal> got;
        std::optional<Exact> expected;
    } results[] = {
        {'+', a.checked_add(b), add(x, y)},
        {'-', a.checked_sub(b), add(x, Exact{y.coefficient, y.scale, !y.negative})},
        {'*', a.checked_mul(b), mul(x, y)},
        {'/', a.checked_div(b), div(x, y)},
    };
    for (const auto& r : results) {
        const bool same = r.got ? r.expected && same_fields(exact(*r.got), *r.expected) : !r.expected;
        if (!same) {
            broken(fmt::format("{} {} {} = {} instead of {}", a.to_string(), r.op, b.to_string(), describe(r.got),
                               describe(r.expected)));
        }
    }
}

std::optional<Decimal> read(std::string_view text) {
    const auto p = Decimal::parse(text);
    check_parse("parse", text, p, plain(text));
    check_parse("parse_scientific", text, Decimal::parse_scientific(text), scientific(text));
    const auto a = Decimal::parse_any(text);
    check_parse("parse_any", text, a, any(text));
    if (!a) return std::nullopt;
    check_value(*a);
    return *a;
}

}  // namespace
}  // namespace tolvan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvan::fuzz;
    const std::string_view input = text_of(data, size);
    const std::size_t cut = input.find('\n');
    const auto a = read(input.substr(0, cut));
    if (cut == std::string_view::npos) return 0;
    const auto b = read(input.substr(cut + 1));
    if (a && b) {
        check_pair(*a, *b);
        check_pair(*b, *a);
    }
    return 0;
}
