// Kraken advanced orders through the scripted transport: amend, batch
// placement (every refusal unsent, the form, each leg's outcome), batch
// cancel on both wires, and OCO, which Kraken does not have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchanges/helpers.hpp"
#include "exchanges/kraken/client.hpp"
#include "exchanges/venue_texts.hpp"
#include "support/kraken_signed.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::http_reply;
using testing::limit;
using testing::market;
using testing::with;

constexpr std::string_view kAddOrderBatch = "/0/private/AddOrderBatch";
constexpr std::string_view kCancelOrderBatch = "/0/private/CancelOrderBatch";
constexpr std::string_view kEditOrder = "/0/private/EditOrder";

std::string spot_body(std::string_view result) { return fmt::format(R"({{"error":[],"result":{}}})", result); }

std::string refusal(std::string_view feature, std::string_view reason) {
    return unsupported_on_order_path("Kraken", feature, reason).to_string();
}

std::string shown(const Result<void>& r) { return r ? "ok" : r.error().to_string(); }

std::string leg_text(const BatchLeg& leg) {
    if (!leg) return leg.error().to_string();
    return fmt::format("{} {} {} {} @{}", leg->id, leg->client_order_id.value_or("-"), leg->symbol.to_string(),
                       leg->quantity.to_string(), leg->price ? leg->price->to_string() : "-");
}

std::string shown(const Result<std::vector<BatchLeg>>& r) {
    if (!r) return r.error().to_string();
    std::string text;
    for (const BatchLeg& leg : *r) text += (text.empty() ? "" : " | ") + leg_text(leg);
    return text;
}

class KrakenAdvanced : public testing::KrakenSignedTest {};

TEST_F(KrakenAdvanced, BatchRefusalsComeInOrderAndSendNothing) {
    const std::string one_way =
        "exchange error (code unsupported): Kraken Futures is one-way only; PositionMode::Hedge cannot be"
        "                           expressed on its orders";
    const std::string trigger = trigger_not_on_path("Kraken").to_string();
    const OrderRequest good = limit("1", "100");
    const OrderRequest stop_limit = with(good, [](auto& r) {
        r.order_type = OrderType::StopLimit;
        r.stop_price = Decimal::from_i64(90);
    });
    const OrderRequest reduce = with(good, [](auto& r) { r.reduce_only = true; });
    const OrderRequest no_quantity = with(good, [](auto& r) { r.quantity = Decimal(); });
    const OrderRequest fok = with(good, [](auto& r) { r.time_in_force = TimeInForce::Fok; });
    const OrderRequest eth = with(good, [](auto& r) { r.symbol = Symbol::make("ETH", "USDT"); });
    struct Case {
        std::string name;
        MarketKind market;
        PositionMode mode;
        std::vector<OrderRequest> requests;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a stop among limits, before anything else", MarketKind::UsdMFutures, PositionMode::Hedge,
         {no_quantity, stop_limit}, trigger},
        {"an empty batch on a hedge futures client", MarketKind::UsdMFutures, PositionMode::Hedge, {}, one_way},
        {"an empty batch on spot", MarketKind::Spot, PositionMode::OneWay, {}, ""},
        {"an empty batch on one-way futures", MarketKind::UsdMFutures, PositionMode::OneWay, {}, ""},
        {"reduce-only on spot, before the amounts", MarketKind::Spot, PositionMode::OneWay, {no_quantity, reduce},
         refusal("reduce_only on a spot order", "spot holds balances, not positions, and has none to reduce")},
        {"hedge mode before the amounts", MarketKind::UsdMFutures, PositionMode::Hedge, {no_quantity}, one_way},
        {"no quantity", MarketKind::Spot, PositionMode::OneWay, {good, no_quantity},
         "invalid order: quantity must be positive"},
        {"a limit without a price", MarketKind::Spot, PositionMode::OneWay,
         {with(good, [](auto& r) { r.price.reset(); })}, "invalid order: limit order requires a price"},
        {"a limit at zero", MarketKind::Spot, PositionMode::OneWay,
         {with(good, [](auto& r) { r.price = Decimal(); })}, "invalid order: price must be positive"},
        {"self-trade prevention", MarketKind::Spot, PositionMode::OneWay,
         {with(good, [](auto& r) { r.stp = SelfTradePrevention::ExpireTaker; })},
         refusal("a self-trade-prevention policy", "Kraken's order APIs carry no STP field")},
        {"two markets, after the amounts", MarketKind::Spot, PositionMode::OneWay, {good, eth},
         "invalid order: a batch must hold orders of one market"},
        {"a bad amount before two markets", MarketKind::Spot, PositionMode::OneWay, {eth, no_quantity},
         "invalid order: quantity must be positive"},
        {"a FOK third leg", MarketKind::Spot, PositionMode::OneWay, {good, good, fok},
         refusal("a FOK time-in-force", "Kraken's timeinforce is GTC, IOC or GTD")},
        {"a futures client after the checks", MarketKind::UsdMFutures, PositionMode::OneWay, {good, fok},
         "exchange error (code unsupported): Kraken Futures batch placement is a separate endpoint"},
        {"two markets on futures", MarketKind::UsdMFutures, PositionMode::OneWay, {good, eth},
         "invalid order: a batch must hold orders of one market"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(client(c.market, c.mode).place_batch(c.requests)), c.expected);
    }
    EXPECT_TRUE(script.received().empty());
}

// AddOrderBatch takes only JSON: one object with the nonce, the first leg's
// pair and every leg, amounts as their exact texts, signed over that text.
TEST_F(KrakenAdvanced, BatchBodyIsOneJsonObjectCarryingEveryLegUnderTheFirstPair) {
    const std::vector<OrderRequest> requests = {
        with(limit("1.50", "100.000000000000000000000001"), [](auto& r) {
            r.client_order_id = R"(a "b"&c=d)";
            r.post_only = true;
        }),
        with(market("2", Side::Sell), [](auto& r) { r.time_in_force = TimeInForce::Ioc; }),
    };
    const std::string body =
        R"({"nonce":1700000000000,"orders":[)"
        R"({"cl_ord_id":"a \"b\"&c=d","oflags":"post","ordertype":"limit","price":"100.000000000000000000000001","type":"buy","volume":"1.50"},)"
        R"({"ordertype":"market","timeinforce":"IOC","type":"sell","volume":"2"}],"pair":"XBTUSDT"})";
    script.expect(spot_json_request(kAddOrderBatch, body),
                  http_reply(200, spot_body(R"({"orders":[{"txid":"OA"},{"txid":["OB","OX"]}]})")));
    EXPECT_EQ(shown(spot().place_batch(requests)),
              R"(OA a "b"&c=d BTC/USDT 1.50 @100.000000000000000000000001 | OB - BTC/USDT 2 @-)");
}

TEST_F(KrakenAdvanced, BatchLegsReadTheirOwnEntry) {
    const std::vector<OrderRequest> two = {limit("1", "100"), limit("2", "101")};
    const std::string body =
        R"({"nonce":1700000000000,"orders":[{"ordertype":"limit","price":"100","type":"buy","volume":"1"},)"
        R"({"ordertype":"limit","price":"101","type":"buy","volume":"2"}],"pair":"XBTUSDT"})";
    const std::string no_entry = fmt::format("deserialization error: {}", kNoBatchEntry);
    struct Case {
        std::string name;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"an error beside a txid fails the leg",
         spot_body(R"({"orders":[{"error":"EOrder:Insufficient funds","txid":"OA"},{"error":"","txid":"OB"}]})"),
         "insufficient balance | OB - BTC/USDT 2 @101"},
        {"an unknown refusal", spot_body(R"({"orders":[{"txid":"OA"},{"error":"EOrder:Odd"}]})"),
         "OA - BTC/USDT 1 @100 | exchange error (code kraken): EOrder:Odd"},
        {"no txid", spot_body(R"({"orders":[{"txid":[]},{"txid":5}]})"),
         "deserialization error: missing txid in AddOrderBatch entry | "
         "deserialization error: missing txid in AddOrderBatch entry"},
        {"a request without an entry", spot_body(R"({"orders":[{"txid":"OA"}]})"),
         "OA - BTC/USDT 1 @100 | " + no_entry},
        {"no entries at all", spot_body(R"({"orders":[]})"), no_entry + " | " + no_entry},
        {"more entries than requests", spot_body(R"({"orders":[{"txid":"OA"},{"txid":"OB"},{"txid":"OC"}]})"),
         "OA - BTC/USDT 1 @100 | OB - BTC/USDT 2 @101"},
        {"no orders member", spot_body("{}"), "deserialization error: missing orders in AddOrderBatch"},
        {"the whole batch refused", R"({"error":["EGeneral:Invalid arguments"]})",
         "exchange error (code kraken): EGeneral:Invalid arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.expect(spot_json_request(kAddOrderBatch, body), http_reply(200, c.body));
        EXPECT_EQ(shown(spot().place_batch(two)), c.expected);
    }
}

TEST_F(KrakenAdvanced, SpotBatchCancelCountsWhatWasCancelled) {
    const std::vector<std::string> ids = {"OA", "OB", "OA"};
    // JSON only, the ids as the page's plain texts.
    const std::string body = R"({"nonce":1700000000000,"orders":["OA","OB","OA"]})";
    struct Case {
        std::string name;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"every distinct id", spot_body(R"({"count":2})"), "ok"},
        {"fewer", spot_body(R"({"count":1})"), "exchange error (code kraken): cancelled 1 of 2 orders"},
        {"no count", spot_body("{}"), "deserialization error: missing count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.expect(spot_json_request(kCancelOrderBatch, body), http_reply(200, c.body));
        EXPECT_EQ(shown(spot().cancel_batch(btc_usd, ids)), c.expected);
    }
    EXPECT_EQ(shown(spot().cancel_batch(btc_usd, {})), "ok");
    EXPECT_EQ(shown(futures().cancel_batch(btc_usd, {})), "ok");
}

TEST_F(KrakenAdvanced, FuturesBatchCancelStopsAtTheFirstFailure) {
    const auto cancel = [&](std::string_view id, std::uint64_t nonce, std::string_view status) {
        script.expect(futures_request(HttpMethod::Post, "/derivatives/api/v3/cancelorder",
                                      fmt::format("order_id={}", id), nonce),
                      http_reply(200, fmt::format(R"({{"result":"success","cancelStatus":{{"status":"{}"}}}})", status)));
    };
    cancel("f1", kNow, "cancelled");
    cancel("f2", kNow + 1, "notFound");
    EXPECT_EQ(shown(futures().cancel_batch(btc_usd, {"f1", "f2", "f3"})), "not found: order f2");
    cancel("f1", kNow, "cancelled");
    cancel("f2", kNow + 1, "cancelled");
    EXPECT_EQ(shown(futures().cancel_batch(btc_usd, {"f1", "f2"})), "ok");
    // An id the Futures signer cannot carry refuses the whole list unsent.
    EXPECT_EQ(shown(futures().cancel_batch(btc_usd, {"f1", "f 2"})),
              "invalid order: order id must be 1 to 64 letters, digits, '-', '_' or '.'");
}

TEST_F(KrakenAdvanced, AmendReadsTheOrderBackUnderItsNewId) {
    const std::string queried =
        spot_body(R"({"ONEW":{"descr":{"type":"buy","ordertype":"limit","price":"101"},"status":"open","vol":"3"}})");
    script.expect(spot_request(kEditOrder, "txid=OOLD&pair=XBTUSD&volume=3"),
                  http_reply(200, spot_body(R"({"txid":"ONEW","originaltxid":"OOLD"})")));
    script.expect(spot_request("/0/private/QueryOrders", "txid=ONEW", kNow + 1), http_reply(200, queried));
    auto amended = spot().amend_order(btc_usd, "OOLD", std::nullopt, dec("3"));
    ASSERT_TRUE(amended.has_value()) << amended.error().to_string();
    EXPECT_EQ(amended->id, "ONEW");
    EXPECT_EQ(amended->quantity, dec("3"));
    EXPECT_EQ(amended->price, dec("101"));

    script.expect(spot_request(kEditOrder, "txid=O%2F1&pair=XBTUSD&price=101.50"),
                  http_reply(200, spot_body(R"({"status":"ok"})")));
    EXPECT_EQ(spot().amend_order(btc_usd, "O/1", dec("101.50"), std::nullopt).error().to_string(),
              "deserialization error: missing txid");
    // With neither value the request still goes out with the id and pair.
    script.expect(spot_request(kEditOrder, "txid=O1&pair=XBTUSD"), http_reply(200, spot_body(R"({"txid":"O2"})")));
    script.expect(spot_request("/0/private/QueryOrders", "txid=O2", kNow + 1), http_reply(200, spot_body("{}")));
    EXPECT_EQ(spot().amend_order(btc_usd, "O1", std::nullopt, std::nullopt).error().to_string(), "not found: order O2");
}

TEST_F(KrakenAdvanced, FuturesAmendAndOcoAreRefusedUnsent) {
    EXPECT_EQ(futures().amend_order(btc_usd, "f1", dec("1"), std::nullopt).error().to_string(),
              "exchange error (code unsupported): Kraken Futures edit is a separate endpoint");
    for (MarketKind market : {MarketKind::Spot, MarketKind::UsdMFutures}) {
        EXPECT_EQ(client(market).place_oco(OcoRequest{}).error().to_string(),
                  "exchange error (code unsupported): Kraken has no OCO order-list; use conditional-close orders");
    }
    EXPECT_TRUE(script.received().empty());
}

}  // namespace
}  // namespace tolvan
