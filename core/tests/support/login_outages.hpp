// A private stream behind a WebSocket login through an outage, checked
// through its client on a steady time the test moves: the loss is reported
// once; attempts come at once, then no closer than the spacing (0.25 s
// doubling to 5 s) and never stop; no poll waits; keepalive_user_data fails
// and sends nothing meanwhile; once the venue is back, one Reconnected and
// the login and subscriptions again on the new connection, as spaced as the
// venue's caps have them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exchanges/ws_request.hpp"
#include "support/fakes.hpp"
#include "support/steady_time.hpp"
#include "support/frame_results.hpp"

namespace tolvan::testing {

// A connector that lets the test ready each connection as it is asked for.
class ReadyingConnector final : public WsConnector {
public:
    ReadyingConnector(std::unique_ptr<WsConnector> inner, std::function<void()> ready)
        : inner_(std::move(inner)), ready_(std::move(ready)) {}
    Result<std::unique_ptr<WsStream>> connect(std::string_view url) override {
        ready_();
        return inner_->connect(url);
    }

private:
    std::unique_ptr<WsConnector> inner_;
    std::function<void()> ready_;
};

enum class Outage { RefusedConnects, FailedHandshakes, HangingHandshakes, RefusedLogins };

struct LoggedInStream {
    std::function<bool(const std::string&)> is_login;
    std::string accepted;  // the venue's answer to a good login
    std::string refused;   // and to a refused one
    std::vector<std::string> subscriptions;  // sent after the login on every connection
    std::string keepalive;                   // what keepalive_user_data sends on a live stream
};

// One outage as the test plays it: the client's connector is a
// ReadyingConnector that calls ready_connection for every connection.
struct OutageRun {
    explicit OutageRun(Outage played) : outage(played) {}

    Outage outage;
    bool down = false;
    // When each connection was asked for.
    std::vector<std::chrono::steady_clock::time_point> attempts;
};

// Readies the next connection as the venue now behaves.
inline void ready_connection(FakeWsConnector& connector, const LoggedInStream& s, OutageRun& run,
                             const FakeSteadyTime& steady) {
    run.attempts.push_back(steady.now());
    const bool refusing = run.down && run.outage == Outage::RefusedConnects;
    connector.fail_connects(refusing ? std::optional(ExchangeError::network("connection refused")) : std::nullopt);
    if (refusing) return;
    auto connection = connector.prepare();
    if (run.down && run.outage != Outage::RefusedLogins) {
        connection->hold_handshake();
        // The upgrade is refused once the client has handed over its login
        // (queued behind the handshake), or never answered.
        if (run.outage == Outage::FailedHandshakes) {
            connection->on_send([](FakeWsConnection& c, const std::string&) {
                c.push_error(ExchangeError::network("HTTP 503 at the upgrade"));
            });
        }
        return;
    }
    const std::string answer = run.down ? s.refused : s.accepted;
    connection->on_send([answer, is_login = s.is_login](FakeWsConnection& c, const std::string& text) {
        if (is_login(text)) c.push_text(answer);
    });
}

// `client` is subscribed on a connection `run` readies while the venue is up.
template <class Client>
void expect_restored_through_outage(Client& client, FakeWsConnector& connector, const FakeSteadyTime& steady,
                                    OutageRun& run, const LoggedInStream& s) {
    using namespace std::chrono_literals;
    LogCapture logs;
    ASSERT_TRUE(client.subscribe_user_data());
    const auto first = connector.last();
    ASSERT_FALSE(first->sent().empty());
    // Up long enough to have served: its loss is met at once.
    steady.pass(10s);
    EXPECT_TRUE(client.poll_events().empty());

    run.down = true;
    run.attempts.clear();
    first->push_end();
    const auto lost_at = steady.now();
    const std::size_t waits = steady.waits();
    std::vector<std::string> seen;
    while (steady.now() - lost_at < 60s) {
        for (std::string& text : texts(client.poll_events())) seen.push_back(std::move(text));
        steady.pass(10ms);
    }
    EXPECT_EQ(seen, std::vector<std::string>{"Disconnected"});
    EXPECT_EQ(steady.waits(), waits) << "a poll waited";
    // At once, then spaced, and still trying at the end of the minute.
    ASSERT_GE(run.attempts.size(), 10u);
    EXPECT_EQ(run.attempts.front(), lost_at);
    auto spacing = 250ms;
    for (std::size_t i = 1; i < run.attempts.size(); ++i) {
        if (run.attempts[i] - run.attempts[i - 1] < spacing) {
            ADD_FAILURE() << "attempt " << i << " came sooner than " << spacing.count() << " ms after the one before";
            break;
        }
        spacing = std::min<std::chrono::milliseconds>(spacing * 2, 5s);
    }
    EXPECT_GE(run.attempts.back() - lost_at, 50s);
    bool warned = false;
    for (const CapturedEvent& event : logs.events(log_targets::kWsutil)) {
        if (event.level != LogLevel::Warn) continue;
        warned = true;
        ASSERT_NE(event.field("venue"), nullptr);
        EXPECT_EQ(*event.field("venue"), CapturedValue(std::string(client.name())));
        EXPECT_NE(event.field("step"), nullptr);
    }
    EXPECT_TRUE(warned);

    // Down: the keepalive says so and nothing goes out on any connection.
    std::size_t sent = 0;
    for (const auto& connection : connector.connections()) sent += connection->sent().size();
    EXPECT_FALSE(client.keepalive_user_data());
    std::size_t sent_after = 0;
    for (const auto& connection : connector.connections()) sent_after += connection->sent().size();
    EXPECT_EQ(sent_after, sent);

    run.down = false;
    const std::size_t before = connector.connections().size();
    const auto back_at = steady.now();
    while (seen.size() == 1 && steady.now() - back_at < 10s) {
        for (std::string& text : texts(client.poll_events())) seen.push_back(std::move(text));
        steady.pass(10ms);
    }
    // Texts the caps hold back leave from the polls of the next second.
    for (const auto settled = steady.now() + 1s; steady.now() < settled; steady.pass(10ms)) {
        for (std::string& text : texts(client.poll_events())) seen.push_back(std::move(text));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Disconnected", "Reconnected"}));
    ASSERT_GT(connector.connections().size(), before);
    const auto restored = connector.last();
    const std::vector<std::string> sent_again = restored->sent();
    ASSERT_FALSE(sent_again.empty());
    EXPECT_TRUE(s.is_login(sent_again.front()));
    EXPECT_EQ(std::vector<std::string>(sent_again.begin() + 1, sent_again.end()), s.subscriptions);
    EXPECT_TRUE(client.poll_events().empty());
    EXPECT_TRUE(client.keepalive_user_data());
    EXPECT_EQ(restored->sent().back(), s.keepalive);
}

}  // namespace tolvan::testing
