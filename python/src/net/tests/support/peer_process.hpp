// A loopback peer for the network suites: a Python script from the tests
// folder run as a child process. Every such script prints its ports on its
// first line; the scripts that report what they saw print one line per event.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::net {

class PeerProcess {
public:
    // Runs `script` (a file in the tests folder) with `args` and waits for
    // the line with its ports.
    explicit PeerProcess(std::string script, std::vector<std::string> args = {});
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    // Closing stdin lets the scripts that watch it end on their own; the
    // others serve until terminated.
    ~PeerProcess();

    // The i-th number on the first line, or 0 if the peer did not start.
    int port(std::size_t i = 0) const { return i < ports_.size() ? ports_[i] : 0; }

    // True once the peer has printed this exact line (now or before).
    bool saw(std::string_view line);
    // True if the peer has printed this exact line by now; never waits.
    bool saw_by_now(std::string_view line);

private:
    // Takes in what the peer printed within `timeout_ms`.
    void read_some(int timeout_ms);

    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    bool ended_ = false;  // the peer closed its stdout
    std::string partial_;
    std::vector<std::string> lines_;
    std::vector<int> ports_;
};

}  // namespace tolvan::net
