// A fixture for Coinbase operations: a spot client on a fixed clock with the
// P-256 key of RFC 6979 A.2.5, a fixed token nonce and random source, and the
// scripting of one signed exchange from the operation's own path, query and
// body. The token is remade here with the client's token function, so that
// each test states only what is sent; that function itself is proven against
// tokens that PyJWT verifies, and a fresh nonce per token apart
// (coinbase_client_test, coinbase_streams_test, python/tests/test_coinbase.py).
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connect_options.hpp"
#include "decimal.hpp"
#include "exchanges/coinbase/client.hpp"
#include "support/fakes.hpp"

namespace tolvan::testing {

inline constexpr std::string_view kCoinbaseKeyName = "organizations/org-1/apiKeys/key-1";
inline constexpr std::uint64_t kCoinbaseTime = 1704164645678;
inline constexpr std::string_view kCoinbaseOrigin = "https://api.coinbase.com";

// The key of RFC 6979 A.2.5 (x = C9AFA9D8...120F6721) in both key file forms,
// written by Python's cryptography package.
inline constexpr std::string_view kCoinbasePkcs8 =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgya+p2EW6dRZrXCFX\n"
    "Z7HWk05Qw9s26JsSe4piKxIPZyGhRANCAARg/tS6JVqdMclh63TGNW1owEm4kjth\n"
    "+mzmaWIuYPKftnkD/hAIuLyZpBrp6VYovGTy8bIMLX6fUXejwpTURiKZ\n"
    "-----END PRIVATE KEY-----\n";
inline constexpr std::string_view kCoinbaseSec1 =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIMmvqdhFunUWa1whV2ex1pNOUMPbNuibEnuKYisSD2choAoGCCqGSM49\n"
    "AwEHoUQDQgAEYP7UuiVanTHJYet0xjVtaMBJuJI7Yfps5mliLmDyn7Z5A/4QCLi8\n"
    "maQa6elWKLxk8vGyDC1+n1F3o8KU1EYimQ==\n"
    "-----END EC PRIVATE KEY-----\n";

// The nonce of every token the fixture's clients make.
inline constexpr coinbase::TokenNonce kCoinbaseNonce = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                                       0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
inline coinbase::NonceSource fixed_coinbase_nonce() {
    return [] { return kCoinbaseNonce; };
}

// Nonces numbered 1, 2, 3... in the order tokens take them (the number
// big-endian in the last eight bytes); every copy of a source counts on.
class CountingNonces {
public:
    coinbase::NonceSource source() const {
        return [drawn = drawn_] { return nonce(++*drawn); };
    }
    static coinbase::TokenNonce nonce(std::uint64_t number) {
        coinbase::TokenNonce out{};
        for (std::size_t i = 0; i < 8; ++i) out[15 - i] = static_cast<std::uint8_t>(number >> (8 * i));
        return out;
    }
    std::uint64_t drawn() const { return *drawn_; }

private:
    std::shared_ptr<std::uint64_t> drawn_ = std::make_shared<std::uint64_t>(0);
};

inline Credentials coinbase_credentials(std::optional<std::string_view> private_key = kCoinbasePkcs8) {
    Credentials credentials{SecretText(kCoinbaseKeyName), SecretText("unused"), {}, {}};
    if (private_key) credentials.private_key = SecretText(*private_key);
    return credentials;
}

inline std::string coinbase_bearer(HttpMethod method, std::string_view path, std::uint64_t now_ms) {
    auto token = coinbase::request_token(kCoinbaseKeyName, kCoinbasePkcs8, now_ms, 0, kCoinbaseNonce,
                                         fmt::format("{} api.coinbase.com{}", verb(method), path));
    EXPECT_TRUE(token.has_value());
    return fmt::format("Bearer {}", token.value_or(""));
}

// The signed GET a client sends at `now_ms`: the query is sent, never signed.
inline HttpRequest coinbase_get(std::string_view path, std::string_view query,
                                std::uint64_t now_ms = kCoinbaseTime) {
    const std::string url = query.empty() ? fmt::format("{}{}", kCoinbaseOrigin, path)
                                          : fmt::format("{}{}?{}", kCoinbaseOrigin, path, query);
    return http_request(HttpMethod::Get, url, {{"Authorization", coinbase_bearer(HttpMethod::Get, path, now_ms)}});
}

inline HttpRequest coinbase_post(std::string_view path, std::string_view body,
                                 std::uint64_t now_ms = kCoinbaseTime) {
    return http_request(HttpMethod::Post, fmt::format("{}{}", kCoinbaseOrigin, path),
                        {{"Authorization", coinbase_bearer(HttpMethod::Post, path, now_ms)},
                         {"Content-Type", "application/json"}},
                        std::string(body));
}

class CoinbaseRestTest : public ::testing::Test {
protected:
    coinbase::CoinbaseClient& client(MarketKind market = MarketKind::Spot,
                                     std::optional<Credentials> credentials = coinbase_credentials()) {
        ConnectOptions options;
        options.market = market;
        client_ = std::make_unique<coinbase::CoinbaseClient>(script.transport(), options, std::move(credentials),
                                                             clock.clock(), steady_now(), fixed_coinbase_nonce(),
                                                             fixed_random());
        return *client_;
    }

    void expect_get(std::string_view path, std::string_view query, std::string_view reply) {
        script.expect(coinbase_get(path, query, clock.now()), http_reply(200, std::string(reply)));
    }
    void expect_post(std::string_view path, std::string_view body, std::string_view reply) {
        script.expect(coinbase_post(path, body, clock.now()), http_reply(200, std::string(reply)));
    }

    static Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

    ScriptedTransport script;
    FixedClock clock{kCoinbaseTime};
    const Symbol btc_usd = Symbol::make("BTC", "USD");

private:
    std::unique_ptr<coinbase::CoinbaseClient> client_;
};

}  // namespace tolvan::testing
