#include "inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <string_view>

#include "utf8.hpp"

namespace tolvan::net {

std::optional<std::string> gunzip(std::span<const unsigned char> payload) {
    z_stream zs{};
    // 16 + window bits: gzip wrapper only, with its CRC and length checked.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    std::string out;
    zs.next_in = const_cast<Bytef*>(payload.data());
    std::size_t fed = 0;
    int rc = Z_OK;
    char chunk[16384];
    while (rc == Z_OK) {
        if (zs.avail_in == 0 && fed < payload.size()) {
            // avail_in is 32-bit; feed large payloads in slices.
            const std::size_t n = std::min<std::size_t>(payload.size() - fed, 1u << 30);
            zs.next_in = const_cast<Bytef*>(payload.data() + fed);
            zs.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - zs.avail_out);
        // Input used up without the member's end: truncated.
        if (rc == Z_OK && zs.avail_in == 0 && fed == payload.size() && zs.avail_out != 0) rc = Z_BUF_ERROR;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

std::optional<std::string> decode_binary_frame(std::span<const unsigned char> payload) {
    if (payload.size() >= 2 && payload[0] == 0x1F && payload[1] == 0x8B) {
        auto text = gunzip(payload);
        if (!text || !is_valid_utf8(*text)) return std::nullopt;
        return text;
    }
    std::string_view view(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (!is_valid_utf8(view)) return std::nullopt;
    return std::string(view);
}

}  // namespace tolvan::net
