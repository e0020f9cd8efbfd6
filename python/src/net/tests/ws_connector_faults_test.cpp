// The WebSocket connector against peers that misbehave on purpose
// (ws_fault_peer.py): every fault ends the connection with its own error,
// in time, and a connection ended in any state leaves nothing behind.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/baseline.hpp"
#include "support/eventually.hpp"
#include "support/fakes.hpp"
#include "support/peer_process.hpp"
#include "support/ws_client.hpp"
#include "ws_connector.hpp"

namespace tolvan::net {
namespace {

class WsConnectorFaultTest : public ::testing::Test {
protected:
    // The peer's ports, in the order it prints them.
    enum Port : std::size_t { kWs, kWss, kRaw, kSilent };

    static void SetUpTestSuite() {
        const std::string ca_path = ::testing::TempDir() + fmt::format("tolvan_ws_fault_ca_{}.pem", getpid());
        peer_ = std::make_unique<PeerProcess>("ws_fault_peer.py", std::vector<std::string>{ca_path});
        std::ifstream in(ca_path);
        std::stringstream pem;
        pem << in.rdbuf();
        ca_pem_ = pem.str();
        std::remove(ca_path.c_str());
    }
    static void TearDownTestSuite() { peer_.reset(); }
    void SetUp() override {
        ASSERT_NE(peer_->port(kSilent), 0) << "the loopback peer did not start";
        ASSERT_NE(ca_pem_.find("BEGIN CERTIFICATE"), std::string::npos);
    }

    static std::string url(const char* scheme, Port port, std::string_view target) {
        return fmt::format("{}://127.0.0.1:{}{}", scheme, peer_->port(port), target);
    }
    // Trusts the peer's test authority, which no public root vouches for.
    static std::unique_ptr<WsStream> open(ThreadedWsConnector& connector, const std::string& url) {
        auto stream = connector.connect_with_roots(url, ca_pem_);
        if (!stream) ADD_FAILURE() << "connect failed: " << stream.error().to_string();
        return stream ? std::move(*stream) : nullptr;
    }

    static inline std::unique_ptr<PeerProcess> peer_;
    static inline std::string ca_pem_;
};

TEST_F(WsConnectorFaultTest, EveryFaultEndsTheConnectionWithItsError) {
    // The stalls end at a short timeout; every other case gets a handshake
    // as long as any loaded machine needs.
    ThreadedWsConnector stalling(WsLimits{.timeout = std::chrono::seconds(1)});
    ThreadedWsConnector connector(WsLimits{.timeout = kPatience, .inbound_bytes = 1u << 20});
    const std::string timed_out = "0 texts, then network error: IO error: the opening handshake timed out";
    const std::string cut_off =
        "1 texts, then network error: WebSocket protocol error: the connection ended without a close frame";
    const std::string bad_gzip =
        "0 texts, then network error: WebSocket protocol error: a gzip frame is damaged or has bytes after its "
        "last member";
    struct Case {
        const char* name;
        std::string url;
        std::string ending;
        // A line the peer prints before the client looks at the stream.
        std::optional<std::string> wait_for = std::nullopt;
        bool stalls = false;
    };
    const Case cases[] = {
        // Handshakes that never finish end at the connector's timeout.
        {"unanswered upgrade", url("ws", kRaw, "/unanswered?id=unanswered"), timed_out, std::nullopt, true},
        {"status line of a 101 and nothing more", url("ws", kRaw, "/partial-101?id=partial"), timed_out, std::nullopt, true},
        {"silent TCP peer", url("ws", kSilent, "/"), timed_out, std::nullopt, true},
        {"silent TLS peer", url("wss", kSilent, "/"), timed_out, std::nullopt, true},
        // The protocol error itself, over TLS as over TCP.
        {"close code 999", url("ws", kWs, "/bad-close-code"),
         "0 texts, then network error: WebSocket protocol error: The WebSocket close frame reason code was invalid"},
        {"close code 999 over TLS", url("wss", kWss, "/bad-close-code"),
         "0 texts, then network error: WebSocket protocol error: The WebSocket close frame reason code was invalid"},
        {"text that is not UTF-8 over TLS", url("wss", kWss, "/bad-utf8"),
         "0 texts, then network error: UTF-8 encoding error: The WebSocket frame payload was not valid utf8"},
        {"frame of 2^40 bytes over TLS", url("wss", kWss, "/too-big"),
         "0 texts, then network error: Space limit exceeded: The WebSocket message exceeded the locally "
         "configured limit"},
        // A transport that ends without a close frame is a failure.
        {"TCP end without a close frame", url("ws", kWs, "/drop"), cut_off},
        {"TLS end without a close frame", url("wss", kWss, "/drop"), cut_off},
        {"TCP end under TLS", url("wss", kWss, "/abort"), cut_off},
        // A gzip frame that cannot be read whole ends the connection instead
        // of vanishing, and one that would inflate past the message cap stops
        // there.
        {"damaged gzip frame", url("ws", kWs, "/corrupt-gzip"), bad_gzip},
        {"gzip frame with a byte after its member", url("wss", kWss, "/gzip-trailing"), bad_gzip},
        {"gzip bomb", url("ws", kWs, "/gzip-bomb"),
         "1 texts, then network error: Space limit exceeded: a gzip frame inflates to more than 16777216 bytes"},
        // 10485 texts of 100 bytes fit in 1 MiB; the next one ends it.
        {"stream not polled in time", url("ws", kWs, "/flood?id=flood&n=20000&size=100"),
         "10485 texts, then network error: Space limit exceeded: the stream was not polled in time "
         "(more than 1048576 bytes waiting)",
         "closed flood none"},
    };
    const Baseline baseline;
    // All at once, so that the handshakes time out together.
    std::vector<std::unique_ptr<WsStream>> streams;
    for (const auto& c : cases) streams.push_back(open(c.stalls ? stalling : connector, c.url));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(streams[i]);
        if (c.wait_for) {
            ASSERT_TRUE(peer_->saw(*c.wait_for));
        }
        EXPECT_EQ(ending(*streams[i]), c.ending);
        EXPECT_FALSE(streams[i]->is_open());
    }
    // Each thread reports first and tears down after; none may still be
    // freeing its TLS state when the test ends.
    EXPECT_TRUE(baseline.back());
}

// After the handshake every phase is bounded by the connector's timeout:
// refused frames, writes the peer takes nothing of (texts or pongs), and the
// closing once the handle is gone. Each row ends with the handle dropped and
// its thread and socket gone.
TEST_F(WsConnectorFaultTest, EveryPhaseAfterTheHandshakeIsBoundedAndLeavesNothingBehind) {
    // Far beyond the test's patience: what ends in time here does not wait
    // for the timeout.
    ThreadedWsConnector patient(WsLimits{.timeout = std::chrono::hours(1)});
    // Long enough for 10,000 texts to be queued on a slow machine.
    ThreadedWsConnector brief(WsLimits{.timeout = std::chrono::seconds(2)});
    const std::string too_big =
        "0 texts, then network error: Space limit exceeded: The WebSocket message exceeded the locally "
        "configured limit";
    const std::string bad_code =
        "0 texts, then network error: WebSocket protocol error: The WebSocket close frame reason code was invalid";
    const std::string stalled = "1 texts, then network error: IO error: the peer took no data for 2000 ms";
    const std::string full = "network error: Space limit exceeded: more than 67108864 bytes of texts wait to be sent";
    struct Case {
        const char* name;
        std::string url;
        bool brief = false;
        // Texts of 10 KiB sent right after connecting.
        int texts = 0;
        std::string ending;
        // The first failure those texts meet, if any.
        std::optional<std::string> refused = std::nullopt;
        // A line the peer prints once the connection is over.
        std::optional<std::string> peer_saw = std::nullopt;
    };
    const Case cases[] = {
        // The client's close frame goes out and the failure is reported at
        // once, not when the peer ends the TCP connection.
        {"frame of 2^40 bytes", url("ws", kWs, "/too-big"), false, 0, too_big},
        {"frame of 2^40 bytes over TLS", url("wss", kWss, "/too-big"), false, 0, too_big},
        // Close codes beyond RFC 6455's ranges are not a clean end: they are
        // answered as a protocol error, not echoed; the highest private one
        // is a clean end.
        {"close code 5000", url("ws", kWs, "/close-code?id=c5000&code=5000"), false, 0, bad_code, std::nullopt,
         "closed c5000 1002"},
        {"close code 65535 over TLS", url("wss", kWss, "/close-code?id=c65535&code=65535"), false, 0, bad_code,
         std::nullopt, "closed c65535 1002"},
        {"close code 4999", url("ws", kWs, "/close-code?id=c4999&code=4999"), false, 0, "0 texts, then end",
         std::nullopt, "closed c4999 4999"},
        // A peer that stops reading: what waits to be sent is capped, and the
        // write that makes no progress ends the connection.
        {"peer that stops reading", url("ws", kWs, "/deaf"), true, 10000, stalled, full},
        {"peer that stops reading over TLS", url("wss", kWss, "/deaf"), true, 10000, stalled, full},
        // Pongs are writes too.
        {"pings whose pongs are never read", url("ws", kWs, "/ping-flood"), true, 0, stalled},
        {"pings whose pongs are never read over TLS", url("wss", kWss, "/ping-flood"), true, 0, stalled},
    };
    const std::string text(10 << 10, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Baseline baseline;
        auto stream = open(c.brief ? brief : patient, c.url);
        ASSERT_TRUE(stream);
        std::optional<std::string> refused;
        for (int i = 0; i < c.texts; ++i) {
            if (auto sent = stream->send_text(text); !sent && !refused) refused = sent.error().to_string();
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(ending(*stream), c.ending);
        if (c.peer_saw) {
            EXPECT_TRUE(peer_->saw(*c.peer_saw));
        }
        stream.reset();
        EXPECT_TRUE(baseline.back());
    }
}

// Dropping the handle ends the thread within the timeout, whatever the peer
// does with the texts still queued and the close frame.
TEST_F(WsConnectorFaultTest, DroppingTheHandleEndsTheThreadWithinTheTimeout) {
    ThreadedWsConnector brief(WsLimits{.timeout = std::chrono::seconds(1)});
    const std::string text(10 << 10, 'x');
    for (const char* scheme : {"ws", "wss"}) {
        SCOPED_TRACE(scheme);
        const Baseline baseline;
        std::vector<std::unique_ptr<WsStream>> streams;
        for (const char* target : {"/deaf", "/ping-flood", "/idle"}) {
            streams.push_back(open(brief, url(scheme, std::string_view(scheme) == "ws" ? kWs : kWss, target)));
            ASSERT_TRUE(streams.back());
            // Open, then more queued than the peer will take.
            EXPECT_EQ(receive(*streams.back(), 1).texts, std::vector<std::string>{"hello"});
            for (int i = 0; i < 1000; ++i) (void)streams.back()->send_text(text);
        }
        streams.clear();
        EXPECT_TRUE(baseline.back());
    }
}

// Each kind of stalled handshake, five times over; the timeout is far away,
// so only close() and dropping can end them.
TEST_F(WsConnectorFaultTest, StalledHandshakesEndAtCloseOrDropAndLeaveNothingBehind) {
    ThreadedWsConnector connector(WsLimits{.timeout = std::chrono::hours(1)});
    const Baseline baseline;
    std::vector<std::unique_ptr<WsStream>> closed, dropped;
    std::vector<std::string> raw_ids;
    for (int i = 0; i < 20; ++i) {
        std::string target;
        switch (i % 4) {
            case 0: target = url("ws", kRaw, fmt::format("/unanswered?id=stall{}", i)); break;
            case 1: target = url("ws", kRaw, fmt::format("/partial-101?id=stall{}", i)); break;
            case 2: target = url("ws", kSilent, "/"); break;
            case 3: target = url("wss", kSilent, "/"); break;
        }
        if (i % 4 < 2) raw_ids.push_back(fmt::format("stall{}", i));
        (i % 2 == 0 ? closed : dropped).push_back(open(connector, target));
    }
    for (const auto& id : raw_ids) ASSERT_TRUE(peer_->saw("stalled " + id));

    for (auto& stream : closed) {
        ASSERT_TRUE(stream->close());
        EXPECT_FALSE(stream->is_open());
    }
    dropped.clear();
    // The closed handles are still held; their threads are gone all the same.
    EXPECT_TRUE(baseline.back());
    for (const auto& id : raw_ids) EXPECT_TRUE(peer_->saw("gone " + id));
    for (auto& stream : closed) {
        // Closed by the client: no failure to report, nothing more to send.
        EXPECT_EQ(ending(*stream), "0 texts, then end");
        EXPECT_EQ(stream->send_text("x"), fail(ExchangeError::not_connected()));
    }
}

}  // namespace
}  // namespace tolvan::net
