// The Binance account stream: the USD-M listen key and its stream, the spot
// subscription on the WebSocket API, and the keep-alive of each.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchanges/binance/client.hpp"
#include "support/binance_ws.hpp"
#include "support/fakes.hpp"
#include "support/frame_results.hpp"

namespace tolvan {
namespace {

using testing::example_credentials;
using testing::FakeWsConnection;
using testing::FakeWsConnector;
using testing::http_reply;
using testing::kExampleApiKey;
using testing::listen_key;
using testing::ScriptedTransport;
using testing::texts;

const ExchangeError kNoCredentials = ExchangeError::invalid_credentials("user-data stream requires credentials");

class BinanceUserData : public testing::BinanceWsTest {
protected:
    binance::BinanceClient& make(MarketKind market, bool testnet = false, bool credentials = true, bool with_connector = true) {
        ConnectOptions options;
        options.market = market;
        options.testnet = testnet;
        return client_for(options, credentials, with_connector);
    }
    // A keyed USD-M client of its own, on `script` and `connector`.
    std::unique_ptr<binance::BinanceClient> usd_m_on(ScriptedTransport& script, FakeWsConnector& connector) {
        ConnectOptions options;
        options.market = MarketKind::UsdMFutures;
        auto made = std::make_unique<binance::BinanceClient>(script.transport(), options, example_credentials(),
                                                             clock.clock(), steady.clock());
        made->with_ws_connector(connector.connector());
        return made;
    }
};

TEST_F(BinanceUserData, ListenKeyStreamsOpenWhereTheVenueServesThem) {
    struct Case {
        bool testnet;
        std::string_view rest_host;
        std::string_view key;
        std::string url;
    };
    const Case cases[] = {
        // Live account streams take the /private route with their events named.
        {false, "fapi.binance.com", "pqia91ma19a5s61cv6a81va65sdf19v8a65a1",
         "wss://fstream.binance.com/private/ws?listenKey=pqia91ma19a5s61cv6a81va65sdf19v8a65a1"
         "&events=ORDER_TRADE_UPDATE/ACCOUNT_UPDATE/ALGO_UPDATE"},
        {true, "testnet.binancefuture.com", "pqia91ma19a5s61cv6a81va65sdf19v8a65a1",
         "wss://stream.binancefuture.com/ws/pqia91ma19a5s61cv6a81va65sdf19v8a65a1"},
        // A key is the venue's text; encoded, it cannot reach into the URL.
        {true, "testnet.binancefuture.com", "a/b?c#d", "wss://stream.binancefuture.com/ws/a%2Fb%3Fc%23d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        FakeWsConnector fakes;
        ConnectOptions options;
        options.market = MarketKind::UsdMFutures;
        options.testnet = c.testnet;
        binance::BinanceClient client(script.transport(), options, example_credentials());
        client.with_ws_connector(fakes.connector());
        script.expect(listen_key(HttpMethod::Post, c.rest_host),
                      http_reply(200, json::object({{"listenKey", c.key}}).dump()));
        ASSERT_TRUE(client.subscribe_user_data());
        EXPECT_EQ(fakes.connect_urls(), std::vector<std::string>{c.url});
        // The keep-alive names no key.
        script.expect(listen_key(HttpMethod::Put, c.rest_host), http_reply(200, "{}"));
        EXPECT_TRUE(client.keepalive_user_data());
    }
}

TEST_F(BinanceUserData, AFailedFirstSubscriptionIsReturnedAndLeavesNothingToRestore) {
    struct Case {
        const char* name;
        std::optional<Result<HttpResponse>> reply;  // of the POST; none: nothing asked
        bool with_connector;
        std::optional<ExchangeError> connect_error;
        ExchangeError expected;
    };
    const Case cases[] = {
        {"empty object", http_reply(200, "{}"), true, std::nullopt, ExchangeError::deserialization("missing listenKey")},
        {"key a number", http_reply(200, R"({"listenKey":5})"), true, std::nullopt,
         ExchangeError::deserialization("missing listenKey")},
        {"not JSON", http_reply(200, "<html>"), true, std::nullopt,
         json::to_exchange_error(json::parse("<html>").error())},
        {"venue refuses the key", http_reply(401, R"({"code":-2015,"msg":"Invalid API-key"})"), true, std::nullopt,
         ExchangeError::authentication_failed("Invalid API-key")},
        {"transport fails", fail(ExchangeError::timeout()), true, std::nullopt, ExchangeError::timeout()},
        // No key is made for a stream that cannot be opened.
        {"no connector", std::nullopt, false, std::nullopt, ExchangeError::not_connected()},
        {"connect fails", http_reply(200, R"({"listenKey":"k2"})"), true, ExchangeError::network("unreachable"),
         ExchangeError::network("unreachable")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport transport;
        FakeWsConnector fakes;
        ConnectOptions options;
        options.market = MarketKind::UsdMFutures;
        options.testnet = true;
        binance::BinanceClient client(transport.transport(), options, example_credentials(), clock.clock(),
                                      steady.clock());
        if (c.with_connector) client.with_ws_connector(fakes.connector());
        if (c.reply && *c.reply) {
            transport.expect(listen_key(HttpMethod::Post, "testnet.binancefuture.com"), **c.reply);
        } else if (c.reply) {
            transport.expect(listen_key(HttpMethod::Post, "testnet.binancefuture.com"), c.reply->error());
        }
        fakes.fail_connects(c.connect_error);
        EXPECT_EQ(client.subscribe_user_data(), fail(c.expected));
        // Nothing kept: no loss to report, no retry, nothing to keep alive.
        fakes.fail_connects(std::nullopt);
        steady.pass(std::chrono::minutes(1));
        EXPECT_TRUE(client.poll_events().empty());
        EXPECT_TRUE(client.keepalive_user_data());
        EXPECT_EQ(transport.received().size(), c.reply ? 1u : 0u);
        EXPECT_TRUE(fakes.connections().empty());
    }
}

// "Event: User Data Stream Expired": the venue keeps the connection after
// the key lapses but sends nothing on it again, so the frame ends the
// stream, and the restore asks for a new key and connects to its stream.
TEST_F(BinanceUserData, AnExpiredListenKeyEndsItsStreamAndTheRestoreRunsOnANewKey) {
    // The key of the venue's own example frame.
    constexpr std::string_view kKey = "WsCMN0a4KHUPTQuX6IUnqEZfB1inxmv1qR4kbf1LuEjur5VdbzqvyxqG9TSjVVxv";
    constexpr std::string_view kNewKey = "pqia91ma19a5s61cv6a81va65sdf19v8a65a1";
    const auto url = [](std::string_view key) {
        return fmt::format("wss://fstream.binance.com/private/ws?listenKey={}&events={}", key,
                           "ORDER_TRADE_UPDATE/ACCOUNT_UPDATE/ALGO_UPDATE");
    };
    const std::string order_frame =
        R"({"e":"ORDER_TRADE_UPDATE","o":{"s":"BTCUSDT","S":"BUY","o":"LIMIT","q":"1","p":"2","X":"NEW","i":7,"z":"0","ap":"0"}})";
    struct Case {
        const char* name;
        std::string frame;
        bool ends;
    };
    const Case cases[] = {
        {"the venue's example, naming the stream's key",
         R"({"e":"listenKeyExpired","E":"1736996475556","listenKey":"WsCMN0a4KHUPTQuX6IUnqEZfB1inxmv1qR4kbf1LuEjur5VdbzqvyxqG9TSjVVxv"})",
         true},
        // Before the event named its key it could only mean the stream's own.
        {"the older form, naming no key", R"({"e":"listenKeyExpired","E":1576653824250})", true},
        // As a combined stream delivers it.
        {"wrapped with its stream's name",
         R"({"stream":"WsCMN0a4KHUPTQuX6IUnqEZfB1inxmv1qR4kbf1LuEjur5VdbzqvyxqG9TSjVVxv","data":{"e":"listenKeyExpired","E":"1736996475556","listenKey":"WsCMN0a4KHUPTQuX6IUnqEZfB1inxmv1qR4kbf1LuEjur5VdbzqvyxqG9TSjVVxv"}})",
         true},
        // Another key's end says nothing of this stream's: it goes on.
        {"naming another key", R"({"e":"listenKeyExpired","E":"1736996475556","listenKey":"Yl6FM9AjzPgiJ8ARIHRWmePaRhyS6ogm"})",
         false},
        {"wrapped, naming another key",
         R"({"stream":"Yl6FM9AjzPgiJ8ARIHRWmePaRhyS6ogm","data":{"e":"listenKeyExpired","E":"1736996475556","listenKey":"Yl6FM9AjzPgiJ8ARIHRWmePaRhyS6ogm"}})",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport script;
        FakeWsConnector connector;
        auto made = usd_m_on(script, connector);
        binance::BinanceClient& client = *made;
        script.expect(listen_key(HttpMethod::Post, "fapi.binance.com"),
                      http_reply(200, json::object({{"listenKey", kKey}}).dump()));
        ASSERT_TRUE(client.subscribe_user_data());
        auto first = connector.last();
        std::shared_ptr<FakeWsConnection> second;
        if (c.ends) {
            // The new connection comes up only when the test says so.
            second = connector.prepare();
            second->hold_handshake();
            script.expect(listen_key(HttpMethod::Post, "fapi.binance.com"),
                          http_reply(200, json::object({{"listenKey", kNewKey}}).dump()));
        }
        first->push_text(c.frame);
        if (!c.ends) {
            EXPECT_TRUE(client.poll_events().empty());
            EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{url(kKey)});
            EXPECT_FALSE(first->handle_dropped());
            EXPECT_EQ(script.received().size(), 1u);
        } else {
            EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{"Disconnected"});
            EXPECT_EQ(connector.connect_urls(), (std::vector<std::string>{url(kKey), url(kNewKey)}));
            EXPECT_TRUE(first->handle_dropped());
            // Down until the new connection is up: no key is kept alive.
            EXPECT_EQ(client.keepalive_user_data(), fail(ExchangeError::not_connected()));
            EXPECT_EQ(script.received().size(), 2u);
            second->complete_handshake();
            EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{"Reconnected"});
        }
        // The stream that goes on delivers, and is kept alive as before.
        connector.last()->push_text(order_frame);
        const auto events = texts(client.poll_events());
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(events[0].starts_with("Order")) << events[0];
        script.expect(listen_key(HttpMethod::Put, "fapi.binance.com"), http_reply(200, "{}"));
        EXPECT_TRUE(client.keepalive_user_data());
        EXPECT_EQ(script.pending(), 0u);
        EXPECT_EQ(connector.connections().size(), c.ends ? 2u : 1u);
    }
}

TEST_F(BinanceUserData, ASecondSubscriptionKeepsTheLiveStream) {
    binance::BinanceClient& client = make(MarketKind::UsdMFutures);
    script.expect(listen_key(HttpMethod::Post, "fapi.binance.com"), http_reply(200, R"({"listenKey":"k1"})"));
    ASSERT_TRUE(client.subscribe_user_data());
    auto first = connector.last();
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_FALSE(first->handle_dropped());
    EXPECT_EQ(connector.connections().size(), 1u);
    EXPECT_EQ(script.received().size(), 1u);
}

TEST_F(BinanceUserData, WithoutCredentialsOrStreamThereIsNothingToSendOrRefresh) {
    for (MarketKind market : {MarketKind::Spot, MarketKind::UsdMFutures}) {
        SCOPED_TRACE(variant_name(market));
        binance::BinanceClient& anonymous = make(market, false, false);
        EXPECT_TRUE(anonymous.keepalive_user_data());
        EXPECT_EQ(anonymous.subscribe_user_data(), fail(kNoCredentials));
        binance::BinanceClient& keyed = make(market);
        EXPECT_TRUE(keyed.keepalive_user_data());
    }
    EXPECT_TRUE(script.received().empty());
    EXPECT_TRUE(connector.connect_urls().empty());

    ConnectOptions coin_m;
    coin_m.market = MarketKind::CoinMFutures;
    binance::BinanceClient other(script.transport(), coin_m, example_credentials());
    for (const auto& refused : {other.subscribe_user_data(), other.keepalive_user_data()}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), "unsupported");
    }
}

// Spot: a signed subscription on the WebSocket API connection.
TEST_F(BinanceUserData, SpotSubscribesOnTheOrderConnectionAndNeedsNoKeepAlive) {
    binance::BinanceClient& client = make(MarketKind::Spot, true);
    auto connection = connector.prepare();
    connection->on_send([](FakeWsConnection& c, const std::string& text) {
        const auto id = *json::parse(text)->get("id")->as_u64();
        c.push_text(fmt::format(R"({{"id":{},"status":200,"result":{{"subscriptionId":0}}}})", id));
    });
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{"wss://ws-api.testnet.binance.vision/ws-api/v3"});
    const auto request = json::parse(connection->sent().at(0)).value();
    EXPECT_EQ(request["method"].as_str(), "userDataStream.subscribe.signature");
    EXPECT_EQ(request["params"]["apiKey"].as_str(), kExampleApiKey);
    EXPECT_TRUE(client.keepalive_user_data());
    EXPECT_TRUE(script.received().empty());
    EXPECT_EQ(connection->sent().size(), 1u);
}

TEST_F(BinanceUserData, SpotRefusalsMapByTheVenueCode) {
    struct Case {
        const char* name;
        std::string reply;  // "{}" takes the id
        ExchangeError expected;
    };
    const Case cases[] = {
        {"key refused", R"({{"id":{},"status":401,"error":{{"code":-2015,"msg":"Invalid API-key"}}}})",
         ExchangeError::authentication_failed("Invalid API-key")},
        {"signature refused", R"({{"id":{},"status":400,"error":{{"code":-1022,"msg":"Signature for this request is not valid."}}}})",
         ExchangeError::authentication_failed("Signature for this request is not valid.")},
        {"too many requests", R"({{"id":{},"status":429,"error":{{"code":-1003,"msg":"Too many requests."}}}})",
         ExchangeError::rate_limited(std::nullopt)},
        {"other code", R"({{"id":{},"status":400,"error":{{"code":-1100,"msg":"Illegal characters"}}}})",
         ExchangeError::venue("-1100", "Illegal characters")},
        {"no error object", R"({{"id":{},"status":503}})", ExchangeError::venue("503", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWsConnector fakes;
        binance::BinanceClient client(script.transport(), ConnectOptions{},
                             example_credentials());
        client.with_ws_connector(fakes.connector());
        fakes.prepare()->on_send([reply = c.reply](FakeWsConnection& conn, const std::string& text) {
            conn.push_text(fmt::format(fmt::runtime(reply), *json::parse(text)->get("id")->as_u64()));
        });
        EXPECT_EQ(client.subscribe_user_data(), fail(c.expected));
        EXPECT_TRUE(client.poll_events().empty());
    }

    binance::BinanceClient& unconnected = make(MarketKind::Spot, false, true, false);
    EXPECT_EQ(unconnected.subscribe_user_data(), fail(ExchangeError::not_connected()));
}

// A spot venue that takes one account subscription per connection and
// refuses any further one there, answering each after `delay`.
class OneSubscriptionPerConnection {
public:
    OneSubscriptionPerConnection(testing::FakeSteadyTime steady, std::chrono::milliseconds delay)
        : steady_(std::move(steady)), delay_(delay) {}

    std::shared_ptr<FakeWsConnection> expect(FakeWsConnector& connector) {
        auto connection = connector.prepare();
        connection->on_send([this](FakeWsConnection& c, const std::string& text) {
            const json::Value request = json::parse(text).value();
            if (request["method"].as_str() != std::optional<std::string_view>("userDataStream.subscribe.signature")) {
                return;
            }
            const std::uint64_t id = *request["id"].as_u64();
            const bool first = ++subscriptions_[&c] == 1;
            due_.push_back({c.shared_from_this(), steady_.now() + delay_,
                            first ? fmt::format(R"({{"id":{},"status":200,"result":{{"subscriptionId":0}}}})", id)
                                  : fmt::format(R"({{"id":{},"status":400,"error":{{"code":-1210,"msg":"Already subscribed."}}}})", id)});
            answer_due();
        });
        return connection;
    }
    // Pushes the answers that are due, to connections the client still holds.
    void answer_due() {
        for (auto it = due_.begin(); it != due_.end();) {
            if (it->at > steady_.now()) {
                ++it;
                continue;
            }
            if (!it->connection->close_requested() && !it->connection->handle_dropped()) {
                it->connection->push_text(it->answer);
            }
            it = due_.erase(it);
        }
    }
    std::size_t subscriptions(const FakeWsConnection& connection) const {
        auto found = subscriptions_.find(&connection);
        return found == subscriptions_.end() ? 0 : found->second;
    }

private:
    struct Due {
        std::shared_ptr<FakeWsConnection> connection;
        std::chrono::steady_clock::time_point at;
        std::string answer;
    };
    testing::FakeSteadyTime steady_;
    std::chrono::milliseconds delay_;
    std::map<const FakeWsConnection*, std::size_t> subscriptions_;
    std::vector<Due> due_;
};

// After a loss, the restore's subscription is answered late (past the
// client's 10 s timeout), or the caller subscribes again while it is in
// flight: no connection carries two, the stream comes back once, and its
// events arrive once.
TEST_F(BinanceUserData, SpotSendsOneAccountSubscriptionPerConnectionThroughARestore) {
    constexpr std::string_view kBalance =
        R"({"subscriptionId":0,"event":{"e":"outboundAccountPosition","B":[{"a":"BTC","f":"1","l":"0"}]}})";
    struct Case {
        const char* name;
        std::chrono::milliseconds delay;  // of the venue's answer to the restore's subscription
        bool caller_subscribes;           // while that answer is awaited
    };
    const Case cases[] = {
        {"answered after the timeout", std::chrono::seconds(12), false},
        {"the caller subscribes meanwhile", std::chrono::seconds(3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector = FakeWsConnector();
        binance::BinanceClient& client = make(MarketKind::Spot);
        OneSubscriptionPerConnection venue(steady, std::chrono::milliseconds(0));
        auto first = venue.expect(connector);
        ASSERT_TRUE(client.subscribe_user_data());

        OneSubscriptionPerConnection slow(steady, c.delay);
        slow.expect(connector);
        // Later connections answer at once.
        for (int i = 0; i < 3; ++i) venue.expect(connector);
        first->push_end();
        std::vector<std::string> events;
        for (int second = 0; second < 60; ++second) {
            for (std::string& e : texts(client.poll_events())) events.push_back(std::move(e));
            if (c.caller_subscribes && second == 1) {
                const auto waited = steady.slept();
                EXPECT_TRUE(client.subscribe_user_data());
                EXPECT_LT(steady.slept() - waited, std::chrono::seconds(1)) << "waited for the restore";
            }
            steady.pass(std::chrono::seconds(1));
            slow.answer_due();
            venue.answer_due();
        }
        EXPECT_EQ(events, (std::vector<std::string>{"Disconnected", "Reconnected"}));
        for (const auto& connection : connector.connections()) {
            EXPECT_LE(venue.subscriptions(*connection) + slow.subscriptions(*connection), 1u);
        }
        // Delivered once, on the connection that carries the subscription.
        connector.last()->push_text(std::string(kBalance));
        const auto delivered = texts(client.poll_events());
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_TRUE(delivered[0].starts_with("Balance")) << delivered[0];
        EXPECT_TRUE(client.keepalive_user_data());
    }
}

// A USD-M key lapses 60 minutes after its creation or its last accepted
// keepalive, whether or not listenKeyExpired comes; a keepalive answered
// -1125 says it has lapsed already. Either ends the stream, and the restore
// runs on a new key; a key kept alive keeps its stream.
TEST_F(BinanceUserData, AUsdMStreamIsRestoredOnANewKeyWhenItsKeyLapsesWithoutAWord) {
    const auto url = [](std::string_view key) {
        return fmt::format("wss://fstream.binance.com/private/ws?listenKey={}&events={}", key,
                           "ORDER_TRADE_UPDATE/ACCOUNT_UPDATE/ALGO_UPDATE");
    };
    const auto created = [](std::string_view key) { return http_reply(200, json::object({{"listenKey", key}}).dump()); };
    enum class Keepalive { None, Unknown, Every30Minutes };
    struct Case {
        const char* name;
        Keepalive keepalive;
        // When the stream is lost, after its creation; none: kept two hours.
        std::optional<std::chrono::minutes> lost;
    };
    const Case cases[] = {
        {"no keepalive", Keepalive::None, std::chrono::minutes(60)},
        {"keepalive answered -1125 at 30 minutes", Keepalive::Unknown, std::chrono::minutes(30)},
        {"keepalive every 30 minutes", Keepalive::Every30Minutes, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport script;
        FakeWsConnector connector;
        auto made = usd_m_on(script, connector);
        binance::BinanceClient& client = *made;
        script.expect(listen_key(HttpMethod::Post, "fapi.binance.com"), created("k1"));
        auto first = connector.prepare();
        ASSERT_TRUE(client.subscribe_user_data());
        const auto start = steady.now();
        std::optional<std::chrono::steady_clock::time_point> lost;
        std::vector<std::string> events;
        // Until two hours have passed, or the stream is back on its new key.
        for (std::chrono::minutes at{1}; at <= std::chrono::minutes(120) && events.size() < 2; ++at) {
            // The venue pings every 3 minutes: the path is alive throughout.
            if (at.count() % 3 == 0 && !first->handle_dropped()) first->push_control();
            steady.pass(std::chrono::minutes(1));
            if (at.count() % 30 == 0 && c.keepalive != Keepalive::None && !lost) {
                if (c.keepalive == Keepalive::Unknown) {
                    script.expect(listen_key(HttpMethod::Put, "fapi.binance.com"),
                                  http_reply(400, R"({"code":-1125,"msg":"This listenKey does not exist."})"));
                    EXPECT_EQ(client.keepalive_user_data(),
                              fail(ExchangeError::venue("-1125", "This listenKey does not exist.")));
                    script.expect(listen_key(HttpMethod::Post, "fapi.binance.com"), created("k2"));
                } else {
                    script.expect(listen_key(HttpMethod::Put, "fapi.binance.com"), http_reply(200, "{}"));
                    EXPECT_TRUE(client.keepalive_user_data());
                }
            }
            if (c.keepalive == Keepalive::None && at == std::chrono::minutes(59)) {
                script.expect(listen_key(HttpMethod::Post, "fapi.binance.com"), created("k2"));
            }
            for (std::string& e : texts(client.poll_events())) {
                if (e == "Disconnected" && !lost) lost = steady.now();
                events.push_back(std::move(e));
            }
        }
        EXPECT_EQ(script.pending(), 0u);
        if (!c.lost) {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{url("k1")});
            EXPECT_FALSE(first->close_requested());
            continue;
        }
        ASSERT_TRUE(lost);
        EXPECT_EQ(*lost - start, *c.lost);
        EXPECT_EQ(events, (std::vector<std::string>{"Disconnected", "Reconnected"}));
        EXPECT_EQ(connector.connect_urls(), (std::vector<std::string>{url("k1"), url("k2")}));
        EXPECT_TRUE(first->close_requested());
    }
}

}  // namespace
}  // namespace tolvan
