// KuCoin's streams through the scripted transport and the fake connector:
// the token requests and the URLs they give, subscription texts byte for
// byte, draining order, reconnection with a fresh token, the private
// stream's restore, and pings at the venue's interval.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "exchanges/kucoin/client.hpp"
#include "support/fakes.hpp"
#include "support/queued_sends.hpp"
#include "support/kucoin_rest.hpp"
#include "support/frame_results.hpp"
#include "support/private_outages.hpp"

namespace tolvan {
namespace {

using namespace std::chrono_literals;
using testing::FakeWsConnector;
using testing::http_reply;
using testing::kKucoinFutures;
using testing::kKucoinSpot;
using testing::kKucoinTime;
using testing::kucoin_ok;

constexpr std::string_view kToken = "2neAi+/=x";
constexpr std::string_view kEncodedToken = "2neAi%2B%2F%3Dx";
constexpr std::string_view kSpotEndpoint = "wss://ws-api-spot.kucoin.com/";

std::string token_reply(std::string_view endpoint, std::string_view token = kToken, std::string_view ping = "18000") {
    return kucoin_ok(fmt::format(
        R"({{"token":"{}","instanceServers":[{{"endpoint":"{}","encrypt":true,"protocol":"websocket","pingInterval":{},"pingTimeout":10000}}]}})",
        token, endpoint, ping));
}

std::string url(std::string_view endpoint, std::uint64_t connect_id, std::string_view token = kEncodedToken) {
    return fmt::format("{}?token={}&connectId={}", endpoint, token, connect_id);
}

std::string public_subscription(std::uint64_t id, std::string_view topic) {
    return fmt::format(R"({{"id":"{}","response":true,"topic":"{}","type":"subscribe"}})", id, topic);
}
std::string private_subscription(std::uint64_t id, std::string_view topic) {
    return fmt::format(R"({{"id":"{}","privateChannel":true,"response":true,"topic":"{}","type":"subscribe"}})", id,
                       topic);
}
std::string ping(std::uint64_t id) { return fmt::format(R"({{"id":"{}","type":"ping"}})", id); }

using testing::texts;

std::string trade_frame(std::string_view topic, std::string_view price) {
    return fmt::format(R"({{"type":"message","topic":"{}","data":{{"price":"{}","size":"1","side":"buy"}}}})", topic,
                       price);
}

class KucoinStreams : public testing::KucoinRestTest {
protected:
    kucoin::KucoinClient& make(MarketKind market, bool connector = true,
                               std::optional<Credentials> credentials = testing::kucoin_credentials()) {
        ConnectOptions options;
        options.market = market;
        ws.set_steady(steady.steady());
        client_ = std::make_unique<kucoin::KucoinClient>(script.transport(), options, std::move(credentials),
                                                         clock.clock(), steady.steady());
        if (connector) client_->with_ws_connector(ws.connector());
        return *client_;
    }

    static std::string_view host(bool futures) { return futures ? kKucoinFutures : kKucoinSpot; }

    void expect_public_token(bool futures, std::string reply) {
        script.expect(testing::http_request(HttpMethod::Post, fmt::format("{}/api/v1/bullet-public", host(futures))),
                      http_reply(200, std::move(reply)));
    }
    void expect_private_token(bool futures, std::string reply) {
        expect_signed(futures, HttpMethod::Post, "/api/v1/bullet-private", "", "", std::move(reply));
    }

    // Moves the steady time on by the gap and polls until nothing more
    // leaves; the events the polls gave.
    std::vector<std::string> send_queued() {
        return testing::send_queued(
            ws, kGap, [this](std::chrono::milliseconds gap) { steady.pass(gap); },
            [this] { return client_->poll_events(); });
    }

    // A connection takes 100 texts in 10 s, kept at 99: they leave at least
    // 10000/99 ms apart.
    static constexpr std::chrono::milliseconds kGap{102};

    FakeWsConnector ws;
    testing::FakeSteadyTime steady = testing::steady_time();
    std::unique_ptr<kucoin::KucoinClient> client_;
};

// ---- Tokens -----------------------------------------------------------------------------

// The private token request's signature and passphrase, as computed with
// Python's hmac and base64 modules over "1547015186532POST/api/v1/bullet-private".
TEST_F(KucoinStreams, TheTokenRequestsAreSignedOrBare) {
    kucoin::KucoinClient& kc = make(MarketKind::Spot);
    expect_private_token(false, token_reply(kSpotEndpoint));
    ASSERT_TRUE(kc.subscribe_user_data());
    expect_public_token(false, token_reply(kSpotEndpoint));
    ASSERT_TRUE(kc.subscribe_trades(btc_usdt));

    const std::vector<HttpRequest> sent = script.received();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].url, "https://api.kucoin.com/api/v1/bullet-private");
    const std::vector<Header> signed_headers = {
        {"KC-API-KEY", "kucoin-key"},
        {"KC-API-SIGN", "ZZGa6SprV5QNyRcbSbw2cJuuCKUaQ2aTmXaeiZ83ttQ="},
        {"KC-API-TIMESTAMP", "1547015186532"},
        {"KC-API-PASSPHRASE", "JbpSTgYgoN0t8Tkl4AOqi3+3AbEfOlbtwmaF515vtXQ="},
        {"KC-API-KEY-VERSION", "2"},
    };
    EXPECT_EQ(sent[0].headers, signed_headers);
    EXPECT_EQ(sent[1].url, "https://api.kucoin.com/api/v1/bullet-public");
    EXPECT_TRUE(sent[1].headers.empty());
    EXPECT_FALSE(sent[1].body);
}

TEST(KucoinStreamEndpoint, OnlySecureKucoinServersAreFollowed) {
    struct Case {
        std::string_view name;
        std::string data;
        Result<std::string> expected;  // the URL
    };
    auto refused = [] { return fail(ExchangeError::deserialization("instance server is not a secure KuCoin endpoint")); };
    auto server = [](std::string_view endpoint) {
        return fmt::format(R"({{"token":"t k","instanceServers":[{{"endpoint":"{}"}},{{"endpoint":"wss://x.kucoin.com"}}]}})",
                           endpoint);
    };
    const Case cases[] = {
        {"the spot server, the token encoded", server("wss://ws-api-spot.kucoin.com/"),
         "wss://ws-api-spot.kucoin.com/?token=t%20k&connectId=7"},
        {"the domain itself with a port and a path", server("wss://kucoin.com:443/endpoint"),
         "wss://kucoin.com:443/endpoint?token=t%20k&connectId=7"},
        {"the futures server without a path", server("wss://ws-api-futures.kucoin.com"),
         "wss://ws-api-futures.kucoin.com?token=t%20k&connectId=7"},
        {"ws in the clear", server("ws://ws-api-spot.kucoin.com/"), refused()},
        {"another scheme case", server("WSS://ws-api-spot.kucoin.com/"), refused()},
        {"a foreign host", server("wss://example.org/"), refused()},
        {"a host that only begins like the venue's", server("wss://kucoin.com.example.org/"), refused()},
        {"a host that only ends like the venue's", server("wss://evilkucoin.com/"), refused()},
        {"user information", server("wss://kucoin.com@example.org/"), refused()},
        {"a query of its own", server("wss://ws-api-spot.kucoin.com/?a=b"), refused()},
        {"a port that is not a number", server("wss://ws-api-spot.kucoin.com:x/"), refused()},
        {"an empty host", server("wss:///"), refused()},
        {"no server", R"({"token":"t","instanceServers":[]})",
         fail(ExchangeError::not_found("bullet-private returned no instance server"))},
        {"no token", R"({"instanceServers":[]})", fail(ExchangeError::deserialization("missing field `token`"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto endpoint = kucoin::kucoin_stream_endpoint(json::parse(c.data).value(), "bullet-private", 7);
        Result<std::string> got = endpoint ? Result<std::string>(std::string(endpoint->url.view()))
                                           : Result<std::string>(fail(endpoint.error()));
        EXPECT_EQ(got, c.expected);
    }
}

TEST(KucoinStreamEndpoint, ThePingIntervalIsTheServersOrTheDocumentedOne) {
    struct Case {
        std::string_view ping;
        std::chrono::milliseconds expected;
    };
    const Case cases[] = {{"50000", 50s}, {"0", 18s}, {"-1", 18s}, {"1.5", 18s}, {R"("18000")", 18s}, {"null", 18s}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ping);
        auto data = json::parse(fmt::format(R"({{"token":"t","instanceServers":[{{"endpoint":"wss://kucoin.com","pingInterval":{}}}]}})", c.ping));
        auto endpoint = kucoin::kucoin_stream_endpoint(std::move(data.value()), "bullet-public", 1);
        ASSERT_TRUE(endpoint);
        EXPECT_EQ(endpoint->ping_interval, c.expected);
    }
}

// ---- Public streams ------------------------------------------------------------------------

TEST_F(KucoinStreams, PublicSubscriptionsShareOneConnectionBehindAToken) {
    struct Case {
        std::string_view name;
        bool futures;
        std::string endpoint;
        std::vector<std::string> topics;
    };
    const Case cases[] = {
        {"spot", false, std::string(kSpotEndpoint),
         {"/market/match:BTC-USDT", "/market/level2:ETH-USDT", "/market/ticker:BTC-USDT"}},
        {"futures", true, "wss://ws-api-futures.kucoin.com/",
         {"/contractMarket/execution:XBTUSDTM", "/contractMarket/level2:ETHUSDTM", "/contractMarket/ticker:XBTUSDTM"}},
    };
    // The topics, each in a subscription numbered `id`.
    const auto subscriptions = [](const std::vector<std::string>& topics, std::uint64_t id) {
        std::vector<std::string> out;
        for (const std::string& topic : topics) out.push_back(public_subscription(id, topic));
        return out;
    };
    const Symbol eth_usdt = Symbol::make("ETH", "USDT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ws = FakeWsConnector();
        clock.set(kKucoinTime);
        kucoin::KucoinClient& kc = make(c.futures ? MarketKind::UsdMFutures : MarketKind::Spot);
        expect_public_token(c.futures, token_reply(c.endpoint));
        ASSERT_TRUE(kc.subscribe_trades(btc_usdt));
        ASSERT_TRUE(kc.subscribe_book(eth_usdt));
        ASSERT_TRUE(kc.subscribe_ticker(btc_usdt));
        // A topic the connection carries already is not asked for again,
        // a millisecond later or not, and is held once.
        ASSERT_TRUE(kc.subscribe_ticker(btc_usdt));
        clock.advance(1);
        ASSERT_TRUE(kc.subscribe_trades(btc_usdt));
        EXPECT_TRUE(send_queued().empty());

        EXPECT_EQ(ws.connect_urls(), std::vector<std::string>{url(c.endpoint, kKucoinTime)});
        EXPECT_EQ(ws.last()->sent(), subscriptions(c.topics, kKucoinTime));

        // A reconnect fetches a fresh token and subscribes every topic again
        // once, in first-sent order, numbered as it is written.
        ws.last()->push_end();
        expect_public_token(c.futures, token_reply(c.endpoint, "fresh"));
        EXPECT_EQ(texts(kc.poll_events()), (std::vector<std::string>{"Disconnected", "Reconnected"}));
        EXPECT_TRUE(send_queued().empty());
        EXPECT_EQ(ws.connect_urls(),
                  (std::vector<std::string>{url(c.endpoint, kKucoinTime), url(c.endpoint, kKucoinTime + 1, "fresh")}));
        EXPECT_EQ(ws.last()->sent(), subscriptions(c.topics, kKucoinTime + 1));
    }
}

// Markets' trades, books and tickers subscribed at one instant, by a caller
// who polls once a second, go out in a few subscriptions within the cap, one
// topic each and at most 100 symbols to a topic (one on futures, whose topics
// name one), each market named once and in order; after a loss the new
// connection gets them all again, as few subscriptions as that allows.
TEST_F(KucoinStreams, ABurstOfSubscriptionsGoesOutInAFewTopicsWithinTheCap) {
    struct Case {
        std::string_view name;
        bool futures;
        std::size_t markets;
        // What each market is subscribed to, in order, and the topics.
        std::vector<Result<void> (MarketData::*)(const Symbol&)> streams;
        std::vector<std::string_view> topics;
        // The symbols of each subscription replayed on the new connection.
        std::vector<std::size_t> replayed;
        std::size_t symbols_per_topic;
    };
    const Case cases[] = {
        {"spot",
         false,
         50,
         {&MarketData::subscribe_trades, &MarketData::subscribe_book, &MarketData::subscribe_ticker},
         {"/market/match", "/market/level2", "/market/ticker"},
         {50, 50, 50},
         100},
        {"spot, more markets than a topic takes", false, 120, {&MarketData::subscribe_trades}, {"/market/match"},
         {100, 20}, 100},
        {"futures",
         true,
         4,
         {&MarketData::subscribe_trades, &MarketData::subscribe_book},
         {"/contractMarket/execution", "/contractMarket/level2"},
         std::vector<std::size_t>(8, 1),
         1},
    };
    using Time = std::chrono::steady_clock::time_point;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ws = FakeWsConnector();
        clock.set(kKucoinTime);
        kucoin::KucoinClient& kc = make(c.futures ? MarketKind::UsdMFutures : MarketKind::Spot);
        const std::string endpoint = c.futures ? "wss://ws-api-futures.kucoin.com/" : std::string(kSpotEndpoint);
        expect_public_token(c.futures, token_reply(endpoint));
        // Each topic's symbols, in the order subscribed.
        std::vector<std::vector<std::string>> expected(c.topics.size());
        for (std::size_t i = 0; i < c.markets; ++i) {
            const Symbol market = Symbol::make(fmt::format("C{}", i), "USDT");
            for (std::size_t t = 0; t < c.streams.size(); ++t) {
                ASSERT_TRUE((kc.*c.streams[t])(market));
                expected[t].push_back(c.futures ? fmt::format("C{}USDTM", i) : fmt::format("C{}-USDT", i));
            }
        }
        const auto poll_for_ten_seconds = [&] {
            std::vector<std::string> events;
            for (int second = 0; second < 10; ++second) {
                steady.pass(1s);
                for (std::string& event : texts(kc.poll_events())) events.push_back(std::move(event));
            }
            return events;
        };
        // The connection's subscriptions, byte for byte, name each topic's
        // symbols once, in order, at most so many to a subscription, all on
        // the wire within ten seconds of `start`, the cap kept. The symbols
        // of each.
        const auto check = [&](const testing::FakeWsConnection& connection, Time start, std::uint64_t id) {
            std::vector<std::vector<std::string>> named(c.topics.size());
            std::vector<std::size_t> sizes;
            for (const std::string& text : connection.sent()) {
                const json::Value message = json::parse(text).value();
                const std::string topic(message.get("topic")->as_str().value());
                EXPECT_EQ(text, public_subscription(id, topic));
                const std::size_t colon = topic.find(':');
                const auto prefix = std::find(c.topics.begin(), c.topics.end(), topic.substr(0, colon));
                if (prefix == c.topics.end()) {
                    ADD_FAILURE() << "a topic not subscribed: " << topic;
                    continue;
                }
                std::size_t symbols = 0;
                for (std::size_t from = colon + 1;; ++symbols) {
                    const std::size_t comma = topic.find(',', from);
                    named[prefix - c.topics.begin()].push_back(topic.substr(from, comma - from));
                    if (comma == std::string::npos) break;
                    from = comma + 1;
                }
                sizes.push_back(symbols + 1);
                EXPECT_LE(sizes.back(), c.symbols_per_topic);
            }
            EXPECT_EQ(named, expected);
            const auto wire = connection.wire_times();
            EXPECT_EQ(wire.size(), connection.sent().size());
            EXPECT_LE(*std::max_element(wire.begin(), wire.end()) - start, 10s);
            for (std::size_t i = 1; i < wire.size(); ++i) EXPECT_GE(wire[i] - wire[i - 1], kGap);
            for (std::size_t i = 99; i < wire.size(); ++i) EXPECT_GE(wire[i] - wire[i - 99], 10s);
            return sizes;
        };

        const Time subscribed = steady.now();
        EXPECT_TRUE(poll_for_ten_seconds().empty());
        ASSERT_EQ(ws.connections().size(), 1u);
        const auto burst = check(*ws.last(), subscribed, kKucoinTime);
        // Those handed over as subscribed (two seconds of the cap's slots)
        // went alone; the rest waited and went together, a topic at a time.
        if (!c.futures) {
            EXPECT_LE(burst.size(), 20u + c.topics.size());
        }

        clock.advance(1);
        ws.last()->push_end();
        expect_public_token(c.futures, token_reply(endpoint, "fresh"));
        const Time lost = steady.now();
        EXPECT_EQ(poll_for_ten_seconds(), (std::vector<std::string>{"Disconnected", "Reconnected"}));
        ASSERT_EQ(ws.connections().size(), 2u);
        EXPECT_EQ(check(*ws.last(), lost, kKucoinTime + 1), c.replayed);
    }
}

TEST_F(KucoinStreams, FramesResolveThroughTheSubscribedSymbols) {
    kucoin::KucoinClient& kc = make(MarketKind::UsdMFutures);
    expect_public_token(true, token_reply("wss://ws-api-futures.kucoin.com/"));
    ASSERT_TRUE(kc.subscribe_trades(btc_usdt));
    for (std::string_view frame :
         {R"({"id":"hQvf8jkno","type":"welcome"})", "not json",
          R"({"type":"message","topic":"/contractMarket/execution:XBTUSDTM","data":{"price":"1","side":"buy","size":2}})",
          R"({"type":"message","topic":"/contractMarket/execution:ETHUSDTM","data":{"price":"2","side":"sell","size":1}})"}) {
        ws.last()->push_text(std::string(frame));
    }
    EXPECT_EQ(texts(kc.poll_events()),
              (std::vector<std::string>{
                  to_text(Event(TradePrint{btc_usdt, dec("1"), dec("2"), Side::Buy, 0})),
                  to_text(Event(TradePrint{Symbol::make("ETHUSDTM", ""), dec("2"), dec("1"), Side::Sell, 0})),
              }));
}

TEST_F(KucoinStreams, PublicFailuresSendAndHoldNothing) {
    // No connector: refused before any token is asked for.
    kucoin::KucoinClient& bare = make(MarketKind::Spot, false);
    EXPECT_EQ(bare.subscribe_trades(btc_usdt), fail(ExchangeError::not_connected()));
    EXPECT_TRUE(bare.poll_events().empty());

    // A margin client is not routed.
    kucoin::KucoinClient& margin = make(MarketKind::Margin);
    EXPECT_EQ(margin.subscribe_book(btc_usdt).error().kind(), ExchangeError::Kind::Venue);
    EXPECT_EQ(margin.subscribe_user_data().error().kind(), ExchangeError::Kind::Venue);
    EXPECT_TRUE(script.received().empty());

    kucoin::KucoinClient& kc = make(MarketKind::Spot);
    const ExchangeError refused = ExchangeError::deserialization("instance server is not a secure KuCoin endpoint");
    for (std::string_view endpoint : {"ws://ws-api-spot.kucoin.com/", "wss://example.org/", "wss://kucoin.com.example.org/"}) {
        SCOPED_TRACE(endpoint);
        expect_public_token(false, token_reply(endpoint));
        EXPECT_EQ(kc.subscribe_trades(btc_usdt), fail(refused));
    }
    // The token request's own failure and the connector's are returned.
    expect_public_token(false, R"({"code":"429000","msg":"Too Many Requests"})");
    EXPECT_EQ(kc.subscribe_trades(btc_usdt).error().kind(), ExchangeError::Kind::RateLimited);
    EXPECT_TRUE(ws.connect_urls().empty());
    ws.fail_connects(ExchangeError::network("refused"));
    expect_public_token(false, token_reply(kSpotEndpoint));
    EXPECT_EQ(kc.subscribe_trades(btc_usdt), fail(ExchangeError::network("refused")));
    EXPECT_TRUE(ws.connections().empty());
    EXPECT_TRUE(kc.poll_events().empty());
}

TEST_F(KucoinStreams, AFailedTokenFetchKeepsTheStreamForTheNextPoll) {
    testing::LogCapture logs;
    kucoin::KucoinClient& kc = make(MarketKind::Spot);
    expect_public_token(false, token_reply(kSpotEndpoint));
    ASSERT_TRUE(kc.subscribe_ticker(btc_usdt));
    ws.last()->push_end();
    expect_public_token(false, R"({"code":"500000","msg":"Internal Server Error"})");
    EXPECT_EQ(texts(kc.poll_events()), std::vector<std::string>{"Disconnected"});
    EXPECT_EQ(ws.connections().size(), 1u);
    // The next poll after the spacing tries again, with a fresh token.
    steady.pass(500ms);
    clock.advance(5);
    expect_public_token(false, token_reply(kSpotEndpoint, "again"));
    EXPECT_EQ(texts(kc.poll_events()), std::vector<std::string>{"Reconnected"});
    EXPECT_EQ(ws.connect_urls().back(), url(kSpotEndpoint, kKucoinTime + 5, "again"));
    EXPECT_EQ(ws.last()->sent(),
              std::vector<std::string>{public_subscription(kKucoinTime + 5, "/market/ticker:BTC-USDT")});
    bool told = false;
    for (const testing::CapturedEvent& event : logs.events()) {
        told |= event.message == "stream restore attempt failed; the next follows the spacing";
        // The token, and the URL that holds it, are never logged.
        EXPECT_EQ(::testing::PrintToString(event).find("again"), std::string::npos);
    }
    EXPECT_TRUE(told);
}

// ---- Private stream ------------------------------------------------------------------------

TEST_F(KucoinStreams, ThePrivateStreamSubscribesBothTopicsOnItsOwnConnection) {
    struct Case {
        std::string_view name;
        bool futures;
        std::string_view orders;
        std::string_view balance;
    };
    const Case cases[] = {
        {"spot", false, "/spotMarket/tradeOrders", "/account/balance"},
        {"futures", true, "/contractMarket/tradeOrders", "/contractAccount/wallet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ws = FakeWsConnector();
        kucoin::KucoinClient& kc = make(c.futures ? MarketKind::UsdMFutures : MarketKind::Spot);
        // Keepalive before any subscription sends nothing.
        EXPECT_TRUE(kc.keepalive_user_data());
        expect_private_token(c.futures, token_reply("wss://ws-api-private.kucoin.com/"));
        ASSERT_TRUE(kc.subscribe_user_data());
        EXPECT_EQ(ws.connect_urls(), std::vector<std::string>{url("wss://ws-api-private.kucoin.com/", kKucoinTime)});
        // Both handed over at once; the balance topic goes out a full gap
        // after the orders topic, not sooner.
        EXPECT_EQ(ws.last()->sent(), (std::vector<std::string>{private_subscription(kKucoinTime, c.orders),
                                                               private_subscription(kKucoinTime + 1, c.balance)}));
        EXPECT_EQ(ws.last()->sent_by_now().size(), 1u);
        steady.pass(kGap - 1ms);
        EXPECT_EQ(ws.last()->sent_by_now().size(), 1u);
        steady.pass(1ms);
        EXPECT_EQ(ws.last()->sent_by_now().size(), 2u);
        EXPECT_TRUE(kc.poll_events().empty());
        // A gap on, the keepalive's ping leaves at once.
        steady.pass(kGap);
        clock.advance(3);
        ASSERT_TRUE(kc.keepalive_user_data());
        EXPECT_EQ(ws.last()->sent().back(), ping(kKucoinTime + 3));
        clock.set(kKucoinTime);
    }
}

TEST_F(KucoinStreams, PrivateFailuresAreReturnedAndOnlyTopicsNotYetHeldAreSentAgain) {
    // No connector: refused before any token is asked for.
    kucoin::KucoinClient& bare = make(MarketKind::Spot, false);
    EXPECT_EQ(bare.subscribe_user_data(), fail(ExchangeError::not_connected()));
    EXPECT_TRUE(script.received().empty());

    kucoin::KucoinClient& kc = make(MarketKind::Spot);
    expect_private_token(false, kucoin_ok(R"({"token":"t","instanceServers":[]})"));
    EXPECT_EQ(kc.subscribe_user_data(), fail(ExchangeError::not_found("bullet-private returned no instance server")));
    expect_private_token(false, token_reply("wss://kucoin.com.example.org/"));
    EXPECT_EQ(kc.subscribe_user_data().error().kind(), ExchangeError::Kind::Deserialization);
    EXPECT_TRUE(ws.connect_urls().empty());
    // Nothing held: nothing restored, nothing kept alive.
    steady.pass(1min);
    EXPECT_TRUE(kc.poll_events().empty());
    EXPECT_TRUE(kc.keepalive_user_data());

    // The orders topic refused: returned, and no topic held, so nothing is
    // restored.
    const std::string orders = private_subscription(kKucoinTime, "/spotMarket/tradeOrders");
    const std::string balance = private_subscription(kKucoinTime + 1, "/account/balance");
    ws.prepare()->end_after_sends(0);
    expect_private_token(false, token_reply(kSpotEndpoint));
    EXPECT_EQ(kc.subscribe_user_data(), fail(ExchangeError::not_connected()));
    steady.pass(1min);
    EXPECT_TRUE(kc.poll_events().empty());
    EXPECT_EQ(ws.connections().size(), 1u);
    // The next call hands both topics over; the connection ends after the
    // orders topic: the balance topic's refusal is returned, and only the
    // orders topic is held. The restore sends it once; the next call sends
    // the balance topic alone.
    ws.prepare()->end_after_sends(1);
    expect_private_token(false, token_reply(kSpotEndpoint));
    EXPECT_EQ(kc.subscribe_user_data(), fail(ExchangeError::not_connected()));
    EXPECT_EQ(ws.last()->sent(), std::vector<std::string>{orders});
    expect_private_token(false, token_reply(kSpotEndpoint));
    EXPECT_EQ(texts(kc.poll_events()), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    EXPECT_TRUE(send_queued().empty());
    EXPECT_EQ(ws.last()->sent(), std::vector<std::string>{orders});
    ASSERT_TRUE(kc.subscribe_user_data());
    EXPECT_TRUE(send_queued().empty());
    EXPECT_EQ(ws.last()->sent(), (std::vector<std::string>{orders, balance}));
    // A second subscription while live sends nothing and keeps the stream.
    ASSERT_TRUE(kc.subscribe_user_data());
    steady.pass(kGap);
    EXPECT_TRUE(kc.poll_events().empty());
    EXPECT_EQ(ws.connections().size(), 3u);
    EXPECT_EQ(ws.last()->sent().size(), 2u);
    EXPECT_EQ(script.pending(), 0u);

    // Without credentials nothing is asked for.
    kucoin::KucoinClient& anonymous = make(MarketKind::Spot, true, std::nullopt);
    EXPECT_EQ(anonymous.subscribe_user_data().error().kind(), ExchangeError::Kind::InvalidCredentials);
}

TEST_F(KucoinStreams, APrivateStreamIsRestoredWithAFreshTokenAndBothTopics) {
    kucoin::KucoinClient& kc = make(MarketKind::Spot);
    expect_private_token(false, token_reply(kSpotEndpoint));
    ASSERT_TRUE(kc.subscribe_user_data());
    EXPECT_TRUE(send_queued().empty());
    const std::string balance =
        R"({"type":"message","topic":"/account/balance","data":{"currency":"USDT","available":"1","hold":"0","relationEvent":"trade.setted"}})";
    ws.last()->push_text(balance);
    ws.last()->push_end();
    expect_private_token(false, token_reply(kSpotEndpoint, "second"));
    const std::string balance_text = to_text(Event(std::vector<Balance>{{"USDT", dec("1"), dec("0")}}));
    EXPECT_EQ(texts(kc.poll_events()), (std::vector<std::string>{balance_text, "Disconnected", "Reconnected"}));
    EXPECT_EQ(ws.connect_urls().back(), url(kSpotEndpoint, kKucoinTime, "second"));
    EXPECT_TRUE(send_queued().empty());
    EXPECT_EQ(ws.last()->sent(),
              (std::vector<std::string>{private_subscription(kKucoinTime, "/spotMarket/tradeOrders"),
                                        private_subscription(kKucoinTime + 1, "/account/balance")}));
    ws.last()->push_text(balance);
    EXPECT_EQ(texts(kc.poll_events()), std::vector<std::string>{balance_text});
}

// Every outage of the private stream ends in its restore.
TEST_F(KucoinStreams, ThePrivateStreamComesBackAfterEveryOutage) {
    using testing::Outage;
    struct Case {
        const char* name;
        bool futures;
        Outage outage;
    };
    const Case cases[] = {
        {"refused connects", false, Outage::RefusedConnects},
        {"failed handshakes", false, Outage::FailedHandshakes},
        {"hanging handshakes", true, Outage::HangingHandshakes},
        {"refused tokens", true, Outage::RefusedTokens},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ws = FakeWsConnector();
        kucoin::KucoinClient& kc = make(c.futures ? MarketKind::UsdMFutures : MarketKind::Spot);
        // Requests scripted since the subscription, less those still waiting.
        std::size_t scripted = 0;
        testing::PrivateVenue venue;
        venue.rest_requests = [&] { return scripted - script.pending(); };
        venue.script_token = [&](bool refused) {
            if (script.pending() > 0) return;
            ++scripted;
            expect_private_token(c.futures, refused ? R"({"code":"500000","msg":"Internal Server Error"})"
                                                    : token_reply("wss://ws-api-private.kucoin.com/", "again"));
        };
        const std::string_view orders = c.futures ? "/contractMarket/tradeOrders" : "/spotMarket/tradeOrders";
        const std::string_view balance = c.futures ? "/contractAccount/wallet" : "/account/balance";
        venue.check_restored = [&](const testing::FakeWsConnection& connection) {
            EXPECT_EQ(connection.url(), url("wss://ws-api-private.kucoin.com/", kKucoinTime, "again"));
            EXPECT_EQ(connection.sent(), (std::vector<std::string>{private_subscription(kKucoinTime, orders),
                                                                   private_subscription(kKucoinTime + 1, balance)}));
        };
        expect_private_token(c.futures, token_reply("wss://ws-api-private.kucoin.com/"));
        ASSERT_TRUE(kc.subscribe_user_data());
        testing::expect_private_stream_restored(kc, kc, ws, steady, c.outage, venue);
    }
}

TEST_F(KucoinStreams, APollGivesPublicFramesPrivateFramesThenRestoresThePublicConnectionThenThePrivate) {
    kucoin::KucoinClient& kc = make(MarketKind::Spot);
    expect_private_token(false, token_reply(kSpotEndpoint));
    ASSERT_TRUE(kc.subscribe_user_data());
    auto private_connection = ws.last();
    expect_public_token(false, token_reply(kSpotEndpoint));
    ASSERT_TRUE(kc.subscribe_trades(btc_usdt));
    auto public_connection = ws.last();

    private_connection->push_text(trade_frame("/market/match:ETH-BTC", "2"));
    private_connection->push_end();
    public_connection->push_text(trade_frame("/market/match:BTC-USDT", "1"));
    public_connection->push_end();
    // The public reconnect's token, then the private restore's.
    expect_public_token(false, token_reply(kSpotEndpoint, "q"));
    expect_private_token(false, token_reply(kSpotEndpoint, "p"));
    EXPECT_EQ(texts(kc.poll_events()),
              (std::vector<std::string>{
                  to_text(Event(TradePrint{btc_usdt, dec("1"), dec("1"), Side::Buy, 0})),
                  to_text(Event(TradePrint{Symbol::make("ETH", "BTC"), dec("2"), dec("1"), Side::Buy, 0})),
                  "Disconnected", "Reconnected", "Disconnected", "Reconnected"}));
    EXPECT_EQ(ws.connect_urls(), (std::vector<std::string>{url(kSpotEndpoint, kKucoinTime), url(kSpotEndpoint, kKucoinTime),
                                                           url(kSpotEndpoint, kKucoinTime, "q"),
                                                           url(kSpotEndpoint, kKucoinTime, "p")}));
}

TEST_F(KucoinStreams, BothConnectionsArePingedAtTheIntervalTheirTokenNamed) {
    kucoin::KucoinClient& kc = make(MarketKind::Spot);
    expect_private_token(false, token_reply(kSpotEndpoint, kToken, "30000"));
    ASSERT_TRUE(kc.subscribe_user_data());
    auto private_connection = ws.last();
    expect_public_token(false, token_reply(kSpotEndpoint, kToken, "20000"));
    ASSERT_TRUE(kc.subscribe_trades(btc_usdt));
    auto public_connection = ws.last();
    // A live venue answers every ping.
    for (const auto& connection : {private_connection, public_connection}) {
        connection->on_send([](testing::FakeWsConnection& self, const std::string& text) {
            if (text.find(R"("type":"ping")") != std::string::npos) self.push_text(R"({"id":"1","type":"pong"})");
        });
    }
    struct Step {
        std::chrono::milliseconds after;
        std::size_t public_pings;
        std::size_t private_pings;
    };
    const Step steps[] = {{19'999ms, 0, 0}, {1ms, 1, 0}, {10'000ms, 1, 1}, {10'000ms, 2, 1}, {20'000ms, 3, 2}};
    auto pings = [](const std::shared_ptr<testing::FakeWsConnection>& connection) {
        std::size_t count = 0;
        for (const std::string& text : connection->sent()) count += text.find(R"("type":"ping")") != std::string::npos;
        return count;
    };
    for (const Step& step : steps) {
        steady.pass(step.after);
        clock.advance(static_cast<std::uint64_t>(step.after.count()));
        EXPECT_TRUE(kc.poll_events().empty());
        EXPECT_EQ(pings(public_connection), step.public_pings);
        EXPECT_EQ(pings(private_connection), step.private_pings);
    }
    // Each ping carries the clock's reading when it goes out.
    EXPECT_EQ(public_connection->sent().back(), ping(kKucoinTime + 60'000));
    // The venue's answer is no event.
    public_connection->push_text(R"({"id":"1","type":"pong"})");
    EXPECT_TRUE(kc.poll_events().empty());
}

}  // namespace
}  // namespace tolvan
