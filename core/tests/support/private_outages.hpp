// A private stream through an outage, as every venue with one must meet it:
// the loss reported once, attempts spaced (never two within 250 ms, each
// with at most one key or token request) and never given up through a
// simulated minute, keepalive_user_data failing meanwhile with nothing sent,
// no poll waiting, then one Reconnected once the venue is back, with the
// stream's subscriptions on the new connection as spaced as the venue's caps
// have them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchanges/ws_request.hpp"
#include "interfaces.hpp"
#include "support/fakes.hpp"
#include "support/steady_time.hpp"
#include "support/frame_results.hpp"

namespace tolvan::testing {

// The steady time of these clients starts an hour in.
inline FakeSteadyTime steady_time() { return FakeSteadyTime(std::chrono::steady_clock::time_point(std::chrono::hours(1))); }

enum class Outage {
    RefusedConnects,    // the upgrade refused (a 503)
    FailedHandshakes,   // connected, then the handshake fails
    HangingHandshakes,  // connected, the handshake never completes
    RefusedLogins,      // the venue refuses the stream's login or signed subscription
    RefusedTokens,      // the key or token request fails
};

// What the venue does, told by the venue's suite.
struct PrivateVenue {
    // Before every poll: scripts the next key or token request when none
    // waits (the venue's answer refused while `refused`); none for a venue
    // without one.
    std::function<void(bool refused)> script_token;
    // Sets up a connection the venue will hand out: it answers the login,
    // refused while `refused()` says so. None for a venue without a login.
    std::function<void(FakeWsConnection&, std::function<bool()> refused)> answer;
    // REST requests made so far (key or token requests, keep-alives).
    std::function<std::size_t()> rest_requests;
    // Scripts what a keep-alive on a live stream asks for, if anything.
    std::function<void()> script_keepalive;
    // The restored connection carries the stream's subscriptions.
    std::function<void(const FakeWsConnection&)> check_restored;
};

// `client` holds a live private stream on the connector's last connection.
inline void expect_private_stream_restored(ExchangeClient& client, UserDataClient& user, FakeWsConnector& connector,
                                           const FakeSteadyTime& time, Outage outage, const PrivateVenue& venue) {
    using namespace std::chrono_literals;
    const auto traffic = [&] {
        std::size_t sent = venue.rest_requests();
        for (const auto& connection : connector.connections()) sent += connection->sent().size() + connection->pings();
        return sent;
    };
    std::size_t prepared = connector.connections().size();
    auto down = std::make_shared<bool>(true);
    const auto logins_refused = [down, outage] { return *down && outage == Outage::RefusedLogins; };
    const auto ready_next = [&] {
        if (connector.connections().size() < prepared) return;
        auto next = connector.prepare();
        ++prepared;
        if (venue.answer) venue.answer(*next, logins_refused);
        if (!*down) return;
        if (outage == Outage::HangingHandshakes || outage == Outage::FailedHandshakes) next->hold_handshake();
        if (outage == Outage::FailedHandshakes) next->push_error(ExchangeError::network("HTTP error: 503"));
    };
    std::vector<std::string> events;
    std::vector<std::chrono::steady_clock::time_point> connects;
    std::vector<std::chrono::steady_clock::time_point> tokens;
    // A login refused on a connection that stays open is tried again on it.
    std::vector<std::chrono::steady_clock::time_point> logins;
    const auto texts_sent = [&] {
        std::size_t sent = 0;
        for (const auto& connection : connector.connections()) sent += connection->sent().size();
        return sent;
    };
    bool scripting = true;
    const auto poll = [&] {
        if (venue.script_token && scripting) venue.script_token(*down && outage == Outage::RefusedTokens);
        ready_next();
        const std::size_t connected = connector.connect_urls().size();
        const std::size_t asked = venue.rest_requests();
        const std::size_t written = outage == Outage::RefusedLogins ? texts_sent() : 0;
        const auto slept = time.slept();
        const auto started = std::chrono::steady_clock::now();
        for (std::string& event : texts(client.poll_events())) events.push_back(std::move(event));
        // No poll waits on a handshake or a login.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        EXPECT_EQ(time.slept(), slept);
        if (connector.connect_urls().size() > connected) connects.push_back(time.now());
        if (venue.rest_requests() > asked) tokens.push_back(time.now());
        if (outage == Outage::RefusedLogins && texts_sent() > written) logins.push_back(time.now());
        EXPECT_LE(connector.connect_urls().size() - connected, 1u);
        EXPECT_LE(venue.rest_requests() - asked, 1u);
    };

    if (outage == Outage::RefusedConnects) connector.fail_connects(ExchangeError::network("HTTP error: 503"));
    connector.last()->push_end();
    // Polled as a busy loop would, at a pace that still sees every spacing.
    constexpr auto kPace = 50ms;
    const auto outage_end = time.now() + 60s;
    for (int step = 0; time.now() < outage_end; ++step, time.pass(kPace)) {
        poll();
        if (step % 20 == 0) {
            // Down: the last attempt's failure, and nothing sent for it.
            const std::size_t before = traffic();
            EXPECT_FALSE(user.keepalive_user_data());
            EXPECT_EQ(traffic(), before);
        }
    }
    EXPECT_EQ(events, std::vector<std::string>{"Disconnected"});
    // Never given up, never a storm: each kind of attempt spaced, the
    // longest-running one still going at the end.
    std::size_t attempts = 0;
    std::chrono::steady_clock::time_point latest{};
    for (const auto* series : {&connects, &tokens, &logins}) {
        for (std::size_t i = 1; i < series->size(); ++i) EXPECT_GE((*series)[i] - (*series)[i - 1], 250ms);
        attempts = std::max(attempts, series->size());
        if (!series->empty()) latest = std::max(latest, series->back());
    }
    EXPECT_GE(attempts, 4u);
    EXPECT_LE(attempts, 20u);
    EXPECT_GE(latest, outage_end - 15s);

    *down = false;
    connector.fail_connects(std::nullopt);
    events.clear();
    for (int step = 0; step < 400 && events.empty(); ++step, time.pass(kPace)) poll();
    EXPECT_EQ(events, std::vector<std::string>{"Reconnected"});
    // Up: nothing more is asked for. Texts the caps hold back leave from the
    // polls of the next second.
    scripting = false;
    for (int step = 0; step < 20; ++step, time.pass(kPace)) poll();
    venue.check_restored(*connector.last());
    if (venue.script_keepalive) venue.script_keepalive();
    EXPECT_TRUE(user.keepalive_user_data());
    for (int step = 0; step < 20; ++step, time.pass(kPace)) poll();
    EXPECT_EQ(events, std::vector<std::string>{"Reconnected"});
}

}  // namespace tolvan::testing
