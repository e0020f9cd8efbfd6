#include "live.hpp"

#include "transports.hpp"

namespace tolvan_py {

const tolvan::TransportBuilder& network_transports() {
    static const tolvan::TransportBuilder builder =
        [](const tolvan::ConnectOptions& options) -> tolvan::Result<tolvan::TransportSet> {
        auto built = tolvan::net::build_transports(options);
        if (!built) return tolvan::fail(std::move(built.error()));
        return tolvan::TransportSet{std::move(built->first), std::move(built->second)};
    };
    return builder;
}

bool parse_options(bool testnet, const std::string& market, const std::string& margin_mode,
                   const std::string& position_mode, tolvan::ConnectOptions& out) {
    auto parsed = tolvan::parse_connect_options(testnet, market, margin_mode, position_mode);
    if (!parsed) {
        value_error_from_string(parsed.error());
        return false;
    }
    out = std::move(*parsed);
    return true;
}

}  // namespace tolvan_py
