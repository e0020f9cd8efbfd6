// A fixture for Binance operations that go through signed REST requests:
// clients for spot and USD-M (one-way or hedge mode) on a fixed clock, and
// scripting of one signed exchange from the operation's own query text.
// The signature is recomputed here so that each test states only the query;
// the signing itself is proven against the venue's published example in
// binance_client_test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "connect_options.hpp"
#include "decimal.hpp"
#include "exchanges/binance/client.hpp"
#include "signing.hpp"
#include "support/fakes.hpp"

namespace tolvan::testing {

class BinanceSignedTest : public ::testing::Test {
protected:
    static constexpr std::string_view kApiKey = "key";
    static constexpr std::string_view kApiSecret = "secret";
    static constexpr std::uint64_t kNow = 1700000000000;
    static constexpr std::string_view kSpot = "https://api.binance.com";
    static constexpr std::string_view kUsdM = "https://fapi.binance.com";

    binance::BinanceClient& client(MarketKind market, PositionMode mode = PositionMode::OneWay) {
        ConnectOptions options;
        options.market = market;
        options.position_mode = mode;
        client_ = std::make_unique<binance::BinanceClient>(script.transport(), options,
                                                  Credentials{SecretText(kApiKey), SecretText(kApiSecret), {}, {}},
                                                  clock.clock());
        return *client_;
    }
    binance::BinanceClient& spot() { return client(MarketKind::Spot); }
    binance::BinanceClient& usd_m() { return client(MarketKind::UsdMFutures); }
    binance::BinanceClient& usd_m_hedge() { return client(MarketKind::UsdMFutures, PositionMode::Hedge); }

    // The request a signed call with this method, origin, path and query
    // sends: the query, then recvWindow, timestamp and the signature.
    static HttpRequest signed_request(HttpMethod method, std::string_view origin, std::string_view path,
                                      std::string_view query) {
        const std::string signed_text = query.empty() ? fmt::format("recvWindow=5000&timestamp={}", kNow)
                                                      : fmt::format("{}&recvWindow=5000&timestamp={}", query, kNow);
        HttpRequest request;
        request.method = method;
        request.url = fmt::format("{}{}?{}&signature={}", origin, path, signed_text,
                                  hmac_sha256_hex(kApiSecret, signed_text));
        request.with_header("X-MBX-APIKEY", kApiKey);
        return request;
    }

    void expect(HttpMethod method, std::string_view origin, std::string_view path, std::string_view query,
                HttpResponse reply) {
        script.expect(signed_request(method, origin, path, query), std::move(reply));
    }
    void expect(HttpMethod method, std::string_view origin, std::string_view path, std::string_view query,
                ExchangeError error) {
        script.expect(signed_request(method, origin, path, query), std::move(error));
    }
    void expect(HttpMethod method, std::string_view origin, std::string_view path, std::string_view query,
                std::string body) {
        expect(method, origin, path, query, http_reply(200, std::move(body)));
    }

    static Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

    ScriptedTransport script;
    FixedClock clock{kNow};
    const Symbol btc_usdt = Symbol::make("BTC", "USDT");

private:
    std::unique_ptr<binance::BinanceClient> client_;
};

}  // namespace tolvan::testing
