// A fixture for KuCoin operations that go through REST: spot and futures
// clients on a fixed clock and random source with a test key, and the
// scripting of one signed or public exchange from the operation's own path,
// query and body. The signature is recomputed here so that each test states
// only what is sent; the recipe itself is proven against independently
// computed signatures in kucoin_client_test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "connect_options.hpp"
#include "decimal.hpp"
#include "exchanges/kucoin/client.hpp"
#include "signing.hpp"
#include "support/fakes.hpp"

namespace tolvan::testing {

inline constexpr std::string_view kKucoinKey = "kucoin-key";
inline constexpr std::string_view kKucoinSecret = "kucoin-test-secret";
inline constexpr std::string_view kKucoinPassphrase = "kucoin-pass";
// Signed with kKucoinSecret (Python's hmac and base64 modules).
inline constexpr std::string_view kKucoinSignedPassphrase = "JbpSTgYgoN0t8Tkl4AOqi3+3AbEfOlbtwmaF515vtXQ=";
inline constexpr std::uint64_t kKucoinTime = 1547015186532;
inline constexpr std::string_view kKucoinSpot = "https://api.kucoin.com";
inline constexpr std::string_view kKucoinFutures = "https://api-futures.kucoin.com";

inline Credentials kucoin_credentials(bool with_passphrase = true) {
    Credentials credentials{SecretText(kKucoinKey), SecretText(kKucoinSecret), {}, {}};
    if (with_passphrase) credentials.passphrase = SecretText(kKucoinPassphrase);
    return credentials;
}

// A reply envelope that reports success around `data` (JSON text).
inline std::string kucoin_ok(std::string_view data) {
    return fmt::format(R"({{"code":"200000","data":{}}})", data);
}

inline HttpRequest kucoin_public(std::string_view origin, std::string_view path, std::string_view query) {
    return http_request(HttpMethod::Get, fmt::format("{}{}?{}", origin, path, query));
}

// The signed request a client sends at kKucoinTime, headers in the venue's
// order; a body adds its content type.
inline HttpRequest kucoin_signed(std::string_view origin, HttpMethod method, std::string_view path,
                                 std::string_view query, std::string_view body) {
    const std::string request_path = query.empty() ? std::string(path) : fmt::format("{}?{}", path, query);
    const std::string timestamp = fmt::format("{}", kKucoinTime);
    HttpRequest request = http_request(method, fmt::format("{}{}", origin, request_path));
    request.with_header("KC-API-KEY", kKucoinKey)
        .with_header("KC-API-SIGN",
                     hmac_sha256_base64(kKucoinSecret, fmt::format("{}{}{}{}", timestamp, verb(method), request_path, body)))
        .with_header("KC-API-TIMESTAMP", timestamp)
        .with_header("KC-API-PASSPHRASE", kKucoinSignedPassphrase)
        .with_header("KC-API-KEY-VERSION", "2");
    if (!body.empty()) {
        request.with_header("Content-Type", "application/json");
        request.body = std::string(body);
    }
    return request;
}

class KucoinRestTest : public ::testing::Test {
protected:
    kucoin::KucoinClient& client(MarketKind market, std::optional<Credentials> credentials = kucoin_credentials(),
                                 PositionMode position_mode = PositionMode::OneWay) {
        ConnectOptions options;
        options.market = market;
        options.position_mode = position_mode;
        client_ = std::make_unique<kucoin::KucoinClient>(script.transport(), options, std::move(credentials),
                                                         clock.clock(), steady_now(), fixed_random());
        return *client_;
    }
    kucoin::KucoinClient& spot() { return client(MarketKind::Spot); }
    kucoin::KucoinClient& futures() { return client(MarketKind::UsdMFutures); }

    static std::string_view origin(bool futures) { return futures ? kKucoinFutures : kKucoinSpot; }

    void expect_public(bool futures, std::string_view path, std::string_view query, HttpResponse reply) {
        script.expect(kucoin_public(origin(futures), path, query), std::move(reply));
    }
    void expect_public(bool futures, std::string_view path, std::string_view query, std::string_view reply) {
        expect_public(futures, path, query, http_reply(200, std::string(reply)));
    }

    // One signed exchange at kKucoinTime.
    void expect_signed(bool futures, HttpMethod method, std::string_view path, std::string_view query,
                       std::string_view body, std::string reply) {
        script.expect(kucoin_signed(origin(futures), method, path, query, body), http_reply(200, std::move(reply)));
    }

    static Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

    ScriptedTransport script;
    FixedClock clock{kKucoinTime};
    const Symbol btc_usdt = Symbol::make("BTC", "USDT");

private:
    std::unique_ptr<kucoin::KucoinClient> client_;
};

}  // namespace tolvan::testing
