// Order entry over REST: place, cancel, query and list orders.
#include <fmt/format.h>

#include <utility>

#include "exchanges/bybit/client.hpp"
#include "exchanges/bybit/venue.hpp"

namespace tolvan::bybit {
namespace {

constexpr auto kNoSuchOrder = "order {}";
// The venue lists linear orders only by symbol, base coin or settle coin.
constexpr std::string_view kLinearSettleCoin = "USDT";

std::string body_text(json::Object body) { return json::Value(std::move(body)).dump(); }

}  // namespace

Result<Order> BybitClient::place_order(const OrderRequest& request) {
    auto time_in_force = check_order(request, profile_);
    if (!time_in_force) return fail(std::move(time_in_force.error()));
    const std::string body = body_text(order_body(request, *time_in_force, profile_));
    auto created = signed_record<CreateResult>(HttpMethod::Post, "/v5/order/create", "", body);
    if (!created) return fail(std::move(created.error()));
    return order_from_create(request, *created);
}

Result<void> BybitClient::cancel_order(const Symbol& symbol, std::string_view order_id) {
    json::Object body;
    body.set("category", category());
    body.set("symbol", symbol_text(symbol));
    body.set("orderId", order_id);
    return done(signed_request(HttpMethod::Post, "/v5/order/cancel", "", body_text(std::move(body))));
}

Result<OrderList> BybitClient::order_list(std::string_view query) {
    return signed_record<OrderList>(HttpMethod::Get, "/v5/order/realtime", query, "");
}

Result<Order> BybitClient::query_order(const Symbol& symbol, std::string_view order_id) {
    const std::string query = QueryBuilder()
                                  .add("category", category())
                                  .add("symbol", symbol_text(symbol))
                                  .add("orderId", order_id)
                                  .text();
    auto listed = order_list(query);
    if (!listed) return fail(std::move(listed.error()));
    if (listed->list.empty()) return fail(ExchangeError::not_found(fmt::format(kNoSuchOrder, order_id)));
    return order_from_raw(symbol, listed->list.front());
}

Result<std::vector<Order>> BybitClient::open_orders(const std::optional<Symbol>& symbol) {
    QueryBuilder query;
    query.add("category", category());
    if (symbol) {
        query.add("symbol", symbol_text(*symbol));
    } else if (!profile_.spot()) {
        query.add("settleCoin", kLinearSettleCoin);
    }
    auto listed = order_list(query.text());
    if (!listed) return fail(std::move(listed.error()));
    std::vector<Order> orders;
    orders.reserve(listed->list.size());
    for (const RawOrder& raw : listed->list) {
        // Without a symbol asked for, each order is named by its own.
        auto order = order_from_raw(symbol ? *symbol : parse_symbol(raw.symbol), raw);
        if (!order) return fail(std::move(order.error()));
        orders.push_back(std::move(*order));
    }
    return orders;
}

}  // namespace tolvan::bybit
