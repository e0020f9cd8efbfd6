// gzip and deflate inflate: the binary frames some venues send, the text such
// a frame carries, and compressed HTTP bodies as they arrive. Plain functions
// and objects of their own: safe from any thread, one object per stream.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvan::net {

// Largest text a frame may inflate to; the cap on received messages too.
constexpr std::size_t kMaxMessageBytes = 16u << 20;

// Appends `data` to `out` unless that would pass `cap` bytes. The buffer
// grows geometrically but never past the cap, so that a capped text never
// holds much more memory than the cap.
bool append_within(std::string& out, std::string_view data, std::size_t cap);

// Why compressed data gave no text.
enum class InflateError {
    Damaged,        // not what the coding says (a wrong header, block or checksum)
    EndsEarly,      // the input ended inside a member, its trailer included
    BytesAfterEnd,  // bytes after the end (gzip: after the last whole member)
    TooLarge,       // inflating would pass the cap
};

// One compressed stream inflated piece by piece, as it arrives. gzip
// (RFC 1952): every member in turn, each one's CRC and length checked.
// deflate (RFC 9110): one zlib stream (RFC 1950), its Adler-32 checked.
class StreamInflater {
public:
    enum class Coding { Gzip, Deflate };

    explicit StreamInflater(Coding coding);
    ~StreamInflater();
    StreamInflater(const StreamInflater&) = delete;
    StreamInflater& operator=(const StreamInflater&) = delete;

    // Inflates the next piece onto `out`, stopping as soon as `out` would
    // pass `cap`, so a small bomb costs no more than the cap. After a
    // failure every call repeats it.
    std::optional<InflateError> feed(std::span<const unsigned char> in, std::string& out, std::size_t cap);

    // At the end of the input: whether the stream ended whole. No input at
    // all is an empty text (a reply without a body).
    std::optional<InflateError> finish();

private:
    std::optional<InflateError> fail(InflateError why);

    Coding coding_;
    z_stream zs_{};
    bool ready_ = false;
    bool started_ = false;  // some input was fed
    bool ended_ = false;    // the last member (or the stream) is complete
    // Magic bytes checked of the current member; the first member's header
    // is zlib's to check.
    std::size_t magic_seen_ = 2;
    std::optional<InflateError> failed_;
};

// Why a payload gave no text.
enum class FrameRefusal {
    NotText,    // the bytes (plain or inflated) are not valid UTF-8
    BadGzip,    // a damaged or cut-short member, or bytes after the last member
    TooLarge,   // inflating would pass the cap
};

// Text of a binary frame. A payload with the gzip magic bytes is inflated as
// a whole gzip stream (StreamInflater) up to `max_bytes`. The text (or the
// plain payload) must be valid UTF-8.
std::expected<std::string, FrameRefusal> decode_binary_frame(std::span<const unsigned char> payload,
                                                             std::size_t max_bytes = kMaxMessageBytes);

}  // namespace tolvan::net
