// Text encodings of bytes used on the wire: hexadecimal, base64 (standard and
// URL-safe) and percent-encoding of query and form text. Bytes are carried as
// std::string_view / std::string (raw octets, not necessarily UTF-8).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tolvan {

// Lower-case hexadecimal, high nibble first.
std::string hex_encode(std::span<const std::uint8_t> bytes);
inline std::string hex_encode(std::string_view bytes) {
    return hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Standard base64 with "=" padding (RFC 4648 section 4).
std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Strict standard base64: length a multiple of four, canonical padding, zero
// unused trailing bits, nothing outside the alphabet (no white space).
// nullopt when the text is not such base64.
std::optional<std::string> base64_decode(std::string_view text);

// Decodes into `out` (resized once to the exact length, so secret bytes are
// never left behind in a discarded buffer). False when the text is invalid;
// `out` may then hold a partial result that the caller must discard.
bool base64_decode_into(std::string_view text, std::string& out);

// URL-safe base64 without padding (RFC 4648 section 5), as used by JWS.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
inline std::string base64url_encode(std::string_view bytes) {
    return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Strict unpadded URL-safe base64: no "=", zero unused trailing bits, no
// length that leaves a lone symbol.
std::optional<std::string> base64url_decode(std::string_view text);

// RFC 3986 percent-encoding: A-Z a-z 0-9 - _ . ~ kept, every other byte as
// %XX with upper-case hex digits (so a space is %20 and "+" is %2B).
std::string percent_encode(std::string_view text);
void append_percent_encoded(std::string& out, std::string_view text);

// One key/value pair of a query string or form body, in sending order.
using QueryPair = std::pair<std::string_view, std::string_view>;

// "k1=v1&k2=v2..." with keys and values percent-encoded, in the given order.
// Signers sign exactly this text, so the request must send it unchanged.
std::string build_query(std::span<const QueryPair> pairs);
inline std::string build_query(std::initializer_list<QueryPair> pairs) {
    return build_query(std::span<const QueryPair>(pairs.begin(), pairs.size()));
}

}  // namespace tolvan
