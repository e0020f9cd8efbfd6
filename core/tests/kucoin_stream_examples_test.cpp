// KuCoin's own published example pushes, kept as the documentation shows
// them, through the stream decoder. Each case names its page. Examples
// written with // comments are no JSON and are refused whole.
#include <gtest/gtest.h>

#include "exchanges/kucoin/frames.hpp"

namespace tolvan {
namespace {

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

// https://www.kucoin.com/docs-new/websocket-api/base-info/introduction
constexpr std::string_view kWelcome = R"({
  "id": "hQvf8jkno",
  "type": "welcome"
})";
constexpr std::string_view kPong = R"({
  "id": "1545910590801",
  "type": "pong"
})";
constexpr std::string_view kAck = R"({
  "id": "1545910660739",
  "type": "ack"
})";

// https://www.kucoin.com/docs-new/3470072w0
constexpr std::string_view kSpotTrade = R"({
  "topic": "/market/match:BTC-USDT",
  "type": "message",
  "subject": "trade.l3match",
  "data": {
    "makerOrderId": "671b5007389355000701b1d3",
    "price": "67523",
    "sequence": "11067996711960577",
    "side": "buy",
    "size": "0.003",
    "symbol": "BTC-USDT",
    "takerOrderId": "671b50161777ff00074c168d",
    "time": "1729843222921000000",
    "tradeId": "11067996711960577",
    "type": "match"
  }
})";

// https://www.kucoin.com/docs-new/3470063w0
constexpr std::string_view kSpotTicker = R"({
  "type": "message",
  "topic": "/market/ticker:BTC-USDT",
  "subject": "trade.ticker",
  "data": {
    "sequence": "1545896668986", // Sequence number
    "price": "0.08", // Last traded price
    "size": "0.011", // Last traded amount
    "bestAsk": "0.08", // Best ask price
    "bestAskSize": "0.18", // Best ask size
    "bestBid": "0.049", // Best bid price
    "bestBidSize": "0.036", // Best bid size
    "Time": 1704873323416 //The matching time of the latest transaction
  }
})";

// https://www.kucoin.com/docs-new/3470068w0
constexpr std::string_view kSpotBook = R"({
  "topic": "/market/level2:BTC-USDT",
  "type": "message",
  "subject": "trade.l2update",
  "data": {
    "changes": {
      "asks": [
        [
          "67993.3", //price
          "1.21427407", //size
          "14701689783" //sequence
        ]
      ],
      "bids": []
    },
    "sequenceEnd": 14701689783,
    "sequenceStart": 14701689783,
    "symbol": "BTC-USDT",
    "time": 1729816425625 //milliseconds
  }
})";

// https://www.kucoin.com/docs-new/3470084w0
constexpr std::string_view kFuturesTrade = R"({
  "topic": "/contractMarket/execution:XBTUSDTM",
  "type": "message",
  "subject": "match",
  "sn": 1794100537695,
  "data": {
    "symbol": "XBTUSDTM",
    "sequence": 1794100537695,
    "side": "buy",
    "size": 2,
    "price": "90503.9",
    "takerOrderId": "247822202957807616",
    "makerOrderId": "247822167163555840",
    "tradeId": "1794100537695",
    "ts": 1731898619520000000
  }
})";

// https://www.kucoin.com/docs-new/3470081w0
constexpr std::string_view kFuturesTicker = R"({
  "topic": "/contractMarket/ticker:XBTUSDTM",
  "type": "message",
  "subject": "ticker",
  "sn": 1828964168748,
  "data": {
    "symbol": "XBTUSDTM",
    "sequence": 1828964168748,
    "side": "buy",
    "size": 2,
    "price": "86429.7",
    "bestBidSize": 112,
    "bestBidPrice": "86429.6",
    "bestAskPrice": "86429.7",
    "tradeId": "1828964168748",
    "bestAskSize": 1578,
    "ts": 1740642161735000000
  }
})";

// https://www.kucoin.com/docs-new/3470082w0
constexpr std::string_view kFuturesBook = R"({
  "topic": "/contractMarket/level2:XBTUSDTM",
  "type": "message",
  "subject": "level2",
  "sn": 1709400450243,
  "data": {
    "sequence": 1709400450243,
    "change": "90631.2,sell,2",
    "timestamp": 1731897467182
  }
})";

// https://www.kucoin.com/docs/websocket/spot-trading/private-channels/private-order-change
// ("open" and "filled"; its "match" example carries a comment).
constexpr std::string_view kOrderOpen = R"({
  "type": "message",
  "topic": "/spotMarket/tradeOrders",
  "subject": "orderChange",
  "channelType": "private",
  "data": {
    "symbol": "KCS-USDT",
    "orderType": "limit",
    "side": "buy",
    "orderId": "5efab07953bdea00089965d2",
    "type": "open",
    "orderTime": 1670329987026,
    "size": "0.1",
    "filledSize": "0",
    "price": "0.937",
    "clientOid": "1593487481000906",
    "remainSize": "0.1",
    "status": "open",
    "ts": 1670329987311000000
  }
})";
constexpr std::string_view kOrderFilled = R"({
  "type": "message",
  "topic": "/spotMarket/tradeOrders",
  "subject": "orderChange",
  "channelType": "private",
  "data": {
    "symbol": "KCS-USDT",
    "orderType": "limit",
    "side": "sell",
    "orderId": "5efab07953bdea00089965fa",
    "type": "filled",
    "orderTime": 1670329987026,
    "size": "0.1",
    "filledSize": "0.1",
    "price": "0.938",
    "clientOid": "1593487481000313",
    "remainSize": "0",
    "status": "done",
    "ts": 1670329987311000000
  }
})";

// The same page's "match" example: its comment makes it no JSON.
constexpr std::string_view kOrderMatch = R"({
  "type": "message",
  "topic": "/spotMarket/tradeOrders",
  "subject": "orderChange",
  "channelType": "private",
  "data": {
    "symbol": "KCS-USDT",
    "orderType": "limit",
    "side": "sell",
    "orderId": "5efab07953bdea00089965fa",
    "liquidity": "taker",
    "type": "match",
    "feeType": "takerFee", //Fee type, this parameter is only included when type=match, message type: "takerFee", "makerFee"
    "orderTime": 1670329987026,
    "size": "0.1",
    "filledSize": "0.1",
    "price": "0.938",
    "matchPrice": "0.96738",
    "matchSize": "0.1",
    "tradeId": "5efab07a4ee4c7000a82d6d9",
    "clientOid": "1593487481000313",
    "remainSize": "0",
    "status": "match",
    "ts": 1670329987311000000
  }
})";

// https://www.kucoin.com/docs-new/3470075w0, as KuCoin's docs repository
// holds it (Kucoin/kucoin-universal-sdk spec/ws/openapi-spot-private.json):
// a hold on the trade account.
constexpr std::string_view kTradeBalance =
    R"({"topic":"/account/balance","type":"message","subject":"account.balance","id":"354689988084000","userId":"633559791e1cbc0001f319bc","channelType":"private","data":{"accountId":"548674591753","currency":"USDT","total":"21.133773386762","available":"20.132773386762","hold":"1.001","availableChange":"-0.5005","holdChange":"0.5005","relationContext":{"symbol":"BTC-USDT","orderId":"6721d0632db25b0007071fdc"},"relationEvent":"trade.hold","relationEventId":"354689988084000","time":"1730269283892"}})";

// https://www.kucoin.com/docs/websocket/spot-trading/private-channels/account-balance-change
constexpr std::string_view kBalance = R"({
  "type": "message",
  "topic": "/account/balance",
  "subject": "account.balance",
  "channelType": "private",
  "data": {
    "total": "88", // total balance
    "available": "88", // available balance
    "availableChange": "88", // the change of available balance
    "currency": "KCS", // currency
    "hold": "0", // hold amount
    "holdChange": "0", // the change of hold balance
    "relationEvent": "trade.setted", //relation event
    "relationEventId": "5c21e80303aa677bd09d7dff", // relation event id
    "relationContext": {
      "symbol": "BTC-USDT",
      "tradeId": "5e6a5dca9e16882a7d83b7a4", // the trade Id when order is executed
      "orderId": "5ea10479415e2f0009949d54"
    }, // the context of trade event
    "time": "1545743136994" // timestamp
  }
})";

Order spot_order(std::string id, Side side, OrderStatus status, std::string_view filled, std::string_view price,
                 std::string client_id) {
    return Order{
        .id = std::move(id),
        .client_order_id = std::move(client_id),
        .symbol = Symbol::make("KCS", "USDT"),
        .side = side,
        .order_type = OrderType::Limit,
        .status = status,
        .quantity = dec("0.1"),
        .filled_quantity = dec(filled),
        .price = dec(price),
        .average_price = std::nullopt,
    };
}

TEST(KucoinStreamExamples, PublishedPushesRead) {
    struct Case {
        std::string_view name;
        std::string_view text;
        Result<std::optional<Event>> expected;
    };
    const Symbol btc_usdt = Symbol::make("BTC", "USDT");
    // A futures client that subscribed to BTC/USDT.
    const SymbolIndex index = {{"XBTUSDTM", btc_usdt}};
    auto refused = [](std::string_view text) -> Result<std::optional<Event>> {
        return fail(ExchangeError::deserialization(std::string(text)));
    };
    const Case cases[] = {
        {"welcome", kWelcome, std::nullopt},
        {"pong", kPong, std::nullopt},
        {"ack", kAck, std::nullopt},
        {"spot trade, time in ns", kSpotTrade,
         Event(TradePrint{btc_usdt, dec("67523"), dec("0.003"), Side::Buy, 1729843222921})},
        {"spot ticker with comments", kSpotTicker, refused("key must be a string at line 6 column 34")},
        {"spot book with comments", kSpotBook, refused("expected value at line 9 column 22")},
        {"futures trade", kFuturesTrade,
         Event(TradePrint{btc_usdt, dec("90503.9"), dec("2"), Side::Buy, 1731898619520})},
        {"futures ticker", kFuturesTicker,
         Event(Ticker{btc_usdt, dec("86429.7"), dec("86429.6"), dec("86429.7"), Decimal{}, 1740642161735})},
        {"futures book", kFuturesBook,
         Event(BookDelta{btc_usdt, 1709400450243, 1709400450243, {}, {{dec("90631.2"), dec("2")}}, 1731897467182})},
        {"order open", kOrderOpen,
         Event(spot_order("5efab07953bdea00089965d2", Side::Buy, OrderStatus::New, "0", "0.937", "1593487481000906"))},
        {"order filled", kOrderFilled,
         Event(spot_order("5efab07953bdea00089965fa", Side::Sell, OrderStatus::Filled, "0.1", "0.938",
                          "1593487481000313"))},
        {"order match with comments", kOrderMatch, refused("key must be a string at line 13 column 28")},
        {"trade account balance", kTradeBalance,
         Event(std::vector<Balance>{{"USDT", dec("20.132773386762"), dec("1.001")}})},
        {"balance with comments", kBalance, refused("key must be a string at line 7 column 20")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kucoin::kucoin_dispatch_message(c.text, index), c.expected);
    }
}

}  // namespace
}  // namespace tolvan
