// A fixture for Binance's streaming paths: a client on the scripted
// transport and the fake WebSocket connector, keyed with the venue's
// published example key pair on its example clock, so that signed frames can
// be checked against the venue's own examples.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "connect_options.hpp"
#include "exchanges/binance/client.hpp"
#include "support/fakes.hpp"
#include "support/private_outages.hpp"

namespace tolvan::testing {

// The key pair and time of the venue's published signing examples.
inline constexpr std::string_view kExampleApiKey = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
inline constexpr std::string_view kExampleApiSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
inline constexpr std::uint64_t kExampleTime = 1499827319559;

inline Credentials example_credentials() {
    return Credentials{SecretText(kExampleApiKey), SecretText(kExampleApiSecret), {}, {}};
}

// The USD-M listen-key request (create, keep alive or close) on `host`.
inline HttpRequest listen_key(HttpMethod method, std::string_view host) {
    HttpRequest r;
    r.method = method;
    r.url = fmt::format("https://{}/fapi/v1/listenKey", host);
    r.with_header("X-MBX-APIKEY", kExampleApiKey);
    return r;
}

class BinanceWsTest : public ::testing::Test {
protected:
    // A client for `options`, keyed unless `keyed` is false, on the fake
    // connector unless `connected` is false, on the test's steady time; it
    // replaces the previous one.
    binance::BinanceClient& client_for(const ConnectOptions& options, bool keyed = true, bool connected = true) {
        std::optional<Credentials> keys;
        if (keyed) keys = example_credentials();
        client_ = std::make_unique<binance::BinanceClient>(script.transport(), options, std::move(keys), clock.clock(),
                                                           steady.clock());
        if (connected) client_->with_ws_connector(connector.connector());
        return *client_;
    }

    ScriptedTransport script;
    FakeWsConnector connector;
    FixedClock clock{kExampleTime};
    FakeSteadyTime steady = steady_time();
    std::unique_ptr<binance::BinanceClient> client_;
};

}  // namespace tolvan::testing
