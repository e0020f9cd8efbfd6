// OKX public streams, the private stream and the login through the fake
// connector: what is sent, when connections open, what polling reports.
#include <gtest/gtest.h>

#include "exchanges/okx/client.hpp"
#include "exchanges/okx/frames.hpp"
#include "support/okx_ws.hpp"
#include "support/public_streams.hpp"

namespace tolvan {
namespace {

using testing::kOkxLoginAccepted;
using testing::kOkxLoginRefused;
using testing::kOkxPrivateUrl;
using testing::kOkxPublicUrl;

const std::string kTrades = R"({"args":[{"channel":"trades","instId":"BTC-USDT"}],"op":"subscribe"})";
const std::string kBooks = R"({"args":[{"channel":"books","instId":"BTC-USDT"}],"op":"subscribe"})";
const std::string kPrivateSpot =
    R"({"args":[{"channel":"orders","instType":"SPOT"},{"channel":"account"}],"op":"subscribe"})";

using testing::texts;

const std::string kTradeFrame =
    R"({"arg":{"channel":"trades","instId":"BTC-USDT"},"data":[{"instId":"BTC-USDT","tradeId":"1","px":"1","sz":"2","side":"buy","ts":"3"}]})";
const std::string kOrderFrame =
    R"({"arg":{"channel":"orders","instType":"SPOT"},"data":[{"instId":"ETH-USDT","ordId":"9","side":"sell","ordType":"market","state":"filled","sz":"1","accFillSz":"1"}]})";

class OkxStreams : public testing::OkxWsTest {
protected:
    std::string trade_text() {
        std::vector<Event> events;
        EXPECT_TRUE(okx::parse_frame(kTradeFrame, {{"BTC-USDT", btc_usdt}}, events));
        return texts(events).at(0);
    }
    std::string order_text() {
        std::vector<Event> events;
        EXPECT_TRUE(okx::parse_frame(kOrderFrame, {}, events));
        return texts(events).at(0);
    }
};

TEST_F(OkxStreams, TheLoginTextIsSignedOverTheWholeSecondsOfTheClock) {
    struct Case {
        const char* name;
        std::optional<Credentials> credentials;
        std::uint64_t now_ms;
        Result<std::string> expected;
    };
    Credentials no_passphrase = testing::okx_credentials(false);
    const Case cases[] = {
        // The secret of the venue's signing example; the signature is the
        // venue's recipe computed independently.
        {"signed", testing::okx_credentials(), 1538054050123,
         R"({"args":[{"apiKey":"okx-key","passphrase":"okx-passphrase","sign":"+LdIr8lkkvhr5hoA3g9TMC0+uQJ849ftAcocA/ouu4M=","timestamp":"1538054050"}],"op":"login"})"},
        {"seconds rounded down", testing::okx_credentials(), 999,
         R"({"args":[{"apiKey":"okx-key","passphrase":"okx-passphrase","sign":"/itLEe0MZrKtFDD7Dfy7NPKeyV/bpSKTrWlk4iI3QdI=","timestamp":"0"}],"op":"login"})"},
        {"no credentials", std::nullopt, 1,
         fail(ExchangeError::invalid_credentials("signed WebSocket requires credentials"))},
        {"no passphrase", no_passphrase, 1, fail(ExchangeError::invalid_credentials("OKX requires a passphrase"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.set(c.now_ms);
        okx::OkxClient client(script.transport(), ConnectOptions{}, c.credentials, clock.clock());
        EXPECT_EQ(client.login_message(), c.expected);
    }
}

TEST_F(OkxStreams, PublicSubscriptionsOpenOneConnectionLazilyAndAreRecordedOnce) {
    okx::OkxClient& client = ws_client();
    testing::expect_public_subscriptions_held_once(
        client, connector, btc_usdt, {std::string(kOkxPublicUrl), kTrades, kBooks, kTradeFrame, trade_text(),
         // No cap on sends: nothing is held back.
         std::chrono::milliseconds(0)},
        [this](std::chrono::milliseconds span) { steady.pass(span); });
}

TEST_F(OkxStreams, HostsInstrumentsAndRefusalsOfPublicSubscriptions) {
    struct Case {
        const char* name;
        MarketKind market;
        bool demo;
        bool with_connector;
        std::optional<ExchangeError> connect_error;
        Result<void> expected;
        std::vector<std::string> urls;
        std::vector<std::string> sent;
    };
    const std::string swap_ticker = R"({"args":[{"channel":"tickers","instId":"BTC-USDT-SWAP"}],"op":"subscribe"})";
    const std::string spot_ticker = R"({"args":[{"channel":"tickers","instId":"BTC-USDT"}],"op":"subscribe"})";
    const Case cases[] = {
        {"spot", MarketKind::Spot, false, true, std::nullopt, {}, {std::string(kOkxPublicUrl)}, {spot_ticker}},
        {"swap", MarketKind::UsdMFutures, false, true, std::nullopt, {}, {std::string(kOkxPublicUrl)}, {swap_ticker}},
        {"demo", MarketKind::Spot, true, true, std::nullopt, {}, {"wss://wspap.okx.com:8443/ws/v5/public"}, {spot_ticker}},
        {"no connector", MarketKind::Spot, false, false, std::nullopt, fail(ExchangeError::not_connected()), {}, {}},
        {"connect fails", MarketKind::Spot, false, true, ExchangeError::network("refused"),
         fail(ExchangeError::network("refused")), {std::string(kOkxPublicUrl)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWsConnector fakes;
        fakes.fail_connects(c.connect_error);
        auto connection = fakes.prepare();
        ConnectOptions options;
        options.market = c.market;
        options.testnet = c.demo;
        okx::OkxClient client(script.transport(), options, testing::okx_credentials(), clock.clock());
        if (c.with_connector) client.with_ws_connector(fakes.connector());
        EXPECT_EQ(client.subscribe_ticker(btc_usdt), c.expected);
        EXPECT_EQ(fakes.connect_urls(), c.urls);
        EXPECT_EQ(connection->sent(), c.sent);
    }
    ConnectOptions coin;
    coin.market = MarketKind::CoinMFutures;
    okx::OkxClient unrouted(script.transport(), coin, testing::okx_credentials(), clock.clock());
    unrouted.with_ws_connector(connector.connector());
    const auto refused = unrouted.subscribe_trades(btc_usdt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "unsupported");
    EXPECT_EQ(unrouted.subscribe_user_data().error().code(), "unsupported");
    EXPECT_TRUE(connector.connect_urls().empty());
}

TEST_F(OkxStreams, TheUserDataStreamLogsInThenSubscribesAndKeepsItsConnectionAlive) {
    okx::OkxClient& client = ws_client();
    ASSERT_TRUE(client.keepalive_user_data());
    EXPECT_TRUE(connector.connect_urls().empty());

    auto connection = answering();
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{std::string(kOkxPrivateUrl)});
    ASSERT_EQ(connection->sent().size(), 2u);
    EXPECT_EQ(connection->sent()[0], *client.login_message());
    EXPECT_EQ(connection->sent()[1], kPrivateSpot);
    // A live subscription is kept.
    ASSERT_TRUE(client.subscribe_user_data());
    ASSERT_TRUE(client.keepalive_user_data());
    EXPECT_EQ(connection->sent().back(), "ping");
    EXPECT_EQ(connector.connections().size(), 1u);

    // Pushes, the subscription's acknowledgement and "pong" through the parser.
    connection->push_text(R"({"event":"subscribe","arg":{"channel":"account"},"connId":"a4d3ae55"})");
    connection->push_text(kOrderFrame);
    connection->push_text("pong");
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{order_text()});

    // On swaps the orders channel names its instrument type.
    ConnectOptions swap;
    swap.market = MarketKind::UsdMFutures;
    okx::OkxClient swap_client(script.transport(), swap, testing::okx_credentials(), clock.clock());
    swap_client.with_ws_connector(connector.connector());
    auto swap_connection = answering();
    ASSERT_TRUE(swap_client.subscribe_user_data());
    EXPECT_EQ(swap_connection->sent().back(),
              R"({"args":[{"channel":"orders","instType":"SWAP"},{"channel":"account"}],"op":"subscribe"})");
}

TEST_F(OkxStreams, ARefusedLoginIsAuthenticationFailedWithNothingSubscribed) {
    struct Case {
        const char* name;
        bool keyed;
        bool with_passphrase;
        std::string_view answer;
        Result<void> expected;
        std::size_t connections;
    };
    const Case cases[] = {
        {"refused", true, true, kOkxLoginRefused, fail(ExchangeError::authentication_failed("Login failed.")), 1},
        {"no credentials", false, true, kOkxLoginAccepted,
         fail(ExchangeError::invalid_credentials("signed WebSocket requires credentials")), 0},
        {"no passphrase", true, false, kOkxLoginAccepted,
         fail(ExchangeError::invalid_credentials("OKX requires a passphrase")), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWsConnector fakes;
        auto connection = fakes.prepare();
        connection->on_send([answer = std::string(c.answer)](testing::FakeWsConnection& conn, const std::string&) {
            conn.push_text(answer);
        });
        std::optional<Credentials> keys;
        if (c.keyed) keys = testing::okx_credentials(c.with_passphrase);
        okx::OkxClient client(script.transport(), ConnectOptions{}, keys, clock.clock());
        client.with_ws_connector(fakes.connector());
        EXPECT_EQ(client.subscribe_user_data(), c.expected);
        EXPECT_EQ(fakes.connections().size(), c.connections);
        if (c.connections > 0) {
            EXPECT_EQ(connection->sent().size(), 1u);
            EXPECT_TRUE(connection->close_requested());
        }
        // Nothing to restore: no subscription was made.
        EXPECT_TRUE(client.poll_events().empty());
    }
}

TEST_F(OkxStreams, APollDrainsPublicThenPrivateThenRestoresThePublicStreamThenThePrivateOne) {
    okx::OkxClient& client = ws_client();
    auto public_connection = connector.prepare();
    ASSERT_TRUE(client.subscribe_trades(btc_usdt));
    auto private_connection = answering();
    ASSERT_TRUE(client.subscribe_user_data());

    private_connection->push_text(kOrderFrame);
    private_connection->push_end();
    public_connection->push_text(kTradeFrame);
    public_connection->push_end();
    // Routes in order; the private one with a fresh login and subscription.
    clock.advance(5000);
    auto public_again = connector.prepare();
    auto private_again = answering();
    EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{trade_text(), order_text(), "Disconnected",
                                                                     "Reconnected", "Disconnected", "Reconnected"}));
    ASSERT_EQ(private_again->sent().size(), 2u);
    EXPECT_EQ(private_again->sent()[0], *client.login_message());
    EXPECT_NE(private_again->sent()[0], private_connection->sent()[0]);
    EXPECT_EQ(private_again->sent()[1], kPrivateSpot);
    EXPECT_EQ(public_again->sent(), std::vector<std::string>{kTrades});
    EXPECT_EQ(connector.connect_urls(),
              (std::vector<std::string>{std::string(kOkxPublicUrl), std::string(kOkxPrivateUrl),
                                        std::string(kOkxPublicUrl), std::string(kOkxPrivateUrl)}));
}

TEST_F(OkxStreams, ASubscriptionDuringARestoreBringsTheStreamUpAtOnceWithOneSubscription) {
    okx::OkxClient& client = ws_client();
    auto first = answering();
    ASSERT_TRUE(client.subscribe_user_data());
    first->push_end();
    auto refused = answering(kOkxLoginRefused);
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{"Disconnected"});
    EXPECT_EQ(refused->sent().size(), 1u);
    EXPECT_EQ(client.keepalive_user_data(), fail(ExchangeError::authentication_failed("Login failed.")));

    auto again = answering();
    ASSERT_TRUE(client.subscribe_user_data());
    ASSERT_EQ(again->sent().size(), 2u);
    EXPECT_EQ(again->sent()[1], kPrivateSpot);
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{"Reconnected"});
    EXPECT_TRUE(client.poll_events().empty());
    EXPECT_EQ(connector.connections().size(), 3u);
}

TEST_F(OkxStreams, ThePrivateStreamIsRestoredThroughEveryKindOfOutage) {
    const testing::LoggedInStream stream{testing::is_login, std::string(kOkxLoginAccepted),
                                         std::string(kOkxLoginRefused), {kPrivateSpot}, "ping"};
    struct Case {
        const char* name;
        testing::Outage outage;
    };
    const Case cases[] = {
        {"refused connects", testing::Outage::RefusedConnects},
        {"failed handshakes", testing::Outage::FailedHandshakes},
        {"hanging handshakes", testing::Outage::HangingHandshakes},
        {"refused logins", testing::Outage::RefusedLogins},
    };
    for (const auto& [name, outage] : cases) {
        SCOPED_TRACE(name);
        testing::FakeWsConnector fakes;
        testing::OutageRun run{outage};
        ConnectOptions options;
        options.timeout = Duration{5, 0};
        okx::OkxClient client(script.transport(), options, testing::okx_credentials(), clock.clock(),
                              steady.clock());
        client.with_ws_connector(std::make_unique<testing::ReadyingConnector>(
            fakes.connector(), [&] { testing::ready_connection(fakes, stream, run, steady); }));
        testing::expect_restored_through_outage(client, fakes, steady, run, stream);
    }
}

}  // namespace
}  // namespace tolvan
