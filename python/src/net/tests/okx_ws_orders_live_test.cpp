// OKX's login and order requests with the real connector and its threads,
// against a loopback stand-in for the venue's private WebSocket
// (okx_ws_peer.py) that checks the login signature on its own: the login is
// answered before the first request, replies are matched by their echoed id
// while "pong" goes by, a refused login closes the connection, and a
// connection the venue closed is opened and logged in again by the next
// request.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "exchanges/okx/ws_wire.hpp"
#include "exchanges/ws_request.hpp"
#include "support/eventually.hpp"
#include "support/okx_signed.hpp"
#include "support/peer_process.hpp"
#include "ws_connector.hpp"

namespace tolvan::net {
namespace {

constexpr std::uint64_t kNow = 1538054050123;

WsRequester::Builder cancel(std::string order_id) {
    return [order_id = std::move(order_id)](std::uint64_t id) -> Result<std::string> {
        return okx::request_text(id, "cancel-order", json::object({{"instIdCode", 1000}, {"ordId", order_id}}));
    };
}

// The order id of the reply's leg, or what went wrong.
std::string leg(Result<json::Value> reply) {
    if (!reply) return "failed: " + reply.error().to_string();
    auto outcome = okx::ws_reply_outcome(std::move(*reply));
    if (!outcome) return "refused: " + outcome.error().code;
    return std::string((*outcome)[0]["ordId"].as_str().value_or("?"));
}

TEST(OkxWsOrderApiLive, TheLoginIsAnsweredFirstAndAClosedConnectionLogsInAgain) {
    PeerProcess peer("okx_ws_peer.py");
    ASSERT_NE(peer.port(), 0) << "the loopback peer did not start";
    ThreadedWsConnector connector;
    const std::string url = fmt::format("ws://127.0.0.1:{}/ws/v5/private", peer.port());

    Credentials keys = testing::okx_credentials();
    WsRequester requester(url, Duration{5, 0}, okx::reply_id, WsUnsolicited::Drop);
    requester.set_login(envelope_login([&]() -> Result<std::string> { return okx::login_text(keys, kNow); }));

    EXPECT_EQ(leg(requester.request(&connector, cancel("42"))), "42");
    EXPECT_TRUE(peer.saw("login 1"));
    EXPECT_EQ(leg(requester.request(&connector, cancel("close"))), "close");
    ASSERT_TRUE(peer.saw("closed 1"));
    ASSERT_TRUE(eventually([&] {
        requester.take_events();
        return !requester.is_open();
    }));
    EXPECT_EQ(leg(requester.request(&connector, cancel("43"))), "43");
    EXPECT_TRUE(peer.saw("login 2"));
    EXPECT_EQ(requester.generation(), 2u);

    // A login under another secret is refused and its connection closed.
    Credentials wrong{SecretText(testing::kOkxKey), SecretText("not the secret"), {}, {}};
    wrong.passphrase = SecretText(testing::kOkxPassphrase);
    WsRequester refused(url, Duration{5, 0}, okx::reply_id, WsUnsolicited::Drop);
    refused.set_login(envelope_login([&]() -> Result<std::string> { return okx::login_text(wrong, kNow); }));
    EXPECT_EQ(leg(refused.request(&connector, cancel("44"))),
              "failed: " + ExchangeError::authentication_failed("Login failed.").to_string());
    EXPECT_FALSE(refused.is_open());
}

}  // namespace
}  // namespace tolvan::net
