// The WebSocket connector against a real WebSocket server on loopback
// (ws_peer.py, Python's websockets package).
#include "ws_connector.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/baseline.hpp"
#include "support/eventually.hpp"
#include "support/peer_process.hpp"
#include "support/ws_client.hpp"

namespace tolvan::net {
namespace {

std::unique_ptr<WsStream> open(std::string_view url) {
    ThreadedWsConnector connector;
    auto stream = connector.connect(url);
    if (!stream) ADD_FAILURE() << "connect failed: " << stream.error().to_string();
    return stream ? std::move(*stream) : nullptr;
}

class WsConnectorTest : public ::testing::Test {
protected:
    // The peer's ports, in the order it prints them.
    enum Port : std::size_t { kWs, kWss, kRaw };

    static void SetUpTestSuite() { peer = new PeerProcess("ws_peer.py"); }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override { ASSERT_NE(peer->port(kRaw), 0) << "the loopback peer did not start"; }

    static std::string url(std::string_view path) { return fmt::format("ws://127.0.0.1:{}{}", peer->port(kWs), path); }

    static PeerProcess* peer;
};
PeerProcess* WsConnectorTest::peer = nullptr;

// ---------------------------------------------------------------------------

TEST(WsFailureText, UnresolvedHost) {
    for (auto ec : {make_error_code(boost::asio::error::host_not_found), make_error_code(boost::asio::error::no_data)})
        EXPECT_EQ(ws_failure_text(ec), "IO error: could not resolve to any address");
}

// ---------------------------------------------------------------------------

TEST_F(WsConnectorTest, TextsBothWaysQueuedBeforeHandshakeInOrder) {
    auto stream = open(url("/echo?id=order"));
    // Queued at once, long before the handshake can have finished.
    const std::string big(100'000, 'x');
    for (std::string_view t : {"a", "b", "\xc3\xa9t\xc3\xa9", ""}) ASSERT_TRUE(stream->send_text(t));
    ASSERT_TRUE(stream->send_text(big));
    ASSERT_TRUE(stream->send_text("report"));
    EXPECT_TRUE(stream->is_open());
    const auto got = receive(*stream, 7);
    ASSERT_EQ(got.texts.size(), 7u) << (got.error ? got.error->to_string() : "");
    EXPECT_EQ(got.texts[0], "hello");
    EXPECT_EQ(got.texts[1], "a");
    EXPECT_EQ(got.texts[2], "b");
    EXPECT_EQ(got.texts[3], "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(got.texts[4], "");
    EXPECT_EQ(got.texts[5], big);
    // Each text went out as one frame, the large one included.
    EXPECT_EQ(got.texts[6], "frames=6 pongs=0 pong_data=");
    EXPECT_TRUE(stream->is_open());
}

TEST_F(WsConnectorTest, UrlBytesUnfitForARequestLineAreEscaped) {
    // Sent raw, the blank would split the request line and the server would
    // refuse the handshake.
    auto stream = open(url("/echo?id=a b"));
    ASSERT_EQ(receive(*stream, 1).texts, std::vector<std::string>{"hello"});
    ASSERT_TRUE(stream->send_text("x"));
    EXPECT_TRUE(peer->saw("recv a b x"));
}

TEST_F(WsConnectorTest, BinaryFramesGzipPlainAndUndecodable) {
    auto stream = open(url("/binary?id=bin"));
    const auto got = receive(*stream, 5);
    // Frames that are not text (0xFF 0xFE, the gzip of 0xFF) are dropped.
    EXPECT_EQ(got.texts, (std::vector<std::string>{R"({"a":1})", R"({"b":2})", "pong", "", "end"}));
    EXPECT_FALSE(got.error);
    EXPECT_TRUE(stream->is_open());
}

TEST_F(WsConnectorTest, PingAnsweredByExactlyOnePongAndNotDelivered) {
    auto stream = open(url("/ping?id=ping"));
    auto got = receive(*stream, 1);
    ASSERT_EQ(got.texts, std::vector<std::string>{"after-ping"});
    // The pong was written before the text after the ping was handed over,
    // so the report counts every pong the ping drew.
    ASSERT_TRUE(stream->send_text("report"));
    got = receive(*stream, 1);
    EXPECT_EQ(got.texts, std::vector<std::string>{"frames=1 pongs=1 pong_data=abc"});
}

TEST_F(WsConnectorTest, PeerCloseGivesEndMarkerThenClosed) {
    auto stream = open(url("/close?id=bye"));
    const auto got = receive(*stream, 2);
    EXPECT_EQ(got.texts, std::vector<std::string>{"bye"});
    EXPECT_TRUE(got.closed);
    EXPECT_FALSE(got.error);
    EXPECT_FALSE(stream->is_open());
    for (int i = 0; i < 3; ++i) {
        auto again = stream->try_recv();
        ASSERT_TRUE(again);
        EXPECT_FALSE(*again);
    }
    EXPECT_EQ(stream->send_text("late"), fail(ExchangeError::not_connected()));
}

TEST_F(WsConnectorTest, FailuresArriveOnceAsNetworkErrors) {
    // Bound but not listening: connecting is refused.
    const int refusing = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(getsockname(refusing, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int refused_port = ntohs(addr.sin_port);

    const struct {
        std::string url;
        std::string text;
        bool whole;  // else `text` is the fixed start, the rest the library's words
    } cases[] = {
        {fmt::format("ws://127.0.0.1:{}/", refused_port), "IO error: Connection refused", true},
        {fmt::format("http://127.0.0.1:{}/echo", peer->port(kWs)), "URL error: URL scheme not supported", true},
        {fmt::format("https://127.0.0.1:{}/echo", peer->port(kWs)), "URL error: URL scheme not supported", true},
        {"ws:///echo", "URL error: no host name in the URL", true},
        {"ws://127.0.0.1:99999/", "URL error: invalid port number", true},
        {"ws://bad\r\nhost/", "URL error: invalid host name", true},
        {"not a url", "URL error: relative URL without a base", true},
        {url("/forbidden"), "HTTP error: 403 Forbidden", true},
        {fmt::format("ws://127.0.0.1:{}/", peer->port(kRaw)), "HTTP format error: ", false},
        {url("/badutf8"), "UTF-8 encoding error: ", false},
        {url("/badopcode"), "WebSocket protocol error: ", false},
        {url("/toobig"), "Space limit exceeded: ", false},
        // The peer's certificate comes from a private CA, not a public root.
        {fmt::format("wss://localhost:{}/echo", peer->port(kWss)), "TLS error: certificate verify failed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const Baseline baseline;
        auto stream = open(c.url);
        ASSERT_TRUE(stream);
        EXPECT_TRUE(stream->is_open());
        const auto got = receive(*stream, 1);
        ASSERT_TRUE(got.error);
        EXPECT_EQ(got.error->kind(), ExchangeError::Kind::Network);
        if (c.whole) EXPECT_EQ(got.error->text(), c.text);
        else EXPECT_TRUE(got.error->text().starts_with(c.text)) << got.error->text();
        EXPECT_FALSE(stream->is_open());
        // Reported once; then the stream stays quiet and refuses texts.
        for (int i = 0; i < 3; ++i) {
            auto again = stream->try_recv();
            ASSERT_TRUE(again);
            EXPECT_FALSE(*again);
        }
        EXPECT_EQ(stream->send_text("x"), fail(ExchangeError::not_connected()));
        // The thread reports first and tears down after; none may still be
        // freeing its TLS state when the test ends.
        EXPECT_TRUE(baseline.back());
    }
    close(refusing);
    // The TLS client named the host it wanted.
    EXPECT_TRUE(peer->saw("sni localhost"));
}

TEST_F(WsConnectorTest, CloseSendsTheQueuedTextsThenACloseFrameAtOnce) {
    auto stream = open(url("/echo?id=idle"));
    ASSERT_EQ(receive(*stream, 1).texts, std::vector<std::string>{"hello"});
    // Idle: the close frame goes out without waiting for any further traffic.
    ASSERT_TRUE(stream->close());
    EXPECT_FALSE(stream->is_open());
    EXPECT_TRUE(peer->saw("closed idle 1005"));
    EXPECT_TRUE(eventually([&] { return !stream->send_text("after"); }));

    // Texts queued on an open connection before close() still go out, in
    // order, before the frame.
    auto busy = open(url("/echo?id=busy"));
    ASSERT_EQ(receive(*busy, 1).texts, std::vector<std::string>{"hello"});
    for (std::string_view t : {"one", "two"}) ASSERT_TRUE(busy->send_text(t));
    ASSERT_TRUE(busy->close());
    EXPECT_TRUE(peer->saw("recv busy one"));
    EXPECT_TRUE(peer->saw("recv busy two"));
    EXPECT_TRUE(peer->saw("closed busy 1005"));
}

TEST_F(WsConnectorTest, DroppingAnIdleHandleSendsACloseFrameAndEndsTheThread) {
    const auto threads = baseline_thread_count();
    auto stream = open(url("/echo?id=drop"));
    ASSERT_EQ(receive(*stream, 1).texts, std::vector<std::string>{"hello"});
    stream.reset();
    EXPECT_TRUE(peer->saw("closed drop 1005"));
    // At most: threads of earlier connections may end meanwhile.
    EXPECT_TRUE(eventually([&] { return thread_count() <= threads; }));
}

TEST_F(WsConnectorTest, OpeningAndDroppingManyConnectionsLeaksNothing) {
    const Baseline baseline;
    for (int i = 0; i < 300; ++i) {
        auto stream = open(url(fmt::format("/echo?id=leak{}", i)));
        switch (i % 3) {
            case 0:  // dropped before the handshake can have finished
                break;
            case 1:  // dropped while open
                ASSERT_TRUE(stream->send_text("x"));
                ASSERT_EQ(receive(*stream, 2).texts, (std::vector<std::string>{"hello", "x"}));
                break;
            case 2:  // a text queued, closed by the client, then dropped
                ASSERT_TRUE(stream->send_text("y"));
                ASSERT_TRUE(stream->close());
                break;
        }
    }
    EXPECT_TRUE(baseline.back());
}

}  // namespace
}  // namespace tolvan::net
