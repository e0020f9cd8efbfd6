// Operations whose Kraken wire is not built yet. Each refuses with Venue
// "unsupported" before anything is sent, so no call reaches the venue half
// made; poll_events has nothing to drain while no stream can be opened.
#include "exchanges/kraken/client.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::kraken {
namespace {

std::unexpected<ExchangeError> not_yet(std::string_view operation) {
    return fail(not_served_yet(kVenue, operation));
}

}  // namespace

Result<Ticker> KrakenClient::ticker(const Symbol&) { return not_yet("ticker"); }
Result<std::vector<Candle>> KrakenClient::klines(const Symbol&, std::string_view, std::uint32_t) {
    return not_yet("klines");
}
Result<OrderBookSnapshot> KrakenClient::order_book(const Symbol&, std::uint32_t) { return not_yet("order_book"); }
Result<void> KrakenClient::subscribe_trades(const Symbol&) { return not_yet("subscribe_trades"); }
Result<void> KrakenClient::subscribe_book(const Symbol&) { return not_yet("subscribe_book"); }
Result<void> KrakenClient::subscribe_ticker(const Symbol&) { return not_yet("subscribe_ticker"); }
std::vector<Event> KrakenClient::poll_events() { return {}; }

Result<void> KrakenClient::cancel_order(const Symbol&, std::string_view) { return not_yet("cancel_order"); }
Result<Order> KrakenClient::query_order(const Symbol&, std::string_view) { return not_yet("query_order"); }
Result<std::vector<Order>> KrakenClient::open_orders(const std::optional<Symbol>&) { return not_yet("open_orders"); }
Result<std::vector<Balance>> KrakenClient::balances() { return not_yet("balances"); }

Result<void> KrakenClient::subscribe_user_data() { return not_yet("subscribe_user_data"); }
Result<void> KrakenClient::keepalive_user_data() { return not_yet("keepalive_user_data"); }

Result<std::vector<Position>> KrakenClient::positions(const std::optional<Symbol>&) { return not_yet("positions"); }
Result<void> KrakenClient::set_leverage(const Symbol&, std::uint32_t) { return not_yet("set_leverage"); }
Result<void> KrakenClient::set_margin_mode(const Symbol&, MarginMode) { return not_yet("set_margin_mode"); }
Result<Order> KrakenClient::close_position(const Symbol&) { return not_yet("close_position"); }

Result<Order> KrakenClient::place_order_ws(const OrderRequest&) { return not_yet("place_order_ws"); }
Result<void> KrakenClient::cancel_order_ws(const Symbol&, std::string_view) { return not_yet("cancel_order_ws"); }

Result<Order> KrakenClient::amend_order(const Symbol&, std::string_view, const std::optional<Decimal>&,
                                        const std::optional<Decimal>&) {
    return not_yet("amend_order");
}
Result<std::vector<BatchLeg>> KrakenClient::place_batch(const std::vector<OrderRequest>&) {
    return not_yet("place_batch");
}
Result<void> KrakenClient::cancel_batch(const Symbol&, const std::vector<std::string>&) {
    return not_yet("cancel_batch");
}
Result<std::vector<Order>> KrakenClient::place_oco(const OcoRequest&) { return not_yet("place_oco"); }

}  // namespace tolvan::kraken
