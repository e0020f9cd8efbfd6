// Runs of ASCII digits read eight bytes at a time, for the readers on the
// stream-frame hot path (JSON numbers, exact decimals). Callers make sure
// that eight bytes are there to read.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tolvan::digits {

// The eight bytes at p as one word, the first byte lowest.
inline std::uint64_t load8(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap64(word);
    return word;
}

// How many bytes of the word, from the first, are ASCII digits (0 to 8). A
// byte is a digit when its high nibble is 3 and adding 6 keeps it so; a carry
// out of a byte above 0xf9 only reaches later bytes, past the first that is
// no digit.
inline unsigned leading(std::uint64_t word) {
    constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ULL;
    const std::uint64_t odd =
        ((word & kHighNibbles) | (((word + 0x0606060606060606ULL) & kHighNibbles) >> 4)) ^ 0x3333333333333333ULL;
    return odd == 0 ? 8 : static_cast<unsigned>(std::countr_zero(odd)) / 8;
}

// The number the first n (1 to 8) bytes of the word spell, all digits: they
// move to the top of the word behind zeros, and three multiplications join
// digits into pairs, pairs into fours and fours into the eight.
inline std::uint64_t value(std::uint64_t word, unsigned n) {
    word -= 0x3030303030303030ULL;
    if (n < 8) word <<= 8 * (8 - n);
    word = word * 10 + (word >> 8);
    return (((word & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
            (((word >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
           32;
}

inline constexpr std::uint64_t kPow10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

}  // namespace tolvan::digits
