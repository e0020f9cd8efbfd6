// A frame parser's outcome as readable lines (each event's text form, or the
// error), so that a table of frames reads as a diff when a case fails.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "event.hpp"

namespace tolvan::testing {

inline std::vector<std::string> describe(const Result<void>& result, const std::vector<Event>& events) {
    if (!result) return {"error: " + result.error().to_string()};
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(to_text(e));
    return out;
}
inline std::vector<std::string> none() { return {}; }
// A Deserialization failure with `text`.
inline std::vector<std::string> error(std::string_view text) {
    return {"error: " + ExchangeError::deserialization(std::string(text)).to_string()};
}
inline std::vector<std::string> events(std::initializer_list<Event> list) {
    std::vector<std::string> out;
    for (const Event& e : list) out.push_back(to_text(e));
    return out;
}

}  // namespace tolvan::testing
