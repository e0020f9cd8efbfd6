// A fixture for HTX operations that go through REST: spot and linear-swap
// clients on a fixed clock and random source with a test key, and the
// scripting of one signed or public exchange from the operation's own path,
// parameters and body. The signature is recomputed here so that each test
// states only what is sent; the recipe itself is proven against
// independently computed signatures in htx_client_test.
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
#include "exchanges/htx/client.hpp"
#include "signing.hpp"
#include "support/fakes.hpp"

namespace tolvan::testing {

inline constexpr std::string_view kHtxKey = "AK-test";
inline constexpr std::string_view kHtxSecret = "SK-test";
// 2024-01-02T03:04:05.678Z
inline constexpr std::uint64_t kHtxTime = 1704164645678;
inline constexpr std::string_view kHtxStamp = "AccessKeyId=AK-test&SignatureMethod=HmacSHA256&SignatureVersion=2&"
                                              "Timestamp=2024-01-02T03%3A04%3A05";
inline constexpr std::string_view kHtxSpotHost = "api.huobi.pro";
inline constexpr std::string_view kHtxSwapHost = "api.hbdm.com";

inline Credentials htx_credentials() { return Credentials{SecretText(kHtxKey), SecretText(kHtxSecret), {}, {}}; }

// A reply envelope that reports success around `data` (JSON text).
inline std::string htx_ok(std::string_view data) { return fmt::format(R"({{"status":"ok","data":{}}})", data); }

inline HttpRequest htx_public(std::string_view host, std::string_view path, std::string_view query) {
    return http_request(HttpMethod::Get, fmt::format("https://{}{}?{}", host, path, query));
}

// The signed request a client sends at kHtxTime. `params`: the operation's
// own parameters, encoded and in sorted order, joined after the signature
// parameters (which sort first: upper case before lower case).
inline HttpRequest htx_signed(std::string_view host, HttpMethod method, std::string_view path,
                              std::string_view params, std::string_view body) {
    const std::string query = params.empty() ? std::string(kHtxStamp) : fmt::format("{}&{}", kHtxStamp, params);
    const std::string signature =
        hmac_sha256_base64(kHtxSecret, fmt::format("{}\n{}\n{}\n{}", verb(method), host, path, query));
    HttpRequest request = http_request(
        method, fmt::format("https://{}{}?{}&Signature={}", host, path, query, percent_encode(signature)));
    if (!body.empty()) {
        request.with_header("Content-Type", "application/json");
        request.body = std::string(body);
    }
    return request;
}

class HtxRestTest : public ::testing::Test {
protected:
    htx::HtxClient& client(MarketKind market, std::optional<Credentials> credentials = htx_credentials()) {
        ConnectOptions options;
        options.market = market;
        client_ = std::make_unique<htx::HtxClient>(script.transport(), options, std::move(credentials),
                                                   clock.clock(), fixed_random());
        return *client_;
    }
    htx::HtxClient& spot() { return client(MarketKind::Spot); }
    htx::HtxClient& swap() { return client(MarketKind::UsdMFutures); }
    htx::HtxClient& of(bool swap_market) { return swap_market ? swap() : spot(); }

    static std::string_view host(bool swap_market) { return swap_market ? kHtxSwapHost : kHtxSpotHost; }

    void expect_public(bool swap_market, std::string_view path, std::string_view query, HttpResponse reply) {
        script.expect(htx_public(host(swap_market), path, query), std::move(reply));
    }
    void expect_public(bool swap_market, std::string_view path, std::string_view query, std::string_view reply) {
        expect_public(swap_market, path, query, http_reply(200, std::string(reply)));
    }
    void expect_signed(bool swap_market, HttpMethod method, std::string_view path, std::string_view params,
                       std::string_view body, HttpResponse reply) {
        script.expect(htx_signed(host(swap_market), method, path, params, body), std::move(reply));
    }
    void expect_signed(bool swap_market, HttpMethod method, std::string_view path, std::string_view params,
                       std::string_view body, std::string_view reply) {
        expect_signed(swap_market, method, path, params, body, http_reply(200, std::string(reply)));
    }
    void expect_post(bool swap_market, std::string_view path, std::string_view body, std::string_view reply) {
        expect_signed(swap_market, HttpMethod::Post, path, "", body, reply);
    }
    // The spot account lookup every first spot order, balance and open-order
    // call makes; its id is 100.
    void expect_account() {
        expect_signed(false, HttpMethod::Get, "/v1/account/accounts", "", "",
                      htx_ok(R"([{"id":100,"type":"spot","subtype":"","state":"working"}])"));
    }

    static Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

    ScriptedTransport script;
    FixedClock clock{kHtxTime};
    const Symbol btc_usdt = Symbol::make("BTC", "USDT");

private:
    std::unique_ptr<htx::HtxClient> client_;
};

}  // namespace tolvan::testing
