// A fixture for Bybit operations through the scripted transport: clients for
// spot and linear (one-way or hedge mode) on a fixed clock, and the scripting
// of one exchange from the operation's method, path, query and body. The
// expected signature is computed here from the HMAC primitive over the
// venue's plaintext rule, so each test states only what the operation sends;
// the recipe itself is proven against the venue's example plaintexts in
// bybit_venue_test and bybit_client_test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "connect_options.hpp"
#include "decimal.hpp"
#include "exchanges/bybit/client.hpp"
#include "signing.hpp"
#include "support/fakes.hpp"

namespace tolvan::testing {

class BybitSignedTest : public ::testing::Test {
protected:
    static constexpr std::string_view kApiKey = "key";
    static constexpr std::string_view kApiSecret = "secret";
    static constexpr std::uint64_t kNow = 1700000000000;
    static constexpr std::string_view kLive = "https://api.bybit.com";

    bybit::BybitClient& client(MarketKind market, PositionMode mode = PositionMode::OneWay, bool credentials = true) {
        ConnectOptions options;
        options.market = market;
        options.position_mode = mode;
        std::optional<Credentials> given;
        if (credentials) given = Credentials{SecretText(kApiKey), SecretText(kApiSecret), {}, {}};
        client_ = std::make_unique<bybit::BybitClient>(script.transport(), options, std::move(given), clock.clock());
        return *client_;
    }
    bybit::BybitClient& spot() { return client(MarketKind::Spot); }
    bybit::BybitClient& linear() { return client(MarketKind::UsdMFutures); }
    bybit::BybitClient& linear_hedge() { return client(MarketKind::UsdMFutures, PositionMode::Hedge); }

    // The request a signed call sends: the query in the URL of a GET, the
    // body of a POST, and the four signing headers (Content-Type last when
    // there is a body).
    static HttpRequest signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                      std::string_view body = {}) {
        HttpRequest request;
        request.method = method;
        request.url = query.empty() ? fmt::format("{}{}", kLive, path) : fmt::format("{}{}?{}", kLive, path, query);
        const std::string plaintext = fmt::format("{}{}5000{}", kNow, kApiKey, body.empty() ? query : body);
        request.with_header("X-BAPI-API-KEY", kApiKey)
            .with_header("X-BAPI-TIMESTAMP", fmt::format("{}", kNow))
            .with_header("X-BAPI-RECV-WINDOW", "5000")
            .with_header("X-BAPI-SIGN", hmac_sha256_hex(kApiSecret, plaintext));
        if (!body.empty()) {
            request.with_header("Content-Type", "application/json");
            request.body = std::string(body);
        }
        return request;
    }
    static HttpRequest public_request(std::string_view path, std::string_view query) {
        HttpRequest request;
        request.url = fmt::format("{}{}?{}", kLive, path, query);
        return request;
    }

    // A reply envelope around a result text.
    static std::string ok(std::string_view result) {
        return fmt::format(R"({{"retCode":0,"retMsg":"OK","result":{},"retExtInfo":{{}},"time":1700000000001}})", result);
    }

    void expect_get(std::string_view path, std::string_view query, std::string reply) {
        script.expect(signed_request(HttpMethod::Get, path, query), http_reply(200, std::move(reply)));
    }
    void expect_post(std::string_view path, std::string_view body, std::string reply) {
        script.expect(signed_request(HttpMethod::Post, path, "", body), http_reply(200, std::move(reply)));
    }
    void expect_public(std::string_view path, std::string_view query, std::string reply) {
        script.expect(public_request(path, query), http_reply(200, std::move(reply)));
    }

    static Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

    ScriptedTransport script;
    FixedClock clock{kNow};
    const Symbol btc_usdt = Symbol::make("BTC", "USDT");

private:
    std::unique_ptr<bybit::BybitClient> client_;
};

}  // namespace tolvan::testing
