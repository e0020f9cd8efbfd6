// The restore rule every venue's private stream shares, checked through a
// client on the fake connector, the scripted transport and a steady time the
// test moves: after the stream's connection ends during an outage, one
// Disconnected; attempts spaced at once, then 0.25 s doubling to 5 s, at most
// one connect and one token request each, going on for the whole outage;
// keepalive_user_data failing meanwhile with nothing sent; no poll waiting;
// then one Reconnected once the venue is back, the subscriptions sent again
// on the new connection after its login (from the next polls, where the
// venue's cap spreads sends).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchanges/ws_request.hpp"
#include "interfaces.hpp"
#include "support/fakes.hpp"
#include "support/steady_time.hpp"
#include "support/frame_results.hpp"

namespace tolvan::testing {

enum class Outage { RefusedConnects, FailedHandshakes, HangingHandshakes, RefusedLogins, TokenFailsOnce };

struct OutageCase {
    const char* name;
    Outage outage;
    // What the outage answers with, and keepalive_user_data then returns.
    ExchangeError cause;
};

// One venue's private stream as the table drives it. The client's timeout
// (the attempt limit) must be under the 5 s spacing.
struct PrivateStreamVenue {
    UserDataClient& client;
    FakeWsConnector& connector;
    const ScriptedTransport& script;
    FakeSteadyTime& steady;
    // Readies a connection to accept the venue's login (none: no login).
    std::function<void(FakeWsConnection&)> accept;
    // Readies a connection to refuse it with the case's cause.
    std::function<void(FakeWsConnection&)> refuse;
    // Scripts the next token request, answered or failing (none: no token).
    std::function<void(std::optional<ExchangeError> failure)> script_token;
    // The login texts the connection sends first; the rest are subscriptions.
    std::function<bool(const std::string&)> is_login;
    std::vector<std::string> subscriptions;
};

inline void expect_private_stream_outlives(PrivateStreamVenue& v, const OutageCase& c) {
    using namespace std::chrono_literals;
    constexpr auto kStep = 50ms;
    const auto ready = [&](std::shared_ptr<FakeWsConnection> connection) {
        if (v.accept) v.accept(*connection);
        return connection;
    };
    if (v.script_token) v.script_token(std::nullopt);
    auto first = ready(v.connector.prepare());
    ASSERT_TRUE(v.client.subscribe_user_data());
    const std::size_t sleeps = v.steady.waits();

    const auto traffic = [&] {
        std::size_t sent = v.script.received().size();
        for (const auto& connection : v.connector.connections()) sent += connection->sent().size() + connection->pings();
        return sent;
    };
    std::vector<std::string> events;
    std::vector<std::chrono::steady_clock::time_point> attempts;
    std::size_t connects = v.connector.connect_urls().size();
    std::size_t tokens = v.script.received().size();
    // One poll: what it reports, and whether it made an attempt.
    const auto poll = [&] {
        for (std::string& text : texts(v.client.poll_events())) events.push_back(std::move(text));
        const std::size_t now_connects = v.connector.connect_urls().size();
        const std::size_t now_tokens = v.script.received().size();
        EXPECT_LE(now_connects - connects, 1u);
        EXPECT_LE(now_tokens - tokens, 1u);
        if (now_connects != connects || now_tokens != tokens) attempts.push_back(v.steady.now());
        connects = now_connects;
        tokens = now_tokens;
    };
    const auto down = [&] {
        const std::size_t before = traffic();
        EXPECT_FALSE(v.client.keepalive_user_data());
        EXPECT_EQ(traffic(), before);
    };

    // The outage: a minute of polls, each attempt meeting it.
    const std::chrono::milliseconds length = c.outage == Outage::TokenFailsOnce ? 0ms : 60s;
    std::shared_ptr<FakeWsConnection> waiting;  // prepared for the next connect
    std::shared_ptr<FakeWsConnection> taken;    // the last one connected
    const auto arm = [&] {
        if (v.script_token && v.script.pending() == 0) v.script_token(std::nullopt);
        if (waiting && waiting->url().empty()) return;
        // The previous one is connected now: a failed handshake fails once it
        // has begun.
        if (waiting && c.outage == Outage::FailedHandshakes && !waiting->ended()) waiting->push_error(c.cause);
        waiting = v.connector.prepare();
        if (c.outage == Outage::RefusedLogins) {
            v.refuse(*waiting);
        } else if (c.outage == Outage::FailedHandshakes || c.outage == Outage::HangingHandshakes) {
            waiting->hold_handshake();
        } else {
            ready(waiting);
        }
    };
    if (c.outage == Outage::RefusedConnects) v.connector.fail_connects(c.cause);
    if (c.outage == Outage::TokenFailsOnce) v.script_token(c.cause);
    first->push_end();
    const auto start = v.steady.now();
    do {
        arm();
        poll();
        if (!events.empty()) down();
        v.steady.pass(kStep);
    } while (v.steady.now() - start < length);
    EXPECT_EQ(events, std::vector<std::string>{"Disconnected"});
    // The last attempt's failure, the connection's own error included.
    const auto reported = v.client.keepalive_user_data();
    EXPECT_EQ(reported, fail(c.cause));
    // Tried through the whole outage.
    ASSERT_FALSE(attempts.empty());
    EXPECT_LE(v.steady.now() - attempts.back(), 8s);

    // The venue is back: the next attempt brings the stream up.
    v.connector.fail_connects(std::nullopt);
    if (waiting && waiting->url().empty()) {
        waiting->complete_handshake();
        ready(waiting);
    }
    const auto back = v.steady.now();
    while (events.size() < 2 && v.steady.now() - back < 15s) {
        if (v.script_token && v.script.pending() == 0) v.script_token(std::nullopt);
        if (!waiting || !waiting->url().empty()) waiting = ready(v.connector.prepare());
        poll();
        v.steady.pass(kStep);
    }
    // A second of polls lets texts held back by the venue's cap go.
    for (const auto up = v.steady.now(); v.steady.now() - up < 1s; v.steady.pass(kStep)) poll();
    EXPECT_EQ(events, (std::vector<std::string>{"Disconnected", "Reconnected"}));
    const std::vector<std::string> sent = v.connector.connections().back()->sent();
    const auto logins = std::find_if_not(sent.begin(), sent.end(), [&](const std::string& text) {
        return v.is_login && v.is_login(text);
    });
    EXPECT_EQ(std::vector<std::string>(logins, sent.end()), v.subscriptions);
    EXPECT_TRUE(v.client.keepalive_user_data());

    // Spaced: at once, then 0.25 s doubling to 5 s between attempts.
    auto spacing = std::chrono::milliseconds(250);
    for (std::size_t i = 1; i < attempts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(attempts[i] - attempts[i - 1], spacing);
        spacing = std::min<std::chrono::milliseconds>(spacing * 2, 5s);
    }
    // No poll waited on a handshake or a login.
    EXPECT_EQ(v.steady.waits(), sleeps);
}

}  // namespace tolvan::testing
