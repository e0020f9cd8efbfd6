// A fixture for Bybit's WebSocket paths: the signed-REST fixture with the
// fake connector installed, and connections that answer the auth as the
// venue does.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "json.hpp"
#include "support/bybit_signed.hpp"
#include "support/fakes.hpp"
#include "support/requester_outages.hpp"

namespace tolvan::testing {

// The venue's answers to an auth. Accepted ones as published ("Connect";
// "Websocket Trade Guideline"); the refusals are hand-made, the pages
// showing none.
inline constexpr std::string_view kBybitPrivateAuthAccepted =
    R"({"success":true,"ret_msg":"","op":"auth","conn_id":"cejreaspqfh3sjdnldmg-p"})";
inline constexpr std::string_view kBybitPrivateAuthRefused =
    R"({"success":false,"ret_msg":"Params Error","op":"auth","conn_id":"cejreaspqfh3sjdnldmg-p"})";
inline constexpr std::string_view kBybitTradeAuthAccepted =
    R"({"retCode":0,"retMsg":"OK","op":"auth","connId":"cnt5leec0hvan15eukcg-2t"})";
inline constexpr std::string_view kBybitTradeAuthRefused =
    R"({"retCode":10004,"retMsg":"Invalid sign","op":"auth","connId":"cnt5leec0hvan15eukcg-2t"})";

inline constexpr std::string_view kBybitSpotUrl = "wss://stream.bybit.com/v5/public/spot";
inline constexpr std::string_view kBybitPrivateUrl = "wss://stream.bybit.com/v5/private";
inline constexpr std::string_view kBybitTradeUrl = "wss://stream.bybit.com/v5/trade";

// What a client on fixed_random() begins its trade request ids with.
inline constexpr std::string_view kBybitTradeIdHead = "0123456789abcdef-";

inline bool is_auth(const std::string& text) { return text.find(R"("op":"auth")") != std::string::npos; }

class BybitWsTest : public BybitSignedTest {
protected:
    // A client for these settings on the fake connector, its trade request
    // ids led by kBybitTradeIdHead.
    bybit::BybitClient& ws_client(MarketKind market = MarketKind::Spot, bool testnet = false,
                                  Duration timeout = Duration{10, 0}, bool keyed = true) {
        ConnectOptions options;
        options.market = market;
        options.testnet = testnet;
        options.timeout = timeout;
        std::optional<Credentials> keys;
        if (keyed) keys = Credentials{SecretText(kApiKey), SecretText(kApiSecret), {}, {}};
        ws_client_ = std::make_unique<bybit::BybitClient>(script.transport(), options, std::move(keys), clock.clock(),
                                                          steady.clock(), fixed_random());
        connector.set_steady(steady.steady());
        ws_client_->with_ws_connector(connector.connector());
        return *ws_client_;
    }
    // The next connection answers every auth with `answer`, and each other
    // text with `other(text)` when it gives one.
    std::shared_ptr<FakeWsConnection> answering(std::string_view answer = kBybitPrivateAuthAccepted,
                                                std::function<std::string(const std::string&)> other = {}) {
        auto connection = connector.prepare();
        connection->on_send([answer = std::string(answer), other](FakeWsConnection& c, const std::string& text) {
            if (is_auth(text)) {
                c.push_text(answer);
            } else if (other) {
                if (std::string reply = other(text); !reply.empty()) c.push_text(reply);
            }
        });
        return connection;
    }

    // The auth text the fixture's client sends at `now_ms` for request `id`
    // under `id_key`: expires and signature computed here from the HMAC
    // primitive over the venue's "GET/realtime{expires}".
    static std::string expected_auth(std::uint64_t now_ms, std::string_view id_key, std::string_view id) {
        const std::uint64_t expires = now_ms + 5000;
        return fmt::format(R"({{"args":["{}",{},"{}"],"op":"auth","{}":"{}"}})", kApiKey, expires,
                           hmac_sha256_hex(kApiSecret, fmt::format("GET/realtime{}", expires)), id_key, id);
    }

    FakeWsConnector connector;
    FakeSteadyTime steady;

private:
    std::unique_ptr<bybit::BybitClient> ws_client_;
};

}  // namespace tolvan::testing
