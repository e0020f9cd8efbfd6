// Kraken public streams, the private stream with its token or challenge, and
// polling, through the fake connector and the scripted transport: what is
// sent, where connections open, what polling reports and in which order.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "exchanges/helpers.hpp"
#include "exchanges/kraken/client.hpp"
#include "exchanges/kraken/frames.hpp"
#include "support/kraken_ws.hpp"
#include "support/frame_results.hpp"
#include "support/public_streams.hpp"

namespace tolvan {
namespace {

using testing::FakeWsConnection;
using testing::kKrakenFuturesUrl;
using testing::kKrakenSpotPrivateUrl;
using testing::kKrakenSpotPublicUrl;
using testing::token_reply;

const std::string kSpotTrade = R"({"method":"subscribe","params":{"channel":"trade","symbol":["BTC/USD"]}})";
const std::string kSpotBook = R"({"method":"subscribe","params":{"channel":"book","symbol":["BTC/USD"]}})";
const std::string kSpotTicker = R"({"method":"subscribe","params":{"channel":"ticker","symbol":["BTC/USD"]}})";
const std::string kFuturesTrade = R"({"event":"subscribe","feed":"trade","product_ids":["PF_XBTUSD"]})";
const std::string kFuturesBook = R"({"event":"subscribe","feed":"book","product_ids":["PF_XBTUSD"]})";
std::string executions(std::string_view token) {
    return fmt::format(R"({{"method":"subscribe","params":{{"channel":"executions","snap_orders":true,"token":"{}"}}}})",
                       token);
}
std::string balances(std::string_view token) {
    return fmt::format(R"({{"method":"subscribe","params":{{"channel":"balances","snapshot":true,"token":"{}"}}}})",
                       token);
}

// Kraken's published challenge example (Derivatives WebSocket guide, "Sign
// challenge"): this secret signs this challenge into this signature.
constexpr std::string_view kChallenge = "c100b894-1729-464d-ace1-52dbce11db42";
constexpr std::string_view kChallengeSecret =
    "7zxMEF5p/Z8l2p2U7Ghv6x14Af+Fx+92tPgUdVQ748FOIrEoT9bgT+bTRfXc5pz8na+hL/QdrCVG7bh9KpT0eMTm";
constexpr std::string_view kSignedChallenge =
    "4JEpF3ix66GA2B+ooK128Ift4XQVtc137N9yeg4Kqsn9PI0Kpzbysl9M1IeCEdjg0zl00wkVqcsnG4bmnlMb3A==";
const std::string kChallengeRequest = R"({"api_key":"key","event":"challenge"})";
std::string challenge_answer(std::string_view challenge = kChallenge) {
    return fmt::format(R"({{"event":"challenge","message":"{}"}})", challenge);
}
std::string futures_private(std::string_view feed, std::string_view challenge = kChallenge,
                            std::string_view signature = kSignedChallenge) {
    return fmt::format(
        R"({{"api_key":"key","event":"subscribe","feed":"{}","original_challenge":"{}","signed_challenge":"{}"}})", feed,
        challenge, signature);
}

const std::string kTradeFrame =
    R"({"channel":"trade","type":"update","data":[{"symbol":"BTC/USD","side":"buy","price":1,"qty":2}]})";
const std::string kBalanceFrame =
    R"({"channel":"balances","type":"update","data":[{"asset":"BTC","balance":3}]})";
const std::string kFuturesTradeFrame =
    R"({"feed":"trade","product_id":"PF_XBTUSD","side":"sell","time":5,"qty":1,"price":2})";
const std::string kFuturesBalanceFrame =
    R"({"feed":"balances","flex_futures":{"currencies":{"USD":{"quantity":"12.5","available":"12.5"},"XBT":{"quantity":1}}}})";

using testing::texts;
std::string event_text(std::string_view frame) {
    std::vector<Event> events;
    EXPECT_TRUE(kraken::parse_frame(frame, {{"PF_XBTUSD", Symbol::make("BTC", "USD")}}, events));
    return texts(events).at(0);
}

// A connection that answers the challenge request with `answer`.
std::shared_ptr<FakeWsConnection> challenged(testing::FakeWsConnector& connector,
                                             std::string answer = challenge_answer()) {
    auto connection = connector.prepare();
    connection->on_send([answer = std::move(answer)](FakeWsConnection& c, const std::string& text) {
        if (text.find(R"("event":"challenge")") != std::string::npos) c.push_text(answer);
    });
    return connection;
}

// Futures: 99 texts a second per connection, spread evenly: one every
// 1000/99 ms, rounded up. Spot caps nothing.
constexpr std::chrono::milliseconds kFuturesGap{11};

class KrakenStreams : public testing::KrakenWsTest {
protected:
    // `connection` has sent the first of `expected` (all of them where `gap`
    // is zero), and the rest one `gap` apart from `client`'s polls.
    void expect_sent(MarketData& client, const FakeWsConnection& connection, const std::vector<std::string>& expected,
                     std::chrono::milliseconds gap = kFuturesGap) {
        testing::expect_sends_spread(client, connection, expected, gap,
                                     [this](std::chrono::milliseconds span) { steady.pass(span); });
    }
};

TEST_F(KrakenStreams, PublicSubscriptionsOpenOneConnectionAtTheMarketsEndpointAndAreKeptOnce) {
    struct Case {
        const char* name;
        MarketKind market;
        std::string url;
        std::vector<std::string> sent;  // trade, then book: once each, and replayed
        std::chrono::milliseconds gap;  // between two texts (zero: no cap)
    };
    const Case cases[] = {
        {"spot", MarketKind::Spot, std::string(kKrakenSpotPublicUrl), {kSpotTrade, kSpotBook},
         std::chrono::milliseconds(0)},
        {"futures", MarketKind::UsdMFutures, std::string(kKrakenFuturesUrl), {kFuturesTrade, kFuturesBook},
         kFuturesGap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWsConnector fresh;
        connector = fresh;
        kraken::KrakenClient& client = ws_client(c.market);
        EXPECT_TRUE(client.poll_events().empty());
        EXPECT_TRUE(connector.connect_urls().empty());
        auto first = connector.prepare();
        ASSERT_TRUE(client.subscribe_trades(btc_usd));
        ASSERT_TRUE(client.subscribe_book(btc_usd));
        // On this connection already: remembered once, nothing goes again.
        ASSERT_TRUE(client.subscribe_trades(btc_usd));
        expect_sent(client, *first, c.sent, c.gap);
        // The peer ends the connection: one reconnect at the same endpoint,
        // every text once, in first-sent order.
        first->push_end();
        auto second = connector.prepare();
        EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{"Disconnected", "Reconnected"}));
        expect_sent(client, *second, c.sent, c.gap);
        EXPECT_EQ(connector.connect_urls(), (std::vector<std::string>{c.url, c.url}));
    }
}

TEST_F(KrakenStreams, FuturesFramesNameTheSubscribedSymbol) {
    kraken::KrakenClient& client = ws_client(MarketKind::UsdMFutures);
    auto connection = connector.prepare();
    // BTC/USDT and BTC/USD are both PF_XBTUSD: the first subscribed names it.
    ASSERT_TRUE(client.subscribe_ticker(Symbol::make("BTC", "USDT")));
    ASSERT_TRUE(client.subscribe_trades(btc_usd));
    expect_sent(client, *connection,
                {R"({"event":"subscribe","feed":"ticker","product_ids":["PF_XBTUSD"]})", kFuturesTrade});
    connection->push_text(kFuturesTradeFrame);
    connection->push_text(R"({"feed":"trade","product_id":"PF_ETHUSD","side":"sell","time":5,"qty":1,"price":2})");
    std::vector<Event> expected;
    ASSERT_TRUE(kraken::parse_frame(kFuturesTradeFrame, {{"PF_XBTUSD", Symbol::make("BTC", "USDT")}}, expected));
    EXPECT_EQ(client.poll_events(), expected);
}

TEST_F(KrakenStreams, RefusalsOfSubscriptions) {
    struct Case {
        const char* name;
        MarketKind market;
        bool connector_installed;
        std::optional<ExchangeError> connect_error;
        Result<void> expected;
    };
    const Case cases[] = {
        {"margin is not routed", MarketKind::Margin, true, std::nullopt,
         fail(ExchangeError::unsupported(
             "Kraken: the margin market is not routed by this client; the request would reach                  a "
             "different market than the one asked for"))},
        {"no connector", MarketKind::Spot, false, std::nullopt, fail(ExchangeError::not_connected())},
        {"connect refused", MarketKind::UsdMFutures, true, ExchangeError::network("refused"),
         fail(ExchangeError::network("refused"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWsConnector fresh;
        connector = fresh;
        connector.fail_connects(c.connect_error);
        kraken::KrakenClient& client = ws_client(c.market);
        if (!c.connector_installed) client.with_ws_connector(nullptr);
        EXPECT_EQ(client.subscribe_book(btc_usd), c.expected);
        // The spot private stream fetches its token before it connects.
        if (c.market == MarketKind::Spot) expect_token(kNow, token_reply("T"));
        EXPECT_EQ(client.subscribe_user_data(), c.expected);
        EXPECT_EQ(script.pending(), 0U);
    }
}

TEST_F(KrakenStreams, SpotUserDataSubscribesWithAFreshToken) {
    kraken::KrakenClient& client = ws_client();
    expect_token(kNow, token_reply("T1"));
    auto connection = connector.prepare();
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{std::string(kKrakenSpotPrivateUrl)});
    EXPECT_EQ(connection->sent(), (std::vector<std::string>{executions("T1"), balances("T1")}));
    // A live subscription is kept: nothing is fetched or sent again.
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(connection->sent().size(), 2U);
    ASSERT_TRUE(client.keepalive_user_data());
    EXPECT_EQ(connection->sent().back(), R"({"method":"ping"})");
    connection->push_text(kBalanceFrame);
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{event_text(kBalanceFrame)});
    EXPECT_EQ(script.pending(), 0U);
}

TEST_F(KrakenStreams, SpotUserDataFailuresOpenNothingOrDropWhatTheyOpened) {
    struct Case {
        const char* name;
        std::optional<std::string> token_body;  // none: a client without credentials
        bool connector_installed;
        Result<void> expected;
        std::size_t connects;
    };
    const Case cases[] = {
        {"no credentials", std::nullopt, true,
         fail(ExchangeError::invalid_credentials("signed endpoint requires credentials")), 0},
        {"a reply without token", R"({"error":[],"result":{"expires":900}})", true,
         fail(ExchangeError::deserialization("missing WebSockets token")), 0},
        {"a token that is no text", R"({"error":[],"result":{"token":5}})", true,
         fail(ExchangeError::deserialization("missing WebSockets token")), 0},
        {"the venue refuses", R"({"error":["EAPI:Invalid key"]})", true,
         fail(ExchangeError::authentication_failed("EAPI:Invalid key")), 0},
        {"no connector", token_reply("T1"), false, fail(ExchangeError::not_connected()), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWsConnector fresh;
        connector = fresh;
        kraken::KrakenClient& client =
            c.token_body ? ws_client() : ws_client(MarketKind::Spot, Duration{10, 0}, std::nullopt);
        if (!c.connector_installed) client.with_ws_connector(nullptr);
        if (c.token_body) expect_token(kNow, *c.token_body);
        EXPECT_EQ(client.subscribe_user_data(), c.expected);
        EXPECT_EQ(connector.connect_urls().size(), c.connects);
        EXPECT_TRUE(client.poll_events().empty());
    }
    // A send refused on the new connection is returned, and the next call
    // starts over on a new connection with a new token.
    testing::FakeWsConnector fresh;
    connector = fresh;
    kraken::KrakenClient& client = ws_client();
    expect_token(kNow, token_reply("T1"));
    connector.prepare()->end_after_sends(1);
    EXPECT_EQ(client.subscribe_user_data(), fail(ExchangeError::not_connected()));
    expect_token(kNow + 1, token_reply("T2"));
    auto second = connector.prepare();
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(second->sent(), (std::vector<std::string>{executions("T2"), balances("T2")}));
}

TEST_F(KrakenStreams, FuturesUserDataAnswersTheChallengeAsKrakensExampleSigns) {
    kraken::KrakenClient& client = ws_client(MarketKind::UsdMFutures, Duration{10, 0}, kChallengeSecret);
    auto connection = challenged(connector);
    // A frame that is not the answer waits its turn.
    connection->push_text(R"({"event":"info","version":1})");
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{std::string(kKrakenFuturesUrl)});
    // The answered challenge counts against the cap: the subscriptions follow
    // it one gap apart.
    expect_sent(client, *connection,
                {kChallengeRequest, futures_private("open_orders"), futures_private("balances")});
    EXPECT_EQ(kraken::KrakenClient::sign_challenge(kChallengeSecret, kChallenge), std::string(kSignedChallenge));
    // Futures feeds need no keepalive from the caller: nothing is sent.
    ASSERT_TRUE(client.keepalive_user_data());
    EXPECT_EQ(connection->sent().size(), 3U);
    connection->push_text(kFuturesBalanceFrame);
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{event_text(kFuturesBalanceFrame)});
}

// Kraken Futures closes a connection that has not pinged within 60 s and
// documents no ping message for v1: every Futures connection, public and
// private, gets a protocol ping once 30 s pass without a send; spot does not.
TEST_F(KrakenStreams, EveryFuturesConnectionIsPingedWithinEachMinuteOfSilence) {
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    const WsWaitClock steady{[now] { return *now; }, [now](std::chrono::microseconds pause) { *now += pause; }};
    ConnectOptions options;
    options.market = MarketKind::UsdMFutures;
    kraken::KrakenClient client(script.transport(), options,
                                Credentials{SecretText(kApiKey), SecretText(kChallengeSecret), {}, {}}, clock.clock(),
                                steady, own_nonces());
    client.with_ws_connector(connector.connector());
    auto public_connection = connector.prepare();
    ASSERT_TRUE(client.subscribe_trades(btc_usd));
    auto private_connection = challenged(connector);
    ASSERT_TRUE(client.subscribe_user_data());
    // Ten minutes of silence but for the pongs, polled every second: each
    // connection is pinged within every minute, and none is given up.
    const auto start = *now;
    struct Pinged {
        std::shared_ptr<testing::FakeWsConnection> connection;
        std::size_t pings = 0;
        std::chrono::steady_clock::time_point last;
    };
    Pinged watched[] = {{public_connection, 0, start}, {private_connection, 0, start}};
    for (int second = 1; second <= 600; ++second) {
        *now = start + std::chrono::seconds(second);
        if (second == 30) {
            ASSERT_TRUE(client.subscribe_book(btc_usd));
        }
        EXPECT_TRUE(client.poll_events().empty());
        for (Pinged& w : watched) {
            if (w.connection->pings() != w.pings) {
                w.pings = w.connection->pings();
                w.last = *now;
            }
            EXPECT_LE(*now - w.last, std::chrono::seconds(60)) << second;
        }
    }
    EXPECT_EQ(connector.connections().size(), 2U);
    EXPECT_EQ(public_connection->sent(), (std::vector<std::string>{kFuturesTrade, kFuturesBook}));
    EXPECT_EQ(private_connection->sent().size(), 3U);

    // Spot v2 connections are kept by the venue's own heartbeats: no pings.
    kraken::KrakenClient spot_client(script.transport(), ConnectOptions{}, std::nullopt, clock.clock(), steady);
    spot_client.with_ws_connector(connector.connector());
    auto spot_connection = connector.prepare();
    ASSERT_TRUE(spot_client.subscribe_trades(btc_usd));
    for (int second = 1; second <= 300; ++second) {
        *now += std::chrono::seconds(1);
        spot_connection->push_text(R"({"channel":"heartbeat"})");
        EXPECT_TRUE(spot_client.poll_events().empty());
    }
    EXPECT_EQ(spot_connection->pings(), 0U);
}

TEST_F(KrakenStreams, FuturesUserDataFailures) {
    struct Case {
        const char* name;
        std::optional<std::string_view> secret;
        std::optional<std::string> answer;  // none: the challenge goes unanswered
        Result<void> expected;
    };
    const Case cases[] = {
        {"no credentials", std::nullopt, challenge_answer(),
         fail(ExchangeError::invalid_credentials("user-data stream requires credentials"))},
        {"refused", testing::KrakenSignedTest::kApiSecret, R"({"event":"error","message":"Invalid API key"})",
         fail(ExchangeError::authentication_failed("Invalid API key"))},
        {"no message", testing::KrakenSignedTest::kApiSecret, R"({"event":"challenge"})",
         fail(ExchangeError::deserialization("missing challenge message"))},
        {"a message that is no text", testing::KrakenSignedTest::kApiSecret, R"({"event":"challenge","message":1})",
         fail(ExchangeError::deserialization("missing challenge message"))},
        {"a secret that is no base64", "not base64!", challenge_answer(),
         fail(ExchangeError::invalid_credentials("api secret must be valid base64"))},
        {"no answer in time", testing::KrakenSignedTest::kApiSecret, std::nullopt, fail(ExchangeError::timeout())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWsConnector fresh;
        connector = fresh;
        kraken::KrakenClient& client = ws_client(MarketKind::UsdMFutures, Duration{0, 0}, c.secret);
        auto connection = c.answer ? challenged(connector, *c.answer) : connector.prepare();
        EXPECT_EQ(client.subscribe_user_data(), c.expected);
        // Nothing is subscribed; an opened connection is closed again.
        for (const std::string& text : connection->sent()) EXPECT_EQ(text, kChallengeRequest);
        EXPECT_TRUE(connection->sent().empty() || connection->close_requested());
        EXPECT_TRUE(client.poll_events().empty());
    }
}

TEST_F(KrakenStreams, PollingDrainsPublicThenPrivateThenRestoresBothWithAFreshToken) {
    kraken::KrakenClient& client = ws_client();
    auto public_first = connector.prepare();
    ASSERT_TRUE(client.subscribe_trades(btc_usd));
    expect_token(kNow, token_reply("T1"));
    auto private_first = connector.prepare();
    ASSERT_TRUE(client.subscribe_user_data());

    // Both connections deliver a frame, then end.
    public_first->push_text(kTradeFrame);
    public_first->push_end();
    private_first->push_text(kBalanceFrame);
    private_first->push_end();
    expect_token(kNow + 1, token_reply("T2"));
    auto public_second = connector.prepare();
    auto private_second = connector.prepare();
    EXPECT_EQ(texts(client.poll_events()),
              (std::vector<std::string>{event_text(kTradeFrame), event_text(kBalanceFrame), "Disconnected",
                                        "Reconnected", "Disconnected", "Reconnected"}));
    EXPECT_EQ(private_second->sent(), (std::vector<std::string>{executions("T2"), balances("T2")}));
    EXPECT_EQ(public_second->sent(), std::vector<std::string>{kSpotTrade});
    EXPECT_EQ(connector.connect_urls(),
              (std::vector<std::string>{std::string(kKrakenSpotPublicUrl), std::string(kKrakenSpotPrivateUrl),
                                        std::string(kKrakenSpotPublicUrl), std::string(kKrakenSpotPrivateUrl)}));
    EXPECT_EQ(script.pending(), 0U);
}

TEST_F(KrakenStreams, ThePrivateStreamOutlivesEveryOutage) {
    const auto answer_challenges = [](std::string answer) {
        return [answer](FakeWsConnection& c) {
            c.on_send([answer](FakeWsConnection& conn, const std::string& text) {
                if (text == kChallengeRequest) conn.push_text(answer);
            });
        };
    };
    struct Case {
        MarketKind market;
        testing::OutageCase outage;
    };
    const Case cases[] = {
        {MarketKind::Spot, {"spot, refused connects", testing::Outage::RefusedConnects, ExchangeError::network("503")}},
        {MarketKind::Spot, {"spot, failed handshakes", testing::Outage::FailedHandshakes, ExchangeError::network("502")}},
        {MarketKind::Spot, {"spot, hanging handshakes", testing::Outage::HangingHandshakes, ExchangeError::timeout()}},
        {MarketKind::Spot, {"spot, a token request failing once", testing::Outage::TokenFailsOnce,
                            ExchangeError::network("down")}},
        {MarketKind::UsdMFutures,
         {"futures, refused connects", testing::Outage::RefusedConnects, ExchangeError::network("503")}},
        {MarketKind::UsdMFutures,
         {"futures, failed handshakes", testing::Outage::FailedHandshakes, ExchangeError::network("502")}},
        {MarketKind::UsdMFutures,
         {"futures, hanging handshakes", testing::Outage::HangingHandshakes, ExchangeError::timeout()}},
        {MarketKind::UsdMFutures, {"futures, refused challenges", testing::Outage::RefusedLogins,
                                   ExchangeError::authentication_failed("Invalid API key")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outage.name);
        testing::FakeWsConnector fresh;
        connector = fresh;
        const bool futures = c.market == MarketKind::UsdMFutures;
        std::uint64_t nonce = kNow;
        testing::PrivateStreamVenue venue{
            ws_client(c.market, Duration{2, 0}, futures ? kChallengeSecret : kApiSecret),
            connector,
            script,
            steady,
            futures ? std::function<void(FakeWsConnection&)>(answer_challenges(challenge_answer())) : nullptr,
            answer_challenges(R"({"event":"error","message":"Invalid API key"})"),
            nullptr,
            [](const std::string& text) { return text == kChallengeRequest; },
            futures ? std::vector<std::string>{futures_private("open_orders"), futures_private("balances")}
                    : std::vector<std::string>{executions("T"), balances("T")},
        };
        if (!futures) {
            venue.script_token = [&](std::optional<ExchangeError> failure) {
                if (failure) {
                    script.expect(spot_request(testing::kGetToken, "", nonce++), *failure);
                } else {
                    expect_token(nonce++, token_reply("T"));
                }
            };
        }
        testing::expect_private_stream_outlives(venue, c.outage);
        EXPECT_EQ(script.pending(), 0U);
    }
}

TEST_F(KrakenStreams, AFuturesPrivateStreamIsRestoredWithANewChallenge) {
    kraken::KrakenClient& client = ws_client(MarketKind::UsdMFutures, Duration{10, 0}, kChallengeSecret);
    auto first = challenged(connector);
    ASSERT_TRUE(client.subscribe_user_data());
    expect_sent(client, *first, {kChallengeRequest, futures_private("open_orders"), futures_private("balances")});
    first->push_end();
    auto second = challenged(connector, challenge_answer("226aee50-88fc-4618-a42a-34f7709570b2"));
    EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    const std::string signature =
        kraken::KrakenClient::sign_challenge(kChallengeSecret, "226aee50-88fc-4618-a42a-34f7709570b2").value();
    expect_sent(client, *second,
                {kChallengeRequest, futures_private("open_orders", "226aee50-88fc-4618-a42a-34f7709570b2", signature),
                 futures_private("balances", "226aee50-88fc-4618-a42a-34f7709570b2", signature)});
}

}  // namespace
}  // namespace tolvan
