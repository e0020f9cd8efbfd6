#include "decimal.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "decimal_wide.hpp"
#include "support/digit_source.hpp"

namespace tolvan {
namespace {

namespace e = decimal_errors;

// 2^96 - 1, the largest coefficient.
constexpr const char* kMax = "79228162514264337593543950335";

Decimal dec(std::string_view text) {
    auto d = Decimal::parse(text);
    EXPECT_TRUE(d.has_value()) << text;
    return d.value_or(Decimal());
}

std::string text_of(const std::optional<Decimal>& d) { return d ? d->to_string() : "absent"; }

std::string text_of(const std::expected<Decimal, DecimalParseError>& d) {
    return d ? d->to_string() : std::string("error: ") + d.error().text;
}

std::string error(const char* text) { return std::string("error: ") + text; }

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(DecimalParse, KeepsWrittenScaleAndRoundsExcessDigitsHalfUp) {
    const TextCase cases[] = {
        {"0", "0"},
        {"42000.15", "42000.15"},
        {"0.00010", "0.00010"},
        {"15.00", "15.00"},
        {"-3", "-3"},
        {"+2.5", "2.5"},
        {"-0", "-0"},
        {"-0.00", "-0.00"},
        {"007.50", "7.50"},
        {".5", "0.5"},
        {"5.", "5"},
        {"-.25", "-0.25"},
        {"1_000_000.000_1", "1000000.0001"},
        {"1__0_", "10"},
        {"1._5", "1.5"},
        {"0.0000001", "0.0000001"},
        {"12345678901234567890.123", "12345678901234567890.123"},
        // Lengths around the eight-digit blocks of the short form.
        {"12345678", "12345678"},
        {"123456789", "123456789"},
        {"9999999999999999999", "9999999999999999999"},
        {"10000000000000000000", "10000000000000000000"},
        {"-0.123456789012345678", "-0.123456789012345678"},
        {"98765432.10987654", "98765432.10987654"},
        {"1234567.00000000", "1234567.00000000"},
        {"00000000.00000001", "0.00000001"},
        {"1234567.1", "1234567.1"},
        {"-64089.20", "-64089.20"},
        {".12345678", "0.12345678"},
        {"12345678.1", "12345678.1"},
        {"1.123456789", "1.123456789"},
        {"1234567.", "1234567"},
        {"0.0000000", "0.0000000"},
        {"9999999.99999999", "9999999.99999999"},
        {kMax, kMax},
        {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
        // Beyond 28 fractional digits: the first dropped digit rounds half up,
        // whatever follows it.
        {"0.00000000000000000000000000005", "0.0000000000000000000000000001"},
        {"0.00000000000000000000000000004999", "0.0000000000000000000000000000"},
        {"-1.00000000000000000000000000009", "-1.0000000000000000000000000001"},
        {"0.99999999999999999999999999995", "1.0000000000000000000000000000"},
        // Beyond 96 bits with fractional digits left: as many as fit.
        {"7922816251426433759354395033.54", "7922816251426433759354395033.5"},
        {"79228162514264337593543950335.4999", kMax},
        // Rounding carries to 2^96: one digit fewer.
        {"7922816251426433759354395033.59", "7922816251426433759354395034"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(Decimal::parse(c.input)), c.expected) << c.input;
}

TEST(DecimalParse, ReportsEachFailure) {
    const TextCase cases[] = {
        {"", error(e::kEmpty)},
        {" 1", error(e::kUnknownCharacter)},
        {"1 ", error(e::kUnknownCharacter)},
        {"1e5", error(e::kUnknownCharacter)},
        {"abc", error(e::kUnknownCharacter)},
        {"--1", error(e::kUnknownCharacter)},
        {"+-1", error(e::kUnknownCharacter)},
        {"1,5", error(e::kUnknownCharacter)},
        // A stray byte inside an eight-digit block, including those that
        // share the digits' high nibble.
        {"1234567a", error(e::kUnknownCharacter)},
        {"1234567:", error(e::kUnknownCharacter)},
        {"/2345678", error(e::kUnknownCharacter)},
        {"12345678.1234?678", error(e::kUnknownCharacter)},
        {"0.12345678 ", error(e::kUnknownCharacter)},
        {"64089.2x", error(e::kUnknownCharacter)},
        {"6408.9.2", error(e::kTwoDecimalPoints)},
        {"1.2345678.", error(e::kTwoDecimalPoints)},
        {"12345.67:", error(e::kUnknownCharacter)},
        {"1.2.3", error(e::kTwoDecimalPoints)},
        {"..", error(e::kTwoDecimalPoints)},
        {"-", error(e::kNoDigits)},
        {"+", error(e::kNoDigits)},
        {".", error(e::kNoDigits)},
        {"-.", error(e::kNoDigits)},
        {"_1", error(e::kMustStartWithNumber)},
        {"-_1", error(e::kMustStartWithNumber)},
        {"._5", error(e::kMustStartWithNumber)},
        {"79228162514264337593543950336", error(e::kTooManyDigits)},
        {"79228162514264337593543950336.1", error(e::kTooManyDigits)},
        {"100000000000000000000000000000000000000000", error(e::kTooManyDigits)},
        {"79228162514264337593543950335.5", error(e::kOverflowAfterRounding)},
        // Digits past the rounding point are still checked.
        {"0.000000000000000000000000000001x", error(e::kUnknownCharacter)},
        {"0.000000000000000000000000000001.", error(e::kTwoDecimalPoints)},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(Decimal::parse(c.input)), c.expected) << c.input;
}

// The short forms (up to 19 characters, read a word at a time) against the
// general reader, which a separator after the first digit forces: every
// split of up to 19 digits around the point, with a sign or without, and
// with a stray byte at each place of the shorter ones.
TEST(DecimalParse, ShortFormsAgreeWithTheGeneralReader) {
    tolvan::testing::DigitSource source(0x9E3779B97F4A7C15ULL);
    for (std::size_t whole = 0; whole <= 19; ++whole) {
        for (std::size_t fraction = 0; whole + fraction <= 19; ++fraction) {
            for (const char* sign : {"", "-"}) {
                std::string text = sign;
                for (std::size_t k = 0; k < whole; ++k) text += source.next();
                if (fraction > 0 || whole == 0) text += '.';
                for (std::size_t k = 0; k < fraction; ++k) text += source.next();
                std::vector<std::string> variants = {text};
                for (std::size_t at = 0; text.size() <= 17 && at < text.size(); ++at) {
                    for (char stray : {'x', ':', '/', ' '}) {
                        std::string bad = text;
                        bad[at] = stray;
                        variants.push_back(bad);
                    }
                }
                for (const std::string& variant : variants) {
                    SCOPED_TRACE(variant);
                    const std::size_t first_digit = variant.find_first_of("0123456789");
                    std::string separated = variant;
                    if (first_digit != std::string::npos) separated.insert(first_digit + 1, "_");
                    EXPECT_EQ(text_of(Decimal::parse(variant)), text_of(Decimal::parse(separated)));
                }
            }
        }
    }
}

TEST(DecimalParse, ScientificNotation) {
    const TextCase cases[] = {
        {"1.5e3", "1500"},
        {"2E-4", "0.0002"},
        {"1e-3", "0.001"},
        {"1.50e1", "15.0"},
        {"1.50e+2", "150"},
        {"-1.5e0", "-1.5"},
        {"1e-28", "0.0000000000000000000000000001"},
        {"1e28", "10000000000000000000000000000"},
        {"7.9228162514264337593543950335e28", kMax},
        {"0e999999999999999999999", "0"},
        {"1_0e0_1", error(e::kFailedToParse)},
        // Results beyond 28 fractional digits are refused, not rounded.
        {"1e-29", error(e::kFailedToParse)},
        {"0.0e-28", error(e::kFailedToParse)},
        {"1e-999999999999999999999", error(e::kFailedToParse)},
        {"7.9228162514264337593543950336e28", error(e::kTooManyDigits)},
        {"1e29", error(e::kTooManyDigits)},
        {"1e999999999999999999999", error(e::kTooManyDigits)},
        {"1.5", error(e::kFailedToParse)},
        {"1e", error(e::kFailedToParse)},
        {"1e+", error(e::kFailedToParse)},
        {"1e1.5", error(e::kFailedToParse)},
        {"1e5x", error(e::kFailedToParse)},
        {"1e5e3", error(e::kFailedToParse)},
        {"1e--5", error(e::kFailedToParse)},
        // The mantissa's own failure is reported as is.
        {"e5", error(e::kEmpty)},
        {"1.2.3e5", error(e::kTwoDecimalPoints)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(Decimal::parse_scientific(c.input)), c.expected) << c.input;
    }
}

TEST(DecimalParse, AnyTriesPlainThenScientific) {
    const TextCase cases[] = {
        {"42000.15", "42000.15"},
        {"1.5e3", "1500"},
        {"1E-8", "0.00000001"},
        {"1.5x", error(e::kUnknownCharacter)},
        {"1.5ex", error(e::kFailedToParse)},
        {"", error(e::kEmpty)},
        {" 1e3", error(e::kUnknownCharacter)},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(Decimal::parse_any(c.input)), c.expected) << c.input;
}

TEST(DecimalPrint, FromPartsKeepsScaleAndAppends) {
    EXPECT_EQ(Decimal::from_parts(10, 5, false)->to_string(), "0.00010");
    EXPECT_EQ(Decimal::from_parts(1, 28, true)->to_string(), "-0.0000000000000000000000000001");
    EXPECT_EQ(Decimal::from_parts(0, 3, true)->to_string(), "-0.000");
    EXPECT_EQ(Decimal::from_parts(420001, 1, false)->to_string(), "42000.1");
    EXPECT_EQ(Decimal::from_parts((static_cast<unsigned __int128>(1) << 96) - 1, 28, false)->to_string(),
              "7.9228162514264337593543950335");
    EXPECT_FALSE(Decimal::from_parts(static_cast<unsigned __int128>(1) << 96, 0, false));
    EXPECT_FALSE(Decimal::from_parts(1, 29, false));
    EXPECT_EQ(Decimal::from_i64(std::numeric_limits<std::int64_t>::min()).to_string(), "-9223372036854775808");
    EXPECT_EQ(Decimal::from_u64(std::numeric_limits<std::uint64_t>::max()).to_string(), "18446744073709551615");

    std::string out = "price=";
    dec("-0.050").append_to(out);
    EXPECT_EQ(out, "price=-0.050");
}

TEST(DecimalCompare, ByValueAcrossScalesAndSigns) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.50", "1.5", 0},
        {"-0", "0.000", 0},
        {"100", "100.0000000000000000000000000", 0},
        {"0.1", "0.0999999999999999999999999999", 1},
        {"-0.1", "-0.09", -1},
        {"-5", "0", -1},
        {"-0", "0.0000000000000000000000000001", -1},
        {"-0.0000000000000000000000000001", "-0", -1},
        {kMax, "7922816251426433759354395033.5", 1},
        {"79228162514264337593543950334", "7.9228162514264337593543950335", 1},
    };
    for (const auto& c : cases) {
        const Decimal a = dec(c.a), b = dec(c.b);
        const auto order = a <=> b;
        EXPECT_EQ(order < 0 ? -1 : (order > 0 ? 1 : 0), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(b <=> a, 0 <=> order) << c.a << " vs " << c.b;
        EXPECT_EQ(a == b, c.expected == 0) << c.a << " vs " << c.b;
        if (c.expected == 0) {
            EXPECT_EQ(a.hash(), b.hash()) << c.a << " vs " << c.b;
        }
    }
    const std::unordered_set<Decimal> set = {dec("1.5"), dec("1.50"), dec("-0"), dec("0.00")};
    EXPECT_EQ(set.size(), 2u);
}

struct ArithmeticCase {
    char op;
    const char* a;
    const char* b;
    const char* expected;  // nullptr: absent
};

std::optional<Decimal> apply(const ArithmeticCase& c) {
    const Decimal a = dec(c.a), b = dec(c.b);
    switch (c.op) {
        case '+': return a.checked_add(b);
        case '-': return a.checked_sub(b);
        case '*': return a.checked_mul(b);
        default: return a.checked_div(b);
    }
}

TEST(DecimalArithmetic, ExactWithHalfEvenRoundingToFit) {
    const ArithmeticCase cases[] = {
        // Sums take the larger scale; zero sums are positive.
        {'+', "42000.15", "0.00123", "42000.15123"},
        {'+', "1.5", "-1.50", "0.00"},
        {'+', "-0", "-0", "0"},
        {'-', "1", "1.000", "0.000"},
        {'-', "-2.5", "0.5", "-3.0"},
        {'-', "0.1", "0.25", "-0.15"},
        {'+', "0.0000000000000000000000000001", kMax, kMax},
        {'+', kMax, "1", nullptr},
        {'-', "-79228162514264337593543950335", "1", nullptr},
        // More than 96 bits with fractional digits: fewest digits dropped,
        // halves to even on the exact remainder.
        {'+', "79228162514264337593543950334", "0.5", "79228162514264337593543950334"},
        {'+', "79228162514264337593543950333", "0.5", "79228162514264337593543950334"},
        {'+', "79228162514264337593543950334", "0.5000000000000000000000000001", kMax},
        {'+', "7922816251426433759354395033.4", "0.0000000000000000000000000001", "7922816251426433759354395033.4"},
        // Products: scales add, overflow only in the integral part.
        {'*', "42000.15", "0.00123", "51.6601845"},
        {'*', "-1.5", "2", "-3.0"},
        {'*', "-1.5", "-0.00", "0.000"},
        {'*', "0.0000000000000000000000000015", "0.1", "0.0000000000000000000000000002"},
        {'*', "0.0000000000000000000000000025", "0.1", "0.0000000000000000000000000002"},
        {'*', "0.0000000000000000000000000025", "0.1000000000000000000000000001", "0.0000000000000000000000000003"},
        {'*', "-0.0000000000000000000000000001", "0.1", "0.0000000000000000000000000000"},
        {'*', "281474976710656", "281474976710656", nullptr},
        {'*', "281474976710656", "281474976710655.99999", "79228162514264337590729200569"},
        {'*', kMax, "1.0000000000000000000000000000", kMax},
        {'*', kMax, "1.1", nullptr},
        {'*', "3.3333333333333333333333333333", "3", "10.000000000000000000000000000"},
        // Quotients: the natural scale, then digits only while a remainder is left.
        {'/', "1.00", "2", "0.50"},
        {'/', "200.3", "2", "100.15"},
        {'/', "6", "2", "3"},
        {'/', "10", "4", "2.5"},
        {'/', "1", "8", "0.125"},
        {'/', "1", "3", "0.3333333333333333333333333333"},
        {'/', "2", "3", "0.6666666666666666666666666667"},
        {'/', "-7", "0.07", "-100"},
        {'/', "1", "0.001", "1000"},
        {'/', "0.0000000000000000000000000001", "2", "0.0000000000000000000000000000"},
        {'/', "0.0000000000000000000000000003", "2", "0.0000000000000000000000000002"},
        {'/', "0.0000000000000000000000000005", "-2", "-0.0000000000000000000000000002"},
        {'/', "0", "-5", "0"},
        {'/', "100", "7", "14.285714285714285714285714286"},
        {'/', "30985882346663740462", "3910968191529748453", "7.922816251426433759354395034"},
        {'/', kMax, "0.5", nullptr},
        {'/', "34028236692093846347", "0.0000000000000000001", nullptr},
        {'/', kMax, "1.0", kMax},
        {'/', "1", "0.0000000000000000000000000001", "10000000000000000000000000000"},
        {'/', "7922816251426433759354395033.5", "0.9999999999999999999999999999", "7922816251426433759354395034"},
        {'/', "1", "0", nullptr},
        {'/', "0", "0.00", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(apply(c)), c.expected ? c.expected : "absent") << c.a << ' ' << c.op << ' ' << c.b;
    }
}

TEST(DecimalArithmetic, NegationAndAbs) {
    EXPECT_EQ((-dec("1.50")).to_string(), "-1.50");
    EXPECT_EQ((-dec("-2")).to_string(), "2");
    EXPECT_EQ(dec("-0.10").abs().to_string(), "0.10");
}

TEST(DecimalNormalize, DropsFractionalZerosKeepingValueAndHash) {
    const TextCase cases[] = {
        {"1.500", "1.5"},
        {"0.00", "0"},
        {"100", "100"},
        {"-2.0", "-2"},
        {"0.010", "0.01"},
        {"1000.000", "1000"},
        {"79228162514264337593543950.330", "79228162514264337593543950.33"},
        // Coefficients of 2^64 and more stay whole once the scale is spent.
        {"18446744073709551616", "18446744073709551616"},
        {"18446744073709551616.000", "18446744073709551616"},
        {"20000000000000000000", "20000000000000000000"},
        {"-20000000000000000000.0", "-20000000000000000000"},
        {"1e28", "10000000000000000000000000000"},
        {"7.9228162514264337593543950335e28", kMax},
        {"1844674407370955161600.00000", "1844674407370955161600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto d = Decimal::parse_any(c.input);
        ASSERT_TRUE(d);
        const Decimal n = d->normalize();
        EXPECT_EQ(n.to_string(), c.expected);
        EXPECT_EQ(n, *d);
        EXPECT_EQ(n.hash(), d->hash());
        if (!d->is_zero()) EXPECT_NE(d->hash(), Decimal().hash());
    }
}

TEST(DecimalFloat, ToDouble) {
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"0.1", 0.1},
        {"2", 2.0},
        {"-1.25", -1.25},
        {"42000.15", 42000.15},
        {"0.30000000000000004", 0.30000000000000004},
        {"1.0000000000000000000000000001", 1.0},
        {kMax, 79228162514264337593543950335.0},
        {"0.00123", 0.00123},
    };
    for (const auto& c : cases) EXPECT_EQ(dec(c.text).to_double(), c.expected) << c.text;
}

TEST(DecimalFloat, FromDouble) {
    struct Case {
        double value;
        const char* expected;  // nullptr: absent
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {0.1 + 0.2, "0.3"},
        {100.1, "100.1"},
        {1e-7, "0.0000001"},
        {2.0 / 3.0, "0.666666666666667"},
        {99999.99999999999, "100000"},
        {0.0, "0"},
        {-0.0, "0"},
        {-2.5, "-2.5"},
        {42000.15, "42000.15"},
        // Digits are dropped one at a time: ...486|4657... becomes ...4865, then ...487.
        {0.42575350373944865, "0.4257535037394487"},
        {1e28, "9999999999999999583119736832"},
        {5e-324, "0"},
        {-1e-40, "0"},
        {1e-28, "0.0000000000000000000000000001"},
        {1e30, nullptr},
        {79228162514264337593543950336.0, nullptr},
        {std::nan(""), nullptr},
        {std::numeric_limits<double>::infinity(), nullptr},
        {-std::numeric_limits<double>::infinity(), nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(Decimal::from_double(c.value)), c.expected ? c.expected : "absent") << c.value;
    }
}

TEST(DecimalFloat, PlainText) {
    struct Case {
        double value;
        std::string expected;
    };
    const Case cases[] = {
        {std::nan(""), "NaN"},
        {-std::nan(""), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {0.1, "0.1"},
        {1e30, "1000000000000000000000000000000"},
        {0.1 + 0.2, "0.30000000000000004"},
        {2.5, "2.5"},
        {-7.0, "-7"},
        {0.0, "0"},
        {1e-7, "0.0000001"},
        {123456.789, "123456.789"},
        {5e-324, "0." + std::string(323, '0') + "5"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_plain_text(c.value), c.expected) << c.expected;
}

// to_double divides in machine words when the coefficient fits 64 bits; for
// every decimal it must give exactly the float of the general 128-bit route.
TEST(DecimalFloat, ToDoubleMatchesTheWideRouteBitForBit) {
    using u128 = unsigned __int128;
    const u128 one = 1;
    struct Family {
        std::string name;
        std::vector<u128> coefficients;
        enum class Scales { Every, OneRandom, Max } scales;
    };
    std::mt19937_64 random(20261216);
    const auto random_below_bits = [&](int bits) {
        const u128 wide = (static_cast<u128>(random()) << 64) | random();
        return bits >= 128 ? wide : wide & ((one << bits) - 1);
    };
    std::vector<Family> families;

    Family tens{"powers of ten, their halves and neighbours", {}, Family::Scales::Every};
    for (u128 k = 0, p = 1; k <= 28; ++k, p *= 10) {
        for (const u128 c : {p - 1, p, p + 1, 5 * p, 5 * p - 1, 5 * p + 1}) tens.coefficients.push_back(c);
    }
    families.push_back(tens);

    Family twos{"powers of two and neighbours", {}, Family::Scales::Every};
    for (int k = 0; k < 96; ++k) {
        for (const u128 c : {(one << k) - 1, one << k, (one << k) + 1}) twos.coefficients.push_back(c);
    }
    families.push_back(twos);

    // Integers exactly halfway between two floats (and beside them): the
    // conversion's ties.
    Family ties{"halfway between two floats", {}, Family::Scales::Every};
    for (int k = 53; k < 96; ++k) {
        const u128 halfway = (one << k) + (one << (k - 53));
        for (const u128 c : {halfway - 1, halfway, halfway + 1, halfway + (one << (k - 52))}) {
            ties.coefficients.push_back(c);
        }
    }
    families.push_back(ties);

    // Coefficients ending in 5 at random scales: each lies exactly halfway
    // between its two neighbours one digit shorter, the ties of the final
    // rounding step.
    Family halves{"halfway between two shorter decimals", {}, Family::Scales::OneRandom};
    for (int i = 0; i < 20000; ++i) {
        const u128 integral = random_below_bits(static_cast<int>(random() % 40));
        halves.coefficients.push_back(integral * 10 + 5);
    }
    families.push_back(halves);

    // Coefficients of a random bit width between the two given.
    const auto random_family = [&](std::string name, int count, int fewest_bits, int most_bits,
                                   Family::Scales scales) {
        Family family{std::move(name), {}, scales};
        for (int i = 0; i < count; ++i) {
            const int bits = fewest_bits + static_cast<int>(random() % (most_bits - fewest_bits + 1));
            family.coefficients.push_back(random_below_bits(bits));
        }
        families.push_back(std::move(family));
    };
    random_family("random below 2^53", 100000, 1, 53, Family::Scales::OneRandom);
    random_family("random of 54 to 64 bits", 50000, 54, 64, Family::Scales::OneRandom);
    random_family("random of up to 96 bits", 50000, 1, 96, Family::Scales::OneRandom);
    random_family("random at 28 fractional digits", 20000, 1, 96, Family::Scales::Max);

    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        std::size_t checked = 0;
        std::vector<std::string> mismatches;
        const auto check = [&](u128 coefficient, std::uint32_t scale, bool negative) {
            const auto d = Decimal::from_parts(coefficient, scale, negative);
            if (!d) return;  // beyond 96 bits
            ++checked;
            const double fast = d->to_double();
            const double wide = to_double_wide(*d);
            if (std::bit_cast<std::uint64_t>(fast) != std::bit_cast<std::uint64_t>(wide) && mismatches.size() < 5) {
                mismatches.push_back(fmt::format("{}: {:a} instead of {:a}", d->to_string(), fast, wide));
            }
        };
        for (const u128 c : family.coefficients) {
            switch (family.scales) {
                case Family::Scales::Every:
                    for (std::uint32_t s = 0; s <= Decimal::kMaxScale; ++s) {
                        check(c, s, false);
                        check(c, s, true);
                    }
                    break;
                case Family::Scales::OneRandom:
                    check(c, static_cast<std::uint32_t>(random() % (Decimal::kMaxScale + 1)), random() % 2 == 0);
                    break;
                case Family::Scales::Max:
                    check(c, Decimal::kMaxScale, random() % 2 == 0);
                    break;
            }
        }
        EXPECT_GT(checked, 0u);
        EXPECT_EQ(mismatches, std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tolvan
