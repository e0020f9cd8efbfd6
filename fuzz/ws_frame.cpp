// Binary WebSocket frames to text: plain UTF-8 passes as it is, gzip is
// inflated (every member, up to the cap), anything else gives no text.
//
// Input: a mode byte, then the payload. With the mode's low bit clear the
// payload is sent as it is; with it set, the payload is first gzipped (in
// one to three members, as the mode says) and must come back whole; one byte
// less of room, or one byte more after the members, is refused. The same
// payload inflated in pieces (their size from the mode) gives the same text,
// and cut short (where, from the mode) gives no more than its whole members.
#include <zlib.h>

#include <algorithm>
#include <expected>
#include <optional>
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

// A compressed body as it arrives over HTTP: in pieces, it inflates to the
// same text; cut short, it is never taken for more than its whole members.
void check_streamed(std::string_view payload, std::string_view text, unsigned mode) {
    using net::StreamInflater;
    const auto inflate = [](std::string_view body, std::size_t piece, std::string& out) {
        StreamInflater inflater(StreamInflater::Coding::Gzip);
        std::optional<net::InflateError> error;
        for (std::size_t at = 0; at < body.size() && !error; at += piece) {
            const auto bytes = body.substr(at, piece);
            error = inflater.feed({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, out,
                                  net::kMaxMessageBytes);
        }
        return error ? error : inflater.finish();
    };
    std::string whole;
    const auto error = inflate(payload, 1 + (mode >> 3) % 17, whole);
    check(!error && whole == text, "gzip in pieces gave another verdict");
    const std::size_t cut = payload.size() * ((mode >> 3) % 8 + 1) / 9;
    std::string part;
    const auto cut_error = inflate(payload.substr(0, cut), payload.size(), part);
    check(cut_error ? *cut_error == net::InflateError::EndsEarly : text.starts_with(part),
          "gzip cut short was taken for more than its whole members");
}

void check_gzipped(std::string_view text, unsigned mode) {
    const unsigned members = 1 + (mode >> 1) % 3;
    std::string payload;
    const std::size_t part = text.size() / members;
    for (unsigned i = 0; i < members; ++i) {
        const std::size_t from = i * part;
        payload += gzip_member(text.substr(from, i + 1 == members ? std::string_view::npos : part));
    }
    check_streamed(payload, text, mode);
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
        check_gzipped(payload, mode);
    }
    return 0;
}
