// Decimal digits from a fixed seed, for tests that read many numbers: the
// same digits on every run.
#pragma once

#include <cstdint>

namespace tolvan::testing {

class DigitSource {
public:
    explicit DigitSource(std::uint64_t seed) : state_(seed) {}

    char next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<char>('0' + (state_ >> 33) % 10);
    }

private:
    std::uint64_t state_;
};

}  // namespace tolvan::testing
