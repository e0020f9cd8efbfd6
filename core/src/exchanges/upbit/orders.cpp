// Order entry, cancel, queries and balances over the signed REST endpoints,
// and the reading of the venue's order and account objects.
#include <fmt/format.h>

#include <utility>

#include "exchanges/helpers.hpp"
#include "exchanges/upbit/client.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::upbit {
namespace {

constexpr auto kUnknownSide = "unknown side {}";
constexpr auto kUnknownState = "unknown state {}";
constexpr std::string_view kMissingOrders = "missing orders";
constexpr std::string_view kMissingAccounts = "missing accounts";

// The Create-Order page (https://docs.upbit.com/kr/reference/new-order): a
// market buy ("price") takes the quote amount to spend as its price and no
// volume, so a base quantity cannot be expressed.
constexpr std::string_view kBaseMarketBuy = "a base-quantity market buy";
constexpr std::string_view kBaseMarketBuyReason = "Upbit sizes a market buy by the quote amount to spend";
constexpr std::string_view kPostOnly = "post_only";
constexpr std::string_view kPostOnlyReason = "Upbit's order API carries no post-only flag";
constexpr std::string_view kStp = "a self-trade-prevention policy";
constexpr std::string_view kStpReason = "Upbit's order API carries no STP field";
constexpr std::string_view kReduceOnly = "reduce_only";
constexpr std::string_view kReduceOnlyReason = "Upbit is spot-only and has no positions to reduce";
constexpr std::string_view kMarketFok = "a FOK time-in-force on a market order";
constexpr std::string_view kMarketFokReason = "Upbit accepts time_in_force only on a limit order";

// The open orders come a page at a time (https://docs.upbit.com/kr/reference/list-open-orders);
// a page shorter than the largest the venue serves is the last.
constexpr std::uint32_t kOpenOrdersPage = 100;

constexpr std::pair<std::string_view, OrderStatus> kStates[] = {
    {"wait", OrderStatus::New},
    {"watch", OrderStatus::New},
    {"done", OrderStatus::Filled},
    {"cancel", OrderStatus::Canceled},
};

ExchangeError unknown(const char* text, std::string_view value) {
    return ExchangeError::deserialization(fmt::format(fmt::runtime(text), json::quote(value)));
}

std::optional<std::string_view> text_member(const json::Value& value, std::string_view name) {
    return value[name].as_str();
}

// The first refusal of what the venue's order form cannot carry.
Result<void> check_order_form(const OrderRequest& request) {
    if (request.order_type == OrderType::Market && request.side == Side::Buy) {
        return fail(unsupported_on_order_path(kVenue, kBaseMarketBuy, kBaseMarketBuyReason));
    }
    if (request.post_only) return fail(unsupported_on_order_path(kVenue, kPostOnly, kPostOnlyReason));
    if (request.stp != SelfTradePrevention::None) return fail(unsupported_on_order_path(kVenue, kStp, kStpReason));
    if (request.reduce_only) return fail(unsupported_on_order_path(kVenue, kReduceOnly, kReduceOnlyReason));
    if (request.order_type == OrderType::Market && request.time_in_force == TimeInForce::Fok) {
        return fail(unsupported_on_order_path(kVenue, kMarketFok, kMarketFokReason));
    }
    return {};
}

// The JSON body of a placement; the writer orders its members by name.
json::Object order_body(const OrderRequest& request) {
    const bool limit = request.order_type == OrderType::Limit;
    json::Object body{
        {"market", market_code(request.symbol)},
        {"side", request.side == Side::Buy ? "bid" : "ask"},
        // Market buys are refused before this; a market sell is "market".
        {"ord_type", limit ? "limit" : "market"},
        {"volume", decimal_text(request.quantity)},
    };
    // The venue refuses a market sell that carries a price.
    if (limit && request.price) body.set("price", decimal_text(*request.price));
    if (limit && request.time_in_force != TimeInForce::Gtc) {
        body.set("time_in_force", request.time_in_force == TimeInForce::Ioc ? "ioc" : "fok");
    }
    if (request.client_order_id) body.set("identifier", *request.client_order_id);
    return body;
}

}  // namespace

// ---- Records ------------------------------------------------------------------------------------

Result<Order> upbit_order(const Symbol& symbol, const json::Value& value) {
    Order order;
    order.symbol = symbol;
    const std::string_view side = text_member(value, "side").value_or(std::string_view());
    if (side == "bid") {
        order.side = Side::Buy;
    } else if (side == "ask") {
        order.side = Side::Sell;
    } else {
        return fail(unknown(kUnknownSide, side));
    }
    const std::string_view type = text_member(value, "ord_type").value_or("limit");
    order.order_type = type == "market" || type == "price" ? OrderType::Market : OrderType::Limit;
    const std::string_view state = text_member(value, "state").value_or("wait");
    const auto* known = std::find_if(std::begin(kStates), std::end(kStates),
                                     [state](const auto& entry) { return entry.first == state; });
    if (known == std::end(kStates)) return fail(unknown(kUnknownState, state));
    order.status = known->second;
    order.id = std::string(text_member(value, "uuid").value_or(std::string_view()));
    if (auto identifier = text_member(value, "identifier"); identifier && !identifier->empty()) {
        order.client_order_id = std::string(*identifier);
    }
    order.quantity = upbit_decimal_field(value, "volume").value_or(Decimal());
    order.filled_quantity = upbit_decimal_field(value, "executed_volume").value_or(Decimal());
    if (auto price = upbit_decimal_field(value, "price"); price && price->is_positive()) order.price = *price;
    return order;
}

Result<Order> upbit_order_row(const std::optional<Symbol>& filter, const json::Value& value) {
    if (filter) return upbit_order(*filter, value);
    return upbit_order(upbit_market_code(text_member(value, "market").value_or(std::string_view())), value);
}

Balance upbit_balance_row(const json::Value& value) {
    return Balance{
        .asset = std::string(text_member(value, "currency").value_or(std::string_view())),
        .free = upbit_decimal_field(value, "balance").value_or(Decimal()),
        .locked = upbit_decimal_field(value, "locked").value_or(Decimal()),
    };
}

// ---- Operations ----------------------------------------------------------------------------------

Result<Order> UpbitClient::place_order(const OrderRequest& request) {
    if (request.order_type == OrderType::StopMarket || request.order_type == OrderType::StopLimit) {
        return fail(trigger_not_on_path(kVenue));
    }
    if (auto values = check_order_values(request); !values) return fail(std::move(values.error()));
    if (auto form = check_order_form(request); !form) return fail(std::move(form.error()));
    // The id is hashed as sent; its shape keeps it one parameter whatever it holds.
    if (request.client_order_id) {
        if (auto shaped = check_order_id(*request.client_order_id); !shaped) return fail(std::move(shaped.error()));
    }
    auto reply = signed_request(HttpMethod::Post, "/v1/orders", {}, order_body(request));
    if (!reply) return fail(std::move(reply.error()));
    return upbit_order(request.symbol, *reply);
}

Result<void> UpbitClient::cancel_order(const Symbol&, std::string_view order_id) {
    if (auto shaped = check_order_id(order_id); !shaped) return fail(std::move(shaped.error()));
    // The Cancel-Order page takes the id in the query of a DELETE.
    auto reply = signed_request(HttpMethod::Delete, "/v1/order", QueryBuilder().add("uuid", order_id).text());
    if (!reply) return fail(std::move(reply.error()));
    return {};
}

Result<Order> UpbitClient::query_order(const Symbol& symbol, std::string_view order_id) {
    if (auto shaped = check_order_id(order_id); !shaped) return fail(std::move(shaped.error()));
    auto reply = signed_request(HttpMethod::Get, "/v1/order", QueryBuilder().add("uuid", order_id).text());
    if (!reply) return fail(std::move(reply.error()));
    return upbit_order(symbol, *reply);
}

Result<std::vector<Order>> UpbitClient::open_orders(const std::optional<Symbol>& symbol) {
    std::vector<Order> orders;
    // GET /v1/orders, one page of 100, is retired for /v1/orders/open; every
    // page is read so that no open order is left out.
    for (std::uint32_t page = 1;; ++page) {
        QueryBuilder query;
        query.add("state", "wait");
        if (symbol) query.add("market", market_code(*symbol));
        query.add("page", page).add("limit", kOpenOrdersPage);
        auto reply = signed_request(HttpMethod::Get, "/v1/orders/open", query.text());
        if (!reply) return fail(std::move(reply.error()));
        const json::Array* rows = reply->as_array();
        if (rows == nullptr) return fail(ExchangeError::deserialization(std::string(kMissingOrders)));
        for (const json::Value& row : *rows) {
            auto order = upbit_order_row(symbol, row);
            if (!order) return fail(std::move(order.error()));
            orders.push_back(std::move(*order));
        }
        if (rows->size() < kOpenOrdersPage) return orders;
    }
}

Result<std::vector<Balance>> UpbitClient::balances() {
    auto reply = signed_request(HttpMethod::Get, "/v1/accounts", {});
    if (!reply) return fail(std::move(reply.error()));
    const json::Array* rows = reply->as_array();
    if (rows == nullptr) return fail(ExchangeError::deserialization(std::string(kMissingAccounts)));
    std::vector<Balance> balances;
    balances.reserve(rows->size());
    for (const json::Value& row : *rows) balances.push_back(upbit_balance_row(row));
    return balances;
}

}  // namespace tolvan::upbit
