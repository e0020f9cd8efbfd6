// OKX positions, leverage, margin mode and closing through the scripted
// transport, the two-request operations included.
#include <gtest/gtest.h>

#include "exchanges/okx/client.hpp"
#include "exchanges/okx/positions.hpp"
#include "support/fakes.hpp"
#include "support/okx_signed.hpp"

namespace tolvan {
namespace {

using testing::okx_ok;

// One position entry of the venue's reply.
std::string entry(std::string_view pos_side, std::string_view pos, std::string_view lever = "5",
                  std::string_view margin = "cross", std::string_view inst = "BTC-USDT-SWAP") {
    return fmt::format(R"({{"instId":"{}","posSide":"{}","pos":"{}","avgPx":"100","markPx":"101","lever":"{}",)"
                       R"("upl":"-0.5","mgnMode":"{}","adl":"1"}})",
                       inst, pos_side, pos, lever, margin);
}

std::string reply(std::initializer_list<std::string> entries) {
    std::string data = "[";
    for (const std::string& e : entries) {
        if (data.size() > 1) data += ",";
        data += e;
    }
    return okx_ok(data + "]");
}

class OkxPositions : public testing::OkxSignedTest {
protected:
    Position position(PositionSide side, std::string_view quantity, MarginMode margin = MarginMode::Cross,
                      std::string_view lever = "5") {
        return Position{btc_usdt, side, dec(quantity), dec("100"), dec("101"), dec(lever), dec("-0.5"), margin};
    }
    static constexpr std::string_view kPath = "/api/v5/account/positions";
    static constexpr std::string_view kQuery = "instType=SWAP&instId=BTC-USDT-SWAP";
    static constexpr std::string_view kLeverage = "/api/v5/account/set-leverage";
};

TEST_F(OkxPositions, EntriesBecomePositionsOrAreSkipped) {
    struct Case {
        std::string_view name;
        std::string reply;
        Result<std::vector<Position>> expected;
    };
    const Case cases[] = {
        {"a net short by its sign", reply({entry("net", "-2")}),
         std::vector<Position>{position(PositionSide::Short, "2")}},
        {"hedge sides by name", reply({entry("long", "2"), entry("short", "3", "5", "Isolated")}),
         std::vector<Position>{position(PositionSide::Long, "2"),
                               position(PositionSide::Short, "3", MarginMode::Isolated)}},
        {"empty sizes skipped, venue order kept", reply({entry("net", "0"), entry("", "1.50"), entry("net", "0.000")}),
         std::vector<Position>{position(PositionSide::Long, "1.50")}},
        {"ISOLATED in capitals", reply({entry("net", "1", "5", "ISOLATED")}),
         std::vector<Position>{position(PositionSide::Long, "1", MarginMode::Isolated)}},
        {"a cross position under portfolio margin has no leverage: 0, unknown",
         reply({entry("net", "1", ""), entry("net", "2", " ")}),
         std::vector<Position>{position(PositionSide::Long, "1", MarginMode::Cross, "0"),
                               position(PositionSide::Long, "2", MarginMode::Cross, "0")}},
        {"a leverage that is no decimal fails", reply({entry("net", "1", "x")}),
         fail(ExchangeError::deserialization(R"(invalid decimal "x": Invalid decimal: unknown character)"))},
        {"an empty size fails the whole call", reply({entry("net", "1"), entry("net", "")}),
         fail(ExchangeError::deserialization(R"(invalid decimal "": Invalid decimal: empty)"))},
        {"an open position without an entry price fails",
         okx_ok(R"([{"instId":"BTC-USDT-SWAP","pos":"1","lever":"5","upl":"0","mgnMode":"cross"}])"),
         fail(ExchangeError::deserialization(R"(invalid decimal "": Invalid decimal: empty)"))},
        {"an empty position needs no prices",
         okx_ok(R"([{"instId":"BTC-USDT-SWAP","pos":"0","lever":"","upl":"","mgnMode":""}])"), std::vector<Position>{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = swap();
        expect_get(kPath, kQuery, c.reply);
        EXPECT_EQ(okx.positions(btc_usdt), c.expected);
    }
    // Without a symbol only the instrument type is sent; the instrument
    // names each position.
    okx::OkxClient& okx = swap();
    expect_get(kPath, "instType=SWAP", reply({entry("net", "1", "5", "cross", "ETH-USDT-SWAP")}));
    auto all = okx.positions(std::nullopt);
    ASSERT_TRUE(all) << all.error().to_string();
    EXPECT_EQ(all->front().symbol, Symbol::make("ETH", "USDT"));
    // Spot asks for its own type, which the venue refuses; its answer passes through.
    okx::OkxClient& cash = spot();
    expect_get(kPath, "instType=SPOT", R"({"code":"51000","msg":"Parameter instType error","data":[]})");
    EXPECT_EQ(cash.positions(std::nullopt), fail(ExchangeError::venue("51000", "Parameter instType error")));
}

TEST_F(OkxPositions, LeverageTakesTheMarginModeOfThePositionOrTheClient) {
    struct Case {
        std::string_view name;
        int kind;  // 0 spot, 1 swap cross, 2 swap isolated, 3 hedge isolated
        std::string positions;
        std::vector<std::string_view> bodies;  // set-leverage requests in order
    };
    const Case cases[] = {
        {"an open isolated position", 1, reply({entry("net", "1", "5", "isolated")}),
         {R"({"instId":"BTC-USDT-SWAP","lever":"25","mgnMode":"isolated"})"}},
        {"the first position's mode", 2, reply({entry("net", "1", "5", "cross"), entry("net", "1", "5", "isolated")}),
         {R"({"instId":"BTC-USDT-SWAP","lever":"25","mgnMode":"cross"})"}},
        {"no position: the client's isolated mode", 2, okx_ok("[]"),
         {R"({"instId":"BTC-USDT-SWAP","lever":"25","mgnMode":"isolated"})"}},
        {"no position: the client's cross mode", 1, okx_ok("[]"),
         {R"({"instId":"BTC-USDT-SWAP","lever":"25","mgnMode":"cross"})"}},
        {"hedge isolated: one request per position side", 3, okx_ok("[]"),
         {R"({"instId":"BTC-USDT-SWAP","lever":"25","mgnMode":"isolated","posSide":"long"})",
          R"({"instId":"BTC-USDT-SWAP","lever":"25","mgnMode":"isolated","posSide":"short"})"}},
        {"hedge with a cross position needs no side", 3, reply({entry("long", "1", "5", "cross")}),
         {R"({"instId":"BTC-USDT-SWAP","lever":"25","mgnMode":"cross"})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = c.kind == 0   ? spot()
                              : c.kind == 1 ? swap()
                              : c.kind == 2 ? swap(MarginMode::Isolated)
                                            : swap_hedge(MarginMode::Isolated);
        expect_get(kPath, kQuery, c.positions);
        for (std::string_view body : c.bodies) expect_post(kLeverage, body, okx_ok(R"([{"lever":"25"}])"));
        EXPECT_EQ(okx.set_leverage(btc_usdt, 25), Result<void>{});
    }
    // Spot keeps cross whatever it was made with.
    okx::OkxClient& cash = client(MarketKind::Spot, PositionMode::Hedge, MarginMode::Isolated);
    expect_get(kPath, "instType=SPOT&instId=BTC-USDT", okx_ok("[]"));
    expect_post(kLeverage, R"({"instId":"BTC-USDT","lever":"0","mgnMode":"cross"})", okx_ok("[]"));
    EXPECT_EQ(cash.set_leverage(btc_usdt, 0), Result<void>{});
}

TEST_F(OkxPositions, TwoRequestOperationsStopAtTheFirstFailure) {
    const std::string refused = R"({"code":"59000","msg":"Setting failed","data":[]})";
    // The position reading fails: nothing more is sent.
    okx::OkxClient& okx = swap_hedge(MarginMode::Isolated);
    expect_get(kPath, kQuery, R"({"code":"50011","msg":"Rate limit reached","data":[]})");
    EXPECT_EQ(okx.set_leverage(btc_usdt, 5), fail(ExchangeError::rate_limited(std::nullopt)));
    expect_get(kPath, kQuery, R"({"code":"50011","msg":"Rate limit reached","data":[]})");
    EXPECT_EQ(okx.close_position(btc_usdt), fail(ExchangeError::rate_limited(std::nullopt)));
    // The long side is refused: the short side is not sent.
    expect_get(kPath, kQuery, okx_ok("[]"));
    expect_post(kLeverage, R"({"instId":"BTC-USDT-SWAP","lever":"5","mgnMode":"isolated","posSide":"long"})", refused);
    EXPECT_EQ(okx.set_leverage(btc_usdt, 5), fail(ExchangeError::venue("59000", "Setting failed")));
    // The short side is refused after the long one was set.
    expect_get(kPath, kQuery, okx_ok("[]"));
    expect_post(kLeverage, R"({"instId":"BTC-USDT-SWAP","lever":"5","mgnMode":"isolated","posSide":"long"})", okx_ok("[]"));
    expect_post(kLeverage, R"({"instId":"BTC-USDT-SWAP","lever":"5","mgnMode":"isolated","posSide":"short"})", refused);
    EXPECT_EQ(okx.set_leverage(btc_usdt, 5), fail(ExchangeError::venue("59000", "Setting failed")));
}

TEST_F(OkxPositions, MarginModeIsSentWithThePositionsLeverageAndKeptForLaterOrders) {
    OrderRequest buy;
    buy.symbol = btc_usdt;
    buy.order_type = OrderType::Market;
    buy.quantity = dec("1");

    okx::OkxClient& okx = swap();
    // No position: the default leverage.
    expect_get(kPath, kQuery, okx_ok("[]"));
    expect_post(kLeverage, R"({"instId":"BTC-USDT-SWAP","lever":"3","mgnMode":"isolated"})", okx_ok("[]"));
    EXPECT_EQ(okx.set_margin_mode(btc_usdt, MarginMode::Isolated), Result<void>{});
    EXPECT_EQ(okx.td_mode(), "isolated");
    expect_post("/api/v5/trade/order", R"({"instId":"BTC-USDT-SWAP","ordType":"market","side":"buy","sz":"1","tdMode":"isolated"})",
                okx_ok(R"([{"ordId":"1","sCode":"0"}])"));
    EXPECT_TRUE(okx.place_order(buy));
    // The position's leverage in its shortest form; a refusal keeps the mode.
    expect_get(kPath, kQuery, reply({entry("net", "1", "10.0", "isolated")}));
    expect_post(kLeverage, R"({"instId":"BTC-USDT-SWAP","lever":"10","mgnMode":"cross"})",
                R"({"code":"59000","msg":"Setting failed","data":[]})");
    EXPECT_EQ(okx.set_margin_mode(btc_usdt, MarginMode::Cross), fail(ExchangeError::venue("59000", "Setting failed")));
    EXPECT_EQ(okx.td_mode(), "isolated");
    expect_get(kPath, kQuery, reply({entry("net", "1", "10.0", "isolated")}));
    expect_post(kLeverage, R"({"instId":"BTC-USDT-SWAP","lever":"10","mgnMode":"cross"})", okx_ok("[]"));
    EXPECT_EQ(okx.set_margin_mode(btc_usdt, MarginMode::Cross), Result<void>{});
    EXPECT_EQ(okx.td_mode(), "cross");

    // A position without a leverage (portfolio margin) is refused unsent:
    // lever "0" is no leverage, and the mode goes only with one.
    expect_get(kPath, kQuery, reply({entry("net", "1", "", "cross")}));
    EXPECT_EQ(okx.set_margin_mode(btc_usdt, MarginMode::Isolated),
              fail(ExchangeError::venue("unsupported",
                                        "OKX: the position reports no leverage (cross positions under portfolio "
                                        "margin carry none), and a margin mode is set only together with one")));
    EXPECT_EQ(okx.td_mode(), "cross");

    // Hedge isolated goes per position side.
    okx::OkxClient& hedge = swap_hedge();
    expect_get(kPath, kQuery, okx_ok("[]"));
    expect_post(kLeverage, R"({"instId":"BTC-USDT-SWAP","lever":"3","mgnMode":"isolated","posSide":"long"})", okx_ok("[]"));
    expect_post(kLeverage, R"({"instId":"BTC-USDT-SWAP","lever":"3","mgnMode":"isolated","posSide":"short"})", okx_ok("[]"));
    EXPECT_EQ(hedge.set_margin_mode(btc_usdt, MarginMode::Isolated), Result<void>{});

    // Spot orders stay cash.
    okx::OkxClient& cash = spot();
    expect_get(kPath, "instType=SPOT&instId=BTC-USDT", okx_ok("[]"));
    expect_post(kLeverage, R"({"instId":"BTC-USDT","lever":"3","mgnMode":"isolated"})", okx_ok("[]"));
    EXPECT_EQ(cash.set_margin_mode(btc_usdt, MarginMode::Isolated), Result<void>{});
    EXPECT_EQ(cash.td_mode(), "cash");
}

TEST_F(OkxPositions, ClosingPlacesAReduceOnlyMarketOrderAgainstTheFirstPosition) {
    struct Case {
        std::string_view name;
        bool hedge;
        std::string positions;
        std::string_view body;
    };
    const Case cases[] = {
        {"a long position is sold", false, reply({entry("net", "5")}),
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","reduceOnly":true,"side":"sell","sz":"5","tdMode":"cross"})"},
        {"a short one-way position is bought", false, reply({entry("net", "-3")}),
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","reduceOnly":true,"side":"buy","sz":"3","tdMode":"cross"})"},
        {"hedge names the closed position instead", true, reply({entry("long", "2"), entry("short", "4")}),
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","posSide":"long","side":"sell","sz":"2","tdMode":"cross"})"},
        {"a position without a leverage closes all the same", false, reply({entry("net", "-3", "")}),
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","reduceOnly":true,"side":"buy","sz":"3","tdMode":"cross"})"},
        {"positions of other markets are passed over", false,
         reply({entry("net", "9", "5", "cross", "ETH-USDT-SWAP"), entry("net", "-1")}),
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","reduceOnly":true,"side":"buy","sz":"1","tdMode":"cross"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        okx::OkxClient& okx = c.hedge ? swap_hedge() : swap();
        expect_get(kPath, kQuery, c.positions);
        expect_post("/api/v5/trade/order", c.body, okx_ok(R"([{"ordId":"77","sCode":"0"}])"));
        auto closed = okx.close_position(btc_usdt);
        ASSERT_TRUE(closed) << closed.error().to_string();
        EXPECT_EQ(closed->id, "77");
    }
    okx::OkxClient& okx = swap();
    expect_get(kPath, kQuery, reply({entry("net", "0")}));
    EXPECT_EQ(okx.close_position(btc_usdt), fail(ExchangeError::not_found("no open position for BTC/USDT")));
}

}  // namespace
}  // namespace tolvan
