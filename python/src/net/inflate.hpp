// gzip inflate for the binary frames some venues send, and the text such a
// frame carries. Plain functions of their input: safe from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace tolvan::net {

// Largest text a frame may inflate to; the cap on received messages too.
constexpr std::size_t kMaxMessageBytes = 16u << 20;

// Why a payload gave no text.
enum class FrameRefusal {
    NotText,    // the bytes (plain or inflated) are not valid UTF-8
    BadGzip,    // a damaged or cut-short member, or bytes after the last member
    TooLarge,   // inflating would pass the cap
};

// Text of a binary frame. A payload with the gzip magic bytes is inflated:
// every member (RFC 1952) in turn, each one's CRC and length checked, and
// inflating stops as soon as the text would pass `max_bytes`, so a small
// bomb costs no more than the cap. The text (or the plain payload) must be
// valid UTF-8.
std::expected<std::string, FrameRefusal> decode_binary_frame(std::span<const unsigned char> payload,
                                                             std::size_t max_bytes = kMaxMessageBytes);

}  // namespace tolvan::net
