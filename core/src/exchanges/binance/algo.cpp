// USD-M conditional orders. Since 2025-12-09 Binance takes stop-market and
// stop-limit orders only on its algo-order service (-4120 on the order
// endpoints; "New Algo Order", "Cancel Algo Order", "Query Algo Order",
// "Current All Algo Open Orders"). An algo order has an id of its own
// (algoId), which the caller holds as the order's id: a cancel or query that
// the order endpoint does not know is asked of the algo endpoints. Once
// triggered it becomes an order on the book (actualOrderId), and only that
// order tells what has executed.
#include <fmt/format.h>

#include "exchanges/binance/client.hpp"
#include "exchanges/binance/orders.hpp"
#include "exchanges/binance/records.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::binance {
namespace {

constexpr auto kNoTriggeredOrder = "algo order {} is {} but names no order on the book";

}  // namespace

bool BinanceClient::takes_as_algo(const OrderRequest& request) const {
    return !profile_.algo_order_path.empty() && is_stop(request.order_type);
}

bool BinanceClient::may_name_algo_order(const ExchangeError& error) const {
    return !profile_.algo_order_path.empty() && unknown_order(error);
}

Result<Order> BinanceClient::place_algo_order(const OrderRequest& request) {
    auto params = algo_order_params(request, profile_.market, hedge_mode_);
    if (!params) return fail(std::move(params.error()));
    auto body = signed_request(HttpMethod::Post, profile_.algo_order_path, query_text(*params));
    if (!body) return fail(std::move(body.error()));
    auto reply = json::to_result(json::parse(*body));
    if (!reply) return fail(std::move(reply.error()));
    return placed_algo_order(std::move(*reply), request);
}

Result<std::string> BinanceClient::algo_order_request(HttpMethod method, std::string_view algo_id) {
    return signed_request(method, profile_.algo_order_path, QueryBuilder().add("algoId", algo_id).text());
}

Result<void> BinanceClient::cancel_algo_order(std::string_view algo_id) {
    auto body = algo_order_request(HttpMethod::Delete, algo_id);
    if (!body) return fail(std::move(body.error()));
    auto reply = json::to_result(json::parse(*body));
    if (!reply) return fail(std::move(reply.error()));
    return cancelled_algo_order(std::move(*reply));
}

Result<Order> BinanceClient::query_algo_order(const Symbol& symbol, std::string_view algo_id) {
    auto body = algo_order_request(HttpMethod::Get, algo_id);
    if (!body) return fail(std::move(body.error()));
    auto raw = decode_record<RawAlgoOrder>(*body);
    if (!raw) return fail(std::move(raw.error()));
    if (!algo_triggered(raw->algoStatus)) return algo_order_from_raw(*raw, symbol);
    // The algo record carries no fills: the order it became has them.
    const std::string& actual = raw->actualOrderId.text;
    if (actual.empty()) {
        return fail(ExchangeError::deserialization(fmt::format(kNoTriggeredOrder, raw->algoId, raw->algoStatus)));
    }
    auto actual_body = fetch_order(symbol, actual);
    if (!actual_body) return fail(std::move(actual_body.error()));
    auto triggered = order_reply_to_order(*actual_body, symbol, profile_.market);
    if (!triggered) return fail(std::move(triggered.error()));
    return triggered_algo_order(*raw, symbol, *triggered);
}

Result<std::vector<Order>> BinanceClient::open_algo_orders(const std::optional<Symbol>& symbol) {
    std::string query;
    if (symbol) query = QueryBuilder().add("symbol", symbol_text(*symbol)).text();
    auto body = signed_request(HttpMethod::Get, profile_.open_algo_orders_path, query);
    if (!body) return fail(std::move(body.error()));
    return orders_from_list<RawAlgoOrder>(*body, symbol, [](const RawAlgoOrder& raw, const Symbol& s) {
        return algo_order_from_raw(raw, s);
    });
}

}  // namespace tolvan::binance
