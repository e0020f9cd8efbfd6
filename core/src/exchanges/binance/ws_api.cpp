// Orders over the WebSocket API, and the signed requests the spot user-data
// subscription shares with them.
#include "exchanges/binance/ws_api.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "exchanges/binance/client.hpp"
#include "exchanges/binance/orders.hpp"
#include "exchanges/binance/records.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::binance {

WsSigningPayload ws_signing_payload(Params params, std::string_view api_key, std::uint64_t timestamp) {
    params.emplace_back("apiKey", std::string(api_key));
    params.emplace_back("timestamp", fmt::format("{}", timestamp));
    std::stable_sort(params.begin(), params.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    for (const auto& [name, value] : params) {
        if (!text.empty()) text.push_back('&');
        text.append(name).push_back('=');
        text.append(value);
    }
    return WsSigningPayload{std::move(params), std::move(text)};
}

std::string ws_request_text(std::uint64_t id, std::string_view method, const Params& sorted,
                            std::string_view signature) {
    json::Object params;
    for (const auto& [name, value] : sorted) params.set(name, json::Value(value));
    params.set("signature", json::Value(signature));
    return json::object({{"id", id}, {"method", method}, {"params", json::Value(std::move(params))}}).dump();
}

std::expected<json::Value, VenueRefusal> ws_reply_outcome(json::Value&& reply) {
    const std::int64_t status = reply["status"].as_i64().value_or(0);
    if (status == 200) {
        json::Value* result = reply.get("result");
        return result != nullptr ? std::move(*result) : json::Value();
    }
    const json::Value& error = reply["error"];
    const std::optional<std::int64_t> code = error["code"].as_i64();
    const std::optional<std::string_view> message = error["msg"].as_str();
    return std::unexpected(VenueRefusal{fmt::format("{}", code.value_or(status)), std::string(message.value_or(""))});
}

Result<json::Value> ws_reply_result(json::Value&& reply) {
    auto outcome = ws_reply_outcome(std::move(reply));
    if (!outcome) return fail(ws_order_errors().error(outcome.error().code, outcome.error().message));
    return std::move(*outcome);
}


Result<json::Value> BinanceClient::ws_api_call(WsOrderChannel& channel, std::string_view method,
                                               std::vector<std::pair<std::string, std::string>> params) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    const Credentials* credentials = rest_.credentials();
    if (credentials == nullptr) return fail(ExchangeError::invalid_credentials(kSignedNeedsCredentials));
    const auto payload = ws_signing_payload(std::move(params), credentials->api_key.view(), rest_.now());
    const std::string signature = sign(payload.text);
    return channel.call(ws_connector_.get(), [&](std::uint64_t id) -> Result<std::string> {
        return ws_request_text(id, method, payload.sorted, signature);
    });
}

Result<json::Value> BinanceClient::ws_api_request(std::string_view method,
                                                  std::vector<std::pair<std::string, std::string>> params) {
    return ws_api_call(ws_orders_, method, std::move(params));
}

Result<Order> BinanceClient::place_order_ws(const OrderRequest& request) {
    if (auto checked = check_order_values(request); !checked) return fail(std::move(checked.error()));
    if (takes_as_algo(request)) {
        // USD-M's WebSocket API has the algo service's own method ("New Algo
        // Order", algoOrder.place).
        auto params = algo_order_params(request, profile_.market, hedge_mode_);
        if (!params) return fail(std::move(params.error()));
        auto result = ws_api_request("algoOrder.place", std::move(*params));
        if (!result) return fail(std::move(result.error()));
        return placed_algo_order(std::move(*result), request);
    }
    auto params = order_params(request, profile_.market, hedge_mode_);
    if (!params) return fail(std::move(params.error()));
    auto result = ws_api_request("order.place", std::move(*params));
    if (!result) return fail(std::move(result.error()));
    auto raw = raw_order_from_value(std::move(*result));
    if (!raw) return fail(std::move(raw.error()));
    return order_from_raw(*raw, request.symbol, profile_.market);
}

Result<void> BinanceClient::cancel_order_ws(const Symbol& symbol, std::string_view order_id) {
    auto result = ws_api_request("order.cancel", {{"symbol", symbol_text(symbol)},
                                                  {"orderId", std::string(order_id)}});
    if (result) return {};
    if (!may_name_algo_order(result.error())) return fail(std::move(result.error()));
    // A waiting stop order: the algo service's own method ("Cancel Algo
    // Order", algoOrder.cancel), spelled as its request example spells it.
    auto algo = ws_api_request("algoOrder.cancel", {{"algoId", std::string(order_id)}});
    if (!algo) return fail(std::move(algo.error()));
    return cancelled_algo_order(std::move(*algo));
}

}  // namespace tolvan::binance
