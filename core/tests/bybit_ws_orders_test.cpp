// Bybit's WebSocket trade connection through the fake connector: the frames
// sent byte for byte, the reading of replies, the wait, and the life of the
// connection (its auth, a late reply, a reopened connection).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <set>
#include <string>

#include "exchanges/bybit/client.hpp"
#include "exchanges/bybit/ws_wire.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"
#include "support/bybit_ws.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::FakeWsConnection;
using testing::kBybitTradeAuthAccepted;
using testing::kBybitTradeAuthRefused;
using testing::limit;
using testing::market;

// Ids are the client's random part (the fixture's fixed source), "-", the
// counter.
std::string req_id(int n) { return fmt::format("{}{}", testing::kBybitTradeIdHead, n); }
std::string id_of(const std::string& text) { return std::string(*(*json::parse(text))["reqId"].as_str()); }

// The reply of "Websocket Trade Guideline", around a request's id.
std::string created(const std::string& id, std::string_view order_id = "a4c1718e-fe53-4659-a118-1f6ecce04ad9",
                    std::string_view link_id = "") {
    return fmt::format(
        R"({{"reqId":"{}","retCode":0,"retMsg":"OK","op":"order.create","data":{{"orderId":"{}","orderLinkId":"{}"}},"header":{{"X-Bapi-Limit":"10","X-Bapi-Limit-Status":"9","X-Bapi-Limit-Reset-Timestamp":"1711001595208","Traceid":"38b7977b430f9bd228f4b19724794dfd","Timenow":"1711001595209"}},"connId":"cnt5leec0hvan15eukcg-2v"}})",
        id, order_id, link_id);
}

std::string frame(int id, std::string_view op, std::string_view args, std::uint64_t now = 1700000000000) {
    return fmt::format(
        R"({{"args":[{}],"header":{{"X-BAPI-RECV-WINDOW":"5000","X-BAPI-TIMESTAMP":"{}"}},"op":"{}","reqId":"{}"}})",
        args, now, op, req_id(id));
}

class BybitWsOrders : public testing::BybitWsTest {
protected:
    // The next connection answers the auth (echoing its reqId), then each
    // request with `reply(text)`.
    std::shared_ptr<FakeWsConnection> replying(std::function<std::string(const std::string&)> reply,
                                               std::string_view auth = kBybitTradeAuthAccepted) {
        return replying_on(connector, std::move(reply), auth);
    }
    // The same on the next connection `on` opens.
    static std::shared_ptr<FakeWsConnection> replying_on(testing::FakeWsConnector& on,
                                                         std::function<std::string(const std::string&)> reply,
                                                         std::string_view auth = kBybitTradeAuthAccepted) {
        auto connection = on.prepare();
        connection->on_send([reply, auth = std::string(auth)](FakeWsConnection& c, const std::string& text) {
            if (testing::is_auth(text)) {
                auto answer = json::parse(auth).value();
                answer.as_object()->set("reqId", id_of(text));
                c.push_text(answer.dump());
            } else if (std::string r = reply(text); !r.empty()) {
                c.push_text(r);
            }
        });
        return connection;
    }
    std::string trade_auth(int id) const { return expected_auth(clock.now(), "reqId", req_id(id)); }
};

TEST_F(BybitWsOrders, PlacementFramesAndTheirReplies) {
    struct Case {
        const char* name;
        MarketKind market;
        OrderRequest request;
        std::string args;   // of the request sent
        std::string reply;  // the venue's answer, for reqId 2
        Result<Order> expected;
    };
    const std::string limit_args =
        R"({"category":"spot","orderType":"Limit","price":"100","qty":"1.5","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})";
    const auto order = [](std::string id, std::optional<std::string> client_id) {
        return Order{std::move(id), std::move(client_id), Symbol::make("BTC", "USDT"), Side::Buy, OrderType::Limit,
                     OrderStatus::New, Decimal::parse("1.5").value(), Decimal(), Decimal::parse("100").value(),
                     std::nullopt};
    };
    const Case cases[] = {
        {"accepted", MarketKind::Spot, limit("1.5", "100"), limit_args, created(req_id(2)),
         order("a4c1718e-fe53-4659-a118-1f6ecce04ad9", std::nullopt)},
        {"a client order id echoed", MarketKind::Spot,
         testing::with(limit("1.5", "100"), [](OrderRequest& r) { r.client_order_id = "b\"1"; }),
         R"({"category":"spot","orderLinkId":"b\"1","orderType":"Limit","price":"100","qty":"1.5","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})",
         created(req_id(2), "7", "b\\\"1"),
         Order{"7", "b\"1", Symbol::make("BTC", "USDT"), Side::Buy, OrderType::Limit, OrderStatus::New,
               Decimal::parse("1.5").value(), Decimal(), Decimal::parse("100").value(), std::nullopt}},
        {"a spot market buy is sized in the base asset", MarketKind::Spot, market("2"),
         R"({"category":"spot","marketUnit":"baseCoin","orderType":"Market","qty":"2","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})",
         fmt::format(R"({{"reqId":"{}","retCode":170131,"retMsg":"Insufficient balance.","op":"order.create","data":{{}}}})",
                     req_id(2)),
         fail(ExchangeError::order_rejected("170131", "Insufficient balance."))},
        {"a linear reduce-only post-only order", MarketKind::UsdMFutures,
         testing::with(limit("1.5", "100", Side::Sell), [](OrderRequest& r) {
             r.reduce_only = true;
             r.post_only = true;
         }),
         R"({"category":"linear","orderType":"Limit","price":"100","qty":"1.5","reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"PostOnly"})",
         fmt::format(R"({{"reqId":"{}","retCode":110007,"retMsg":"ab","op":"order.create"}})", req_id(2)),
         fail(ExchangeError::order_rejected("110007", "ab"))},
        {"a code that is no integer, no message", MarketKind::Spot, limit("1.5", "100"), limit_args,
         fmt::format(R"({{"reqId":"{}","retCode":"0","data":{{"orderId":"1"}}}})", req_id(2)),
         fail(ExchangeError::order_rejected("-1", ""))},
        {"no code", MarketKind::Spot, limit("1.5", "100"), limit_args,
         fmt::format(R"({{"reqId":"{}","retMsg":"x"}})", req_id(2)), fail(ExchangeError::order_rejected("-1", "x"))},
        {"accepted without data", MarketKind::Spot, limit("1.5", "100"), limit_args,
         fmt::format(R"({{"reqId":"{}","retCode":0,"retMsg":"OK"}})", req_id(2)),
         fail(ExchangeError::deserialization("invalid type: unit value, expected struct CreateResult"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bybit::BybitClient& client = ws_client(c.market);
        auto connection = replying([reply = c.reply](const std::string&) { return reply; });
        EXPECT_EQ(client.place_order_ws(c.request), c.expected);
        EXPECT_EQ(connector.connect_urls().back(), testing::kBybitTradeUrl);
        EXPECT_EQ(connection->sent(), (std::vector<std::string>{trade_auth(1), frame(2, "order.create", c.args)}));
    }
}

TEST_F(BybitWsOrders, TwoClientsOfOneKeyMadeAtOneInstantNeverRepeatARequestId) {
    // A spot and a linear client of one key, made back to back on one clock
    // with OpenSSL's random source, each on a trade connection of its own.
    testing::FakeWsConnector connectors[2];
    std::unique_ptr<bybit::BybitClient> clients[2];
    std::shared_ptr<FakeWsConnection> connections[2];
    const MarketKind markets[] = {MarketKind::Spot, MarketKind::UsdMFutures};
    for (std::size_t i = 0; i < 2; ++i) {
        ConnectOptions options;
        options.market = markets[i];
        clients[i] = std::make_unique<bybit::BybitClient>(
            script.transport(), options, Credentials{SecretText(kApiKey), SecretText(kApiSecret), {}, {}},
            clock.clock(), steady.clock());
        clients[i]->with_ws_connector(connectors[i].connector());
        connections[i] = replying_on(connectors[i], [](const std::string& text) { return created(id_of(text)); });
    }
    struct Step {
        std::size_t client;
        std::uint64_t advance_ms;
    };
    // The first places a burst within one millisecond before the second
    // sends anything; then they take turns as the clock moves and stands still.
    const Step steps[] = {{0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}, {0, 1}, {1, 0}, {0, 0}, {1, 1}};
    for (const Step& step : steps) {
        clock.advance(step.advance_ms);
        ASSERT_TRUE(clients[step.client]->place_order_ws(limit("0.1", "30000")).has_value());
    }
    // The auths carry ids of the same kind: none may repeat either.
    std::set<std::string> ids;
    std::size_t sent = 0;
    for (const auto& connection : connections) {
        for (const std::string& text : connection->sent()) {
            const std::string id = id_of(text);
            ++sent;
            EXPECT_TRUE(ids.insert(id).second) << "repeated " << id;
            // "The length cannot exceed 36 characters" ("Websocket Trade Guideline").
            EXPECT_LE(id.size(), 36u) << id;
        }
    }
    EXPECT_EQ(sent, std::size(steps) + 2);
}

TEST_F(BybitWsOrders, ACancelSendsItsIdAsGivenAndReadsOnlyTheCode) {
    struct Case {
        const char* name;
        std::string order_id;
        std::string reply_tail;  // after the echoed reqId
        Result<void> expected;
    };
    const Case cases[] = {
        {"accepted", "42", R"("retCode":0,"retMsg":"OK","op":"order.cancel","data":{"orderId":"42","orderLinkId":""})",
         {}},
        {"accepted without data", "42", R"("retCode":0,"retMsg":"OK","op":"order.cancel")", {}},
        {"an empty id", "", R"("retCode":0,"retMsg":"OK","op":"order.cancel")", {}},
        {"refused", "42", R"("retCode":110001,"retMsg":"order not exists or too late to cancel","op":"order.cancel")",
         fail(ExchangeError::order_rejected("110001", "order not exists or too late to cancel"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bybit::BybitClient& client = ws_client();
        auto connection = replying([&](const std::string& text) {
            return fmt::format(R"({{"reqId":"{}",{}}})", id_of(text), c.reply_tail);
        });
        EXPECT_EQ(client.cancel_order_ws(btc_usdt, c.order_id), c.expected);
        EXPECT_EQ(connection->sent().back(),
                  frame(2, "order.cancel",
                        fmt::format(R"({{"category":"spot","orderId":"{}","symbol":"BTCUSDT"}})", c.order_id)));
    }
}

TEST_F(BybitWsOrders, RefusalsBeforeAnythingIsOpened) {
    struct Case {
        const char* name;
        MarketKind market;
        bool keyed;
        OrderRequest request;
        std::string error_text;
    };
    const std::string trigger =
        "exchange error (code unsupported): Bybit: trigger (stop) orders are not implemented on this path;"
        "                  sending one without its trigger price would execute immediately"
        "                  instead of resting";
    const Case cases[] = {
        {"stop limit, no credentials", MarketKind::Spot, false, testing::order_of(OrderType::StopLimit, "1", "100"),
         trigger},
        {"stop market", MarketKind::UsdMFutures, true, testing::order_of(OrderType::StopMarket, "1"), trigger},
        {"reduce-only on spot", MarketKind::Spot, true,
         testing::with(limit("1", "100"), [](OrderRequest& r) { r.reduce_only = true; }),
         reduce_only_on_spot("Bybit").to_string()},
        {"no quantity", MarketKind::Spot, true, limit("0", "100"),
         ExchangeError::invalid_order("quantity must be positive").to_string()},
        {"a market not routed, after the order checks", MarketKind::CoinMFutures, false, limit("1", "100"),
         check_market_routed("Bybit", MarketKind::CoinMFutures, {MarketKind::Spot}).error().to_string()},
        {"no credentials", MarketKind::Spot, false, limit("1", "100"),
         ExchangeError::invalid_credentials("WebSocket trade requires credentials").to_string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bybit::BybitClient& client = ws_client(c.market, false, Duration{10, 0}, c.keyed);
        const auto placed = client.place_order_ws(c.request);
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error().to_string(), c.error_text);
        EXPECT_TRUE(connector.connect_urls().empty());
    }
    EXPECT_EQ(ws_client(MarketKind::Spot, false, Duration{10, 0}, false).cancel_order_ws(btc_usdt, "1"),
              fail(ExchangeError::invalid_credentials("WebSocket trade requires credentials")));
    EXPECT_TRUE(connector.connect_urls().empty());
}

TEST_F(BybitWsOrders, ALateReplyIsSkippedAndAClosedConnectionIsReopenedWithAFreshAuth) {
    bybit::BybitClient& client = ws_client(MarketKind::Spot, false, Duration{0, 1'000'000});
    auto first = replying([](const std::string&) { return std::string(); });
    EXPECT_EQ(client.cancel_order_ws(btc_usdt, "1"), fail(ExchangeError::timeout()));
    // The late answer to request 2, a reply to another client's request,
    // one without an id, an auth answer no auth awaits and a pong come
    // before request 3's.
    first->on_send([](FakeWsConnection& c, const std::string& text) {
        c.push_text(created(req_id(2), "late"));
        c.push_text(created("1699999999999-3", "other client"));
        c.push_text(R"({"retCode":10404,"retMsg":"op not found","op":"order.create"})");
        c.push_text(R"({"retCode":0,"retMsg":"OK","op":"auth","connId":"cnt5"})");
        c.push_text(R"({"retCode":0,"retMsg":"OK","op":"pong","data":["1711002002529"],"connId":"cnt5"})");
        c.push_text(created(id_of(text), "current"));
    });
    const auto current = client.place_order_ws(limit("1.5", "100"));
    ASSERT_TRUE(current) << current.error().to_string();
    EXPECT_EQ(current->id, "current");

    // The venue closed the idle connection: the next request opens and
    // authenticates anew, with a fresh expiry and timestamp.
    first->push_end();
    clock.advance(60'000);
    auto second = replying([](const std::string& text) { return created(id_of(text), "after"); });
    const auto after = client.place_order_ws(limit("1.5", "100"));
    ASSERT_TRUE(after) << after.error().to_string();
    EXPECT_EQ(after->id, "after");
    ASSERT_EQ(second->sent().size(), 2u);
    EXPECT_EQ(second->sent()[0], trade_auth(4));
    EXPECT_EQ(id_of(second->sent()[1]), req_id(5));
    EXPECT_NE(second->sent()[1].find(R"("X-BAPI-TIMESTAMP":"1700000060000")"), std::string::npos);

    // A refused auth fails the request and leaves no connection.
    second->push_end();
    auto refused = replying([](const std::string&) { return std::string(); }, kBybitTradeAuthRefused);
    EXPECT_EQ(client.place_order_ws(limit("1.5", "100")), fail(ExchangeError::authentication_failed("Invalid sign")));
    EXPECT_EQ(refused->sent().size(), 1u);
    EXPECT_TRUE(refused->close_requested());
}

TEST_F(BybitWsOrders, AnAuthAnswerWithoutItsIdIsTakenAsThePendingAuths) {
    bybit::BybitClient& client = ws_client();
    auto connection = connector.prepare();
    connection->on_send([](FakeWsConnection& c, const std::string& text) {
        // As published: the venue leaves out an id it was not given.
        c.push_text(testing::is_auth(text) ? std::string(kBybitTradeAuthAccepted) : created(id_of(text)));
    });
    ASSERT_TRUE(client.place_order_ws(limit("1.5", "100")));
    EXPECT_EQ(connection->sent().size(), 2u);
}

TEST_F(BybitWsOrders, TheTradeConnectionAndThePrivateStreamAreApart) {
    bybit::BybitClient& client = ws_client();
    auto trade = replying([](const std::string& text) { return created(id_of(text)); });
    ASSERT_TRUE(client.place_order_ws(limit("1.5", "100")));
    auto stream = answering();
    ASSERT_TRUE(client.subscribe_user_data());
    ASSERT_TRUE(client.place_order_ws(limit("1.5", "100")));
    EXPECT_EQ(trade->sent().size(), 3u);
    EXPECT_EQ(stream->sent().size(), 2u);
    // Order pushes on the trade connection never reach poll_events.
    trade->push_text(
        R"({"topic":"order","data":[{"symbol":"BTCUSDT","orderId":"1","side":"Buy","orderType":"Limit","orderStatus":"New","qty":"1"}]})");
    EXPECT_TRUE(client.poll_events().empty());
}

}  // namespace
}  // namespace tolvan
