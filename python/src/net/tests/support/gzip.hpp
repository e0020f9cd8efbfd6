// gzip for tests of what the connection layer inflates: frames as a venue
// compresses them.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvan::net::testing {

// One gzip member of `text` repeated `times`, streamed, so that a bomb of
// any inflated size costs only its compressed bytes here.
inline std::string gzip(std::string_view text, std::size_t times = 1) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out;
    char chunk[16384];
    for (std::size_t i = 0; i <= times; ++i) {
        const bool last = i == times;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(last ? "" : text.data()));
        zs.avail_in = last ? 0 : static_cast<uInt>(text.size());
        do {
            zs.next_out = reinterpret_cast<Bytef*>(chunk);
            zs.avail_out = sizeof chunk;
            deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(chunk, sizeof chunk - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    return out;
}

}  // namespace tolvan::net::testing
