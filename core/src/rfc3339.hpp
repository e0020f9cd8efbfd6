// Times written as RFC 3339 date-times ("2023-02-09T20:32:50.714964855Z").
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvan {

// Milliseconds since the Unix epoch of a full RFC 3339 date-time: date, "T"
// (or "t"), time with an optional fraction of any length (cut to whole
// milliseconds, never rounded), and "Z" (or "z") or a "+hh:mm" / "-hh:mm"
// offset. Fields are range-checked (day against its month, leap years
// included; second 60 is a leap second). nullopt for anything else,
// surrounding text included.
std::optional<std::int64_t> rfc3339_millis(std::string_view text);

}  // namespace tolvan
