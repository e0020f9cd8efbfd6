// Kraken's spot WebSocket v2 order API through the fake connector and the
// scripted transport: the frames sent byte for byte, the token's life under
// the fixed clock, the reading of replies, the wait, and the refusals that
// send nothing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "exchanges/helpers.hpp"
#include "exchanges/kraken/client.hpp"
#include "exchanges/kraken/ws_wire.hpp"
#include "support/kraken_ws.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::FakeWsConnection;
using testing::kKrakenSpotPrivateUrl;
using testing::limit;
using testing::market;
using testing::token_reply;
using testing::with;

std::uint64_t req_id_of(const std::string& text) { return *(*json::parse(text))["req_id"].as_u64(); }

// The add_order page's reply shape around `req_id`.
std::string added(std::uint64_t req_id, std::string_view order_id = "OPS23M-VS41G-DDE5Z2") {
    return fmt::format(
        R"({{"method":"add_order","req_id":{},"result":{{"order_id":"{}"}},"success":true,"time_in":"2023-09-21T14:15:07.197274Z","time_out":"2023-09-21T14:15:07.205301Z"}})",
        req_id, order_id);
}
const std::string kHeartbeat = R"({"channel":"heartbeat"})";
const std::string kStatus =
    R"({"channel":"status","data":[{"api_version":"v2","connection_id":12393906104898154338,"system":"online","version":"2.0.4"}],"type":"update"})";

class KrakenWsOrders : public testing::KrakenWsTest {
protected:
    // The next connection answers each request with `reply(text)`.
    std::shared_ptr<FakeWsConnection> replying(std::function<std::string(const std::string&)> reply) {
        auto connection = connector.prepare();
        connection->on_send([reply = std::move(reply)](FakeWsConnection& c, const std::string& text) {
            if (std::string answer = reply(text); !answer.empty()) c.push_text(answer);
        });
        return connection;
    }
    std::shared_ptr<FakeWsConnection> accepting() {
        return replying([](const std::string& text) { return added(req_id_of(text)); });
    }
};

TEST_F(KrakenWsOrders, AddOrderFramesAreSortedAndCarryExactDecimals) {
    struct Case {
        const char* name;
        OrderRequest request;
        std::string params;  // without the token
        std::string reply;   // for req_id 1
        Result<Order> expected;
    };
    const auto order = [](const OrderRequest& r, std::string id) {
        return Order{std::move(id),   r.client_order_id, r.symbol,   r.side, r.order_type, OrderStatus::New,
                     r.quantity,      Decimal(),         r.price,    std::nullopt};
    };
    const OrderRequest exact = with(limit("0.1", "12345.678901234567890123"), [](OrderRequest& r) {
        r.client_order_id = "my-\"id\"";
    });
    const OrderRequest ioc = with(limit("2", "100", Side::Sell), [](OrderRequest& r) { r.time_in_force = TimeInForce::Ioc; });
    const OrderRequest priced_market = with(market("1.50"), [](OrderRequest& r) { r.price = dec("99.5"); });
    const Case cases[] = {
        {"a limit buy with a client id, quantity and price exact", exact,
         R"("cl_ord_id":"my-\"id\"","limit_price":12345.678901234567890123,"order_qty":0.1,"order_type":"limit","side":"buy","symbol":"BTC/USDT")",
         added(1), order(exact, "OPS23M-VS41G-DDE5Z2")},
        {"an IOC sell", ioc,
         R"("limit_price":100,"order_qty":2,"order_type":"limit","side":"sell","symbol":"BTC/USDT","time_in_force":"ioc")",
         added(1, "O2"), order(ioc, "O2")},
        {"a market order carrying a price sends it", priced_market,
         R"("limit_price":99.5,"order_qty":1.50,"order_type":"market","side":"buy","symbol":"BTC/USDT")",
         added(1, "O3"), order(priced_market, "O3")},
        {"success without result: no id", market("1"),
         R"("order_qty":1,"order_type":"market","side":"buy","symbol":"BTC/USDT")",
         R"({"method":"add_order","req_id":1,"success":true})", order(market("1"), "")},
        {"refused with the venue's text", market("1"),
         R"("order_qty":1,"order_type":"market","side":"buy","symbol":"BTC/USDT")",
         R"({"error":"EOrder:Insufficient funds","method":"add_order","req_id":1,"success":false,"time_in":"2023-09-21T14:15:07.197274Z","time_out":"2023-09-21T14:15:07.205301Z"})",
         fail(ExchangeError::order_rejected("ws", "EOrder:Insufficient funds"))},
        {"refused without a text", market("1"),
         R"("order_qty":1,"order_type":"market","side":"buy","symbol":"BTC/USDT")",
         R"({"method":"add_order","req_id":1})", fail(ExchangeError::order_rejected("ws", "order rejected"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWsConnector fresh;
        connector = fresh;
        kraken::KrakenClient& client = ws_client();
        expect_token(kNow, token_reply("WS-TOKEN"));
        auto connection = replying([reply = c.reply](const std::string&) { return reply; });
        EXPECT_EQ(client.place_order_ws(c.request), c.expected);
        EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{std::string(kKrakenSpotPrivateUrl)});
        EXPECT_EQ(connection->sent(),
                  std::vector<std::string>{fmt::format(
                      R"({{"method":"add_order","params":{{{},"token":"WS-TOKEN"}},"req_id":1}})", c.params)});
        EXPECT_EQ(script.pending(), 0U);
    }
}

TEST_F(KrakenWsOrders, ACancelSendsTheIdInAnArrayWhateverTheSymbol) {
    kraken::KrakenClient& client = ws_client();
    expect_token(kNow, token_reply("T"));
    auto connection = replying([](const std::string& text) {
        return fmt::format(R"({{"method":"cancel_order","req_id":{},"result":{{"order_id":"OA"}},"success":true}})",
                           req_id_of(text));
    });
    ASSERT_TRUE(client.cancel_order_ws(Symbol::make("ETH", "EUR"), "OA"));
    connection->on_send([](FakeWsConnection& c, const std::string& text) {
        c.push_text(fmt::format(R"({{"error":"EOrder:Unknown order","method":"cancel_order","req_id":{},"success":false}})",
                                req_id_of(text)));
    });
    EXPECT_EQ(client.cancel_order_ws(btc_usd, "OB"),
              fail(ExchangeError::order_rejected("ws", "EOrder:Unknown order")));
    EXPECT_EQ(connection->sent(),
              (std::vector<std::string>{R"({"method":"cancel_order","params":{"order_id":["OA"],"token":"T"},"req_id":1})",
                                        R"({"method":"cancel_order","params":{"order_id":["OB"],"token":"T"},"req_id":2})"}));
}

TEST_F(KrakenWsOrders, RepliesAreMatchedByReqIdPassingOverEverythingElse) {
    // A short wait: the first request gives up, the second finds its reply
    // already waiting.
    kraken::KrakenClient& client = ws_client(MarketKind::Spot, Duration{0, 20'000'000});
    expect_token(kNow, token_reply("T"));
    auto connection = connector.prepare();
    // The first request goes unanswered; its late reply arrives before the
    // second's, between status and heartbeat frames.
    connection->on_send([](FakeWsConnection& c, const std::string& text) {
        if (req_id_of(text) != 2) return;
        c.push_text(kStatus);
        c.push_text(added(1, "LATE"));
        c.push_text(kHeartbeat);
        c.push_text(R"({"method":"add_order","req_id":"2","success":true,"result":{"order_id":"TEXT-ID"}})");
        c.push_text(added(2, "SECOND"));
    });
    EXPECT_EQ(client.place_order_ws(market("1")), fail(ExchangeError::timeout()));
    auto second = client.place_order_ws(market("1"));
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(second->id, "SECOND");
    EXPECT_EQ(connector.connect_urls().size(), 1U);
}

TEST_F(KrakenWsOrders, TheTokenLivesItsLifetimeAndAnEndedConnectionIsReopened) {
    kraken::KrakenClient& client = ws_client();
    expect_token(kNow, token_reply("T1"));
    auto first = accepting();
    ASSERT_TRUE(client.place_order_ws(market("1")));
    // Within the lifetime (900 s): the same token and connection.
    clock.advance(899'999);
    ASSERT_TRUE(client.place_order_ws(market("1")));
    EXPECT_EQ(connector.connect_urls().size(), 1U);
    // At its end: a new token on a new connection.
    clock.advance(1);
    expect_token(kNow + 900'000, token_reply("T2", R"(,"expires":1.5)"));
    auto second = accepting();
    ASSERT_TRUE(client.place_order_ws(market("1")));
    EXPECT_TRUE(first->close_requested());
    EXPECT_NE(second->sent().at(0).find(R"("token":"T2")"), std::string::npos);
    // A fractional "expires" is the default 15 minutes.
    clock.advance(899'999);
    ASSERT_TRUE(client.place_order_ws(market("1")));
    EXPECT_EQ(connector.connect_urls().size(), 2U);
    // The peer ends the connection: the next request opens another, with a
    // fresh token.
    second->push_end();
    expect_token(kNow + 1'799'999, token_reply("T3", ""));
    auto third = accepting();
    ASSERT_TRUE(client.place_order_ws(market("1")));
    EXPECT_EQ(connector.connect_urls().size(), 3U);
    EXPECT_NE(third->sent().at(0).find(R"("token":"T3")"), std::string::npos);
    EXPECT_EQ(script.pending(), 0U);
}

TEST_F(KrakenWsOrders, ANegativeLifetimeFetchesANewTokenForEveryRequest) {
    kraken::KrakenClient& client = ws_client();
    expect_token(kNow, token_reply("T1", R"(,"expires":-1)"));
    accepting();
    ASSERT_TRUE(client.place_order_ws(market("1")));
    expect_token(kNow + 1, token_reply("T2"));
    accepting();
    ASSERT_TRUE(client.place_order_ws(market("1")));
    EXPECT_EQ(connector.connect_urls().size(), 2U);
}

TEST_F(KrakenWsOrders, RefusalsSendNothing) {
    struct Case {
        const char* name;
        MarketKind market;
        PositionMode mode;
        OrderRequest request;
        std::optional<std::string> token_body;  // a token request is made
        bool connector_installed;
        Result<Order> expected;
    };
    const ExchangeError futures_refusal = ExchangeError::unsupported(
        "Kraken Futures exposes a separate WebSocket order feed (challenge/response auth on futures.kraken.com); "
        "the spot v2 order API is not available for the futures client");
    const auto stp = [](OrderRequest& r) { r.stp = SelfTradePrevention::ExpireTaker; };
    const std::string spaces27(27, ' ');
    const Case cases[] = {
        {"a stop", MarketKind::UsdMFutures, PositionMode::OneWay,
         with(limit("1", "2"), [](OrderRequest& r) { r.order_type = OrderType::StopLimit; }), std::nullopt, true,
         fail(ExchangeError::unsupported(
             "Kraken: trigger (stop) orders are not implemented on this path;                  sending one without "
             "its trigger price would execute immediately                  instead of resting"))},
        {"reduce-only on spot", MarketKind::Spot, PositionMode::OneWay,
         with(limit("1", "2"), [](OrderRequest& r) { r.reduce_only = true; }), std::nullopt, true,
         fail(unsupported_on_order_path("Kraken", "reduce_only on a spot order",
                                        "spot holds balances, not positions, and has none to reduce"))},
        {"a hedge-mode futures client", MarketKind::UsdMFutures, PositionMode::Hedge, limit("1", "2"), std::nullopt,
         true,
         fail(ExchangeError::unsupported("Kraken Futures is one-way only; PositionMode::Hedge cannot be" + spaces27 +
                                         "expressed on its orders"))},
        {"self-trade prevention", MarketKind::Spot, PositionMode::OneWay, with(limit("1", "2"), stp), std::nullopt,
         true,
         fail(unsupported_on_order_path("Kraken", "a self-trade-prevention policy",
                                        "Kraken's order APIs carry no STP field"))},
        {"post-only", MarketKind::Spot, PositionMode::OneWay,
         with(limit("1", "2"), [](OrderRequest& r) { r.post_only = true; }), std::nullopt, true,
         fail(ExchangeError::unsupported("Kraken: post-only is not wired on the v2 WebSocket order" + spaces27 +
                                         "API; place post-only orders over REST (/0/private/AddOrder)"))},
        {"zero quantity", MarketKind::Spot, PositionMode::OneWay, limit("0", "2"), std::nullopt, true,
         fail(ExchangeError::invalid_order("quantity must be positive"))},
        {"limit without price", MarketKind::Spot, PositionMode::OneWay,
         with(limit("1", "2"), [](OrderRequest& r) { r.price.reset(); }), std::nullopt, true,
         fail(ExchangeError::invalid_order("limit order requires a price"))},
        {"negative price", MarketKind::Spot, PositionMode::OneWay, limit("1", "-2"), std::nullopt, true,
         fail(ExchangeError::invalid_order("price must be positive"))},
        {"FOK", MarketKind::Spot, PositionMode::OneWay,
         with(limit("1", "2"), [](OrderRequest& r) { r.time_in_force = TimeInForce::Fok; }), std::nullopt, true,
         fail(unsupported_on_order_path("Kraken", "a FOK time-in-force", "Kraken's timeinforce is GTC, IOC or GTD"))},
        {"a valid order of a futures client", MarketKind::UsdMFutures, PositionMode::OneWay, limit("1", "2"),
         std::nullopt, true, fail(futures_refusal)},
        {"margin is not routed", MarketKind::Margin, PositionMode::OneWay, limit("1", "2"), std::nullopt, true,
         fail(ExchangeError::unsupported(
             "Kraken: the margin market is not routed by this client; the request would reach                  a "
             "different market than the one asked for"))},
        {"a token reply without token", MarketKind::Spot, PositionMode::OneWay, limit("1", "2"),
         R"({"error":[],"result":{"expires":900}})", true,
         fail(ExchangeError::deserialization("missing WebSockets token"))},
        {"no connector", MarketKind::Spot, PositionMode::OneWay, limit("1", "2"), token_reply("T"), false,
         fail(ExchangeError::not_connected())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWsConnector fresh;
        connector = fresh;
        kraken::KrakenClient& client = ws_client(c.market, Duration{10, 0}, kApiSecret, c.mode);
        if (!c.connector_installed) client.with_ws_connector(nullptr);
        if (c.token_body) expect_token(kNow, *c.token_body);
        EXPECT_EQ(client.place_order_ws(c.request), c.expected);
        EXPECT_TRUE(connector.connect_urls().empty());
        EXPECT_EQ(script.pending(), 0U);
        if (c.market != MarketKind::Spot) {
            EXPECT_EQ(client.cancel_order_ws(btc_usd, "O1"),
                      fail(c.market == MarketKind::Margin ? c.expected.error() : futures_refusal));
            EXPECT_TRUE(connector.connect_urls().empty());
        }
    }
}

TEST(KrakenWsWire, OrderRepliesAreKnownByTheirReqId) {
    struct Case {
        const char* name;
        std::string frame;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"an integer", R"({"method":"add_order","req_id":42,"success":true})", "42"},
        {"a text", R"({"req_id":"42"})", ""},
        {"a negative", R"({"req_id":-1})", ""},
        {"none", R"({"channel":"heartbeat"})", std::nullopt},
        {"not JSON", "pong", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kraken::order_reply_id(c.frame), c.expected);
    }
    EXPECT_EQ(kraken::futures_private_reply_id(R"({"event":"challenge","message":"x"})"), "challenge");
    EXPECT_EQ(kraken::futures_private_reply_id(R"({"event":"error","message":"x"})"), "challenge");
    EXPECT_EQ(kraken::futures_private_reply_id(R"({"event":"subscribed","feed":"balances"})"), std::nullopt);
    EXPECT_EQ(kraken::futures_private_reply_id(R"({"feed":"balances"})"), std::nullopt);
}

}  // namespace
}  // namespace tolvan
