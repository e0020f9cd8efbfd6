// Structured logging facade: events with a target, a level, a message and
// named fields. No sink is installed by default; embedders (and tests)
// install one. Secrets, headers and frames are never logged.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>
#include <variant>

namespace tolvan {

enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error };

struct LogField {
    std::string_view name;
    std::variant<std::uint64_t, bool, std::string_view> value;
};

struct LogEvent {
    std::string_view target;
    LogLevel level;
    std::string_view message;
    std::span<const LogField> fields;
};

using LogSink = std::function<void(const LogEvent&)>;

namespace log_targets {
inline constexpr std::string_view kThrottle = "tolvan_exchange_core::throttle";
inline constexpr std::string_view kWsutil = "tolvan_exchange_core::wsutil";
}  // namespace log_targets

// Installs (or, with an empty sink, removes) the process-wide sink.
void set_log_sink(LogSink sink);

void log_event(std::string_view target, LogLevel level, std::string_view message,
               std::initializer_list<LogField> fields = {});

}  // namespace tolvan
