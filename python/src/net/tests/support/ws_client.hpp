// Driving the real WebSocket connector from the network suites: taking what
// a stream hands over, and counting the threads and descriptors it holds.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "ws.hpp"

namespace tolvan::net {

// Threads and open descriptors of this process.
std::size_t thread_count();
std::size_t fd_count();
// The thread count before a process's first extra thread would include
// helper threads that runtimes (ThreadSanitizer's, for one) start then.
std::size_t baseline_thread_count();

struct Received {
    std::vector<std::string> texts;
    std::optional<ExchangeError> error;
    bool closed = false;  // the stream reported its end
};

// Takes texts until `want` have arrived or the stream has ended (or the
// patience of eventually() has run out).
Received receive(WsStream& stream, std::size_t want);

// The stream's end in one line: "end", "open" or the failure's text form,
// after the number of texts taken before it.
std::string ending(WsStream& stream);

}  // namespace tolvan::net
