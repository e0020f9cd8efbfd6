// The streams are not built yet: each subscription refuses with Venue
// "unsupported" before any connection is opened, and poll_events has nothing
// to drain.
#include "exchanges/coinbase/client.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::coinbase {
namespace {

std::unexpected<ExchangeError> not_yet(std::string_view operation) {
    return fail(not_served_yet(kVenue, operation));
}

}  // namespace

Result<void> CoinbaseClient::subscribe_trades(const Symbol&) { return not_yet("subscribe_trades"); }
Result<void> CoinbaseClient::subscribe_book(const Symbol&) { return not_yet("subscribe_book"); }
Result<void> CoinbaseClient::subscribe_ticker(const Symbol&) { return not_yet("subscribe_ticker"); }
std::vector<Event> CoinbaseClient::poll_events() { return {}; }

}  // namespace tolvan::coinbase
