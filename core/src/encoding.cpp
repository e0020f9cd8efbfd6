#include "encoding.hpp"

#include <array>

namespace tolvan {
namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kBase64Standard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Symbol value per byte, -1 for bytes outside the alphabet ("=" included).
using DecodeTable = std::array<std::int8_t, 256>;

constexpr DecodeTable make_decode_table(const char (&alphabet)[65]) {
    DecodeTable table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr DecodeTable kDecodeStandard = make_decode_table(kBase64Standard);
constexpr DecodeTable kDecodeUrl = make_decode_table(kBase64Url);

constexpr std::array<bool, 256> make_unreserved_table() {
    std::array<bool, 256> table{};
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    table['-'] = table['_'] = table['.'] = table['~'] = true;
    return table;
}

constexpr std::array<bool, 256> kUnreserved = make_unreserved_table();

std::string encode_base64(std::span<const std::uint8_t> in, const char* alphabet, bool pad) {
    std::string out;
    const std::size_t full = in.size() / 3;
    const std::size_t rest = in.size() % 3;
    out.reserve(full * 4 + (rest == 0 ? 0 : (pad ? 4 : rest + 1)));
    const std::uint8_t* p = in.data();
    for (std::size_t i = 0; i < full; ++i, p += 3) {
        const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    if (rest == 1) {
        out.push_back(alphabet[p[0] >> 2]);
        out.push_back(alphabet[(p[0] & 3) << 4]);
        if (pad) out.append("==");
    } else if (rest == 2) {
        out.push_back(alphabet[p[0] >> 2]);
        out.push_back(alphabet[((p[0] & 3) << 4) | (p[1] >> 4)]);
        out.push_back(alphabet[(p[1] & 15) << 2]);
        if (pad) out.push_back('=');
    }
    return out;
}

// Shared strict decoder. With `padded`, the text must be whole quads and the
// last one may end in "=" or "=="; without, "=" is refused and the length
// alone tells how many bytes the last group holds. In both forms the bits of
// the last symbol that carry no data must be zero, so every byte string has
// exactly one accepted text.
bool decode_base64(std::string_view text, const DecodeTable& table, bool padded, std::string& out) {
    std::size_t symbols = text.size();
    if (padded) {
        if (text.size() % 4 != 0) return false;
        if (symbols > 0 && text[symbols - 1] == '=') --symbols;
        if (symbols > 0 && text[symbols - 1] == '=') --symbols;
        // A "=" anywhere else fails the table lookup below.
    }
    const std::size_t tail = symbols % 4;
    if (tail == 1) return false;
    out.resize(symbols / 4 * 3 + (tail == 0 ? 0 : tail - 1));

    auto value = [&](std::size_t i) -> int { return table[static_cast<unsigned char>(text[i])]; };
    char* dst = out.data();
    std::size_t i = 0;
    for (; i + 4 <= symbols; i += 4) {
        const int a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
        if ((a | b | c | d) < 0) return false;
        const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
        *dst++ = static_cast<char>(v >> 16);
        *dst++ = static_cast<char>(v >> 8);
        *dst++ = static_cast<char>(v);
    }
    if (tail == 2) {
        const int a = value(i), b = value(i + 1);
        if ((a | b) < 0 || (b & 15) != 0) return false;
        *dst++ = static_cast<char>((a << 2) | (b >> 4));
    } else if (tail == 3) {
        const int a = value(i), b = value(i + 1), c = value(i + 2);
        if ((a | b | c) < 0 || (c & 3) != 0) return false;
        *dst++ = static_cast<char>((a << 2) | (b >> 4));
        *dst++ = static_cast<char>(((b & 15) << 4) | (c >> 2));
    }
    return true;
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    std::string out(bytes.size() * 2, '\0');
    char* dst = out.data();
    for (std::uint8_t b : bytes) {
        *dst++ = kHexLower[b >> 4];
        *dst++ = kHexLower[b & 15];
    }
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return encode_base64(bytes, kBase64Standard, true);
}

bool base64_decode_into(std::string_view text, std::string& out) {
    return decode_base64(text, kDecodeStandard, true, out);
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    if (!decode_base64(text, kDecodeStandard, true, out)) return std::nullopt;
    return out;
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return encode_base64(bytes, kBase64Url, false);
}

std::optional<std::string> base64url_decode(std::string_view text) {
    std::string out;
    if (!decode_base64(text, kDecodeUrl, false, out)) return std::nullopt;
    return out;
}

void append_percent_encoded(std::string& out, std::string_view text) {
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (kUnreserved[b]) {
            out.push_back(ch);
        } else {
            const char escaped[3] = {'%', kHexUpper[b >> 4], kHexUpper[b & 15]};
            out.append(escaped, 3);
        }
    }
}

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_percent_encoded(out, text);
    return out;
}

std::string build_query(std::span<const QueryPair> pairs) {
    std::size_t estimate = 0;
    for (const auto& [key, value] : pairs) estimate += key.size() + value.size() + 2;
    std::string out;
    out.reserve(estimate);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& [key, value] = pairs[i];
        if (i > 0) out.push_back('&');
        append_percent_encoded(out, key);
        out.push_back('=');
        append_percent_encoded(out, value);
    }
    return out;
}

}  // namespace tolvan
