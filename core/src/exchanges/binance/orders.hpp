// What every Binance order path shares: the order checks, the parameters an
// OrderRequest becomes (REST query, WebSocket order API, batch legs), and the
// reading of a venue order record back into an Order.
//
// Spot and USD-M futures speak different order vocabularies: spot has
// LIMIT_MAKER and STOP_LOSS / STOP_LOSS_LIMIT, USD-M has post-only as the GTX
// time in force and STOP_MARKET / STOP. Everything here takes the market and
// reads its vocabulary from the market's profile.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decimal.hpp"
#include "error.hpp"
#include "exchanges/binance/profile.hpp"
#include "exchanges/binance/records.hpp"
#include "json.hpp"
#include "model.hpp"

namespace tolvan::binance {


// Request parameters as (name, value) in sending order; values are plain
// text, not yet percent-encoded.
using Params = std::vector<std::pair<std::string, std::string>>;

// The query text of `params` (every key and value percent-encoded).
std::string query_text(const Params& params);


// "BUY" / "SELL".
std::string_view side_text(Side side);

// Refuses the flag combinations the venue cannot carry (FOK on market and
// stop-market orders, post-only with IOC or FOK) with unsupported_on_order_path.
Result<OrderKind> check_order_flags(const OrderRequest& request, MarketKind market);

// The position parameters: in hedge mode on USD-M one positionSide pair
// (reduce-only picks the side), in one-way mode on USD-M reduceOnly=true for
// a reduce-only order, nothing else; a reduce-only order elsewhere is refused.
Result<Params> position_side(bool hedge_mode, MarketKind market, Side side, bool reduce_only);

// The parameters of an order, in sending order: symbol, side, type,
// quantity, price, stopPrice, timeInForce, newClientOrderId, the position
// pairs, selfTradePreventionMode, and on spot newOrderRespType=RESULT (the
// venue's default short acknowledgement of post-only and stop orders carries
// no status). The amount checks are not made here; the flag and position
// refusals are.
Result<Params> order_params(const OrderRequest& request, MarketKind market, bool hedge_mode);

// The order endpoint's "unknown order" refusals (-2011 on a cancel, -2013 on
// a query); on USD-M the id may name an algo order instead.
bool unknown_order(const ExchangeError& error);

// Stop-market and stop-limit: the conditional orders, which USD-M takes only
// on its algo-order service.
bool is_stop(OrderType type);

// The parameters of a conditional order on the algo-order service ("New Algo
// Order"), in sending order: algoType CONDITIONAL, symbol, side, type
// (STOP_MARKET or STOP), quantity, price (STOP only), triggerPrice (the stop
// price), timeInForce (STOP only), clientAlgoId, the position pairs,
// selfTradePreventionMode, newOrderRespType=RESULT (the default short
// acknowledgement carries no status). Flag and position refusals as
// order_params.
Result<Params> algo_order_params(const OrderRequest& request, MarketKind market, bool hedge_mode);

// Whether an algo status names an order that has reached the book
// (TRIGGERED, FINISHED), whose status and fills only that order tells.
bool algo_triggered(std::string_view status);

// An algo order's status by its meaning ("Event: Algo Order Update") and
// the quantity its triggered order has executed, where that is known:
// waiting (NEW, TRIGGERING) is New; TRIGGERED is New, PartiallyFilled or
// Filled by what has executed; FINISHED is Filled when all of it executed,
// else Canceled (a partial fill kept), and without the executed quantity it
// cannot be told; CANCELED, REJECTED and EXPIRED as such. Any other text
// reads as an order status.
Result<OrderStatus> parse_algo_status(std::string_view text, const std::optional<Decimal>& executed,
                                      const Decimal& quantity);

// What the order an algo order became has executed, as the algo order's
// update event tells it.
struct AlgoFill {
    Decimal executed;
    std::optional<Decimal> average;
};

// A conditional order of the algo-order service as an Order for `symbol`:
// algoId is its id, clientAlgoId its client order id; the status and fills
// by `fill` (nothing executed before the trigger).
Result<Order> algo_order_from_raw(const RawAlgoOrder& raw, const Symbol& symbol,
                                  const std::optional<AlgoFill>& fill = std::nullopt);

// A triggered algo order as an Order for `symbol`: its ids, side, type and
// price; the status, quantity and fills of `triggered`, the order it became.
Result<Order> triggered_algo_order(const RawAlgoOrder& raw, const Symbol& symbol, const Order& triggered);

// The reply to a new algo order: the whole record, or its ids alone, which
// read as `request` waiting for its trigger.
Result<Order> placed_algo_order(json::Value&& reply, const OrderRequest& request);

// The reply to an algo order's cancel: the cancelled record, or its ids with
// code "200"; another code is the venue refusing the cancel.
Result<void> cancelled_algo_order(json::Value&& reply);

// Venue texts back to the model; the whole text, case-sensitively.
Result<Side> parse_side(std::string_view text);
Result<OrderType> parse_order_type(std::string_view text, MarketKind market);
Result<OrderStatus> parse_status(std::string_view text);

// A venue order record as an Order for `symbol` (the record's own symbol is
// not read). The average price is avgPrice when positive, else the quote
// quantity over the filled quantity when both are there.
Result<Order> order_from_raw(const RawOrder& raw, const Symbol& symbol, MarketKind market);

// The venue's symbol text as a Symbol (declared with the client).
Symbol parse_symbol(std::string_view text);

// A reply body that is a list of order records, each through `convert` with
// `symbol` when one is given, else the record's own symbol; whole or not at
// all.
template <class Raw, class Convert>
Result<std::vector<Order>> orders_from_list(std::string_view body, const std::optional<Symbol>& symbol,
                                            Convert convert) {
    auto raws = decode_record_list<Raw>(body);
    if (!raws) return fail(std::move(raws.error()));
    std::vector<Order> orders;
    orders.reserve(raws->size());
    for (const Raw& raw : *raws) {
        auto order = convert(raw, symbol ? *symbol : parse_symbol(raw.symbol));
        if (!order) return fail(std::move(order.error()));
        orders.push_back(std::move(*order));
    }
    return orders;
}

// A reply body holding exactly one order record, as an Order for `symbol`.
Result<Order> order_reply_to_order(std::string_view body, const Symbol& symbol, MarketKind market);

// The balances replies: spot's account record (free and locked per asset)
// and USD-M's balance list (locked is the balance less what is available).
Result<std::vector<Balance>> spot_balances(std::string_view body);
Result<std::vector<Balance>> futures_balances(std::string_view body);

}  // namespace tolvan::binance
