#include "log.hpp"

#include <memory>
#include <mutex>

namespace tolvan {
namespace {

std::mutex sink_mutex;
std::shared_ptr<const LogSink> current_sink;

std::shared_ptr<const LogSink> load_sink() {
    std::lock_guard lock(sink_mutex);
    return current_sink;
}

}  // namespace

void set_log_sink(LogSink sink) {
    std::shared_ptr<const LogSink> next;
    if (sink) next = std::make_shared<const LogSink>(std::move(sink));
    std::lock_guard lock(sink_mutex);
    current_sink = std::move(next);
}

void log_event(std::string_view target, LogLevel level, std::string_view message,
               std::initializer_list<LogField> fields) {
    // The sink runs outside the lock so that it may log or swap sinks itself.
    auto sink = load_sink();
    if (!sink) return;
    (*sink)(LogEvent{target, level, message, std::span<const LogField>(fields.begin(), fields.size())});
}

}  // namespace tolvan
