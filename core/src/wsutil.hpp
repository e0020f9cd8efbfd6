// Restoring a venue client's public market stream after it closed.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "event.hpp"
#include "ws.hpp"

namespace tolvan {

// Called by poll_events after draining the stream in `slot`. When that stream
// has closed (by the peer or by the client) and there are subscriptions, it
// appends Disconnected, opens a new connection to `url`, hands it every
// subscription text in order and, when all were taken, stores it in `slot`
// and appends Reconnected. Never fails and never waits: a connect failure
// keeps the closed stream for the next call to retry; no connector, or a
// replay failure, leaves the slot empty. Every outcome is logged.
void reconnect_if_closed(WsConnector* connector, std::string_view url, std::unique_ptr<WsStream>& slot,
                         std::span<const std::string> subscriptions, std::vector<Event>& events);

}  // namespace tolvan
