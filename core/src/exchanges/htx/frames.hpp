// HTX stream frames to events, for all four connections: the spot and swap
// market streams (topics "market.{symbol}.{kind}..."), the spot private
// stream (/ws/v2, "action":"push" frames) and the swap notification stream
// ("op":"notify" frames). One parser serves them all and keeps no state;
// the venue's pings are answered apart (ping_reply).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "exchanges/stream_hub.hpp"
#include "json.hpp"
#include "model.hpp"

namespace tolvan::htx {

// The answer a venue ping wants, written by the JSON writer with the ping's
// own value: {"ping":N} -> {"pong":N} (market streams), {"op":"ping","ts":T}
// -> {"op":"pong","ts":T} (swap notifications; null without "ts"),
// {"action":"ping","data":{"ts":T}} -> {"action":"pong","data":{"ts":T}}
// (/ws/v2; null without one). None for any other frame or text that is not
// JSON.
std::optional<std::string> ping_reply(std::string_view frame);

// The kind each conditional order was placed as, by the client order id it
// went out under: the venue's pushes about a conditional order that never
// became an order carry no kind.
using ConditionalKinds = std::map<std::string, OrderType, std::less<>>;

// One frame: events appended to `events`, or none for a frame without a
// topic the client reads (pings, acknowledgements, login answers). Market
// topics resolve their venue symbol through `symbols`; one never subscribed
// becomes a symbol with the upper-cased venue text as base and no quote.
// Fails (Deserialization) on text that is not JSON and on a market or spot
// private push whose required members are missing or unreadable; a swap
// notification never fails, an incomplete one gives nothing.
// A conditional order's pushes read their kind from `conditional`.
Result<void> parse_frame(std::string_view frame, const SymbolIndex& symbols, const ConditionalKinds& conditional,
                         std::vector<Event>& events);
Result<void> parse_frame(std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events);

// The "data" of a spot "orders#..." push. Its "type" reads as placed:
// market kinds are Market; limit, maker, IOC and FOK kinds Limit. A
// conditional order's failed trigger (eventType "trigger") is Rejected and
// its deletion before triggering ("deletion") Canceled: both name the order
// by its "clientOrderId" alone (its id here, as place_order gave it), its
// side by "orderSide", and carry no amounts (0, no price) and no kind (the
// kind it was placed as in `conditional`, else StopMarket).
Result<Order> spot_order_update(const json::Value& data, const ConditionalKinds& conditional = {});
// The "data" of a spot "accounts.update..." push: free is "available" (else
// "balance"), locked what "balance" holds beyond it.
Result<Balance> spot_balance_update(const json::Value& data);
// A swap "orders_cross" notification (the whole frame), or none when it
// lacks its contract, direction or id.
std::optional<Order> swap_order_update(const json::Value& frame);
// One element of a swap "accounts_cross" notification's "data", or none
// without "margin_asset".
std::optional<Balance> swap_balance(const json::Value& element);

}  // namespace tolvan::htx
