// Amend, batch placement and batch cancel on Kraken's spot API; Kraken has
// no OCO order list. Every refusal of a batch comes before anything is sent.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "exchanges/helpers.hpp"
#include "exchanges/kraken/client.hpp"
#include "exchanges/kraken/orders.hpp"
#include "exchanges/kraken/readers.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::kraken {
namespace {

constexpr std::string_view kEditOrderPath = "/0/private/EditOrder";
constexpr std::string_view kAddOrderBatchPath = "/0/private/AddOrderBatch";
constexpr std::string_view kCancelOrderBatchPath = "/0/private/CancelOrderBatch";

constexpr std::string_view kSpotCode = "kraken";
constexpr std::string_view kFuturesEdit = "Kraken Futures edit is a separate endpoint";
constexpr std::string_view kFuturesBatch = "Kraken Futures batch placement is a separate endpoint";
constexpr std::string_view kNoOco = "Kraken has no OCO order-list; use conditional-close orders";
constexpr std::string_view kMissingTxid = "missing txid";
constexpr std::string_view kMissingBatchOrders = "missing orders in AddOrderBatch";
constexpr std::string_view kMissingEntryTxid = "missing txid in AddOrderBatch entry";
constexpr auto kCancelledSome = "cancelled {} of {} orders";

// Checks 1 to 5 of a batch, in order, then its market; the first failure
// refuses the whole batch.
Result<void> check_batch(std::span<const OrderRequest> requests, bool futures, bool hedge_mode) {
    for (const OrderRequest& request : requests) {
        if (request.order_type == OrderType::StopMarket || request.order_type == OrderType::StopLimit) {
            return fail(trigger_not_on_path(kVenue));
        }
    }
    if (requests.empty()) {
        if (futures && hedge_mode) return fail(hedge_refusal());
        return {};
    }
    // Reduce-only on spot for every leg, then the hedge refusal.
    for (const OrderRequest& request : requests) {
        if (auto path = check_order_path(request, futures, false); !path) return path;
    }
    if (futures && hedge_mode) return fail(hedge_refusal());
    for (const OrderRequest& request : requests) {
        if (auto entry = check_order_entry(request); !entry) return entry;
    }
    // AddOrderBatch takes one pair for every leg.
    return check_one_market(requests);
}

// The AddOrderBatch body (JSON only, AddOrderBatch page): the first leg's
// pair, then each leg's fields, amounts as their exact decimal texts.
Result<json::Object> batch_body(std::span<const OrderRequest> requests) {
    json::Array legs;
    legs.reserve(requests.size());
    for (const OrderRequest& request : requests) {
        json::Object leg;
        leg.set("ordertype", spot_order_type(request.order_type));
        leg.set("type", side_text(request.side));
        leg.set("volume", request.quantity.to_string());
        if (request.price) leg.set("price", request.price->to_string());
        if (request.post_only) leg.set("oflags", "post");
        auto tif = time_in_force(request.time_in_force);
        if (!tif) return fail(std::move(tif.error()));
        if (*tif) leg.set("timeinforce", **tif);
        if (request.client_order_id) leg.set("cl_ord_id", *request.client_order_id);
        legs.emplace_back(std::move(leg));
    }
    json::Object body;
    body.set("pair", spot_pair(requests.front().symbol));
    body.set("orders", std::move(legs));
    return body;
}

// One AddOrderBatch entry: the leg's refusal, or its order under the txid.
BatchLeg batch_leg(const OrderRequest& request, const json::Value& entry) {
    if (const json::Value* error = entry.get("error"); error != nullptr && error->is_string() &&
                                                        !error->as_str()->empty()) {
        return fail(spot_error(*error->as_str()));
    }
    const json::Value* txid = entry.get("txid");
    if (txid != nullptr && txid->is_array()) txid = txid->at(0);
    if (txid == nullptr || !txid->is_string()) return fail(malformed_reply(kMissingEntryTxid));
    return placed_order(request, std::string(*txid->as_str()), request.client_order_id);
}

}  // namespace

Result<Order> KrakenClient::amend_order(const Symbol& symbol, std::string_view order_id,
                                        const std::optional<Decimal>& new_price,
                                        const std::optional<Decimal>& new_quantity) {
    if (futures_) return fail(ExchangeError::unsupported(std::string(kFuturesEdit)));
    Params form;
    form.emplace_back("txid", order_id);
    form.emplace_back("pair", spot_pair(symbol));
    if (new_price) form.emplace_back("price", new_price->to_string());
    if (new_quantity) form.emplace_back("volume", new_quantity->to_string());
    auto result = spot_signed_request(kEditOrderPath, form);
    if (!result) return fail(std::move(result.error()));
    // The amended order may carry a new id: it is read back under that one.
    const json::Value* txid = result->get("txid");
    if (txid == nullptr || !txid->is_string()) return fail(malformed_reply(kMissingTxid));
    return query_order(symbol, *txid->as_str());
}

Result<std::vector<BatchLeg>> KrakenClient::place_batch(const std::vector<OrderRequest>& requests) {
    if (auto checked = check_batch(requests, futures_, hedge_mode_); !checked) return fail(std::move(checked.error()));
    if (requests.empty()) return std::vector<BatchLeg>{};
    // The spot batch must not reach the Futures host.
    if (futures_) return fail(ExchangeError::unsupported(std::string(kFuturesBatch)));
    auto body = batch_body(requests);
    if (!body) return fail(std::move(body.error()));
    auto result = spot_json_request(kAddOrderBatchPath, *body);
    if (!result) return fail(std::move(result.error()));
    const json::Value* orders = result->get("orders");
    if (orders == nullptr || !orders->is_array()) return fail(malformed_reply(kMissingBatchOrders));
    const json::Array& entries = *orders->as_array();
    const std::size_t answered = std::min(entries.size(), requests.size());
    std::size_t leg = 0;
    return batch_legs(requests.size(), std::span(entries.data(), answered),
                      [&](const json::Value& entry) { return batch_leg(requests[leg++], entry); });
}

Result<void> KrakenClient::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
    if (order_ids.empty()) return {};
    if (futures_) {
        // Every id is checked before the first cancel goes out, so a bad id
        // late in the list leaves nothing half cancelled.
        for (const std::string& id : order_ids) {
            if (auto shape = check_order_id(id); !shape) return shape;
        }
        for (const std::string& id : order_ids) {
            if (auto cancelled = cancel_order(symbol, id); !cancelled) return cancelled;
        }
        return {};
    }
    // JSON only (CancelOrderBatch page): the ids as plain texts.
    json::Array ids;
    ids.reserve(order_ids.size());
    for (const std::string& id : order_ids) ids.emplace_back(id);
    json::Object body;
    body.set("orders", std::move(ids));
    auto result = spot_json_request(kCancelOrderBatchPath, body);
    if (!result) return fail(std::move(result.error()));
    // Kraken reports only how many it cancelled: fewer than asked is a failure.
    auto count = cancelled_count(*result);
    if (!count) return fail(std::move(count.error()));
    const std::size_t distinct = std::set<std::string>(order_ids.begin(), order_ids.end()).size();
    if (*count < distinct) {
        return fail(ExchangeError::venue(std::string(kSpotCode), fmt::format(kCancelledSome, *count, distinct)));
    }
    return {};
}

Result<std::vector<Order>> KrakenClient::place_oco(const OcoRequest&) {
    return fail(ExchangeError::unsupported(std::string(kNoOco)));
}

}  // namespace tolvan::kraken
