// Gate's WebSocket order API through the fake connector: the login and
// request frames byte for byte, the reading of acknowledgements, results and
// refusals, the bounded wait, and the life of the order connection.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "exchanges/gate/client.hpp"
#include "exchanges/gate/ws_wire.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"
#include "signing.hpp"
#include "support/gate_ws.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::FakeWsConnection;
using testing::gate_ack;
using testing::LogCapture;
using testing::gate_refused;
using testing::gate_req_id;
using testing::gate_result;
using testing::limit;
using testing::market;

// Signed independently: hex HMAC-SHA512 under "secret" of
// "api\nspot.login\n\n1541992193".
const std::string kLogin =
    R"({"channel":"spot.login","event":"api","payload":{"api_key":"key","req_id":"tvex-login-1","signature":"009c7104b046820cf33e558f8cb4a1dd9a5468941d0c1f53bb8287e7e84305d9b82d83d444453f877ff4d10af6eb44c55b7863757bb457c79315c80526a65fe6","timestamp":"1541992193"},"time":1541992193})";

std::string place_frame(std::string_view id, std::string_view params) {
    return fmt::format(
        R"({{"channel":"spot.order_place","event":"api","payload":{{"req_id":"tvex-{}","req_param":{{{}}}}},"time":1541992193}})",
        id, params);
}

const std::string kOpenOrder =
    R"({"id":"12332324","text":"t-123456","create_time":"1548000000","create_time_ms":1548000000123,"currency_pair":"BTC_USDT","status":"open","type":"limit","account":"spot","side":"buy","amount":"0.5","price":"250","time_in_force":"gtc","left":"0.5","filled_amount":"0","avg_deal_price":"0"})";

Order open_order() {
    return Order{"12332324", "t-123456", Symbol::make("BTC", "USDT"), Side::Buy, OrderType::Limit, OrderStatus::New,
                 Decimal::parse("0.5").value(), Decimal(), Decimal::parse("250").value(), std::nullopt};
}

class GateWsOrders : public testing::GateWsTest {
protected:
    // The next connection answers the login, then each request with the
    // acknowledgement and the frames `reply(id)` gives.
    std::shared_ptr<FakeWsConnection> replying(std::function<std::vector<std::string>(const std::string&)> reply) {
        return answering(testing::gate_login_accepted, [reply](const std::string& text) {
            const std::string id = gate_req_id(text);
            std::vector<std::string> frames{gate_ack(id)};
            for (std::string& frame : reply(id)) frames.push_back(std::move(frame));
            return frames;
        });
    }
};

TEST_F(GateWsOrders, SignaturesMatchThePublishedAndIndependentlyComputedOnes) {
    // The WebSocket page's example ("APIv4 Keys support"): key "secret".
    EXPECT_EQ(hmac_sha512_hex("secret", "1583131539528"),
              "54613ee7f4236bf61bfaed71f10bc0cb8b24805c45822652f850812c9a43b2422cf84609197ccf5db7adaf5c6af5d143cf04"
              "646c2640ad89a7c89670b403b671");
    EXPECT_EQ(ws_client().login_message(1), kLogin);
    // Futures log in on their own endpoint with their own channel, signed
    // independently over "api\nfutures.login\n\n1541992193".
    EXPECT_EQ(
        ws_client(MarketKind::UsdMFutures).login_message(1),
        R"({"channel":"futures.login","event":"api","payload":{"api_key":"key","req_id":"tvex-login-1","signature":"66a6d24145f2e6a5134fb5b2d8688ad97eadfaf0e0927f1815820fc02b5d48934df467885afa826e67a2c4550ba8a99cde06113d22aefabef7834afb629fc173","timestamp":"1541992193"},"time":1541992193})");
    // Seconds are the clock's, the fraction dropped.
    clock.set(999);
    const auto early = ws_client().login_message(7);
    ASSERT_TRUE(early);
    EXPECT_NE(early->find(R"("req_id":"tvex-login-7")"), std::string::npos);
    EXPECT_NE(early->find(R"("timestamp":"0"},"time":0})"), std::string::npos);
    EXPECT_EQ(ws_client(MarketKind::Spot, Duration{10, 0}, false).login_message(1),
              fail(ExchangeError::invalid_credentials(kSignedWsNeedsCredentials)));
}

TEST_F(GateWsOrders, TheFirstCallLogsInThenRequestsOnOneNewConnection) {
    gate::GateClient& client = ws_client();
    auto connection = replying([](const std::string& id) { return std::vector{gate_result(id, kOpenOrder)}; });
    EXPECT_EQ(client.place_order_ws(limit("0.50", "250.00")), open_order());
    ASSERT_TRUE(client.cancel_order_ws(btc_usdt, "12332324"));
    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{std::string(testing::kGateSpotWs)});
    EXPECT_EQ(connection->sent(),
              (std::vector<std::string>{
                  kLogin,
                  place_frame("2", R"("account":"spot","amount":"0.5","currency_pair":"BTC_USDT","price":"250","side":"buy","type":"limit")"),
                  R"({"channel":"spot.order_cancel","event":"api","payload":{"req_id":"tvex-3","req_param":{"currency_pair":"BTC_USDT","order_id":"12332324"}},"time":1541992193})"}));
}

TEST_F(GateWsOrders, PlacementParametersAndReplies) {
    struct Case {
        const char* name;
        OrderRequest request;
        std::string params;                     // req_param's members, id 2
        std::function<std::vector<std::string>(const std::string&)> reply;
        Result<Order> expected;
    };
    const auto result = [](std::string body) {
        return [body](const std::string& id) { return std::vector{gate_result(id, body)}; };
    };
    const auto refusal = [](std::string label, std::string message) {
        return [label, message](const std::string& id) { return std::vector{gate_refused(id, label, message)}; };
    };
    const auto other = [](std::string frame) {
        return [frame](const std::string& id) { return std::vector{fmt::format(fmt::runtime(frame), id)}; };
    };
    const std::string limit_params =
        R"("account":"spot","amount":"0.5","currency_pair":"BTC_USDT","price":"250","side":"buy","type":"limit")";
    const Case cases[] = {
        {"a result after the acknowledgement", limit("0.5", "250"), limit_params, result(kOpenOrder), open_order()},
        {"a market sell without a time in force asks for ioc; its price goes too",
         testing::with(market("2", Side::Sell), [](OrderRequest& r) { r.price = Decimal::parse("9").value(); }),
         R"("account":"spot","amount":"2","currency_pair":"BTC_USDT","price":"9","side":"sell","time_in_force":"ioc","type":"market")",
         result(kOpenOrder), open_order()},
        {"post-only, a client id and self-trade prevention",
         testing::with(limit("0.5", "250"),
                       [](OrderRequest& r) {
                           r.post_only = true;
                           r.client_order_id = "x";
                           r.stp = SelfTradePrevention::ExpireBoth;
                       }),
         R"("account":"spot","amount":"0.5","currency_pair":"BTC_USDT","price":"250","side":"buy","stp_act":"cb","text":"t-x","time_in_force":"poc","type":"limit")",
         result(kOpenOrder), open_order()},
        {"a client id that begins t- goes as it is",
         testing::with(limit("0.5", "250"), [](OrderRequest& r) { r.client_order_id = "t-abc"; }),
         R"("account":"spot","amount":"0.5","currency_pair":"BTC_USDT","price":"250","side":"buy","text":"t-abc","type":"limit")",
         result(kOpenOrder), open_order()},
        {"a refusal Gate labels", limit("0.5", "250"), limit_params,
         refusal("INVALID_PARAM_VALUE", "invalid argument: amount"),
         fail(ExchangeError::order_rejected("INVALID_PARAM_VALUE", "invalid argument: amount"))},
        {"a label with a meaning", limit("0.5", "250"), limit_params, refusal("BALANCE_NOT_ENOUGH", "not enough"),
         fail(ExchangeError::insufficient_balance())},
        {"a status that is a number, no errs", limit("0.5", "250"), limit_params,
         other(R"({{"request_id":"{}","header":{{"status":200}},"data":{{"result":{{}}}}}})"),
         fail(ExchangeError::order_rejected("ws", "order rejected"))},
        {"success without a result", limit("0.5", "250"), limit_params,
         other(R"({{"request_id":"{}","header":{{"status":"200"}},"data":{{}}}})"),
         fail(ExchangeError::deserialization("invalid type: unit value, expected struct RawOrder"))},
        {"a result that is no order", limit("0.5", "250"), limit_params, result(R"({"id":"1"})"),
         fail(ExchangeError::deserialization("missing field `side`"))},
        {"a reply that is no JSON past its id", limit("0.5", "250"), limit_params,
         other(R"({{"request_id":"{}","header":}})"), fail(ExchangeError::timeout())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gate::GateClient& client = ws_client(MarketKind::Spot, Duration{0, 1'000'000});
        auto connection = replying(c.reply);
        EXPECT_EQ(client.place_order_ws(c.request), c.expected);
        EXPECT_EQ(connection->sent(), (std::vector<std::string>{kLogin, place_frame("2", c.params)}));
    }
}

TEST_F(GateWsOrders, ACancelSucceedsWithoutAResultAndReadsARefusal) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(const std::string&)> reply;
        Result<void> expected;
    };
    const Case cases[] = {
        {"no result",
         [](const std::string& id) {
             return std::vector{fmt::format(R"({{"request_id":"{}","header":{{"status":"200"}}}})", id)};
         },
         {}},
        {"refused",
         [](const std::string& id) { return std::vector{gate_refused(id, "ORDER_NOT_FOUND", "Order not found")}; },
         fail(ExchangeError::not_found("Order not found"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gate::GateClient& client = ws_client();
        replying(c.reply);
        EXPECT_EQ(client.cancel_order_ws(btc_usdt, "42"), c.expected);
    }
}

TEST_F(GateWsOrders, RefusalsBeforeAnythingIsOpenedOrSent) {
    struct Case {
        const char* name;
        MarketKind market;
        bool keyed;
        OrderRequest request;
        std::string error_text;
    };
    const Case cases[] = {
        {"stop order", MarketKind::Spot, true, testing::order_of(OrderType::StopLimit, "1", "100"),
         trigger_not_on_path("Gate.io").to_string()},
        {"futures", MarketKind::UsdMFutures, true, limit("1", "100"),
         ExchangeError::unsupported("Gate's WebSocket order API is wired for spot here; place futures orders over "
                                    "REST (/api/v4/futures/usdt/orders)")
             .to_string()},
        {"reduce-only on spot", MarketKind::Spot, true,
         testing::with(limit("1", "100"), [](OrderRequest& r) { r.reduce_only = true; }),
         unsupported_on_order_path("Gate.io", "reduce_only on a spot order",
                                   "spot holds balances, not positions, and has none to reduce")
             .to_string()},
        {"a spot market buy", MarketKind::Spot, true, market("1"),
         unsupported_on_order_path("Gate.io", "a spot market buy sized in the base asset",
                                   "Gate reads a market buy's amount in the quote currency")
             .to_string()},
        {"no quantity", MarketKind::Spot, true, limit("0", "100"),
         ExchangeError::invalid_order("quantity must be positive").to_string()},
        {"post-only with FOK", MarketKind::Spot, true,
         testing::with(limit("1", "100"),
                       [](OrderRequest& r) {
                           r.post_only = true;
                           r.time_in_force = TimeInForce::Fok;
                       }),
         unsupported_on_order_path("Gate.io", "post_only together with a non-GTC time-in-force",
                                   "`poc` is Gate's post-only and is itself a time-in-force")
             .to_string()},
        {"no credentials", MarketKind::Spot, false, limit("1", "100"),
         ExchangeError::invalid_credentials(kSignedWsNeedsCredentials).to_string()},
        {"a market not routed", MarketKind::Margin, true, limit("1", "100"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gate::GateClient& client = ws_client(c.market, Duration{10, 0}, c.keyed);
        const auto placed = client.place_order_ws(c.request);
        ASSERT_FALSE(placed);
        if (c.error_text.empty()) {
            EXPECT_EQ(placed.error().code(), "unsupported");
        } else {
            EXPECT_EQ(placed.error().to_string(), c.error_text);
        }
        EXPECT_TRUE(connector.connect_urls().empty());
    }
    EXPECT_EQ(ws_client(MarketKind::UsdMFutures).cancel_order_ws(btc_usdt, "1"),
              fail(ExchangeError::unsupported(
                  "Gate's WebSocket order API is wired for spot here; cancel futures orders over REST")));
    EXPECT_EQ(ws_client(MarketKind::Spot, Duration{10, 0}, false).cancel_order_ws(btc_usdt, "1"),
              fail(ExchangeError::invalid_credentials(kSignedWsNeedsCredentials)));
    EXPECT_TRUE(connector.connect_urls().empty());
}

TEST_F(GateWsOrders, ALateReplyIsNeverTakenAndAClosedConnectionIsReopenedWithAFreshLogin) {
    gate::GateClient& client = ws_client(MarketKind::Spot, Duration{0, 1'000'000});
    auto first = testing::GateWsTest::answering();
    EXPECT_EQ(client.cancel_order_ws(btc_usdt, "1"), fail(ExchangeError::timeout()));
    // Request 2's late result, a push and a reply to an id of no one come
    // before request 3's.
    first->on_send([](FakeWsConnection& c, const std::string& text) {
        c.push_text(gate_result("tvex-2", R"({"id":"late"})"));
        c.push_text(R"({"time":1,"channel":"spot.orders","event":"update","result":[]})");
        c.push_text(gate_result("other-3", R"({"id":"stray"})"));
        c.push_text(gate_ack(gate_req_id(text)));
        c.push_text(gate_result(gate_req_id(text), kOpenOrder));
    });
    EXPECT_EQ(client.place_order_ws(limit("0.5", "250")), open_order());

    // The venue closed the connection: the next request opens and logs in
    // anew, with a fresh timestamp.
    first->push_end();
    clock.advance(60'000);
    auto second = replying([](const std::string& id) { return std::vector{gate_result(id, kOpenOrder)}; });
    EXPECT_EQ(client.place_order_ws(limit("0.5", "250")), open_order());
    ASSERT_EQ(second->sent().size(), 2u);
    EXPECT_EQ(second->sent()[0], *client.login_message(4));
    EXPECT_NE(second->sent()[0], first->sent()[0]);
    EXPECT_EQ(gate_req_id(second->sent()[1]), "tvex-5");

    // A refused login fails the request and leaves no connection; the next
    // request logs in afresh.
    second->push_end();
    auto refused = answering(testing::gate_login_refused);
    EXPECT_EQ(client.place_order_ws(limit("0.5", "250")),
              fail(ExchangeError::authentication_failed("Invalid key provided")));
    EXPECT_EQ(refused->sent().size(), 1u);
    EXPECT_TRUE(refused->close_requested());
    auto bare = answering([](const std::string& id) {
        return fmt::format(R"({{"request_id":"{}","header":{{"status":"403"}}}})", id);
    });
    EXPECT_EQ(client.place_order_ws(limit("0.5", "250")),
              fail(ExchangeError::authentication_failed("login refused")));
    EXPECT_EQ(bare->sent().size(), 1u);
    auto third = replying([](const std::string& id) { return std::vector{gate_result(id, kOpenOrder)}; });
    EXPECT_EQ(client.place_order_ws(limit("0.5", "250")), open_order());
    EXPECT_EQ(third->sent().size(), 2u);
    EXPECT_EQ(connector.connections().size(), 5u);
}

// An order connection with no stream on it falls quiet between orders: the
// client's polls make it speak with spot.ping, a live venue answers, and
// the next order goes on the same connection.
TEST_F(GateWsOrders, AQuietOrderConnectionIsPingedAndKept) {
    gate::GateClient& client = ws_client();
    auto connection = connector.prepare();
    connection->on_send([](FakeWsConnection& c, const std::string& text) {
        if (testing::is_gate_login(text)) {
            c.push_text(testing::gate_login_accepted(gate_req_id(text)));
        } else if (text.find(R"("channel":"spot.ping")") != std::string::npos) {
            // The pong of the Spot WebSocket v4 page.
            c.push_text(R"({"time":1545404023,"time_ms":1545404023123,"channel":"spot.pong","event":"","result":null})");
        } else {
            c.push_text(gate_ack(gate_req_id(text)));
            c.push_text(gate_result(gate_req_id(text), kOpenOrder));
        }
    });
    LogCapture logs;
    EXPECT_EQ(client.place_order_ws(limit("0.5", "250")), open_order());
    for (int second = 0; second < 65; ++second) {
        pass(std::chrono::seconds(1));
        EXPECT_TRUE(client.poll_events().empty());
    }
    const auto sent = connection->sent();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string& text) {
        return text.find(R"("channel":"spot.ping")") != std::string::npos;
    }));
    EXPECT_FALSE(connection->close_requested());
    EXPECT_TRUE(logs.events(log_targets::kWsutil).empty());
    EXPECT_EQ(client.place_order_ws(limit("0.5", "250")), open_order());
    EXPECT_EQ(connector.connections().size(), 1u);
}

TEST_F(GateWsOrders, ReplyIdsAreTheCounterIdsThisClientWrote) {
    struct Case {
        const char* name;
        std::string frame;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"a request", R"({"request_id":"tvex-12","header":{}})", "12"},
        {"the login", R"({"request_id":"tvex-login-3"})", "3"},
        {"a result marked not ack", R"({"request_id":"tvex-4","ack":false})", "4"},
        {"an acknowledgement", R"({"request_id":"tvex-4","ack":true})", ""},
        {"an id of someone else", R"({"request_id":"request-1"})", ""},
        {"a prefix without digits", R"({"request_id":"tvex-"})", ""},
        {"a push", R"({"channel":"spot.orders","event":"update"})", std::nullopt},
        {"not JSON", "pong", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gate::reply_id(c.frame), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
