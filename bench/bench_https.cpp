// Order latency over HTTPS on loopback: a POST on a kept-alive TLS connection
// (what the transport does, resends refused) against a new connection and TLS
// handshake for every order (what turning connection reuse off would cost).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "https_transport.hpp"
#include "support/peer_process.hpp"

namespace {

using tolvan::net::BlockingHttpTransport;

struct TlsPeer {
    std::string ca_pem;
    std::unique_ptr<tolvan::net::PeerProcess> process;
    std::string url;
};

// The loopback test server, with a certificate authority made for this run.
TlsPeer& peer() {
    static TlsPeer p = [] {
        TlsPeer out;
        const std::string ca_path = fmt::format("/tmp/tolvan_bench_https_ca_{}.pem", getpid());
        out.process = std::make_unique<tolvan::net::PeerProcess>("http_server.py",
                                                                  std::vector<std::string>{"--tls", ca_path});
        std::ifstream in(ca_path);
        std::stringstream pem;
        pem << in.rdbuf();
        out.ca_pem = pem.str();
        std::remove(ca_path.c_str());
        out.url = fmt::format("https://127.0.0.1:{}/echo", out.process->port());
        return out;
    }();
    return p;
}

BlockingHttpTransport transport() {
    tolvan::ConnectOptions options;
    options.timeout = tolvan::Duration{10, 0};
    auto built = tolvan::net::build_http_client_with_roots(options, peer().ca_pem);
    if (!built) throw std::runtime_error(built.error().to_string());
    return std::move(*built);
}

tolvan::HttpRequest order() {
    tolvan::HttpRequest r;
    r.url = peer().url;
    r.method = tolvan::HttpMethod::Post;
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    r.body = "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.0015&price=64250.1"
             "&recvWindow=5000&timestamp=1718000000000&signature=0123456789abcdef";
    return r;
}

void check(benchmark::State& state, const tolvan::Result<tolvan::HttpResponse>& r) {
    if (!r || r->status != 200) state.SkipWithError(r ? "unexpected status" : r.error().to_string().c_str());
}

void BM_OrderOnKeptConnection(benchmark::State& state) {
    auto t = transport();
    const auto request = order();
    check(state, t.send(request));  // opens the connection
    for (auto _ : state) check(state, t.send(request));
}
BENCHMARK(BM_OrderOnKeptConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_OrderOnNewConnection(benchmark::State& state) {
    const auto request = order();
    for (auto _ : state) {
        auto t = transport();
        check(state, t.send(request));
    }
}
BENCHMARK(BM_OrderOnNewConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
