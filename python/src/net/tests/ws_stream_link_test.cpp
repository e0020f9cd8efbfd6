// Streams over the real connector against a real WebSocket server on
// loopback (ws_stream_peer.py): protocol pings, the handshake signal, what
// counts as an arrival, and a stream hub riding out a peer that refuses
// handshakes for a while and telling a silent peer from a quiet one.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "exchanges/stream_hub.hpp"
#include "support/eventually.hpp"
#include "support/fakes.hpp"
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
    // The second ping may wait behind the first one's completion while a
    // text overtakes it, so ask until the peer has counted it; every answer
    // is a count, so no pong became a text.
    std::vector<std::string> answers;
    ASSERT_TRUE(eventually([&] {
        if (!stream->send_text("report")) return false;
        const auto got = receive(*stream, 1);
        EXPECT_FALSE(got.error);
        answers.insert(answers.end(), got.texts.begin(), got.texts.end());
        return got.error || (!got.texts.empty() && got.texts.back() == "pings=2");
    }));
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), "pings=2");
    for (const auto& answer : answers) EXPECT_TRUE(answer == "pings=1" || answer == "pings=2") << answer;
    auto more = stream->try_recv();
    ASSERT_TRUE(more);
    EXPECT_FALSE(*more);
}

TEST_F(WsStreamLinkTest, APingOrPongFromThePeerCountsAsOneArrivalAndHandsOverNoText) {
    struct Case {
        const char* name;
        std::function<Result<void>(WsStream&)> ask;
    };
    const Case cases[] = {
        {"the pong to our ping", [](WsStream& s) { return s.send_ping(); }},
        {"the peer's own ping", [](WsStream& s) { return s.send_text("ping me"); }},
    };
    ThreadedWsConnector connector;
    auto stream = std::move(*connector.connect(url("/echo?id=arrivals")));
    ASSERT_TRUE(eventually([&] { return stream->is_established(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = stream->arrivals();
        ASSERT_TRUE(c.ask(*stream));
        ASSERT_TRUE(eventually([&] { return stream->arrivals() == before + 1; }));
        // The echo is the first text after it, and the only other arrival.
        ASSERT_TRUE(stream->send_text("x"));
        EXPECT_EQ(receive(*stream, 1).texts, std::vector<std::string>{"x"});
        EXPECT_EQ(stream->arrivals(), before + 2);
    }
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

// An event a poll handed over, by name (a Subscribed by its channel, any
// other event by its text form), and when.
struct Seen {
    std::string name;
    Clock::time_point at;
};

// Polls `hub` the way a caller's loop does, every 2 ms, until `enough` holds
// for what it has handed over (or the patience runs out).
std::vector<Seen> poll_until(StreamHub& hub, WsConnector& connector,
                             const std::function<bool(const std::vector<Seen>&)>& enough) {
    std::vector<Seen> seen;
    const auto deadline = Clock::now() + kPatience;
    while (!enough(seen) && Clock::now() < deadline) {
        for (const Event& e : hub.poll(&connector)) {
            const auto* named = std::get_if<Subscribed>(&e);
            seen.push_back({named != nullptr ? named->channel : to_text(e), Clock::now()});
        }
        std::this_thread::sleep_for(2ms);
    }
    return seen;
}

std::vector<std::string> names(const std::vector<Seen>& seen) {
    std::vector<std::string> out;
    for (const Seen& s : seen) out.push_back(s.name);
    return out;
}

TEST_F(WsStreamLinkTest, AStreamRefusedFor3SecondsIsReconnectedOnceAfterTheAcceptAndSoon) {
    Cut cut;
    StreamHub hub(parser(cut));
    ThreadedWsConnector connector;
    const auto route = hub.add_route(url("/flaky?id=flaky"));
    ASSERT_TRUE(hub.subscribe(&connector, route, "sub 1"));

    // Until the replayed subscription comes back from the new connection.
    const auto seen =
        poll_until(hub, connector, [](const auto& seen) { return !seen.empty() && seen.back().name == "sub 1"; });
    ASSERT_TRUE(cut.at);
    // The loss once, the return once, then the replay's echo: no pair for
    // each refused attempt.
    ASSERT_EQ(names(seen), (std::vector<std::string>{"Disconnected", "Reconnected", "sub 1"}));
    EXPECT_TRUE(peer->saw("refused 2"));
    const auto accept = *cut.at + 3s;
    const auto reconnected = seen[1].at;
    EXPECT_GE(reconnected, accept);
    EXPECT_LE(reconnected, accept + 5500ms);
}

// A venue that closes a connection on more than 5 messages a second (as
// Binance does): a burst of subscriptions, and its replay after the venue's
// close, is handed to the connection at once and goes out spread under the
// cap with no poll in between, so a caller who polls rarely still has every
// stream flowing within seconds.
TEST_F(WsStreamLinkTest, ABurstOfSubscriptionsGoesOutUnderTheCapWithoutWaitingForPolls) {
    StreamHub hub([](std::string_view, const SymbolIndex&, std::vector<Event>&) -> Result<void> { return {}; });
    hub.set_send_caps({SendCap{4, 1s}});
    ThreadedWsConnector connector;
    const auto route = hub.add_route(url("/capped?max=5&id=burst"));
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(hub.subscribe(&connector, route, fmt::format("sub {}", i)));
    ASSERT_TRUE(peer->saw("recv burst.1 sub 7"));
    ASSERT_TRUE(hub.send(route, "close me"));
    // Polled only until the replay is on its way.
    const auto seen = poll_until(hub, connector, [](const auto& seen) { return seen.size() >= 2; });
    ASSERT_EQ(names(seen), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    ASSERT_TRUE(peer->saw("recv burst.2 sub 7"));
    // Neither connection went over the cap, and the second lives on.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(hub.poll(&connector).empty());
    EXPECT_FALSE(peer->saw_by_now("over burst.1"));
    EXPECT_FALSE(peer->saw_by_now("over burst.2"));
}

// A text handed over with nothing waiting goes out at once, however long the
// handshake took and however many texts went before: no text's lateness is
// carried into the next. Each case hands over one text, then a run of texts
// a little over a millisecond apart, then, after a pause, one more; each is
// echoed back soon after it was handed over.
TEST_F(WsStreamLinkTest, ATextHandedOverWithNothingWaitingGoesOutAtOnceWhateverWentBefore) {
    constexpr auto kPrompt = 300ms;
    struct Case {
        const char* name;
        const char* query;
        int run;
    };
    const Case cases[] = {
        {"after a handshake held 1.5 s", "id=slow&slow=1500", 0},
        {"after a run of 1000 texts", "id=run", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // When each echo came back, by its text.
        std::map<std::string, Clock::time_point, std::less<>> echoed;
        StreamHub hub([&](std::string_view frame, const SymbolIndex&, std::vector<Event>&) -> Result<void> {
            echoed.emplace(std::string(frame), Clock::now());
            return {};
        });
        ThreadedWsConnector connector;
        const auto route = hub.add_route(url(fmt::format("/echo?{}", c.query)));
        std::map<std::string, Clock::time_point> handed;
        const auto hand_over = [&](std::string text) {
            ASSERT_TRUE(hub.send(route, text));
            handed.emplace(std::move(text), Clock::now());
        };
        // Held back by the handshake, as the first subscription is.
        ASSERT_TRUE(hub.subscribe(&connector, route, "first"));
        poll_until(hub, connector, [&](const auto&) { return echoed.contains("first"); });
        ASSERT_TRUE(echoed.contains("first"));
        for (int i = 0; i < c.run; ++i) {
            hand_over(fmt::format("run {}", i));
            (void)hub.poll(&connector);
            std::this_thread::sleep_for(1ms);
        }
        const auto paused = Clock::now() + 500ms;
        poll_until(hub, connector, [&](const auto&) { return Clock::now() >= paused; });
        hand_over("after the pause");
        poll_until(hub, connector, [&](const auto&) { return echoed.contains("after the pause"); });

        auto latest = Clock::duration::zero();
        for (const auto& [text, at] : handed) {
            const auto echo = echoed.find(text);
            ASSERT_NE(echo, echoed.end()) << text;
            latest = std::max(latest, echo->second - at);
        }
        EXPECT_LT(latest, kPrompt) << std::chrono::duration_cast<std::chrono::milliseconds>(latest).count() << " ms";
    }
}

// Closing a connection right after a burst was handed over drops the texts
// whose time has not come rather than sending them in one burst before the
// close frame: a venue counting messages sees nothing over its cap, and the
// connection ends at once.
TEST_F(WsStreamLinkTest, AClientLetGoRightAfterABurstSendsNothingOverTheCapAndEndsAtOnce) {
    auto hub = std::make_unique<StreamHub>(
        [](std::string_view, const SymbolIndex&, std::vector<Event>&) -> Result<void> { return {}; });
    hub->set_send_caps({SendCap{4, 1s}});
    ThreadedWsConnector connector;
    const auto route = hub->add_route(url("/capped?max=5&id=letgo"));
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(hub->subscribe(&connector, route, fmt::format("sub {}", i)));
    ASSERT_TRUE(peer->saw("recv letgo.1 sub 0"));
    const auto let_go = Clock::now();
    hub.reset();
    ASSERT_TRUE(peer->saw("closed letgo.1"));
    EXPECT_LT(Clock::now() - let_go, 1s);
    EXPECT_FALSE(peer->saw_by_now("over letgo.1"));
    EXPECT_FALSE(peer->saw_by_now("recv letgo.1 sub 7"));
}

// A quiet connection is probed with a ping frame. A peer that answers it
// stays connected however long it sends no data; one that stops answering
// while its TCP connection stays open (a half-open peer: no close or error
// ever comes) is lost at the limit and its route restored.
TEST_F(WsStreamLinkTest, AQuietConnectionIsProbedAndOnlyOneThatNeverAnswersIsLost) {
    constexpr Liveness kBrief{200ms, 500ms};
    const std::string silent = "nothing arrived on the stream within its limit; taken for lost";
    const std::string replayed = "reconnected and replayed every subscription";
    struct Case {
        const char* name;
        const char* id;
        const char* query;
        // What the hub hands over, polled for at least `span` after the greeting.
        std::vector<std::string> events;
        std::chrono::milliseconds span;
        // What the hub logs meanwhile.
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"half-open peer", "mute", "&pongs=no", {"hello", "Disconnected", "Reconnected", "hello"}, 0ms,
         {silent, replayed}},
        {"peer that answers pings", "calm", "", {"hello"}, 4 * kBrief.limit, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tolvan::testing::LogCapture log;
        // When the peer sent each greeting ("hello <t>").
        std::vector<Clock::time_point> greeted;
        StreamHub hub(
            [&](std::string_view frame, const SymbolIndex&, std::vector<Event>& events) -> Result<void> {
                const auto space = frame.find(' ');
                std::int64_t ns = 0;
                std::from_chars(frame.data() + space + 1, frame.data() + frame.size(), ns);
                greeted.push_back(Clock::time_point(std::chrono::nanoseconds(ns)));
                events.emplace_back(Subscribed{std::string(frame.substr(0, space))});
                return {};
            },
            steady_now(), "loopback");
        hub.set_liveness(kBrief);
        ThreadedWsConnector connector;
        const auto route = hub.add_route(url(fmt::format("/quiet?id={}{}", c.id, c.query)));
        ASSERT_TRUE(hub.subscribe(&connector, route, "sub"));
        const auto seen = poll_until(hub, connector, [&](const auto& seen) {
            return seen.size() >= c.events.size() && Clock::now() - seen.front().at >= c.span;
        });
        ASSERT_EQ(names(seen), c.events);
        // The probe went out as a ping frame.
        EXPECT_TRUE(peer->saw(fmt::format("ping {}.1 -", c.id)));

        // Each loss is a new connection, which got the subscription again.
        const auto losses = static_cast<std::size_t>(std::ranges::count(c.events, "Disconnected"));
        ASSERT_EQ(hub.connections(route), losses + 1);
        for (std::size_t n = 1; n <= losses + 1; ++n) EXPECT_TRUE(peer->saw(fmt::format("recv {}.{} sub", c.id, n)));
        std::vector<std::string> logged;
        for (const auto& e : log.events(log_targets::kWsutil)) logged.push_back(e.message);
        EXPECT_EQ(logged, c.logged);
        // Nothing arrives after a greeting on a lost connection: it is lost
        // at the limit from the greeting's arrival (after it was sent), give
        // or take a poll.
        std::size_t greetings = 0;
        for (const Seen& s : seen) {
            if (s.name == "hello") ++greetings;
            if (s.name != "Disconnected") continue;
            ASSERT_GT(greetings, 0u);
            EXPECT_GE(s.at, greeted[greetings - 1] + kBrief.limit);
            EXPECT_LE(s.at, greeted[greetings - 1] + 2 * kBrief.limit);
        }
    }
}

}  // namespace
}  // namespace tolvan::net
