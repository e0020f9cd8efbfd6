// The order definitions every Bitget order path shares: the checks, the
// "force" rule, the body of an order or a batch leg, and the readers of the
// venue's order, position and balance records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "exchanges/bitget/records.hpp"
#include "json.hpp"
#include "model.hpp"

namespace tolvan::bitget {

// What an order body depends on besides the request.
struct OrderSettings {
    bool futures = false;
    bool hedge = false;
    MarginMode margin_mode = MarginMode::Cross;
};

// The checks every order path makes before anything is sent: reduce-only on
// spot, quantity, price and stop price, a spot market buy (sized by the
// venue in the quote asset), and what a futures plan order cannot carry.
Result<void> check_order(const OrderRequest& request, const OrderSettings& settings);
// The two spot refusals alone (reduce-only, a market buy), as a batch makes them.
Result<void> check_spot_leg(const OrderRequest& request, const OrderSettings& settings);

// The "force" text: "post_only" for post-only with GTC (refused with another
// time in force), else "gtc", "ioc" or "fok".
Result<std::string_view> force_text(const OrderRequest& request);

// The body of a checked order (ordinary or plan) or, with `batch_leg`, of one
// leg of a batch (no market keys), keys in byte order.
Result<json::Object> order_body(const OrderRequest& request, const OrderSettings& settings, bool batch_leg = false);

// "buy" / "sell"; Deserialization "unknown side {quoted}" otherwise.
Result<Side> side_from_text(std::string_view text);

// Where an order record comes from, which decides what its figures mean.
enum class OrderSource {
    // Futures records and pushes: "size" in the base asset, "price" the
    // order's price, "priceAvg" its average fill price.
    Futures,
    // Spot order info and pushes: as on futures, except that a market buy's
    // "size" is the quote amount to spend (spot Place-Order page).
    Spot,
    // The spot unfilled-orders list: as on spot, but the order's price is
    // "priceAvg" where the row has no "price", and the fill price "basePrice".
    SpotUnfilled,
};

// A venue order record as an Order for `symbol` (the record's own symbol
// text is not read). Side, type and status are matched whole. The filled
// quantity is "accBaseVolume" where the record has it, else "baseVolume";
// a spot market buy, whose size is no base quantity, reports the filled
// quantity as its quantity.
Result<Order> order_from_raw(Symbol symbol, const RawOrder& raw, OrderSource source);
// An open-order row or push: the filter's market, or the one its symbol text names.
Result<Order> open_order_row(const std::optional<Symbol>& filter, const RawOrder& raw, OrderSource source);

// A coin of the spot assets or of an account push: its code upper-cased,
// "available" free and "frozen" locked, each zero where unreadable.
Balance balance_from_asset(const RawAsset& asset);

// A position record; none for a flat one (a total of zero at any scale).
Result<std::optional<Position>> position_from_raw(const RawBitgetPosition& raw);

}  // namespace tolvan::bitget
