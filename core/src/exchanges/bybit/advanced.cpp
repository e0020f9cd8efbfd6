// Amend, batch place and batch cancel over REST; no OCO on this venue.
#include <utility>

#include "exchanges/bybit/client.hpp"
#include "exchanges/bybit/venue.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::bybit {
namespace {

constexpr std::string_view kNoOco = "Bybit has no OCO order-list; attach takeProfit/stopLoss to the order";

// The per-leg outcomes of a batch reply; a reply without them has none.
Result<LegOutcomes> leg_outcomes(json::Value&& ext_info) {
    if (ext_info.is_null()) return LegOutcomes{};
    return from_record<LegOutcomes>(std::move(ext_info));
}

}  // namespace

Result<Order> BybitClient::amend_order(const Symbol& symbol, std::string_view order_id,
                                       const std::optional<Decimal>& new_price,
                                       const std::optional<Decimal>& new_quantity) {
    json::Object body;
    body.set("category", category());
    body.set("symbol", symbol_text(symbol));
    body.set("orderId", order_id);
    if (new_quantity) body.set("qty", decimal_text(*new_quantity));
    if (new_price) body.set("price", decimal_text(*new_price));
    if (auto amended = done(signed_request(HttpMethod::Post, "/v5/order/amend", "", json::Value(std::move(body)).dump()));
        !amended) {
        return fail(std::move(amended.error()));
    }
    return query_order(symbol, order_id);
}

Result<std::vector<BatchLeg>> BybitClient::place_batch(const std::vector<OrderRequest>& requests) {
    auto time_in_force = check_batch(requests, profile_);
    if (!time_in_force) return fail(std::move(time_in_force.error()));
    json::Array legs;
    legs.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) legs.emplace_back(batch_leg(requests[i], (*time_in_force)[i], profile_));
    const std::string body = json::object({{"category", category()}, {"request", std::move(legs)}}).dump();
    auto reply = signed_request(HttpMethod::Post, "/v5/order/create-batch", "", body);
    if (!reply) return fail(std::move(reply.error()));
    auto created = from_record<BatchCreateResult>(std::move(reply->result));
    if (!created) return fail(std::move(created.error()));
    auto outcomes = leg_outcomes(std::move(reply->retExtInfo));
    if (!outcomes) return fail(std::move(outcomes.error()));
    return batch_outcomes(requests, *created, *outcomes);
}

Result<void> BybitClient::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
    const std::string venue_symbol = symbol_text(symbol);
    json::Array legs;
    legs.reserve(order_ids.size());
    for (const std::string& id : order_ids) legs.emplace_back(json::object({{"symbol", venue_symbol}, {"orderId", id}}));
    const std::string body = json::object({{"category", category()}, {"request", std::move(legs)}}).dump();
    auto reply = signed_request(HttpMethod::Post, "/v5/order/cancel-batch", "", body);
    if (!reply) return fail(std::move(reply.error()));
    auto outcomes = leg_outcomes(std::move(reply->retExtInfo));
    if (!outcomes) return fail(std::move(outcomes.error()));
    return check_cancel_outcomes(order_ids, *outcomes);
}

Result<std::vector<Order>> BybitClient::place_oco(const OcoRequest&) {
    return fail(ExchangeError::unsupported(std::string(kNoOco)));
}

}  // namespace tolvan::bybit
