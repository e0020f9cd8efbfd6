// Draining a client's paced sends: the time moves on one spacing at a time
// and the client is polled, until nothing more leaves.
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
// while texts still leave any of the connector's connections, never two on
// one connection in a poll; the texts of the events those polls gave.
inline std::vector<std::string> send_queued(const FakeWsConnector& connector, std::chrono::milliseconds gap,
                                            const std::function<void(std::chrono::milliseconds)>& pass,
                                            const std::function<std::vector<Event>()>& poll) {
    const auto sent = [&] {
        std::vector<std::size_t> counts;
        for (const auto& connection : connector.connections()) counts.push_back(connection->sent().size());
        return counts;
    };
    std::vector<std::string> events;
    for (std::vector<std::size_t> before = sent();;) {
        pass(gap);
        for (std::string& event : texts(poll())) events.push_back(std::move(event));
        const std::vector<std::size_t> after = sent();
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_LE(after[i], before[i] + 1) << "two texts closer than the gap";
        }
        if (after == before) return events;
        before = after;
    }
}

}  // namespace tolvan::testing
