#include "inflate.hpp"

#include <algorithm>
#include <bit>

#include "utf8.hpp"

namespace tolvan::net {

namespace {
constexpr unsigned char kGzipMagic[2] = {0x1F, 0x8B};
}  // namespace

bool append_within(std::string& out, std::string_view data, std::size_t cap) {
    if (data.size() > cap || out.size() > cap - data.size()) return false;
    const std::size_t need = out.size() + data.size();
    if (need > out.capacity()) {
        // Powers of two, clamped at the cap, so the last step copies at most
        // half the cap. std::string's own growth (and reserve on a string that
        // holds text) may double past any size asked for; a fresh string
        // reserves exactly.
        std::string grown;
        grown.reserve(std::min(std::bit_ceil(std::max(need, out.capacity() * 2)), cap));
        grown.append(out);
        out.swap(grown);
    }
    out.append(data);
    return true;
}

StreamInflater::StreamInflater(Coding coding) : coding_(coding) {
    // 16 + window bits: the gzip wrapper only; plain window bits: zlib's.
    const int window = coding == Coding::Gzip ? 16 + MAX_WBITS : MAX_WBITS;
    ready_ = inflateInit2(&zs_, window) == Z_OK;
}

StreamInflater::~StreamInflater() {
    if (ready_) inflateEnd(&zs_);
}

std::optional<InflateError> StreamInflater::fail(InflateError why) {
    failed_ = why;
    return failed_;
}

std::optional<InflateError> StreamInflater::feed(std::span<const unsigned char> in, std::string& out,
                                                 std::size_t cap) {
    if (failed_) return failed_;
    if (!ready_) return fail(InflateError::Damaged);
    std::size_t used = 0;      // bytes of `in` zlib has taken
    std::size_t magic_at = 0;  // where the next unchecked magic byte is
    char chunk[16384];
    for (;;) {
        if (ended_) {
            if (used == in.size()) return std::nullopt;
            // Only gzip has members after members; zlib rejects anything
            // else that follows as a damaged header.
            if (coding_ != Coding::Gzip) return fail(InflateError::BytesAfterEnd);
            if (inflateReset(&zs_) != Z_OK) return fail(InflateError::Damaged);
            ended_ = false;
            magic_seen_ = 0;
            magic_at = used;
        }
        // What follows a member must be another one: bytes without the magic
        // are left over, not damage. The magic may come split across pieces.
        for (; magic_seen_ < 2 && magic_at < in.size(); ++magic_seen_, ++magic_at) {
            if (in[magic_at] != kGzipMagic[magic_seen_]) return fail(InflateError::BytesAfterEnd);
        }
        if (used < in.size()) started_ = true;
        // avail_in is 32-bit; large pieces go in slices.
        const std::size_t given = std::min<std::size_t>(in.size() - used, 1u << 30);
        zs_.next_in = const_cast<Bytef*>(in.data() + used);
        zs_.avail_in = static_cast<uInt>(given);
        // Never ask for more than the cap leaves room for, plus one byte that
        // tells "exactly at the cap" from "past it".
        const std::size_t left = cap - std::min(cap, out.size());
        zs_.next_out = reinterpret_cast<Bytef*>(chunk);
        zs_.avail_out = static_cast<uInt>(left < sizeof chunk ? left + 1 : sizeof chunk);
        const uInt asked = zs_.avail_out;
        const int rc = inflate(&zs_, Z_NO_FLUSH);
        used += given - zs_.avail_in;
        const std::size_t got = asked - zs_.avail_out;
        if (got > left || !append_within(out, {chunk, got}, cap)) return fail(InflateError::TooLarge);
        if (rc == Z_STREAM_END) {
            ended_ = true;
            continue;
        }
        // Z_BUF_ERROR: nothing more can be done until more input comes.
        if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(InflateError::Damaged);
        if (used == in.size() && zs_.avail_out != 0) return std::nullopt;
    }
}

std::optional<InflateError> StreamInflater::finish() {
    if (failed_) return failed_;
    if (started_ && !ended_) return fail(InflateError::EndsEarly);
    return std::nullopt;
}

namespace {

bool starts_with_magic(std::span<const unsigned char> bytes) {
    return bytes.size() >= 2 && bytes[0] == kGzipMagic[0] && bytes[1] == kGzipMagic[1];
}

}  // namespace

std::expected<std::string, FrameRefusal> decode_binary_frame(std::span<const unsigned char> payload,
                                                             std::size_t max_bytes) {
    if (starts_with_magic(payload)) {
        StreamInflater inflater(StreamInflater::Coding::Gzip);
        std::string text;
        auto error = inflater.feed(payload, text, max_bytes);
        if (!error) error = inflater.finish();
        if (error) return std::unexpected(error == InflateError::TooLarge ? FrameRefusal::TooLarge : FrameRefusal::BadGzip);
        if (!is_valid_utf8(text)) return std::unexpected(FrameRefusal::NotText);
        return text;
    }
    if (payload.size() > max_bytes) return std::unexpected(FrameRefusal::TooLarge);
    std::string_view view(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (!is_valid_utf8(view)) return std::unexpected(FrameRefusal::NotText);
    return std::string(view);
}

}  // namespace tolvan::net
