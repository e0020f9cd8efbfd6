// Binance USD-M positions, leverage, margin mode and closing a position,
// through the scripted transport.
#include <gtest/gtest.h>

#include "exchanges/binance/client.hpp"
#include "exchanges/helpers.hpp"
#include "support/binance_signed.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

using testing::http_reply;

std::string position_json(std::string_view symbol, std::string_view amount, std::string_view margin_type = "cross",
                          std::string_view position_side = "BOTH") {
    return fmt::format(R"({{"symbol":"{}","positionAmt":"{}","entryPrice":"22185.2","breakEvenPrice":"0.0",)"
                       R"("markPrice":"21123.05052574","unRealizedProfit":"-1.06214947","liquidationPrice":"0",)"
                       R"("leverage":"4","marginType":"{}","positionSide":"{}","updateTime":0}})",
                       symbol, amount, margin_type, position_side);
}

std::string list(std::initializer_list<std::string> entries) {
    std::string out = "[";
    for (const std::string& e : entries) {
        if (out.size() > 1) out += ",";
        out += e;
    }
    return out + "]";
}

class BinancePositions : public testing::BinanceSignedTest {
protected:
    Position position(Symbol symbol, PositionSide side, std::string_view quantity, MarginMode mode) {
        return Position{std::move(symbol), side,       dec(quantity),       dec("22185.2"), dec("21123.05052574"),
                        dec("4"),          dec("-1.06214947"), mode};
    }
};

TEST_F(BinancePositions, ZeroAmountsAreSkippedAndSignsGiveTheSide) {
    expect(HttpMethod::Get, kUsdM, "/fapi/v2/positionRisk", "",
           list({position_json("BTCUSDT", "0.000"), position_json("ETHUSDT", "-0.5", "ISOLATED"),
                 position_json("XRPUSDT", "-0"), position_json("BNBUSDT", "12.5", "Isolated"),
                 position_json("SOLUSDT", "0E-8"), position_json("ADAUSDT", "3", "isolatedX"),
                 position_json("XYZABC", "1", "cross")}));
    EXPECT_EQ(usd_m().positions(std::nullopt),
              (std::vector<Position>{
                  position(Symbol::make("ETH", "USDT"), PositionSide::Short, "0.5", MarginMode::Isolated),
                  position(Symbol::make("BNB", "USDT"), PositionSide::Long, "12.5", MarginMode::Isolated),
                  position(Symbol::make("ADA", "USDT"), PositionSide::Long, "3", MarginMode::Cross),
                  // No known quote suffix: the whole text is the base.
                  position(Symbol::make("XYZABC", ""), PositionSide::Long, "1", MarginMode::Cross),
              }));
}

TEST_F(BinancePositions, FailuresFailTheWholeList) {
    struct Case {
        std::string body;
        Result<std::vector<Position>> expected;
    };
    const Case cases[] = {
        {R"({"symbol":"BTCUSDT"})",
         fail(ExchangeError::deserialization("invalid type: map, expected a sequence at line 1 column 0"))},
        {list({position_json("ETHUSDT", "1"), position_json("BTCUSDT", "one")}), fail(parse_decimal("one").error())},
        {list({position_json("ETHUSDT", "1"), R"({"symbol":"BTCUSDT","positionAmt":"1","entryPrice":"1",)"
                                             R"("markPrice":"1","unRealizedProfit":"1","leverage":"x","marginType":"cross"})"}),
         fail(parse_decimal("x").error())},
        // A zero entry is left out before its other amounts are read.
        {list({R"({"symbol":"A","positionAmt":"0.0","entryPrice":"x","markPrice":"x","unRealizedProfit":"x",)"
               R"("leverage":"x","marginType":"cross"})"}),
         std::vector<Position>{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        expect(HttpMethod::Get, kUsdM, "/fapi/v2/positionRisk", "symbol=BTCUSDT", c.body);
        EXPECT_EQ(usd_m().positions(btc_usdt), c.expected);
    }
}

TEST_F(BinancePositions, LeverageAndMarginModeQueries) {
    expect(HttpMethod::Post, kUsdM, "/fapi/v1/leverage", "symbol=BTCUSDT&leverage=20",
           R"({"leverage":20,"maxNotionalValue":"1000000","symbol":"BTCUSDT"})");
    EXPECT_TRUE(usd_m().set_leverage(btc_usdt, 20));
    expect(HttpMethod::Post, kUsdM, "/fapi/v1/marginType", "symbol=BTCUSDT&marginType=ISOLATED", "{}");
    EXPECT_TRUE(usd_m().set_margin_mode(btc_usdt, MarginMode::Isolated));
    expect(HttpMethod::Post, kUsdM, "/fapi/v1/marginType", "symbol=BTCUSDT&marginType=CROSSED",
           http_reply(400, R"({"code":-4046,"msg":"No need to change margin type."})"));
    EXPECT_EQ(usd_m().set_margin_mode(btc_usdt, MarginMode::Cross),
              fail(ExchangeError::venue("-4046", "No need to change margin type.")));
}

TEST_F(BinancePositions, ClosingPlacesAReduceOnlyMarketOrderAgainstThePosition) {
    const std::string filled =
        R"({"orderId":5,"symbol":"BTCUSDT","status":"FILLED","clientOrderId":"x","price":"0","avgPrice":"21000",)"
        R"("origQty":"0.5","executedQty":"0.5","cumQuote":"10500","type":"MARKET","side":"BUY"})";
    struct Case {
        std::string_view name;
        PositionMode mode;
        std::string positions;
        std::string_view order_query;
    };
    const Case cases[] = {
        {"one-way short", PositionMode::OneWay, list({position_json("BTCUSDT", "-0.500")}),
         "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.5&reduceOnly=true"},
        {"one-way long, zero entries around it", PositionMode::OneWay,
         list({position_json("BTCUSDT", "0"), position_json("BTCUSDT", "2.000")}),
         "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=2&reduceOnly=true"},
        // Hedge mode with both sides open: the first listed is closed.
        {"hedge long listed first", PositionMode::Hedge,
         list({position_json("BTCUSDT", "0.001", "cross", "LONG"), position_json("BTCUSDT", "-3", "cross", "SHORT")}),
         "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=0.001&positionSide=LONG"},
        {"hedge short listed first", PositionMode::Hedge,
         list({position_json("BTCUSDT", "-3", "cross", "SHORT"), position_json("BTCUSDT", "0.001", "cross", "LONG")}),
         "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=3&positionSide=SHORT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect(HttpMethod::Get, kUsdM, "/fapi/v2/positionRisk", "symbol=BTCUSDT", c.positions);
        expect(HttpMethod::Post, kUsdM, "/fapi/v1/order", c.order_query, filled);
        auto order = client(MarketKind::UsdMFutures, c.mode).close_position(btc_usdt);
        ASSERT_TRUE(order) << order.error().to_string();
        EXPECT_EQ(order->id, "5");
        EXPECT_EQ(order->average_price, dec("21000"));
    }
}

TEST_F(BinancePositions, NothingToCloseSendsNoOrder) {
    const ExchangeError none = ExchangeError::not_found("no open position for BTC/USDT");
    // Only the position request is scripted: an order would fail the test.
    expect(HttpMethod::Get, kUsdM, "/fapi/v2/positionRisk", "symbol=BTCUSDT",
           list({position_json("BTCUSDT", "0.000", "cross", "LONG"), position_json("BTCUSDT", "-0.000")}));
    EXPECT_EQ(usd_m().close_position(btc_usdt), fail(none));
    // A venue symbol that does not split back to the market is not it.
    const Symbol odd = Symbol::make("XYZ", "ABC");
    expect(HttpMethod::Get, kUsdM, "/fapi/v2/positionRisk", "symbol=XYZABC", list({position_json("XYZABC", "1")}));
    EXPECT_EQ(usd_m().close_position(odd), fail(ExchangeError::not_found("no open position for XYZ/ABC")));
    // The failure of the position read is returned.
    expect(HttpMethod::Get, kUsdM, "/fapi/v2/positionRisk", "symbol=BTCUSDT", ExchangeError::timeout());
    EXPECT_EQ(usd_m().close_position(btc_usdt), fail(ExchangeError::timeout()));
}

}  // namespace
}  // namespace tolvan
