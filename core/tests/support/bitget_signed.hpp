// A fixture for Bitget operations that go through REST: spot and futures
// clients (one-way or hedge, cross or isolated) on a fixed clock and random
// source, keyed with a test secret, and the scripting of one signed or public
// exchange from the operation's own path, query and body. The signature is
// recomputed here so that each test states only what is sent; the recipe
// itself is proven against independently computed signatures in
// bitget_client_test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "connect_options.hpp"
#include "decimal.hpp"
#include "exchanges/bitget/client.hpp"
#include "signing.hpp"
#include "support/fakes.hpp"

namespace tolvan::testing {

inline constexpr std::string_view kBitgetSecret = "bitget-test-secret";
inline constexpr std::string_view kBitgetKey = "bitget-key";
inline constexpr std::string_view kBitgetPassphrase = "bitget-passphrase";
inline constexpr std::uint64_t kBitgetTime = 1700000000000;
inline constexpr std::string_view kBitgetOrigin = "https://api.bitget.com";

inline Credentials bitget_credentials(bool with_passphrase = true) {
    Credentials credentials{SecretText(kBitgetKey), SecretText(kBitgetSecret), {}, {}};
    if (with_passphrase) credentials.passphrase = SecretText(kBitgetPassphrase);
    return credentials;
}

// A reply envelope that reports success around `data` (JSON text).
inline std::string bitget_ok(std::string_view data) {
    return fmt::format(R"({{"code":"00000","msg":"success","requestTime":1695808949356,"data":{}}})", data);
}

// The public GET of `path` with `query`: no headers at all.
inline HttpRequest bitget_public(std::string_view path, std::string_view query) {
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = fmt::format("{}{}?{}", kBitgetOrigin, path, query);
    return request;
}

// The signed request the client sends at `time`, headers in the venue's
// order; a body adds its content type.
inline HttpRequest bitget_signed(HttpMethod method, std::string_view path, std::string_view query,
                                 std::string_view body, std::uint64_t time = kBitgetTime) {
    const std::string request_path = query.empty() ? std::string(path) : fmt::format("{}?{}", path, query);
    const std::string timestamp = fmt::format("{}", time);
    const std::string prehash = fmt::format("{}{}{}{}", timestamp, verb(method), request_path, body);
    HttpRequest request;
    request.method = method;
    request.url = fmt::format("{}{}", kBitgetOrigin, request_path);
    request.with_header("ACCESS-KEY", kBitgetKey)
        .with_header("ACCESS-SIGN", hmac_sha256_base64(kBitgetSecret, prehash))
        .with_header("ACCESS-TIMESTAMP", timestamp)
        .with_header("ACCESS-PASSPHRASE", kBitgetPassphrase)
        .with_header("locale", "en-US");
    if (!body.empty()) {
        request.with_header("Content-Type", "application/json");
        request.body = std::string(body);
    }
    return request;
}

class BitgetSignedTest : public ::testing::Test {
protected:
    // A client for these settings; it replaces the previous one.
    bitget::BitgetClient& client(MarketKind market, PositionMode position = PositionMode::OneWay,
                                 MarginMode margin = MarginMode::Cross) {
        ConnectOptions options;
        options.market = market;
        options.position_mode = position;
        options.margin_mode = margin;
        client_ = std::make_unique<bitget::BitgetClient>(script.transport(), options, bitget_credentials(),
                                                         clock.clock(), WsWaitClock::steady(), fixed_random());
        return *client_;
    }
    bitget::BitgetClient& spot() { return client(MarketKind::Spot); }
    bitget::BitgetClient& futures(MarginMode margin = MarginMode::Cross) {
        return client(MarketKind::UsdMFutures, PositionMode::OneWay, margin);
    }
    bitget::BitgetClient& futures_hedge(MarginMode margin = MarginMode::Cross) {
        return client(MarketKind::UsdMFutures, PositionMode::Hedge, margin);
    }

    void expect(HttpMethod method, std::string_view path, std::string_view query, std::string_view body,
                HttpResponse reply) {
        script.expect(bitget_signed(method, path, query, body), std::move(reply));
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
        script.expect(bitget_public(path, query), http_reply(200, std::string(reply)));
    }

    static Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

    ScriptedTransport script;
    FixedClock clock{kBitgetTime};
    const Symbol btc_usdt = Symbol::make("BTC", "USDT");

private:
    std::unique_ptr<bitget::BitgetClient> client_;
};

}  // namespace tolvan::testing
