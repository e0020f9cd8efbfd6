// Kraken's own published example replies, kept as the pages show them, read
// through the adapter. Each case names its page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchanges/kraken/client.hpp"
#include "support/kraken_signed.hpp"

namespace tolvan {
namespace {

using testing::http_reply;

class KrakenPublishedExamples : public testing::KrakenSignedTest {};

TEST_F(KrakenPublishedExamples, SpotEnvelopesReadAsTheirPageSays) {
    struct Case {
        std::string page;
        std::string body;
        Result<json::Value> expected;
    };
    const std::vector<Case> cases = {
        {"docs.kraken.com Spot REST Introduction, successful response",
         "{\n\"error\": [],\n\"result\": {\n\"status\": \"online\",\n\"timestamp\": \"2021-03-22T17:18:03Z\"\n}\n}",
         json::parse(R"({"status":"online","timestamp":"2021-03-22T17:18:03Z"})").value()},
        {"docs.kraken.com Spot REST Introduction, error response",
         "{\n\"error\": [\n\"EGeneral:Invalid arguments:ordertype\"\n]\n}",
         fail(ExchangeError::venue("kraken", "EGeneral:Invalid arguments:ordertype"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        script.expect(spot_request("/0/private/BalanceEx", ""), http_reply(200, c.body));
        EXPECT_EQ(spot().spot_signed_request("/0/private/BalanceEx", {}), c.expected);
    }
}

TEST_F(KrakenPublishedExamples, SendOrderRepliesGiveTheirOrder) {
    OrderRequest request;
    request.symbol = btc_usd;
    request.order_type = OrderType::Limit;
    request.quantity = dec("10000");
    request.price = dec("9400");
    const std::string post_data =
        "orderType=lmt&symbol=PF_XBTUSD&side=buy&size=10000&reduceOnly=false&limitPrice=9400";
    struct Case {
        std::string page;
        std::string body;
        std::string id;
    };
    const std::vector<Case> cases = {
        {"docs.kraken.com Futures REST, Send order (sendorder), response example",
         R"({
  "result": "success",
  "sendStatus": {
    "order_id": "179f9af8-e45e-469d-b3e9-2fd4675cb7d0",
    "status": "placed",
    "receivedTime": "2019-09-05T16:33:50.734Z",
    "orderEvents": [
      {
        "type": "PLACE",
        "order": {
          "orderId": "179f9af8-e45e-469d-b3e9-2fd4675cb7d0",
          "type": "lmt",
          "symbol": "PF_XBTUSD",
          "side": "buy",
          "quantity": 10000,
          "filled": 0,
          "limitPrice": 9400,
          "reduceOnly": false,
          "timestamp": "2019-09-05T16:33:50.734Z",
          "lastUpdateTimestamp": "2019-09-05T16:33:50.734Z"
        }
      }
    ]
  },
  "serverTime": "2019-09-05T16:33:50.734Z"
})",
         "179f9af8-e45e-469d-b3e9-2fd4675cb7d0"},
        {"support.kraken.com Calls and Returns (REST API), successful sendorder return",
         R"({ "result":"success", "serverTime":"2016-02-25T09:45:53.818Z", "sendStatus":{ "receivedTime":"2016-02-25T09:45:53.601Z", "status":"placed", "order_id":"c18f0c17-9971-40e6-8e5b10df05d422f0" } })",
         "c18f0c17-9971-40e6-8e5b10df05d422f0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        script.expect(futures_request(HttpMethod::Post, "/derivatives/api/v3/sendorder", post_data),
                      http_reply(200, c.body));
        auto order = futures().place_order(request);
        ASSERT_TRUE(order.has_value()) << order.error().to_string();
        EXPECT_EQ(order->id, c.id);
        EXPECT_EQ(order->status, OrderStatus::New);
        EXPECT_EQ(order->quantity, dec("10000"));
        EXPECT_EQ(order->price, dec("9400"));
    }
}

}  // namespace
}  // namespace tolvan
