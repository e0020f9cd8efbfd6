// HTX market streams, the private stream and its login through the fake
// connector: what is sent, byte for byte, when connections open, and what
// polling reports.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exchanges/htx/client.hpp"
#include "exchanges/htx/frames.hpp"
#include "support/frame_results.hpp"
#include "support/fakes.hpp"
#include "support/queued_sends.hpp"
#include "support/htx_rest.hpp"
#include "support/login_outages.hpp"
#include "support/steady_time.hpp"

namespace tolvan {
namespace {

using testing::FakeWsConnection;
using testing::FakeWsConnector;
using testing::texts;

constexpr std::string_view kSpotMarketUrl = "wss://api.huobi.pro/ws";
constexpr std::string_view kSwapMarketUrl = "wss://api.hbdm.com/linear-swap-ws";
constexpr std::string_view kSpotPrivateUrl = "wss://api.huobi.pro/ws/v2";
constexpr std::string_view kSwapPrivateUrl = "wss://api.hbdm.com/linear-swap-notification";

// The login messages of AK-test / SK-test at 2024-01-02T03:04:05.678Z.
const std::string kSpotLogin =
    R"({"action":"req","ch":"auth","params":{"accessKey":"AK-test","authType":"api","signature":"knbQOBrcie5zgIT3cYgmQl7ZS/Akiy9pD4fOqcEVe/I=","signatureMethod":"HmacSHA256","signatureVersion":"2.1","timestamp":"2024-01-02T03:04:05"}})";
const std::string kSwapLogin =
    R"({"AccessKeyId":"AK-test","Signature":"EAcgLinSp7hMqzLrEzA79DPJC8sUNqB8YxOsNJJI1bA=","SignatureMethod":"HmacSHA256","SignatureVersion":"2","Timestamp":"2024-01-02T03:04:05","op":"auth","type":"api"})";

const std::vector<std::string> kSpotPrivate = {R"({"action":"sub","ch":"orders#*"})",
                                               R"({"action":"sub","ch":"accounts.update#2"})"};
const std::vector<std::string> kSwapPrivate = {R"({"cid":"orders","op":"sub","topic":"orders_cross.*"})",
                                               R"({"cid":"accounts","op":"sub","topic":"accounts_cross.*"})"};

// The venue's answers to a login: the spot one as HTX's /ws/v2
// announcement shows it, the swap one as its notification interface does;
// the refusals carry codes of the venue's WebSocket code tables.
constexpr std::string_view kSpotAccepted = R"({"action":"req","code":200,"ch":"auth","data":{}})";
constexpr std::string_view kSpotRefused = R"({"action":"req","code":2002,"ch":"auth","message":"auth.fail"})";
constexpr std::string_view kSwapAccepted =
    R"({"op":"auth","type":"api","err-code":0,"ts":1489474081631,"data":{"user-id":"12345678"}})";
constexpr std::string_view kSwapRefused =
    R"({"op":"auth","type":"api","err-code":2003,"err-msg":"verification failure","ts":1489474081631})";

const std::string kTrades = R"({"id":"btcusdt","sub":"market.btcusdt.trade.detail"})";
const std::string kBook = R"({"id":"btcusdt","sub":"market.btcusdt.depth.step0"})";
const std::string kTicker = R"({"id":"btcusdt","sub":"market.btcusdt.ticker"})";
const std::string kTradeFrame =
    R"({"ch":"market.btcusdt.trade.detail","ts":1,"tick":{"data":[{"price":"1","amount":"2","direction":"buy","ts":3}]}})";
const std::string kOrderFrame =
    R"({"action":"push","ch":"orders#btcusdt","data":{"orderId":1,"symbol":"btcusdt","type":"buy-limit","orderStatus":"submitted","orderSize":"1","orderPrice":"2"}})";
const std::string kSwapAccountFrame =
    R"({"op":"notify","topic":"accounts_cross","data":[{"margin_asset":"USDT","withdraw_available":"5","margin_frozen":"1"}]})";

bool is_login(const std::string& text) {
    return text.find(R"("ch":"auth")") != std::string::npos || text.find(R"("op":"auth")") != std::string::npos;
}


std::vector<std::string> parsed(std::string_view frame) {
    std::vector<Event> events;
    EXPECT_TRUE(htx::parse_frame(frame, {{"btcusdt", Symbol::make("BTC", "USDT")}}, events));
    return texts(events);
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A swap connection takes 40 texts a second, kept at 39: they leave at least
// 1000/39 ms apart. Spot documents no cap.
constexpr std::chrono::milliseconds kSwapGap{26};

// Moves the steady time on by the swap gap and polls until nothing more
// leaves; the events the polls gave.
std::vector<std::string> send_queued(htx::HtxClient& client, const FakeWsConnector& fakes,
                                     const testing::FakeSteadyTime& steady) {
    return testing::send_queued(
        fakes, kSwapGap, [&](std::chrono::milliseconds gap) { steady.pass(gap); },
        [&] { return client.poll_events(); });
}

class HtxStreams : public testing::HtxRestTest {
protected:
    htx::HtxClient& ws_client(MarketKind market = MarketKind::Spot, Duration timeout = Duration{10, 0},
                              bool keyed = true) {
        ConnectOptions options;
        options.market = market;
        options.timeout = timeout;
        std::optional<Credentials> keys;
        if (keyed) keys = testing::htx_credentials();
        ws_client_ = std::make_unique<htx::HtxClient>(script.transport(), options, std::move(keys), clock.clock(),
                                                      testing::fixed_random(), steady.clock());
        connector.set_steady(steady.steady());
        ws_client_->with_ws_connector(connector.connector());
        return *ws_client_;
    }
    // The next connection answers every login with `answer` (none: silence).
    std::shared_ptr<FakeWsConnection> answering(std::optional<std::string_view> answer = kSpotAccepted) {
        auto connection = connector.prepare();
        connection->on_send([answer = answer ? std::optional<std::string>(*answer) : std::nullopt](
                                FakeWsConnection& c, const std::string& text) {
            if (answer && is_login(text)) c.push_text(*answer);
        });
        return connection;
    }

    FakeWsConnector connector;
    testing::FakeSteadyTime steady;

private:
    std::unique_ptr<htx::HtxClient> ws_client_;
};

TEST_F(HtxStreams, TheLoginIsSignedOverTheHostThePathAndTheWholeSecondsOfTheClock) {
    struct Case {
        const char* name;
        bool swap;
        std::string_view host;
        std::string expected;
    };
    const Case cases[] = {
        {"spot", false, "api.huobi.pro", kSpotLogin},
        {"spot at another host", false, "rest.example.com",
         R"({"action":"req","ch":"auth","params":{"accessKey":"AK-test","authType":"api","signature":"zySEMn/A3GQZfvgYPojylvi0mvd0+An9Iysrs5fNPy4=","signatureMethod":"HmacSHA256","signatureVersion":"2.1","timestamp":"2024-01-02T03:04:05"}})"},
        {"swap", true, "api.hbdm.com", kSwapLogin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(htx::login_text(c.swap, testing::htx_credentials(), c.host, testing::kHtxTime), c.expected);
    }
    EXPECT_EQ(spot().login_message(), kSpotLogin);
    EXPECT_EQ(swap().login_message(), kSwapLogin);
    htx::HtxClient& anonymous = client(MarketKind::Spot, std::nullopt);
    EXPECT_EQ(anonymous.login_message(),
              fail(ExchangeError::invalid_credentials("user-data stream requires credentials")));
}

TEST_F(HtxStreams, MarketSubscriptionsOpenOneConnectionLazilyAndAreRecordedOnce) {
    htx::HtxClient& client = ws_client();
    EXPECT_TRUE(client.poll_events().empty());
    EXPECT_TRUE(connector.connect_urls().empty());
    auto connection = connector.prepare();
    ASSERT_TRUE(client.subscribe_trades(btc_usdt));
    ASSERT_TRUE(client.subscribe_book(btc_usdt));
    // Sent on this connection already: nothing goes again.
    ASSERT_TRUE(client.subscribe_trades(btc_usdt));
    ASSERT_TRUE(client.subscribe_ticker(btc_usdt));
    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{std::string(kSpotMarketUrl)});
    EXPECT_EQ(connection->sent(), (std::vector<std::string>{kTrades, kBook, kTicker}));

    // A reconnect replays each text once, in first-sent order.
    connection->push_text(kTradeFrame);
    connection->push_end();
    auto second = connector.prepare();
    EXPECT_EQ(texts(client.poll_events()), joined({parsed(kTradeFrame), {"Disconnected", "Reconnected"}}));
    EXPECT_EQ(second->sent(), (std::vector<std::string>{kTrades, kBook, kTicker}));
    EXPECT_EQ(connector.connect_urls(),
              (std::vector<std::string>{std::string(kSpotMarketUrl), std::string(kSpotMarketUrl)}));
}

TEST_F(HtxStreams, EachMarketHasItsEndpointTopicsAndRefusals) {
    struct Case {
        const char* name;
        MarketKind market;
        bool with_connector;
        std::optional<ExchangeError> connect_error;
        Result<void> expected;
        std::vector<std::string> urls;
        std::vector<std::string> sent;
    };
    const std::string swap_texts[] = {R"({"id":"BTC-USDT","sub":"market.BTC-USDT.trade.detail"})",
                                      R"({"id":"BTC-USDT","sub":"market.BTC-USDT.depth.step0"})",
                                      R"({"id":"BTC-USDT","sub":"market.BTC-USDT.detail"})"};
    const Case cases[] = {
        {"spot", MarketKind::Spot, true, std::nullopt, {}, {std::string(kSpotMarketUrl)}, {kTrades, kBook, kTicker}},
        {"swap", MarketKind::UsdMFutures, true, std::nullopt, {}, {std::string(kSwapMarketUrl)},
         {swap_texts[0], swap_texts[1], swap_texts[2]}},
        {"no connector", MarketKind::Spot, false, std::nullopt, fail(ExchangeError::not_connected()), {}, {}},
        {"connect fails", MarketKind::Spot, true, ExchangeError::network("refused"),
         fail(ExchangeError::network("refused")), {std::string(kSpotMarketUrl)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWsConnector fakes;
        fakes.fail_connects(c.connect_error);
        auto connection = fakes.prepare();
        ConnectOptions options;
        options.market = c.market;
        htx::HtxClient client(script.transport(), options, testing::htx_credentials(), clock.clock(),
                              testing::fixed_random(), steady.clock());
        if (c.with_connector) client.with_ws_connector(fakes.connector());
        EXPECT_EQ(client.subscribe_trades(btc_usdt), c.expected);
        if (c.expected) {
            ASSERT_TRUE(client.subscribe_book(btc_usdt));
            ASSERT_TRUE(client.subscribe_ticker(btc_usdt));
        }
        EXPECT_TRUE(send_queued(client, fakes, steady).empty());
        EXPECT_EQ(fakes.connect_urls(), c.urls);
        EXPECT_EQ(connection->sent(), c.sent);
        // A failed subscription is not replayed: nothing is held to restore.
        EXPECT_TRUE(client.poll_events().empty());
    }
    ConnectOptions coin;
    coin.market = MarketKind::CoinMFutures;
    htx::HtxClient unrouted(script.transport(), coin, testing::htx_credentials(), clock.clock());
    unrouted.with_ws_connector(connector.connector());
    for (const Result<void>& refused : {unrouted.subscribe_trades(btc_usdt), unrouted.subscribe_user_data()}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), "unsupported");
    }
    EXPECT_TRUE(connector.connect_urls().empty());
}

TEST_F(HtxStreams, ASwapMarketStreamIsReplayedOnTheSwapEndpoint) {
    htx::HtxClient& client = ws_client(MarketKind::UsdMFutures);
    auto first = connector.prepare();
    ASSERT_TRUE(client.subscribe_book(btc_usdt));
    ASSERT_TRUE(client.subscribe_trades(btc_usdt));
    // Both handed over at once; the second goes out a full gap after the
    // first, not sooner.
    EXPECT_EQ(first->sent().size(), 2u);
    EXPECT_EQ(first->sent_by_now().size(), 1u);
    steady.pass(kSwapGap - std::chrono::milliseconds(1));
    EXPECT_EQ(first->sent_by_now().size(), 1u);
    steady.pass(std::chrono::milliseconds(1));
    EXPECT_EQ(first->sent_by_now().size(), 2u);
    first->push_end();
    auto second = connector.prepare();
    EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    EXPECT_TRUE(send_queued(client, connector, steady).empty());
    EXPECT_EQ(connector.connect_urls(),
              (std::vector<std::string>{std::string(kSwapMarketUrl), std::string(kSwapMarketUrl)}));
    EXPECT_EQ(second->sent(), first->sent());
    EXPECT_EQ(second->sent(), (std::vector<std::string>{R"({"id":"BTC-USDT","sub":"market.BTC-USDT.depth.step0"})",
                                                        R"({"id":"BTC-USDT","sub":"market.BTC-USDT.trade.detail"})"}));
}

TEST_F(HtxStreams, PingsAreAnsweredOnTheConnectionTheyCameOnAndGiveNoEvent) {
    struct Case {
        const char* name;
        MarketKind market;
        std::string_view login_answer;
        std::string market_ping;
        std::string market_pong;
        std::string user_ping;
        std::string user_pong;
    };
    const Case cases[] = {
        {"spot", MarketKind::Spot, kSpotAccepted, R"({"ping":1492420473027})", R"({"pong":1492420473027})",
         R"({"action":"ping","data":{"ts":1575537778295}})", R"({"action":"pong","data":{"ts":1575537778295}})"},
        {"swap", MarketKind::UsdMFutures, kSwapAccepted, R"({"ping":1492420473027})", R"({"pong":1492420473027})",
         R"({"op":"ping","ts":"1489474081631"})", R"({"op":"pong","ts":"1489474081631"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        htx::HtxClient& client = ws_client(c.market);
        auto market = connector.prepare();
        ASSERT_TRUE(client.subscribe_book(btc_usdt));
        auto user = answering(c.login_answer);
        ASSERT_TRUE(client.subscribe_user_data());
        // Both connections have sent all they had, a gap ago.
        EXPECT_TRUE(send_queued(client, connector, steady).empty());
        const std::size_t market_sent = market->sent().size();
        const std::size_t user_sent = user->sent().size();

        market->push_text(c.market_ping);
        user->push_text(c.user_ping);
        EXPECT_TRUE(client.poll_events().empty());
        EXPECT_EQ(market->sent().size(), market_sent + 1);
        EXPECT_EQ(market->sent().back(), c.market_pong);
        EXPECT_EQ(user->sent().size(), user_sent + 1);
        EXPECT_EQ(user->sent().back(), c.user_pong);
    }
}

// HTX pings a market connection every 5 s and closes one that leaves its
// pings unanswered for about 10 s. However long the opening handshake took,
// and however long the connection lives, each answer goes out at the poll
// that finds its ping: no text's lateness is carried into the next. The
// subscriptions held back by the handshake leave spread by the cap's gap.
TEST_F(HtxStreams, EveryPingOfADayIsAnsweredAtItsPollAfterASlowHandshake) {
    using std::chrono::steady_clock;
    // Not a whole number of milliseconds: no rounding may add up.
    constexpr auto kPingsEvery = std::chrono::microseconds(5'000'400);
    constexpr auto kPollAfter = std::chrono::milliseconds(100);
    constexpr std::size_t kPingsADay = 17'280;
    struct Case {
        const char* name;
        MarketKind market;
        std::chrono::milliseconds gap;
    };
    const Case cases[] = {
        {"spot, no cap", MarketKind::Spot, std::chrono::milliseconds(0)},
        {"swap, 39 a second", MarketKind::UsdMFutures, kSwapGap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        htx::HtxClient& client = ws_client(c.market);
        auto connection = connector.prepare();
        connection->hold_handshake();
        ASSERT_TRUE(client.subscribe_trades(btc_usdt));
        ASSERT_TRUE(client.subscribe_book(btc_usdt));
        ASSERT_TRUE(client.subscribe_ticker(btc_usdt));
        for (int i = 0; i < 30; ++i) {
            steady.pass(std::chrono::milliseconds(100));
            EXPECT_TRUE(client.poll_events().empty());
        }
        connection->complete_handshake();
        const steady_clock::time_point up = steady.now();

        std::vector<steady_clock::time_point> pinged;
        steady_clock::time_point next_ping = up + std::chrono::milliseconds(50);
        for (std::uint64_t beat = 0; beat < kPingsADay; ++beat) {
            steady.pass(next_ping - steady.now());
            connection->push_text(fmt::format(R"({{"ping":{}}})", 1492420473027 + 5000 * beat));
            pinged.push_back(steady.now());
            next_ping += kPingsEvery;
            steady.pass(kPollAfter);
            ASSERT_TRUE(client.poll_events().empty());
        }

        const auto sent = connection->sent();
        const auto wire = connection->wire_times();
        ASSERT_EQ(wire.size(), 3 + kPingsADay);
        EXPECT_EQ(wire[0], up);
        for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(wire[i] - wire[i - 1], c.gap);
        auto latest = steady_clock::duration::zero();
        for (std::size_t beat = 0; beat < kPingsADay; ++beat) {
            ASSERT_EQ(sent[3 + beat], fmt::format(R"({{"pong":{}}})", 1492420473027 + 5000 * beat));
            latest = std::max(latest, wire[3 + beat] - pinged[beat]);
        }
        EXPECT_EQ(latest, kPollAfter);
    }
}

TEST_F(HtxStreams, TheUserDataStreamLogsInThenSubscribesOnEachMarketsEndpoint) {
    struct Case {
        const char* name;
        MarketKind market;
        std::string_view answer;
        std::string url;
        std::string login;
        std::vector<std::string> subscriptions;
        std::string push;
    };
    const Case cases[] = {
        {"spot", MarketKind::Spot, kSpotAccepted, std::string(kSpotPrivateUrl), kSpotLogin, kSpotPrivate,
         kOrderFrame},
        {"swap", MarketKind::UsdMFutures, kSwapAccepted, std::string(kSwapPrivateUrl), kSwapLogin, kSwapPrivate,
         kSwapAccountFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWsConnector fakes;
        ConnectOptions options;
        options.market = c.market;
        htx::HtxClient client(script.transport(), options, testing::htx_credentials(), clock.clock(),
                              testing::fixed_random(), steady.clock());
        client.with_ws_connector(fakes.connector());
        // Nothing to keep alive yet: nothing is sent or opened.
        ASSERT_TRUE(client.keepalive_user_data());
        EXPECT_TRUE(fakes.connect_urls().empty());

        auto connection = fakes.prepare();
        connection->on_send([answer = std::string(c.answer)](FakeWsConnection& conn, const std::string& text) {
            if (is_login(text)) conn.push_text(answer);
        });
        ASSERT_TRUE(client.subscribe_user_data());
        EXPECT_TRUE(send_queued(client, fakes, steady).empty());
        EXPECT_EQ(fakes.connect_urls(), std::vector<std::string>{c.url});
        EXPECT_EQ(connection->sent(), joined({{c.login}, c.subscriptions}));
        // A live subscription is kept; the keepalive is the same on both.
        ASSERT_TRUE(client.subscribe_user_data());
        ASSERT_TRUE(client.keepalive_user_data());
        EXPECT_EQ(connection->sent(), joined({{c.login}, c.subscriptions, {R"({"action":"ping"})"}}));
        EXPECT_EQ(fakes.connections().size(), 1u);

        // Pushes through the parser; acknowledgements give nothing.
        connection->push_text(R"({"action":"sub","code":200,"ch":"orders#*","data":{}})");
        connection->push_text(R"({"op":"sub","cid":"orders","topic":"orders_cross.*","err-code":0,"ts":1})");
        connection->push_text(c.push);
        EXPECT_EQ(texts(client.poll_events()), parsed(c.push));
    }
}

TEST_F(HtxStreams, ALoginThatIsRefusedOrUnansweredSubscribesNothing) {
    struct Case {
        const char* name;
        MarketKind market;
        bool keyed;
        std::optional<std::string_view> answer;
        Result<void> expected;
        std::size_t connections;
    };
    const Case cases[] = {
        {"spot refused", MarketKind::Spot, true, kSpotRefused,
         fail(ExchangeError::authentication_failed("auth.fail")), 1},
        {"swap refused", MarketKind::UsdMFutures, true, kSwapRefused,
         fail(ExchangeError::authentication_failed("verification failure")), 1},
        {"a spot answer on the swap stream is no success", MarketKind::UsdMFutures, true,
         R"({"action":"req","code":200,"ch":"auth"})", fail(ExchangeError::authentication_failed("")), 1},
        {"unanswered", MarketKind::Spot, true, std::nullopt, fail(ExchangeError::timeout()), 1},
        {"no credentials", MarketKind::Spot, false, kSpotAccepted,
         fail(ExchangeError::invalid_credentials("user-data stream requires credentials")), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWsConnector fakes;
        auto connection = fakes.prepare();
        connection->on_send(
            [answer = c.answer ? std::optional<std::string>(*c.answer) : std::nullopt](FakeWsConnection& conn,
                                                                                       const std::string&) {
                if (answer) conn.push_text(*answer);
            });
        ConnectOptions options;
        options.market = c.market;
        // A short wait: the unanswered login ends in Timeout.
        options.timeout = Duration{0, 1'000'000};
        std::optional<Credentials> keys;
        if (c.keyed) keys = testing::htx_credentials();
        htx::HtxClient client(script.transport(), options, keys, clock.clock());
        client.with_ws_connector(fakes.connector());
        EXPECT_EQ(client.subscribe_user_data(), c.expected);
        EXPECT_EQ(fakes.connections().size(), c.connections);
        if (c.connections > 0) {
            EXPECT_EQ(connection->sent().size(), 1u);
            EXPECT_TRUE(connection->close_requested());
        }
        // Nothing to restore and nothing to keep alive: no subscription was made.
        EXPECT_TRUE(client.poll_events().empty());
        ASSERT_TRUE(client.keepalive_user_data());
        EXPECT_EQ(fakes.connections().size(), c.connections);
    }
}

TEST_F(HtxStreams, ALoginAnsweredAfterTheWaitIsATimeoutAndTheNextSubscriptionLogsInAfresh) {
    htx::HtxClient& client = ws_client(MarketKind::Spot, Duration{0, 1'000'000});
    auto late = answering(std::nullopt);
    EXPECT_EQ(client.subscribe_user_data(), fail(ExchangeError::timeout()));
    // The answer comes once the client has given the connection up.
    late->push_text(std::string(kSpotAccepted));
    EXPECT_TRUE(client.poll_events().empty());

    auto fresh = answering();
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(fresh->sent(), joined({{kSpotLogin}, kSpotPrivate}));
    EXPECT_EQ(late->sent(), std::vector<std::string>{kSpotLogin});
}

TEST_F(HtxStreams, APollGivesMarketThenUserEventsThenTheMarketRecoveryThenTheUserRestore) {
    htx::HtxClient& client = ws_client();
    auto market = connector.prepare();
    ASSERT_TRUE(client.subscribe_trades(btc_usdt));
    auto user = answering();
    ASSERT_TRUE(client.subscribe_user_data());

    user->push_text(kOrderFrame);
    user->push_end();
    market->push_text(kTradeFrame);
    market->push_end();
    // Routes in order; the private one with a fresh login and subscriptions.
    clock.advance(5000);
    auto market_again = connector.prepare();
    auto user_again = answering();
    EXPECT_EQ(texts(client.poll_events()), joined({parsed(kTradeFrame), parsed(kOrderFrame),
                                                   {"Disconnected", "Reconnected", "Disconnected", "Reconnected"}}));
    EXPECT_EQ(user_again->sent(), joined({{*client.login_message()}, kSpotPrivate}));
    EXPECT_NE(user_again->sent()[0], user->sent()[0]);
    EXPECT_EQ(market_again->sent(), std::vector<std::string>{kTrades});
    EXPECT_EQ(connector.connect_urls(),
              (std::vector<std::string>{std::string(kSpotMarketUrl), std::string(kSpotPrivateUrl),
                                        std::string(kSpotMarketUrl), std::string(kSpotPrivateUrl)}));
}

TEST_F(HtxStreams, ASubscriptionDuringARestoreBringsTheStreamUpAtOnceWithEachSubscriptionOnce) {
    htx::HtxClient& client = ws_client(MarketKind::UsdMFutures);
    auto first = answering(kSwapAccepted);
    ASSERT_TRUE(client.subscribe_user_data());
    first->push_end();
    auto refused = answering(kSwapRefused);
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{"Disconnected"});
    EXPECT_EQ(refused->sent(), std::vector<std::string>{kSwapLogin});
    // Down: the keepalive reports why and sends nothing.
    EXPECT_EQ(client.keepalive_user_data(), fail(ExchangeError::authentication_failed("verification failure")));
    EXPECT_EQ(refused->sent().size(), 1u);

    // Logged in by the call itself, not at the next attempt; the
    // subscriptions follow, a gap apart.
    auto again = answering(kSwapAccepted);
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(again->sent(), std::vector<std::string>{kSwapLogin});
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{"Reconnected"});
    EXPECT_TRUE(send_queued(client, connector, steady).empty());
    EXPECT_EQ(again->sent(), joined({{kSwapLogin}, kSwapPrivate}));
    EXPECT_EQ(connector.connections().size(), 3u);
}

TEST_F(HtxStreams, ThePrivateStreamIsRestoredThroughEveryKindOfOutage) {
    struct Case {
        const char* name;
        MarketKind market;
        testing::Outage outage;
    };
    const Case cases[] = {
        {"refused connects", MarketKind::Spot, testing::Outage::RefusedConnects},
        {"failed handshakes", MarketKind::Spot, testing::Outage::FailedHandshakes},
        {"hanging handshakes", MarketKind::Spot, testing::Outage::HangingHandshakes},
        {"refused spot logins", MarketKind::Spot, testing::Outage::RefusedLogins},
        {"refused swap logins", MarketKind::UsdMFutures, testing::Outage::RefusedLogins},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool swap = c.market == MarketKind::UsdMFutures;
        const testing::LoggedInStream stream{is_login, std::string(swap ? kSwapAccepted : kSpotAccepted),
                                             std::string(swap ? kSwapRefused : kSpotRefused),
                                             swap ? kSwapPrivate : kSpotPrivate, R"({"action":"ping"})"};
        FakeWsConnector fakes;
        testing::OutageRun run{c.outage};
        ConnectOptions options;
        options.market = c.market;
        options.timeout = Duration{5, 0};
        htx::HtxClient client(script.transport(), options, testing::htx_credentials(), clock.clock(),
                              testing::fixed_random(), steady.clock());
        client.with_ws_connector(std::make_unique<testing::ReadyingConnector>(
            fakes.connector(), [&] { testing::ready_connection(fakes, stream, run, steady); }));
        testing::expect_restored_through_outage(client, fakes, steady, run, stream);
    }
}

}  // namespace
}  // namespace tolvan
