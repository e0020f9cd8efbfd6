// The text reader: syntax, dynamic values, skipping and record decoding.
//
// Two kinds of failure position exist. A failure found by looking at the next
// byte counts that byte as read (fail_peek); one found after consuming a
// value or a byte counts what was consumed (fail_here). A failure of a
// record's or level's own shape (missing field, duplicate, short array) is
// reported once its closing bracket, if next, has been consumed.
#include <fmt/format.h>

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "digits.hpp"
#include "json.hpp"
#include "json_texts.hpp"

namespace tolvan::json {

namespace {

// Containers nested this deep fail; 127 levels are accepted.
constexpr int kDepthLimit = 128;

// Classes of bytes inside a string.
enum : std::uint8_t { kPlain, kQuote, kBackslash, kControl, kHigh, kEnd, kBadText };

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = kControl;
    for (int c = 0x80; c < 0x100; ++c) table[c] = kHigh;
    table['"'] = kQuote;
    table['\\'] = kBackslash;
    return table;
}
constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline unsigned char byte(char c) { return static_cast<unsigned char>(c); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

std::string found_number(const Number& n) {
    switch (n.kind) {
        case Kind::U64: return texts::found_u64(n.u);
        case Kind::I64: return texts::found_i64(n.i);
        default: return texts::found_f64(n.d);
    }
}

// The decimal exponent of a number text: the position of its first
// significant digit plus its exponent, so that the value lies in
// [10^(e-1), 10^e). Absent for a zero.
std::optional<long long> decimal_exponent(const char* p, const char* end) {
    if (*p == '-') ++p;
    long long magnitude = 0;
    bool significant = false;
    for (; p < end && is_digit(*p); ++p) {
        if (*p != '0') significant = true;
        if (significant) ++magnitude;
    }
    if (p < end && *p == '.') {
        for (++p; p < end && is_digit(*p); ++p) {
            if (significant) continue;
            if (*p != '0') {
                significant = true;
            } else {
                --magnitude;
            }
        }
    }
    long long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p < end && is_digit(*p); ++p) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
        }
        if (negative) exponent = -exponent;
    }
    if (!significant) return std::nullopt;
    return magnitude + exponent;
}

// Whether a number text that from_chars found out of range is too large
// (rather than too small).
bool beyond_largest(const char* p, const char* end) { return decimal_exponent(p, end).value_or(0) > 0; }

// Whether a number text lies beyond the largest double, as parsing it would
// find: a skipped member and a kept one get one verdict. Only texts near the
// edge (between 1e308 and 1e309) are converted to tell.
bool beyond_double_range(const char* p, const char* end) {
    const auto exponent = decimal_exponent(p, end);
    if (!exponent || *exponent <= 308) return false;
    if (*exponent > 309) return true;
    double unused = 0;
    return std::from_chars(p, end, unused).ec == std::errc::result_out_of_range;
}

}  // namespace

class ReaderOps {
public:
    using R = Reader;

    // ----- failures

    static bool fail_at(R& r, const char* where, std::string message) {
        r.failed_ = true;
        r.error_at_ = static_cast<std::size_t>(where - r.begin_);
        r.message_ = std::move(message);
        return false;
    }
    static bool fail_here(R& r, std::string_view message) {
        return fail_at(r, r.cur_, std::string(message));
    }
    static bool fail_here(R& r, std::string&& message) {
        return fail_at(r, r.cur_, std::move(message));
    }
    static bool fail_peek(R& r, std::string_view message) {
        return fail_at(r, r.cur_ < r.end_ ? r.cur_ + 1 : r.end_, std::string(message));
    }

    // ----- bytes

    // Skips white space; the next byte, or -1 at the end.
    static int peek(R& r) {
        const char* p = r.cur_;
        // Venues send compact text: most calls end at this first test.
        if (p < r.end_ && byte(*p) > ' ') return byte(*p);
        while (p < r.end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
        r.cur_ = p;
        return p < r.end_ ? byte(*p) : -1;
    }

    // Consumes the opening bracket of a container.
    static bool enter(R& r) {
        if (++r.depth_ >= kDepthLimit) return fail_peek(r, texts::kRecursionLimit);
        ++r.cur_;
        return true;
    }

    static bool ident(R& r, std::string_view rest) {
        for (char expected : rest) {
            if (r.cur_ == r.end_) return fail_here(r, texts::kEofValue);
            if (*r.cur_++ != expected) return fail_here(r, texts::kExpectedIdent);
        }
        return true;
    }

    // ----- strings

    // Checks one UTF-8 sequence whose lead byte is at the cursor.
    static bool utf8(R& r) {
        const auto lead = byte(*r.cur_);
        int follow = 0;
        unsigned lo = 0x80;
        unsigned hi = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            follow = 1;
        } else if (lead == 0xe0) {
            follow = 2;
            lo = 0xa0;
        } else if ((lead >= 0xe1 && lead <= 0xec) || lead == 0xee || lead == 0xef) {
            follow = 2;
        } else if (lead == 0xed) {  // excludes the surrogates
            follow = 2;
            hi = 0x9f;
        } else if (lead == 0xf0) {
            follow = 3;
            lo = 0x90;
        } else if (lead >= 0xf1 && lead <= 0xf3) {
            follow = 3;
        } else if (lead == 0xf4) {  // up to U+10FFFF
            follow = 3;
            hi = 0x8f;
        } else {
            ++r.cur_;
            return fail_here(r, texts::kInvalidCodePoint);
        }
        ++r.cur_;
        for (int k = 0; k < follow; ++k) {
            if (r.cur_ == r.end_) return fail_here(r, texts::kEofString);
            const auto b = byte(*r.cur_++);
            if (b < lo || b > hi) return fail_here(r, texts::kInvalidCodePoint);
            lo = 0x80;
            hi = 0xbf;
        }
        return true;
    }

    // The first byte at or after p that is not plain, eight bytes at a time
    // while they last: a byte is flagged when it is a quote, a backslash,
    // below 0x20 or above 0x7f. Only the lowest flag is used, which the
    // borrow tricks below report exactly.
    static const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
        // Sixteen at a time where the instructions exist: a signed compare
        // below 0x20 also flags every byte above 0x7f.
        const __m128i quote16 = _mm_set1_epi8('"');
        const __m128i backslash16 = _mm_set1_epi8('\\');
        const __m128i space16 = _mm_set1_epi8(0x20);
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote16), _mm_cmpeq_epi8(v, backslash16)),
                                              _mm_cmplt_epi8(v, space16));
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
            if (mask != 0) return p + std::countr_zero(mask);
            p += 16;
        }
#endif
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        while (end - p >= 8) {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            const std::uint64_t quote = v ^ (kOnes * '"');
            const std::uint64_t backslash = v ^ (kOnes * '\\');
            const std::uint64_t flags = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                        ((v - kOnes * 0x20) & ~v) | v;
            const std::uint64_t hits = flags & kHigh;
            if (hits != 0) return p + std::countr_zero(hits) / 8;
            p += 8;
        }
        while (p < end && kClasses[byte(*p)] == kPlain) ++p;
        return p;
    }

    // Advances over plain characters; answers the class of the byte that
    // stopped it, kEnd or kBadText.
    static int scan_run(R& r) {
        const char* p = r.cur_;
        const char* const end = r.end_;
        for (;;) {
            p = skip_plain(p, end);
            r.cur_ = p;
            if (p == end) return kEnd;
            const int c = kClasses[byte(*p)];
            if (c != kHigh) return c;
            if (!utf8(r)) return kBadText;
            p = r.cur_;
        }
    }

    static bool hex4(R& r, std::uint32_t& out) {
        if (r.end_ - r.cur_ < 4) {
            r.cur_ = r.end_;
            return fail_here(r, texts::kEofString);
        }
        std::uint32_t v = 0;
        bool ok = true;
        for (int k = 0; k < 4; ++k) {
            const int h = hex_value(r.cur_[k]);
            ok = ok && h >= 0;
            v = v * 16 + static_cast<std::uint32_t>(h < 0 ? 0 : h);
        }
        r.cur_ += 4;
        if (!ok) return fail_here(r, texts::kInvalidEscape);
        out = v;
        return true;
    }

    template <bool Store>
    static bool unicode_escape(R& r, std::string& buf) {
        std::uint32_t n = 0;
        if (!hex4(r, n)) return false;
        if (n >= 0xdc00 && n <= 0xdfff) return fail_here(r, texts::kLoneSurrogate);
        std::uint32_t cp = n;
        if (n >= 0xd800 && n <= 0xdbff) {
            // A leading surrogate must be followed by an escaped trailing one.
            if (r.cur_ == r.end_) return fail_here(r, texts::kEofString);
            if (*r.cur_++ != '\\') return fail_here(r, texts::kEndOfHexEscape);
            if (r.cur_ == r.end_) return fail_here(r, texts::kEofString);
            if (*r.cur_++ != 'u') return fail_here(r, texts::kEndOfHexEscape);
            std::uint32_t n2 = 0;
            if (!hex4(r, n2)) return false;
            if (n2 < 0xdc00 || n2 > 0xdfff) return fail_here(r, texts::kLoneSurrogate);
            cp = 0x10000 + ((n - 0xd800) << 10) + (n2 - 0xdc00);
        }
        if constexpr (Store) append_utf8(buf, cp);
        return true;
    }

    template <bool Store>
    static bool escape(R& r, std::string& buf) {
        if (r.cur_ == r.end_) return fail_here(r, texts::kEofString);
        char c = *r.cur_++;
        switch (c) {
            case '"':
            case '\\':
            case '/': break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'u': return unicode_escape<Store>(r, buf);
            default: return fail_here(r, texts::kInvalidEscape);
        }
        if constexpr (Store) buf.push_back(c);
        return true;
    }

    // The rest of a string whose opening quote is consumed. With Store, `out`
    // views the decoded text: the input itself when it holds no escape, else
    // the scratch buffer (valid until the next string is read).
    template <bool Store>
    static bool string(R& r, std::string_view* out) {
        const char* const start = r.cur_;
        const char* const stop = skip_plain(start, r.end_);
        if (stop != r.end_ && *stop == '"') {
            if constexpr (Store) *out = std::string_view(start, static_cast<std::size_t>(stop - start));
            r.cur_ = stop + 1;
            return true;
        }
        r.cur_ = stop;
        return string_rest<Store>(r, start, out);
    }

    // The rest of a string that is more than a plain run: escapes, UTF-8,
    // failures. Out of line, so that the plain case above stays small.
    template <bool Store>
    [[gnu::noinline]] static bool string_rest(R& r, const char* start, std::string_view* out) {
        int stop = scan_run(r);
        if (stop == kQuote) {
            if constexpr (Store) *out = std::string_view(start, static_cast<std::size_t>(r.cur_ - start));
            ++r.cur_;
            return true;
        }
        std::string& buf = r.scratch_;
        if constexpr (Store) buf.assign(start, r.cur_);
        for (;;) {
            switch (stop) {
                case kQuote:
                    ++r.cur_;
                    if constexpr (Store) *out = buf;
                    return true;
                case kEnd: return fail_here(r, texts::kEofString);
                case kBadText: return false;
                case kControl: ++r.cur_; return fail_here(r, texts::kControlCharacter);
                default:  // backslash
                    ++r.cur_;
                    if (!escape<Store>(r, buf)) return false;
            }
            const char* run = r.cur_;
            stop = scan_run(r);
            if constexpr (Store) buf.append(run, r.cur_);
        }
    }

    // ----- numbers

    // Scans a number at the cursor ('-' or a digit). With Convert, its value
    // goes to `out`: integers in the 64-bit ranges keep their kind, the rest
    // become doubles.
    template <bool Convert>
    static bool number(R& r, Number& out) {
        const char* const start = r.cur_;
        const char* const end = r.end_;
        const char* p = start;
        const bool negative = *p == '-';
        if (negative) ++p;
        if (p == end) {
            r.cur_ = p;
            return fail_here(r, texts::kEofValue);
        }
        const char first = *p++;
        std::uint64_t sig = 0;
        bool overflow = false;
        if (first == '0') {
            if (p < end && is_digit(*p)) {
                r.cur_ = p;
                return fail_peek(r, texts::kInvalidNumber);
            }
        } else if (first >= '1' && first <= '9') {
            sig = static_cast<std::uint64_t>(first - '0');
            // Nineteen digits always fit 64 bits; only longer ones are
            // checked. Times and ids are long runs: eight at a time.
            std::size_t count = 1;
            while (end - p >= 8) {
                const std::uint64_t word = digits::load8(p);
                const unsigned n = digits::leading(word);
                if (n == 0 || count + n > 19) break;
                if constexpr (Convert) sig = sig * digits::kPow10[n] + digits::value(word, n);
                p += n;
                count += n;
                if (n < 8) break;
            }
            const char* const unchecked = end - p > static_cast<std::ptrdiff_t>(19 - count) ? p + (19 - count) : end;
            for (; p < unchecked && is_digit(*p); ++p) sig = sig * 10 + static_cast<std::uint64_t>(*p - '0');
            for (; p < end && is_digit(*p); ++p) {
                const auto digit = static_cast<std::uint64_t>(*p - '0');
                if (overflow || sig > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                    overflow = true;
                } else {
                    sig = sig * 10 + digit;
                }
            }
        } else {
            r.cur_ = p;
            return fail_here(r, texts::kInvalidNumber);
        }
        bool is_float = overflow;
        if (p < end && *p == '.') {
            const char* digits = ++p;
            while (p < end && is_digit(*p)) ++p;
            if (p == digits) {
                r.cur_ = p;
                return fail_peek(r, p < end ? texts::kInvalidNumber : texts::kEofValue);
            }
            is_float = true;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < end && (*p == '+' || *p == '-')) ++p;
            if (p == end) {
                r.cur_ = p;
                return fail_here(r, texts::kEofValue);
            }
            if (!is_digit(*p++)) {
                r.cur_ = p;
                return fail_here(r, texts::kInvalidNumber);
            }
            while (p < end && is_digit(*p)) ++p;
            is_float = true;
        }
        r.cur_ = p;
        if constexpr (!Convert) {
            // Integers that fit 64 bits never reach the edge; the digits of
            // longer ones were not all accumulated here, so count them.
            if ((is_float || p - start > 20) && beyond_double_range(start, p))
                return fail_here(r, texts::kNumberOutOfRange);
            return true;
        } else {
            if (!is_float) {
                constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
                if (!negative) {
                    out.kind = Kind::U64;
                    out.u = sig;
                } else if (sig == 0) {
                    out.kind = Kind::F64;  // keeps the sign of -0
                    out.d = -0.0;
                } else if (sig <= kMinMagnitude) {
                    out.kind = Kind::I64;
                    out.i = sig == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(sig);
                } else {
                    out.kind = Kind::F64;
                    out.d = -static_cast<double>(sig);
                }
                return true;
            }
            out.kind = Kind::F64;
            const auto result = std::from_chars(start, p, out.d);
            if (result.ec == std::errc::result_out_of_range) {
                if (beyond_largest(start, p)) return fail_here(r, texts::kNumberOutOfRange);
                out.d = negative ? -0.0 : 0.0;
            } else if (result.ec != std::errc() || result.ptr != p) {
                return fail_here(r, texts::kInvalidNumber);
            }
            return true;
        }
    }

    // ----- what was found instead of the expected kind

    // At a byte that is not the start of the expected kind: reads the value
    // there (scalars only) and fails with the invalid-type text.
    static bool invalid_type(R& r, std::string_view expected) {
        std::string found;
        switch (peek(r)) {
            case 'n':
                ++r.cur_;
                if (!ident(r, "ull")) return false;
                found = texts::kFoundNull;
                break;
            case 't':
                ++r.cur_;
                if (!ident(r, "rue")) return false;
                found = fmt::format(fmt::runtime(texts::kFoundBool), "true");
                break;
            case 'f':
                ++r.cur_;
                if (!ident(r, "alse")) return false;
                found = fmt::format(fmt::runtime(texts::kFoundBool), "false");
                break;
            case '-':
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9': {
                Number n;
                if (!number<true>(r, n)) return false;
                found = found_number(n);
                break;
            }
            case '"': {
                ++r.cur_;
                std::string_view s;
                if (!string<true>(r, &s)) return false;
                found = texts::found_string(s);
                break;
            }
            case '[': found = texts::kFoundArray; break;
            case '{': found = texts::kFoundObject; break;
            default: return fail_peek(r, texts::kExpectedValue);
        }
        return fail_here(r, texts::invalid_type(found, expected));
    }

    // Reads a number for a field that wants one; fails at end of text and
    // on anything that is not a number.
    static bool field_number(R& r, Number& n, std::string_view expected) {
        const int c = peek(r);
        if (c < 0) return fail_peek(r, texts::kEofValue);
        if (c != '-' && !is_digit(static_cast<char>(c))) return invalid_type(r, expected);
        return number<true>(r, n);
    }

    // ----- arrays and objects

    static bool next_element(R& r, bool& first, bool& more) {
        int c = peek(r);
        if (c < 0) return fail_peek(r, texts::kEofList);
        if (c == ']') {
            more = false;
            return true;
        }
        if (first) {
            first = false;
            more = true;
            return true;
        }
        if (c != ',') return fail_peek(r, texts::kExpectedListCommaOrEnd);
        ++r.cur_;
        c = peek(r);
        if (c == ']') return fail_peek(r, texts::kTrailingComma);
        if (c < 0) return fail_peek(r, texts::kEofValue);
        more = true;
        return true;
    }

    static bool end_array(R& r) {
        const int c = peek(r);
        if (c == ']') {
            ++r.cur_;
            --r.depth_;
            return true;
        }
        if (c < 0) return fail_peek(r, texts::kEofList);
        if (c == ',') {
            ++r.cur_;
            if (peek(r) == ']') return fail_peek(r, texts::kTrailingComma);
        }
        return fail_peek(r, texts::kTrailingCharacters);
    }

    static bool fail_array(R& r, std::string&& message) {
        if (peek(r) == ']') ++r.cur_;
        return fail_here(r, std::move(message));
    }

    // The next key of an object (viewed as `string` describes), or more ==
    // false at its closing brace (left unread).
    static bool next_key(R& r, bool& first, bool& more, std::string_view& key) {
        int c = peek(r);
        if (c == '}') {
            more = false;
            return true;
        }
        if (c < 0) return fail_peek(r, texts::kEofObject);
        if (!first) {
            if (c != ',') return fail_peek(r, texts::kExpectedObjectCommaOrEnd);
            ++r.cur_;
            c = peek(r);
        }
        first = false;
        if (c == '"') {
            ++r.cur_;
            more = true;
            return string<true>(r, &key);
        }
        if (c == '}') return fail_peek(r, texts::kTrailingComma);
        if (c < 0) return fail_peek(r, texts::kEofValue);
        return fail_peek(r, texts::kKeyMustBeString);
    }

    static bool colon(R& r) {
        const int c = peek(r);
        if (c == ':') {
            ++r.cur_;
            return true;
        }
        return fail_peek(r, c < 0 ? texts::kEofObject : texts::kExpectedColon);
    }

    static bool end_object(R& r) {
        const int c = peek(r);
        if (c == '}') {
            ++r.cur_;
            --r.depth_;
            return true;
        }
        if (c < 0) return fail_peek(r, texts::kEofObject);
        return fail_peek(r, c == ',' ? texts::kTrailingComma : texts::kTrailingCharacters);
    }

    static bool fail_object(R& r, std::string&& message) {
        if (peek(r) == '}') ++r.cur_;
        return fail_here(r, std::move(message));
    }

    // ----- whole values

    // Checks a value without keeping anything of it.
    static bool skip(R& r) {
        const int c = peek(r);
        switch (c) {
            case -1: return fail_peek(r, texts::kEofValue);
            case 'n': ++r.cur_; return ident(r, "ull");
            case 't': ++r.cur_; return ident(r, "rue");
            case 'f': ++r.cur_; return ident(r, "alse");
            case '"': ++r.cur_; return string<false>(r, nullptr);
            case '[': {
                if (!enter(r)) return false;
                if (peek(r) == ']') break;
                for (;;) {
                    if (!skip(r)) return false;
                    const int next = peek(r);
                    if (next == ',') {
                        ++r.cur_;
                        continue;
                    }
                    if (next == ']') break;
                    return fail_peek(r, next < 0 ? texts::kEofList : texts::kExpectedListCommaOrEnd);
                }
                break;
            }
            case '{': {
                if (!enter(r)) return false;
                if (peek(r) == '}') break;
                for (;;) {
                    const int quote = peek(r);
                    if (quote != '"') {
                        return fail_peek(r, quote < 0 ? texts::kEofObject : texts::kKeyMustBeString);
                    }
                    ++r.cur_;
                    if (!string<false>(r, nullptr) || !colon(r) || !skip(r)) return false;
                    const int next = peek(r);
                    if (next == ',') {
                        ++r.cur_;
                        continue;
                    }
                    if (next == '}') break;
                    return fail_peek(r, next < 0 ? texts::kEofObject : texts::kExpectedObjectCommaOrEnd);
                }
                break;
            }
            default: {
                if (c == '-' || is_digit(static_cast<char>(c))) {
                    Number unused;
                    return number<false>(r, unused);
                }
                return fail_peek(r, texts::kExpectedValue);
            }
        }
        // Closing bracket of an array or object.
        ++r.cur_;
        --r.depth_;
        return true;
    }

    static bool value(R& r, Value& out) {
        const int c = peek(r);
        switch (c) {
            case -1: return fail_peek(r, texts::kEofValue);
            case 'n': ++r.cur_; out = Value(); return ident(r, "ull");
            case 't': ++r.cur_; out = Value(true); return ident(r, "rue");
            case 'f': ++r.cur_; out = Value(false); return ident(r, "alse");
            case '"': {
                ++r.cur_;
                std::string_view s;
                if (!string<true>(r, &s)) return false;
                out = Value(s);
                return true;
            }
            case '[': {
                if (!enter(r)) return false;
                Array elements;
                bool first = true;
                bool more = false;
                while (next_element(r, first, more) && more) {
                    if (!value(r, elements.emplace_back())) return false;
                }
                if (r.failed_ || !end_array(r)) return false;
                out = Value(std::move(elements));
                return true;
            }
            case '{': {
                if (!enter(r)) return false;
                std::vector<Member> members;
                bool first = true;
                bool more = false;
                std::string_view key;
                while (next_key(r, first, more, key) && more) {
                    members.push_back(Member{std::string(key), Value()});
                    if (!colon(r) || !value(r, members.back().value)) return false;
                }
                if (r.failed_ || !end_object(r)) return false;
                out = Value(Object::from_unsorted(std::move(members)));
                return true;
            }
            default: {
                if (c != '-' && !is_digit(static_cast<char>(c))) {
                    return fail_peek(r, texts::kExpectedValue);
                }
                Number n;
                if (!number<true>(r, n)) return false;
                switch (n.kind) {
                    case Kind::U64: out = Value(n.u); break;
                    case Kind::I64: out = Value(n.i); break;
                    default: out = Value(n.d); break;
                }
                return true;
            }
        }
    }

    // The usual shape of a text array, ["a","b"] with exactly out.size()
    // texts, no white space and nothing but plain ASCII: read straight
    // through. Anything else leaves the reader where it was and answers false,
    // for the general path to read (and judge).
    static bool compact_texts(R& r, std::span<std::string_view> out) {
        const char* p = r.cur_;
        const char* const end = r.end_;
        if (out.empty() || r.depth_ + 1 >= kDepthLimit) return false;
        ++p;  // the opening bracket, seen by the caller
        for (std::size_t k = 0; k < out.size(); ++k) {
            if (p == end || *p != '"') return false;
            const char* const start = ++p;
            p = skip_plain(p, end);
            if (end - p < 2 || *p != '"' || p[1] != (k + 1 < out.size() ? ',' : ']')) return false;
            out[k] = std::string_view(start, static_cast<std::size_t>(p - start));
            p += 2;
        }
        r.cur_ = p;
        return true;
    }

    // ----- records

    static void note_watched(R& r, std::string_view key) {
        for (std::string_view watched : r.watch_) {
            if (watched == key) r.watched_seen_ = true;
        }
    }

    static bool record(R& r, const RecordSpec& spec, void* rec) {
        const int c = peek(r);
        if (c < 0) return fail_peek(r, texts::kEofValue);
        if (c == '{') {
            if (!enter(r)) return false;
            std::uint64_t met = 0;
            bool first = true;
            bool more = false;
            std::string_view key;
            while (next_key(r, first, more, key) && more) {
                const int i = detail::field_index(spec, key);
                if (i < 0) {
                    if (r.depth_ == 1 && !r.watched_seen_) note_watched(r, key);
                    if (!colon(r) || !skip(r)) return false;
                    continue;
                }
                const std::uint64_t bit = std::uint64_t{1} << i;
                if (met & bit) {
                    return fail_object(r, fmt::format(fmt::runtime(texts::kDuplicateField),
                                                      spec.fields[i].key));
                }
                if (!colon(r) || !spec.fields[i].read(r, rec)) return false;
                met |= bit;
            }
            if (r.failed_) return false;
            for (std::size_t i = 0; i < spec.count; ++i) {
                if (spec.fields[i].required && !(met & (std::uint64_t{1} << i))) {
                    return fail_object(r, fmt::format(fmt::runtime(texts::kMissingField),
                                                      spec.fields[i].key));
                }
            }
            return end_object(r);
        }
        if (c == '[') {
            if (!enter(r)) return false;
            bool first = true;
            bool more = false;
            for (std::size_t i = 0; i < spec.count; ++i) {
                if (!next_element(r, first, more)) return false;
                if (more) {
                    if (!spec.fields[i].read(r, rec)) return false;
                } else if (spec.fields[i].required) {
                    return fail_array(
                        r, invalid_length(i, texts::struct_array_text(spec.name, spec.count)));
                }
            }
            return end_array(r);
        }
        return invalid_type(r, texts::struct_text(spec.name));
    }
};

// ---------------------------------------------------------------------------
// Reader

bool Reader::read_string(std::string& out) {
    const int c = ReaderOps::peek(*this);
    if (c < 0) return ReaderOps::fail_peek(*this, texts::kEofValue);
    if (c != '"') return ReaderOps::invalid_type(*this, kExpectString);
    ++cur_;
    std::string_view s;
    if (!ReaderOps::string<true>(*this, &s)) return false;
    out.assign(s);
    return true;
}

Next Reader::next() {
    switch (ReaderOps::peek(*this)) {
        case -1: return Next::End;
        case 'n': return Next::Null;
        case 't':
        case 'f': return Next::Bool;
        case '"': return Next::String;
        case '[': return Next::Array;
        case '{': return Next::Object;
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return Next::Number;
        default: return Next::Other;
    }
}

bool Reader::skip() { return ReaderOps::skip(*this); }

bool Reader::read_plain_string(std::string_view& out) {
    const int c = ReaderOps::peek(*this);
    if (c < 0) return ReaderOps::fail_peek(*this, texts::kEofValue);
    if (c != '"') return ReaderOps::invalid_type(*this, kExpectString);
    ++cur_;
    if (!ReaderOps::string<true>(*this, &out)) return false;
    // An escaped text was decoded into the scratch buffer, which the next
    // string overwrites: it cannot be handed out as a view.
    if (out.data() != scratch_.data()) return true;
    return ReaderOps::fail_here(*this, texts::invalid_value(texts::found_string(out), kExpectPlainString));
}

bool Reader::read_raw(std::string_view& out) {
    if (ReaderOps::peek(*this) < 0) return ReaderOps::fail_peek(*this, texts::kEofValue);
    const char* const start = cur_;
    if (!ReaderOps::skip(*this)) return false;
    out = std::string_view(start, static_cast<std::size_t>(cur_ - start));
    return true;
}

bool Reader::read_text_prefix(std::span<std::string_view> out, std::string_view expected) {
    const int c = ReaderOps::peek(*this);
    if (c < 0) return ReaderOps::fail_peek(*this, texts::kEofValue);
    if (c != '[') return ReaderOps::invalid_type(*this, expected);
    if (ReaderOps::compact_texts(*this, out)) return true;
    if (!ReaderOps::enter(*this)) return false;
    bool first = true;
    bool more = false;
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (!ReaderOps::next_element(*this, first, more)) return false;
        if (!more) return ReaderOps::fail_array(*this, invalid_length(k, expected));
        if (!read_plain_string(out[k])) return false;
    }
    while (ReaderOps::next_element(*this, first, more) && more) {
        if (!ReaderOps::skip(*this)) return false;
    }
    return !failed_ && ReaderOps::end_array(*this);
}

bool Reader::read_number(Number& out) { return ReaderOps::field_number(*this, out, kExpectF64); }

std::optional<std::uint64_t> Number::as_u64() const {
    if (kind == Kind::U64) return u;
    return std::nullopt;
}

std::optional<std::int64_t> Number::as_i64() const {
    if (kind == Kind::I64) return i;
    if (kind == Kind::U64 && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

bool Reader::read_u64(std::uint64_t& out) {
    Number n;
    if (!ReaderOps::field_number(*this, n, kExpectU64)) return false;
    switch (n.kind) {
        case Kind::U64: out = n.u; return true;
        case Kind::I64:
            return ReaderOps::fail_here(*this, texts::invalid_value(found_number(n), kExpectU64));
        default: return ReaderOps::fail_here(*this, texts::invalid_type(found_number(n), kExpectU64));
    }
}

bool Reader::read_i64(std::int64_t& out) {
    Number n;
    if (!ReaderOps::field_number(*this, n, kExpectI64)) return false;
    if (auto fits = n.as_i64()) {
        out = *fits;
        return true;
    }
    if (n.kind == Kind::U64) {
        return ReaderOps::fail_here(*this, texts::invalid_value(found_number(n), kExpectI64));
    }
    return ReaderOps::fail_here(*this, texts::invalid_type(found_number(n), kExpectI64));
}

bool Reader::read_f64(double& out) {
    Number n;
    if (!ReaderOps::field_number(*this, n, kExpectF64)) return false;
    switch (n.kind) {
        case Kind::U64: out = static_cast<double>(n.u); break;
        case Kind::I64: out = static_cast<double>(n.i); break;
        default: out = n.d; break;
    }
    return true;
}

bool Reader::read_bool(bool& out) {
    const int c = ReaderOps::peek(*this);
    if (c < 0) return ReaderOps::fail_peek(*this, texts::kEofValue);
    if (c == 't') {
        ++cur_;
        out = true;
        return ReaderOps::ident(*this, "rue");
    }
    if (c == 'f') {
        ++cur_;
        out = false;
        return ReaderOps::ident(*this, "alse");
    }
    return ReaderOps::invalid_type(*this, kExpectBool);
}

bool Reader::read_value(Value& out) { return ReaderOps::value(*this, out); }

bool Reader::read_record(const RecordSpec& spec, void* record) {
    return ReaderOps::record(*this, spec, record);
}

bool Reader::read_null(bool& was_null) {
    was_null = ReaderOps::peek(*this) == 'n';
    if (!was_null) return true;
    ++cur_;
    return ReaderOps::ident(*this, "ull");
}

bool Reader::begin_array(std::string_view expected) {
    const int c = ReaderOps::peek(*this);
    if (c < 0) return ReaderOps::fail_peek(*this, texts::kEofValue);
    if (c != '[') return ReaderOps::invalid_type(*this, expected);
    return ReaderOps::enter(*this);
}

bool Reader::next_element_slow(bool& first, bool& more) { return ReaderOps::next_element(*this, first, more); }

bool Reader::end_array() { return ReaderOps::end_array(*this); }

bool Reader::fail_array(std::string message) { return ReaderOps::fail_array(*this, std::move(message)); }
bool Reader::fail_value(std::string message) { return ReaderOps::fail_here(*this, std::move(message)); }

bool Reader::finish() {
    if (ReaderOps::peek(*this) < 0) return true;
    return ReaderOps::fail_peek(*this, texts::kTrailingCharacters);
}

Error Reader::error() const {
    const char* const stop = begin_ + error_at_;
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* p = begin_; p < stop;) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
        if (!nl) break;
        ++line;
        p = static_cast<const char*>(nl) + 1;
        line_start = p;
    }
    return Error{fmt::format(fmt::runtime(texts::kAtPosition), message_, line, stop - line_start)};
}

Expected<Value> parse(std::string_view text) { return decode<Value>(text); }

std::optional<std::string_view> leading_text(std::string_view text, std::string_view key) {
    Reader r(text);
    if (ReaderOps::peek(r) != '{' || !ReaderOps::enter(r)) return std::nullopt;
    bool first = true;
    bool more = false;
    std::string_view found;
    if (!ReaderOps::next_key(r, first, more, found) || !more || found != key) return std::nullopt;
    std::string_view value;
    if (!ReaderOps::colon(r) || r.next() != Next::String || !r.read_plain_string(value)) return std::nullopt;
    return value;
}

}  // namespace tolvan::json
