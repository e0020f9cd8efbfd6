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

// ---- Streams and user data ---------------------------------------------------------

Result<void> BinanceClient::subscribe_user_data() { return fail(not_yet()); }
Result<void> BinanceClient::keepalive_user_data() { return fail(not_yet()); }

// ---- WebSocket order API -------------------------------------------------------------

Result<Order> BinanceClient::place_order_ws(const OrderRequest&) { return fail(not_yet()); }
Result<void> BinanceClient::cancel_order_ws(const Symbol&, std::string_view) { return fail(not_yet()); }

}  // namespace tolvan
