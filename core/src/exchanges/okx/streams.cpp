// Streams, the private account stream and the WebSocket order API.
//
// Not served by this client yet: each operation answers Venue "unsupported"
// and sends nothing; polling has nothing to report.
#include "exchanges/okx/client.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::okx {
namespace {

ExchangeError not_yet(std::string_view operation) { return not_served_yet(kVenue, operation); }

}  // namespace

Result<void> OkxClient::subscribe_trades(const Symbol&) { return fail(not_yet("subscribe_trades")); }
Result<void> OkxClient::subscribe_book(const Symbol&) { return fail(not_yet("subscribe_book")); }
Result<void> OkxClient::subscribe_ticker(const Symbol&) { return fail(not_yet("subscribe_ticker")); }
std::vector<Event> OkxClient::poll_events() { return {}; }
Result<void> OkxClient::subscribe_user_data() { return fail(not_yet("subscribe_user_data")); }
Result<void> OkxClient::keepalive_user_data() { return fail(not_yet("keepalive_user_data")); }
Result<Order> OkxClient::place_order_ws(const OrderRequest&) { return fail(not_yet("place_order_ws")); }
Result<void> OkxClient::cancel_order_ws(const Symbol&, std::string_view) { return fail(not_yet("cancel_order_ws")); }

}  // namespace tolvan::okx
