// What the stream frame parsers of the venue targets must give: events, each
// with a text form, or nothing, or a Deserialization error; never another
// failure.
#pragma once

#include <string_view>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "support.hpp"

namespace tolvan::fuzz {

inline void check_parsed(const Result<void>& parsed, const std::vector<Event>& events, std::string_view what) {
    if (!parsed) {
        check(parsed.error().kind() == ExchangeError::Kind::Deserialization,
              fmt::format("{} failed as {:?}", what, parsed.error().to_string()));
        return;
    }
    for (const Event& event : events) (void)to_text(event);
}

}  // namespace tolvan::fuzz
