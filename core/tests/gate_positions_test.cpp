// Gate positions, leverage, margin mode and closing a position through the
// scripted transport.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "exchanges/gate/client.hpp"
#include "support/fakes.hpp"
#include "support/gate_signed.hpp"

namespace tolvan {
namespace {

using testing::http_reply;

constexpr std::string_view kPositionsPath = "/api/v4/futures/usdt/positions";
constexpr std::string_view kLeveragePath = "/api/v4/futures/usdt/positions/BTC_USDT/leverage";

class GatePositions : public testing::GateSignedTest {};

Position position(Symbol symbol, PositionSide side, MarginMode mode, std::string_view quantity,
                  std::string_view leverage, std::string_view entry = "0", std::string_view mark = "0",
                  std::string_view pnl = "0") {
    Position p;
    p.symbol = std::move(symbol);
    p.side = side;
    p.margin_mode = mode;
    p.quantity = Decimal::parse(quantity).value();
    p.leverage = Decimal::parse(leverage).value();
    p.entry_price = Decimal::parse(entry).value();
    p.mark_price = Decimal::parse(mark).value();
    p.unrealized_pnl = Decimal::parse(pnl).value();
    return p;
}

TEST(GatePositionReader, LeverageZeroOrNoneIsCrossAtTheLimit) {
    const Symbol btc = Symbol::make("BTC", "USDT");
    struct Case {
        std::string_view name;
        gate::RawFuturesPosition raw;
        Position expected;
    };
    const Case cases[] = {
        {"a cross short", {"BTC_USDT", -3, "0", "20", "100", "101", "-3"},
         position(btc, PositionSide::Short, MarginMode::Cross, "3", "20", "100", "101", "-3")},
        {"an isolated long", {"BTC_USDT", 5, "10", "20", "", "", ""},
         position(btc, PositionSide::Long, MarginMode::Isolated, "5", "10")},
        {"no leverage is cross", {"BTC_USDT", 5, "", "20", "", "", ""},
         position(btc, PositionSide::Long, MarginMode::Cross, "5", "20")},
        {"unusable amounts read as zero, trimmed ones as read", {"btc_usdt_x", 1, " 0 ", "x", "null", " ", " 7.5 "},
         position(Symbol::make("BTC", "USDT_X"), PositionSide::Long, MarginMode::Isolated, "1", "0", "0", "0",
                  "7.5")},
        {"a contract without an underscore", {"BTCUSDT", 1, "2", "", "", "", ""},
         position(Symbol::make("BTCUSDT", ""), PositionSide::Long, MarginMode::Isolated, "1", "2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gate::position_of(c.raw), c.expected);
    }
}

TEST_F(GatePositions, OpenPositionsOfOneContractOrAll) {
    const std::string reply =
        R"([{"contract":"BTC_USDT","size":2,"leverage":"5"},{"contract":"ETH_USDT","size":0,"leverage":"5"},)"
        R"({"contract":"ETH_USDT","size":-1,"leverage":"0","cross_leverage_limit":"25"},)"
        R"({"contract":"ETH_USDT_X","size":1,"leverage":"3"}])";
    const Symbol eth = Symbol::make("ETH", "USDT");
    struct Case {
        std::string_view name;
        std::optional<Symbol> symbol;
        std::string reply;
        Result<std::vector<Position>> expected;
    };
    const Case cases[] = {
        {"every open position", std::nullopt, reply,
         std::vector<Position>{position(btc_usdt, PositionSide::Long, MarginMode::Isolated, "2", "5"),
                               position(eth, PositionSide::Short, MarginMode::Cross, "1", "25"),
                               position(Symbol::make("ETH", "USDT_X"), PositionSide::Long, MarginMode::Isolated, "1",
                                        "3")}},
        {"exactly one contract", eth, reply,
         std::vector<Position>{position(eth, PositionSide::Short, MarginMode::Cross, "1", "25")}},
        {"a reply that is no list", std::nullopt, "{}",
         fail(ExchangeError::deserialization("invalid type: map, expected a sequence"))},
        {"a position without size", std::nullopt, R"([{"contract":"BTC_USDT"}])",
         fail(ExchangeError::deserialization("missing field `size`"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect(HttpMethod::Get, kPositionsPath, "", "", c.reply);
        // Positions are futures ones whatever the client's market.
        EXPECT_EQ(spot().positions(c.symbol), c.expected);
    }
}

TEST_F(GatePositions, LeverageIsKeptOnlyOnceGateTookIt) {
    gate::GateClient& gate = futures();
    struct Step {
        std::string_view name;
        std::optional<std::uint32_t> leverage;  // none: set_margin_mode
        MarginMode mode;
        std::string_view query;
        HttpResponse reply;
        Result<void> outcome;
        std::uint32_t stored;
    };
    const Step steps[] = {
        {"isolated at the first leverage", std::nullopt, MarginMode::Isolated, "leverage=1", http_reply(200, "{}"), {}, 1},
        {"0 is sent and 1 kept", 0, MarginMode::Cross, "leverage=0", http_reply(200, R"({"leverage":"0"})"), {}, 1},
        {"15 is kept", 15, MarginMode::Cross, "leverage=15", http_reply(200, "[]"), {}, 15},
        {"a refused 30 keeps 15", 30, MarginMode::Cross, "leverage=30",
         http_reply(400, R"({"label":"INVALID_PARAM_VALUE","message":"too high"})"),
         fail(ExchangeError::venue("INVALID_PARAM_VALUE", "too high")), 15},
        {"isolated sends the kept 15", std::nullopt, MarginMode::Isolated, "leverage=15", http_reply(200, "{}"), {},
         15},
        {"cross sends 0", std::nullopt, MarginMode::Cross, "leverage=0", http_reply(200, "{}"), {}, 15},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        expect(HttpMethod::Post, kLeveragePath, s.query, "", s.reply);
        EXPECT_EQ(s.leverage ? gate.set_leverage(btc_usdt, *s.leverage) : gate.set_margin_mode(btc_usdt, s.mode),
                  s.outcome);
        EXPECT_EQ(gate.leverage(), s.stored);
    }
    EXPECT_EQ(gate.set_leverage(Symbol::make("BTC", "US/DT"), 2), fail(ExchangeError::invalid_symbol("BTC/US/DT")));
    EXPECT_EQ(gate.leverage(), 15u);
}

TEST_F(GatePositions, ClosingPlacesAReduceOnlyMarketOrder) {
    const std::string positions = R"([{"contract":"BTC_USDT","size":4,"leverage":"5"}])";
    const std::string filled =
        R"({"id":9,"size":-4,"left":0,"price":"0","fill_price":"100","status":"finished","finish_as":"filled"})";
    Order closed;
    closed.id = "9";
    closed.symbol = btc_usdt;
    closed.side = Side::Sell;
    closed.order_type = OrderType::Market;
    closed.status = OrderStatus::Filled;
    closed.quantity = dec("4");
    closed.filled_quantity = dec("4");
    closed.average_price = dec("100");
    struct Case {
        std::string_view name;
        PositionMode mode;
        std::string positions;
        std::optional<std::string_view> body;  // none: no order is placed
        Result<Order> expected;
    };
    const Case cases[] = {
        {"one-way: the position's count", PositionMode::OneWay, positions,
         R"({"contract":"BTC_USDT","price":"0","reduce_only":true,"size":-4,"tif":"ioc"})", closed},
        {"hedge: the closing form", PositionMode::Hedge, positions,
         R"({"auto_size":"close_long","contract":"BTC_USDT","price":"0","reduce_only":true,"size":0,"tif":"ioc"})",
         closed},
        {"nothing open", PositionMode::OneWay, R"([{"contract":"BTC_USDT","size":0}])", std::nullopt,
         fail(ExchangeError::not_found("no open position for BTC/USDT"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect(HttpMethod::Get, kPositionsPath, "", "", c.positions);
        if (c.body) expect(HttpMethod::Post, "/api/v4/futures/usdt/orders", "", *c.body, filled);
        EXPECT_EQ(client(MarketKind::UsdMFutures, c.mode).close_position(btc_usdt), c.expected);
    }
}

TEST_F(GatePositions, WithoutCredentialsNothingIsSent) {
    ConnectOptions options;
    options.market = MarketKind::UsdMFutures;
    gate::GateClient keyless(script.transport(), options, std::nullopt, clock.clock());
    const auto refused = fail(ExchangeError::invalid_credentials("signed endpoint requires credentials"));
    EXPECT_EQ(keyless.positions(std::nullopt), refused);
    EXPECT_EQ(keyless.set_leverage(btc_usdt, 3), refused);
    EXPECT_EQ(keyless.leverage(), 1u);
    EXPECT_EQ(keyless.set_margin_mode(btc_usdt, MarginMode::Isolated), refused);
    EXPECT_EQ(keyless.close_position(btc_usdt), refused);
    EXPECT_TRUE(script.received().empty());
}

}  // namespace
}  // namespace tolvan
