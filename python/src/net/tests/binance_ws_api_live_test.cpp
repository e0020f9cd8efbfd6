// The WebSocket request helper with the real connector and its threads,
// against a loopback stand-in for Binance's order API (ws_order_api_peer.py)
// that checks each signature on its own: replies are matched by id while
// the venue's other frames and an earlier request's late reply go by, and a
// connection the venue closed is opened again by the next request.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchanges/binance/ws_api.hpp"
#include "exchanges/ws_request.hpp"
#include "signing.hpp"
#include "support/binance_ws.hpp"
#include "support/eventually.hpp"
#include "support/peer_process.hpp"
#include "ws_connector.hpp"

namespace tolvan::net {
namespace {

// The venue's published example key pair; the peer knows the secret.
using tolvan::testing::kExampleApiKey;
using tolvan::testing::kExampleApiSecret;

// A spot limit buy, signed as the client signs it (`secret` may be wrong).
WsRequester::Builder limit_buy(std::string_view client_id, std::string_view secret = kExampleApiSecret) {
    return [client_id = std::string(client_id), secret = std::string(secret)](std::uint64_t id) -> Result<std::string> {
        binance::Params params = {{"symbol", "BTCUSDT"},    {"side", "BUY"},          {"type", "LIMIT"},
                                    {"quantity", "0.01"},     {"price", "52000"},       {"timeInForce", "GTC"},
                                    {"newClientOrderId", client_id}, {"newOrderRespType", "RESULT"}};
        const auto payload = binance::ws_signing_payload(std::move(params), kExampleApiKey, 1645423376532);
        return binance::ws_request_text(id, "order.place", payload.sorted, hmac_sha256_hex(secret, payload.text));
    };
}

// The client order id the reply carries.
std::string placed(Result<json::Value> reply) {
    if (!reply) return "failed: " + reply.error().to_string();
    auto result = binance::ws_reply_result(std::move(*reply));
    if (!result) return "refused: " + result.error().to_string();
    return std::string((*result)["clientOrderId"].as_str().value_or("?"));
}

TEST(BinanceWsOrderApiLive, RepliesAreMatchedAcrossRealThreadsAndAClosedConnectionIsReopened) {
    PeerProcess peer("ws_order_api_peer.py");
    ASSERT_NE(peer.port(), 0) << "the loopback peer did not start";
    ThreadedWsConnector connector;
    // Long enough for any loopback reply; only the held request waits it out.
    WsRequester requester(fmt::format("ws://127.0.0.1:{}/ws-api/v3", peer.port()), Duration{1, 500'000'000},
                          read_reply_id);

    EXPECT_EQ(requester.request(&connector, limit_buy("hold")), fail(ExchangeError::timeout()));
    // The held reply to the first request arrives first and is passed over.
    EXPECT_EQ(placed(requester.request(&connector, limit_buy("second"))), "second");
    // A bad signature reads as over REST.
    EXPECT_EQ(placed(requester.request(&connector, limit_buy("third", "not the secret"))),
              "refused: " + ExchangeError::authentication_failed("Signature for this request is not valid.").to_string());
    EXPECT_EQ(placed(requester.request(&connector, limit_buy("last"))), "last");
    EXPECT_EQ(requester.generation(), 1u);

    // The peer closed after "last"; the next request opens a new connection.
    ASSERT_TRUE(peer.saw("closed 1"));
    // The peer reports the close once the client has answered it, a moment
    // before the client's connection thread passes the end on; a request sent
    // in that moment fails on the ended connection. Wait until the end is seen.
    std::vector<std::string> events;
    ASSERT_TRUE(eventually([&] {
        for (std::string& event : requester.take_events()) events.push_back(std::move(event));
        return !requester.is_open();
    }));
    EXPECT_EQ(placed(requester.request(&connector, limit_buy("after"))), "after");
    EXPECT_EQ(requester.generation(), 2u);
    EXPECT_TRUE(peer.saw("open 2"));
    EXPECT_EQ(requester.last_id(), 5u);

    // The venue's shutdown notices were set aside for the event path, one
    // per answered request.
    for (std::string& event : requester.take_events()) events.push_back(std::move(event));
    EXPECT_EQ(events.size(), 4u);
    for (const std::string& event : events) EXPECT_EQ(event, R"({"event": {"e": "serverShutdown", "E": 1728346903000}})");
}

}  // namespace
}  // namespace tolvan::net
