// Operations whose Gate wire is not built yet. Each refuses with Venue
// "unsupported" before anything is sent, so no call reaches the venue half
// made.
#include "exchanges/gate/client.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::gate {
namespace {

std::unexpected<ExchangeError> not_yet(std::string_view operation) { return fail(not_served_yet(kVenue, operation)); }

}  // namespace

Result<void> GateClient::subscribe_user_data() { return not_yet("subscribe_user_data"); }
Result<void> GateClient::keepalive_user_data() { return not_yet("keepalive_user_data"); }

}  // namespace tolvan::gate
