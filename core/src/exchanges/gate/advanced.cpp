// Amend, batch placement and batch cancel on the client's own market, and
// the OCO refusal.
#include <fmt/format.h>

#include <algorithm>

#include "exchanges/gate/client.hpp"
#include "exchanges/gate/orders.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::gate {
namespace {

constexpr std::string_view kSpotOrdersPath = "/api/v4/spot/orders";
constexpr std::string_view kFuturesOrdersPath = "/api/v4/futures/usdt/orders";
constexpr std::string_view kSpotBatchPath = "/api/v4/spot/batch_orders";
constexpr std::string_view kFuturesBatchPath = "/api/v4/futures/usdt/batch_orders";
constexpr std::string_view kSpotCancelBatchPath = "/api/v4/spot/cancel_batch_orders";
constexpr std::string_view kFuturesCancelBatchPath = "/api/v4/futures/usdt/batch_cancel_orders";

constexpr std::string_view kNoOco = "Gate has no OCO order-list; use price-triggered orders";
constexpr std::string_view kBatchCode = "batch";
constexpr std::string_view kRejectedInBatch = "order rejected in batch";

bool is_stop(const OrderRequest& request) {
    return request.order_type == OrderType::StopMarket || request.order_type == OrderType::StopLimit;
}

// Whether a batch reply entry is Gate's refusal of its leg.
bool refused(const json::Value& entry) {
    const json::Value* succeeded = entry.get("succeeded");
    return succeeded != nullptr && succeeded->as_bool() == false;
}

// A refused entry's text: the first of `keys` it holds (its text when a
// string), or the generic text.
std::string refusal_text(const json::Value& entry, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        if (const json::Value* value = entry.get(key)) {
            const auto text = value->as_str();
            return std::string(text ? *text : kRejectedInBatch);
        }
    }
    return std::string(kRejectedInBatch);
}

// Legs paired with the reply's entries by position; a surplus of entries is
// dropped, a request without an entry gets the shared no-entry error.
template <class Read>
Result<std::vector<BatchLeg>> read_legs(Result<json::Value> reply, const std::vector<OrderRequest>& requests,
                                        Read read) {
    if (!reply) return fail(std::move(reply.error()));
    auto entries = decode_entries(std::move(*reply));
    if (!entries) return fail(std::move(entries.error()));
    std::span<json::Value> answered(*entries);
    answered = answered.first(std::min(answered.size(), requests.size()));
    std::size_t i = 0;
    return batch_legs(requests.size(), answered, [&](json::Value& entry) { return read(entry, requests[i++].symbol); });
}

std::string body_of(std::vector<json::Value> legs) { return json::Value(json::Array(std::move(legs))).dump(); }

}  // namespace

// ---- Amend -----------------------------------------------------------------------------

Result<Order> GateClient::amend_order(const Symbol& symbol, std::string_view order_id,
                                      const std::optional<Decimal>& new_price,
                                      const std::optional<Decimal>& new_quantity) {
    if (auto id = check_order_id(order_id); !id) return fail(std::move(id.error()));
    if (is_futures()) return amend_futures_order(order_id, symbol, new_price, new_quantity);
    auto pair = checked_symbol(symbol);
    if (!pair) return fail(std::move(pair.error()));
    json::Object body;
    if (new_quantity) body.set("amount", decimal_text(*new_quantity));
    if (new_price) body.set("price", decimal_text(*new_price));
    auto reply = signed_request(HttpMethod::Patch, fmt::format("{}/{}", kSpotOrdersPath, order_id),
                                QueryBuilder().add("currency_pair", *pair).text(), json::Value(std::move(body)).dump());
    if (!reply) return fail(std::move(reply.error()));
    return order_from_reply(std::move(*reply), symbol);
}

Result<Order> GateClient::amend_futures_order(std::string_view order_id, const Symbol& symbol,
                                              const std::optional<Decimal>& new_price,
                                              const std::optional<Decimal>& new_quantity) {
    const std::string path = fmt::format("{}/{}", kFuturesOrdersPath, order_id);
    json::Object body;
    if (new_price) body.set("price", decimal_text(*new_price));
    if (new_quantity) {
        // Gate keeps the order's side: the new count is signed like the
        // order's own, which only the order itself tells.
        auto current = signed_request(HttpMethod::Get, path, "", "");
        if (!current) return fail(std::move(current.error()));
        auto raw = decode<RawFuturesOrder>(std::move(*current));
        if (!raw) return fail(std::move(raw.error()));
        auto size = contract_size(*new_quantity, raw->size < 0 ? Side::Sell : Side::Buy);
        if (!size) return fail(std::move(size.error()));
        body.set("size", *size);
    }
    auto reply = signed_request(HttpMethod::Put, path, "", json::Value(std::move(body)).dump());
    if (!reply) return fail(std::move(reply.error()));
    return futures_order_from_reply(std::move(*reply), symbol);
}

// ---- Batch placement -----------------------------------------------------------------------

Result<std::vector<BatchLeg>> GateClient::place_batch(const std::vector<OrderRequest>& requests) {
    if (std::any_of(requests.begin(), requests.end(), is_stop)) return fail(trigger_not_on_path(kVenue));
    return is_futures() ? place_futures_batch(requests) : place_spot_batch(requests);
}

Result<std::vector<BatchLeg>> GateClient::place_spot_batch(const std::vector<OrderRequest>& requests) {
    // A spot batch is sent without the amount checks (Gate answers each leg),
    // but never with a leg that would place a different order.
    for (auto check : {check_reduce_only, check_spot_market_buy}) {
        for (const OrderRequest& request : requests) {
            if (auto checked = check(request, false); !checked) return fail(std::move(checked.error()));
        }
    }
    std::vector<json::Value> legs;
    legs.reserve(requests.size());
    for (const OrderRequest& request : requests) {
        auto leg = spot_order_body(request);
        if (!leg) return fail(std::move(leg.error()));
        legs.push_back(std::move(*leg));
    }
    return read_legs(signed_request(HttpMethod::Post, kSpotBatchPath, "", body_of(std::move(legs))), requests,
                     [](json::Value& entry, const Symbol& symbol) -> BatchLeg {
                         if (refused(entry)) {
                             return fail(ExchangeError::order_rejected(std::string(kBatchCode),
                                                                       refusal_text(entry, {"message", "label"})));
                         }
                         return order_from_reply(std::move(entry), symbol);
                     });
}

Result<std::vector<BatchLeg>> GateClient::place_futures_batch(const std::vector<OrderRequest>& requests) {
    std::vector<json::Value> legs;
    legs.reserve(requests.size());
    for (const OrderRequest& request : requests) {
        if (auto checked = check_order(request, true); !checked) return fail(std::move(checked.error()));
        auto leg = futures_order_body(request, hedge_);
        if (!leg) return fail(std::move(leg.error()));
        legs.push_back(std::move(*leg));
    }
    return read_legs(signed_request(HttpMethod::Post, kFuturesBatchPath, "", body_of(std::move(legs))), requests,
                     [](json::Value& entry, const Symbol& symbol) -> BatchLeg {
                         if (refused(entry)) {
                             return fail(ExchangeError::order_rejected(std::string(kBatchCode),
                                                                       refusal_text(entry, {"detail", "label"})));
                         }
                         return futures_order_from_reply(std::move(entry), symbol);
                     });
}

// ---- Batch cancel ------------------------------------------------------------------------------

Result<void> GateClient::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
    for (const std::string& id : order_ids) {
        if (auto checked = check_order_id(id); !checked) return checked;
    }
    std::vector<json::Value> cancels;
    cancels.reserve(order_ids.size());
    const std::string pair = symbol_text(symbol);
    for (const std::string& id : order_ids) {
        cancels.push_back(is_futures() ? json::Value(id) : json::object({{"currency_pair", pair}, {"id", id}}));
    }
    auto reply = signed_request(HttpMethod::Post, is_futures() ? kFuturesCancelBatchPath : kSpotCancelBatchPath, "",
                                body_of(std::move(cancels)));
    if (!reply) return fail(std::move(reply.error()));
    auto entries = decode_entries(std::move(*reply));
    if (!entries) return fail(std::move(entries.error()));
    const bool futures = is_futures();
    return batch_cancel_failure(std::span<const std::string>(order_ids), std::span<const json::Value>(*entries),
                                [futures](const json::Value& entry) -> std::optional<ExchangeError> {
                                    if (!refused(entry)) return std::nullopt;
                                    const std::string message = refusal_text(entry, {"message"});
                                    // A futures entry names no label: its leg is an
                                    // order rejection like any venue's.
                                    if (futures) return ExchangeError::order_rejected(std::string(kBatchCode), message);
                                    const auto label = entry["label"].as_str();
                                    return label_error(label.value_or(kBatchCode), message,
                                                       ErrorMeaning::OrderRejected);
                                });
}

// ---- OCO ---------------------------------------------------------------------------------------

Result<std::vector<Order>> GateClient::place_oco(const OcoRequest&) {
    return fail(ExchangeError::unsupported(std::string(kNoOco)));
}

}  // namespace tolvan::gate
