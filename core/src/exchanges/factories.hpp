// The venue factories: the one place where venue names are matched. Each
// builds a fresh transport set and a venue client for one caller and hands it
// back behind the interface the caller asked for.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "interfaces.hpp"
#include "connect_options.hpp"
#include "error.hpp"
#include "http.hpp"
#include "model.hpp"
#include "ws.hpp"

namespace tolvan {

// What a new venue client talks through: its own throttled HTTPS transport
// and its own WebSocket connector, shared with no other client.
struct TransportSet {
    std::unique_ptr<Transport> transport;
    std::unique_ptr<WsConnector> connector;
};

// Makes a transport set from the options. The real one lives with the network
// code (the core knows no sockets); tests hand in fakes.
using TransportBuilder = std::function<Result<TransportSet>(const ConnectOptions&)>;

// Nothing when the venue (a lower-cased name) routes the market kind;
// otherwise Venue "unsupported". Names that are no venue pass for spot and
// USD-M futures: the factories refuse them by name later.
Result<void> check_market_kind(std::string_view lower_name, MarketKind kind);

// Every factory: lower-cases the name (ASCII letters only), checks the market
// kind, builds the transport set, then matches the name. On any failure the
// credentials (wiped when released) and whatever was built are dropped; an
// unknown name still builds and drops a transport set, sending nothing.
Result<std::unique_ptr<ExchangeClient>> build_venue_client(std::string_view name, Credentials credentials,
                                                           const ConnectOptions& options,
                                                           const TransportBuilder& build_transports);
Result<std::unique_ptr<UserDataClient>> build_user_data_client(std::string_view name, Credentials credentials,
                                                               const ConnectOptions& options,
                                                               const TransportBuilder& build_transports);
Result<std::unique_ptr<DerivativesClient>> build_derivatives_client(std::string_view name,
                                                                    Credentials credentials,
                                                                    const ConnectOptions& options,
                                                                    const TransportBuilder& build_transports);
Result<std::unique_ptr<WsOrderClient>> build_ws_order_client(std::string_view name, Credentials credentials,
                                                             const ConnectOptions& options,
                                                             const TransportBuilder& build_transports);
Result<std::unique_ptr<AdvancedOrderClient>> build_advanced_order_client(std::string_view name,
                                                                         Credentials credentials,
                                                                         const ConnectOptions& options,
                                                                         const TransportBuilder& build_transports);

}  // namespace tolvan
