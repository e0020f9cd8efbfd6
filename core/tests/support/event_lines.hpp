// Stream events as readable lines, so that a mismatch between what a parser
// or a poll gave and what was expected reads as a diff.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "event.hpp"

namespace tolvan::testing {

inline std::vector<std::string> texts(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(to_text(e));
    return out;
}
inline std::vector<std::string> events(std::initializer_list<Event> list) { return texts(std::vector<Event>(list)); }

// A frame parser's outcome: its events, or its error alone.
inline std::vector<std::string> describe(const Result<void>& result, const std::vector<Event>& events) {
    if (!result) return {"error: " + result.error().to_string()};
    return texts(events);
}
inline std::vector<std::string> none() { return {}; }
// The line of a frame dropped with Deserialization `text`.
inline std::vector<std::string> error(std::string_view text) {
    return {"error: " + ExchangeError::deserialization(std::string(text)).to_string()};
}

}  // namespace tolvan::testing
