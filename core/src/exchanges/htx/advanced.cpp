// Positions, leverage and closing on the linear swaps
// (https://huobiapi.github.io/docs/usdt_swap/v1/en/#cross-query-user-s-position-information),
// spot batches (https://huobiapi.github.io/docs/spot/v1/en/#place-a-batch-of-orders,
// #submit-cancel-for-multiple-orders-by-ids) and the swap cancels, which
// read the venue's verdict per order.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "exchanges/helpers.hpp"
#include "exchanges/htx/client.hpp"
#include "exchanges/htx/orders.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::htx {
namespace {

constexpr std::string_view kPositionsPath = "/linear-swap-api/v1/swap_cross_position_info";
constexpr std::string_view kLeveragePath = "/linear-swap-api/v1/swap_cross_switch_lever_rate";
constexpr std::string_view kSwapCancelPath = "/linear-swap-api/v1/swap_cross_cancel";
constexpr std::string_view kBatchPath = "/v1/order/batch-orders";
constexpr std::string_view kBatchCancelPath = "/v1/order/orders/batchcancel";
// The swap cancel takes at most 10 ids a request.
constexpr std::size_t kSwapCancelChunk = 10;

constexpr std::string_view kMissingPositions = "missing position data";
constexpr auto kUnknownDirection = "unknown position direction {}";
constexpr std::string_view kBatchSpotOnly = "HTX batch-orders is a spot endpoint";
constexpr std::string_view kMissingBatch = "missing batch data";
constexpr std::string_view kMissingCancelData = "missing cancel data";

// A code the venue sends as a text or an integer.
std::string code_text(const json::Value* code) {
    if (code == nullptr) return {};
    if (auto number = code->as_i64()) return fmt::format("{}", *number);
    return std::string(code->as_str().value_or(std::string_view()));
}

BatchLeg batch_leg(const OrderRequest& request, const json::Value& entry) {
    if (std::string_view code = text_member(entry, "err-code"); !code.empty()) {
        return fail(ExchangeError::order_rejected(std::string(code), std::string(text_member(entry, "err-msg"))));
    }
    return placed_order(request, id_text(entry.get("order-id")));
}

// The first id of `ids` the venue refused (`failed` entries carry the id
// under `id_key`, the code and message under the other two keys) or did not
// list at all among `succeeded`.
Result<void> cancel_outcome(std::span<const std::string> ids, const json::Array& failed,
                            const std::vector<std::string>& succeeded, std::string_view id_key,
                            std::string_view code_key, std::string_view message_key) {
    for (const std::string& id : ids) {
        const auto refused = std::find_if(failed.begin(), failed.end(), [&](const json::Value& entry) {
            return id_text(entry.get(id_key)) == id;
        });
        if (refused != failed.end()) {
            return fail(ExchangeError::order_rejected(code_text(refused->get(code_key)),
                                                      std::string(text_member(*refused, message_key))));
        }
        if (std::find(succeeded.begin(), succeeded.end(), id) == succeeded.end()) {
            return fail(ExchangeError::deserialization(fmt::format(kNoCancelEntry, id)));
        }
    }
    return {};
}

std::vector<std::string> split_ids(std::string_view joined) {
    std::vector<std::string> ids;
    while (!joined.empty()) {
        const std::size_t comma = std::min(joined.find(','), joined.size());
        if (comma > 0) ids.emplace_back(joined.substr(0, comma));
        joined.remove_prefix(std::min(comma + 1, joined.size()));
    }
    return ids;
}

}  // namespace

Result<Position> position_from_json(const json::Value& position) {
    const std::string_view direction = text_member(position, "direction");
    Position out;
    if (direction == "buy") {
        out.side = PositionSide::Long;
    } else if (direction == "sell") {
        out.side = PositionSide::Short;
    } else {
        return fail(ExchangeError::deserialization(fmt::format(kUnknownDirection, json::quote(direction))));
    }
    out.symbol = symbol_from_contract(text_member(position, "contract_code"));
    out.quantity = decimal_or_zero(position.get("volume"));
    out.entry_price = decimal_or_zero(position.get("cost_open"));
    out.mark_price = decimal_or_zero(position.get("last_price"));
    out.leverage = decimal_or_zero(position.get("lever_rate"));
    out.unrealized_pnl = decimal_or_zero(position.get("profit_unreal"));
    out.margin_mode = MarginMode::Cross;
    return out;
}

// ---- Positions ---------------------------------------------------------------------------

Result<std::vector<Position>> HtxClient::positions(const std::optional<Symbol>& symbol) {
    json::Object body;
    if (symbol) body.set("contract_code", contract_code(*symbol));
    auto reply = signed_request(HttpMethod::Post, kPositionsPath, "", json::Value(std::move(body)).dump());
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* data = reply->get("data");
    if (data == nullptr || !data->is_array()) return fail(ExchangeError::deserialization(std::string(kMissingPositions)));
    std::vector<Position> positions;
    positions.reserve(data->as_array()->size());
    for (const json::Value& element : *data->as_array()) {
        auto position = position_from_json(element);
        if (!position) return fail(std::move(position.error()));
        positions.push_back(std::move(*position));
    }
    return positions;
}

Result<void> HtxClient::set_leverage(const Symbol& symbol, std::uint32_t leverage) {
    const std::uint32_t rate = leverage == 0 ? 1 : leverage;
    json::Object body;
    body.set("contract_code", contract_code(symbol));
    body.set("lever_rate", rate);
    auto reply = signed_request(HttpMethod::Post, kLeveragePath, "", json::Value(std::move(body)).dump());
    if (!reply) return fail(std::move(reply.error()));
    // Kept only once the venue took it, so that later orders carry the
    // leverage the position really has.
    lever_rate_ = rate;
    return {};
}

Result<Order> HtxClient::close_position(const Symbol& symbol) {
    auto held = positions(symbol);
    if (!held) return fail(std::move(held.error()));
    auto closing = closing_order(std::move(*held), symbol);
    if (!closing) return fail(std::move(closing.error()));
    return place_order(*closing);
}

// ---- Batches -----------------------------------------------------------------------------

Result<std::vector<BatchLeg>> HtxClient::place_batch(const std::vector<OrderRequest>& requests) {
    for (const OrderRequest& request : requests) {
        if (request.order_type == OrderType::StopMarket || request.order_type == OrderType::StopLimit) {
            return fail(trigger_not_on_path(kVenue));
        }
    }
    if (requests.empty()) return std::vector<BatchLeg>{};
    if (!swap_) {
        for (const OrderRequest& request : requests) {
            if (auto checked = check_spot_request(request); !checked) return fail(std::move(checked.error()));
        }
    }
    if (swap_) return fail(ExchangeError::unsupported(std::string(kBatchSpotOnly)));
    for (const OrderRequest& request : requests) {
        if (auto checked = check_spot_stp(request); !checked) return fail(std::move(checked.error()));
    }
    std::vector<std::string_view> kinds;
    kinds.reserve(requests.size());
    for (const OrderRequest& request : requests) {
        if (auto checked = check_spot_market_buy(request); !checked) return fail(std::move(checked.error()));
        auto kind = spot_order_type(request);
        if (!kind) return fail(std::move(kind.error()));
        kinds.push_back(*kind);
    }
    auto account_id = spot_account_id();
    if (!account_id) return fail(std::move(account_id.error()));
    json::Array body;
    body.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        body.emplace_back(spot_order_body(requests[i], *account_id, kinds[i]));
    }
    auto reply = signed_request(HttpMethod::Post, kBatchPath, "", json::Value(std::move(body)).dump());
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* data = reply->get("data");
    if (data == nullptr || !data->is_array()) return fail(ExchangeError::deserialization(std::string(kMissingBatch)));
    const json::Array& entries = *data->as_array();
    // Surplus entries answer no request of ours.
    std::span<const json::Value> paired(entries.data(), std::min(entries.size(), requests.size()));
    std::size_t index = 0;
    return batch_legs(requests.size(), paired,
                      [&](const json::Value& entry) { return batch_leg(requests[index++], entry); });
}

Result<void> HtxClient::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
    if (swap_) return cancel_swap(symbol, order_ids, true);
    json::Array ids(order_ids.begin(), order_ids.end());
    json::Object body;
    body.set("order-ids", json::Value(std::move(ids)));
    auto reply = signed_request(HttpMethod::Post, kBatchCancelPath, "", json::Value(std::move(body)).dump());
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* data = reply->get("data");
    const json::Value* failed = data == nullptr ? nullptr : data->get("failed");
    const json::Value* success = data == nullptr ? nullptr : data->get("success");
    std::vector<std::string> succeeded;
    if (success != nullptr && success->is_array()) {
        for (const json::Value& id : *success->as_array()) succeeded.push_back(id_text(&id));
    }
    static const json::Array kNone;
    const json::Array& refused = failed != nullptr && failed->is_array() ? *failed->as_array() : kNone;
    return cancel_outcome(order_ids, refused, succeeded, "order-id", "err-code", "err-msg");
}

// Cancels on the swap API, 10 ids a request. A batch reports a refused id
// as OrderRejected with the venue's code and message, and an id the reply
// does not list at all; a single cancel fails with the venue's error for
// its code.
Result<void> HtxClient::cancel_swap(const Symbol& symbol, std::span<const std::string> order_ids, bool batch) {
    // The venue splits "order_id" at commas: an id holding one would cancel
    // other orders than the one named.
    for (const std::string& id : order_ids) {
        if (auto checked = check_order_id(id); !checked) return checked;
    }
    for (std::size_t start = 0; start < order_ids.size(); start += kSwapCancelChunk) {
        const auto chunk = order_ids.subspan(start, std::min(kSwapCancelChunk, order_ids.size() - start));
        std::string joined;
        for (const std::string& id : chunk) {
            if (!joined.empty()) joined.push_back(',');
            joined.append(id);
        }
        json::Object body;
        body.set("contract_code", contract_code(symbol));
        body.set("order_id", joined);
        auto reply = signed_request(HttpMethod::Post, kSwapCancelPath, "", json::Value(std::move(body)).dump());
        if (!reply) return fail(std::move(reply.error()));
        const json::Value* data = reply->get("data");
        if (data == nullptr) {
            if (batch) return fail(ExchangeError::deserialization(std::string(kMissingCancelData)));
            continue;
        }
        const json::Value* errors = data->get("errors");
        static const json::Array kNone;
        const json::Array& refused = errors != nullptr && errors->is_array() ? *errors->as_array() : kNone;
        if (batch) {
            const std::vector<std::string> succeeded = split_ids(text_member(*data, "successes"));
            if (auto outcome = cancel_outcome(chunk, refused, succeeded, "order_id", "err_code", "err_msg");
                !outcome) {
                return outcome;
            }
            continue;
        }
        for (const json::Value& entry : refused) {
            if (id_text(entry.get("order_id")) == chunk.front()) {
                return fail(htx_error(code_text(entry.get("err_code")), text_member(entry, "err_msg")));
            }
        }
    }
    return {};
}

}  // namespace tolvan::htx
