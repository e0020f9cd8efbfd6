// What the fuzz targets share: a broken property prints what broke and
// aborts, which libFuzzer reports as a crash and saves the input; and a
// UTF-8 reader written from the Unicode standard's table of well-formed
// byte sequences (Table 3-7), independent of the one under test.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tolvan::fuzz {

[[noreturn]] inline void broken(std::string_view what) {
    fmt::print(stderr, "broken property: {}\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void check(bool ok, std::string_view what) {
    if (!ok) broken(what);
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The body of a target whose checks each take the whole input as text.
inline int check_all(const std::uint8_t* data, std::size_t size,
                     std::initializer_list<void (*)(std::string_view)> checks) {
    for (const auto check_one : checks) check_one(text_of(data, size));
    return 0;
}

// Table 3-7: the first byte picks the range of the second; later bytes are
// 80..BF. Returns how many bytes from `i` agree with some well-formed
// sequence (the maximal subpart, at least 0) and whether they complete one.
struct Utf8Step {
    std::size_t length = 0;
    bool complete = false;
    char32_t code_point = 0;
};

inline Utf8Step utf8_step(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 <= 0x7F) return {1, true, b0};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0, false, 0};
    }
    std::size_t n = 1;
    for (; n < need && i + n < text.size(); ++n) {
        const unsigned char b = byte(i + n);
        const unsigned char low = n == 1 ? lo : 0x80;
        const unsigned char high = n == 1 ? hi : 0xBF;
        if (b < low || b > high) break;
        cp = (cp << 6) | (b & 0x3F);
    }
    return {n, n == need, n == need ? cp : 0};
}

inline bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = utf8_step(text, i);
        if (!step.complete) return false;
        i += step.length;
    }
    return true;
}

}  // namespace tolvan::fuzz
