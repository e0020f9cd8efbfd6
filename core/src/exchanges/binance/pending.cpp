// Operations whose Binance side is not built yet. Each area's source replaces
// its entries here as it lands; until then the call answers "unsupported".
#include "exchanges/binance/client.hpp"

namespace tolvan {
namespace {

ExchangeError not_yet() { return ExchangeError::unsupported("binance: not available yet"); }

}  // namespace

// ---- Market streams ------------------------------------------------------------

Result<void> BinanceClient::subscribe_trades(const Symbol&) { return fail(not_yet()); }
Result<void> BinanceClient::subscribe_book(const Symbol&) { return fail(not_yet()); }
Result<void> BinanceClient::subscribe_ticker(const Symbol&) { return fail(not_yet()); }
// Never fails: nothing is subscribed yet, so nothing arrives.
std::vector<Event> BinanceClient::poll_events() { return {}; }

// ---- Order entry -----------------------------------------------------------------

Result<Order> BinanceClient::place_order(const OrderRequest&) { return fail(not_yet()); }
Result<void> BinanceClient::cancel_order(const Symbol&, std::string_view) { return fail(not_yet()); }
Result<Order> BinanceClient::query_order(const Symbol&, std::string_view) { return fail(not_yet()); }
Result<std::vector<Order>> BinanceClient::open_orders(const std::optional<Symbol>&) { return fail(not_yet()); }
Result<std::vector<Balance>> BinanceClient::balances() { return fail(not_yet()); }

// ---- Streams and user data ---------------------------------------------------------

Result<void> BinanceClient::subscribe_user_data() { return fail(not_yet()); }
Result<void> BinanceClient::keepalive_user_data() { return fail(not_yet()); }

// ---- WebSocket order API -------------------------------------------------------------

Result<Order> BinanceClient::place_order_ws(const OrderRequest&) { return fail(not_yet()); }
Result<void> BinanceClient::cancel_order_ws(const Symbol&, std::string_view) { return fail(not_yet()); }

// ---- Positions -------------------------------------------------------------------------

Result<std::vector<Position>> BinanceClient::positions(const std::optional<Symbol>&) { return fail(not_yet()); }
Result<void> BinanceClient::set_leverage(const Symbol&, std::uint32_t) { return fail(not_yet()); }
Result<void> BinanceClient::set_margin_mode(const Symbol&, MarginMode) { return fail(not_yet()); }
Result<Order> BinanceClient::close_position(const Symbol&) { return fail(not_yet()); }

// ---- Advanced orders -------------------------------------------------------------------

Result<Order> BinanceClient::amend_order(const Symbol&, std::string_view, const std::optional<Decimal>&,
                                         const std::optional<Decimal>&) {
    return fail(not_yet());
}
Result<std::vector<BatchLeg>> BinanceClient::place_batch(const std::vector<OrderRequest>&) {
    return fail(not_yet());
}
Result<void> BinanceClient::cancel_batch(const Symbol&, const std::vector<std::string>&) {
    return fail(not_yet());
}
Result<std::vector<Order>> BinanceClient::place_oco(const OcoRequest&) { return fail(not_yet()); }

}  // namespace tolvan
