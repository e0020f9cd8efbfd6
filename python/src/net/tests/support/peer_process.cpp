#include "support/peer_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "support/eventually.hpp"

extern char** environ;

namespace tolvan::net {
namespace {

// The numbers among the words of `line`.
std::vector<int> numbers_in(std::string_view line) {
    std::vector<int> numbers;
    while (!line.empty()) {
        const auto space = line.find(' ');
        const auto word = line.substr(0, space);
        int n = 0;
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
        if (ec == std::errc() && end == word.data() + word.size()) numbers.push_back(n);
        line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    return numbers;
}

}  // namespace

PeerProcess::PeerProcess(std::string script, std::vector<std::string> args) {
    args.insert(args.begin(), {TOLVAN_PYTHON, std::string(TOLVAN_NET_TEST_DIR) + "/" + script});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) {
        pid_ = -1;
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (lines_.empty() && !ended_ && std::chrono::steady_clock::now() < deadline) read_some(100);
    if (!lines_.empty()) ports_ = numbers_in(lines_.front());
}

PeerProcess::~PeerProcess() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
}

bool PeerProcess::saw(std::string_view line) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::find(lines_.begin(), lines_.end(), line) == lines_.end()) {
        if (ended_ || std::chrono::steady_clock::now() > deadline) return false;
        read_some(100);
    }
    return true;
}

bool PeerProcess::saw_by_now(std::string_view line) {
    for (std::size_t before = lines_.size() + 1; before != lines_.size() && !ended_;) {
        before = lines_.size();
        read_some(0);
    }
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

void PeerProcess::read_some(int timeout_ms) {
    pollfd p{stdout_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char buf[4096];
    const auto n = read(stdout_, buf, sizeof buf);
    if (n == 0) ended_ = true;
    if (n <= 0) return;
    partial_.append(buf, static_cast<std::size_t>(n));
    for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
    }
}

}  // namespace tolvan::net
