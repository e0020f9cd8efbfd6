// Gate's public streams and user-data stream through the fake connector and
// the scripted transport: what is sent (each text made with the time of its
// sending), which connections open, and what polling reports.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "exchanges/gate/client.hpp"
#include "exchanges/gate/frames.hpp"
#include "log.hpp"
#include "support/gate_ws.hpp"
#include "support/frame_results.hpp"

namespace tolvan {
namespace {

using testing::kGateFuturesWs;
using testing::kGateSpotWs;

constexpr std::string_view kAccounts = "/api/v4/futures/usdt/accounts";

using testing::texts;

std::string public_text(std::string_view channel, std::string_view payload, std::int64_t time = 1541992193) {
    return fmt::format(R"({{"channel":"{}","event":"subscribe","payload":[{}],"time":{}}})", channel, payload, time);
}
std::string private_text(std::string_view channel, std::string_view payload, std::string_view sign,
                         std::int64_t time = 1541992193) {
    return fmt::format(
        R"({{"auth":{{"KEY":"key","SIGN":"{}","method":"api_key"}},"channel":"{}","event":"subscribe","payload":{},"time":{}}})",
        sign, channel, payload, time);
}

// Signed independently: hex HMAC-SHA512 under "secret" of
// "channel={}&event=subscribe&time=1541992193".
constexpr std::string_view kSpotOrdersSign =
    "b106b684edd9c43fad5a279133535c83ede0ba6e02ce99c28eb377aca87863fe5eda31e1f9420f828f75885166558f6966c9bd3f651e04"
    "242e4e6d76ec555b5f";
constexpr std::string_view kSpotBalancesSign =
    "0ee24bbce9eff6a2309807f65645106c50c8d8b132f8f18b53b27249b4bcc29d30a3b9ded65035d188010f82c1feae2894d78c67f2dc6f"
    "d40762ccfacc04a51f";
constexpr std::string_view kFuturesOrdersSign =
    "f4e4adf6efa0e1f48e5d70812d817ae75939ae300de5eeba7912989b33485dc97344bd5aa47d2dfe95453ecd2c128142b4d81994f2685e"
    "627063bf5db375d889";
constexpr std::string_view kFuturesBalancesSign =
    "a11079bb4bcbc39d86b6f420ddbafceb62be41592eff80488ccef5a9fe667b0fe4548e6e748b4cd9e14010e74757093ab16ba8976bffa3"
    "8b6faa2c678a9ceebe";
// The same for spot.orders a minute later (time 1541992253).
constexpr std::string_view kSpotOrdersSignLater =
    "98a22cc23d546c6db0b002fd42bba496486a321a5176e873b5c150eefc74d6784caf78b48d2fd316e6f6405a83ed5e63aeb001347d9084"
    "c816f6043a25b5cc81";

const std::string kSpotOrders = private_text("spot.orders", R"(["!all"])", kSpotOrdersSign);
const std::string kSpotBalances = private_text("spot.balances", "[]", kSpotBalancesSign);

const std::string kTradeFrame =
    R"({"time":1606292218,"channel":"spot.trades","event":"update","result":{"id":1,"create_time_ms":"1606292218213.4578","side":"sell","currency_pair":"BTC_USDT","amount":"1","price":"2"}})";
const std::string kBalanceFrame =
    R"({"time":1605248616,"channel":"spot.balances","event":"update","result":[{"currency":"USDT","total":"10","available":"7"}]})";

class GateStreams : public testing::GateWsTest {
protected:
    std::string event_of(const std::string& frame) {
        std::vector<Event> events;
        EXPECT_TRUE(gate::parse_frame(frame, {{"BTC_USDT", btc_usdt}}, events));
        return texts(events).at(0);
    }
};

TEST_F(GateStreams, PublicSubscriptionsByMarketEndpointAndChannel) {
    struct Case {
        const char* name;
        MarketKind market;
        bool with_connector;
        std::optional<ExchangeError> connect_error;
        Result<void> (gate::GateClient::*subscribe)(const Symbol&);
        Result<void> expected;
        std::vector<std::string> urls;
        std::vector<std::string> sent;
    };
    const std::string spot(kGateSpotWs);
    const std::string futures(kGateFuturesWs);
    const Case cases[] = {
        {"spot trades", MarketKind::Spot, true, std::nullopt, &gate::GateClient::subscribe_trades, {}, {spot},
         {public_text("spot.trades", R"("BTC_USDT")")}},
        {"spot book: the pair alone", MarketKind::Spot, true, std::nullopt, &gate::GateClient::subscribe_book, {},
         {spot}, {public_text("spot.order_book_update", R"("BTC_USDT")")}},
        {"spot ticker", MarketKind::Spot, true, std::nullopt, &gate::GateClient::subscribe_ticker, {}, {spot},
         {public_text("spot.tickers", R"("BTC_USDT")")}},
        {"futures trades", MarketKind::UsdMFutures, true, std::nullopt, &gate::GateClient::subscribe_trades, {},
         {futures}, {public_text("futures.trades", R"("BTC_USDT")")}},
        {"futures book: interval and depth", MarketKind::UsdMFutures, true, std::nullopt,
         &gate::GateClient::subscribe_book, {}, {futures},
         {public_text("futures.order_book_update", R"("BTC_USDT","100ms","20")")}},
        {"futures ticker", MarketKind::UsdMFutures, true, std::nullopt, &gate::GateClient::subscribe_ticker, {},
         {futures}, {public_text("futures.tickers", R"("BTC_USDT")")}},
        {"no connector", MarketKind::Spot, false, std::nullopt, &gate::GateClient::subscribe_trades,
         fail(ExchangeError::not_connected()), {}, {}},
        {"connect fails", MarketKind::Spot, true, ExchangeError::network("refused"),
         &gate::GateClient::subscribe_trades, fail(ExchangeError::network("refused")), {spot}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWsConnector fakes;
        fakes.fail_connects(c.connect_error);
        auto connection = fakes.prepare();
        ConnectOptions options;
        options.market = c.market;
        gate::GateClient client(script.transport(), options, std::nullopt, clock.clock());
        if (c.with_connector) client.with_ws_connector(fakes.connector());
        EXPECT_EQ((client.*c.subscribe)(btc_usdt), c.expected);
        EXPECT_EQ(fakes.connect_urls(), c.urls);
        EXPECT_EQ(connection->sent(), c.sent);
        // Nothing held after a failure: a poll reconnects nothing.
        if (!c.expected) {
            EXPECT_TRUE(client.poll_events().empty());
        }
    }
    // Texts are written by the JSON writer: a symbol cannot break out of its string.
    {
        testing::FakeWsConnector fakes;
        auto connection = fakes.prepare();
        gate::GateClient client(script.transport(), ConnectOptions{}, std::nullopt, clock.clock());
        client.with_ws_connector(fakes.connector());
        ASSERT_TRUE(client.subscribe_trades(Symbol::make("X\",\"Y", "USDT")));
        EXPECT_EQ(connection->sent(), std::vector<std::string>{public_text("spot.trades", R"("X\",\"Y_USDT")")});
    }
    for (MarketKind unrouted : {MarketKind::Margin, MarketKind::CoinMFutures}) {
        gate::GateClient& client = ws_client(unrouted);
        EXPECT_EQ(client.subscribe_trades(btc_usdt).error().code(), "unsupported");
        EXPECT_EQ(client.subscribe_user_data().error().code(), "unsupported");
    }
    EXPECT_TRUE(connector.connect_urls().empty());
}

TEST_F(GateStreams, EachSubscriptionIsHeldOnceAndReplayedWithTheTimeOfTheReplay) {
    gate::GateClient& client = ws_client();
    EXPECT_TRUE(client.poll_events().empty());
    EXPECT_TRUE(connector.connect_urls().empty());
    const Symbol gt_usdt = Symbol::make("GT", "USDT");
    clock.set(1541992193999);  // the fraction of the second is dropped
    auto first = connector.prepare();
    ASSERT_TRUE(client.subscribe_trades(btc_usdt));
    clock.advance(60'000);
    // Sent on this connection already: remembered once, nothing sent again.
    ASSERT_TRUE(client.subscribe_trades(btc_usdt));
    ASSERT_TRUE(client.subscribe_book(gt_usdt));
    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{std::string(kGateSpotWs)});
    EXPECT_EQ(first->sent(), (std::vector<std::string>{public_text("spot.trades", R"("BTC_USDT")"),
                                                       public_text("spot.order_book_update", R"("GT_USDT")", 1541992253)}));

    // Both markets resolve through the symbol map; a reconnect replays each
    // subscription once, in first-sent order, stamped anew.
    first->push_text(kTradeFrame);
    first->push_text(
        R"({"channel":"spot.order_book_update","event":"update","result":{"t":5,"s":"GT_USDT","u":3,"b":[],"a":[]}})");
    first->push_end();
    clock.advance(60'000);
    auto second = connector.prepare();
    EXPECT_EQ(texts(client.poll_events()),
              (std::vector<std::string>{event_of(kTradeFrame),
                                        to_text(Event(BookDelta{gt_usdt, 3, 3, {}, {}, 5})), "Disconnected",
                                        "Reconnected"}));
    EXPECT_EQ(second->sent(), (std::vector<std::string>{public_text("spot.trades", R"("BTC_USDT")", 1541992313),
                                                        public_text("spot.order_book_update", R"("GT_USDT")",
                                                                    1541992313)}));

    // A send refused on an ended connection is returned and not held. (Up
    // for the time that makes it one that served, so the loss is met at once.)
    second->push_text(kTradeFrame);
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{event_of(kTradeFrame)});
    pass(std::chrono::seconds(10));
    second->end_after_sends(0);
    EXPECT_EQ(client.subscribe_ticker(btc_usdt), fail(ExchangeError::not_connected()));
    auto third = connector.prepare();
    EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    EXPECT_EQ(third->sent().size(), 2u);
}

TEST_F(GateStreams, AFuturesMarketStreamReconnectsToTheFuturesEndpoint) {
    gate::GateClient& client = ws_client(MarketKind::UsdMFutures);
    auto first = connector.prepare();
    ASSERT_TRUE(client.subscribe_book(btc_usdt));
    first->push_end();
    auto second = connector.prepare();
    EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    EXPECT_EQ(connector.connect_urls(),
              (std::vector<std::string>{std::string(kGateFuturesWs), std::string(kGateFuturesWs)}));
    EXPECT_EQ(second->sent(),
              std::vector<std::string>{public_text("futures.order_book_update", R"("BTC_USDT","100ms","20")")});
}

TEST_F(GateStreams, TheSpotUserDataStreamSubscribesSignedOnTheLoggedInConnection) {
    gate::GateClient& client = ws_client();
    ASSERT_TRUE(client.keepalive_user_data());
    EXPECT_TRUE(connector.connect_urls().empty());

    auto first = answering();
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(first->sent(), (std::vector<std::string>{*client.login_message(1), kSpotOrders, kSpotBalances}));
    ASSERT_TRUE(client.keepalive_user_data());
    EXPECT_EQ(first->sent().back(), R"({"channel":"spot.ping","time":1541992193})");

    // A second call keeps the live connection and sends nothing: both
    // channels went there already.
    clock.advance(60'000);
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(first->sent().size(), 4u);
    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{std::string(kGateSpotWs)});

    // A login refused on the first connection is the call's failure, and
    // nothing is held to restore.
    gate::GateClient& refused = ws_client();
    answering(testing::gate_login_refused);
    EXPECT_EQ(refused.subscribe_user_data(), fail(ExchangeError::authentication_failed("Invalid key provided")));
    EXPECT_TRUE(refused.poll_events().empty());
    EXPECT_TRUE(refused.keepalive_user_data());
    EXPECT_EQ(connector.connections().size(), 2u);

    // Without credentials nothing is opened.
    gate::GateClient& keyless = ws_client(MarketKind::Spot, Duration{10, 0}, false);
    EXPECT_EQ(keyless.subscribe_user_data(),
              fail(ExchangeError::invalid_credentials("user-data stream requires credentials")));
    EXPECT_EQ(connector.connections().size(), 2u);
}

TEST_F(GateStreams, TheFuturesUserIdIsFetchedOnceAndFillsBothPayloads) {
    gate::GateClient& client = ws_client(MarketKind::UsdMFutures);
    expect(HttpMethod::Get, kAccounts, "", "", R"({"user":1666,"currency":"USDT","total":"9707.80"})");
    auto first = answering();
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(first->sent(), (std::vector<std::string>{
                                 *client.login_message(1),
                                 private_text("futures.orders", R"(["1666","!all"])", kFuturesOrdersSign),
                                 private_text("futures.balances", R"(["1666"])", kFuturesBalancesSign)}));
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(first->sent().size(), 3u);
    ASSERT_TRUE(client.keepalive_user_data());
    EXPECT_EQ(first->sent().back(), R"({"channel":"futures.ping","time":1541992193})");
    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{std::string(kGateFuturesWs)});

    struct Case {
        const char* name;
        std::string reply;
        bool keyed;
        Result<void> expected;
    };
    const Case cases[] = {
        {"a user id as text", R"({"user":"u-1"})", true, {}},
        {"no user id", R"({"currency":"USDT"})", true,
         fail(ExchangeError::deserialization("futures account has no user id"))},
        {"a reply that is no object", "[]", true,
         fail(ExchangeError::deserialization("futures account has no user id"))},
        {"no credentials", "", false,
         fail(ExchangeError::invalid_credentials("signed endpoint requires credentials"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gate::GateClient& other = ws_client(MarketKind::UsdMFutures, Duration{10, 0}, c.keyed);
        if (c.keyed) expect(HttpMethod::Get, kAccounts, "", "", c.reply);
        const std::size_t before = connector.connections().size();
        if (c.expected) answering();
        EXPECT_EQ(other.subscribe_user_data(), c.expected);
        EXPECT_EQ(connector.connections().size(), before + (c.expected ? 1 : 0));
    }
    EXPECT_NE(connector.last()->sent().at(1).find(R"("payload":["u-1","!all"])"), std::string::npos);
}

TEST_F(GateStreams, APollDrainsMarketThenUserDataThenRestoresEachConnection) {
    gate::GateClient& client = ws_client();
    auto market = connector.prepare();
    ASSERT_TRUE(client.subscribe_trades(btc_usdt));
    auto user = answering();
    ASSERT_TRUE(client.subscribe_user_data());

    user->push_text(kBalanceFrame);
    user->push_end();
    market->push_text(kTradeFrame);
    market->push_end();
    clock.advance(60'000);
    auto market_again = connector.prepare();
    auto user_again = answering();
    EXPECT_EQ(texts(client.poll_events()),
              (std::vector<std::string>{event_of(kTradeFrame), event_of(kBalanceFrame), "Disconnected", "Reconnected",
                                        "Disconnected", "Reconnected"}));
    EXPECT_EQ(market_again->sent(),
              std::vector<std::string>{public_text("spot.trades", R"("BTC_USDT")", 1541992253)});
    // Logged in again, then both subscriptions signed with the time of the restore.
    ASSERT_EQ(user_again->sent().size(), 3u);
    EXPECT_TRUE(testing::is_gate_login(user_again->sent()[0]));
    EXPECT_EQ(user_again->sent()[1], private_text("spot.orders", R"(["!all"])", kSpotOrdersSignLater, 1541992253));
    user_again->push_text(kBalanceFrame);
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{event_of(kBalanceFrame)});
}

// Whatever fails, the user-data stream is tried again on the spacing for as
// long as the outage lasts, poll_events never waits, and the keepalive
// reports the failure without sending; once the venue is back the stream is
// logged in and subscribed again on the new connection.
TEST_F(GateStreams, AUserDataOutageIsRetriedOnTheSpacingUntilTheVenueIsBack) {
    using std::chrono::milliseconds;
    using FakeConnection = std::shared_ptr<testing::FakeWsConnection>;
    struct Case {
        const char* name;
        MarketKind market;
        // Readies the next connection the way the outage breaks it; none for
        // a refused connect.
        std::function<FakeConnection()> broken;
        // The step the warnings name, where the case pins it.
        std::optional<std::string> step;
    };
    const auto held = [this] {
        auto connection = connector.prepare();
        connection->hold_handshake();
        return connection;
    };
    const Case cases[] = {
        {"refused connects", MarketKind::Spot, nullptr, "connect"},
        {"failed handshakes", MarketKind::Spot,
         // Refused at the upgrade, with the login queued behind it.
         [&] {
             auto connection = held();
             connection->on_send([](testing::FakeWsConnection& refused, const std::string&) {
                 refused.push_error(ExchangeError::network("503 Service Unavailable"));
             });
             return connection;
         },
         std::nullopt},
        {"hanging handshakes", MarketKind::Spot, held, std::nullopt},
        {"refused logins", MarketKind::Spot, [this] { return answering(testing::gate_login_refused); }, "login"},
        // The user id is read once, never again by a restore.
        {"refused logins on futures", MarketKind::UsdMFutures,
         [this] { return answering(testing::gate_login_refused); }, "login"},
    };
    const std::vector<std::string> spot_texts{kSpotOrders, kSpotBalances};
    const std::vector<std::string> futures_texts{
        private_text("futures.orders", R"(["1666","!all"])", kFuturesOrdersSign),
        private_text("futures.balances", R"(["1666"])", kFuturesBalancesSign)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool futures = c.market == MarketKind::UsdMFutures;
        gate::GateClient& client = ws_client(c.market, Duration{5, 0});
        if (futures) expect(HttpMethod::Get, kAccounts, "", "", R"({"user":1666})");
        auto up = answering();
        ASSERT_TRUE(client.subscribe_user_data());
        const std::size_t opened = connector.connect_urls().size();
        const auto slept = this->slept();
        testing::LogCapture logs;

        // A minute of polls every 10 ms; each connect meets the outage.
        if (!c.broken) connector.fail_connects(ExchangeError::network("refused"));
        FakeConnection next = c.broken ? c.broken() : nullptr;
        std::vector<std::string> events;
        std::vector<milliseconds> attempts;
        up->push_end();
        for (milliseconds t{0}; t < std::chrono::minutes(1); t += milliseconds(10), pass(milliseconds(10))) {
            for (std::string& e : texts(client.poll_events())) events.push_back(std::move(e));
            if (connector.connect_urls().size() > opened + attempts.size()) {
                attempts.push_back(t);
                if (c.broken) next = c.broken();
            }
            if (t == std::chrono::seconds(30)) {
                std::size_t sent = 0;
                for (const auto& connection : connector.connections()) sent += connection->sent().size();
                EXPECT_FALSE(client.keepalive_user_data());
                for (const auto& connection : connector.connections()) sent -= connection->sent().size();
                EXPECT_EQ(sent, 0u);
            }
        }
        EXPECT_EQ(events, std::vector<std::string>{"Disconnected"});
        EXPECT_EQ(this->slept(), slept);
        // At once, then no two attempts closer than the first spacing and
        // none further apart than the longest (or a hanging handshake's limit).
        ASSERT_GE(attempts.size(), 12u);
        EXPECT_EQ(attempts.front(), milliseconds(0));
        for (std::size_t i = 1; i < attempts.size(); ++i) {
            EXPECT_GE(attempts[i] - attempts[i - 1], milliseconds(250));
            EXPECT_LE(attempts[i] - attempts[i - 1], milliseconds(5010));
        }
        std::size_t warned = 0;
        for (const auto& warning : logs.events(log_targets::kWsutil)) {
            if (warning.level != LogLevel::Warn) continue;
            ++warned;
            ASSERT_NE(warning.field("venue"), nullptr);
            EXPECT_EQ(*warning.field("venue"), testing::CapturedValue(std::string("gate")));
            ASSERT_NE(warning.field("step"), nullptr);
            if (c.step) {
                EXPECT_EQ(*warning.field("step"), testing::CapturedValue(*c.step));
            }
        }
        EXPECT_GE(warned + 1, attempts.size());

        // The venue is back: the connection readied for the outage is spent
        // on one more failed attempt, then a working one carries the stream.
        connector.fail_connects(std::nullopt);
        const std::size_t spent = connector.connect_urls().size() + (c.broken ? 1 : 0);
        FakeConnection back;
        for (int i = 0; i < 2000 && events.size() < 2; ++i, pass(milliseconds(10))) {
            if (!back && connector.connect_urls().size() >= spent) back = answering();
            for (std::string& e : texts(client.poll_events())) events.push_back(std::move(e));
        }
        EXPECT_EQ(events, (std::vector<std::string>{"Disconnected", "Reconnected"}));
        ASSERT_TRUE(back);
        const std::vector<std::string> sent = back->sent();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_TRUE(testing::is_gate_login(sent[0]));
        EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()), futures ? futures_texts : spot_texts);
        ASSERT_TRUE(client.keepalive_user_data());
        EXPECT_EQ(back->sent().size(), 4u);
    }
}

}  // namespace
}  // namespace tolvan
