// Operations whose Gate wire is not built yet. Each refuses with Venue
// "unsupported" before anything is sent, so no call reaches the venue half
// made; poll_events has nothing to drain while no stream can be opened.
#include "exchanges/gate/client.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::gate {
namespace {

std::unexpected<ExchangeError> not_yet(std::string_view operation) { return fail(not_served_yet(kVenue, operation)); }

}  // namespace

Result<void> GateClient::subscribe_trades(const Symbol&) { return not_yet("subscribe_trades"); }
Result<void> GateClient::subscribe_book(const Symbol&) { return not_yet("subscribe_book"); }
Result<void> GateClient::subscribe_ticker(const Symbol&) { return not_yet("subscribe_ticker"); }
std::vector<Event> GateClient::poll_events() { return {}; }

Result<void> GateClient::subscribe_user_data() { return not_yet("subscribe_user_data"); }
Result<void> GateClient::keepalive_user_data() { return not_yet("keepalive_user_data"); }

Result<Order> GateClient::place_order_ws(const OrderRequest&) { return not_yet("place_order_ws"); }
Result<void> GateClient::cancel_order_ws(const Symbol&, std::string_view) { return not_yet("cancel_order_ws"); }

}  // namespace tolvan::gate
