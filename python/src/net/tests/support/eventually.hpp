// Waiting, in the network suites, for what a peer process or a connection
// thread does.
#pragma once

#include <chrono>
#include <thread>

namespace tolvan::net {

// Upper bound for anything a peer or a connection thread has to do; a guard
// against hanging, not a measure of speed.
inline constexpr std::chrono::seconds kPatience{20};

// True once `condition` holds (polled every millisecond), false if it does
// not within kPatience.
template <class F>
bool eventually(F&& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tolvan::net
