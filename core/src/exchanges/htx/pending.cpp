// Operations whose HTX wire is not built yet: the market stream and the
// private notifications. Each refuses with Venue "unsupported" before
// anything is sent; poll_events has nothing to drain while no stream can be
// opened, and a keepalive without a private stream has nothing to keep.
#include "exchanges/htx/client.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::htx {
namespace {

std::unexpected<ExchangeError> not_yet(std::string_view operation) {
    return fail(not_served_yet(kVenue, operation));
}

}  // namespace

Result<void> HtxClient::subscribe_trades(const Symbol&) { return not_yet("subscribe_trades"); }
Result<void> HtxClient::subscribe_book(const Symbol&) { return not_yet("subscribe_book"); }
Result<void> HtxClient::subscribe_ticker(const Symbol&) { return not_yet("subscribe_ticker"); }
std::vector<Event> HtxClient::poll_events() { return {}; }

Result<void> HtxClient::subscribe_user_data() { return not_yet("subscribe_user_data"); }
Result<void> HtxClient::keepalive_user_data() { return {}; }

}  // namespace tolvan::htx
