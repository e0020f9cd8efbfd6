// Kraken Futures derivatives through the scripted transport: positions and
// their filter, leverage (kept only once Kraken took it), margin mode and
// closing a position with a reduce-only market order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exchanges/kraken/client.hpp"
#include "support/kraken_signed.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::http_request;

constexpr std::string_view kOpenPositions = "/derivatives/api/v3/openpositions";
constexpr std::string_view kLeverage = "/derivatives/api/v3/leveragepreferences";

std::string positions_body(std::string_view items) {
    return fmt::format(R"({{"result":"success","openPositions":{}}})", items);
}

std::string line(const Position& p) {
    return fmt::format("{} {} {} entry {} mark {} x{} pnl {} {}", p.symbol.to_string(),
                       p.side == PositionSide::Long ? "long" : "short", p.quantity.to_string(),
                       p.entry_price.to_string(), p.mark_price.to_string(), p.leverage.to_string(),
                       p.unrealized_pnl.to_string(), p.margin_mode == MarginMode::Cross ? "cross" : "isolated");
}

std::string shown(const Result<std::vector<Position>>& r) {
    if (!r) return r.error().to_string();
    std::string text;
    for (const Position& p : *r) text += (text.empty() ? "" : " | ") + line(p);
    return text;
}

std::string shown(const Result<void>& r) { return r ? "ok" : r.error().to_string(); }

class KrakenDerivatives : public testing::KrakenSignedTest {};

// The signer's request for positions at Kraken's guide nonce, under the
// guide's secret; the Authent was computed independently (Python's hmac and
// hashlib), as Kraken publishes none for this call.
TEST(KrakenFuturesSigner, PositionsRequestCarriesTheIndependentAuthent) {
    testing::ScriptedTransport script;
    testing::FixedClock clock{1415957147987};
    ConnectOptions options;
    options.market = MarketKind::UsdMFutures;
    kraken::KrakenClient client(
        script.transport(), options,
        Credentials{SecretText("key"),
                    SecretText("7zxMEF5p/Z8l2p2U7Ghv6x14Af+Fx+92tPgUdVQ748FOIrEoT9bgT+bTRfXc5pz8na+hL/QdrCVG7bh9KpT0eMTm"),
                    {}, {}},
        clock.clock(), WsWaitClock::steady(), std::make_shared<kraken::NonceSequence>());
    script.expect(
        http_request(HttpMethod::Get, "https://futures.kraken.com/derivatives/api/v3/openpositions",
                     {{"APIKey", "key"},
                      {"Nonce", "1415957147987"},
                      {"Authent", "POeFsOK5gPirKa61Od2UFL4Xdh/iOjskpNYzlASnPrSIUkQkhH88M5xLBxzNgEmiu72AFL08Ou+CsgsYFm1XhA=="}}),
        http_reply(200, positions_body("[]")));
    EXPECT_EQ(shown(client.positions(std::nullopt)), "");
}

TEST_F(KrakenDerivatives, PositionsAreReadAndFiltered) {
    const std::string items = R"([
        {"side":"short","symbol":"pf_xbtusd","price":9392.5,"size":10000,"unrealizedFunding":0.1},
        {"side":"long","symbol":"PF_ETHUSD","price":"2000"},
        {"side":"long","symbol":"PF_XBTUSD","size":"0.5"}])";
    struct Case {
        std::string name;
        std::optional<Symbol> filter;
        std::string items;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"every item", std::nullopt, items,
         "BTC/USD short 10000 entry 9392.5 mark 0 x1 pnl 0 cross | ETH/USD long 0 entry 2000 mark 0 x1 pnl 0 cross | "
         "BTC/USD long 0.5 entry 0 mark 0 x1 pnl 0 cross"},
        {"BTC/USDT keeps PF_XBTUSD in any case", Symbol::make("BTC", "USDT"), items,
         "BTC/USD short 10000 entry 9392.5 mark 0 x1 pnl 0 cross | BTC/USD long 0.5 entry 0 mark 0 x1 pnl 0 cross"},
        {"a filtered-out item is not read", Symbol::make("ETH", "USD"), R"([{"side":"both","symbol":"PF_XBTUSD"},{"side":"long","symbol":"PF_ETHUSD"}])",
         "ETH/USD long 0 entry 0 mark 0 x1 pnl 0 cross"},
        {"a prefix of the contract is another contract", Symbol::make("BTC", "USD"),
         R"([{"side":"long","symbol":"PF_XBTUSDX"}])", ""},
        {"side both", std::nullopt, R"([{"side":"both","symbol":"PF_XBTUSD"}])",
         "deserialization error: unknown position side both"},
        {"no side", std::nullopt, R"([{"symbol":"PF_XBTUSD"}])", "deserialization error: unknown position side "},
        {"side in capitals", std::nullopt, R"([{"side":"LONG"}])", "deserialization error: unknown position side LONG"},
        {"no list", std::nullopt, "{}", "deserialization error: missing openPositions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.expect(futures_request(HttpMethod::Get, kOpenPositions, ""), http_reply(200, positions_body(c.items)));
        EXPECT_EQ(shown(futures().positions(c.filter)), c.expected);
    }
}

TEST_F(KrakenDerivatives, LeverageIsKeptOnlyOnceKrakenTookIt) {
    kraken::KrakenClient& client = futures();
    const auto reported = [&](std::uint64_t nonce) {
        script.expect(futures_request(HttpMethod::Get, kOpenPositions, "", nonce),
                      http_reply(200, positions_body(R"([{"side":"long","symbol":"PF_XBTUSD","size":1}])")));
        auto held = client.positions(std::nullopt);
        return held && held->size() == 1 ? held->front().leverage.to_string() : std::string("?");
    };
    EXPECT_EQ(reported(kNow), "1");
    // 0 asks for 1.
    script.expect(futures_request(HttpMethod::Put, kLeverage, "symbol=PF_XBTUSD&maxLeverage=1", kNow + 1),
                  http_reply(200, R"({"result":"success"})"));
    EXPECT_EQ(shown(client.set_leverage(btc_usd, 0)), "ok");
    script.expect(futures_request(HttpMethod::Put, kLeverage, "symbol=PF_XBTUSD&maxLeverage=20", kNow + 2),
                  http_reply(200, R"({"result":"success"})"));
    EXPECT_EQ(shown(client.set_leverage(Symbol::make("BTC", "USDT"), 20)), "ok");
    EXPECT_EQ(reported(kNow + 3), "20");
    script.expect(futures_request(HttpMethod::Put, kLeverage, "symbol=PF_XBTUSD&maxLeverage=50", kNow + 4),
                  http_reply(400, R"({"result":"error","error":"Would cause liquidation"})"));
    EXPECT_EQ(shown(client.set_leverage(btc_usd, 50)),
              "exchange error (code kraken-futures): Would cause liquidation");
    EXPECT_EQ(reported(kNow + 5), "20");
}

TEST_F(KrakenDerivatives, RefusalsSendNothing) {
    const std::string spot_routed =
        "exchange error (code unsupported): Kraken: the spot market is not routed by this client; "
        "the request would reach                  a different market than the one asked for";
    const std::string one_way =
        "exchange error (code unsupported): Kraken Futures is one-way only; PositionMode::Hedge cannot be"
        "                           expressed on its orders";
    EXPECT_EQ(shown(futures().set_margin_mode(btc_usd, MarginMode::Cross)), "ok");
    EXPECT_EQ(shown(futures().set_margin_mode(btc_usd, MarginMode::Isolated)),
              "exchange error (code unsupported): Kraken Futures flex account is cross-margin; isolated is not "
              "switchable per-symbol");
    EXPECT_EQ(shown(spot().set_margin_mode(btc_usd, MarginMode::Cross)), "ok");
    EXPECT_EQ(client(MarketKind::UsdMFutures, PositionMode::Hedge).close_position(btc_usd).error().to_string(),
              one_way);
    EXPECT_EQ(shown(futures().set_leverage(Symbol::make("B&C", "USD"), 5)), "invalid symbol: B&C/USD");
    // The Futures wire never goes to the spot host.
    EXPECT_EQ(shown(spot().positions(std::nullopt)), spot_routed);
    EXPECT_EQ(shown(spot().set_leverage(btc_usd, 5)), spot_routed);
    EXPECT_EQ(spot().close_position(btc_usd).error().to_string(), spot_routed);
    EXPECT_TRUE(script.received().empty());
}

TEST_F(KrakenDerivatives, ClosingPlacesTheReduceOnlyOppositeMarketOrder) {
    struct Case {
        std::string name;
        std::string items;
        std::string sendorder;  // the postData, or empty when nothing is placed
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a long is sold", R"([{"side":"long","symbol":"PF_XBTUSD","size":0.5,"price":100}])",
         "orderType=mkt&symbol=PF_XBTUSD&side=sell&size=0.5&reduceOnly=true", "id-1 BTC/USDT sell 0.5"},
        {"a short is bought", R"([{"side":"short","symbol":"pf_xbtusd","size":"3"}])",
         "orderType=mkt&symbol=PF_XBTUSD&side=buy&size=3&reduceOnly=true", "id-1 BTC/USDT buy 3"},
        {"no position", R"([{"side":"long","symbol":"PF_ETHUSD","size":1}])", "",
         "not found: no open position for BTC/USDT"},
        {"a position without a size is refused by the order path", R"([{"side":"long","symbol":"PF_XBTUSD"}])", "",
         "invalid order: quantity must be positive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.expect(futures_request(HttpMethod::Get, kOpenPositions, ""), http_reply(200, positions_body(c.items)));
        if (!c.sendorder.empty()) {
            script.expect(futures_request(HttpMethod::Post, "/derivatives/api/v3/sendorder", c.sendorder, kNow + 1),
                          http_reply(200, R"({"result":"success","sendStatus":{"order_id":"id-1","status":"placed"}})"));
        }
        auto order = futures().close_position(Symbol::make("BTC", "USDT"));
        EXPECT_EQ(order ? fmt::format("{} {} {} {}", order->id, order->symbol.to_string(),
                                      order->side == Side::Buy ? "buy" : "sell", order->quantity.to_string())
                        : order.error().to_string(),
                  c.expected);
    }
}

}  // namespace
}  // namespace tolvan
