// What every Gate order path shares (REST placement, batches, the WebSocket
// order API, stream updates): the order checks, the bodies an OrderRequest
// becomes, Gate's time in force, client text and contract count, and the
// reading of Gate's order records back into Orders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decimal.hpp"
#include "error.hpp"
#include "exchanges/gate/records.hpp"
#include "json.hpp"
#include "model.hpp"

namespace tolvan::gate {

// Refusal of a futures quantity that rounds to no contract (or beyond 64 bits).
inline constexpr FixedText kNoContracts = "futures size rounds to zero contracts";
// A spot amount difference beyond the decimal range.
inline constexpr std::string_view kAmountsOutOfRange = "order amounts out of range";

// Gate's time in force for a request: none for plain GTC (nothing is sent),
// "ioc", "fok", or "poc" for a post-only GTC; post-only with IOC or FOK is
// refused, `poc` being Gate's post-only and itself a time in force.
Result<std::optional<std::string_view>> time_in_force(const OrderRequest& request);

// Gate's `text` for a client order id: the id when it already begins with
// "t-", else "t-" and the id. Gate's own limits on it are left to Gate.
std::string client_text(std::string_view client_order_id);

// The signed contract count of a futures quantity: rounded to a whole number
// (ties to even), positive for Buy, negative for Sell. InvalidOrder
// kNoContracts when it rounds to zero or its magnitude leaves 64 bits. One
// contract is one unit of the quantity: no multiplier is applied.
Result<std::int64_t> contract_size(const Decimal& quantity, Side side);

// The checks every order path makes before anything is built or sent, in
// order: reduce-only on spot, the amount checks, then a spot market buy.
Result<void> check_order(const OrderRequest& request, bool futures);
// Reduce-only on spot, which holds no position to reduce.
Result<void> check_reduce_only(const OrderRequest& request, bool futures);
// A spot market buy, which Gate sizes in the quote currency with no switch
// to the base asset.
Result<void> check_spot_market_buy(const OrderRequest& request, bool futures);

// The body of a spot market or limit order (POST /api/v4/spot/orders); a
// market order without a time in force asks for "ioc", since Gate takes
// only ioc and fok on market orders.
Result<json::Value> spot_order_body(const OrderRequest& request);
// The body of a futures market or limit order (POST
// /api/v4/futures/usdt/orders): in hedge mode a reduce-only order closes its
// position (auto_size, size 0), else it carries its signed contract count.
Result<json::Value> futures_order_body(const OrderRequest& request, bool hedge);
// The body of a spot stop-limit order (POST /api/v4/spot/price_orders): a
// limit order "gtc" put when the trigger is met.
json::Value spot_price_order_body(const OrderRequest& request);
// The body of a futures stop order (POST /api/v4/futures/usdt/price_orders);
// its initial order is placed as futures_order_body places one, a zero price
// (stop-market) as "ioc".
Result<json::Value> futures_price_order_body(const OrderRequest& request, bool hedge);

// The order a price-order reply stands for, built from the request: the
// reply's `id` (a string as it is, any other value as its JSON text, none
// when absent), New, nothing filled.
Order price_order_result(const OrderRequest& request, const json::Value& reply);

// Gate's order records as Orders stamped with `symbol`.
Result<Order> parse_order(const RawOrder& raw, const Symbol& symbol);
Result<Order> parse_futures_order(const RawFuturesOrder& raw, const Symbol& symbol);

// An order reply read as its record, then as an Order.
Result<Order> order_from_reply(json::Value&& reply, const Symbol& symbol);
Result<Order> futures_order_from_reply(json::Value&& reply, const Symbol& symbol);

}  // namespace tolvan::gate
