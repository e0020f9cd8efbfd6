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

// docs.kraken.com Futures WebSocket open_orders, snapshot example.
constexpr std::string_view kOpenOrdersSnapshot = R"({
  "feed": "open_orders_snapshot",
  "account": "e258dba9-4dd4-4da5-bfef-75beb91c098e",
  "orders": [
    {
      "instrument": "PF_XBTUSD",
      "time": 1612275024153,
      "last_update_time": 1612275024153,
      "qty": 1000,
      "filled": 0,
      "limit_price": 34900,
      "stop_price": 13789,
      "type": "stop",
      "order_id": "723ba95f-13b7-418b-8fcf-ab7ba6620555",
      "direction": 1,
      "reduce_only": false,
      "triggerSignal": "last"
    },
    {
      "instrument": "PF_XBTUSD",
      "time": 1612275024153,
      "last_update_time": 1612275178153,
      "qty": 12,
      "filled": 0,
      "stop_price": 3200.1,
      "type": "trailing_stop",
      "order_id": "59302619-41d2-4f0b-941f-7e7914760ad3",
      "direction": 1,
      "reduce_only": false,
      "triggerSignal": "mark",
      "trailing_stop_options": {
        "max_deviation": 20.0,
        "unit": "percent"
      }
    },
    {
      "instrument": "PF_XBTUSD",
      "time": 1612275209430,
      "last_update_time": 1612275209430,
      "qty": 1000,
      "filled": 0,
      "limit_price": 35058,
      "stop_price": 0,
      "type": "limit",
      "order_id": "7a2f793e-26f3-4987-a938-56d296a11560",
      "direction": 1,
      "reduce_only": false
    }
  ]
})";

// docs.kraken.com Futures WebSocket balances, snapshot example.
constexpr std::string_view kFuturesBalancesSnapshot = R"({
  "feed": "balances_snapshot",
  "account": "4a012c31-df95-484a-9473-d51e4a0c4ae7",
  "holding": {
    "USDT": 4997.5012493753,
    "XBT": 0.1285407184,
    "ETH": 1.8714395862,
    "LTC": 47.6462740614,
    "GBP": 3733.488646461,
    "USDC": 5001.00020004,
    "USD": 5000.0,
    "BCH": 16.8924625832,
    "EUR": 4459.070194683,
    "XRP": 7065.5399485629
  },
  "futures": {
    "F-ETH:EUR": {
      "name": "F-ETH:EUR",
      "pair": "ETH/EUR",
      "unit": "EUR",
      "portfolio_value": 0.0,
      "balance": 0.0,
      "maintenance_margin": 0.0,
      "initial_margin": 0.0,
      "available": 0.0,
      "unrealized_funding": 0.0,
      "pnl": 0.0
    },
    "F-XBT:USD": {
      "name": "F-XBT:USD",
      "pair": "XBT/USD",
      "unit": "XBT",
      "portfolio_value": 0.0,
      "balance": 0.0,
      "maintenance_margin": 0.0,
      "initial_margin": 0.0,
      "available": 0.0,
      "unrealized_funding": 0.0,
      "pnl": 0.0
    }
  },
  "flex_futures": {
    "currencies": {
      "USDT": {
        "quantity": 0.0,
        "value": 0.0,
        "collateral_value": 0.0,
        "available": 0.0,
        "haircut": 0.0,
        "conversion_spread": 0.0
      },
      "USD": {
        "quantity": 0.0,
        "value": 0.0,
        "collateral_value": 0.0,
        "available": 0.0,
        "haircut": 0.0,
        "conversion_spread": 0.0
      }
    },
    "balance_value": 0.0,
    "portfolio_value": 0.0,
    "collateral_value": 0.0,
    "initial_margin": 0.0,
    "initial_margin_without_orders": 0.0,
    "maintenance_margin": 0.0,
    "pnl": 0.0,
    "unrealized_funding": 0.0,
    "total_unrealized": 0.0,
    "total_unrealized_as_margin": 0.0,
    "margin_equity": 0.0,
    "available_margin": 0.0,
    "isolated": {
      "PF_ETHUSD": {
        "initial_margin": 0.0,
        "initial_margin_without_orders": 0.0,
        "maintenance_margin": 0.0,
        "pnl": 0.0,
        "unrealized_funding": 0.0,
        "total_unrealized": 0.0,
        "total_unrealized_as_margin": 0.0
      }
    },
    "cross": {
      "balance_value": 9963.66,
      "portfolio_value": 9963.66,
      "collateral_value": 9963.66,
      "initial_margin": 0.0,
      "initial_margin_without_orders": 0.0,
      "maintenance_margin": 0.0,
      "pnl": 0.0,
      "unrealized_funding": 0.0,
      "total_unrealized": 0.0,
      "total_unrealized_as_margin": 0.0,
      "margin_equity": 9963.66,
      "available_margin": 9963.66,
      "effective_leverage": 0.0
    }
  },
  "timestamp": 1640995200000,
  "seq": 0
})";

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
        // The page documents the request only as JSON (Content-Type
        // application/json); the body is signed as sent.
        {"docs.kraken.com Spot REST, Add Order Batch",
         spot_json_request("/0/private/AddOrderBatch",
                           R"({"nonce":1700000000000,"orders":[{"ordertype":"limit","price":"28300.0","type":"buy",)"
                           R"("volume":"0.803"},{"ordertype":"limit","price":"36000.0","type":"sell","volume":"0.105"}],)"
                           R"("pair":"XBTUSD"})"),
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

// BalanceEx keys are Kraken's internal codes (XXBT, ZUSD); joined on altname
// with the display codes of Assets (assetVersion=1) they read as BTC and USD,
// the codes of symbols and of the balances stream.
TEST_F(KrakenPublishedExamples, ExtendedBalanceReadsUnderTheDisplayCodesOfAssets) {
    // docs.kraken.com Spot REST, Get Asset Info, response example.
    const std::string assets = R"({
  "error": [],
  "result": {
    "XXBT": {
      "aclass": "currency",
      "altname": "XBT",
      "decimals": 10,
      "display_decimals": 5,
      "collateral_value": 1,
      "status": "enabled"
    },
    "ZEUR": {
      "aclass": "currency",
      "altname": "EUR",
      "decimals": 4,
      "display_decimals": 2,
      "collateral_value": 1,
      "status": "enabled"
    },
    "ZUSD": {
      "aclass": "currency",
      "altname": "USD",
      "decimals": 4,
      "display_decimals": 2,
      "collateral_value": 1,
      "status": "enabled"
    }
  }
})";
    // The page shows no assetVersion=1 example: keyed by display code, the
    // same altnames (which assetVersion does not change, the page says).
    const std::string display_assets =
        R"({"error":[],"result":{"BTC":{"aclass":"currency","altname":"XBT"},"EUR":{"aclass":"currency","altname":"EUR"},)"
        R"("USD":{"aclass":"currency","altname":"USD"}}})";
    script.expect(http_request(HttpMethod::Get, "https://api.kraken.com/0/public/Assets"), http_reply(200, assets));
    script.expect(http_request(HttpMethod::Get, "https://api.kraken.com/0/public/Assets?assetVersion=1"),
                  http_reply(200, display_assets));
    // docs.kraken.com Spot REST, Get Extended Balance, response example.
    script.expect(spot_request("/0/private/BalanceEx", ""), http_reply(200, R"({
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
})"));
    EXPECT_EQ(lines(spot().balances(),
                    [](const Balance& b) { return fmt::format("{} {}/{}", b.asset, b.free.to_string(), b.locked.to_string()); }),
              "BTC 0.4012/0.8423 | USD 17185.45/8249.76");
}

TEST(KrakenPublishedStreamExamples, PushesGiveTheirEventsAndChallengesSignAsPublished) {
    struct Case {
        std::string page;
        std::string frame;
        std::vector<std::string> expected;
    };
    const auto dec = [](std::string_view text) { return Decimal::parse(text).value(); };
    const Symbol matic = Symbol::make("MATIC", "USD");
    const Symbol btc_usd = Symbol::make("BTC", "USD");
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
         {to_text(Event(TradePrint{matic, dec("0.5147"), dec("6423.46326"), Side::Buy, 1695628116925})),
          to_text(Event(TradePrint{matic, dec("0.5147"), dec("1136.19677815"), Side::Buy, 1695628176925}))}},
        {"docs.kraken.com Spot WebSocket v2 ticker, snapshot",
         R"({
    "channel": "ticker",
    "type": "snapshot",
    "data": [
        {
            "symbol": "ALGO/USD",
            "bid": 0.10025,
            "bid_qty": 740.0,
            "ask": 0.10036,
            "ask_qty": 1361.44813783,
            "last": 0.10035,
            "volume": 997038.98383185,
            "vwap": 0.10148,
            "low": 0.09979,
            "high": 0.10285,
            "change": -0.00017,
            "change_pct": -0.17,
            "timestamp": "2023-09-25T09:04:31.742648Z"
        }
    ]
})",
         {to_text(Event(Ticker{Symbol::make("ALGO", "USD"), dec("0.10035"), dec("0.10025"), dec("0.10036"),
                               dec("997038.98383185"), 1695632671742}))}},
        {"docs.kraken.com Spot WebSocket v2 book, update",
         R"({
    "channel": "book",
    "type": "update",
    "data": [
        {
            "symbol": "MATIC/USD",
            "bids": [
                {
                    "price": 0.5657,
                    "qty": 1098.3947558
                }
            ],
            "asks": [],
            "checksum": 2114181697,
            "timestamp": "2023-10-06T17:35:55.440295Z"
        }
    ]
})",
         {to_text(Event(BookDelta{matic, 0, 0, {{dec("0.5657"), dec("1098.3947558")}}, {}, 1696613755440}))}},
        // The snapshot's "balance" totals every wallet; MATIC's spot wallet
        // holds 300 of its 500.
        {"docs.kraken.com Spot WebSocket v2 balances, snapshot",
         R"({
    "channel": "balances",
    "data": [
        {
            "asset": "BTC",
            "asset_class": "currency",
            "balance": 1.2,
            "wallets": [
                {
                    "type": "spot",
                    "id": "main",
                    "balance": 1.2
                }
            ]
        },
        {
            "asset": "MATIC",
            "asset_class": "currency",
            "balance": 500,
            "wallets": [
                {
                    "type": "spot",
                    "id": "main",
                    "balance": 300
                },
                {
                    "type": "earn",
                    "id": "flex",
                    "balance": 200
                }
            ]
        },
        {
            "asset": "USD",
            "asset_class": "currency",
            "balance": 80595.4943,
            "wallets": [
                {
                    "type": "spot",
                    "id": "main",
                    "balance": 80595.4943
                }
            ]
        }
    ],
    "type": "snapshot",
    "sequence": 1
})",
         {to_text(Event(std::vector<Balance>{{"BTC", dec("1.2"), Decimal()},
                                             {"MATIC", dec("300"), Decimal()},
                                             {"USD", dec("80595.4943"), Decimal()}}))}},
        {"docs.kraken.com Futures WebSocket balances, snapshot (the flex wallet, as REST balances read it)",
         std::string(kFuturesBalancesSnapshot),
         {to_text(Event(std::vector<Balance>{{"USD", dec("0.0"), dec("0.0")}, {"USDT", dec("0.0"), dec("0.0")}}))}},
        {"docs.kraken.com Futures WebSocket balances, holding wallet delta",
         R"({
  "feed": "balances",
  "account": "7a641082-55c7-4411-a85f-930ec2e09617",
  "holding": {
    "USD": 5000.0
  },
  "futures": {},
  "timestamp": 1640995200000,
  "seq": 83
})",
         {}},
        {"docs.kraken.com Futures WebSocket open_orders, snapshot", std::string(kOpenOrdersSnapshot),
         {to_text(Event(Order{"723ba95f-13b7-418b-8fcf-ab7ba6620555", std::nullopt, btc_usd, Side::Sell,
                              OrderType::StopLimit, OrderStatus::New, dec("1000"), dec("0"), dec("34900"), std::nullopt})),
          to_text(Event(Order{"59302619-41d2-4f0b-941f-7e7914760ad3", std::nullopt, btc_usd, Side::Sell,
                              OrderType::StopMarket, OrderStatus::New, dec("12"), dec("0"), std::nullopt, std::nullopt})),
          to_text(Event(Order{"7a2f793e-26f3-4987-a938-56d296a11560", std::nullopt, btc_usd, Side::Sell,
                              OrderType::Limit, OrderStatus::New, dec("1000"), dec("0"), dec("35058"), std::nullopt}))}},
        {"docs.kraken.com Futures WebSocket open_orders, new order",
         R"({
  "feed": "open_orders",
  "order": {
    "instrument": "PF_XBTUSD",
    "time": 1567702877410,
    "last_update_time": 1567702877410,
    "qty": 304.0,
    "filled": 0.0,
    "limit_price": 10640.0,
    "stop_price": 0.0,
    "type": "limit",
    "order_id": "59302619-41d2-4f0b-941f-7e7914760ad3",
    "direction": 1,
    "reduce_only": true
  },
  "is_cancel": false,
  "reason": "new_placed_order_by_user"
})",
         {to_text(Event(Order{"59302619-41d2-4f0b-941f-7e7914760ad3", std::nullopt, btc_usd, Side::Sell,
                              OrderType::Limit, OrderStatus::New, dec("304.0"), dec("0.0"), dec("10640.0"), std::nullopt}))}},
        // Without the order object there is no market, side or amount to
        // report the cancel with.
        {"docs.kraken.com Futures WebSocket open_orders, cancelled order",
         R"({
  "feed": "open_orders",
  "order_id": "660c6b23-8007-48c1-a7c9-4893f4572e8c",
  "is_cancel": true,
  "reason": "cancelled_by_user"
})",
         {}},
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

// The open_orders delta's is_cancel covers a full fill and a rejected
// post-only order too; the reason tells them apart, and the quantities tell
// an order still on the book. The page's snapshot limit order, with the
// delta's members set row by row.
TEST(KrakenPublishedStreamExamples, FuturesOrderStatesFollowTheirQuantitiesAndWhyTheyLeftTheBook) {
    struct Row {
        std::string name;
        std::string filled;
        std::optional<bool> is_cancel;  // none: the snapshot, which has no is_cancel
        std::string reason;
        OrderStatus expected;
    };
    const std::vector<Row> rows = {
        {"snapshot, nothing filled", "0", std::nullopt, "", OrderStatus::New},
        {"snapshot, part filled", "400", std::nullopt, "", OrderStatus::PartiallyFilled},
        {"placed", "0", false, "new_placed_order_by_user", OrderStatus::New},
        {"a partial fill", "400", false, "partial_fill", OrderStatus::PartiallyFilled},
        {"filled in full while open", "1000", false, "partial_fill", OrderStatus::Filled},
        {"a full fill", "1000", true, "full_fill", OrderStatus::Filled},
        {"cancelled by the user", "0", true, "cancelled_by_user", OrderStatus::Canceled},
        {"cancelled after a partial fill", "400", true, "cancelled_by_user", OrderStatus::Canceled},
        {"a rejected post-only order", "0", true, "post_order_failed_because_it_would_filled", OrderStatus::Rejected},
        {"an IOC order without liquidity", "0", true, "ioc_order_failed_because_it_would_not_be_executed",
         OrderStatus::Canceled},
        {"the contract expired", "400", true, "contract_expired", OrderStatus::Canceled},
        {"a triggered stop, by its quantities", "0", true, "stop_order_triggered", OrderStatus::New},
        {"no reason", "0", true, "", OrderStatus::Canceled},
    };
    const json::Value snapshot = json::parse(kOpenOrdersSnapshot).value();
    std::string order = snapshot["orders"][2].dump();
    const std::string filled_zero = R"("filled":0)";
    const std::size_t at = order.find(filled_zero);
    ASSERT_NE(at, std::string::npos);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string item = std::string(order).replace(at, filled_zero.size(), R"("filled":)" + r.filled);
        const std::string frame =
            r.is_cancel ? fmt::format(R"({{"feed":"open_orders","order":{},"is_cancel":{},"reason":"{}"}})", item,
                                      *r.is_cancel, r.reason)
                        : fmt::format(R"({{"feed":"open_orders_snapshot","account":"a","orders":[{}]}})", item);
        std::vector<Event> events;
        ASSERT_TRUE(kraken::parse_frame(frame, {}, events));
        ASSERT_EQ(events.size(), 1U);
        const Order* read = std::get_if<Order>(&events.front());
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->status, r.expected);
        EXPECT_EQ(read->filled_quantity, Decimal::parse(r.filled).value());
        EXPECT_EQ(read->quantity, Decimal::from_i64(1000));
    }
}

}  // namespace
}  // namespace tolvan
