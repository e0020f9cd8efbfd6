// Binary WebSocket frames to text: plain UTF-8 passes as it is, gzip is
// inflated (every member, up to the cap), anything else gives no text.
//
// Input: a mode byte, then the payload. With the mode's low bit clear the
// payload is sent as it is; with it set, the payload is first gzipped (in
// one to three members, as the mode says) and must come back whole; one byte
// less of room, or one byte more after the members, is refused.
#include <zlib.h>

#include <algorithm>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "support.hpp"
#include "inflate.hpp"

namespace tolvan::fuzz {
namespace {

std::string gzip_member(std::string_view text) {
    z_stream zs{};
    check(deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK, "deflateInit2");
    std::string out(deflateBound(&zs, text.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    check(deflate(&zs, Z_FINISH) == Z_STREAM_END, "deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::expected<std::string, net::FrameRefusal> decode(std::string_view payload,
                                                     std::size_t cap = net::kMaxMessageBytes) {
    return net::decode_binary_frame(
        std::span(reinterpret_cast<const unsigned char*>(payload.data()), payload.size()), cap);
}

void check_raw(std::string_view payload) {
    const auto text = decode(payload);
    if (text) check(valid_utf8(*text), "frame gave text that is not UTF-8");
    if (payload.starts_with("\x1f\x8b")) return;
    const bool utf8 = valid_utf8(payload);
    check(text.has_value() == utf8, utf8 ? "plain UTF-8 frame gave no text" : "invalid UTF-8 frame gave text");
    if (text) check(*text == payload, "plain frame changed");
}

void check_gzipped(std::string_view text, unsigned members) {
    std::string payload;
    const std::size_t part = text.size() / members;
    for (unsigned i = 0; i < members; ++i) {
        const std::size_t from = i * part;
        payload += gzip_member(text.substr(from, i + 1 == members ? std::string_view::npos : part));
    }
    const auto got = decode(payload);
    if (!valid_utf8(text)) {
        check(!got, "gzip of invalid UTF-8 gave text");
        return;
    }
    check(got.has_value(), fmt::format("gzip in {} members gave no text", members));
    check(*got == text, fmt::format("gzip in {} members gave other text", members));
    if (!text.empty()) {
        const auto capped = decode(payload, text.size() - 1);
        check(!capped && capped.error() == net::FrameRefusal::TooLarge, "gzip past the cap was not refused");
    }
    const auto trailing = decode(payload + '\0');
    check(!trailing && trailing.error() == net::FrameRefusal::BadGzip, "a byte after the members was not refused");
}

}  // namespace
}  // namespace tolvan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvan::fuzz;
    if (size == 0) return 0;
    const unsigned mode = data[0];
    const std::string_view payload = text_of(data + 1, size - 1);
    if ((mode & 1) == 0) {
        check_raw(payload);
    } else {
        check_gzipped(payload, 1 + (mode >> 1) % 3);
    }
    return 0;
}
