#include "inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <string_view>

#include "utf8.hpp"

namespace tolvan::net {
namespace {

bool starts_with_magic(std::span<const unsigned char> bytes) {
    return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

// Owns the inflate state for one payload.
struct Inflater {
    z_stream zs{};
    bool ready = false;
    Inflater() {
        // 16 + window bits: gzip wrapper only, with its CRC and length checked.
        ready = inflateInit2(&zs, 16 + MAX_WBITS) == Z_OK;
    }
    ~Inflater() {
        if (ready) inflateEnd(&zs);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

std::expected<std::string, FrameRefusal> gunzip(std::span<const unsigned char> payload, std::size_t max_bytes) {
    Inflater inflater;
    if (!inflater.ready) return std::unexpected(FrameRefusal::BadGzip);
    z_stream& zs = inflater.zs;
    std::string out;
    std::size_t fed = 0;  // bytes of the payload handed to zlib so far
    auto remaining = [&] { return payload.size() - fed + zs.avail_in; };
    char chunk[16384];
    for (;;) {
        if (zs.avail_in == 0 && fed < payload.size()) {
            // avail_in is 32-bit; feed large payloads in slices.
            const std::size_t n = std::min<std::size_t>(payload.size() - fed, 1u << 30);
            zs.next_in = const_cast<Bytef*>(payload.data() + fed);
            zs.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        // Never ask for more than the cap leaves room for, plus one byte
        // that tells "exactly at the cap" from "past it".
        const std::size_t left = max_bytes - out.size();
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = static_cast<uInt>(left < sizeof chunk ? left + 1 : sizeof chunk);
        const uInt asked = zs.avail_out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t got = asked - zs.avail_out;
        if (got > left) return std::unexpected(FrameRefusal::TooLarge);
        out.append(chunk, got);
        if (rc == Z_STREAM_END) {
            if (remaining() == 0) return out;
            // Another member must follow, whole; anything else spoils the frame.
            const std::size_t at = payload.size() - remaining();
            if (!starts_with_magic(payload.subspan(at)) || inflateReset(&zs) != Z_OK)
                return std::unexpected(FrameRefusal::BadGzip);
            continue;
        }
        if (rc != Z_OK) return std::unexpected(FrameRefusal::BadGzip);
        // All input taken, output space left, and still no member end: cut short.
        if (remaining() == 0 && zs.avail_out != 0) return std::unexpected(FrameRefusal::BadGzip);
    }
}

}  // namespace

std::expected<std::string, FrameRefusal> decode_binary_frame(std::span<const unsigned char> payload,
                                                             std::size_t max_bytes) {
    if (starts_with_magic(payload)) {
        auto text = gunzip(payload, max_bytes);
        if (text && !is_valid_utf8(*text)) return std::unexpected(FrameRefusal::NotText);
        return text;
    }
    if (payload.size() > max_bytes) return std::unexpected(FrameRefusal::TooLarge);
    std::string_view view(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (!is_valid_utf8(view)) return std::unexpected(FrameRefusal::NotText);
    return std::string(view);
}

}  // namespace tolvan::net
