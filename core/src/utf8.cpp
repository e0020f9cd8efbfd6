#include "utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tolvan {

std::pair<std::size_t, char32_t> utf8_sequence_at(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return {1, b0};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return {0, 0};
    if (text.size() - i < len) return {0, 0};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {len, cp};
}

bool is_valid_utf8(std::string_view text) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    for (std::size_t i = 0; i < text.size();) {
        // Runs of ASCII, the bulk of any reply, eight bytes at a time.
        std::uint64_t word = 0;
        if (text.size() - i >= sizeof word) {
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & kHighBits) == 0) {
                i += sizeof word;
                continue;
            }
        }
        const std::size_t len = utf8_sequence_at(text, i).first;
        if (len == 0) return false;
        i += len;
    }
    return true;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::string_view trim_whitespace_edges(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [len, cp] = utf8_sequence_at(text, begin);
        if (len == 0 || !is_white_space(cp)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence (at most 4 bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto [len, cp] = utf8_sequence_at(text, start);
        if (len != end - start || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0;
    for (std::size_t chars = 0; chars < max_chars && pos < text.size(); ++chars) {
        const std::size_t len = utf8_sequence_at(text, pos).first;
        pos += len == 0 ? 1 : len;
    }
    return text.substr(0, pos);
}

std::string utf8_lossy(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    const std::size_t n = in.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < n) {
        const unsigned char b0 = byte(i);
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        std::size_t len = 1;
        bool ok = true;
        for (std::size_t k = 1; k <= need; ++k) {
            if (i + k >= n) {
                ok = false;
                break;
            }
            const unsigned char b = byte(i + k);
            const unsigned char l = k == 1 ? lo : 0x80;
            const unsigned char h = k == 1 ? hi : 0xBF;
            if (b < l || b > h) {
                ok = false;
                break;
            }
            ++len;
        }
        if (ok) {
            out.append(in.substr(i, len));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += len;
    }
    return out;
}

}  // namespace tolvan
