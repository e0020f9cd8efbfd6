// A fixture for Kraken's WebSocket paths: the signed-REST fixture (which
// scripts GetWebSocketsToken) with the fake connector installed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/fakes.hpp"
#include "support/requester_outages.hpp"
#include "support/kraken_signed.hpp"

namespace tolvan::testing {

inline constexpr std::string_view kKrakenSpotPublicUrl = "wss://ws.kraken.com/v2";
inline constexpr std::string_view kKrakenSpotPrivateUrl = "wss://ws-auth.kraken.com/v2";
inline constexpr std::string_view kKrakenFuturesUrl = "wss://futures.kraken.com/ws/v1";
inline constexpr std::string_view kGetToken = "/0/private/GetWebSocketsToken";

// GetWebSocketsToken's reply with `token` and the members after it.
inline std::string token_reply(std::string_view token, std::string_view more = R"(,"expires":900)") {
    return fmt::format(R"({{"error":[],"result":{{"token":"{}"{}}}}})", token, more);
}

class KrakenWsTest : public KrakenSignedTest {
protected:
    // A client for these settings on the fake connector; `secret` replaces
    // the fixture's, none gives a client without credentials.
    kraken::KrakenClient& ws_client(MarketKind market = MarketKind::Spot, Duration timeout = Duration{10, 0},
                                    std::optional<std::string_view> secret = kApiSecret,
                                    PositionMode mode = PositionMode::OneWay) {
        ConnectOptions options;
        options.market = market;
        options.timeout = timeout;
        options.position_mode = mode;
        std::optional<Credentials> keys;
        if (secret) keys = Credentials{SecretText(kApiKey), SecretText(*secret), {}, {}};
        ws_client_ = std::make_unique<kraken::KrakenClient>(script.transport(), options, std::move(keys), clock.clock(),
                                                            steady.clock(), own_nonces());
        connector.set_steady(steady.steady());
        ws_client_->with_ws_connector(connector.connector());
        return *ws_client_;
    }
    // The next token request, signed at `nonce`, answered with `reply`.
    void expect_token(std::uint64_t nonce, std::string reply) {
        script.expect(spot_request(kGetToken, "", nonce), http_reply(200, std::move(reply)));
    }

    FakeWsConnector connector;
    FakeSteadyTime steady;

private:
    std::unique_ptr<kraken::KrakenClient> ws_client_;
};

}  // namespace tolvan::testing
