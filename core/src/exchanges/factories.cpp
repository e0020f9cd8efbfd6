#include "exchanges/factories.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "exchanges/binance/client.hpp"
#include "exchanges/bitget/client.hpp"
#include "exchanges/coinbase/client.hpp"
#include "exchanges/okx/client.hpp"
#include "exchanges/kraken/client.hpp"
#include "exchanges/bybit/client.hpp"
#include "exchanges/kucoin/client.hpp"
#include "exchanges/gate/client.hpp"
#include "exchanges/htx/client.hpp"
#include "exchanges/upbit/client.hpp"
#include "utf8.hpp"

namespace tolvan {
namespace {

template <class Interface>
using Maker = std::unique_ptr<Interface> (*)(TransportSet, const ConnectOptions&, Credentials);

// Constructors cannot fail and make no connection; the connector goes in
// right after, replacing whatever the client held.
template <class Client, class Interface>
std::unique_ptr<Interface> make(TransportSet set, const ConnectOptions& options, Credentials credentials) {
    auto client = std::make_unique<Client>(std::move(set.transport), options,
                                           std::optional<Credentials>(std::move(credentials)));
    client->with_ws_connector(std::move(set.connector));
    return client;
}

// One row per venue name a factory knows. A null maker in a row means that
// factory does not build this venue: the unified factory then answers the
// name as unknown; the narrow factories refuse it with their own text.
struct Venue {
    std::string_view name;  // lower case, matched exactly
    Maker<ExchangeClient> exchange = nullptr;
    Maker<UserDataClient> user_data = nullptr;
    Maker<DerivativesClient> derivatives = nullptr;
    Maker<WsOrderClient> ws_order = nullptr;
    Maker<AdvancedOrderClient> advanced = nullptr;
};

// A venue served by all five factories.
template <class Client>
constexpr Venue trading_venue(std::string_view name) {
    return {name,
            make<Client, ExchangeClient>,
            make<Client, UserDataClient>,
            make<Client, DerivativesClient>,
            make<Client, WsOrderClient>,
            make<Client, AdvancedOrderClient>};
}

// A spot-only venue: only the unified factory builds it (once it has a
// client); the narrow factories refuse it by name in any case.
constexpr Venue spot_only_venue(std::string_view name, Maker<ExchangeClient> exchange = nullptr) {
    return {name, exchange};
}

constexpr Venue kVenues[] = {
    trading_venue<binance::BinanceClient>("binance"),
    trading_venue<okx::OkxClient>("okx"),
    trading_venue<kraken::KrakenClient>("kraken"),
    trading_venue<bybit::BybitClient>("bybit"),
    trading_venue<bitget::BitgetClient>("bitget"),
    trading_venue<kucoin::KucoinClient>("kucoin"),
    trading_venue<gate::GateClient>("gateio"),
    trading_venue<htx::HtxClient>("htx"),
    spot_only_venue("coinbase", make<coinbase::CoinbaseClient, ExchangeClient>),
    spot_only_venue("upbit", make<upbit::UpbitClient, ExchangeClient>),
};

const Venue* find_venue(std::string_view lower_name) {
    for (const Venue& venue : kVenues) {
        if (venue.name == lower_name) return &venue;
    }
    return nullptr;
}

// A key, secret or passphrase is sent in headers, signatures and login
// frames; a control character there (a stray newline from a copied file, a
// NUL) can only make every request fail, or split a header, so it is refused
// before anything is sent. A PEM private key holds newlines by its nature.
constexpr FixedText kControlCharacterText = "API key, secret and passphrase must not hold control characters";

bool holds_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

Result<void> check_credential_texts(const Credentials& credentials) {
    const bool refused = holds_control_character(credentials.api_key.view()) ||
                         holds_control_character(credentials.api_secret.view()) ||
                         (credentials.passphrase && holds_control_character(credentials.passphrase->view()));
    if (refused) return fail(ExchangeError::invalid_credentials(kControlCharacterText));
    return {};
}

constexpr const char* kNotRoutedText =
    "{}: {} is not routed by this client; it would fall through to a different market's endpoints and trade "
    "the wrong instrument";

// The narrow factories' refusals of a spot-only venue; the placeholder is the
// name as the caller spelled it.
constexpr const char* kNoUserDataText = "{} has no private user-data stream";
constexpr const char* kSpotOnlyText = "{} is spot-only (no derivatives market)";
constexpr const char* kNoWsOrderText = "{} has no WebSocket order API";
constexpr const char* kNoAdvancedText = "{} has no advanced-order surface";

template <class Interface>
Result<std::unique_ptr<Interface>> build(std::string_view name, Credentials credentials,
                                         const ConnectOptions& options, const TransportBuilder& build_transports,
                                         Maker<Interface> Venue::*maker, const char* refusal) {
    const std::string lower = ascii_lower(name);
    if (auto routed = check_market_kind(lower, options.market); !routed) return fail(std::move(routed.error()));
    auto transports = build_transports(options);
    if (!transports) return fail(std::move(transports.error()));
    const Venue* venue = find_venue(lower);
    if (venue != nullptr && venue->*maker != nullptr) {
        if (auto checked = check_credential_texts(credentials); !checked) return fail(std::move(checked.error()));
        return (venue->*maker)(std::move(*transports), options, std::move(credentials));
    }
    if (venue != nullptr && refusal != nullptr) {
        return fail(ExchangeError::unsupported_exchange(fmt::format(fmt::runtime(refusal), name)));
    }
    return fail(ExchangeError::unsupported_exchange(lower));
}

}  // namespace

Result<void> check_market_kind(std::string_view lower_name, MarketKind kind) {
    bool routed = false;
    switch (kind) {
        case MarketKind::Spot: routed = true; break;
        case MarketKind::UsdMFutures: routed = lower_name != "upbit" && lower_name != "coinbase"; break;
        case MarketKind::CoinMFutures: routed = lower_name == "okx" || lower_name == "bybit"; break;
        case MarketKind::Margin: routed = false; break;
    }
    if (routed) return {};
    return fail(ExchangeError::unsupported(fmt::format(fmt::runtime(kNotRoutedText), lower_name, variant_name(kind))));
}

Result<std::unique_ptr<ExchangeClient>> build_venue_client(std::string_view name, Credentials credentials,
                                                           const ConnectOptions& options,
                                                           const TransportBuilder& build_transports) {
    return build(name, std::move(credentials), options, build_transports, &Venue::exchange, nullptr);
}

Result<std::unique_ptr<UserDataClient>> build_user_data_client(std::string_view name, Credentials credentials,
                                                               const ConnectOptions& options,
                                                               const TransportBuilder& build_transports) {
    return build(name, std::move(credentials), options, build_transports, &Venue::user_data, kNoUserDataText);
}

Result<std::unique_ptr<DerivativesClient>> build_derivatives_client(std::string_view name,
                                                                    Credentials credentials,
                                                                    const ConnectOptions& options,
                                                                    const TransportBuilder& build_transports) {
    return build(name, std::move(credentials), options, build_transports, &Venue::derivatives, kSpotOnlyText);
}

Result<std::unique_ptr<WsOrderClient>> build_ws_order_client(std::string_view name, Credentials credentials,
                                                             const ConnectOptions& options,
                                                             const TransportBuilder& build_transports) {
    return build(name, std::move(credentials), options, build_transports, &Venue::ws_order, kNoWsOrderText);
}

Result<std::unique_ptr<AdvancedOrderClient>> build_advanced_order_client(std::string_view name,
                                                                         Credentials credentials,
                                                                         const ConnectOptions& options,
                                                                         const TransportBuilder& build_transports) {
    return build(name, std::move(credentials), options, build_transports, &Venue::advanced, kNoAdvancedText);
}

}  // namespace tolvan
