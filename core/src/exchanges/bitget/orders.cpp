// Order entry, queries and balances, positions and leverage, and batches
// over REST.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "exchanges/bitget/client.hpp"
#include "exchanges/bitget/orders.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"
#include "utf8.hpp"

namespace tolvan::bitget {
namespace {

constexpr auto kNoOrder = "order {}";
constexpr std::string_view kPositionsPath = "/api/v2/mix/position/all-position";
constexpr std::string_view kLeveragePath = "/api/v2/mix/account/set-leverage";
constexpr std::string_view kMarginModePath = "/api/v2/mix/account/set-margin-mode";
// A batch leg refused without a code of its own.
constexpr std::string_view kBatchCode = "batch";

std::string_view margin_mode_text(MarginMode mode) { return mode == MarginMode::Isolated ? "isolated" : "crossed"; }

// The market keys of a cancel or batch body: the instrument, and on the
// futures side the product and its margin coin.
json::Object market_keys(const Symbol& symbol, bool futures) {
    json::Object body;
    body.set("symbol", instrument_id(symbol));
    if (futures) {
        body.set("productType", kProductType);
        body.set("marginCoin", kMarginCoin);
    }
    return body;
}

ExchangeError leg_refusal(const BatchFailure& failure) {
    return ExchangeError::order_rejected(failure.errorCode.empty() ? std::string(kBatchCode) : failure.errorCode,
                                         failure.errorMsg);
}

}  // namespace

// ---- Order entry ------------------------------------------------------------------

Result<Order> BitgetClient::place_order(const OrderRequest& request) {
    const OrderSettings settings = order_settings();
    if (auto checked = check_order(request, settings); !checked) return fail(std::move(checked.error()));
    auto body = order_body(request, settings);
    if (!body) return fail(std::move(body.error()));
    const bool plan = request.order_type == OrderType::StopMarket || request.order_type == OrderType::StopLimit;
    auto data = signed_request(HttpMethod::Post, plan ? profile().plan_path : profile().place_path, "",
                               json::Value(std::move(*body)).dump());
    if (!data) return fail(std::move(data.error()));
    auto result = from_data<PlaceResult>(std::move(*data));
    if (!result) return fail(std::move(result.error()));
    // An ordinary order reports the id the venue assigned; a plan order the caller's.
    std::optional<std::string> client_order_id = request.client_order_id;
    if (!plan) {
        client_order_id.reset();
        if (!result->clientOid.empty()) client_order_id = std::move(result->clientOid);
    }
    return placed_order(request, std::move(result->orderId), std::move(client_order_id));
}

Result<void> BitgetClient::cancel_order(const Symbol& symbol, std::string_view order_id) {
    json::Object body = market_keys(symbol, profile().futures);
    body.set("orderId", order_id);
    auto data = signed_request(HttpMethod::Post, profile().cancel_path, "", json::Value(std::move(body)).dump());
    if (!data) return fail(std::move(data.error()));
    return {};
}

Result<Order> BitgetClient::query_order(const Symbol& symbol, std::string_view order_id) {
    QueryBuilder query;
    if (profile().futures) query.add("symbol", instrument_id(symbol)).add("productType", kProductType);
    query.add("orderId", order_id);
    auto data = signed_request(HttpMethod::Get, profile().detail_path, query.text(), "");
    if (!data) return fail(std::move(data.error()));
    if (profile().futures) {
        auto raw = from_data<RawOrder>(std::move(*data));
        if (!raw) return fail(std::move(raw.error()));
        return order_from_raw(symbol, *raw, OrderSource::Futures);
    }
    auto raws = from_data<std::vector<RawOrder>>(std::move(*data));
    if (!raws) return fail(std::move(raws.error()));
    if (raws->empty()) return fail(ExchangeError::not_found(fmt::format(kNoOrder, order_id)));
    return order_from_raw(symbol, raws->front(), OrderSource::Spot);
}

Result<std::vector<Order>> BitgetClient::open_orders(const std::optional<Symbol>& symbol) {
    QueryBuilder query;
    if (profile().futures) query.add("productType", kProductType);
    if (symbol) query.add("symbol", instrument_id(*symbol));
    auto data = signed_request(HttpMethod::Get, profile().open_orders_path, query.text(), "");
    if (!data) return fail(std::move(data.error()));
    std::vector<RawOrder> raws;
    const OrderSource source = profile().futures ? OrderSource::Futures : OrderSource::SpotUnfilled;
    if (profile().futures) {
        auto pending = from_data<RawMixPending>(std::move(*data));
        if (!pending) return fail(std::move(pending.error()));
        raws = std::move(pending->entrustedList);
    } else {
        auto list = from_data<std::vector<RawOrder>>(std::move(*data));
        if (!list) return fail(std::move(list.error()));
        raws = std::move(*list);
    }
    std::vector<Order> orders;
    orders.reserve(raws.size());
    for (const RawOrder& raw : raws) {
        auto order = open_order_row(symbol, raw, source);
        if (!order) return fail(std::move(order.error()));
        orders.push_back(std::move(*order));
    }
    return orders;
}

Result<std::vector<Balance>> BitgetClient::balances() {
    QueryBuilder query;
    if (profile().futures) query.add("productType", kProductType);
    auto data = signed_request(HttpMethod::Get, profile().balances_path, query.text(), "");
    if (!data) return fail(std::move(data.error()));
    std::vector<Balance> balances;
    if (profile().futures) {
        auto accounts = from_data<std::vector<RawMixAccount>>(std::move(*data));
        if (!accounts) return fail(std::move(accounts.error()));
        for (const RawMixAccount& a : *accounts) {
            balances.push_back(Balance{asset_code(a.marginCoin), decimal_or_zero(a.available), decimal_or_zero(a.locked)});
        }
        return balances;
    }
    auto assets = from_data<std::vector<RawAsset>>(std::move(*data));
    if (!assets) return fail(std::move(assets.error()));
    for (const RawAsset& a : *assets) balances.push_back(balance_from_asset(a));
    return balances;
}

// ---- Positions ---------------------------------------------------------------------

Result<std::vector<Position>> BitgetClient::positions(const std::optional<Symbol>& symbol) {
    const std::string query =
        QueryBuilder().add("productType", kProductType).add("marginCoin", kMarginCoin).text();
    auto data = signed_request(HttpMethod::Get, kPositionsPath, query, "");
    if (!data) return fail(std::move(data.error()));
    auto raws = from_data<std::vector<RawBitgetPosition>>(std::move(*data));
    if (!raws) return fail(std::move(raws.error()));
    const std::optional<std::string> wanted = symbol ? std::optional(instrument_id(*symbol)) : std::nullopt;
    std::vector<Position> positions;
    for (const RawBitgetPosition& raw : *raws) {
        // The venue may write the instrument in lower case.
        if (wanted && ascii_upper(raw.symbol) != *wanted) continue;
        auto position = position_from_raw(raw);
        if (!position) return fail(std::move(position.error()));
        if (*position) positions.push_back(std::move(**position));
    }
    return positions;
}

Result<void> BitgetClient::set_leverage(const Symbol& symbol, std::uint32_t leverage) {
    json::Object body = market_keys(symbol, true);
    body.set("leverage", fmt::format("{}", leverage));
    auto data = signed_request(HttpMethod::Post, kLeveragePath, "", json::Value(std::move(body)).dump());
    if (!data) return fail(std::move(data.error()));
    return {};
}

Result<void> BitgetClient::set_margin_mode(const Symbol& symbol, MarginMode mode) {
    json::Object body = market_keys(symbol, true);
    body.set("marginMode", margin_mode_text(mode));
    auto data = signed_request(HttpMethod::Post, kMarginModePath, "", json::Value(std::move(body)).dump());
    if (!data) return fail(std::move(data.error()));
    margin_mode_ = mode;
    return {};
}

Result<Order> BitgetClient::close_position(const Symbol& symbol) {
    auto open = positions(symbol);
    if (!open) return fail(std::move(open.error()));
    auto closing = closing_order(std::move(*open), symbol);
    if (!closing) return fail(std::move(closing.error()));
    return place_order(*closing);
}

// ---- Batches --------------------------------------------------------------------------

Result<std::vector<BatchLeg>> BitgetClient::place_batch(const std::vector<OrderRequest>& requests) {
    for (const OrderRequest& request : requests) {
        if (request.order_type == OrderType::StopMarket || request.order_type == OrderType::StopLimit) {
            return fail(trigger_not_on_path(kVenue));
        }
    }
    if (requests.empty()) return std::vector<BatchLeg>{};
    const OrderSettings settings = order_settings();
    for (const OrderRequest& request : requests) {
        if (auto leg = check_spot_leg(request, settings); !leg) return fail(std::move(leg.error()));
    }
    if (auto one_market = check_one_market(requests); !one_market) return fail(std::move(one_market.error()));
    for (const OrderRequest& request : requests) {
        if (auto force = force_text(request); !force) return fail(std::move(force.error()));
    }
    json::Array legs;
    std::vector<std::string> leg_ids;
    for (const OrderRequest& request : requests) {
        OrderRequest leg = request;
        if (!leg.client_order_id) leg.client_order_id = next_client_id();
        leg_ids.push_back(*leg.client_order_id);
        auto body = order_body(leg, settings, true);
        if (!body) return fail(std::move(body.error()));
        legs.emplace_back(std::move(*body));
    }
    json::Object body = market_keys(requests.front().symbol, settings.futures);
    if (settings.futures) body.set("marginMode", margin_mode_text(margin_mode_));
    body.set("orderList", std::move(legs));
    auto data = signed_request(HttpMethod::Post, profile().batch_path, "", json::Value(std::move(body)).dump());
    if (!data) return fail(std::move(data.error()));
    auto result = from_data<BatchOrdersResult>(std::move(*data));
    if (!result) return fail(std::move(result.error()));
    // A later entry for the same client id replaces an earlier one.
    std::map<std::string, std::string, std::less<>> placed;
    std::map<std::string, const BatchFailure*, std::less<>> refused;
    for (const BatchSuccess& s : result->successList) placed[s.clientOid] = s.orderId;
    for (const BatchFailure& f : result->failureList) refused[f.clientOid] = &f;
    std::vector<BatchLeg> outcome;
    outcome.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (auto p = placed.find(leg_ids[i]); p != placed.end()) {
            outcome.push_back(placed_order(requests[i], p->second, requests[i].client_order_id));
        } else if (auto r = refused.find(leg_ids[i]); r != refused.end()) {
            outcome.push_back(fail(leg_refusal(*r->second)));
        } else {
            // Its fate is unknown: reported, never taken for a refusal.
            outcome.push_back(fail(ExchangeError::deserialization(std::string(kNoBatchEntry))));
        }
    }
    return outcome;
}

Result<void> BitgetClient::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
    json::Array ids;
    for (const std::string& id : order_ids) ids.emplace_back(json::Object().with("orderId", id));
    json::Object body = market_keys(symbol, profile().futures);
    body.set(std::string(profile().batch_cancel_list), std::move(ids));
    auto data = signed_request(HttpMethod::Post, profile().batch_cancel_path, "", json::Value(std::move(body)).dump());
    if (!data) return fail(std::move(data.error()));
    auto result = from_data<BatchOrdersResult>(std::move(*data));
    if (!result) return fail(std::move(result.error()));
    // The venue reports each id: the first the caller named that it failed
    // to cancel fails the call, as does one it does not mention.
    for (const std::string& id : order_ids) {
        auto matches = [&](const auto& entry) { return entry.orderId == id; };
        auto failed = std::find_if(result->failureList.begin(), result->failureList.end(), matches);
        if (failed != result->failureList.end()) return fail(leg_refusal(*failed));
        if (std::none_of(result->successList.begin(), result->successList.end(), matches)) {
            return fail(ExchangeError::deserialization(fmt::format(kNoCancelEntry, id)));
        }
    }
    return {};
}

}  // namespace tolvan::bitget
