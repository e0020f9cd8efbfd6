// The transport set that every new venue client receives.
#pragma once

#include <memory>
#include <utility>

#include "connect_options.hpp"
#include "http.hpp"
#include "ws.hpp"

namespace tolvan::net {

using TransportSet = std::pair<std::unique_ptr<Transport>, std::unique_ptr<WsConnector>>;

// A new HTTPS client behind the request throttle, and a WebSocket connector.
// Nothing is shared between calls, so venue clients never share connections.
// When the HTTPS client cannot be built its failure is returned and nothing
// else is made.
Result<TransportSet> build_transports(const ConnectOptions& options);

}  // namespace tolvan::net
