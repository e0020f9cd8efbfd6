// What every Kraken order path shares (REST placement now; batches and the
// WebSocket order API reuse it): the time-in-force rule, the parameters an
// OrderRequest becomes on each wire, and the reading of placement replies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "exchanges/kraken/client.hpp"
#include "json.hpp"
#include "model.hpp"

namespace tolvan::kraken {

// "buy" or "sell", on both wires.
std::string_view side_text(Side side);
// AddOrder's ordertype of a request.
std::string_view spot_order_type(OrderType type);

// Venue "unsupported": Kraken Futures has no hedge mode.
ExchangeError hedge_refusal();
// What every order path refuses before anything else: reduce-only on spot,
// then any order of a hedge-mode Futures client.
Result<void> check_order_path(const OrderRequest& request, bool futures, bool hedge_mode);
// The request's amounts, then self-trade prevention, which Kraken cannot carry.
Result<void> check_order_entry(const OrderRequest& request);

// Spot timeinforce: GTC sends none, IOC sends "IOC", FOK is refused.
Result<std::optional<std::string_view>> time_in_force(TimeInForce tif);

// The AddOrder form of a request whose amounts were checked: pair, type,
// ordertype, volume, price / price2, oflags, timeinforce, cl_ord_id.
Result<Params> spot_order_form(const OrderRequest& request);

// The sendorder parameters of a request whose amounts were checked:
// orderType, symbol, side, size, reduceOnly, stopPrice, triggerSignal,
// limitPrice, cliOrdId. Refuses FOK, post-only with IOC on limit-priced
// orders, and symbol or client id text outside the signable shape.
Result<Params> futures_order_params(const OrderRequest& request);

// The order id of an AddOrder result: the first text of `txid`.
Result<std::string> spot_txid(const json::Value& result);

// The order id of a sendorder reply whose sendStatus says it was placed;
// InsufficientBalance or OrderRejected ("kraken-futures", status) when the
// status says otherwise.
Result<std::string> futures_placed_id(const json::Value& reply);

}  // namespace tolvan::kraken
