// The fixed texts of the JSON module, kept in one place. Users read them
// inside "deserialization error: {}", so their wording is part of the
// behaviour.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvan::json::texts {

// Syntax failures of the reader.
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
// A view member (std::string_view, Raw) met in a dynamic value.
inline constexpr std::string_view kViewFromValue = "a view into JSON text cannot be taken from a dynamic value";

// Templates (fmt syntax).
inline constexpr std::string_view kAtPosition = "{} at line {} column {}";
inline constexpr std::string_view kMissingField = "missing field `{}`";
inline constexpr std::string_view kDuplicateField = "duplicate field `{}`";
inline constexpr std::string_view kInvalidType = "invalid type: {}, expected {}";
inline constexpr std::string_view kInvalidValue = "invalid value: {}, expected {}";
inline constexpr std::string_view kInvalidLength = "invalid length {}, expected {}";
inline constexpr std::string_view kStruct = "struct {}";
inline constexpr std::string_view kStructWithElements = "struct {} with {} elements";
inline constexpr std::string_view kStructWithElement = "struct {} with {} element";

// Descriptions of the value found.
inline constexpr std::string_view kFoundString = "string ";
inline constexpr std::string_view kFoundInteger = "integer `{}`";
inline constexpr std::string_view kFoundFloat = "floating point `{}`";
inline constexpr std::string_view kFoundBool = "boolean `{}`";
inline constexpr std::string_view kFoundNull = "unit value";
inline constexpr std::string_view kFoundArray = "sequence";
inline constexpr std::string_view kFoundObject = "map";

// Builders of the descriptions, for values seen in text or held in a Value.
std::string found_string(std::string_view text);
std::string found_u64(std::uint64_t n);
std::string found_i64(std::int64_t n);
std::string found_f64(double d);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string struct_text(std::string_view name);
std::string struct_array_text(std::string_view name, std::size_t fields);

}  // namespace tolvan::json::texts
