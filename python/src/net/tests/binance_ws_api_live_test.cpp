// The WebSocket request helper with the real connector and its threads,
// against a loopback stand-in for Binance's order API (ws_order_api_peer.py)
// that checks each signature on its own: replies are matched by id while
// the venue's other frames and an earlier request's late reply go by, and a
// connection the venue closed is opened again by the next request.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "exchanges/binance/ws_api.hpp"
#include "exchanges/ws_request.hpp"
#include "signing.hpp"
#include "ws_connector.hpp"

extern char** environ;

namespace tolvan::net {
namespace {

using namespace std::chrono_literals;

// The key pair of the venue's published signing example; the peer knows the
// secret.
constexpr std::string_view kApiKey = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
constexpr std::string_view kApiSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";

// A guard against hanging, not a measure of speed.
constexpr auto kPatience = 20s;

// The peer as a child process: its stdin keeps it alive, its stdout carries
// the port and the connections it saw.
class Peer {
public:
    Peer() {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string script = TOLVAN_NET_TEST_DIR "/ws_order_api_peer.py";
        char* argv[] = {const_cast<char*>(TOLVAN_PYTHON), script.data(), nullptr};
        if (posix_spawn(&pid_, TOLVAN_PYTHON, &actions, nullptr, argv, environ) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (!saw_prefix("port ") || std::sscanf(lines_.back().c_str(), "port %d", &port) != 1) std::abort();
    }
    ~Peer() {
        close(stdin_);
        int status = 0;
        waitpid(pid_, &status, 0);
        close(stdout_);
    }

    // True once the peer has printed this exact line (now or before).
    bool saw(std::string_view line) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::find(lines_.begin(), lines_.end(), line) == lines_.end()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            read_some(100);
        }
        return true;
    }

    int port = 0;

private:
    bool saw_prefix(std::string_view prefix) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            if (!lines_.empty() && lines_.back().starts_with(prefix)) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            read_some(100);
        }
    }

    void read_some(int timeout_ms) {
        pollfd p{stdout_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return;
        char buf[4096];
        const auto n = read(stdout_, buf, sizeof buf);
        if (n <= 0) return;
        partial_.append(buf, static_cast<std::size_t>(n));
        for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
    }

    pid_t pid_ = 0;
    int stdin_ = -1, stdout_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
};

// A spot limit buy, signed as the client signs it (`secret` may be wrong).
WsRequester::Builder limit_buy(std::string_view client_id, std::string_view secret = kApiSecret) {
    return [client_id = std::string(client_id), secret = std::string(secret)](std::uint64_t id) -> Result<std::string> {
        binance::Params params = {{"symbol", "BTCUSDT"},    {"side", "BUY"},          {"type", "LIMIT"},
                                    {"quantity", "0.01"},     {"price", "52000"},       {"timeInForce", "GTC"},
                                    {"newClientOrderId", client_id}, {"newOrderRespType", "RESULT"}};
        const auto payload = binance::ws_signing_payload(std::move(params), kApiKey, 1645423376532);
        return binance::ws_request_text(id, "order.place", payload.sorted, hmac_sha256_hex(secret, payload.text));
    };
}

// The client order id the reply carries.
std::string placed(Result<json::Value> reply) {
    if (!reply) return "failed: " + reply.error().to_string();
    auto result = binance::ws_reply_result(std::move(*reply));
    if (!result) return "refused: " + result.error().to_string();
    return std::string((*result)["clientOrderId"].as_str().value_or("?"));
}

TEST(BinanceWsOrderApiLive, RepliesAreMatchedAcrossRealThreadsAndAClosedConnectionIsReopened) {
    Peer peer;
    ThreadedWsConnector connector;
    // Long enough for any loopback reply; only the held request waits it out.
    WsRequester requester(fmt::format("ws://127.0.0.1:{}/ws-api/v3", peer.port), Duration{1, 500'000'000},
                          binance::ws_reply_id);

    EXPECT_EQ(requester.request(&connector, limit_buy("hold")), fail(ExchangeError::timeout()));
    // The held reply to the first request arrives first and is passed over.
    EXPECT_EQ(placed(requester.request(&connector, limit_buy("second"))), "second");
    EXPECT_EQ(placed(requester.request(&connector, limit_buy("third", "not the secret"))),
              "refused: " + ExchangeError::order_rejected("-1022", "Signature for this request is not valid.").to_string());
    EXPECT_EQ(placed(requester.request(&connector, limit_buy("last"))), "last");
    EXPECT_EQ(requester.generation(), 1u);

    // The peer closed after "last"; the next request opens a new connection.
    ASSERT_TRUE(peer.saw("closed 1"));
    EXPECT_EQ(placed(requester.request(&connector, limit_buy("after"))), "after");
    EXPECT_EQ(requester.generation(), 2u);
    EXPECT_TRUE(peer.saw("open 2"));
    EXPECT_EQ(requester.last_id(), 5u);

    // The venue's shutdown notices were set aside for the event path, one
    // per answered request.
    const auto events = requester.take_events();
    EXPECT_EQ(events.size(), 4u);
    for (const std::string& event : events) EXPECT_EQ(event, R"({"event": {"e": "serverShutdown", "E": 1728346903000}})");
}

}  // namespace
}  // namespace tolvan::net
