// The wire encodings over arbitrary bytes: percent-encoding and query
// strings (only unreserved characters or upper-case %XX, decoding back to
// the input), hexadecimal and both base64 forms (round trips, and a decoded
// text is the canonical encoding of what it gave), and the UTF-8 helpers
// (sequences as the Unicode standard defines them, prefixes that never cut a
// sequence, replacement of ill-formed parts).
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoding.hpp"
#include "support.hpp"
#include "utf8.hpp"

namespace tolvan::fuzz {
namespace {

bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

int upper_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes text made only of unreserved characters and %XX with upper-case
// digits, where %XX never stands for an unreserved character; anything else
// breaks the property.
std::string percent_decode(std::string_view encoded) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (unreserved(c)) {
            out.push_back(c);
            continue;
        }
        check(c == '%', fmt::format("{:?} holds a character that is neither unreserved nor %XX", encoded));
        check(i + 2 < encoded.size(), fmt::format("{:?} ends inside a %XX", encoded));
        const int hi = upper_hex_digit(encoded[i + 1]);
        const int lo = upper_hex_digit(encoded[i + 2]);
        check(hi >= 0 && lo >= 0, fmt::format("{:?} holds %XX without two upper-case hex digits", encoded));
        const char byte = static_cast<char>(hi * 16 + lo);
        check(!unreserved(byte), fmt::format("{:?} encodes an unreserved character", encoded));
        out.push_back(byte);
        i += 2;
    }
    return out;
}

void check_percent(std::string_view input) {
    const std::string encoded = percent_encode(input);
    check(percent_decode(encoded) == input, "percent-encoding does not decode back");
    std::string appended = "k=";
    append_percent_encoded(appended, input);
    check(appended == "k=" + encoded, "appending encodes differently");

    // Lines of key TAB value as query pairs.
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = input.find('\n', start);
        lines.push_back(input.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::vector<QueryPair> pairs;
    for (const std::string_view line : lines) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            pairs.emplace_back(line, std::string_view());
        } else {
            pairs.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        }
    }
    const std::string query = build_query(pairs);
    std::vector<std::pair<std::string, std::string>> read;
    for (std::size_t start = 0;;) {
        const std::size_t end = query.find('&', start);
        const std::string_view part =
            std::string_view(query).substr(start, end == std::string::npos ? end : end - start);
        const std::size_t eq = part.find('=');
        check(eq != std::string_view::npos, fmt::format("query {:?} has a pair without '='", query));
        read.emplace_back(percent_decode(part.substr(0, eq)), percent_decode(part.substr(eq + 1)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    check(read.size() == pairs.size(), fmt::format("query {:?} does not hold its {} pairs", query, pairs.size()));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        check(read[i].first == pairs[i].first && read[i].second == pairs[i].second,
              fmt::format("query {:?} changes pair {}", query, i));
    }
}

void check_hex(std::string_view input) {
    const std::string hex = hex_encode(input);
    check(hex.size() == 2 * input.size(), "hex length");
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto digit = [](char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; };
        const std::string_view pair = std::string_view(hex).substr(2 * i, 2);
        check(pair.find_first_not_of("0123456789abcdef") == std::string_view::npos, "hex digits not lower-case");
        check(static_cast<char>(digit(pair[0]) * 16 + digit(pair[1])) == input[i], "hex does not decode back");
    }
}

void check_base64(std::string_view input) {
    const std::string standard = base64_encode(input);
    check(base64_decode(standard) == input, "base64 does not decode back");
    const std::string url = base64url_encode(input);
    check(base64url_decode(url) == input, "base64url does not decode back");
    check(url.find_first_of("+/=") == std::string::npos, "base64url holds +, / or =");

    // The input as base64 text: strict decoding accepts only canonical text.
    const auto decoded = base64_decode(input);
    if (decoded) check(base64_encode(*decoded) == input, "base64 accepted a non-canonical text");
    std::string into;
    const bool ok = base64_decode_into(input, into);
    check(ok == decoded.has_value() && (!ok || into == *decoded), "the two base64 decoders disagree");
    if (const auto url_decoded = base64url_decode(input)) {
        check(base64url_encode(*url_decoded) == input, "base64url accepted a non-canonical text");
    }
}

void check_utf8(std::string_view input) {
    // Character by character: a well-formed sequence, or one ill-formed byte.
    std::vector<std::size_t> boundaries = {0};
    for (std::size_t i = 0; i < input.size();) {
        const Utf8Step step = utf8_step(input, i);
        const auto [length, code_point] = utf8_sequence_at(input, i);
        if (step.complete) {
            check(length == step.length && code_point == step.code_point,
                  fmt::format("sequence at {} read as {} bytes U+{:X}", i, length, static_cast<std::uint32_t>(code_point)));
            i += step.length;
        } else {
            check(length == 0, fmt::format("ill-formed bytes at {} read as a sequence", i));
            ++i;
        }
        boundaries.push_back(i);
    }
    const std::size_t characters = boundaries.size() - 1;
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, characters / 2, characters,
                                characters + 1}) {
        const std::string_view prefix = utf8_prefix(input, n);
        const std::size_t expected = boundaries[std::min(n, characters)];
        check(prefix.data() == input.data() && prefix.size() == expected,
              fmt::format("prefix of {} characters has {} bytes, not {}", n, prefix.size(), expected));
    }

    // Each maximal ill-formed subpart becomes one U+FFFD.
    std::string replaced;
    for (std::size_t i = 0; i < input.size();) {
        const Utf8Step step = utf8_step(input, i);
        if (step.complete) {
            replaced.append(input.substr(i, step.length));
        } else {
            replaced += "\xEF\xBF\xBD";
        }
        i += std::max<std::size_t>(step.length, 1);
    }
    check(utf8_lossy(input) == replaced, "ill-formed parts replaced otherwise than the standard's practice");
}

}  // namespace
}  // namespace tolvan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvan::fuzz;
    return check_all(data, size, {check_percent, check_hex, check_base64, check_utf8});
}
