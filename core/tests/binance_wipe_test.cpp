// A live Binance client leaves no credential bytes behind when it is dropped.
// This program replaces the global allocation functions, so the check stays
// in a file of its own.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "exchanges/binance/client.hpp"
#include "support/fakes.hpp"

// While a marker is armed, every block freed through operator delete is
// searched for it before release, so nothing reads freed memory afterwards.
namespace {
std::atomic<const char*> g_marker{nullptr};
std::atomic<int> g_marker_hits{0};

void inspect_before_free(void* p) {
    const char* marker = g_marker.load();
    if (!p || !marker) return;
    const std::size_t n = malloc_usable_size(p);
    const std::size_t m = std::strlen(marker);
    const char* bytes = static_cast<const char*>(p);
    for (std::size_t i = 0; i + m <= n; ++i) {
        if (std::memcmp(bytes + i, marker, m) == 0) {
            g_marker_hits.fetch_add(1);
            return;
        }
    }
}
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    inspect_before_free(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    inspect_before_free(p);
    std::free(p);
}

namespace tolvan {
namespace {

// Answers every request with an empty success, keeping nothing.
class AnyReply : public Transport {
public:
    Result<HttpResponse> send(const HttpRequest&) override { return testing::http_reply(200, "{}"); }
};

int freed_with(const char* marker, auto&& body) {
    g_marker_hits.store(0);
    g_marker.store(marker);
    body();
    g_marker.store(nullptr);
    return g_marker_hits.load();
}

class BinanceClientWipe : public ::testing::Test {
protected:
    void TearDown() override { g_marker.store(nullptr); }

    // Long enough to live on the heap, where freed blocks can be searched.
    const std::string key = "APIKEY-" + std::string(57, 'k');
    const std::string secret = "APISECRET-" + std::string(54, 's');
};

TEST_F(BinanceClientWipe, DroppedClientLeavesNoSecretBehind) {
    const int hits = freed_with("APISECRET-ssss", [&] {
        ConnectOptions options;
        options.market = MarketKind::UsdMFutures;
        auto client = std::make_unique<BinanceClient>(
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
        auto client = std::make_unique<BinanceClient>(std::make_unique<AnyReply>(), ConnectOptions{},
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
