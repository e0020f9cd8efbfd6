#include "http.hpp"

#include <chrono>

namespace tolvan {

std::string_view verb(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "GET";
        case HttpMethod::Post: return "POST";
        case HttpMethod::Put: return "PUT";
        case HttpMethod::Patch: return "PATCH";
        case HttpMethod::Delete: return "DELETE";
    }
    return {};
}

std::string_view variant_name(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "Get";
        case HttpMethod::Post: return "Post";
        case HttpMethod::Put: return "Put";
        case HttpMethod::Patch: return "Patch";
        case HttpMethod::Delete: return "Delete";
    }
    return {};
}

std::uint64_t system_clock_millis() {
    return epoch_millis(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch()));
}

std::uint64_t epoch_millis(std::chrono::nanoseconds since_epoch) {
    const auto ns = since_epoch.count();
    if (ns < 0) throw BrokenInvariant("system clock is before the Unix epoch");
    // Whole seconds times 1000 plus the sub-second part in whole milliseconds.
    const auto secs = static_cast<std::uint64_t>(ns / 1'000'000'000);
    const auto sub_ns = static_cast<std::uint64_t>(ns % 1'000'000'000);
    return secs * 1000 + sub_ns / 1'000'000;
}

Clock system_clock() { return [] { return system_clock_millis(); }; }

}  // namespace tolvan
