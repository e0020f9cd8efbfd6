// What a network suite's connections leave behind: threads and descriptors.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "support/eventually.hpp"
#include "support/ws_client.hpp"

namespace tolvan::net {

// The threads and descriptors of this process now; back() waits for them to
// be no more than that again (threads of earlier connections may end
// meanwhile).
struct Baseline {
    std::size_t threads = baseline_thread_count();
    std::size_t fds = fd_count();
    ::testing::AssertionResult back() const {
        if (eventually([&] { return thread_count() <= threads && fd_count() <= fds; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "threads " << thread_count() << " (were " << threads
                                             << "), descriptors " << fd_count() << " (were " << fds << ")";
    }
};

}  // namespace tolvan::net
