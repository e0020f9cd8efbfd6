// What every OKX order path shares: the order checks, the single "ordType"
// that carries type, time in force and post-only, the JSON bodies of plain
// and trigger orders, and the reading of venue order records back into
// Orders. The market settings an order depends on are one OrderProfile,
// fixed by the client.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "decimal.hpp"
#include "error.hpp"
#include "exchanges/okx/records.hpp"
#include "json.hpp"
#include "model.hpp"

namespace tolvan::okx {

// The client's settings an order body reads.
struct OrderProfile {
    bool spot = true;
    bool hedge_mode = false;
    std::string_view inst_type = "SPOT";
    std::string_view td_mode = "cash";
};

// "buy" / "sell".
std::string_view side_text(Side side);
// Back from "buy" / "sell", exactly; Deserialization "unknown side {}" else.
Result<Side> parse_side(std::string_view text);

// The venue's instrument id: BTC-USDT on spot, BTC-USDT-SWAP on swaps.
std::string inst_id(std::string_view inst_type, const Symbol& symbol);

// The refusal of a reduce-only order on spot, which has no position to reduce.
ExchangeError reduce_only_on_spot();

// The checks run before a placement: reduce-only refused on spot, then a
// positive quantity, a positive price on the limit types and a stop price
// on the stop types.
Result<void> check_order(const OrderRequest& request, const OrderProfile& profile);

// OKX spells FOK, IOC and post-only as order types of their own; the
// combinations one "ordType" cannot carry are refused.
Result<std::string_view> ord_type(const OrderRequest& request);

// "long" or "short" when the client trades swaps in hedge mode (a reduce-only
// order closes the opposite position), else nothing.
std::optional<std::string_view> position_side(const OrderProfile& profile, Side side, bool reduce_only);

// The body of a Market or Limit order (also one batch leg), keys in byte
// order. A spot market order is sized in the base asset.
Result<json::Object> order_body(const OrderRequest& request, const OrderProfile& profile);

// The body of a StopMarket or StopLimit order for the algo endpoint.
json::Object trigger_order_body(const OrderRequest& request, const OrderProfile& profile);

// The body of a one-cancels-other bracket for the algo endpoint.
json::Object oco_body(const OcoRequest& request, const OrderProfile& profile);

// BTC-USDT and BTC-USDT-SWAP give BTC/USDT; a text without two non-empty
// pieces is the base of a symbol with an empty quote.
Symbol symbol_from_inst_id(std::string_view inst_id);

// A venue order record as an Order for `symbol` (the record's own instId is
// not read). Side, type and state are matched whole and case-sensitively.
Result<Order> order_from_raw(Symbol symbol, const RawOrder& raw);

// True for the "ordType" texts the order pages list. A record of any other
// type is left out of an order list or a push on its own, so that a type the
// venue adds later hides no other order.
bool is_listed_order_type(std::string_view ord_type);

}  // namespace tolvan::okx
