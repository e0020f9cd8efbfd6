// HTX positions, leverage and closing on the linear swaps, and the batch
// orders and cancels: every request byte for byte, every leg of the venue's
// per-order verdicts, and the refusals that send nothing.
#include <gtest/gtest.h>

#include "exchanges/helpers.hpp"
#include "exchanges/htx/client.hpp"
#include "exchanges/venue_texts.hpp"
#include "support/fakes.hpp"
#include "support/htx_rest.hpp"
#include "support/order_requests.hpp"

namespace tolvan {
namespace {

using testing::htx_ok;
using testing::limit;
using testing::market;
using testing::order_of;
using testing::with;

constexpr std::string_view kPositions = "/linear-swap-api/v1/swap_cross_position_info";
constexpr std::string_view kLeverage = "/linear-swap-api/v1/swap_cross_switch_lever_rate";
constexpr std::string_view kSwapOrder = "/linear-swap-api/v1/swap_cross_order";
constexpr std::string_view kSwapCancel = "/linear-swap-api/v1/swap_cross_cancel";
constexpr std::string_view kBatch = "/v1/order/batch-orders";
constexpr std::string_view kBatchCancel = "/v1/order/orders/batchcancel";

ExchangeError decoding(std::string text) { return ExchangeError::deserialization(std::move(text)); }

Position position(std::string_view quantity, PositionSide side, std::string_view entry = "0",
                  std::string_view mark = "0", std::string_view leverage = "0", std::string_view pnl = "0") {
    const auto d = [](std::string_view text) { return Decimal::parse(text).value(); };
    return Position{Symbol::make("BTC", "USDT"), side, d(quantity), d(entry), d(mark), d(leverage), d(pnl),
                    MarginMode::Cross};
}

class HtxAdvanced : public testing::HtxRestTest {};

TEST_F(HtxAdvanced, PositionsReadTheCrossFamily) {
    struct Case {
        std::string_view name;
        std::optional<Symbol> market;
        std::string_view body;
        std::string reply;
        Result<std::vector<Position>> expected;
    };
    const Case cases[] = {
        {"every market", std::nullopt, "{}",
         htx_ok(R"([{"contract_code":"BTC-USDT","direction":"buy","volume":3,"cost_open":"100.5",)"
                R"("last_price":101,"lever_rate":5,"profit_unreal":"1.5"},)"
                R"({"contract_code":"ETH-USDT","direction":"sell","volume":0}])"),
         std::vector<Position>{position("3", PositionSide::Long, "100.5", "101", "5", "1.5"),
                               [] {
                                   Position p = position("0", PositionSide::Short);
                                   p.symbol = Symbol::make("ETH", "USDT");
                                   return p;
                               }()}},
        {"one market", Symbol::make("BTC", "USDT"), R"({"contract_code":"BTC-USDT"})",
         htx_ok(R"([{"contract_code":"BTC-USDT","direction":"sell","volume":"2","cost_open":"x"}])"),
         std::vector<Position>{position("2", PositionSide::Short)}},
        {"a direction missing", std::nullopt, "{}", htx_ok(R"([{"contract_code":"BTC-USDT"}])"),
         fail(decoding(R"(unknown position direction "")"))},
        {"another direction", std::nullopt, "{}", htx_ok(R"([{"direction":"long"}])"),
         fail(decoding(R"(unknown position direction "long")"))},
        {"no data", std::nullopt, "{}", R"({"status":"ok"})", fail(decoding("missing position data"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        htx::HtxClient& client = swap();
        expect_post(true, kPositions, c.body, c.reply);
        EXPECT_EQ(client.positions(c.market), c.expected);
    }
}

TEST_F(HtxAdvanced, LeverageIsKeptOnceTheVenueTookIt) {
    htx::HtxClient& client = swap();
    const auto order_body = [](int lever) {
        return fmt::format(R"({{"contract_code":"BTC-USDT","direction":"buy","lever_rate":{},"offset":"open",)"
                           R"("order_price_type":"optimal_5","volume":1}})",
                           lever);
    };
    expect_post(true, kLeverage, R"({"contract_code":"BTC-USDT","lever_rate":10})",
                R"({"status":"error","err_code":1094,"err_msg":"lever"})");
    EXPECT_EQ(client.set_leverage(btc_usdt, 10), Result<void>(fail(ExchangeError::venue("1094", "lever"))));
    EXPECT_EQ(client.leverage(), 1u);
    expect_post(true, kSwapOrder, order_body(1), htx_ok(R"({"order_id_str":"1"})"));
    EXPECT_TRUE(client.place_order(market("1")).has_value());

    expect_post(true, kLeverage, R"({"contract_code":"BTC-USDT","lever_rate":10})", htx_ok("{}"));
    EXPECT_EQ(client.set_leverage(btc_usdt, 10), Result<void>());
    expect_post(true, kSwapOrder, order_body(10), htx_ok(R"({"order_id_str":"2"})"));
    EXPECT_TRUE(client.place_order(market("1")).has_value());

    // Zero is taken as one.
    expect_post(true, kLeverage, R"({"contract_code":"BTC-USDT","lever_rate":1})", htx_ok("{}"));
    EXPECT_EQ(client.set_leverage(btc_usdt, 0), Result<void>());
    EXPECT_EQ(client.leverage(), 1u);
}

TEST_F(HtxAdvanced, ClosingPlacesTheReduceOnlyOppositeOrder) {
    struct Case {
        std::string_view name;
        std::string positions;
        std::string_view order_body;  // empty: nothing placed
        Result<Order> expected;
    };
    const OrderRequest close_short = with(market("3"), [](OrderRequest& r) { r.reduce_only = true; });
    Order placed;
    placed.id = "c1";
    placed.symbol = btc_usdt;
    placed.side = Side::Buy;
    placed.order_type = OrderType::Market;
    placed.quantity = dec("3");
    const Case cases[] = {
        {"a short position", htx_ok(R"([{"contract_code":"BTC-USDT","direction":"sell","volume":3}])"),
         R"({"contract_code":"BTC-USDT","direction":"buy","lever_rate":1,"offset":"close",)"
         R"("order_price_type":"optimal_5","volume":3})",
         placed},
        {"no position in the market", htx_ok(R"([{"contract_code":"ETH-USDT","direction":"sell","volume":3}])"), "",
         fail(ExchangeError::not_found("no open position for BTC/USDT"))},
        {"a position of zero", htx_ok(R"([{"contract_code":"BTC-USDT","direction":"buy","volume":0}])"), "",
         fail(ExchangeError::invalid_order(kQuantityNotPositive))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        htx::HtxClient& client = swap();
        expect_post(true, kPositions, R"({"contract_code":"BTC-USDT"})", c.positions);
        if (!c.order_body.empty()) expect_post(true, kSwapOrder, c.order_body, htx_ok(R"({"order_id_str":"c1"})"));
        EXPECT_EQ(client.close_position(btc_usdt), c.expected);
    }
    (void)close_short;
}

// ---- Batches -------------------------------------------------------------------------------

TEST_F(HtxAdvanced, BatchesRefuseWhatTheyCannotCarryUnsent) {
    const auto reduce = [](OrderRequest& r) { r.reduce_only = true; };
    const auto stp = [](OrderRequest& r) { r.stp = SelfTradePrevention::ExpireTaker; };
    OrderRequest stop_order = order_of(OrderType::StopLimit, "1", "10");
    stop_order.stop_price = dec("9");
    struct Case {
        std::string_view name;
        bool swap_market;
        std::vector<OrderRequest> requests;
        ExchangeError expected;
    };
    const Case cases[] = {
        {"a stop order among limits", false, {limit("1", "10"), stop_order}, trigger_not_on_path("HTX")},
        {"a linear-swap client", true, {limit("1", "10")},
         ExchangeError::unsupported("HTX batch-orders is a spot endpoint")},
        {"a linear-swap client with reduce-only", true, {with(limit("1", "10"), reduce)},
         ExchangeError::unsupported("HTX batch-orders is a spot endpoint")},
        {"reduce-only before an STP policy", false,
         {limit("1", "10"), with(limit("1", "10"), reduce), with(limit("1", "10"), stp)},
         unsupported_on_order_path("HTX", "reduce_only on a spot order",
                                   "spot holds balances, not positions, and has none to reduce")},
        {"an STP policy", false, {limit("1", "10"), with(limit("1", "10"), stp)},
         unsupported_on_order_path("HTX", "a self-trade-prevention policy", "HTX's spot order API carries no STP field")},
        {"a market buy", false, {market("1", Side::Sell), market("1")},
         unsupported_on_order_path("HTX", "a base-quantity market buy",
                                   "HTX sizes a spot market buy by the quote amount to spend")},
        {"a kind the venue lacks", false,
         {with(market("1", Side::Sell), [](OrderRequest& r) { r.time_in_force = TimeInForce::Fok; })},
         unsupported_on_order_path("HTX", "a FOK time-in-force on a market order",
                                   "HTX has no `<side>-market-fok` order kind")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(of(c.swap_market).place_batch(c.requests), Result<std::vector<BatchLeg>>(fail(c.expected)));
    }
    EXPECT_EQ(spot().place_batch({}), Result<std::vector<BatchLeg>>(std::vector<BatchLeg>{}));
    EXPECT_TRUE(script.received().empty());
}

TEST_F(HtxAdvanced, BatchLegsPairTheRepliesWithTheRequests) {
    const std::vector<OrderRequest> requests = {
        with(limit("1", "10"), [](OrderRequest& r) { r.client_order_id = "a"; }),
        limit("2", "20", Side::Sell),
        market("0.5", Side::Sell),
    };
    const std::string body =
        R"([{"account-id":"100","amount":"1","client-order-id":"a","price":"10","symbol":"btcusdt","type":"buy-limit"},)"
        R"({"account-id":"100","amount":"2","price":"20","symbol":"btcusdt","type":"sell-limit"},)"
        R"({"account-id":"100","amount":"0.5","symbol":"btcusdt","type":"sell-market"}])";
    const auto leg = [&](std::size_t i, std::string id) -> BatchLeg {
        Order order;
        order.id = std::move(id);
        order.client_order_id = requests[i].client_order_id;
        order.symbol = btc_usdt;
        order.side = requests[i].side;
        order.order_type = requests[i].order_type;
        order.quantity = requests[i].quantity;
        order.price = requests[i].price;
        return order;
    };
    const BatchLeg no_entry = fail(decoding(std::string(kNoBatchEntry)));
    struct Case {
        std::string_view name;
        std::string reply;
        Result<std::vector<BatchLeg>> expected;
    };
    const Case cases[] = {
        {"a refused middle leg",
         htx_ok(R"([{"order-id":1,"client-order-id":"a"},)"
                R"({"err-code":"account-frozen-balance-insufficient-error","err-msg":"short"},{"order-id":"3"}])"),
         std::vector<BatchLeg>{leg(0, "1"),
                               fail(ExchangeError::order_rejected("account-frozen-balance-insufficient-error", "short")),
                               leg(2, "3")}},
        {"an empty code is no refusal", htx_ok(R"([{"order-id":1,"err-code":""},{"order-id":2},{"order-id":3}])"),
         std::vector<BatchLeg>{leg(0, "1"), leg(1, "2"), leg(2, "3")}},
        {"a refusal without message", htx_ok(R"([{"err-code":"x"},{"order-id":2},{"order-id":3}])"),
         std::vector<BatchLeg>{fail(ExchangeError::order_rejected("x", "")), leg(1, "2"), leg(2, "3")}},
        {"fewer entries than requests", htx_ok(R"([{"order-id":1}])"),
         std::vector<BatchLeg>{leg(0, "1"), no_entry, no_entry}},
        {"surplus entries are ignored", htx_ok(R"([{"order-id":1},{"order-id":2},{"order-id":3},{"order-id":4}])"),
         std::vector<BatchLeg>{leg(0, "1"), leg(1, "2"), leg(2, "3")}},
        {"no data", R"({"status":"ok"})", fail(decoding("missing batch data"))},
        {"a whole refusal", R"({"status":"error","err-code":"invalid-amount","err-msg":"m"})",
         fail(ExchangeError::venue("invalid-amount", "m"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        htx::HtxClient& client = spot();
        expect_account();
        expect_post(false, kBatch, body, c.reply);
        EXPECT_EQ(client.place_batch(requests), c.expected);
    }
}

TEST_F(HtxAdvanced, SpotBatchCancelsReadEveryId) {
    struct Case {
        std::string_view name;
        std::vector<std::string> ids;
        std::string_view body;
        std::string reply;
        Result<void> expected;
    };
    const Case cases[] = {
        {"all cancelled", {"1", "2"}, R"({"order-ids":["1","2"]})", htx_ok(R"({"success":["1","2"],"failed":[]})"),
         {}},
        {"one refused", {"1", "2"}, R"({"order-ids":["1","2"]})",
         htx_ok(R"({"success":["1"],"failed":[{"order-id":"2","err-code":"order-orderstate-error","err-msg":"state"}]})"),
         fail(ExchangeError::order_rejected("order-orderstate-error", "state"))},
        {"one in no list", {"1", "3"}, R"({"order-ids":["1","3"]})", htx_ok(R"({"success":["1"],"failed":[]})"),
         fail(decoding("batch cancel reply has no entry for order 3"))},
        {"an empty list is still sent", {}, R"({"order-ids":[]})", htx_ok(R"({"success":[],"failed":[]})"), {}},
        {"a whole refusal", {"1"}, R"({"order-ids":["1"]})",
         R"({"status":"error","err-code":"base-record-invalid","err-msg":"none"})",
         fail(ExchangeError::not_found("none"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        htx::HtxClient& client = spot();
        expect_post(false, kBatchCancel, c.body, c.reply);
        EXPECT_EQ(client.cancel_batch(btc_usdt, c.ids), c.expected);
    }
}

TEST_F(HtxAdvanced, SwapBatchCancelsGoTenIdsARequest) {
    std::vector<std::string> ids;
    for (int i = 1; i <= 12; ++i) ids.push_back(fmt::format("{}", i));
    htx::HtxClient& client = swap();
    expect_post(true, kSwapCancel, R"({"contract_code":"BTC-USDT","order_id":"1,2,3,4,5,6,7,8,9,10"})",
                htx_ok(R"({"errors":[],"successes":"1,2,3,4,5,6,7,8,9,10"})"));
    expect_post(true, kSwapCancel, R"({"contract_code":"BTC-USDT","order_id":"11,12"})",
                htx_ok(R"({"errors":[],"successes":"11,12"})"));
    EXPECT_EQ(client.cancel_batch(btc_usdt, ids), Result<void>());

    expect_post(true, kSwapCancel, R"({"contract_code":"BTC-USDT","order_id":"1,2"})",
                htx_ok(R"({"errors":[{"order_id":"2","err_code":1061,"err_msg":"gone"}],"successes":"1"})"));
    EXPECT_EQ(client.cancel_batch(btc_usdt, {"1", "2"}),
              Result<void>(fail(ExchangeError::order_rejected("1061", "gone"))));
    expect_post(true, kSwapCancel, R"({"contract_code":"BTC-USDT","order_id":"1,2"})",
                htx_ok(R"({"errors":[],"successes":"1"})"));
    EXPECT_EQ(client.cancel_batch(btc_usdt, {"1", "2"}),
              Result<void>(fail(decoding("batch cancel reply has no entry for order 2"))));
    expect_post(true, kSwapCancel, R"({"contract_code":"BTC-USDT","order_id":"1"})", R"({"status":"ok"})");
    EXPECT_EQ(client.cancel_batch(btc_usdt, {"1"}), Result<void>(fail(decoding("missing cancel data"))));
    EXPECT_EQ(client.cancel_batch(btc_usdt, {}), Result<void>());
}

// The swap API splits its id list at commas: an id holding one would name
// other orders, so it is refused before anything is sent.
TEST_F(HtxAdvanced, SwapIdsThatWouldNameOtherOrdersAreRefusedUnsent) {
    htx::HtxClient& client = swap();
    const Result<void> refused = fail(ExchangeError::invalid_order(kOrderIdShape));
    EXPECT_EQ(client.cancel_order(btc_usdt, "1,2"), refused);
    EXPECT_EQ(client.query_order(btc_usdt, "1,2"), Result<Order>(fail(refused.error())));
    EXPECT_EQ(client.cancel_batch(btc_usdt, {"1", "2,3"}), refused);
    EXPECT_EQ(client.cancel_batch(btc_usdt, {""}), refused);
    EXPECT_TRUE(script.received().empty());
}

}  // namespace
}  // namespace tolvan
