// Streams over the real connector against a real WebSocket server on
// loopback (ws_stream_peer.py): protocol pings, the handshake signal, and a
// stream hub riding out a peer that refuses handshakes for a while.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "exchanges/stream_hub.hpp"
#include "support/eventually.hpp"
#include "support/peer_process.hpp"
#include "support/ws_client.hpp"
#include "ws_connector.hpp"

namespace tolvan::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class WsStreamLinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer = new PeerProcess("ws_stream_peer.py"); }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override { ASSERT_NE(peer->port(), 0) << "the loopback peer did not start"; }

    static std::string url(std::string_view path) { return fmt::format("ws://127.0.0.1:{}{}", peer->port(), path); }

    static PeerProcess* peer;
};
PeerProcess* WsStreamLinkTest::peer = nullptr;

TEST_F(WsStreamLinkTest, APingReachesThePeerAsAPingFrameAndItsPongGivesNoEvent) {
    ThreadedWsConnector connector;
    auto stream = std::move(*connector.connect(url("/echo?id=pinger")));
    // Queued before the handshake, sent after it.
    ASSERT_TRUE(stream->send_ping());
    ASSERT_TRUE(peer->saw("ping pinger -"));
    EXPECT_TRUE(stream->is_established());
    ASSERT_TRUE(stream->send_ping());
    ASSERT_TRUE(stream->send_text("report"));
    // The pongs were read before the answer to the report: none became a text.
    const auto got = receive(*stream, 1);
    EXPECT_EQ(got.texts, std::vector<std::string>{"pings=2"});
    EXPECT_FALSE(got.error);
    auto more = stream->try_recv();
    ASSERT_TRUE(more);
    EXPECT_FALSE(*more);
}

TEST_F(WsStreamLinkTest, OnlyAConnectionWhoseHandshakeCompletedSaysItIsEstablished) {
    struct Case {
        const char* name;
        std::string url;
        bool established;
    };
    const Case cases[] = {
        {"accepted", url("/echo?id=up"), true},
        {"refused by the server", url("/refuse"), false},
        {"nothing listens", "ws://127.0.0.1:1/echo", false},
        {"not a WebSocket URL", "http://127.0.0.1/echo", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadedWsConnector connector;
        auto stream = std::move(*connector.connect(c.url));
        if (c.established) {
            ASSERT_TRUE(eventually([&] { return stream->is_established(); }));
            ASSERT_TRUE(stream->send_text("x"));
            EXPECT_EQ(receive(*stream, 1).texts, std::vector<std::string>{"x"});
            continue;
        }
        const auto got = receive(*stream, 1);
        ASSERT_TRUE(got.error);
        EXPECT_FALSE(stream->is_established());
        // Nothing is left to take a ping.
        EXPECT_EQ(stream->send_ping(), fail(ExchangeError::not_connected()));
    }
}

// Frames of the flaky route: "cut <ns>" names the moment the peer cut the
// first connection; any other frame gives a Subscribed event named after it.
struct Cut {
    std::optional<Clock::time_point> at;
};

FrameParser parser(Cut& cut) {
    return [&cut](std::string_view frame, const SymbolIndex&, std::vector<Event>& events) -> Result<void> {
        if (frame.starts_with("cut ")) {
            std::int64_t ns = 0;
            std::from_chars(frame.data() + 4, frame.data() + frame.size(), ns);
            cut.at = Clock::time_point(std::chrono::nanoseconds(ns));
            return {};
        }
        events.emplace_back(Subscribed{std::string(frame)});
        return {};
    };
}

TEST_F(WsStreamLinkTest, AStreamRefusedFor3SecondsIsReconnectedOnceAfterTheAcceptAndSoon) {
    Cut cut;
    StreamHub hub(parser(cut));
    ThreadedWsConnector connector;
    const auto route = hub.add_route(url("/flaky?id=flaky"));
    ASSERT_TRUE(hub.subscribe(&connector, route, "sub 1"));

    // Polled the way a caller's loop does, until the replayed subscription
    // comes back from the new connection.
    std::vector<std::pair<std::string, Clock::time_point>> seen;
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        for (const Event& e : hub.poll(&connector)) {
            const auto* named = std::get_if<Subscribed>(&e);
            seen.emplace_back(named != nullptr ? named->channel : to_text(e), Clock::now());
        }
        if (!seen.empty() && seen.back().first == "sub 1") break;
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(cut.at);
    std::vector<std::string> names;
    for (const auto& [name, at] : seen) names.push_back(name);
    // The loss once, the return once, then the replay's echo: no pair for
    // each refused attempt.
    ASSERT_EQ(names, (std::vector<std::string>{"Disconnected", "Reconnected", "sub 1"}));
    EXPECT_TRUE(peer->saw("refused 2"));
    const auto accept = *cut.at + 3s;
    const auto reconnected = seen[1].second;
    EXPECT_GE(reconnected, accept);
    EXPECT_LE(reconnected, accept + 5500ms);
}

}  // namespace
}  // namespace tolvan::net
