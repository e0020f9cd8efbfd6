// The client's timeout as the clocks of the transports take it.
#pragma once

#include <chrono>
#include <cstdint>

#include "error.hpp"

namespace tolvan::net {

inline std::chrono::nanoseconds to_chrono(Duration d) {
    // Far beyond any useful timeout, and far from overflowing the clock.
    constexpr std::uint64_t kMaxSeconds = 100ull * 365 * 24 * 3600;
    if (d.seconds >= kMaxSeconds) return std::chrono::seconds(kMaxSeconds);
    return std::chrono::seconds(d.seconds) + std::chrono::nanoseconds(d.nanos);
}

}  // namespace tolvan::net
