// Bitget public streams, the private stream and its login through the fake
// connector: what is sent, when connections open, what polling reports.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "exchanges/bitget/client.hpp"
#include "exchanges/bitget/frames.hpp"
#include "support/bitget_signed.hpp"
#include "support/frame_results.hpp"
#include "support/fakes.hpp"
#include "support/requester_outages.hpp"
#include "support/public_streams.hpp"

namespace tolvan {
namespace {

using testing::FakeWsConnection;
using testing::kBitgetPassphrase;

constexpr std::string_view kPublicUrl = "wss://ws.bitget.com/v2/ws/public";
constexpr std::string_view kPrivateUrl = "wss://ws.bitget.com/v2/ws/private";

// The venue's answers to a login ("Websocket API" page: "event" "login"
// with code 0, or "event" "error" with the reason).
constexpr std::string_view kLoginAccepted = R"({"event":"login","code":0,"msg":""})";
constexpr std::string_view kLoginRefused = R"({"event":"error","code":30005,"msg":"Invalid ACCESS_KEY"})";

const std::string kTrades = R"({"args":[{"channel":"trade","instId":"BTCUSDT","instType":"SPOT"}],"op":"subscribe"})";
const std::string kBooks = R"({"args":[{"channel":"books","instId":"BTCUSDT","instType":"SPOT"}],"op":"subscribe"})";
const std::string kTicker = R"({"args":[{"channel":"ticker","instId":"BTCUSDT","instType":"SPOT"}],"op":"subscribe"})";
// The trades and books of BTCUSDT subscribed in one text.
const std::string kTradesAndBooks =
    R"({"args":[{"channel":"trade","instId":"BTCUSDT","instType":"SPOT"},{"channel":"books","instId":"BTCUSDT","instType":"SPOT"}],"op":"subscribe"})";
// "The total length of multiple channels cannot exceed 4096 bytes".
constexpr std::size_t kMaxSubscribeBytes = 4096;
const std::string kPrivateSpot =
    R"({"args":[{"channel":"orders","instId":"default","instType":"SPOT"},{"channel":"account","coin":"default","instType":"SPOT"}],"op":"subscribe"})";

const std::string kTradeFrame =
    R"({"action":"update","arg":{"instType":"SPOT","channel":"trade","instId":"BTCUSDT"},"data":[{"ts":"3","price":"1","size":"2","side":"buy","tradeId":"1"}]})";
const std::string kOrderFrame =
    R"({"action":"snapshot","arg":{"instType":"SPOT","channel":"orders","instId":"default"},"data":[{"instId":"ETHUSDT","orderId":"9","side":"sell","orderType":"market","status":"filled","size":"1","baseVolume":"1"}]})";

using testing::texts;

bool is_login(const std::string& text) { return text.find(R"("op":"login")") != std::string::npos; }

// Nine texts a second per connection, spread evenly: one every 1000/9 ms,
// rounded up.
constexpr std::chrono::milliseconds kGap{112};

class BitgetStreams : public testing::BitgetSignedTest {
protected:
    // A client for these settings on the fake connector.
    bitget::BitgetClient& ws_client(MarketKind market = MarketKind::Spot, Duration timeout = Duration{10, 0},
                                    std::optional<Credentials> keys = testing::bitget_credentials()) {
        ConnectOptions options;
        options.market = market;
        options.timeout = timeout;
        connector.set_steady(steady.steady());
        ws_client_ = std::make_unique<bitget::BitgetClient>(script.transport(), options, std::move(keys), clock.clock(),
                                                            steady.clock());
        ws_client_->with_ws_connector(connector.connector());
        return *ws_client_;
    }
    // The next connection answers every login with `answer` (none: silence).
    std::shared_ptr<FakeWsConnection> answering(std::string_view answer = kLoginAccepted) {
        auto connection = connector.prepare();
        connection->on_send([answer = std::string(answer)](FakeWsConnection& c, const std::string& text) {
            if (is_login(text) && !answer.empty()) c.push_text(answer);
        });
        return connection;
    }
    std::string trade_text() { return parsed(kTradeFrame, {{"BTCUSDT", btc_usdt}}); }
    void pass(std::chrono::milliseconds span) { steady.pass(span); }
    // `connection` is handed `expected` from `client`'s calls and polls,
    // and sends them one gap apart.
    void expect_spread(MarketData& client, const FakeWsConnection& connection,
                       const std::vector<std::string>& expected) {
        testing::expect_sends_spread(client, connection, expected, kGap,
                                     [this](std::chrono::milliseconds span) { pass(span); });
    }
    std::string order_text() { return parsed(kOrderFrame, {}); }

    testing::FakeWsConnector connector;
    testing::FakeSteadyTime steady;

private:
    static std::string parsed(std::string_view frame, const SymbolIndex& symbols) {
        std::vector<Event> events;
        EXPECT_TRUE(bitget::parse_push(frame, symbols, events));
        return texts(events).at(0);
    }

    std::unique_ptr<bitget::BitgetClient> ws_client_;
};

TEST_F(BitgetStreams, TheLoginIsSignedOverTheWholeSecondsOfTheClock) {
    struct Case {
        const char* name;
        std::optional<Credentials> credentials;
        std::uint64_t now_ms;
        Result<std::string> expected;
    };
    Credentials odd_passphrase = testing::bitget_credentials();
    odd_passphrase.passphrase = SecretText(R"(pa"ss\word)");
    // Signatures computed independently: base64 HMAC-SHA256 under
    // "bitget-test-secret" over "1700000000GET/user/verify" and "1GET/user/verify".
    const Case cases[] = {
        {"signed", testing::bitget_credentials(), 1700000000123,
         R"({"args":[{"apiKey":"bitget-key","passphrase":"bitget-passphrase","sign":"IXyPTmdHRT/6ztnL43oetPqmHnqSdBHzWOQM5q5Oi7Q=","timestamp":"1700000000"}],"op":"login"})"},
        {"seconds rounded down", testing::bitget_credentials(), 1999,
         R"({"args":[{"apiKey":"bitget-key","passphrase":"bitget-passphrase","sign":"B02udPwuuYWecyAUuoKUeda00t4v2vHA8C8DcaSqGOg=","timestamp":"1"}],"op":"login"})"},
        {"a passphrase with a quote and a backslash stays one JSON text", odd_passphrase, 1999,
         R"({"args":[{"apiKey":"bitget-key","passphrase":"pa\"ss\\word","sign":"B02udPwuuYWecyAUuoKUeda00t4v2vHA8C8DcaSqGOg=","timestamp":"1"}],"op":"login"})"},
        {"no credentials", std::nullopt, 1,
         fail(ExchangeError::invalid_credentials("user-data stream requires credentials"))},
        {"no passphrase", testing::bitget_credentials(false), 1,
         fail(ExchangeError::invalid_credentials("Bitget requires a passphrase"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.set(c.now_ms);
        bitget::BitgetClient client(script.transport(), ConnectOptions{}, c.credentials, clock.clock());
        EXPECT_EQ(client.login_message(), c.expected);
    }
}

TEST_F(BitgetStreams, PublicSubscriptionsOpenOneConnectionLazilyAndAreRecordedOnce) {
    bitget::BitgetClient& client = ws_client();
    // A reconnect names both in one text.
    auto third = testing::expect_public_subscriptions_held_once(
        client, connector, btc_usdt,
        {std::string(kPublicUrl), kTrades, kBooks, kTradeFrame, trade_text(), kGap, {kTradesAndBooks}},
        [this](std::chrono::milliseconds span) { pass(span); });
    // A new one goes alone.
    ASSERT_TRUE(client.subscribe_ticker(btc_usdt));
    expect_spread(client, *third, {kTradesAndBooks, kTicker});
}

// Markets' trades, books and tickers subscribed at one instant, by a caller
// who polls once a second, go out in a few texts within the cap, none longer
// than the venue takes, each subscription named once and in order; after a
// loss the new connection gets them all again in as few texts as the length
// allows.
TEST_F(BitgetStreams, ABurstOfSubscriptionsGoesOutInAFewTextsWithinTheirLength) {
    struct Case {
        const char* name;
        MarketKind market;
        std::size_t markets;
        std::string_view inst_type;
        // The entries of each text replayed on the new connection.
        std::vector<std::size_t> replayed;
    };
    const Case cases[] = {
        {"spot", MarketKind::Spot, 50, "SPOT", {71, 70, 9}},
        {"futures, a longer instrument type", MarketKind::UsdMFutures, 50, "USDT-FUTURES", {62, 62, 26}},
        {"a few", MarketKind::Spot, 2, "SPOT", {6}},
    };
    using Time = std::chrono::steady_clock::time_point;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWsConnector fresh;
        connector = fresh;
        bitget::BitgetClient& client = ws_client(c.market);
        // Each subscription's entry, as the venue reads it.
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < c.markets; ++i) {
            const Symbol market = Symbol::make(fmt::format("C{}", i), "USDT");
            ASSERT_TRUE(client.subscribe_trades(market));
            ASSERT_TRUE(client.subscribe_book(market));
            ASSERT_TRUE(client.subscribe_ticker(market));
            for (std::string_view channel : {"trade", "books", "ticker"}) {
                expected.push_back(fmt::format(R"({{"channel":"{}","instId":"C{}USDT","instType":"{}"}})", channel, i,
                                               c.inst_type));
            }
        }
        const auto poll_for_ten_seconds = [&] {
            std::vector<std::string> events;
            for (int second = 0; second < 10; ++second) {
                pass(std::chrono::seconds(1));
                for (std::string& event : texts(client.poll_events())) events.push_back(std::move(event));
            }
            return events;
        };
        // The connection's texts name every subscription once, in order,
        // each text within the length, all on the wire within ten seconds of
        // `start`, the cap kept. The entries per text.
        const auto check = [&](const FakeWsConnection& connection, Time start) {
            std::vector<std::size_t> sizes;
            std::vector<std::string> named;
            const std::vector<std::string> sent = connection.sent();
            for (std::size_t t = 0; t < sent.size(); ++t) {
                const std::string& text = sent[t];
                EXPECT_LE(text.size(), kMaxSubscribeBytes);
                const json::Value message = json::parse(text).value();
                const json::Array& args = *message.get("args")->as_array();
                std::vector<std::string> entries;
                for (const json::Value& arg : args) entries.push_back(arg.dump());
                // Byte for byte: the entries, joined.
                std::string joined;
                for (const std::string& entry : entries) joined += (joined.empty() ? "" : ",") + entry;
                EXPECT_EQ(text, fmt::format(R"({{"args":[{}],"op":"subscribe"}})", joined));
                // A text cut short only where the next entry would not fit.
                if (t + 1 < sent.size() && entries.size() > 1) {
                    const std::size_t next = named.size() + entries.size();
                    EXPECT_GT(text.size() + 1 + expected.at(next).size(), kMaxSubscribeBytes);
                }
                named.insert(named.end(), entries.begin(), entries.end());
                sizes.push_back(entries.size());
            }
            EXPECT_EQ(named, expected);
            const auto wire = connection.wire_times();
            EXPECT_EQ(wire.size(), sent.size());
            EXPECT_LE(*std::max_element(wire.begin(), wire.end()) - start, std::chrono::seconds(10));
            for (std::size_t i = 1; i < wire.size(); ++i) EXPECT_GE(wire[i] - wire[i - 1], kGap);
            return sizes;
        };

        const Time subscribed = steady.now();
        EXPECT_TRUE(poll_for_ten_seconds().empty());
        ASSERT_EQ(connector.connections().size(), 1u);
        // Those handed over as subscribed (two seconds of the cap's slots)
        // went alone; the rest waited and went together.
        const auto burst = check(*connector.last(), subscribed);
        EXPECT_LE(burst.size(), 25u);

        connector.last()->push_end();
        const Time lost = steady.now();
        EXPECT_EQ(poll_for_ten_seconds(), (std::vector<std::string>{"Disconnected", "Reconnected"}));
        ASSERT_EQ(connector.connections().size(), 2u);
        EXPECT_EQ(check(*connector.last(), lost), c.replayed);
    }
}

TEST_F(BitgetStreams, InstrumentTypesHostsAndRefusalsOfPublicSubscriptions) {
    struct Case {
        const char* name;
        MarketKind market;
        bool with_connector;
        std::optional<ExchangeError> connect_error;
        Result<void> expected;
        std::vector<std::string> urls;
        std::vector<std::string> sent;
    };
    const std::string futures_ticker =
        R"({"args":[{"channel":"ticker","instId":"BTCUSDT","instType":"USDT-FUTURES"}],"op":"subscribe"})";
    const Case cases[] = {
        {"spot", MarketKind::Spot, true, std::nullopt, {}, {std::string(kPublicUrl)}, {kTicker}},
        {"futures", MarketKind::UsdMFutures, true, std::nullopt, {}, {std::string(kPublicUrl)}, {futures_ticker}},
        {"no connector", MarketKind::Spot, false, std::nullopt, fail(ExchangeError::not_connected()), {}, {}},
        {"connect fails", MarketKind::Spot, true, ExchangeError::network("refused"),
         fail(ExchangeError::network("refused")), {std::string(kPublicUrl)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWsConnector fakes;
        fakes.fail_connects(c.connect_error);
        auto connection = fakes.prepare();
        ConnectOptions options;
        options.market = c.market;
        bitget::BitgetClient client(script.transport(), options, testing::bitget_credentials(), clock.clock());
        if (c.with_connector) client.with_ws_connector(fakes.connector());
        EXPECT_EQ(client.subscribe_ticker(btc_usdt), c.expected);
        EXPECT_EQ(fakes.connect_urls(), c.urls);
        EXPECT_EQ(connection->sent(), c.sent);
    }
    for (MarketKind unrouted : {MarketKind::CoinMFutures, MarketKind::Margin}) {
        bitget::BitgetClient& client = ws_client(unrouted);
        for (const Result<void>& refused : {client.subscribe_trades(btc_usdt), client.subscribe_user_data()}) {
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().code(), "unsupported");
        }
    }
    EXPECT_TRUE(connector.connect_urls().empty());
}

TEST_F(BitgetStreams, AQuietPublicConnectionIsPingedOnceThirtySecondsPassWithoutASend) {
    bitget::BitgetClient& client = ws_client();
    auto connection = connector.prepare();
    ASSERT_TRUE(client.subscribe_trades(btc_usdt));
    steady.pass(std::chrono::seconds(29));
    EXPECT_TRUE(client.poll_events().empty());
    EXPECT_EQ(connection->sent(), std::vector<std::string>{kTrades});
    steady.pass(std::chrono::seconds(1));
    EXPECT_TRUE(client.poll_events().empty());
    EXPECT_EQ(connection->sent(), (std::vector<std::string>{kTrades, "ping"}));
}

TEST_F(BitgetStreams, TheUserDataStreamLogsInThenSubscribesWithoutWaiting) {
    bitget::BitgetClient& client = ws_client();
    // Nothing to keep alive yet.
    ASSERT_TRUE(client.keepalive_user_data());
    EXPECT_TRUE(connector.connect_urls().empty());

    auto connection = answering();
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{std::string(kPrivateUrl)});
    // The answered login counts against the cap: the subscription leaves a
    // gap after it, from a poll.
    expect_spread(client, *connection, {*client.login_message(), kPrivateSpot});
    pass(kGap);
    ASSERT_TRUE(client.keepalive_user_data());
    EXPECT_EQ(connection->sent().back(), "ping");

    // Pushes, the subscription's acknowledgement and "pong" through the parser.
    connection->push_text(R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"account","coin":"default"}})");
    connection->push_text(kOrderFrame);
    connection->push_text("pong");
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{order_text()});

    // A futures client names its instrument type in both channels.
    bitget::BitgetClient& futures = ws_client(MarketKind::UsdMFutures);
    auto futures_connection = answering();
    ASSERT_TRUE(futures.subscribe_user_data());
    expect_spread(
        futures, *futures_connection,
        {*futures.login_message(),
         R"({"args":[{"channel":"orders","instId":"default","instType":"USDT-FUTURES"},{"channel":"account","coin":"default","instType":"USDT-FUTURES"}],"op":"subscribe"})"});
}

TEST_F(BitgetStreams, ALoginThatFailsSubscribesNothingAndTellsWhy) {
    struct Case {
        const char* name;
        std::optional<Credentials> keys;
        bool with_connector;
        std::string_view answer;  // empty: none
        Result<void> expected;
        std::vector<std::string> sent;  // the login, when a connection was made
    };
    const Case cases[] = {
        {"refused", testing::bitget_credentials(), true, kLoginRefused,
         fail(ExchangeError::authentication_failed("Invalid ACCESS_KEY")), {"login"}},
        {"silent", testing::bitget_credentials(), true, "", fail(ExchangeError::timeout()), {"login"}},
        {"no credentials", std::nullopt, true, kLoginAccepted,
         fail(ExchangeError::invalid_credentials("user-data stream requires credentials")), {}},
        {"no passphrase", testing::bitget_credentials(false), true, kLoginAccepted,
         fail(ExchangeError::invalid_credentials("Bitget requires a passphrase")), {}},
        {"no connector", testing::bitget_credentials(), false, kLoginAccepted, fail(ExchangeError::not_connected()),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogCapture logs;
        testing::FakeWsConnector fakes;
        auto connection = fakes.prepare();
        connection->on_send([answer = std::string(c.answer)](FakeWsConnection& conn, const std::string& text) {
            if (is_login(text) && !answer.empty()) conn.push_text(answer);
        });
        ConnectOptions options;
        // A wait that ends at once: no test waits for real.
        options.timeout = Duration{0, 0};
        bitget::BitgetClient client(script.transport(), options, c.keys, clock.clock());
        if (c.with_connector) client.with_ws_connector(fakes.connector());
        const auto subscribed = client.subscribe_user_data();
        EXPECT_EQ(subscribed, c.expected);
        EXPECT_EQ(fakes.connections().size(), c.sent.size());
        if (!c.sent.empty()) {
            EXPECT_EQ(connection->sent().size(), 1u);
            EXPECT_TRUE(is_login(connection->sent().front()));
            EXPECT_TRUE(connection->close_requested());
        }
        // Nothing to restore, nothing to keep alive: no subscription was made.
        EXPECT_TRUE(client.poll_events().empty());
        ASSERT_TRUE(client.keepalive_user_data());
        EXPECT_EQ(fakes.connections().size(), c.sent.size());
        // The passphrase and signature stay on the connection.
        ASSERT_FALSE(subscribed);
        EXPECT_EQ(subscribed.error().to_string().find(kBitgetPassphrase), std::string::npos);
        for (const auto& event : logs.events()) {
            SCOPED_TRACE(event.message);
            EXPECT_EQ(event.message.find(kBitgetPassphrase), std::string::npos);
            for (const auto& field : event.fields) {
                const auto* text = std::get_if<std::string>(&field.value);
                EXPECT_TRUE(text == nullptr || text->find(kBitgetPassphrase) == std::string::npos);
            }
        }
    }
}

TEST_F(BitgetStreams, ASecondSubscriptionKeepsTheLiveStream) {
    bitget::BitgetClient& client = ws_client();
    auto first = answering();
    ASSERT_TRUE(client.subscribe_user_data());
    expect_spread(client, *first, {*client.login_message(), kPrivateSpot});
    // Nothing is sent again, now or from a later poll.
    ASSERT_TRUE(client.subscribe_user_data());
    pass(kGap);
    EXPECT_TRUE(client.poll_events().empty());
    EXPECT_EQ(first->sent(), (std::vector<std::string>{*client.login_message(), kPrivateSpot}));
    first->push_text(kOrderFrame);
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{order_text()});
    ASSERT_TRUE(client.keepalive_user_data());
    EXPECT_EQ(first->sent().back(), "ping");
    EXPECT_EQ(connector.connections().size(), 1u);
}

TEST_F(BitgetStreams, APollDrainsPublicThenPrivateThenRestoresBothInTheSameOrder) {
    bitget::BitgetClient& client = ws_client();
    auto public_connection = connector.prepare();
    ASSERT_TRUE(client.subscribe_trades(btc_usdt));
    auto private_connection = answering();
    ASSERT_TRUE(client.subscribe_user_data());
    expect_spread(client, *private_connection, {*client.login_message(), kPrivateSpot});

    private_connection->push_text(kOrderFrame);
    private_connection->push_end();
    public_connection->push_text(kTradeFrame);
    public_connection->push_end();
    // Both are restored at once; the private stream with a fresh login, and
    // its subscription a gap after the login is answered.
    clock.advance(5000);
    auto public_again = connector.prepare();
    auto private_again = answering();
    EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{trade_text(), order_text(), "Disconnected",
                                                                     "Reconnected", "Disconnected", "Reconnected"}));
    expect_spread(client, *private_again, {*client.login_message(), kPrivateSpot});
    EXPECT_NE(private_again->sent()[0], private_connection->sent()[0]);
    EXPECT_EQ(public_again->sent(), std::vector<std::string>{kTrades});
    EXPECT_EQ(connector.connect_urls(),
              (std::vector<std::string>{std::string(kPublicUrl), std::string(kPrivateUrl), std::string(kPublicUrl),
                                        std::string(kPrivateUrl)}));
}

TEST_F(BitgetStreams, ThePrivateStreamOutlivesEveryOutage) {
    const auto answer_logins = [](std::string_view answer) {
        return [answer](FakeWsConnection& c) {
            c.on_send([answer](FakeWsConnection& conn, const std::string& text) {
                if (is_login(text)) conn.push_text(std::string(answer));
            });
        };
    };
    const testing::OutageCase cases[] = {
        {"refused connects", testing::Outage::RefusedConnects, ExchangeError::network("503 Service Unavailable")},
        {"failed handshakes", testing::Outage::FailedHandshakes, ExchangeError::network("handshake: 502")},
        {"hanging handshakes", testing::Outage::HangingHandshakes, ExchangeError::timeout()},
        {"refused logins", testing::Outage::RefusedLogins, ExchangeError::authentication_failed("Invalid ACCESS_KEY")},
    };
    for (const testing::OutageCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWsConnector fresh;
        connector = fresh;
        testing::PrivateStreamVenue venue{
            ws_client(MarketKind::Spot, Duration{2, 0}),
            connector,
            script,
            steady,
            answer_logins(kLoginAccepted),
            answer_logins(kLoginRefused),
            {},
            is_login,
            {kPrivateSpot},
        };
        testing::expect_private_stream_outlives(venue, c);
    }
}

}  // namespace
}  // namespace tolvan
