// Orders over Binance's WebSocket API through the fake connector: the
// venue's published signing example, request texts byte for byte, reply
// handling, and the request helper's guarantees as the client sees them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exchanges/binance/client.hpp"
#include "exchanges/binance/ws_api.hpp"
#include "signing.hpp"
#include "support/binance_ws.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using testing::example_credentials;
using testing::FakeWsConnection;
using testing::FakeWsConnector;
using testing::kExampleApiKey;
using testing::kExampleApiSecret;

const Symbol kBtcUsdt = Symbol::make("BTC", "USDT");

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

OrderRequest order(std::string_view quantity, std::optional<std::string_view> price = std::nullopt,
                   Side side = Side::Buy) {
    OrderRequest r;
    r.symbol = Symbol::make("BTC", "USDT");
    r.quantity = dec(quantity);
    if (price) {
        r.price = dec(*price);
        r.order_type = OrderType::Limit;
    }
    r.side = side;
    return r;
}
template <class F>
OrderRequest with(OrderRequest r, F change) {
    change(r);
    return r;
}

// A reply to the request `text`, built by `body` from its id.
using Answer = std::function<std::string(std::uint64_t id)>;
std::uint64_t id_of(const std::string& text) { return *json::parse(text)->get("id")->as_u64(); }

std::string placed_reply(std::uint64_t id) {
    return fmt::format(
        R"({{"id":{},"status":200,"result":{{"symbol":"BTCUSDT","orderId":28,"clientOrderId":"6gCrw2kRUAF9CvJDGP16IP","price":"100.00000000","origQty":"1.50000000","executedQty":"0.50000000","cummulativeQuoteQty":"50.00000000","status":"PARTIALLY_FILLED","type":"LIMIT","side":"BUY"}},"rateLimits":[]}})",
        id);
}

class BinanceWsOrders : public testing::BinanceWsTest {
protected:
    binance::BinanceClient& make(MarketKind market = MarketKind::Spot, bool with_connector = true,
                        Duration timeout = Duration{10, 0}) {
        ConnectOptions options;
        options.market = market;
        options.timeout = timeout;
        return client_for(options, true, with_connector);
    }
    // The next connection answers each request with the next answer.
    std::shared_ptr<FakeWsConnection> answering(std::vector<Answer> answers) {
        auto connection = connector.prepare();
        auto left = std::make_shared<std::vector<Answer>>(std::move(answers));
        connection->on_send([left](FakeWsConnection& c, const std::string& text) {
            if (left->empty()) return;
            c.push_text(left->front()(id_of(text)));
            left->erase(left->begin());
        });
        return connection;
    }
};

TEST(BinanceWsSigning, ThePublishedWebSocketExampleReproduces) {
    // From Binance's WebSocket API signing example (HMAC): the parameters in
    // any order, sorted and joined, give the published signature.
    binance::Params params = {{"symbol", "BTCUSDT"},        {"side", "SELL"},      {"type", "LIMIT"},
                              {"timeInForce", "GTC"},       {"quantity", "0.01000000"}, {"price", "52000.00"},
                              {"recvWindow", "100"}};
    const auto payload = binance::ws_signing_payload(std::move(params), kExampleApiKey, 1645423376532);
    EXPECT_EQ(payload.text,
              "apiKey=vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A&price=52000.00"
              "&quantity=0.01000000&recvWindow=100&side=SELL&symbol=BTCUSDT&timeInForce=GTC"
              "&timestamp=1645423376532&type=LIMIT");
    EXPECT_EQ(hmac_sha256_hex(kExampleApiSecret, payload.text),
              "aa1b5712c094bc4e57c05a1a5c1fd8d88dcd628338ea863fec7b88e59fe2db24");
}

TEST(BinanceWsSigning, SortingIsByteOrderAndKeepsEqualNamesInOrder) {
    const auto payload = binance::ws_signing_payload({{"b", "1"}, {"a", "2"}, {"B", "3"}, {"b", "4"}, {"ab", "5"}},
                                                     "K", 7);
    EXPECT_EQ(payload.text, "B=3&a=2&ab=5&apiKey=K&b=1&b=4&timestamp=7");
}

TEST_F(BinanceWsOrders, RequestsAreSignedAndWrittenByteForByte) {
    struct Case {
        const char* name;
        MarketKind market;
        bool cancel;
        OrderRequest order;
        std::string url;
        std::string sent;
    };
    const OrderRequest limit_buy = order("1.50", "100.0");
    const OrderRequest post_only = with(order("1.5", "100", Side::Sell), [](OrderRequest& r) {
        r.client_order_id = R"(x&y="z")";
        r.post_only = true;
    });
    const OrderRequest reduce = with(order("2", std::nullopt, Side::Sell), [](OrderRequest& r) { r.reduce_only = true; });
    // Signatures by Python's hmac over the sorted pairs.
    const Case cases[] = {
        {"spot limit buy", MarketKind::Spot, false, limit_buy, "wss://ws-api.binance.com:443/ws-api/v3",
         fmt::format(R"({{"id":1,"method":"order.place","params":{{"apiKey":"{}","newOrderRespType":"RESULT",)"
                     R"("price":"100","quantity":"1.5","side":"BUY",)"
                     R"("signature":"5e688c5d97772ea832bc4547d1458f6c6be417a70b0afce31af6671c229dc039",)"
                     R"("symbol":"BTCUSDT","timeInForce":"GTC","timestamp":"1499827319559","type":"LIMIT"}}}})",
                     kExampleApiKey)},
        // The client order id goes unescaped into the signed text and
        // JSON-escaped into the message; post-only takes no timeInForce.
        {"spot post-only sell", MarketKind::Spot, false, post_only, "wss://ws-api.binance.com:443/ws-api/v3",
         fmt::format(R"({{"id":1,"method":"order.place","params":{{"apiKey":"{}","newClientOrderId":"x&y=\"z\"",)"
                     R"("newOrderRespType":"RESULT","price":"100","quantity":"1.5","side":"SELL",)"
                     R"("signature":"eeb385e012bc7bf4abf421bf1ea81fdc13b10ca4b5910b57d8656f76e5a79467",)"
                     R"("symbol":"BTCUSDT","timestamp":"1499827319559","type":"LIMIT_MAKER"}}}})",
                     kExampleApiKey)},
        {"USD-M reduce-only market sell", MarketKind::UsdMFutures, false, reduce, "wss://ws-fapi.binance.com/ws-fapi/v1",
         fmt::format(R"({{"id":1,"method":"order.place","params":{{"apiKey":"{}","quantity":"2","reduceOnly":"true",)"
                     R"("side":"SELL","signature":"f7c93f763e648cdf39beda2bd45798df27cccaf4d12590827ab24cef0808f486",)"
                     R"("symbol":"BTCUSDT","timestamp":"1499827319559","type":"MARKET"}}}})",
                     kExampleApiKey)},
        // An order id that is no number goes out unchanged.
        {"cancel", MarketKind::Spot, true, {}, "wss://ws-api.binance.com:443/ws-api/v3",
         fmt::format(R"({{"id":1,"method":"order.cancel","params":{{"apiKey":"{}","orderId":"abc-1",)"
                     R"("signature":"9220c3b007d31b4fc1e735e97b85b1a01bb0c200b046990fc22ce785b8f766c2",)"
                     R"("symbol":"BTCUSDT","timestamp":"1499827319559"}}}})",
                     kExampleApiKey)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector = FakeWsConnector();
        binance::BinanceClient& client = make(c.market);
        auto connection = answering({placed_reply});
        if (c.cancel) {
            EXPECT_TRUE(client.cancel_order_ws(kBtcUsdt, "abc-1"));
        } else {
            EXPECT_TRUE(client.place_order_ws(c.order));
        }
        EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{c.url});
        EXPECT_EQ(connection->sent(), std::vector<std::string>{c.sent});
    }
}

TEST_F(BinanceWsOrders, RepliesBecomeOrdersOrRejections) {
    const OrderRequest buy = order("1.5", "100");
    binance::BinanceClient& client = make();
    answering({
        placed_reply,
        [](std::uint64_t id) { return fmt::format(R"({{"id":{},"status":403}})", id); },
        [](std::uint64_t id) { return fmt::format(R"({{"id":{},"status":200}})", id); },
        [](std::uint64_t id) { return fmt::format(R"({{"id":{},"status":200}})", id); },
        [](std::uint64_t id) { return fmt::format(R"({{"id":{},"status":200,"result":{{"orderId":1}}}})", id); },
    });

    EXPECT_EQ(client.place_order_ws(buy),
              (Order{"28", "6gCrw2kRUAF9CvJDGP16IP", kBtcUsdt, Side::Buy, OrderType::Limit, OrderStatus::PartiallyFilled,
                     dec("1.50000000"), dec("0.50000000"), dec("100.00000000"), dec("100")}));
    EXPECT_EQ(client.cancel_order_ws(kBtcUsdt, "1"), fail(ExchangeError::order_rejected("403", "")));
    // A success without a result is no order, but a fine cancel.
    const auto empty = client.place_order_ws(buy);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), ExchangeError::Kind::Deserialization);
    EXPECT_TRUE(client.cancel_order_ws(kBtcUsdt, "1"));
    const auto partial = client.place_order_ws(buy);
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().kind(), ExchangeError::Kind::Deserialization);
    // One connection served them all, with counted ids.
    EXPECT_EQ(connector.connections().size(), 1u);
    EXPECT_EQ(client_->poll_events().size(), 0u);
}

TEST_F(BinanceWsOrders, UsdMStopOrdersUseTheAlgoOrderMethod) {
    // USD-M's WebSocket API places conditional orders with algoOrder.place
    // ("New Algo Order"); signature by Python's hmac over the sorted pairs.
    const OrderRequest stop = with(order("2", std::nullopt, Side::Sell), [](OrderRequest& r) {
        r.order_type = OrderType::StopMarket;
        r.stop_price = Decimal::parse("29000").value();
        r.reduce_only = true;
    });
    binance::BinanceClient& client = make(MarketKind::UsdMFutures);
    auto connection = answering({[](std::uint64_t id) {
        return fmt::format(
            R"({{"id":{},"status":200,"result":{{"algoId":2146761,"clientAlgoId":"c1","algoType":"CONDITIONAL",)"
            R"("orderType":"STOP_MARKET","symbol":"BTCUSDT","side":"SELL","quantity":"2","algoStatus":"NEW",)"
            R"("triggerPrice":"29000","price":"0"}}}})",
            id);
    }});
    EXPECT_EQ(client.place_order_ws(stop), (Order{"2146761", "c1", kBtcUsdt, Side::Sell, OrderType::StopMarket,
                                                  OrderStatus::New, dec("2"), Decimal(), std::nullopt, std::nullopt}));
    EXPECT_EQ(connection->sent(),
              std::vector<std::string>{fmt::format(
                  R"({{"id":1,"method":"algoOrder.place","params":{{"algoType":"CONDITIONAL","apiKey":"{}",)"
                  R"("newOrderRespType":"RESULT","quantity":"2","reduceOnly":"true","side":"SELL",)"
                  R"("signature":"4df620945c6bd41dc6b1e30a7728811cb170c354d708a45349bb8ae678cff2c9",)"
                  R"("symbol":"BTCUSDT","timestamp":"1499827319559","triggerPrice":"29000","type":"STOP_MARKET"}}}})",
                  kExampleApiKey)});
}

TEST_F(BinanceWsOrders, UsdMCancelsAnIdTheOrderMethodDoesNotKnowWithTheAlgoOrderMethod) {
    // "Cancel Algo Order" (WebSocket API): algoOrder.cancel with algoId, as
    // its request example spells it. Signatures by Python's hmac over the
    // sorted pairs.
    const std::string order_cancel = fmt::format(
        R"({{"id":1,"method":"order.cancel","params":{{"apiKey":"{}","orderId":"2146760",)"
        R"("signature":"3359ae35c18d8e18209617af83e3cb90e8f255f6710af08b5829a9cca91c01cd",)"
        R"("symbol":"BTCUSDT","timestamp":"1499827319559"}}}})",
        kExampleApiKey);
    const std::string algo_cancel = fmt::format(
        R"({{"id":2,"method":"algoOrder.cancel","params":{{"algoId":"2146760","apiKey":"{}",)"
        R"("signature":"d03b40c971c7de586560aeb3c64d55f9a2ef37debed2821efb2b0dff26b6e1f0",)"
        R"("timestamp":"1499827319559"}}}})",
        kExampleApiKey);
    const auto refused = [](std::string error) {
        return [error](std::uint64_t id) { return fmt::format(R"({{"id":{},"status":400,"error":{}}})", id, error); };
    };
    const auto result = [](std::string result) {
        return [result](std::uint64_t id) { return fmt::format(R"({{"id":{},"status":200,"result":{}}})", id, result); };
    };
    const std::string unknown = R"({"code":-2011,"msg":"Unknown order sent."})";
    struct Case {
        std::string name;
        MarketKind market;
        std::vector<Answer> answers;
        std::vector<std::string> sent;
        Result<void> expected;
    };
    const std::vector<Case> cases = {
        // The page's two reply shapes: the cancelled record, or the ids with code "200".
        {"the cancelled record", MarketKind::UsdMFutures,
         {refused(unknown),
          result(R"({"algoId":2146760,"clientAlgoId":"0Xkl1p621E4EryvufmYre1","algoType":"CONDITIONAL",)"
                 R"("orderType":"STOP","symbol":"BTCUSDT","side":"SELL","positionSide":"BOTH","timeInForce":"GTC",)"
                 R"("quantity":"1.000","algoStatus":"CANCELED","triggerPrice":"120000.00","price":"160000.00"})")},
         {order_cancel, algo_cancel},
         {}},
        {"the ids with code 200", MarketKind::UsdMFutures,
         {refused(unknown),
          result(R"({"algoId":2146760,"clientAlgoId":"rDMG8WSde6LkyMNtk6s825","code":"200","msg":"success"})")},
         {order_cancel, algo_cancel},
         {}},
        {"the algo service refusing the cancel in its reply", MarketKind::UsdMFutures,
         {refused(unknown), result(R"({"algoId":2146760,"clientAlgoId":"x","code":"-2011","msg":"Unknown order"})")},
         {order_cancel, algo_cancel},
         fail(ExchangeError::order_rejected("-2011", "Unknown order"))},
        {"unknown to the algo service too", MarketKind::UsdMFutures,
         {refused(unknown), refused(R"({"code":-2011,"msg":"Unknown algo order."})")},
         {order_cancel, algo_cancel},
         fail(ExchangeError::order_rejected("-2011", "Unknown algo order."))},
        // Any other refusal is the answer.
        {"another refusal", MarketKind::UsdMFutures,
         {refused(R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})")},
         {order_cancel},
         fail(ExchangeError::order_rejected("-1021", "Timestamp for this request is outside of the recvWindow."))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector = FakeWsConnector();
        binance::BinanceClient& client = make(c.market);
        auto connection = answering(c.answers);
        EXPECT_EQ(client.cancel_order_ws(kBtcUsdt, "2146760"), c.expected);
        EXPECT_EQ(connection->sent(), c.sent);
    }

    // Spot has no algo service: its unknown order is the answer.
    connector = FakeWsConnector();
    binance::BinanceClient& spot = make(MarketKind::Spot);
    auto connection = answering({refused(unknown)});
    EXPECT_EQ(spot.cancel_order_ws(kBtcUsdt, "2146760"), fail(ExchangeError::order_rejected("-2011", "Unknown order sent.")));
    EXPECT_EQ(connection->sent().size(), 1u);
}

TEST_F(BinanceWsOrders, RefusalCodesMeanWhatTheyMeanOverRest) {
    struct Case {
        std::string name;
        std::string error;  // the reply's "error" member
        ExchangeError expected;
    };
    const std::vector<Case> cases = {
        {"a lack of funds", R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})",
         ExchangeError::insufficient_balance()},
        {"-2010 for another cause", R"({"code":-2010,"msg":"Order would immediately match and take."})",
         ExchangeError::order_rejected("-2010", "Order would immediately match and take.")},
        {"an invalid key", R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})",
         ExchangeError::authentication_failed("Invalid API-key, IP, or permissions for action.")},
        {"a rate limit", R"({"code":-1003,"msg":"Too much request weight used."})",
         ExchangeError::rate_limited(std::nullopt)},
        {"an unknown symbol", R"({"code":-1121,"msg":"Invalid symbol."})", ExchangeError::invalid_symbol("Invalid symbol.")},
        {"a code the table does not name", R"({"code":-1013,"msg":"Filter failure: LOT_SIZE"})",
         ExchangeError::order_rejected("-1013", "Filter failure: LOT_SIZE")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector = FakeWsConnector();
        binance::BinanceClient& client = make();
        answering({[&](std::uint64_t id) { return fmt::format(R"({{"id":{},"status":400,"error":{}}})", id, c.error); },
                   [&](std::uint64_t id) { return fmt::format(R"({{"id":{},"status":400,"error":{}}})", id, c.error); }});
        EXPECT_EQ(client.place_order_ws(order("1.5", "100")), fail(c.expected));
        EXPECT_EQ(client.cancel_order_ws(kBtcUsdt, "1"), fail(c.expected));
    }
}

TEST_F(BinanceWsOrders, RefusalsComeBeforeAnythingIsSent) {
    const OrderRequest no_quantity = order("0");
    const OrderRequest fok_market = with(order("1"), [](OrderRequest& r) { r.time_in_force = TimeInForce::Fok; });
    const OrderRequest fine = order("1");

    binance::BinanceClient& client = make();
    EXPECT_EQ(client.place_order_ws(no_quantity), fail(ExchangeError::invalid_order("quantity must be positive")));
    const auto refused = client.place_order_ws(fok_market);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "unsupported");
    EXPECT_TRUE(connector.connect_urls().empty());

    binance::BinanceClient& unconnected = make(MarketKind::Spot, false);
    EXPECT_EQ(unconnected.place_order_ws(fine), fail(ExchangeError::not_connected()));

    binance::BinanceClient anonymous(script.transport(), ConnectOptions{}, std::nullopt);
    anonymous.with_ws_connector(connector.connector());
    EXPECT_EQ(anonymous.cancel_order_ws(kBtcUsdt, "1"),
              fail(ExchangeError::invalid_credentials("signed endpoint requires credentials")));

    ConnectOptions coin_m;
    coin_m.market = MarketKind::CoinMFutures;
    binance::BinanceClient other(script.transport(), coin_m, example_credentials());
    other.with_ws_connector(connector.connector());
    const auto unrouted = other.cancel_order_ws(kBtcUsdt, "1");
    ASSERT_FALSE(unrouted);
    EXPECT_EQ(unrouted.error().code(), "unsupported");
    EXPECT_TRUE(connector.connect_urls().empty());
}

TEST_F(BinanceWsOrders, ALateReplyIsNeverTakenForTheNextRequestAndTheWaitEnds) {
    // A short wait; the late reply and the venue's notice arrive with the next request.
    binance::BinanceClient& client = make(MarketKind::Spot, true, Duration{0, 1'000'000});
    auto connection = connector.prepare();
    EXPECT_EQ(client.cancel_order_ws(kBtcUsdt, "1"), fail(ExchangeError::timeout()));
    connection->on_send([](FakeWsConnection& c, const std::string& text) {
        c.push_text(R"({"id":1,"status":400,"error":{"code":-2011,"msg":"Unknown order sent."}})");
        c.push_text(R"({"event":{"e":"serverShutdown","E":1728346903000}})");
        c.push_text(placed_reply(id_of(text)));
    });
    const auto placed = client.place_order_ws(order("1.5", "100"));
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(placed->id, "28");
    EXPECT_EQ(id_of(connection->sent().at(1)), 2u);
}

TEST_F(BinanceWsOrders, AConnectionTheVenueClosedIsReopenedByTheNextRequest) {
    binance::BinanceClient& client = make();
    auto first = answering({placed_reply});
    ASSERT_TRUE(client.cancel_order_ws(kBtcUsdt, "1"));
    first->push_end();
    auto second = answering({placed_reply});
    ASSERT_TRUE(client.cancel_order_ws(kBtcUsdt, "2"));
    EXPECT_EQ(connector.connect_urls(), (std::vector<std::string>{"wss://ws-api.binance.com:443/ws-api/v3",
                                                                  "wss://ws-api.binance.com:443/ws-api/v3"}));
    EXPECT_EQ(id_of(second->sent().at(0)), 2u);
    EXPECT_TRUE(first->handle_dropped());
}

}  // namespace
}  // namespace tolvan
