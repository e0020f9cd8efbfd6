// What a stream frame parser gave, as readable lines (each event's text, or
// the error that dropped the frame), so that a table of frames reads its
// mismatches as a diff; and the expected lines, written the same way.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "decimal.hpp"
#include "error.hpp"
#include "event.hpp"
#include "exchanges/helpers.hpp"
#include "model.hpp"

namespace tolvan::testing {

inline Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }
inline Symbol sym(std::string_view base, std::string_view quote) { return Symbol::make(base, quote); }

// Each event's text, in order.
inline std::vector<std::string> texts(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(to_text(e));
    return out;
}

inline std::vector<std::string> describe(const Result<void>& result, const std::vector<Event>& events) {
    if (!result) return {"error: " + result.error().to_string()};
    return texts(events);
}
inline std::vector<std::string> none() { return {}; }
// A frame dropped with Deserialization `text`.
inline std::vector<std::string> error(std::string_view text) {
    return {"error: " + ExchangeError::deserialization(std::string(text)).to_string()};
}
// A frame dropped by parse_decimal's refusal of `text`.
inline std::vector<std::string> decimal_error(std::string_view text) {
    return {"error: " + parse_decimal(text).error().to_string()};
}
inline std::vector<std::string> events(std::initializer_list<Event> list) { return texts(std::vector<Event>(list)); }

}  // namespace tolvan::testing
