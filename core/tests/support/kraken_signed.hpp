// A fixture for Kraken operations that go through signed REST requests:
// spot and Futures clients (one-way or hedge) on a fixed clock, and the
// request a signed call sends, recomputed here from its form or postData so
// that each test states only those. The signing itself is proven against
// Kraken's published example and independent signatures in kraken_client_test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "connect_options.hpp"
#include "decimal.hpp"
#include "exchanges/kraken/client.hpp"
#include "signing.hpp"
#include "support/fakes.hpp"

namespace tolvan::testing {

class KrakenSignedTest : public ::testing::Test {
protected:
    static constexpr std::string_view kApiKey = "key";
    // Any base64 text serves as a secret.
    static constexpr std::string_view kApiSecret = "c2VjcmV0";
    static constexpr std::uint64_t kNow = 1700000000000;

    kraken::KrakenClient& client(MarketKind market, PositionMode mode = PositionMode::OneWay) {
        ConnectOptions options;
        options.market = market;
        options.position_mode = mode;
        client_ = std::make_unique<kraken::KrakenClient>(
            script.transport(), options, Credentials{SecretText(kApiKey), SecretText(kApiSecret), {}, {}},
            clock.clock(), WsWaitClock::steady(), own_nonces());
        return *client_;
    }
    kraken::KrakenClient& spot() { return client(MarketKind::Spot); }
    kraken::KrakenClient& futures() { return client(MarketKind::UsdMFutures); }

    // A spot POST of `form` (encoded, without the nonce) at `nonce`.
    static HttpRequest spot_request(std::string_view path, std::string_view form, std::uint64_t nonce = kNow) {
        const std::string body = form.empty() ? fmt::format("nonce={}", nonce) : fmt::format("nonce={}&{}", nonce, form);
        return spot_post(path, body, nonce, "application/x-www-form-urlencoded");
    }

    // A spot POST of the JSON text `body`, which carries its own nonce
    // (`nonce` here).
    static HttpRequest spot_json_request(std::string_view path, std::string_view body, std::uint64_t nonce = kNow) {
        return spot_post(path, body, nonce, "application/json");
    }

    // A spot POST of `body`, signed over the nonce digits and exactly that text.
    static HttpRequest spot_post(std::string_view path, std::string_view body, std::uint64_t nonce,
                                 std::string_view content_type) {
        std::string message(path);
        const auto digest = sha256(fmt::format("{}{}", nonce, body));
        message.append(reinterpret_cast<const char*>(digest.data()), digest.size());
        HttpRequest request;
        request.method = HttpMethod::Post;
        request.url = fmt::format("https://api.kraken.com{}", path);
        request.with_header("API-Key", kApiKey)
            .with_header("API-Sign", hmac_sha512_b64_secret(kApiSecret, message).value())
            .with_header("Content-Type", content_type);
        request.body = std::string(body);
        return request;
    }

    // A Futures request of `post_data` at `nonce`: in the query of a GET,
    // else the body.
    static HttpRequest futures_request(HttpMethod method, std::string_view path, std::string_view post_data,
                                       std::uint64_t nonce = kNow) {
        std::string_view endpoint = path;
        if (endpoint.starts_with("/derivatives")) endpoint.remove_prefix(12);
        const auto digest = sha256(fmt::format("{}{}{}", post_data, nonce, endpoint));
        HttpRequest request;
        request.method = method;
        request.url = fmt::format("https://futures.kraken.com{}", path);
        if (method == HttpMethod::Get && !post_data.empty()) request.url += fmt::format("?{}", post_data);
        request.with_header("APIKey", kApiKey)
            .with_header("Nonce", fmt::format("{}", nonce))
            .with_header("Authent",
                         hmac_sha512_b64_secret(kApiSecret, std::string_view(reinterpret_cast<const char*>(digest.data()),
                                                                             digest.size()))
                             .value());
        if (method != HttpMethod::Get) {
            request.with_header("Content-Type", "application/x-www-form-urlencoded");
            request.body = std::string(post_data);
        }
        return request;
    }

    static Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

    // A nonce sequence for one client alone: each client here counts as a
    // key of its own would, so that its nonces follow the fixed clock
    // whatever other clients of the test key signed. Sharing one key's
    // sequence across clients is proven in kraken_client_test.
    static std::shared_ptr<kraken::NonceSequence> own_nonces() { return std::make_shared<kraken::NonceSequence>(); }

    ScriptedTransport script;
    FixedClock clock{kNow};
    const Symbol btc_usd = Symbol::make("BTC", "USD");

private:
    std::unique_ptr<kraken::KrakenClient> client_;
};

}  // namespace tolvan::testing
