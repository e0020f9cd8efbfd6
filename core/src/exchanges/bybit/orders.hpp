// What every Bybit order path shares: the order checks, the JSON object an
// OrderRequest becomes (single orders and batch legs), and the reading of the
// venue's order records back into Orders.
//
// Spot and linear differ in a few keys (positionIdx, orderFilter,
// marketUnit) and in what they refuse (reduce-only on spot); the market is a
// profile chosen once by the client.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decimal.hpp"
#include "error.hpp"
#include "exchanges/bybit/records.hpp"
#include "interfaces.hpp"
#include "json.hpp"
#include "model.hpp"

namespace tolvan::bybit {

// The market settings an order is built for.
struct OrderProfile {
    std::string_view category;  // "spot" or "linear"
    bool hedge_mode = false;

    bool spot() const { return category == "spot"; }
};

// "Buy" / "Sell".
std::string_view side_text(Side side);
// The same texts back, exactly; Deserialization "unknown side {}" for any
// other.
Result<Side> parse_side(std::string_view text);

// A stop-market or stop-limit order: the plain type with a trigger.
bool is_stop(OrderType type);

// "timeInForce": GTC, IOC or FOK, or PostOnly for a post-only GTC order;
// post-only with IOC or FOK is refused (unsupported_on_order_path).
Result<std::string_view> time_in_force_text(const OrderRequest& request);

// The checks before anything is sent, in this order: reduce-only on spot, the
// amount checks of check_order_values, the time in force. The "timeInForce"
// text to send, or the first refusal.
Result<std::string_view> check_order(const OrderRequest& request, const OrderProfile& profile);

// The refusals of a batch before anything is sent, over the whole list in
// this order: any stop order, any reduce-only order on spot, then each
// request's time in force. The "timeInForce" text of every request, in order.
Result<std::vector<std::string_view>> check_batch(std::span<const OrderRequest> requests,
                                                  const OrderProfile& profile);

// The order of POST /v5/order/create for a request that passed check_order.
// Spot market orders (stop-market included) carry "marketUnit":"baseCoin",
// since the venue sizes a spot market buy in the quote asset by default.
json::Object order_body(const OrderRequest& request, std::string_view time_in_force,
                        const OrderProfile& profile);

// One leg of POST /v5/order/create-batch: the keys of order_body without
// "category" (given once for the batch) and without trigger keys.
json::Object batch_leg(const OrderRequest& request, std::string_view time_in_force, const OrderProfile& profile);

// The Order a create reply stands for: the venue's ids, the rest from the
// request, status New, nothing filled.
Order order_from_create(const OrderRequest& request, const CreateResult& created);

// A batch placement's reply paired with its requests by position: a leg the
// venue refused (code not 0) is OrderRejected with its code and message, an
// entry without order id is OrderRejected "batch", and a request the reply
// has no entry for gets the no-entry Deserialization error.
std::vector<BatchLeg> batch_outcomes(std::span<const OrderRequest> requests, const BatchCreateResult& created,
                                     const LegOutcomes& outcomes);

// A batch cancel's per-leg outcomes against its ids: the first id whose leg
// failed (OrderRejected with the venue's code and message) or has no entry
// (Deserialization) fails the call.
Result<void> check_cancel_outcomes(std::span<const std::string> order_ids, const LegOutcomes& outcomes);

// The venue's order record as an Order for `symbol` (the record's own symbol
// is not read). Side, type and status texts are exact; qty must be a decimal;
// the filled quantity, price and average price are read leniently.
Result<Order> order_from_raw(Symbol symbol, const RawOrder& raw);

// Lenient readers of optional venue amounts. Both trim the text first.
// Zero for an empty text, "null" or no decimal.
Decimal decimal_or_zero(std::string_view text);
// Absent for an empty text, "null", no decimal, or a value not above zero.
std::optional<Decimal> positive_decimal(std::string_view text);

// The refusal of stop orders on the batch and WebSocket paths, which carry
// no trigger keys.
ExchangeError stop_orders_refused();

}  // namespace tolvan::bybit
