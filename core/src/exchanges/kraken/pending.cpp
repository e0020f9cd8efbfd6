// Operations whose Kraken wire is not built yet: the streams and the
// WebSocket order API. Each refuses with Venue "unsupported" before anything
// is sent, so no call reaches the venue half made; poll_events has nothing
// to drain while no stream can be opened.
#include "exchanges/kraken/client.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::kraken {
namespace {

std::unexpected<ExchangeError> not_yet(std::string_view operation) {
    return fail(not_served_yet(kVenue, operation));
}

}  // namespace

Result<void> KrakenClient::subscribe_trades(const Symbol&) { return not_yet("subscribe_trades"); }
Result<void> KrakenClient::subscribe_book(const Symbol&) { return not_yet("subscribe_book"); }
Result<void> KrakenClient::subscribe_ticker(const Symbol&) { return not_yet("subscribe_ticker"); }
std::vector<Event> KrakenClient::poll_events() { return {}; }

Result<void> KrakenClient::subscribe_user_data() { return not_yet("subscribe_user_data"); }
Result<void> KrakenClient::keepalive_user_data() { return not_yet("keepalive_user_data"); }

Result<Order> KrakenClient::place_order_ws(const OrderRequest&) { return not_yet("place_order_ws"); }
Result<void> KrakenClient::cancel_order_ws(const Symbol&, std::string_view) { return not_yet("cancel_order_ws"); }

}  // namespace tolvan::kraken
