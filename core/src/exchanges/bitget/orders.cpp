// Order entry, queries, balances, positions and batches over REST.
#include "exchanges/bitget/client.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::bitget {

Result<Order> BitgetClient::place_order(const OrderRequest&) { return fail(not_served_yet(kVenue, "place_order")); }
Result<void> BitgetClient::cancel_order(const Symbol&, std::string_view) { return fail(not_served_yet(kVenue, "cancel_order")); }
Result<Order> BitgetClient::query_order(const Symbol&, std::string_view) { return fail(not_served_yet(kVenue, "query_order")); }
Result<std::vector<Order>> BitgetClient::open_orders(const std::optional<Symbol>&) { return fail(not_served_yet(kVenue, "open_orders")); }
Result<std::vector<Balance>> BitgetClient::balances() { return fail(not_served_yet(kVenue, "balances")); }
Result<std::vector<Position>> BitgetClient::positions(const std::optional<Symbol>&) { return fail(not_served_yet(kVenue, "positions")); }
Result<void> BitgetClient::set_leverage(const Symbol&, std::uint32_t) { return fail(not_served_yet(kVenue, "set_leverage")); }
Result<void> BitgetClient::set_margin_mode(const Symbol&, MarginMode) { return fail(not_served_yet(kVenue, "set_margin_mode")); }
Result<Order> BitgetClient::close_position(const Symbol&) { return fail(not_served_yet(kVenue, "close_position")); }
Result<std::vector<BatchLeg>> BitgetClient::place_batch(const std::vector<OrderRequest>&) { return fail(not_served_yet(kVenue, "place_batch")); }
Result<void> BitgetClient::cancel_batch(const Symbol&, const std::vector<std::string>&) { return fail(not_served_yet(kVenue, "cancel_batch")); }

}  // namespace tolvan::bitget
