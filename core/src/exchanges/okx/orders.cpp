// Order entry over REST: place (plain and trigger orders), cancel, query and
// open orders, and the reading of order legs every order path shares.
#include <fmt/format.h>

#include "encoding.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/okx/client.hpp"
#include "exchanges/okx/legs.hpp"
#include "exchanges/okx/orders.hpp"
#include "exchanges/okx/records.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::okx {
namespace {

constexpr std::string_view kNoAlgoOrder = "no algo order in the reply";
constexpr auto kNoOrder = "order {}";

bool is_stop(OrderType type) { return type == OrderType::StopMarket || type == OrderType::StopLimit; }

std::string body_text(json::Object body) { return json::Value(std::move(body)).dump(); }

// A member of a trigger order's reply leg, when it is a text.
std::optional<std::string> text_member(const json::Value& leg, std::string_view key) {
    if (auto text = leg[key].as_str()) return std::string(*text);
    return std::nullopt;
}

}  // namespace

// ---- Legs ---------------------------------------------------------------------------

ExchangeError empty_reply(std::string_view message) { return ExchangeError::venue("empty", std::string(message)); }

Result<PlaceResult> first_accepted_leg(json::Value&& data, std::string_view empty_message) {
    auto legs = list_from_data<PlaceResult>(std::move(data));
    if (!legs) return fail(std::move(legs.error()));
    if (legs->empty()) return fail(empty_reply(empty_message));
    PlaceResult& leg = legs->front();
    if (leg.sCode != "0") return fail(ExchangeError::order_rejected(std::move(leg.sCode), std::move(leg.sMsg)));
    return std::move(leg);
}

std::optional<std::string> client_id_of(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

Result<void> check_cancel_legs(json::Value&& data, std::span<const std::string> order_ids) {
    auto legs = list_from_data<PlaceResult>(std::move(data));
    if (!legs) return fail(std::move(legs.error()));
    return batch_cancel_outcome(order_ids, std::span<const PlaceResult>(*legs),
                                [](const PlaceResult& leg) -> std::optional<VenueRefusal> {
                                    if (leg.sCode == "0") return std::nullopt;
                                    return VenueRefusal{leg.sCode, leg.sMsg};
                                });
}

// ---- Trading operations ----------------------------------------------------------------

Result<Order> OkxClient::place_order(const OrderRequest& request) {
    if (auto checked = check_order(request, profile_); !checked) return fail(std::move(checked.error()));
    if (!is_stop(request.order_type)) {
        auto body = order_body(request, profile_);
        if (!body) return fail(std::move(body.error()));
        auto data = signed_request(HttpMethod::Post, "/api/v5/trade/order", "", body_text(std::move(*body)),
                                   ReplyLegs::PerLeg);
        if (!data) return fail(std::move(data.error()));
        auto leg = first_accepted_leg(std::move(*data), kEmptyOrderResponse);
        if (!leg) return fail(std::move(leg.error()));
        return placed_order(request, std::move(leg->ordId), client_id_of(std::move(leg->clOrdId)));
    }
    auto data = signed_request(HttpMethod::Post, "/api/v5/trade/order-algo", "",
                               body_text(trigger_order_body(request, profile_)), ReplyLegs::PerLeg);
    if (!data) return fail(std::move(data.error()));
    const json::Value* leg = data->at(0);
    if (leg == nullptr) return fail(ExchangeError::deserialization(std::string(kNoAlgoOrder)));
    // Read member by member: a leg without a code counts as accepted.
    const std::string code = text_member(*leg, "sCode").value_or("0");
    if (code != "0") return fail(ExchangeError::order_rejected(code, text_member(*leg, "sMsg").value_or("")));
    return placed_order(request, text_member(*leg, "algoId").value_or(""), request.client_order_id);
}

Result<void> OkxClient::cancel_order(const Symbol& symbol, std::string_view order_id) {
    json::Object body;
    body.set("instId", inst_id(symbol));
    body.set("ordId", order_id);
    auto data = signed_request(HttpMethod::Post, "/api/v5/trade/cancel-order", "", body_text(std::move(body)),
                               ReplyLegs::PerLeg);
    if (!data) return fail(std::move(data.error()));
    const std::string ids[] = {std::string(order_id)};
    return check_cancel_legs(std::move(*data), ids);
}

Result<Order> OkxClient::query_order(const Symbol& symbol, std::string_view order_id) {
    auto data = signed_request(HttpMethod::Get, "/api/v5/trade/order",
                               build_query({{"instId", inst_id(symbol)}, {"ordId", order_id}}), "");
    if (!data) return fail(std::move(data.error()));
    auto raws = list_from_data<RawOrder>(std::move(*data));
    if (!raws) return fail(std::move(raws.error()));
    if (raws->empty()) return fail(ExchangeError::not_found(fmt::format(kNoOrder, order_id)));
    return order_from_raw(symbol, raws->front());
}

Result<std::vector<Order>> OkxClient::open_orders(const std::optional<Symbol>& symbol) {
    // One page: the venue's default page size, no cursor.
    const std::string query = inst_query(symbol);
    auto data = signed_request(HttpMethod::Get, "/api/v5/trade/orders-pending", query, "");
    if (!data) return fail(std::move(data.error()));
    auto raws = list_from_data<RawOrder>(std::move(*data));
    if (!raws) return fail(std::move(raws.error()));
    std::vector<Order> orders;
    orders.reserve(raws->size());
    for (const RawOrder& raw : *raws) {
        if (!is_listed_order_type(raw.ordType)) continue;
        auto order = order_from_raw(symbol ? *symbol : symbol_from_inst_id(raw.instId), raw);
        if (!order) return fail(std::move(order.error()));
        orders.push_back(std::move(*order));
    }
    return orders;
}

}  // namespace tolvan::okx
