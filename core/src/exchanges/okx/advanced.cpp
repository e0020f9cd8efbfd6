// Advanced orders: amend in place, batch place and cancel (one request each,
// read leg by leg), and the one-cancels-other bracket on the algo endpoint.
#include <fmt/format.h>

#include <algorithm>

#include "exchanges/helpers.hpp"
#include "exchanges/okx/client.hpp"
#include "exchanges/okx/legs.hpp"
#include "exchanges/okx/orders.hpp"
#include "exchanges/okx/records.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::okx {
namespace {

bool is_stop(const OrderRequest& request) {
    return request.order_type == OrderType::StopMarket || request.order_type == OrderType::StopLimit;
}

}  // namespace

Result<Order> OkxClient::amend_order(const Symbol& symbol, std::string_view order_id,
                                     const std::optional<Decimal>& new_price,
                                     const std::optional<Decimal>& new_quantity) {
    json::Object body;
    body.set("instId", inst_id(symbol));
    body.set("ordId", order_id);
    if (new_quantity) body.set("newSz", decimal_text(*new_quantity));
    if (new_price) body.set("newPx", decimal_text(*new_price));
    auto data = signed_request(HttpMethod::Post, "/api/v5/trade/amend-order", "", json::Value(std::move(body)).dump(),
                               ReplyLegs::PerLeg);
    if (!data) return fail(std::move(data.error()));
    auto leg = first_accepted_leg(std::move(*data), kEmptyAmendResponse);
    if (!leg) return fail(std::move(leg.error()));
    // The order as the venue now reports it, not a copy built from the request.
    return query_order(symbol, order_id);
}

Result<std::vector<BatchLeg>> OkxClient::place_batch(const std::vector<OrderRequest>& requests) {
    if (std::any_of(requests.begin(), requests.end(), is_stop)) {
        return fail(trigger_not_on_path(kVenue));
    }
    if (profile_.spot && std::any_of(requests.begin(), requests.end(), [](const OrderRequest& r) { return r.reduce_only; })) {
        return fail(reduce_only_on_spot());
    }
    json::Array bodies;
    bodies.reserve(requests.size());
    for (const OrderRequest& request : requests) {
        // Amounts are the venue's to judge per leg; only what one order type
        // cannot carry stops the whole batch before anything is sent.
        auto body = order_body(request, profile_);
        if (!body) return fail(std::move(body.error()));
        bodies.emplace_back(std::move(*body));
    }
    auto data = signed_request(HttpMethod::Post, "/api/v5/trade/batch-orders", "", json::Value(std::move(bodies)).dump(),
                               ReplyLegs::PerLeg);
    if (!data) return fail(std::move(data.error()));
    auto entries = list_from_data<PlaceResult>(std::move(*data));
    if (!entries) return fail(std::move(entries.error()));
    // Entries answer the requests in order; surplus entries answer nothing.
    const std::span<PlaceResult> answers(entries->data(), std::min(entries->size(), requests.size()));
    return batch_legs(requests.size(), answers, [&](PlaceResult& entry) -> BatchLeg {
        const OrderRequest& request = requests[static_cast<std::size_t>(&entry - answers.data())];
        if (entry.sCode != "0") return fail(ExchangeError::order_rejected(std::move(entry.sCode), std::move(entry.sMsg)));
        return placed_order(request, std::move(entry.ordId), client_id_of(std::move(entry.clOrdId)));
    });
}

Result<void> OkxClient::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
    const std::string instrument = inst_id(symbol);
    json::Array bodies;
    bodies.reserve(order_ids.size());
    for (const std::string& id : order_ids) bodies.push_back(json::object({{"instId", instrument}, {"ordId", id}}));
    auto data = signed_request(HttpMethod::Post, "/api/v5/trade/cancel-batch-orders", "",
                               json::Value(std::move(bodies)).dump(), ReplyLegs::PerLeg);
    if (!data) return fail(std::move(data.error()));
    return check_cancel_legs(std::move(*data), order_ids);
}

Result<std::vector<Order>> OkxClient::place_oco(const OcoRequest& request) {
    if (auto checked = check_oco_values(request); !checked) return fail(std::move(checked.error()));
    auto data = signed_request(HttpMethod::Post, "/api/v5/trade/order-algo", "",
                               json::Value(oco_body(request, profile_)).dump(), ReplyLegs::PerLeg);
    if (!data) return fail(std::move(data.error()));
    auto legs = list_from_data<AlgoResult>(std::move(*data));
    if (!legs) return fail(std::move(legs.error()));
    if (legs->empty()) return fail(empty_reply(kEmptyAlgoResponse));
    AlgoResult& leg = legs->front();
    if (leg.sCode != "0") return fail(ExchangeError::order_rejected(std::move(leg.sCode), std::move(leg.sMsg)));
    Order order;
    order.id = std::move(leg.algoId);
    order.client_order_id = request.list_client_order_id;
    order.symbol = request.symbol;
    order.side = request.side;
    order.order_type = OrderType::StopLimit;
    order.status = OrderStatus::New;
    order.quantity = request.quantity;
    order.price = request.price;
    return std::vector<Order>{std::move(order)};
}

}  // namespace tolvan::okx
