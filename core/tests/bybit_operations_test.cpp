// Every Bybit REST operation through the scripted transport: the exact
// request it sends (query or body, byte for byte), what it makes of the
// reply, the refusals that send nothing, and the operations that take two
// requests.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exchanges/bybit/client.hpp"
#include "support/bybit_signed.hpp"
#include "support/fakes.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::limit;
using testing::market;

class BybitOperations : public testing::BybitSignedTest {};

constexpr std::string_view kOrderEntry =
    R"({"orderId":"fd43","orderLinkId":"","symbol":"ETHUSDT","price":"1600.00","qty":"0.10","side":"Buy",)"
    R"("orderStatus":"PartiallyFilled","avgPrice":"1599.5","cumExecQty":"0.05","orderType":"Limit"})";

// ---- Market data ---------------------------------------------------------------

TEST_F(BybitOperations, KlinesSendTheVenueIntervalAndComeBackOldestFirst) {
    struct Case {
        std::string_view interval;
        std::string_view sent;
    };
    const Case cases[] = {{"1m", "1"}, {"1M", "M"}, {"1h", "60"}, {"1d", "D"}, {"2d", "2d"}, {"D", "D"}, {"", ""}, {"1 m", "1%20m"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        expect_public("/v5/market/kline", fmt::format("category=spot&symbol=BTCUSDT&interval={}&limit=500", c.sent),
                      ok(R"({"list":[["120","1","1","1","1","1"],["60","2","2","2","2","2"]]})"));
        auto candles = spot().klines(btc_usdt, c.interval, 500);
        ASSERT_TRUE(candles) << candles.error().to_string();
        ASSERT_EQ(candles->size(), 2u);
        EXPECT_EQ((*candles)[0].timestamp(), 60);
        EXPECT_EQ((*candles)[1].timestamp(), 120);
    }
    expect_public("/v5/market/kline", "category=linear&symbol=BTCUSDT&interval=1&limit=0",
                  ok(R"({"list":[["1","1","1","1","1"]]})"));
    EXPECT_EQ(linear().klines(btc_usdt, "1m", 0).error().to_string(), "deserialization error: kline row too short");
}

TEST_F(BybitOperations, TickerBookAndBalancesReadTheirRecords) {
    expect_public("/v5/market/tickers", "category=spot&symbol=BTCUSDT", ok(R"({"category":"spot","list":[]})"));
    EXPECT_EQ(spot().ticker(btc_usdt).error(), ExchangeError::not_found("no ticker for BTC/USDT"));

    expect_public("/v5/market/orderbook", "category=linear&symbol=BTCUSDT&limit=4294967295",
                  ok(R"({"s":"BTCUSDT","b":[["2","1"]],"a":[["3","1"]],"u":7})"));
    auto book = linear().order_book(btc_usdt, 4294967295u);
    ASSERT_TRUE(book) << book.error().to_string();
    EXPECT_EQ(book->timestamp, 0);
    EXPECT_EQ(book->last_update_id, 7u);

    expect_get("/v5/account/wallet-balance", "accountType=UNIFIED",
               ok(R"({"list":[{"accountType":"UNIFIED","coin":[{"coin":"USDT","walletBalance":"100","locked":"25",)"
                  R"("availableToWithdraw":""},{"coin":"BTC","walletBalance":"0","locked":""}]},{"coin":[]}]})"));
    auto balances = linear().balances();
    ASSERT_TRUE(balances) << balances.error().to_string();
    EXPECT_EQ(*balances, (std::vector<Balance>{{"USDT", dec("75"), dec("25")}, {"BTC", dec("0"), dec("0")}}));

    expect_get("/v5/account/wallet-balance", "accountType=UNIFIED", ok(R"({"list":[]})"));
    EXPECT_EQ(spot().balances().error(), ExchangeError::not_found("no wallet account"));
}

// ---- Order entry -----------------------------------------------------------------

TEST_F(BybitOperations, PlacedOrdersAreBuiltFromTheRequestAndTheVenueIds) {
    OrderRequest stop = market("0.010", Side::Sell);
    stop.order_type = OrderType::StopMarket;
    stop.stop_price = dec("25000");
    stop.client_order_id = "mine";
    expect_post("/v5/order/create",
                R"({"category":"spot","marketUnit":"baseCoin","orderFilter":"StopOrder","orderLinkId":"mine",)"
                R"("orderType":"Market","qty":"0.01","side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC",)"
                R"("triggerDirection":2,"triggerPrice":"25000"})",
                ok(R"({"orderId":"77","orderLinkId":""})"));
    auto placed = spot().place_order(stop);
    ASSERT_TRUE(placed) << placed.error().to_string();
    Order expected;
    expected.id = "77";
    expected.symbol = btc_usdt;
    expected.side = Side::Sell;
    expected.order_type = OrderType::StopMarket;
    expected.quantity = dec("0.010");
    EXPECT_EQ(*placed, expected);  // no client id: the venue's was empty

    expect_post("/v5/order/create",
                R"({"category":"linear","orderType":"Market","positionIdx":1,"qty":"2","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})",
                R"({"retCode":110007,"retMsg":"ab not enough for new order","result":{}})");
    EXPECT_EQ(linear_hedge().place_order(market("2")).error(), ExchangeError::insufficient_balance());

    expect_post("/v5/order/create",
                R"({"category":"linear","orderType":"Limit","price":"2","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})",
                ok(R"({"orderLinkId":"x"})"));
    EXPECT_EQ(linear().place_order(limit("1", "2")).error().to_string(), "deserialization error: missing field `orderId`");
}

TEST_F(BybitOperations, RefusedOrdersSendNothingEvenWithoutCredentials) {
    OrderRequest reduce = market("0");
    reduce.reduce_only = true;
    auto& anonymous = client(MarketKind::Spot, PositionMode::OneWay, false);
    EXPECT_EQ(anonymous.place_order(reduce).error().code(), "unsupported");
    EXPECT_EQ(anonymous.place_order(market("0")).error(), ExchangeError::invalid_order("quantity must be positive"));
    EXPECT_EQ(anonymous.place_order(limit("1", "1")).error(),
              ExchangeError::invalid_credentials("signed endpoint requires credentials"));
    EXPECT_EQ(script.received().size(), 0u);
}

TEST_F(BybitOperations, QueriedAndOpenOrdersAreListedByTheirQuery) {
    const std::string two = ok(fmt::format(R"({{"list":[{},{}]}})", kOrderEntry,
                                           R"({"orderId":"2","symbol":"SOLUSDC","side":"Sell","orderType":"Market","orderStatus":"Filled","qty":"3"})"));
    // One order: the first entry, named after the asked symbol.
    expect_get("/v5/order/realtime", "category=spot&symbol=BTCUSDT&orderId=fd43", two);
    auto queried = spot().query_order(btc_usdt, "fd43");
    ASSERT_TRUE(queried) << queried.error().to_string();
    EXPECT_EQ(queried->id, "fd43");
    EXPECT_EQ(queried->symbol, btc_usdt);
    EXPECT_EQ(queried->status, OrderStatus::PartiallyFilled);
    EXPECT_EQ(queried->filled_quantity, dec("0.05"));
    EXPECT_EQ(queried->average_price, dec("1599.5"));
    EXPECT_EQ(queried->client_order_id, std::nullopt);

    // Open orders with a symbol carry it; without one each its own.
    expect_get("/v5/order/realtime", "category=linear&symbol=BTCUSDT", two);
    auto named = linear().open_orders(btc_usdt);
    ASSERT_TRUE(named);
    EXPECT_EQ((*named)[1].symbol, btc_usdt);
    // Linear lists only by symbol, base coin or settle coin.
    expect_get("/v5/order/realtime", "category=linear&settleCoin=USDT", two);
    auto settled = linear().open_orders(std::nullopt);
    ASSERT_TRUE(settled);
    EXPECT_EQ((*settled)[0].symbol, Symbol::make("ETH", "USDT"));
    EXPECT_EQ((*settled)[1].symbol, Symbol::make("SOL", "USDC"));
    EXPECT_EQ((*settled)[1].status, OrderStatus::Filled);
    expect_get("/v5/order/realtime", "category=spot", ok(R"({"list":[]})"));
    EXPECT_EQ(spot().open_orders(std::nullopt)->size(), 0u);
    // One bad record fails the listing.
    expect_get("/v5/order/realtime", "category=spot",
               ok(R"({"list":[{"orderId":"1","side":"Buy","orderType":"Limit","orderStatus":"Expired","qty":"1"}]})"));
    EXPECT_EQ(spot().open_orders(std::nullopt).error().to_string(), "deserialization error: unknown status Expired");
}

// ---- Advanced orders ---------------------------------------------------------------

TEST_F(BybitOperations, AmendSendsOnlyWhatChangesThenReadsTheOrderBack) {
    expect_post("/v5/order/amend", R"({"category":"linear","orderId":"fd43","price":"1601","symbol":"BTCUSDT"})",
                ok(R"({"orderId":"fd43","orderLinkId":""})"));
    expect_get("/v5/order/realtime", "category=linear&symbol=BTCUSDT&orderId=fd43", ok(fmt::format(R"({{"list":[{}]}})", kOrderEntry)));
    auto amended = linear().amend_order(btc_usdt, "fd43", dec("1601.0"), std::nullopt);
    ASSERT_TRUE(amended) << amended.error().to_string();
    EXPECT_EQ(amended->price, dec("1600.00"));

    // Neither given: still sent. A read-back failure is reported.
    expect_post("/v5/order/amend", R"({"category":"spot","orderId":"9","symbol":"BTCUSDT"})", ok("{}"));
    expect_get("/v5/order/realtime", "category=spot&symbol=BTCUSDT&orderId=9", ok(R"({"list":[]})"));
    EXPECT_EQ(spot().amend_order(btc_usdt, "9", std::nullopt, std::nullopt).error(), ExchangeError::not_found("order 9"));

    expect_post("/v5/order/amend", R"({"category":"spot","orderId":"9","qty":"0.5","symbol":"BTCUSDT"})",
                R"({"retCode":110001,"retMsg":"Order does not exist"})");
    EXPECT_EQ(spot().amend_order(btc_usdt, "9", std::nullopt, dec("0.50")).error(),
              ExchangeError::not_found("Order does not exist"));
}

TEST_F(BybitOperations, BatchPlacementReportsEveryLeg) {
    OrderRequest eth = market("3", Side::Sell);
    eth.symbol = Symbol::make("ETH", "USDT");
    expect_post("/v5/order/create-batch",
                R"({"category":"linear","request":[)"
                R"({"orderType":"Limit","positionIdx":1,"price":"2","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"},)"
                R"({"orderType":"Market","positionIdx":2,"qty":"3","side":"Sell","symbol":"ETHUSDT","timeInForce":"GTC"},)"
                R"({"orderType":"Limit","positionIdx":1,"price":"2","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"}]})",
                R"({"retCode":0,"retMsg":"OK","result":{"list":[{"orderId":"a","orderLinkId":"l"},{"orderId":"","orderLinkId":""}]},)"
                R"("retExtInfo":{"list":[{"code":0,"msg":"OK"},{"code":110007,"msg":"not enough"}]}})");
    auto legs = linear_hedge().place_batch({limit("1", "2"), eth, limit("1", "2")});
    ASSERT_TRUE(legs) << legs.error().to_string();
    ASSERT_EQ(legs->size(), 3u);
    ASSERT_TRUE((*legs)[0]);
    EXPECT_EQ((*legs)[0]->id, "a");
    EXPECT_EQ((*legs)[0]->client_order_id, "l");
    EXPECT_EQ((*legs)[1].error(), ExchangeError::order_rejected("110007", "not enough"));
    EXPECT_EQ((*legs)[2].error(), ExchangeError::deserialization("batch reply has no entry for this order"));

    // Refusals send nothing; a whole-batch failure is one error.
    OrderRequest stop = limit("1", "2");
    stop.order_type = OrderType::StopLimit;
    stop.stop_price = dec("1");
    EXPECT_EQ(linear().place_batch({limit("1", "2"), stop}).error().code(), "unsupported");
    expect_post("/v5/order/create-batch", R"({"category":"spot","request":[]})", R"({"retCode":10001,"retMsg":"empty"})");
    EXPECT_EQ(spot().place_batch({}).error(), ExchangeError::venue("10001", "empty"));
    expect_post("/v5/order/create-batch",
                R"({"category":"spot","request":[{"orderType":"Limit","price":"2","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"}]})",
                ok(R"({"list":{}})"));
    EXPECT_EQ(spot().place_batch({limit("1", "2")}).error().to_string(),
              "deserialization error: invalid type: map, expected a sequence");
}

TEST_F(BybitOperations, BatchCancelFailsOnTheFirstRefusedOrMissingLeg) {
    const std::string body =
        R"({"category":"spot","request":[{"orderId":"1","symbol":"BTCUSDT"},{"orderId":"2","symbol":"BTCUSDT"}]})";
    struct Case {
        std::string_view name;
        std::string ext_info;
        std::string expected;
    };
    const Case cases[] = {
        {"both cancelled", R"({"list":[{"code":0,"msg":"OK"},{"code":0,"msg":"OK"}]})", "ok"},
        {"a refused leg", R"({"list":[{"code":0,"msg":"OK"},{"code":170213,"msg":"Order does not exist."}]})",
         "order rejected by exchange (code 170213): Order does not exist."},
        {"a missing leg", R"({"list":[{"code":0,"msg":"OK"}]})",
         "deserialization error: batch cancel reply has no entry for order 2"},
        {"no outcomes", "{}", "deserialization error: batch cancel reply has no entry for order 1"},
        {"malformed outcomes", R"({"list":[{"msg":"OK"}]})", "deserialization error: missing field `code`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_post("/v5/order/cancel-batch", body,
                    fmt::format(R"({{"retCode":0,"retMsg":"OK","result":{{"list":[]}},"retExtInfo":{}}})", c.ext_info));
        auto cancelled = spot().cancel_batch(btc_usdt, {"1", "2"});
        EXPECT_EQ(cancelled ? "ok" : cancelled.error().to_string(), c.expected);
    }
}

TEST_F(BybitOperations, OcoIsAlwaysRefusedWithoutARequest) {
    OcoRequest nonsense;
    for (MarketKind market : {MarketKind::Spot, MarketKind::UsdMFutures, MarketKind::Margin}) {
        EXPECT_EQ(client(market).place_oco(nonsense).error(),
                  ExchangeError::unsupported("Bybit has no OCO order-list; attach takeProfit/stopLoss to the order"));
    }
    EXPECT_EQ(script.received().size(), 0u);
}

// ---- Positions ---------------------------------------------------------------------

constexpr std::string_view kLongHalf =
    R"({"list":[{"symbol":"BTCUSDT","side":"Buy","size":"0.5","avgPrice":"30000","markPrice":"30100","leverage":"5.00",)"
    R"("unrealisedPnl":"50","tradeMode":0}]})";

// "Get Account Info": the margin mode every position of the account is in.
std::string account_info(std::string_view margin_mode) {
    return fmt::format(R"({{"marginMode":"{}","updatedTime":"1697078946000","unifiedMarginStatus":4}})", margin_mode);
}

TEST_F(BybitOperations, PositionsAreListedBySymbolOrSettleCoinInTheAccountsMarginMode) {
    expect_get("/v5/position/list", "category=linear&settleCoin=USDT", ok(kLongHalf));
    expect_get("/v5/account/info", "", ok(account_info("REGULAR_MARGIN")));
    auto all = linear().positions(std::nullopt);
    ASSERT_TRUE(all) << all.error().to_string();
    EXPECT_EQ(*all, (std::vector<Position>{{btc_usdt, PositionSide::Long, dec("0.5"), dec("30000"), dec("30100"), dec("5.00"),
                                            dec("50"), MarginMode::Cross}}));
    // The entry's deprecated "tradeMode" 0 is not read: the account is isolated.
    expect_get("/v5/position/list", "category=linear&symbol=BTCUSDT", ok(kLongHalf));
    expect_get("/v5/account/info", "", ok(account_info("ISOLATED_MARGIN")));
    EXPECT_EQ(linear().positions(btc_usdt)->front().margin_mode, MarginMode::Isolated);
    // No position: no mode to read.
    expect_get("/v5/position/list", "category=linear&symbol=BTCUSDT", ok(R"({"list":[]})"));
    EXPECT_EQ(linear().positions(btc_usdt)->size(), 0u);
    // The account's refusal, or a reply without a mode, fails the listing.
    expect_get("/v5/position/list", "category=linear&symbol=BTCUSDT", ok(kLongHalf));
    expect_get("/v5/account/info", "", R"({"retCode":10003,"retMsg":"API key is invalid.","result":{}})");
    EXPECT_EQ(linear().positions(btc_usdt).error().kind(), ExchangeError::Kind::AuthenticationFailed);
    expect_get("/v5/position/list", "category=linear&symbol=BTCUSDT", ok(kLongHalf));
    expect_get("/v5/account/info", "", ok(R"({"unifiedMarginStatus":4})"));
    EXPECT_EQ(linear().positions(btc_usdt).error().to_string(),
              "deserialization error: missing field `marginMode`");
}

TEST_F(BybitOperations, LeverageAndMarginModeSendBothSides) {
    expect_post("/v5/position/set-leverage",
                R"({"buyLeverage":"25","category":"linear","sellLeverage":"25","symbol":"BTCUSDT"})", ok("{}"));
    EXPECT_TRUE(linear().set_leverage(btc_usdt, 25));

    // The position's leverage in its shortest form, after a read of its own.
    expect_get("/v5/position/list", "category=linear&symbol=BTCUSDT", ok(kLongHalf));
    expect_get("/v5/account/info", "", ok(account_info("REGULAR_MARGIN")));
    expect_post("/v5/position/switch-isolated",
                R"({"buyLeverage":"5","category":"linear","sellLeverage":"5","symbol":"BTCUSDT","tradeMode":1})", ok("{}"));
    EXPECT_TRUE(linear().set_margin_mode(btc_usdt, MarginMode::Isolated));
    // Without a position: 10.
    expect_get("/v5/position/list", "category=linear&symbol=BTCUSDT", ok(R"({"list":[]})"));
    expect_post("/v5/position/switch-isolated",
                R"({"buyLeverage":"10","category":"linear","sellLeverage":"10","symbol":"BTCUSDT","tradeMode":0})",
                R"({"retCode":100028,"retMsg":"The API cannot be accessed by unified account users."})");
    EXPECT_EQ(linear().set_margin_mode(btc_usdt, MarginMode::Cross).error(),
              ExchangeError::venue("100028", "The API cannot be accessed by unified account users."));
    // A position without a leverage (portfolio margin) is refused unsent:
    // "0" is no leverage.
    expect_get("/v5/position/list", "category=linear&symbol=BTCUSDT",
               ok(R"({"list":[{"symbol":"BTCUSDT","side":"Buy","size":"1","avgPrice":"1","markPrice":"1","leverage":"","unrealisedPnl":"0"}]})"));
    expect_get("/v5/account/info", "", ok(account_info("PORTFOLIO_MARGIN")));
    EXPECT_EQ(linear().set_margin_mode(btc_usdt, MarginMode::Isolated).error(),
              ExchangeError::unsupported("Bybit: the position reports no leverage (cross positions under portfolio "
                                         "margin carry none), and a margin mode is set only together with one"));
}

TEST_F(BybitOperations, ClosingAPositionPlacesAReduceOnlyMarketOrder) {
    expect_get("/v5/position/list", "category=linear&symbol=BTCUSDT", ok(kLongHalf));
    expect_get("/v5/account/info", "", ok(account_info("REGULAR_MARGIN")));
    expect_post("/v5/order/create",
                R"({"category":"linear","orderType":"Market","positionIdx":1,"qty":"0.5","reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})",
                ok(R"({"orderId":"c1"})"));
    auto closed = linear_hedge().close_position(btc_usdt);
    ASSERT_TRUE(closed) << closed.error().to_string();
    EXPECT_EQ(closed->side, Side::Sell);
    EXPECT_EQ(closed->status, OrderStatus::New);
    EXPECT_EQ(closed->quantity, dec("0.5"));

    expect_get("/v5/position/list", "category=linear&symbol=BTCUSDT",
               ok(R"({"list":[{"symbol":"BTCUSDT","side":"Sell","size":"2","avgPrice":"1","markPrice":"1","leverage":"","unrealisedPnl":"0"}]})"));
    expect_get("/v5/account/info", "", ok(account_info("PORTFOLIO_MARGIN")));
    expect_post("/v5/order/create",
                R"({"category":"linear","orderType":"Market","qty":"2","reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})",
                ok(R"({"orderId":"c2"})"));
    EXPECT_EQ(linear().close_position(btc_usdt)->side, Side::Buy);

    // Nothing to close: nothing placed.
    expect_get("/v5/position/list", "category=linear&symbol=BTCUSDT",
               ok(R"({"list":[{"symbol":"BTCUSDT","side":"","size":"0","avgPrice":"","markPrice":"","leverage":"","unrealisedPnl":""}]})"));
    EXPECT_EQ(linear().close_position(btc_usdt).error().to_string(), "not found: no open position for BTC/USDT");
    // On spot the reduce-only order is refused after the read.
    expect_get("/v5/position/list", "category=spot&symbol=BTCUSDT", ok(kLongHalf));
    expect_get("/v5/account/info", "", ok(account_info("REGULAR_MARGIN")));
    EXPECT_EQ(spot().close_position(btc_usdt).error().code(), "unsupported");
}

}  // namespace
}  // namespace tolvan
