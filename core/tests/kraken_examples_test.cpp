// Kraken's own published example replies, kept as the pages show them, read
// through the adapter. Each case names its page.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "exchanges/kraken/client.hpp"
#include "exchanges/kraken/frames.hpp"
#include "support/kraken_signed.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::http_request;

std::string book_text(const Result<OrderBookSnapshot>& r) {
    if (!r) return r.error().to_string();
    std::string text = "bids";
    for (const BookLevel& l : r->bids) text += fmt::format(" {}x{}", l.price.to_string(), l.quantity.to_string());
    text += " asks";
    for (const BookLevel& l : r->asks) text += fmt::format(" {}x{}", l.price.to_string(), l.quantity.to_string());
    return text;
}

std::string order_line(const Order& o) {
    return fmt::format("{} {} {} {}/{} @{} avg {}", o.id, o.symbol.to_string(), o.side == Side::Buy ? "buy" : "sell",
                       o.filled_quantity.to_string(), o.quantity.to_string(), o.price ? o.price->to_string() : "-",
                       o.average_price ? o.average_price->to_string() : "-");
}

template <class T, class Line>
std::string lines(const Result<std::vector<T>>& r, Line line) {
    if (!r) return r.error().to_string();
    std::string text;
    for (const T& item : *r) text += (text.empty() ? "" : " | ") + line(item);
    return text;
}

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

// The example replies of the pages this adapter reads, unchanged, each
// through the operation that reads it.
TEST_F(KrakenPublishedExamples, ExampleRepliesDecodeToTheirValues) {
    using Call = std::function<std::string()>;
    const Symbol btc_usd_symbol = Symbol::make("BTC", "USD");
    struct Case {
        std::string page;
        HttpRequest request;
        std::string body;
        Call call;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"docs.kraken.com Spot REST, Get Ticker Information",
         http_request(HttpMethod::Get, "https://api.kraken.com/0/public/Ticker?pair=XBTUSD"),
         R"({
"error": [],
"result": {
"XXBTZUSD": {
"a": [
"30300.10000",
"1",
"1.000"
],
"b": [
"30300.00000",
"1",
"1.000"
],
"c": [
"30303.20000",
"0.00067643"
],
"v": [
"4083.67001100",
"4412.73601799"
],
"p": [
"30706.77771",
"30689.13205"
],
"t": [
34619,
38907
],
"l": [
"29868.30000",
"29868.30000"
],
"h": [
"31631.00000",
"31631.00000"
],
"o": "30502.80000"
}
}
})",
         [&] {
             auto r = spot().ticker(btc_usd_symbol);
             return r ? fmt::format("{} {} {} {}", r->last.to_string(), r->bid.to_string(), r->ask.to_string(),
                                    r->volume.to_string())
                      : r.error().to_string();
         },
         "30303.20000 30300.00000 30300.10000 4412.73601799"},
        {"docs.kraken.com Spot REST, Get OHLC Data",
         http_request(HttpMethod::Get, "https://api.kraken.com/0/public/OHLC?pair=XBTUSD&interval=1"),
         R"({
  "error": [],
  "result": {
    "XXBTZUSD": [
      [
        1688671200,
        "30306.1",
        "30306.2",
        "30305.7",
        "30305.7",
        "30306.1",
        "3.39243896",
        23
      ],
      [
        1688671260,
        "30304.5",
        "30304.5",
        "30300.0",
        "30300.0",
        "30300.0",
        "4.42996871",
        18
      ],
      [
        1688671320,
        "30300.3",
        "30300.4",
        "30291.4",
        "30291.4",
        "30294.7",
        "2.13024789",
        25
      ],
      [
        1688671380,
        "30291.8",
        "30295.1",
        "30291.8",
        "30295.0",
        "30293.8",
        "1.01836275",
        9
      ]
    ],
    "last": 1688672160
  }
})",
         [&] {
             auto r = spot().klines(btc_usd_symbol, "1m", 720);
             return lines(r, [](const Candle& c) {
                 return fmt::format("{} {} {} {} {} {}", c.timestamp(), c.open(), c.high(), c.low(), c.close(),
                                    c.volume());
             });
         },
         "1688671200000 30306.1 30306.2 30305.7 30305.7 3.39243896 | "
         "1688671260000 30304.5 30304.5 30300 30300 4.42996871 | "
         "1688671320000 30300.3 30300.4 30291.4 30291.4 2.13024789 | "
         "1688671380000 30291.8 30295.1 30291.8 30295 1.01836275"},
        {"docs.kraken.com Spot REST, Get Order Book",
         http_request(HttpMethod::Get, "https://api.kraken.com/0/public/Depth?pair=XBTUSD&count=3"),
         R"({
  "error": [],
  "result": {
    "XXBTZUSD": {
      "asks": [
        [
          "30384.10000",
          "2.059",
          1688671659
        ],
        [
          "30387.90000",
          "1.500",
          1688671380
        ],
        [
          "30393.70000",
          "9.871",
          1688671261
        ]
      ],
      "bids": [
        [
          "30297.00000",
          "1.115",
          1688671636
        ],
        [
          "30296.70000",
          "2.002",
          1688671674
        ],
        [
          "30289.80000",
          "5.001",
          1688671673
        ]
      ]
    }
  }
})",
         [&] { return book_text(spot().order_book(btc_usd_symbol, 3)); },
         "bids 30297.00000x1.115 30296.70000x2.002 30289.80000x5.001 "
         "asks 30384.10000x2.059 30387.90000x1.500 30393.70000x9.871"},
        {"docs.kraken.com Spot REST, Get Open Orders", spot_request("/0/private/OpenOrders", ""),
         R"({
  "error": [],
  "result": {
    "open": {
      "OQCLML-BW3P3-BUCMWZ": {
        "refid": "None",
        "userref": 0,
        "status": "open",
        "opentm": 1688666559.8974,
        "starttm": 0,
        "expiretm": 0,
        "descr": {
          "pair": "XBTUSD",
          "type": "buy",
          "ordertype": "limit",
          "price": "30010.0",
          "price2": "0",
          "leverage": "none",
          "order": "buy 1.25000000 XBTUSD @ limit 30010.0",
          "close": ""
        },
        "vol": "1.25000000",
        "vol_exec": "0.37500000",
        "cost": "11253.7",
        "fee": "0.00000",
        "price": "30010.0",
        "stopprice": "0.00000",
        "limitprice": "0.00000",
        "misc": "",
        "oflags": "fciq",
        "trades": [
          "TCCCTY-WE2O6-P3NB37"
        ]
      },
      "OB5VMB-B4U2U-DK2WRW": {
        "refid": "None",
        "userref": 45326,
        "status": "open",
        "opentm": 1688665899.5699,
        "starttm": 0,
        "expiretm": 0,
        "descr": {
          "pair": "XBTUSD",
          "type": "buy",
          "ordertype": "limit",
          "price": "14500.0",
          "price2": "0",
          "leverage": "5:1",
          "order": "buy 0.27500000 XBTUSD @ limit 14500.0 with 5:1 leverage",
          "close": ""
        },
        "vol": "0.27500000",
        "vol_exec": "0.00000000",
        "cost": "0.00000",
        "fee": "0.00000",
        "price": "0.00000",
        "stopprice": "0.00000",
        "limitprice": "0.00000",
        "misc": "",
        "oflags": "fciq"
      }
    }
  }
})",
         [&] { return lines(spot().open_orders(std::nullopt), order_line); },
         "OB5VMB-B4U2U-DK2WRW BTC/USD buy 0.00000000/0.27500000 @14500.0 avg - | "
         "OQCLML-BW3P3-BUCMWZ BTC/USD buy 0.37500000/1.25000000 @30010.0 avg 30010.0"},
        {"docs.kraken.com Spot REST, Get Extended Balance", spot_request("/0/private/BalanceEx", ""),
         R"({
"error": [],
"result": {
"ZUSD": {
"balance": 25435.21,
"hold_trade": 8249.76
},
"XXBT": {
"balance": 1.2435,
"hold_trade": 0.8423
}
}
})",
         [&] {
             return lines(spot().balances(), [](const Balance& b) {
                 return fmt::format("{} {}/{}", b.asset, b.free.to_string(), b.locked.to_string());
             });
         },
         "XXBT 0.4012/0.8423 | ZUSD 17185.45/8249.76"},
        {"docs.kraken.com Spot REST, Add Order Batch",
         spot_request("/0/private/AddOrderBatch",
                      "pair=XBTUSD&orders%5B0%5D%5Bordertype%5D=limit&orders%5B0%5D%5Btype%5D=buy"
                      "&orders%5B0%5D%5Bvolume%5D=0.803&orders%5B0%5D%5Bprice%5D=28300.0"
                      "&orders%5B1%5D%5Bordertype%5D=limit&orders%5B1%5D%5Btype%5D=sell"
                      "&orders%5B1%5D%5Bvolume%5D=0.105&orders%5B1%5D%5Bprice%5D=36000.0"),
         R"({
  "error": [],
  "result": {
    "orders": [
      {
        "txid": "O5OR23-ADFAD-Y2G61C",
        "descr": {
          "order": "buy 0.80300000 XBTUSD @ limit 28300.0",
          "close": "close position @ stop loss 27000.0 -> limit 26000.0"
        }
      },
      {
        "txid": "9K6KFS-5H3PL-XBRC7A",
        "descr": {
          "order": "sell 0.10500000 XBTUSD @ limit 36000.0"
        }
      }
    ]
  }
})",
         [&] {
             auto leg = [&](std::string_view quantity, std::string_view price, Side side) {
                 OrderRequest r;
                 r.symbol = btc_usd_symbol;
                 r.side = side;
                 r.order_type = OrderType::Limit;
                 r.quantity = dec(quantity);
                 r.price = dec(price);
                 return r;
             };
             auto r = spot().place_batch({leg("0.803", "28300.0", Side::Buy), leg("0.105", "36000.0", Side::Sell)});
             if (!r) return r.error().to_string();
             std::string text;
             for (const BatchLeg& l : *r) text += (text.empty() ? "" : " | ") + (l ? order_line(*l) : l.error().to_string());
             return text;
         },
         "O5OR23-ADFAD-Y2G61C BTC/USD buy 0/0.803 @28300.0 avg - | "
         "9K6KFS-5H3PL-XBRC7A BTC/USD sell 0/0.105 @36000.0 avg -"},
        {"docs.kraken.com Futures REST, Get orderbook",
         http_request(HttpMethod::Get, "https://futures.kraken.com/derivatives/api/v3/orderbook?symbol=PF_XBTUSD"),
         R"({
  "orderBook": {
    "bids": [
      [
        40178,
        5
      ],
      [
        40174,
        4.2
      ],
      [
        40170,
        7.2
      ]
    ],
    "asks": [
      [
        40186,
        5.0183
      ],
      [
        40190,
        0.4183
      ]
    ]
  },
  "result": "success",
  "serverTime": "2020-08-27T17:03:33.196Z"
})",
         [&] { return book_text(futures().order_book(btc_usd_symbol, 1)); },
         "bids 40178x5 40174x4.2 40170x7.2 asks 40186x5.0183 40190x0.4183"},
        {"docs.kraken.com Futures REST, Get open positions",
         futures_request(HttpMethod::Get, "/derivatives/api/v3/openpositions", ""),
         R"({
  "result": "success",
  "openPositions": [
    {
      "side": "short",
      "symbol": "PF_XBTUSD",
      "price": 9392.749993345933,
      "fillTime": "2020-07-22T14:39:12.376Z",
      "size": 10000,
      "unrealizedFunding": 0.00001045432180096817
    },
    {
      "side": "long",
      "symbol": "FI_XBTUSD_201225",
      "price": 9399.749966754434,
      "fillTime": "2020-07-22T14:39:12.376Z",
      "size": 20000
    },
    {
      "side": "long",
      "symbol": "PF_DEFIUSD",
      "price": 570,
      "fillTime": "2022-04-20T19:15:25.438Z",
      "size": 1,
      "unrealizedFunding": -0.0073428045972263895,
      "pnlCurrency": "BTC",
      "maxFixedLeverage": 5
    }
  ],
  "serverTime": "2020-07-22T14:39:12.376Z"
})",
         [&] {
             return lines(futures().positions(std::nullopt), [](const Position& p) {
                 return fmt::format("{} {} {} @{}", p.symbol.to_string(), p.side == PositionSide::Long ? "long" : "short",
                                    p.quantity.to_string(), p.entry_price.to_string());
             });
         },
         "BTC/USD short 10000 @9392.749993345933 | FI_XBTUSD_201225/ long 20000 @9399.749966754434 | "
         "DEFI/USD long 1 @570"},
        // The page's example carries placeholders ("<string>" as the side),
        // so it stays as a refusal.
        {"docs.kraken.com Futures REST, Get Specific Orders' Status",
         futures_request(HttpMethod::Post, "/derivatives/api/v3/orders/status", "orderIds=3c90c3cc-0d44-4b50-8888-8dd25736052a"),
         R"({
  "orders": [
    {
      "order": {
        "type": "TRIGGER_ORDER",
        "orderId": "3c90c3cc-0d44-4b50-8888-8dd25736052a",
        "cliOrdId": "<string>",
        "symbol": "<string>",
        "side": "<string>",
        "quantity": 123,
        "filled": 123,
        "limitPrice": 123,
        "reduceOnly": true,
        "timestamp": "<string>",
        "lastUpdateTimestamp": "<string>",
        "priceTriggerOptions": {
          "triggerPrice": 123,
          "triggerSide": "TRIGGER_ABOVE",
          "triggerSignal": "MARK_PRICE"
        },
        "triggerTime": "<string>"
      },
      "status": "ENTERED_BOOK",
      "updateReason": "LOADING_MARKET",
      "error": "MARKET_SUSPENDED"
    }
  ],
  "result": "success",
  "serverTime": "2020-08-27T17:03:33.196Z"
})",
         [&] {
             auto r = futures().query_order(btc_usd_symbol, "3c90c3cc-0d44-4b50-8888-8dd25736052a");
             return r ? order_line(*r) : r.error().to_string();
         },
         "deserialization error: unknown side <string>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        script.expect(c.request, http_reply(200, c.body));
        EXPECT_EQ(c.call(), c.expected);
    }
}

TEST(KrakenPublishedStreamExamples, PushesGiveTheirEventsAndChallengesSignAsPublished) {
    struct Case {
        std::string page;
        std::string frame;
        std::vector<std::string> expected;
    };
    const auto dec = [](std::string_view text) { return Decimal::parse(text).value(); };
    const Symbol matic = Symbol::make("MATIC", "USD");
    const std::vector<Case> cases = {
        {"docs.kraken.com Spot WebSocket v2 trade, snapshot",
         R"({
    "channel": "trade",
    "type": "snapshot",
    "data": [
        {
            "symbol": "MATIC/USD",
            "side": "buy",
            "price": 0.5147,
            "qty": 6423.46326,
            "ord_type": "limit",
            "trade_id": 4665846,
            "timestamp": "2023-09-25T07:48:36.925533Z"
        },
        {
            "symbol": "MATIC/USD",
            "side": "buy",
            "price": 0.5147,
            "qty": 1136.19677815,
            "ord_type": "limit",
            "trade_id": 4665847,
            "timestamp": "2023-09-25T07:49:36.925603Z"
        }
    ]
})",
         {to_text(Event(TradePrint{matic, dec("0.5147"), dec("6423.46326"), Side::Buy, 0})),
          to_text(Event(TradePrint{matic, dec("0.5147"), dec("1136.19677815"), Side::Buy, 0}))}},
        {"docs.kraken.com Spot WebSocket v2 trade, subscribe request (no events)",
         R"({
    "method": "subscribe",
    "params": {
        "channel": "trade",
        "symbol": [
            "MATIC/USD"
        ],
        "snapshot": true
    }
})",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        std::vector<Event> events;
        ASSERT_TRUE(kraken::parse_frame(c.frame, {}, events));
        std::vector<std::string> got;
        for (const Event& e : events) got.push_back(to_text(e));
        EXPECT_EQ(got, c.expected);
    }
    // docs.kraken.com Derivatives WebSocket guide, "Sign challenge": the
    // example's secret signs the example's challenge into its signature.
    EXPECT_EQ(kraken::KrakenClient::sign_challenge(
                  "7zxMEF5p/Z8l2p2U7Ghv6x14Af+Fx+92tPgUdVQ748FOIrEoT9bgT+bTRfXc5pz8na+hL/QdrCVG7bh9KpT0eMTm",
                  "c100b894-1729-464d-ace1-52dbce11db42"),
              std::string("4JEpF3ix66GA2B+ooK128Ift4XQVtc137N9yeg4Kqsn9PI0Kpzbysl9M1IeCEdjg0zl00wkVqcsnG4bmnlMb3A=="));
}

}  // namespace
}  // namespace tolvan
