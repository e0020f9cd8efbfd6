#include "wsutil.hpp"

#include <cstdint>

#include "log.hpp"

namespace tolvan {

void reconnect_if_closed(WsConnector* connector, std::string_view url, std::unique_ptr<WsStream>& slot,
                         std::span<const std::string> subscriptions, std::vector<Event>& events) {
    if (!slot) return;
    if (subscriptions.empty() || slot->is_open()) return;

    const auto total = static_cast<std::uint64_t>(subscriptions.size());
    log_event(log_targets::kWsutil, LogLevel::Info, "stream closed by the peer; reconnecting",
              {{"subscriptions", total}});
    events.emplace_back(Disconnected{});

    if (!connector) {
        slot.reset();
        log_event(log_targets::kWsutil, LogLevel::Warn,
                  "no WebSocket transport is configured; the stream stays closed");
        return;
    }

    auto fresh = connector->connect(url);
    if (!fresh) {
        // The closed stream stays, so the next poll finds it and tries again.
        log_event(log_targets::kWsutil, LogLevel::Warn, "reconnect could not open a connection; the next poll retries");
        return;
    }
    slot.reset();

    std::uint64_t replayed = 0;
    for (const std::string& text : subscriptions) {
        if (!(*fresh)->send_text(text)) {
            log_event(log_targets::kWsutil, LogLevel::Warn,
                      "reconnected, but replaying the subscriptions failed; staying closed",
                      {{"replayed", replayed}, {"subscriptions", total}});
            return;
        }
        ++replayed;
    }

    log_event(log_targets::kWsutil, LogLevel::Info, "reconnected and replayed every subscription",
              {{"subscriptions", total}});
    slot = std::move(*fresh);
    events.emplace_back(Reconnected{});
}

}  // namespace tolvan
