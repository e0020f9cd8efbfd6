// UTF-8 and text helpers shared by the whole core.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace tolvan {

// Length and code point of the well-formed UTF-8 sequence at text[i], or
// length 0 when the bytes there are malformed (overlong forms, surrogates and
// values beyond U+10FFFF included).
std::pair<std::size_t, char32_t> utf8_sequence_at(std::string_view text, std::size_t i);

// Whether the whole text is well-formed UTF-8, by the same rules.
bool is_valid_utf8(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

// Trims Unicode white space at both ends.
std::string_view trim_whitespace_edges(std::string_view text);
inline std::string_view trim_whitespace(std::string_view text) {
    // Most texts start and end with a printable ASCII character: nothing to
    // trim, and no sequence to decode.
    const auto printable = [](char c) { return c > ' ' && c < 0x7f; };
    if (text.empty() || (printable(text.front()) && printable(text.back()))) return text;
    return trim_whitespace_edges(text);
}

// The longest prefix of at most `max_chars` characters; never splits a UTF-8
// sequence (a malformed byte counts as one character).
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

// Replaces every maximal ill-formed subsequence by U+FFFD (the Unicode
// "substitution of maximal subparts" practice, as Python's errors="replace").
std::string utf8_lossy(std::string_view text);

// ASCII case folding for protocol words (schemes, header names, venue
// codes): only A to Z change; other bytes, non-ASCII letters too, stay.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace tolvan
