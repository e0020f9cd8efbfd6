// Operations whose KuCoin wire is not built yet: the streams. Each refuses
// with Venue "unsupported" before anything is sent, so no call reaches the
// venue half made; poll_events has nothing to drain while no stream can be
// opened.
#include "exchanges/kucoin/client.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::kucoin {
namespace {

std::unexpected<ExchangeError> not_yet(std::string_view operation) {
    return fail(not_served_yet(kVenue, operation));
}

}  // namespace

Result<void> KucoinClient::subscribe_trades(const Symbol&) { return not_yet("subscribe_trades"); }
Result<void> KucoinClient::subscribe_book(const Symbol&) { return not_yet("subscribe_book"); }
Result<void> KucoinClient::subscribe_ticker(const Symbol&) { return not_yet("subscribe_ticker"); }
std::vector<Event> KucoinClient::poll_events() { return {}; }

Result<void> KucoinClient::subscribe_user_data() { return not_yet("subscribe_user_data"); }
Result<void> KucoinClient::keepalive_user_data() { return not_yet("keepalive_user_data"); }

}  // namespace tolvan::kucoin
