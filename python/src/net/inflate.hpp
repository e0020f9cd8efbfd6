// gzip inflate for the binary frames some venues send, and the text such a
// frame carries. Plain functions of their input: safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace tolvan::net {

// The content of the gzip member (RFC 1952) the payload starts with, its CRC
// and length checked; nothing when that member is damaged or cut short.
std::optional<std::string> gunzip(std::span<const unsigned char> payload);

// Text of a binary frame: a gzip member is inflated; the result (or the
// plain payload) must be valid UTF-8, otherwise the frame has no text.
std::optional<std::string> decode_binary_frame(std::span<const unsigned char> payload);

}  // namespace tolvan::net
