// Signing throughput: every signed REST request and order frame pays one of these.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "signing.hpp"

namespace {

// A 64-character API secret and a 120-byte signed query, as a venue sends them.
const std::string kSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
const std::string kQuery =
    "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.0015&price=64250.1"
    "&recvWindow=5000&timestamp=1718000000000";

void BM_HmacSha256Hex(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tolvan::hmac_sha256_hex(kSecret, kQuery));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(kQuery.size()) + "-byte query");
}
BENCHMARK(BM_HmacSha256Hex);

void BM_HmacSha512Base64Secret(benchmark::State& state) {
    const std::string secret = "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";
    for (auto _ : state) benchmark::DoNotOptimize(tolvan::hmac_sha512_b64_secret(secret, kQuery));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HmacSha512Base64Secret);

void BM_Es256Sign(benchmark::State& state) {
    const std::array<std::uint8_t, 32> scalar = {
        0xC9, 0xAF, 0xA9, 0xD8, 0x45, 0xBA, 0x75, 0x16, 0x6B, 0x5C, 0x21, 0x57, 0x67, 0xB1, 0xD6, 0x93,
        0x4E, 0x50, 0xC3, 0xDB, 0x36, 0xE8, 0x9B, 0x12, 0x7B, 0x8A, 0x62, 0x2B, 0x12, 0x0F, 0x67, 0x21,
    };
    // Roughly the size of an encoded JWT header and claims.
    const std::string input(260, 'e');
    for (auto _ : state) benchmark::DoNotOptimize(tolvan::es256_sign(scalar, input));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Es256Sign);

}  // namespace
