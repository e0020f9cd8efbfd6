// Bybit's auth and order requests with the real connector and its threads,
// against a loopback stand-in for the venue's trade connection
// (bybit_ws_peer.py) that checks the auth signature on its own: the auth is
// answered before the first request, replies are matched by their echoed
// reqId while the pong goes by, a refused auth closes the connection, and a
// connection the venue closed is opened and authenticated again by the next
// request.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "exchanges/bybit/ws_wire.hpp"
#include "exchanges/ws_order_channel.hpp"
#include "exchanges/ws_request.hpp"
#include "support/eventually.hpp"
#include "support/peer_process.hpp"
#include "ws_connector.hpp"

namespace tolvan::net {
namespace {

constexpr std::string_view kKey = "api-key";
constexpr std::string_view kSecret = "22582BD0CFF14C41EDBF1AB98506286D";
constexpr std::string_view kPrefix = "1662350395000-";
constexpr std::int64_t kExpires = 1662350400000;

std::string req_id(std::uint64_t id) { return fmt::format("{}{}", kPrefix, id); }

// A trade connection as the client keeps one, authenticating under `secret`.
struct TradeConnection {
    TradeConnection(std::string url, std::string_view secret)
        : requester(std::move(url), Duration{5, 0},
                    [this](std::string_view frame) {
                        return bybit::reply_id(frame, bybit::kTradeIdKey, kPrefix, std::nullopt);
                    },
                    WsUnsolicited::Drop),
          channel(requester, bybit::trade_reply_outcome, bybit::kTradeRefusals) {
        requester.set_login({[secret = std::string(secret)](std::uint64_t id) -> Result<std::string> {
                                 return bybit::auth_text(kKey, secret, kExpires, bybit::kTradeIdKey, req_id(id));
                             },
                             {}, bybit::trade_auth_outcome});
    }

    // The order id the venue's reply to a cancel of `order_id` names, or
    // what went wrong.
    std::string cancel(ThreadedWsConnector& connector, std::string order_id) {
        const json::Value args = json::object({{"category", "spot"}, {"orderId", order_id}, {"symbol", "BTCUSDT"}});
        auto data = channel.call(&connector, [&](std::uint64_t id) -> Result<std::string> {
            return bybit::trade_request_text(req_id(id), "order.cancel", args, 1662350395000, 5000);
        });
        if (!data) return "failed: " + data.error().to_string();
        return std::string((*data)["orderId"].as_str().value_or("?"));
    }

    WsRequester requester;
    WsOrderChannel channel;
};

TEST(BybitWsTradeLive, TheAuthIsAnsweredFirstAndAClosedConnectionAuthenticatesAgain) {
    PeerProcess peer("bybit_ws_peer.py");
    ASSERT_NE(peer.port(), 0) << "the loopback peer did not start";
    ThreadedWsConnector connector;
    const std::string url = fmt::format("ws://127.0.0.1:{}/v5/trade", peer.port());

    TradeConnection trade(url, kSecret);
    EXPECT_EQ(trade.cancel(connector, "42"), "42");
    EXPECT_TRUE(peer.saw("auth 1"));
    EXPECT_EQ(trade.cancel(connector, "close"), "close");
    ASSERT_TRUE(peer.saw("closed 1"));
    ASSERT_TRUE(eventually([&] {
        trade.requester.take_events();
        return !trade.requester.is_open();
    }));
    EXPECT_EQ(trade.cancel(connector, "43"), "43");
    EXPECT_TRUE(peer.saw("auth 2"));
    EXPECT_EQ(trade.requester.generation(), 2u);
    EXPECT_EQ(trade.requester.last_id(), 5u);

    // An auth under another secret is refused and its connection closed.
    TradeConnection refused(url, "not the secret");
    EXPECT_EQ(refused.cancel(connector, "44"),
              "failed: " + ExchangeError::authentication_failed("Invalid sign").to_string());
    EXPECT_FALSE(refused.requester.is_open());
}

}  // namespace
}  // namespace tolvan::net
