// A fixture for Gate's WebSocket paths: the signed-REST fixture (which
// scripts the futures accounts request) with the fake connector installed,
// a steady time the test moves (waits move it too, and are counted), and
// order connections that answer the login and each request as Gate's
// WebSocket API does.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "json.hpp"
#include "support/fakes.hpp"
#include "support/steady_time.hpp"
#include "support/gate_signed.hpp"

namespace tolvan::testing {

inline constexpr std::string_view kGateSpotWs = "wss://api.gateio.ws/ws/v4/";
inline constexpr std::string_view kGateFuturesWs = "wss://fx-ws.gateio.ws/v4/ws/usdt";

// The req_id a request frame carries.
inline std::string gate_req_id(const std::string& text) {
    return std::string((*json::parse(text))["payload"]["req_id"].as_str().value_or(""));
}
inline bool is_gate_login(const std::string& text) {
    return text.find(R"("channel":"spot.login")") != std::string::npos ||
           text.find(R"("channel":"futures.login")") != std::string::npos;
}

// Reply shapes of the Spot WebSocket v4 page's API section, around an id.
inline std::string gate_login_accepted(const std::string& id) {
    return fmt::format(
        R"({{"request_id":"{}","header":{{"response_time":"1702976839418","status":"200","channel":"spot.login","event":"api","client_id":"::1-0x140001623c0-0x140001623c0","conn_id":"2a1d65d0b4ac8df2","trace_id":"6c5ef9b6d1a8c1e0"}},"data":{{"result":{{"api_key":"key","uid":"2124573"}}}}}})",
        id);
}
inline std::string gate_login_refused(const std::string& id) {
    return fmt::format(
        R"({{"request_id":"{}","header":{{"response_time":"1702976839418","status":"401","channel":"spot.login","event":"api"}},"data":{{"errs":{{"label":"INVALID_KEY","message":"Invalid key provided"}}}}}})",
        id);
}
inline std::string gate_ack(const std::string& id) {
    return fmt::format(
        R"({{"request_id":"{}","ack":true,"header":{{"response_time":"1681195484268","status":"200","channel":"spot.order_place","event":"api"}},"data":{{"result":{{"req_id":"{}","req_header":null,"req_param":{{}},"api_key":"","timestamp":"1681195484","signature":""}}}}}})",
        id, id);
}
inline std::string gate_result(const std::string& id, std::string_view result) {
    return fmt::format(
        R"({{"request_id":"{}","ack":false,"header":{{"response_time":"1681195484386","status":"200","channel":"spot.order_place","event":"api"}},"data":{{"result":{}}}}})",
        id, result);
}
inline std::string gate_refused(const std::string& id, std::string_view label, std::string_view message) {
    return fmt::format(
        R"({{"request_id":"{}","header":{{"response_time":"1681195484386","status":"400","channel":"spot.order_place","event":"api"}},"data":{{"errs":{{"label":"{}","message":"{}"}}}}}})",
        id, label, message);
}

class GateWsTest : public GateSignedTest {
protected:
    gate::GateClient& ws_client(MarketKind market = MarketKind::Spot, Duration timeout = Duration{10, 0},
                                bool keyed = true) {
        ConnectOptions options;
        options.market = market;
        options.timeout = timeout;
        std::optional<Credentials> keys;
        if (keyed) keys = Credentials{SecretText(kApiKey), SecretText(kApiSecret), {}, {}};
        ws_client_ = std::make_unique<gate::GateClient>(script.transport(), options, std::move(keys), clock.clock(),
                                                        steady_.clock());
        ws_client_->with_ws_connector(connector.connector());
        return *ws_client_;
    }
    // The next connection answers every login with `login(id)`, and each
    // other text with the frames `other(text)` gives, in order.
    std::shared_ptr<FakeWsConnection> answering(
        std::function<std::string(const std::string&)> login = gate_login_accepted,
        std::function<std::vector<std::string>(const std::string&)> other = {}) {
        auto connection = connector.prepare();
        connection->on_send([login, other](FakeWsConnection& c, const std::string& text) {
            if (is_gate_login(text)) {
                c.push_text(login(gate_req_id(text)));
            } else if (other) {
                for (std::string& reply : other(text)) c.push_text(std::move(reply));
            }
        });
        return connection;
    }

    // Moves the client's steady time on.
    void pass(std::chrono::milliseconds span) { steady_.pass(span); }
    // How long the client has waited so far.
    std::chrono::microseconds slept() const { return steady_.slept(); }

    FakeWsConnector connector;

private:
    FakeSteadyTime steady_{std::chrono::steady_clock::time_point(std::chrono::hours(1))};
    std::unique_ptr<gate::GateClient> ws_client_;
};

}  // namespace tolvan::testing
