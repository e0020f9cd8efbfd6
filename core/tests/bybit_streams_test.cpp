// Bybit public streams, the private stream and its auth through the fake
// connector: what is sent, when connections open, what polling reports.
#include <gtest/gtest.h>

#include "exchanges/bybit/client.hpp"
#include "exchanges/bybit/frames.hpp"
#include "exchanges/bybit/ws_wire.hpp"
#include "support/bybit_ws.hpp"
#include "support/public_streams.hpp"

namespace tolvan {
namespace {

using testing::kBybitPrivateAuthAccepted;
using testing::kBybitPrivateAuthRefused;
using testing::kBybitPrivateUrl;
using testing::kBybitSpotUrl;

const std::string kTrades = R"({"args":["publicTrade.BTCUSDT"],"op":"subscribe"})";
const std::string kBook = R"({"args":["orderbook.50.BTCUSDT"],"op":"subscribe"})";
const std::string kTicker = R"({"args":["tickers.BTCUSDT"],"op":"subscribe"})";
// A spot ticker carries no bid or ask: the top of the book comes with it.
const std::string kSpotTicker = R"({"args":["tickers.BTCUSDT","orderbook.1.BTCUSDT"],"op":"subscribe"})";
const std::string kPrivate = R"({"args":["order","wallet"],"op":"subscribe"})";
const std::string kPing = R"({"op":"ping"})";

using testing::texts;

const std::string kTradeFrame =
    R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1,"data":[{"T":3,"s":"BTCUSDT","S":"Buy","v":"2","p":"1"}]})";
const std::string kOrderFrame =
    R"({"topic":"order","creationTime":1,"data":[{"symbol":"ETHUSDT","orderId":"9","side":"Sell","orderType":"Market","orderStatus":"Filled","qty":"1","cumExecQty":"1"}]})";

class BybitStreams : public testing::BybitWsTest {
protected:
    static std::string event_of(const std::string& frame, const SymbolIndex& symbols = {}) {
        bybit::TickerMemory tickers;
        std::vector<Event> events;
        EXPECT_TRUE(bybit::parse_frame(frame, symbols, tickers, events));
        return texts(events).at(0);
    }
    std::string trade_text() const { return event_of(kTradeFrame, {{"BTCUSDT", btc_usdt}}); }
    static std::string order_text() { return event_of(kOrderFrame); }
    std::string private_auth(std::string_view id = "1") const {
        return expected_auth(clock.now(), bybit::kPrivateIdKey, id);
    }
};

TEST_F(BybitStreams, TheAuthTextIsSignedOverItsExpiryTime) {
    struct Case {
        const char* name;
        std::uint64_t clock_ms;
        std::int64_t offset_ms;
        std::uint64_t recv_window;
        std::int64_t expires;
    };
    const Case cases[] = {
        {"clock plus window", 1662350395000, 0, 5000, 1662350400000},
        {"plus the offset", 1662350395000, -1000, 5000, 1662350399000},
        {"a window beyond the signed range counts as 5000", 1662350395000, 0, 9223372036854775808u, 1662350400000},
        {"the largest signed window is kept", 0, 0, 9223372036854775807u, 9223372036854775807},
        {"a sum beyond the signed range is held at its edge", 18446744073709551615u, 0, 5000, 9223372036854775807},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bybit::auth_expires(c.clock_ms, c.offset_ms, c.recv_window), c.expires);
    }
    // The signature of the project's vector, computed independently.
    EXPECT_EQ(bybit::auth_text("api-key", "22582BD0CFF14C41EDBF1AB98506286D", 1662350400000, "req_id", "1"),
              R"({"args":["api-key",1662350400000,"a0400ad4d1c25ebf2021552662d5672b7f399cb2e8a74cc66856886c11c68c46"],"op":"auth","req_id":"1"})");

    // The client's own: the clock's reading, its window; without credentials
    // the caller's refusal.
    bybit::BybitClient& client = ws_client();
    EXPECT_EQ(client.auth_message("none", "req_id", "7"), private_auth("7"));
    bybit::BybitClient& keyless = ws_client(MarketKind::Spot, false, Duration{10, 0}, false);
    EXPECT_EQ(keyless.auth_message("none", "req_id", "7"), fail(ExchangeError::invalid_credentials("none")));
}

TEST_F(BybitStreams, PublicSubscriptionsOpenOneConnectionLazilyAndAreRecordedOnce) {
    bybit::BybitClient& client = ws_client();
    testing::expect_public_subscriptions_held_once(
        client, connector, btc_usdt, {std::string(kBybitSpotUrl), kTrades, kBook, kTradeFrame, trade_text(),
         // No cap on sends: nothing is held back.
         std::chrono::milliseconds(0)},
        [this](std::chrono::milliseconds span) { steady.pass(span); });
}

TEST_F(BybitStreams, HostsTopicsAndRefusalsOfPublicSubscriptions) {
    struct Case {
        const char* name;
        MarketKind market;
        bool testnet;
        bool with_connector;
        std::optional<ExchangeError> connect_error;
        Result<void> expected;
        std::vector<std::string> urls;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"spot", MarketKind::Spot, false, true, std::nullopt, {}, {std::string(kBybitSpotUrl)}, {kSpotTicker}},
        {"linear", MarketKind::UsdMFutures, false, true, std::nullopt, {}, {"wss://stream.bybit.com/v5/public/linear"},
         {kTicker}},
        {"testnet", MarketKind::UsdMFutures, true, true, std::nullopt, {},
         {"wss://stream-testnet.bybit.com/v5/public/linear"}, {kTicker}},
        {"no connector", MarketKind::Spot, false, false, std::nullopt, fail(ExchangeError::not_connected()), {}, {}},
        {"connect fails", MarketKind::Spot, false, true, ExchangeError::network("refused"),
         fail(ExchangeError::network("refused")), {std::string(kBybitSpotUrl)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWsConnector fakes;
        fakes.fail_connects(c.connect_error);
        auto connection = fakes.prepare();
        ConnectOptions options;
        options.market = c.market;
        options.testnet = c.testnet;
        bybit::BybitClient client(script.transport(), options, std::nullopt, clock.clock());
        if (c.with_connector) client.with_ws_connector(fakes.connector());
        EXPECT_EQ(client.subscribe_ticker(btc_usdt), c.expected);
        EXPECT_EQ(fakes.connect_urls(), c.urls);
        EXPECT_EQ(connection->sent(), c.sent);
        // Nothing was recorded: no poll opens anything.
        if (!c.expected) {
            fakes.fail_connects(std::nullopt);
            EXPECT_TRUE(client.poll_events().empty());
            EXPECT_EQ(fakes.connect_urls(), c.urls);
        }
    }
    ConnectOptions coin;
    coin.market = MarketKind::CoinMFutures;
    bybit::BybitClient unrouted(script.transport(), coin, Credentials{SecretText("k"), SecretText("s"), {}, {}},
                                clock.clock());
    unrouted.with_ws_connector(connector.connector());
    const auto refused = unrouted.subscribe_trades(btc_usdt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "unsupported");
    EXPECT_EQ(unrouted.subscribe_user_data().error().code(), "unsupported");
    EXPECT_TRUE(connector.connect_urls().empty());
}

TEST_F(BybitStreams, TheUserDataStreamAuthenticatesThenSubscribesAndKeepsItsConnectionAlive) {
    bybit::BybitClient& client = ws_client();
    ASSERT_TRUE(client.keepalive_user_data());
    EXPECT_TRUE(connector.connect_urls().empty());

    auto connection = answering();
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{std::string(kBybitPrivateUrl)});
    EXPECT_EQ(connection->sent(), (std::vector<std::string>{private_auth("1"), kPrivate}));
    // A live subscription is kept.
    ASSERT_TRUE(client.subscribe_user_data());
    ASSERT_TRUE(client.keepalive_user_data());
    EXPECT_EQ(connection->sent().back(), kPing);
    EXPECT_EQ(connector.connections().size(), 1u);

    // Pushes, the subscription's acknowledgement and the pong through the parser.
    connection->push_text(R"({"success":true,"ret_msg":"","op":"subscribe","conn_id":"cejreassvfrsfvb9v1a0-2m"})");
    connection->push_text(kOrderFrame);
    connection->push_text(R"({"req_id":"","op":"pong","args":["1675418560633"],"conn_id":"cfcb4ocsvfriu23r3er0-1b"})");
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{order_text()});
}

TEST_F(BybitStreams, ARefusedAuthIsAuthenticationFailedWithNothingSubscribed) {
    struct Case {
        const char* name;
        bool keyed;
        bool with_connector;
        std::string answer;
        Result<void> expected;
        std::size_t connections;
    };
    const Case cases[] = {
        {"refused", true, true, std::string(kBybitPrivateAuthRefused),
         fail(ExchangeError::authentication_failed("Params Error")), 1},
        {"refused, its id echoed", true, true, R"({"success":false,"ret_msg":"Invalid apikey","op":"auth","req_id":"1"})",
         fail(ExchangeError::authentication_failed("Invalid apikey")), 1},
        {"no credentials", false, true, std::string(kBybitPrivateAuthAccepted),
         fail(ExchangeError::invalid_credentials("user-data stream requires credentials")), 0},
        {"no connector", true, false, std::string(kBybitPrivateAuthAccepted), fail(ExchangeError::not_connected()), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWsConnector fakes;
        auto connection = fakes.prepare();
        connection->on_send([answer = c.answer](testing::FakeWsConnection& conn, const std::string&) {
            conn.push_text(answer);
        });
        std::optional<Credentials> keys;
        if (c.keyed) keys = Credentials{SecretText(kApiKey), SecretText(kApiSecret), {}, {}};
        bybit::BybitClient client(script.transport(), ConnectOptions{}, keys, clock.clock());
        if (c.with_connector) client.with_ws_connector(fakes.connector());
        EXPECT_EQ(client.subscribe_user_data(), c.expected);
        EXPECT_EQ(fakes.connections().size(), c.connections);
        if (c.connections > 0) {
            EXPECT_EQ(connection->sent(), std::vector<std::string>{private_auth("1")});
            EXPECT_TRUE(connection->close_requested());
        }
        // Nothing to restore: no subscription was made.
        EXPECT_TRUE(client.poll_events().empty());
        EXPECT_EQ(fakes.connections().size(), c.connections);
    }
}

TEST_F(BybitStreams, APollDrainsPublicThenPrivateThenRestoresBothInTheSameOrder) {
    bybit::BybitClient& client = ws_client();
    auto public_connection = connector.prepare();
    ASSERT_TRUE(client.subscribe_trades(btc_usdt));
    auto private_connection = answering();
    ASSERT_TRUE(client.subscribe_user_data());

    private_connection->push_text(kOrderFrame);
    private_connection->push_end();
    public_connection->push_text(kTradeFrame);
    public_connection->push_end();
    // Both are restored at once; the private stream with a fresh auth and
    // its subscription once the auth is answered.
    clock.advance(5000);
    auto public_again = connector.prepare();
    auto private_again = answering();
    EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{trade_text(), order_text(), "Disconnected",
                                                                     "Reconnected", "Disconnected", "Reconnected"}));
    EXPECT_EQ(private_again->sent(), (std::vector<std::string>{private_auth("2"), kPrivate}));
    EXPECT_EQ(public_again->sent(), std::vector<std::string>{kTrades});
    EXPECT_EQ(connector.connect_urls(),
              (std::vector<std::string>{std::string(kBybitSpotUrl), std::string(kBybitPrivateUrl),
                                        std::string(kBybitSpotUrl), std::string(kBybitPrivateUrl)}));
}

TEST_F(BybitStreams, ThePrivateStreamOutlivesEveryOutage) {
    const testing::OutageCase cases[] = {
        {"refused connects", testing::Outage::RefusedConnects, ExchangeError::network("503 Service Unavailable")},
        {"failed handshakes", testing::Outage::FailedHandshakes, ExchangeError::network("handshake: 502")},
        {"hanging handshakes", testing::Outage::HangingHandshakes, ExchangeError::timeout()},
        {"refused auths", testing::Outage::RefusedLogins, ExchangeError::authentication_failed("Params Error")},
    };
    for (const testing::OutageCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWsConnector fresh;
        connector = fresh;
        testing::PrivateStreamVenue venue{
            ws_client(MarketKind::Spot, false, Duration{2, 0}),
            connector,
            script,
            steady,
            [](testing::FakeWsConnection& c) {
                c.on_send([](testing::FakeWsConnection& conn, const std::string& text) {
                    if (testing::is_auth(text)) conn.push_text(std::string(kBybitPrivateAuthAccepted));
                });
            },
            [](testing::FakeWsConnection& c) {
                c.on_send([](testing::FakeWsConnection& conn, const std::string& text) {
                    if (testing::is_auth(text)) conn.push_text(std::string(kBybitPrivateAuthRefused));
                });
            },
            {},
            testing::is_auth,
            {kPrivate},
        };
        testing::expect_private_stream_outlives(venue, c);
    }
}

TEST_F(BybitStreams, TickerDeltasReadOverTheLastTickerOfTheSameConnectionOnly) {
    const auto frame = [](std::string_view type, std::string_view data, int ts) {
        return fmt::format(R"({{"topic":"tickers.BTCUSDT","type":"{}","data":{{"symbol":"BTCUSDT",{}}},"ts":{}}})",
                           type, data, ts);
    };
    const auto ticker = [&](std::string_view last, std::string_view bid, int ts) {
        return to_text(Event(Ticker{btc_usdt, dec(last), dec(bid), Decimal(), dec("10"), ts}));
    };
    bybit::BybitClient& client = ws_client(MarketKind::UsdMFutures);
    auto first = connector.prepare();
    ASSERT_TRUE(client.subscribe_ticker(btc_usdt));
    first->push_text(frame("snapshot", R"("lastPrice":"5","bid1Price":"4","volume24h":"10")", 1));
    first->push_text(frame("delta", R"("bid1Price":"4.5")", 2));
    EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{ticker("5", "4", 1), ticker("5", "4.5", 2)}));

    // A delta on the new connection has no ticker to read over: without a
    // last price it is dropped; the snapshot that follows starts afresh.
    first->push_end();
    auto second = connector.prepare();
    EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    second->push_text(frame("delta", R"("bid1Price":"6")", 3));
    second->push_text(frame("snapshot", R"("lastPrice":"7","volume24h":"10")", 4));
    second->push_text(frame("delta", R"("bid1Price":"6.5")", 5));
    EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{ticker("7", "0", 4), ticker("7", "6.5", 5)}));
}

TEST_F(BybitStreams, SpotTickersTakeTheirBidAndAskFromTheTopOfTheBookAndWaitForIt) {
    const auto ticker_frame = [](std::string_view last, int ts) {
        return fmt::format(
            R"({{"topic":"tickers.BTCUSDT","ts":{},"type":"snapshot","cs":1,"data":{{"symbol":"BTCUSDT","lastPrice":"{}","volume24h":"10"}}}})",
            ts, last);
    };
    const auto top_frame = [](std::string_view type, std::string_view bids, std::string_view asks) {
        return fmt::format(
            R"({{"topic":"orderbook.1.BTCUSDT","type":"{}","ts":9,"data":{{"s":"BTCUSDT","b":{},"a":{},"u":1,"seq":2}}}})",
            type, bids, asks);
    };
    const auto ticker = [&](std::string_view last, std::string_view bid, std::string_view ask, int ts) {
        return to_text(Event(Ticker{btc_usdt, dec(last), dec(bid), dec(ask), dec("10"), ts}));
    };
    bybit::BybitClient& client = ws_client(MarketKind::Spot);
    auto first = connector.prepare();
    ASSERT_TRUE(client.subscribe_ticker(btc_usdt));
    EXPECT_EQ(first->sent(), std::vector<std::string>{kSpotTicker});

    // Before any level the ticker is held, never given with a bid of 0; the
    // first level gives it, and a level alone gives no event.
    first->push_text(ticker_frame("5", 1));
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{});
    first->push_text(top_frame("snapshot", R"([["4.9","1"]])", R"([["5.1","2"]])"));
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{ticker("5", "4.9", "5.1", 1)});
    first->push_text(top_frame("delta", R"([["4.9","0"],["4.8","3"]])", "[]"));
    first->push_text(ticker_frame("5.2", 2));
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{ticker("5.2", "4.8", "5.1", 2)});

    // A new connection replays both topics in one text and starts afresh:
    // no quote of the old one completes a ticker on it.
    first->push_end();
    auto second = connector.prepare();
    EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    EXPECT_EQ(second->sent(), std::vector<std::string>{kSpotTicker});
    second->push_text(ticker_frame("6", 3));
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{});
    second->push_text(top_frame("snapshot", R"([["5.9","1"]])", R"([["6.1","1"]])"));
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{ticker("6", "5.9", "6.1", 3)});
}

}  // namespace
}  // namespace tolvan
