// A fixture for OKX operations that go through REST: clients for spot and
// USD-margined swaps (one-way or hedge, cross or isolated, live or demo) on
// the venue's example clock, keyed with the venue's sample secret, and the
// scripting of one signed or public exchange from the operation's own path,
// query and body. The signature is recomputed here so that each test states
// only what is sent; the recipe itself is proven against independently
// computed signatures in okx_client_test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "connect_options.hpp"
#include "decimal.hpp"
#include "encoding.hpp"
#include "exchanges/okx/client.hpp"
#include "signing.hpp"
#include "support/fakes.hpp"

namespace tolvan::testing {

// The secret and the time of the venue's signing example ("REST
// Authentication" of the v5 documentation); the key and passphrase are ours.
inline constexpr std::string_view kOkxSecret = "22582BD0CFF14C41EDBF1AB98506286D";
inline constexpr std::string_view kOkxKey = "okx-key";
inline constexpr std::string_view kOkxPassphrase = "okx-passphrase";
inline constexpr std::uint64_t kOkxExampleTime = 1607418537715;
inline constexpr std::string_view kOkxExampleTimestamp = "2020-12-08T09:08:57.715Z";
inline constexpr std::string_view kOkxOrigin = "https://www.okx.com";

inline Credentials okx_credentials(bool with_passphrase = true) {
    Credentials credentials{SecretText(kOkxKey), SecretText(kOkxSecret), {}, {}};
    if (with_passphrase) credentials.passphrase = SecretText(kOkxPassphrase);
    return credentials;
}

// A reply envelope that reports success around `data` (JSON text).
inline std::string okx_ok(std::string_view data) { return fmt::format(R"({{"code":"0","msg":"","data":{}}})", data); }

// The public GET of `path` with `query`.
inline HttpRequest okx_public(std::string_view path, std::string_view query) {
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = fmt::format("{}{}?{}", kOkxOrigin, path, query);
    return request;
}

// The signed request the client sends at the example time (or `timestamp`),
// headers in the venue's order; demo clients add the simulated-trading header, bodies their
// content type.
inline HttpRequest okx_signed(HttpMethod method, std::string_view path, std::string_view query, std::string_view body,
                              bool demo = false, std::string_view timestamp = kOkxExampleTimestamp) {
    const std::string request_path = query.empty() ? std::string(path) : fmt::format("{}?{}", path, query);
    const std::string prehash = fmt::format("{}{}{}{}", timestamp, verb(method), request_path, body);
    HttpRequest request;
    request.method = method;
    request.url = fmt::format("{}{}", kOkxOrigin, request_path);
    request.with_header("OK-ACCESS-KEY", kOkxKey)
        .with_header("OK-ACCESS-SIGN", hmac_sha256_base64(kOkxSecret, prehash))
        .with_header("OK-ACCESS-TIMESTAMP", timestamp)
        .with_header("OK-ACCESS-PASSPHRASE", kOkxPassphrase);
    if (demo) request.with_header("x-simulated-trading", "1");
    if (!body.empty()) {
        request.with_header("Content-Type", "application/json");
        request.body = std::string(body);
    }
    return request;
}

class OkxSignedTest : public ::testing::Test {
protected:
    // A client for these settings; it replaces the previous one, and the
    // requests scripted after it follow its demo flag.
    okx::OkxClient& client(MarketKind market, PositionMode position = PositionMode::OneWay,
                           MarginMode margin = MarginMode::Cross, bool demo = false) {
        ConnectOptions options;
        options.market = market;
        options.position_mode = position;
        options.margin_mode = margin;
        options.testnet = demo;
        demo_ = demo;
        client_ = std::make_unique<okx::OkxClient>(script.transport(), options, okx_credentials(), clock.clock());
        return *client_;
    }
    okx::OkxClient& spot() { return client(MarketKind::Spot); }
    okx::OkxClient& swap(MarginMode margin = MarginMode::Cross) {
        return client(MarketKind::UsdMFutures, PositionMode::OneWay, margin);
    }
    okx::OkxClient& swap_hedge(MarginMode margin = MarginMode::Cross) {
        return client(MarketKind::UsdMFutures, PositionMode::Hedge, margin);
    }

    void expect(HttpMethod method, std::string_view path, std::string_view query, std::string_view body,
                HttpResponse reply) {
        script.expect(okx_signed(method, path, query, body, demo_), std::move(reply));
    }
    // Answered with status 200 and `reply` as the whole body.
    void expect(HttpMethod method, std::string_view path, std::string_view query, std::string_view body,
                std::string_view reply) {
        expect(method, path, query, body, http_reply(200, std::string(reply)));
    }
    void expect_get(std::string_view path, std::string_view query, std::string_view reply) {
        expect(HttpMethod::Get, path, query, "", reply);
    }
    void expect_post(std::string_view path, std::string_view body, std::string_view reply) {
        expect(HttpMethod::Post, path, "", body, reply);
    }
    void expect_public(std::string_view path, std::string_view query, std::string_view reply) {
        script.expect(okx_public(path, query), http_reply(200, std::string(reply)));
    }

    static Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

    ScriptedTransport script;
    FixedClock clock{kOkxExampleTime};
    const Symbol btc_usdt = Symbol::make("BTC", "USDT");

private:
    bool demo_ = false;
    std::unique_ptr<okx::OkxClient> client_;
};

}  // namespace tolvan::testing
