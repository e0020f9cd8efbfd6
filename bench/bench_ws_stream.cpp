// Trade frames through the real WebSocket connector on loopback: a peer
// writes a burst of trade frames as fast as the socket takes them, and the
// poll side takes them the way a stream hub drains a connection (every
// waiting text, then again), so the connection thread and the poll thread
// meet on the inbound channel at every frame. Prints frames per second.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstddef>
#include <expected>
#include <string>

#include "support/peer_process.hpp"
#include "ws_connector.hpp"

namespace {

constexpr std::size_t kFrames = 200'000;

tolvan::net::PeerProcess& peer() {
    static tolvan::net::PeerProcess p("ws_stream_peer.py");
    return p;
}

// Opens the burst and takes every frame of it as a poll loop does; the
// number of trade frames taken, or the failure's text.
std::expected<std::size_t, std::string> take_burst(const std::string& url) {
    tolvan::net::ThreadedWsConnector connector;
    auto stream = connector.connect(url);
    if (!stream) return std::unexpected(stream.error().to_string());
    std::size_t frames = 0;
    for (;;) {
        for (;;) {
            auto item = (*stream)->try_recv();
            if (!item) return std::unexpected(item.error().to_string());
            if (!*item) break;
            if (**item == "end") return frames;
            ++frames;
        }
        if (!(*stream)->is_open()) return std::unexpected(std::string("the stream ended early"));
    }
}

void BM_TradeFramesThroughConnector(benchmark::State& state) {
    const std::string url = fmt::format("ws://127.0.0.1:{}/trades?n={}", peer().port(), kFrames);
    // The peer frames the burst once, at its first request.
    if (auto warm = take_burst(url); !warm) {
        state.SkipWithError(warm.error().c_str());
        return;
    }
    std::size_t total = 0;
    for (auto _ : state) {
        auto frames = take_burst(url);
        if (!frames || *frames != kFrames) {
            state.SkipWithError(frames ? "frames were lost" : frames.error().c_str());
            return;
        }
        total += *frames;
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TradeFramesThroughConnector)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
