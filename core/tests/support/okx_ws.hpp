// A fixture for OKX's WebSocket paths: the signed-REST fixture (which
// scripts the instruments lookup) with the fake connector installed, a
// steady time the test moves, and connections that answer the login as the
// venue does.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/fakes.hpp"
#include "support/okx_signed.hpp"
#include "support/login_outages.hpp"

namespace tolvan::testing {

// The venue's answers to a login ("WebSocket / Login" of the v5
// documentation, examples kept as published).
inline constexpr std::string_view kOkxLoginAccepted = R"({"event":"login","code":"0","msg":"","connId":"a4d3ae55"})";
inline constexpr std::string_view kOkxLoginRefused =
    R"({"event":"error","code":"60009","msg":"Login failed.","connId":"a4d3ae55"})";

inline constexpr std::string_view kOkxPublicUrl = "wss://ws.okx.com:8443/ws/v5/public";
inline constexpr std::string_view kOkxPrivateUrl = "wss://ws.okx.com:8443/ws/v5/private";

inline bool is_login(const std::string& text) { return text.find(R"("op":"login")") != std::string::npos; }

class OkxWsTest : public OkxSignedTest {
protected:
    // A client for these settings on the fake connector.
    okx::OkxClient& ws_client(MarketKind market = MarketKind::Spot, bool demo = false,
                              Duration timeout = Duration{10, 0}, bool keyed = true) {
        ConnectOptions options;
        options.market = market;
        options.testnet = demo;
        options.timeout = timeout;
        std::optional<Credentials> keys;
        if (keyed) keys = okx_credentials();
        ws_client_ = std::make_unique<okx::OkxClient>(script.transport(), options, std::move(keys), clock.clock(),
                                                      steady.clock());
        connector.set_steady(steady.steady());
        ws_client_->with_ws_connector(connector.connector());
        return *ws_client_;
    }
    // The next connection answers every login with `answer`, and each other
    // text with `other(text)` when it gives one.
    std::shared_ptr<FakeWsConnection> answering(std::string_view answer = kOkxLoginAccepted,
                                                std::function<std::string(const std::string&)> other = {}) {
        auto connection = connector.prepare();
        connection->on_send([answer = std::string(answer), other](FakeWsConnection& c, const std::string& text) {
            if (is_login(text)) {
                c.push_text(answer);
            } else if (other) {
                if (std::string reply = other(text); !reply.empty()) c.push_text(reply);
            }
        });
        return connection;
    }

    FakeWsConnector connector;
    FakeSteadyTime steady;

private:
    std::unique_ptr<okx::OkxClient> ws_client_;
};

}  // namespace tolvan::testing
