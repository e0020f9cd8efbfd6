// A live Binance client leaves no credential bytes behind when it is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "exchanges/binance/client.hpp"
#include "support/fakes.hpp"
#include "support/freed_memory.hpp"

namespace tolvan {
namespace {

// Answers every request with an empty success, keeping nothing.
class AnyReply : public Transport {
public:
    Result<HttpResponse> send(const HttpRequest&) override { return testing::http_reply(200, "{}"); }
};

int freed_with(const char* marker, const std::function<void()>& body) {
    return testing::freed_blocks_holding(marker, body);
}

class BinanceClientWipe : public ::testing::Test {
protected:

    // Long enough to live on the heap, where freed blocks can be searched.
    const std::string key = "APIKEY-" + std::string(57, 'k');
    const std::string secret = "APISECRET-" + std::string(54, 's');
};

TEST_F(BinanceClientWipe, DroppedClientLeavesNoSecretBehind) {
    const int hits = freed_with("APISECRET-ssss", [&] {
        ConnectOptions options;
        options.market = MarketKind::UsdMFutures;
        auto client = std::make_unique<binance::BinanceClient>(
            std::make_unique<AnyReply>(), options, Credentials{SecretText(key), SecretText(secret), {}, {}});
        // Signing uses the secret; no copy of it may outlive the client.
        ASSERT_TRUE(client->signed_request(HttpMethod::Get, "/fapi/v2/balance", ""));
        ASSERT_TRUE(client->signed_request(HttpMethod::Post, "/fapi/v1/order", "symbol=BTCUSDT"));
        client.reset();
    });
    EXPECT_EQ(hits, 0);
}

TEST_F(BinanceClientWipe, DroppedClientLeavesNoApiKeyBehind) {
    // The key goes out in request headers by design, so no request is made.
    const int hits = freed_with("APIKEY-kkkk", [&] {
        std::optional<Credentials> credentials = Credentials{SecretText(key), SecretText(secret), {}, {}};
        auto client = std::make_unique<binance::BinanceClient>(std::make_unique<AnyReply>(), ConnectOptions{},
                                                      std::move(credentials));
        client->with_ws_connector(testing::FakeWsConnector().connector());
        client.reset();
    });
    EXPECT_EQ(hits, 0);
}

TEST_F(BinanceClientWipe, DetectorSeesAnUnwipedCopy) {
    // Guards the two tests above: a plain string is released with its bytes.
    const int hits = freed_with("APISECRET-ssss", [&] {
        std::string copy(secret);
        asm volatile("" : : "r"(copy.data()) : "memory");
    });
    EXPECT_GT(hits, 0);
}

}  // namespace
}  // namespace tolvan
