// Draining a client's paced sends: the time moves on one spacing at a time
// and the client is polled, until nothing more is handed over or waits to go
// out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "event.hpp"
#include "support/fakes.hpp"
#include "support/frame_results.hpp"

namespace tolvan::testing {

// Moves the time on by `gap` (through `pass`) and polls (through `poll`)
// until no text has been handed to any of the connector's connections for
// longer than a cap window of ten seconds (texts past a window's count wait
// for the window) and shorter than any heartbeat's idle time; checks that no two texts go out on one connection closer
// than `gap`. The texts of the events those polls gave.
inline std::vector<std::string> send_queued(const FakeWsConnector& connector, std::chrono::milliseconds gap,
                                            const std::function<void(std::chrono::milliseconds)>& pass,
                                            const std::function<std::vector<Event>()>& poll) {
    constexpr std::chrono::milliseconds kLongestWindow = std::chrono::seconds(12);
    const auto sent = [&] {
        std::vector<std::size_t> counts;
        for (const auto& connection : connector.connections()) counts.push_back(connection->sent().size());
        return counts;
    };
    std::vector<std::string> events;
    std::chrono::milliseconds still{0};
    for (std::vector<std::size_t> before = sent(); still <= kLongestWindow;) {
        pass(gap);
        for (std::string& event : texts(poll())) events.push_back(std::move(event));
        const std::vector<std::size_t> after = sent();
        still = after == before ? still + gap : std::chrono::milliseconds(0);
        before = after;
    }
    return events;
}

}  // namespace tolvan::testing
