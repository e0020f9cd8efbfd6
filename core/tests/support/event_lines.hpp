// Events as one line each for the stream suites, so that a mismatch reads as
// a diff; and a frame parser's outcome the same way.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::testing {

inline std::vector<std::string> texts(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(to_text(e));
    return out;
}

inline std::vector<std::string> events(std::initializer_list<Event> list) { return texts(std::vector<Event>(list)); }

// A parser's outcome: the lines of its events, or one line for its error.
inline std::vector<std::string> describe(const Result<void>& result, const std::vector<Event>& events) {
    if (!result) return {"error: " + result.error().to_string()};
    return texts(events);
}
inline std::vector<std::string> none() { return {}; }
// The outcome of a Deserialization failure with `text`.
inline std::vector<std::string> error(std::string_view text) {
    return {"error: " + ExchangeError::deserialization(std::string(text)).to_string()};
}
// The outcome of a failure to read `text` as a decimal.
inline std::vector<std::string> decimal_error(std::string_view text) {
    return {"error: " + parse_decimal(text).error().to_string()};
}

}  // namespace tolvan::testing
