// Gate order queries, cancels, open orders and balances on both markets,
// through the scripted transport; ids and symbols Gate would sign unencoded
// are refused before anything is sent.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "exchanges/gate/client.hpp"
#include "exchanges/gate/orders.hpp"
#include "exchanges/helpers.hpp"
#include "support/fakes.hpp"
#include "support/gate_signed.hpp"

namespace tolvan {
namespace {

using testing::http_reply;

constexpr std::string_view kSpotOrder =
    R"({"id":"42","text":"t-abc","currency_pair":"BTC_USDT","side":"sell","type":"limit","status":"open",)"
    R"("amount":"2","left":"0.5","price":"100","avg_deal_price":"101"})";
constexpr std::string_view kFuturesOrder =
    R"({"id":42,"contract":"BTC_USDT","size":-10,"left":-4,"price":"100","fill_price":"101","status":"open"})";

class GateQueries : public testing::GateSignedTest {
protected:
    Order order(Side side, std::optional<std::string> client, std::string_view quantity, std::string_view filled) {
        Order o;
        o.id = "42";
        o.client_order_id = std::move(client);
        o.symbol = btc_usdt;
        o.side = side;
        o.order_type = OrderType::Limit;
        o.status = OrderStatus::PartiallyFilled;
        o.quantity = dec(quantity);
        o.filled_quantity = dec(filled);
        o.price = dec("100");
        o.average_price = dec("101");
        return o;
    }
};

TEST_F(GateQueries, OneOrderIsQueriedOrCancelledOnItsMarket) {
    const Order spot_order = order(Side::Sell, "t-abc", "2", "1.5");
    const Order futures_order = order(Side::Sell, std::nullopt, "10", "6");
    struct Case {
        std::string_view name;
        MarketKind market;
        HttpMethod method;
        std::string_view path;
        std::string_view query;
        std::string_view reply;
    };
    const Case cases[] = {
        {"spot query", MarketKind::Spot, HttpMethod::Get, "/api/v4/spot/orders/42", "currency_pair=BTC_USDT",
         kSpotOrder},
        {"spot cancel", MarketKind::Spot, HttpMethod::Delete, "/api/v4/spot/orders/42", "currency_pair=BTC_USDT",
         kSpotOrder},
        {"futures query", MarketKind::UsdMFutures, HttpMethod::Get, "/api/v4/futures/usdt/orders/42", "",
         kFuturesOrder},
        {"futures cancel", MarketKind::UsdMFutures, HttpMethod::Delete, "/api/v4/futures/usdt/orders/42", "",
         kFuturesOrder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect(c.method, c.path, c.query, "", std::string(c.reply));
        gate::GateClient& gate = client(c.market);
        if (c.method == HttpMethod::Get) {
            // The market is the caller's; the prefix of the client text stays.
            EXPECT_EQ(gate.query_order(btc_usdt, "42"),
                      c.market == MarketKind::Spot ? spot_order : futures_order);
        } else {
            EXPECT_TRUE(gate.cancel_order(btc_usdt, "42"));
        }
    }
    // A cancel takes any JSON Gate accepts; the refusals map by label.
    expect(HttpMethod::Delete, "/api/v4/spot/orders/7", "currency_pair=BTC_USDT", "", "[]");
    EXPECT_TRUE(spot().cancel_order(btc_usdt, "7"));
    expect(HttpMethod::Delete, "/api/v4/spot/orders/7", "currency_pair=BTC_USDT", "",
           http_reply(404, R"({"label":"ORDER_NOT_FOUND","message":"Order not found"})"));
    EXPECT_EQ(spot().cancel_order(btc_usdt, "7"), fail(ExchangeError::not_found("Order not found")));
    expect(HttpMethod::Get, "/api/v4/futures/usdt/orders/7", "", "", R"({"id":7,"size":1,"status":"gone"})");
    EXPECT_EQ(futures().query_order(btc_usdt, "7"), fail(ExchangeError::deserialization("unknown status gone")));
}

TEST_F(GateQueries, IdsAndSymbolsGateSignsAsSentAreCheckedFirst) {
    const ExchangeError bad_id = ExchangeError::invalid_order("order id must be 1 to 64 letters, digits, '-', '_' or '.'");
    const Symbol odd = Symbol::make("BTC?x=1", "USDT");
    const ExchangeError bad_symbol = ExchangeError::invalid_symbol("BTC?X=1/USDT");
    for (MarketKind market : {MarketKind::Spot, MarketKind::UsdMFutures}) {
        SCOPED_TRACE(variant_name(market));
        gate::GateClient& gate = client(market);
        // An empty id would otherwise reach the cancel-all endpoint.
        EXPECT_EQ(gate.cancel_order(btc_usdt, ""), fail(bad_id));
        EXPECT_EQ(gate.query_order(btc_usdt, "1/../2"), fail(bad_id));
        EXPECT_EQ(gate.cancel_order(btc_usdt, std::string(65, '1')), fail(bad_id));
        EXPECT_EQ(gate.open_orders(odd), fail(bad_symbol));
        EXPECT_EQ(gate.open_orders(std::nullopt),
                  fail(ExchangeError::invalid_order("Gate open_orders requires a symbol")));
    }
    EXPECT_EQ(spot().query_order(odd, "42"), fail(bad_symbol));
    EXPECT_TRUE(script.received().empty());
}

TEST_F(GateQueries, OpenOrdersOfOneMarket) {
    struct Case {
        std::string_view name;
        MarketKind market;
        std::string_view path;
        std::string_view query;
        std::string reply;
        Result<std::vector<Order>> expected;
    };
    const Case cases[] = {
        {"spot", MarketKind::Spot, "/api/v4/spot/orders", "currency_pair=BTC_USDT&status=open",
         fmt::format("[{},{}]", kSpotOrder, kSpotOrder),
         std::vector<Order>{order(Side::Sell, "t-abc", "2", "1.5"), order(Side::Sell, "t-abc", "2", "1.5")}},
        {"futures", MarketKind::UsdMFutures, "/api/v4/futures/usdt/orders", "contract=BTC_USDT&status=open",
         fmt::format("[{}]", kFuturesOrder), std::vector<Order>{order(Side::Sell, std::nullopt, "10", "6")}},
        {"none open", MarketKind::Spot, "/api/v4/spot/orders", "currency_pair=BTC_USDT&status=open", "[]",
         std::vector<Order>{}},
        {"a reply that is an object", MarketKind::UsdMFutures, "/api/v4/futures/usdt/orders",
         "contract=BTC_USDT&status=open", "{}", fail(ExchangeError::deserialization("invalid type: map, expected a sequence"))},
        {"every record is read before any is parsed", MarketKind::Spot, "/api/v4/spot/orders",
         "currency_pair=BTC_USDT&status=open",
         R"([{"id":"1","side":"x","type":"limit","status":"open","amount":"1"},{"id":"2"}])",
         fail(ExchangeError::deserialization("missing field `side`"))},
        {"one bad order fails the list", MarketKind::Spot, "/api/v4/spot/orders", "currency_pair=BTC_USDT&status=open",
         fmt::format(R"([{},{{"id":"1","side":"x","type":"limit","status":"open","amount":"1"}}])", kSpotOrder),
         fail(ExchangeError::deserialization("unknown side x"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect(HttpMethod::Get, c.path, c.query, "", c.reply);
        EXPECT_EQ(client(c.market).open_orders(btc_usdt), c.expected);
    }
}

TEST_F(GateQueries, BalancesOfBothMarkets) {
    const auto balance = [](std::string asset, std::string_view free, std::string_view locked) {
        return Balance{std::move(asset), dec(free), dec(locked)};
    };
    struct Case {
        std::string_view name;
        MarketKind market;
        std::string reply;
        Result<std::vector<Balance>> expected;
    };
    const std::string_view spot_path = "/api/v4/spot/accounts";
    const std::string_view futures_path = "/api/v4/futures/usdt/accounts";
    const Case cases[] = {
        {"every spot line, zero ones too", MarketKind::Spot,
         R"([{"currency":"ETH","available":"968.8","locked":"0"},{"currency":"BTC","available":"0","locked":""},)"
         R"({"currency":"USDT","available":"null","locked":" 2.5 "},{"currency":"X","available":"abc","locked":"  "}])",
         std::vector<Balance>{balance("ETH", "968.8", "0"), balance("BTC", "0", "0"), balance("USDT", "0", "2.5"),
                              balance("X", "0", "0")}},
        {"a spot reply that is no list", MarketKind::Spot, "{}",
         fail(ExchangeError::deserialization("invalid type: map, expected a sequence"))},
        {"futures: locked is total less available", MarketKind::UsdMFutures,
         R"({"total":"100","available":"60","currency":"USDT","unrealised_pnl":"0"})",
         std::vector<Balance>{balance("USDT", "60", "40")}},
        {"never a negative lock", MarketKind::UsdMFutures, R"({"total":"100","available":"120"})",
         std::vector<Balance>{balance("USDT", "120", "0")}},
        {"amounts beyond the decimal range", MarketKind::UsdMFutures,
         R"({"total":"79228162514264337593543950335","available":"-1"})",
         fail(ExchangeError::deserialization("account amounts out of range"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect(HttpMethod::Get, c.market == MarketKind::Spot ? spot_path : futures_path, "", "", c.reply);
        EXPECT_EQ(client(c.market).balances(), c.expected);
    }
}

// The signature computed independently with Python's hmac and hashlib.
TEST_F(GateQueries, SpotBalancesAreSignedAsGateChecksThem) {
    HttpRequest sent;
    sent.url = "https://api.gateio.ws/api/v4/spot/accounts";
    sent.with_header("KEY", "key")
        .with_header("SIGN",
                     "7e133a7a1b49bfd6c9d873fddf3c48c318c1a1b57164cf137d1bdb8d407291b3270c0b6b3e0be46d84806f3840473bdf8b"
                     "590479996f33bc1d22abfd09bd4cb5")
        .with_header("Timestamp", "1541992193");
    script.expect(sent, http_reply(200, "[]"));
    EXPECT_EQ(spot().balances(), std::vector<Balance>{});
}

TEST(GateAmounts, AccountAmountsReadAsZeroWhenUnusable) {
    struct Case {
        std::string_view text;
        std::string_view value;
    };
    const Case cases[] = {{"", "0"}, {"null", "0"}, {"  ", "0"}, {"x", "0"}, {" 1.50 ", "1.50"}, {"-2", "-2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Decimal read = decimal_or_zero(c.text);
        EXPECT_EQ(read, Decimal::parse(c.value).value());
        EXPECT_EQ(read.scale(), Decimal::parse(c.value).value().scale()) << "its own scale";
    }
}

}  // namespace
}  // namespace tolvan
