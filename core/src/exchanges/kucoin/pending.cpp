// Operations whose KuCoin wire is not built yet. Each refuses with Venue
// "unsupported" before anything is sent, so no call reaches the venue half
// made; poll_events has nothing to drain while no stream can be opened.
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

Result<Order> KucoinClient::place_order(const OrderRequest&) { return not_yet("place_order"); }
Result<void> KucoinClient::cancel_order(const Symbol&, std::string_view) { return not_yet("cancel_order"); }
Result<Order> KucoinClient::query_order(const Symbol&, std::string_view) { return not_yet("query_order"); }
Result<std::vector<Order>> KucoinClient::open_orders(const std::optional<Symbol>&) { return not_yet("open_orders"); }
Result<std::vector<Balance>> KucoinClient::balances() { return not_yet("balances"); }

Result<void> KucoinClient::subscribe_user_data() { return not_yet("subscribe_user_data"); }
Result<void> KucoinClient::keepalive_user_data() { return not_yet("keepalive_user_data"); }

Result<std::vector<Position>> KucoinClient::positions(const std::optional<Symbol>&) { return not_yet("positions"); }
Result<void> KucoinClient::set_margin_mode(const Symbol&, MarginMode) { return not_yet("set_margin_mode"); }
Result<Order> KucoinClient::close_position(const Symbol&) { return not_yet("close_position"); }

Result<std::vector<BatchLeg>> KucoinClient::place_batch(const std::vector<OrderRequest>&) {
    return not_yet("place_batch");
}
Result<void> KucoinClient::cancel_batch(const Symbol&, const std::vector<std::string>&) {
    return not_yet("cancel_batch");
}
Result<std::vector<Order>> KucoinClient::place_oco(const OcoRequest&) { return not_yet("place_oco"); }

}  // namespace tolvan::kucoin
