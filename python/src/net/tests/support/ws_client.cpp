#include "support/ws_client.hpp"

#include <dirent.h>
#include <fmt/format.h>

#include <thread>

#include "support/eventually.hpp"

namespace tolvan::net {
namespace {

std::size_t entries_in(const char* dir) {
    std::size_t n = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

}  // namespace

std::size_t thread_count() { return entries_in("/proc/self/task"); }
std::size_t fd_count() { return entries_in("/proc/self/fd"); }

std::size_t baseline_thread_count() {
    std::thread([] {}).join();
    return thread_count();
}

Received receive(WsStream& stream, std::size_t want) {
    Received got;
    eventually([&] {
        while (got.texts.size() < want) {
            auto item = stream.try_recv();
            if (!item) {
                got.error = item.error();
                got.closed = true;
                return true;
            }
            if (!*item) {
                got.closed = !stream.is_open();
                return got.closed;
            }
            got.texts.push_back(std::move(**item));
        }
        return true;
    });
    return got;
}

std::string ending(WsStream& stream) {
    const auto got = receive(stream, std::size_t(-1));
    const std::string last = got.error ? got.error->to_string() : got.closed ? "end" : "open";
    return fmt::format("{} texts, then {}", got.texts.size(), last);
}

}  // namespace tolvan::net
