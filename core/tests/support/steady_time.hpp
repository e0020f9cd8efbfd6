// A steady time for clients under test: it moves only when the test passes
// time or the client waits, and every wait is counted and summed, so a test
// sees whether anything waited.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "exchanges/ws_request.hpp"

namespace tolvan::testing {

class FakeSteadyTime {
public:
    explicit FakeSteadyTime(std::chrono::steady_clock::time_point start = {})
        : state_(std::make_shared<State>(State{start})) {}

    // For a client's requesters (and hub): waits move this time on.
    WsWaitClock clock() const {
        return WsWaitClock{[state = state_] { return state->now; },
                           [state = state_](std::chrono::microseconds pause) {
                               state->now += pause;
                               state->slept += pause;
                               ++state->waits;
                           }};
    }
    // For a hub alone.
    std::function<std::chrono::steady_clock::time_point()> steady() const {
        return [state = state_] { return state->now; };
    }
    void pass(std::chrono::steady_clock::duration span) const { state_->now += span; }
    std::chrono::steady_clock::time_point now() const { return state_->now; }
    std::size_t waits() const { return state_->waits; }
    std::chrono::microseconds slept() const { return state_->slept; }

private:
    struct State {
        std::chrono::steady_clock::time_point now{};
        std::chrono::microseconds slept{0};
        std::size_t waits = 0;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tolvan::testing
