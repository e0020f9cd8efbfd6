#include "transports.hpp"

#include "https_transport.hpp"
#include "throttle.hpp"
#include "timeouts.hpp"
#include "ws_connector.hpp"

namespace tolvan::net {

Result<TransportSet> build_transports(const ConnectOptions& options) {
    auto http = build_http_client(options);
    if (!http) return fail(std::move(http.error()));
    std::unique_ptr<Transport> inner = std::make_unique<BlockingHttpTransport>(std::move(*http));
    const RetryPolicy policy{.base_delay_ms = 250, .max_delay_ms = 8000, .max_retries = 3};
    TransportSet set;
    set.first = std::make_unique<Throttle>(std::move(inner), policy);
    // The opening handshake is bounded by the client's timeout, as a request is.
    set.second = std::make_unique<ThreadedWsConnector>(WsLimits{.timeout = to_chrono(options.timeout)});
    return set;
}

}  // namespace tolvan::net
