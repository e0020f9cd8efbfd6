// A fixture for Gate operations that go through signed REST requests:
// clients for spot and USDT futures (one-way or hedge mode) on a fixed clock,
// and scripting of one signed exchange from the operation's method, path,
// query and body. The signature is recomputed here so that each test states
// only what it sends; the signing itself is proven against independently
// computed signatures in gate_client_test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "connect_options.hpp"
#include "decimal.hpp"
#include "exchanges/gate/client.hpp"
#include "signing.hpp"
#include "support/fakes.hpp"

namespace tolvan::testing {

class GateSignedTest : public ::testing::Test {
protected:
    static constexpr std::string_view kApiKey = "key";
    static constexpr std::string_view kApiSecret = "secret";
    static constexpr std::uint64_t kNow = 1541992193000;
    static constexpr std::string_view kOrigin = "https://api.gateio.ws";

    gate::GateClient& client(MarketKind market, PositionMode mode = PositionMode::OneWay) {
        ConnectOptions options;
        options.market = market;
        options.position_mode = mode;
        client_ = std::make_unique<gate::GateClient>(script.transport(), options,
                                                     Credentials{SecretText(kApiKey), SecretText(kApiSecret), {}, {}},
                                                     clock.clock());
        return *client_;
    }
    gate::GateClient& spot() { return client(MarketKind::Spot); }
    gate::GateClient& futures() { return client(MarketKind::UsdMFutures); }
    gate::GateClient& futures_hedge() { return client(MarketKind::UsdMFutures, PositionMode::Hedge); }

    // The request a signed call sends: KEY, SIGN, Timestamp, then the body's
    // type when there is a body.
    static HttpRequest signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                      std::string_view body) {
        const std::string timestamp = fmt::format("{}", kNow / 1000);
        HttpRequest request;
        request.method = method;
        request.url = query.empty() ? fmt::format("{}{}", kOrigin, path) : fmt::format("{}{}?{}", kOrigin, path, query);
        request.with_header("KEY", kApiKey);
        request.with_header("SIGN", hmac_sha512_hex(kApiSecret, gate::signature_text(method, path, query, body,
                                                                                     timestamp)));
        request.with_header("Timestamp", timestamp);
        if (!body.empty()) {
            request.with_header("Content-Type", "application/json");
            request.body = std::string(body);
        }
        return request;
    }

    void expect(HttpMethod method, std::string_view path, std::string_view query, std::string_view body,
                HttpResponse reply) {
        script.expect(signed_request(method, path, query, body), std::move(reply));
    }
    void expect(HttpMethod method, std::string_view path, std::string_view query, std::string_view body,
                std::string reply_body) {
        expect(method, path, query, body, http_reply(200, std::move(reply_body)));
    }

    // A public GET of this URL (origin, path and query), answered with `body`.
    void expect_public(std::string url, std::string body) {
        HttpRequest request;
        request.url = std::move(url);
        script.expect(std::move(request), http_reply(200, std::move(body)));
    }

    static Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

    ScriptedTransport script;
    FixedClock clock{kNow};
    const Symbol btc_usdt = Symbol::make("BTC", "USDT");

private:
    std::unique_ptr<gate::GateClient> client_;
};

}  // namespace tolvan::testing
