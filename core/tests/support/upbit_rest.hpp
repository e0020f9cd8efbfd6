// A fixture for Upbit operations that go through REST: a client on a fixed
// clock and a fixed random source with a test key, and the scripting of one
// signed or public exchange
// from the operation's own method, path, query and body. The token is built
// here from the signing primitives with the claims written out by hand, so a
// test states only what is sent; the client's own token is proven against
// tokens made independently (Python's hmac, hashlib and base64, and PyJWT)
// in upbit_client_test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "connect_options.hpp"
#include "decimal.hpp"
#include "encoding.hpp"
#include "exchanges/upbit/client.hpp"
#include "signing.hpp"
#include "support/fakes.hpp"
#include "support/steady_time.hpp"

namespace tolvan::testing {

inline constexpr std::string_view kUpbitKey = "AK-test";
inline constexpr std::string_view kUpbitSecret = "SK-test";
inline constexpr std::uint64_t kUpbitTime = 1704164645678;
inline constexpr std::string_view kUpbitOrigin = "https://api.upbit.com";
// The nonce every token of a client on fixed_random() carries: its bytes
// with the UUID version and variant set.
inline constexpr std::string_view kUpbitNonce = "01234567-89ab-4def-8123-456789abcdef";

inline Credentials upbit_credentials() { return Credentials{SecretText(kUpbitKey), SecretText(kUpbitSecret), {}, {}}; }

// The bearer token with `nonce`, hashing `hashed` when given.
inline std::string upbit_token(std::string_view nonce, std::optional<std::string_view> hashed) {
    std::string claims = fmt::format(R"({{"access_key":"{}","nonce":"{}")", kUpbitKey, nonce);
    if (hashed) {
        claims += fmt::format(R"(,"query_hash":"{}","query_hash_alg":"SHA512")", hex_encode(sha512(*hashed)));
    }
    claims += "}";
    const std::string input =
        fmt::format("{}.{}", base64url_encode(std::string_view(R"({"alg":"HS512","typ":"JWT"})")), base64url_encode(claims));
    return fmt::format("{}.{}", input, base64url_encode(hmac_sha512(kUpbitSecret, input)));
}

// A signed request as a client on fixed_random() sends it: GET and DELETE
// with the query in the URL and hashed; POST with a JSON body whose parameter
// text is `hashed_body`.
inline HttpRequest upbit_signed(HttpMethod method, std::string_view path, std::string_view query,
                                std::optional<std::string_view> body = std::nullopt,
                                std::string_view hashed_body = {}) {
    const std::string url =
        query.empty() ? fmt::format("{}{}", kUpbitOrigin, path) : fmt::format("{}{}?{}", kUpbitOrigin, path, query);
    std::optional<std::string_view> hashed;
    if (body) {
        hashed = hashed_body;
    } else if (!query.empty()) {
        hashed = query;
    }
    HttpRequest request = http_request(method, url);
    request.with_header("Authorization", fmt::format("Bearer {}", upbit_token(kUpbitNonce, hashed)));
    if (body) {
        request.with_header("Content-Type", "application/json; charset=utf-8");
        request.body = std::string(*body);
    }
    return request;
}

class UpbitRestTest : public ::testing::Test {
protected:
    upbit::UpbitClient& client(MarketKind market = MarketKind::Spot,
                               std::optional<Credentials> credentials = upbit_credentials()) {
        ConnectOptions options;
        options.market = market;
        client_ = std::make_unique<upbit::UpbitClient>(
            script.transport(), options, std::move(credentials), clock.clock(), steady.steady(),
            [draws = draws_](std::span<std::uint8_t> out) {
                ++*draws;
                fixed_random()(out);
            });
        return *client_;
    }
    // How many nonces the fixture's clients drew: one per signed attempt.
    int nonces_drawn() const { return *draws_; }

    void expect_public(std::string_view path, std::string_view query, HttpResponse reply) {
        script.expect(http_request(HttpMethod::Get, fmt::format("{}{}?{}", kUpbitOrigin, path, query)),
                      std::move(reply));
    }
    void expect_public(std::string_view path, std::string_view query, std::string_view body) {
        expect_public(path, query, http_reply(200, std::string(body)));
    }

    // The next signed exchange.
    void expect_signed(HttpMethod method, std::string_view path, std::string_view query, HttpResponse reply,
                       std::optional<std::string_view> body = std::nullopt, std::string_view hashed_body = {}) {
        script.expect(upbit_signed(method, path, query, body, hashed_body), std::move(reply));
    }
    void expect_signed(HttpMethod method, std::string_view path, std::string_view query, std::string_view reply) {
        expect_signed(method, path, query, http_reply(200, std::string(reply)));
    }

    static Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

    ScriptedTransport script;
    FixedClock clock{kUpbitTime};
    FakeSteadyTime steady;
    const Symbol btc_krw = Symbol::make("BTC", "KRW");

private:
    std::unique_ptr<upbit::UpbitClient> client_;
    std::shared_ptr<int> draws_ = std::make_shared<int>(0);
};

}  // namespace tolvan::testing
