#include "exchanges/venue_texts.hpp"

#include "exchanges/helpers.hpp"

namespace tolvan {
namespace {

constexpr std::size_t kLongestOrderId = 64;

// The runs of 18 spaces in the text are part of the message users match on.
constexpr auto kTriggerNotOnPath =
    "{}: trigger (stop) orders are not implemented on this path;                  sending one without its "
    "trigger price would execute immediately                  instead of resting";

constexpr std::string_view kReduceOnlyOnSpot = "reduce_only on a spot order";
constexpr std::string_view kReduceOnlyOnSpotReason = "spot holds balances, not positions, and has none to reduce";
// The run of 27 spaces is part of the text users match on.
constexpr auto kOneWayOnly =
    "{} is one-way only; PositionMode::Hedge cannot be                           expressed on its orders";

constexpr auto kNotServedYet = "{}: {} is not available on this client yet";
constexpr auto kUnknownLeverage =
    "{}: the position reports no leverage (cross positions under portfolio margin carry none), and a margin "
    "mode is set only together with one";

bool is_order_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

}  // namespace

ExchangeError trigger_not_on_path(std::string_view venue) {
    return ExchangeError::unsupported(fmt::format(kTriggerNotOnPath, venue));
}

bool has_order_id_shape(std::string_view text) {
    // "." and ".." are path segments of their own: in a path they would
    // name the parent or the same resource instead of an order.
    if (text == "." || text == "..") return false;
    return !text.empty() && text.size() <= kLongestOrderId && std::all_of(text.begin(), text.end(), is_order_id_char);
}

ExchangeError reduce_only_on_spot(std::string_view venue) {
    return unsupported_on_order_path(venue, kReduceOnlyOnSpot, kReduceOnlyOnSpotReason);
}

ExchangeError one_way_only(std::string_view futures_market) {
    return ExchangeError::unsupported(fmt::format(kOneWayOnly, futures_market));
}

ExchangeError not_served_yet(std::string_view venue, std::string_view operation) {
    return ExchangeError::unsupported(fmt::format(kNotServedYet, venue, operation));
}

ExchangeError unknown_leverage(std::string_view venue) {
    return ExchangeError::unsupported(fmt::format(kUnknownLeverage, venue));
}

Result<void> check_order_id(std::string_view id) {
    if (!has_order_id_shape(id)) return fail(ExchangeError::invalid_order(kOrderIdShape));
    return {};
}

Result<void> check_one_market(std::span<const OrderRequest> requests) {
    for (const OrderRequest& request : requests) {
        if (request.symbol != requests.front().symbol) return fail(ExchangeError::invalid_order(kBatchOneMarket));
    }
    return {};
}

}  // namespace tolvan
