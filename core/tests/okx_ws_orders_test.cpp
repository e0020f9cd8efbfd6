// OKX's WebSocket order API through the fake connector and the scripted
// transport: the frames sent byte for byte (with the instrument's code from
// the instruments list), the reading of replies and legs, the wait, and the
// life of the order connection.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "exchanges/okx/client.hpp"
#include "exchanges/okx/ws_wire.hpp"
#include "exchanges/venue_texts.hpp"
#include "support/okx_ws.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::FakeWsConnection;
using testing::limit;
using testing::market;
using testing::okx_ok;

constexpr std::string_view kInstruments = "/api/v5/public/instruments";
const std::string kSpotInstrument = okx_ok(R"([{"instType":"SPOT","instId":"BTC-USDT","instIdCode":1000}])");

std::string id_of(const std::string& text) { return std::string(*(*json::parse(text))["id"].as_str()); }

// "WS / Place order" reply shapes, around the request's id.
std::string placed(const std::string& id, std::string_view ord_id = "12345689", std::string_view cl_ord_id = "") {
    return fmt::format(
        R"({{"id":"{}","op":"order","data":[{{"clOrdId":"{}","ordId":"{}","tag":"","ts":"1695190491421","sCode":"0","sMsg":""}}],"code":"0","msg":"","inTime":"1695190491421339","outTime":"1695190491423240"}})",
        id, cl_ord_id, ord_id);
}
std::string refused_leg(const std::string& id, std::string_view op) {
    return fmt::format(
        R"({{"id":"{}","op":"{}","data":[{{"clOrdId":"","ordId":"","sCode":"51008","sMsg":"Order failed. Insufficient balance"}}],"code":"1","msg":""}})",
        id, op);
}

class OkxWsOrders : public testing::OkxWsTest {
protected:
    void expect_instruments(std::string_view query = "instType=SPOT&instId=BTC-USDT",
                            std::string_view reply = kSpotInstrument) {
        expect_public(kInstruments, query, reply);
    }
    // The next connection answers the login, then each request with `reply(text)`.
    std::shared_ptr<FakeWsConnection> replying(std::function<std::string(const std::string&)> reply) {
        return answering(testing::kOkxLoginAccepted, std::move(reply));
    }
};

TEST_F(OkxWsOrders, TheFrameOfACancelNamesTheInstrumentByItsCode) {
    okx::OkxClient& client = ws_client();
    expect_instruments();
    auto connection = replying([](const std::string& text) {
        return fmt::format(R"({{"id":"{}","op":"cancel-order","data":[{{"clOrdId":"","ordId":"42","sCode":"0","sMsg":""}}],"code":"0","msg":""}})",
                           id_of(text));
    });
    ASSERT_TRUE(client.cancel_order_ws(btc_usdt, "42"));
    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{std::string(testing::kOkxPrivateUrl)});
    EXPECT_EQ(connection->sent(), (std::vector<std::string>{
                                      *client.login_message(),
                                      R"({"args":[{"instIdCode":1000,"ordId":"42"}],"id":"1","op":"cancel-order"})"}));
}

TEST_F(OkxWsOrders, PlacementFramesAndTheirReplies) {
    struct Case {
        const char* name;
        OrderRequest request;
        std::string instruments;  // the lookup's reply
        std::string frame;        // the request sent, id "1"
        std::string reply;        // the venue's answer
        Result<Order> expected;
    };
    const std::string limit_args = R"("ordType":"limit","px":"100","side":"buy","sz":"1.5","tdMode":"cash")";
    const auto order = [](std::string id, std::optional<std::string> client_id) {
        return Order{std::move(id), std::move(client_id), Symbol::make("BTC", "USDT"), Side::Buy, OrderType::Limit,
                     OrderStatus::New, Decimal::parse("1.5").value(), Decimal(), Decimal::parse("100").value(),
                     std::nullopt};
    };
    const Case cases[] = {
        {"accepted", limit("1.5", "100"), kSpotInstrument,
         fmt::format(R"({{"args":[{{"instIdCode":1000,{}}}],"id":"1","op":"order"}})", limit_args),
         placed("1", "12345689", "b15"), order("12345689", "b15")},
        {"no code from the venue: the instrument id", limit("1.5", "100"), okx_ok(R"([{"instId":"BTC-USDT"}])"),
         fmt::format(R"({{"args":[{{"instId":"BTC-USDT",{}}}],"id":"1","op":"order"}})", limit_args),
         placed("1"), order("12345689", std::nullopt)},
        {"a code given as text", limit("1.5", "100"), okx_ok(R"([{"instIdCode":"77"}])"),
         fmt::format(R"({{"args":[{{"instIdCode":77,{}}}],"id":"1","op":"order"}})", limit_args), placed("1"),
         order("12345689", std::nullopt)},
        {"a spot market buy is sized in the base asset", market("2"), kSpotInstrument,
         R"({"args":[{"instIdCode":1000,"ordType":"market","side":"buy","sz":"2","tdMode":"cash","tgtCcy":"base_ccy"}],"id":"1","op":"order"})",
         R"({"id":"1","op":"order","code":"1","msg":"","data":[{"ordId":"","sCode":"51008","sMsg":"Order failed. Insufficient balance"}]})",
         fail(ExchangeError::order_rejected("51008", "Order failed. Insufficient balance"))},
        {"a refused request", limit("1.5", "100"), kSpotInstrument,
         fmt::format(R"({{"args":[{{"instIdCode":1000,{}}}],"id":"1","op":"order"}})", limit_args),
         R"({"id":"1","op":"order","code":"60013","msg":"Invalid args","data":[]})",
         fail(ExchangeError::order_rejected("60013", "Invalid args"))},
        {"code 1 without legs", limit("1.5", "100"), kSpotInstrument,
         fmt::format(R"({{"args":[{{"instIdCode":1000,{}}}],"id":"1","op":"order"}})", limit_args),
         R"({"id":"1","op":"order","code":"1","msg":"ab","data":[]})", fail(ExchangeError::order_rejected("1", "ab"))},
        {"a code that is a number, no message", limit("1.5", "100"), kSpotInstrument,
         fmt::format(R"({{"args":[{{"instIdCode":1000,{}}}],"id":"1","op":"order"}})", limit_args),
         R"({"id":"1","code":0})", fail(ExchangeError::order_rejected("1", ""))},
        {"accepted with no leg", limit("1.5", "100"), kSpotInstrument,
         fmt::format(R"({{"args":[{{"instIdCode":1000,{}}}],"id":"1","op":"order"}})", limit_args),
         R"({"id":"1","op":"order","code":"0","msg":"","data":[]})",
         fail(ExchangeError::venue("empty", "empty order response"))},
        {"a leg the venue refused under code 0", limit("1.5", "100"), kSpotInstrument,
         fmt::format(R"({{"args":[{{"instIdCode":1000,{}}}],"id":"1","op":"order"}})", limit_args),
         R"({"id":"1","op":"order","code":"0","msg":"","data":[{"sCode":"51121","sMsg":"lot size"}]})",
         fail(ExchangeError::order_rejected("51121", "lot size"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& client = ws_client();
        expect_public(kInstruments, "instType=SPOT&instId=BTC-USDT", c.instruments);
        auto connection = replying([reply = c.reply](const std::string&) { return reply; });
        EXPECT_EQ(client.place_order_ws(c.request), c.expected);
        EXPECT_EQ(connection->sent(), (std::vector<std::string>{*client.login_message(), c.frame}));
    }
}

TEST_F(OkxWsOrders, ACancelReadsItsLeg) {
    struct Case {
        const char* name;
        std::string reply;
        Result<void> expected;
    };
    const Case cases[] = {
        {"accepted",
         R"({"id":"1","op":"cancel-order","code":"0","msg":"","data":[{"ordId":"42","sCode":"0","sMsg":""}]})", {}},
        {"refused leg under code 1", refused_leg("1", "cancel-order"),
         fail(ExchangeError::order_rejected("51008", "Order failed. Insufficient balance"))},
        {"refused leg under code 0",
         R"({"id":"1","op":"cancel-order","code":"0","msg":"","data":[{"ordId":"42","sCode":"51400","sMsg":"Cancellation failed"}]})",
         fail(ExchangeError::order_rejected("51400", "Cancellation failed"))},
        {"no leg", R"({"id":"1","op":"cancel-order","code":"0","msg":"","data":[]})",
         fail(ExchangeError::deserialization("batch cancel reply has no entry for order 42"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& client = ws_client();
        expect_instruments();
        replying([reply = c.reply](const std::string&) { return reply; });
        EXPECT_EQ(client.cancel_order_ws(btc_usdt, "42"), c.expected);
    }
}

TEST_F(OkxWsOrders, RefusalsBeforeAnythingIsSentOrOpened) {
    struct Case {
        const char* name;
        MarketKind market;
        bool keyed;
        OrderRequest request;
        std::string error_text;
    };
    const Case cases[] = {
        {"stop order", MarketKind::Spot, false, testing::order_of(OrderType::StopLimit, "1", "100"),
         trigger_not_on_path("OKX").to_string()},
        {"reduce-only on spot", MarketKind::Spot, true, testing::with(limit("1", "100"), [](OrderRequest& r) {
             r.reduce_only = true;
         }),
         okx::reduce_only_on_spot().to_string()},
        {"no quantity", MarketKind::Spot, true, limit("0", "100"),
         ExchangeError::invalid_order("quantity must be positive").to_string()},
        {"no credentials", MarketKind::Spot, false, limit("1", "100"),
         ExchangeError::invalid_credentials("signed WebSocket requires credentials").to_string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& client = ws_client(c.market, false, Duration{10, 0}, c.keyed);
        const auto placed = client.place_order_ws(c.request);
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error().to_string(), c.error_text);
        EXPECT_TRUE(connector.connect_urls().empty());
    }
    EXPECT_EQ(ws_client(MarketKind::Spot, false, Duration{10, 0}, false).cancel_order_ws(btc_usdt, "1"),
              fail(ExchangeError::invalid_credentials("signed WebSocket requires credentials")));
    EXPECT_TRUE(script.received().empty());
}

TEST_F(OkxWsOrders, OneLookupServesAnInstrumentAndADemoClientAsksTheDemoService) {
    okx::OkxClient& client = ws_client(MarketKind::UsdMFutures, true);
    // Demo trading numbers instruments apart: the lookup is marked as demo.
    HttpRequest lookup = testing::okx_public(kInstruments, "instType=SWAP&instId=BTC-USDT-SWAP");
    lookup.with_header("x-simulated-trading", "1");
    script.expect(lookup, testing::http_reply(200, okx_ok(R"([{"instIdCode":2021032601102994}])")));
    auto connection = replying([](const std::string& text) { return placed(id_of(text)); });
    ASSERT_TRUE(client.place_order_ws(limit("1", "100")));
    ASSERT_TRUE(client.cancel_order_ws(btc_usdt, "12345689"));
    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{"wss://wspap.okx.com:8443/ws/v5/private"});
    ASSERT_EQ(connection->sent().size(), 3u);
    EXPECT_EQ(connection->sent()[1],
              R"({"args":[{"instIdCode":2021032601102994,"ordType":"limit","px":"100","side":"buy","sz":"1","tdMode":"cross"}],"id":"1","op":"order"})");
    EXPECT_EQ(connection->sent()[2],
              R"({"args":[{"instIdCode":2021032601102994,"ordId":"12345689"}],"id":"2","op":"cancel-order"})");
}

TEST_F(OkxWsOrders, ALateReplyIsSkippedAndAClosedConnectionIsReopenedWithAFreshLogin) {
    okx::OkxClient& client = ws_client(MarketKind::Spot, false, Duration{0, 1'000'000});
    expect_instruments();
    auto first = answering();
    EXPECT_EQ(client.cancel_order_ws(btc_usdt, "1"), fail(ExchangeError::timeout()));
    // The late answer to request 1 and a stray error come before request 2's.
    first->on_send([](FakeWsConnection& c, const std::string& text) {
        c.push_text(placed("1", "late"));
        c.push_text(R"({"event":"error","code":"60012","msg":"Invalid request"})");
        c.push_text(placed(id_of(text), "current"));
    });
    const auto current = client.place_order_ws(limit("1.5", "100"));
    ASSERT_TRUE(current) << current.error().to_string();
    EXPECT_EQ(current->id, "current");

    // The venue closed the idle connection: the next request opens and logs
    // in anew, with a fresh timestamp.
    first->push_end();
    clock.advance(60'000);
    auto second = replying([](const std::string& text) { return placed(id_of(text), "after"); });
    const auto after = client.place_order_ws(limit("1.5", "100"));
    ASSERT_TRUE(after) << after.error().to_string();
    EXPECT_EQ(after->id, "after");
    ASSERT_EQ(second->sent().size(), 2u);
    EXPECT_EQ(second->sent()[0], *client.login_message());
    EXPECT_NE(second->sent()[0], first->sent()[0]);
    EXPECT_EQ(id_of(second->sent()[1]), "3");

    // A refused login fails the request and leaves no connection.
    first.reset();
    second->push_end();
    auto refused = answering(testing::kOkxLoginRefused);
    EXPECT_EQ(client.place_order_ws(limit("1.5", "100")), fail(ExchangeError::authentication_failed("Login failed.")));
    EXPECT_EQ(refused->sent().size(), 1u);
}

TEST_F(OkxWsOrders, TheOrderConnectionAndThePrivateStreamAreApart) {
    okx::OkxClient& client = ws_client();
    expect_instruments();
    auto orders = replying([](const std::string& text) { return placed(id_of(text)); });
    ASSERT_TRUE(client.place_order_ws(limit("1.5", "100")));
    auto stream = answering();
    ASSERT_TRUE(client.subscribe_user_data());
    ASSERT_TRUE(client.place_order_ws(limit("1.5", "100")));
    EXPECT_EQ(orders->sent().size(), 3u);
    EXPECT_EQ(stream->sent().size(), 2u);
    // Order pushes on the order connection never reach poll_events.
    orders->push_text(R"({"arg":{"channel":"orders"},"data":[{"instId":"BTC-USDT","ordId":"1","side":"buy","ordType":"limit","state":"live","sz":"1"}]})");
    EXPECT_TRUE(client.poll_events().empty());
}

}  // namespace
}  // namespace tolvan
