// Order placement on both Kraken wires: spot AddOrder and Futures sendorder.
// Every request attribute Kraken cannot express is refused before anything
// is sent, rather than dropped.
#include <fmt/format.h>

#include "exchanges/helpers.hpp"
#include "exchanges/kraken/client.hpp"
#include "exchanges/kraken/orders.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::kraken {
namespace {

constexpr std::string_view kAddOrderPath = "/0/private/AddOrder";
constexpr std::string_view kSendOrderPath = "/derivatives/api/v3/sendorder";

// The run of 27 spaces is part of the text users match on.
constexpr std::string_view kHedgeRefusal =
    "Kraken Futures is one-way only; PositionMode::Hedge cannot be                           expressed on its orders";
constexpr std::string_view kReduceOnlyOnSpot = "reduce_only on a spot order";
constexpr std::string_view kReduceOnlyOnSpotReason = "spot holds balances, not positions, and has none to reduce";
constexpr std::string_view kStp = "a self-trade-prevention policy";
constexpr std::string_view kStpReason = "Kraken's order APIs carry no STP field";
constexpr std::string_view kFok = "a FOK time-in-force";
constexpr std::string_view kSpotFokReason = "Kraken's timeinforce is GTC, IOC or GTD";
constexpr std::string_view kFuturesFokReason = "Kraken Futures orderType is mkt, lmt, post or ioc";
constexpr std::string_view kPostOnlyIoc = "post_only together with an IOC time-in-force";
constexpr std::string_view kPostOnlyIocReason = "both are Kraken Futures order types and only one is sent";

constexpr std::string_view kMissingTxid = "missing txid";
constexpr std::string_view kMissingSendStatus = "missing sendStatus";
constexpr std::string_view kMissingOrderId = "missing order_id";
constexpr std::string_view kMissingStatus = "missing sendStatus.status";
constexpr std::string_view kFuturesCode = "kraken-futures";

bool is_stop(OrderType type) { return type == OrderType::StopMarket || type == OrderType::StopLimit; }

// Futures orderType by time in force and post-only (FOK refused first);
// post-only means nothing to market and stop orders, except that it cannot
// join IOC on a limit-priced order.
Result<std::string_view> futures_order_type(const OrderRequest& request) {
    if (request.time_in_force == TimeInForce::Fok) {
        return fail(unsupported_on_order_path(kVenue, kFok, kFuturesFokReason));
    }
    const bool ioc = request.time_in_force == TimeInForce::Ioc;
    const bool limit_priced = request.order_type == OrderType::Limit || request.order_type == OrderType::StopLimit;
    if (ioc && request.post_only && limit_priced) {
        return fail(unsupported_on_order_path(kVenue, kPostOnlyIoc, kPostOnlyIocReason));
    }
    switch (request.order_type) {
        case OrderType::Market: return std::string_view("mkt");
        case OrderType::StopMarket:
        case OrderType::StopLimit: return std::string_view("stp");
        case OrderType::Limit: break;
    }
    if (ioc) return std::string_view("ioc");
    return request.post_only ? std::string_view("post") : std::string_view("lmt");
}

}  // namespace

std::string_view side_text(Side side) { return side == Side::Buy ? "buy" : "sell"; }

std::string_view spot_order_type(OrderType type) {
    switch (type) {
        case OrderType::Market: return "market";
        case OrderType::Limit: return "limit";
        case OrderType::StopMarket: return "stop-loss";
        case OrderType::StopLimit: return "stop-loss-limit";
    }
    return "market";
}

ExchangeError hedge_refusal() { return ExchangeError::unsupported(std::string(kHedgeRefusal)); }

Result<void> check_order_path(const OrderRequest& request, bool futures, bool hedge_mode) {
    if (!futures && request.reduce_only) {
        return fail(unsupported_on_order_path(kVenue, kReduceOnlyOnSpot, kReduceOnlyOnSpotReason));
    }
    if (futures && hedge_mode) return fail(hedge_refusal());
    return {};
}

Result<void> check_order_entry(const OrderRequest& request) {
    if (auto checked = check_order_values(request); !checked) return fail(std::move(checked.error()));
    if (request.stp != SelfTradePrevention::None) return fail(unsupported_on_order_path(kVenue, kStp, kStpReason));
    return {};
}

Result<std::optional<std::string_view>> time_in_force(TimeInForce tif) {
    switch (tif) {
        case TimeInForce::Gtc: return std::nullopt;
        case TimeInForce::Ioc: return std::string_view("IOC");
        case TimeInForce::Fok: break;
    }
    return fail(unsupported_on_order_path(kVenue, kFok, kSpotFokReason));
}

Result<Params> spot_order_form(const OrderRequest& request) {
    auto tif = time_in_force(request.time_in_force);
    if (!tif) return fail(std::move(tif.error()));
    Params form;
    form.emplace_back("pair", spot_pair(request.symbol));
    form.emplace_back("type", side_text(request.side));
    form.emplace_back("ordertype", spot_order_type(request.order_type));
    // Base-asset volume on every order type (AddOrder): nothing to switch.
    form.emplace_back("volume", request.quantity.to_string());
    if (is_stop(request.order_type)) {
        // A stop's trigger is `price`; a stop-limit's limit is `price2`.
        form.emplace_back("price", request.stop_price->to_string());
        if (request.price) form.emplace_back("price2", request.price->to_string());
    } else if (request.price) {
        form.emplace_back("price", request.price->to_string());
    }
    if (request.post_only) form.emplace_back("oflags", "post");
    if (*tif) form.emplace_back("timeinforce", **tif);
    if (request.client_order_id) form.emplace_back("cl_ord_id", *request.client_order_id);
    return form;
}

Result<Params> futures_order_params(const OrderRequest& request) {
    auto order_type = futures_order_type(request);
    if (!order_type) return fail(std::move(order_type.error()));
    // Caller text is signed unencoded here: checked before any nonce is taken.
    auto symbol = checked_futures_symbol(request.symbol);
    if (!symbol) return fail(std::move(symbol.error()));
    if (request.client_order_id) {
        if (auto id = check_order_id(*request.client_order_id); !id) return fail(std::move(id.error()));
    }
    Params params;
    params.emplace_back("orderType", *order_type);
    params.emplace_back("symbol", std::move(*symbol));
    params.emplace_back("side", side_text(request.side));
    // The quantity is Kraken's contract count as given.
    params.emplace_back("size", request.quantity.to_string());
    params.emplace_back("reduceOnly", request.reduce_only ? "true" : "false");
    if (is_stop(request.order_type)) {
        params.emplace_back("stopPrice", request.stop_price->to_string());
        params.emplace_back("triggerSignal", "mark");
    }
    if (request.price) params.emplace_back("limitPrice", request.price->to_string());
    if (request.client_order_id) params.emplace_back("cliOrdId", *request.client_order_id);
    return params;
}

Result<std::string> spot_txid(const json::Value& result) {
    const json::Value* txid = result.get("txid");
    const json::Value* first = txid != nullptr && txid->is_array() ? txid->at(0) : nullptr;
    if (first == nullptr || !first->is_string()) return fail(ExchangeError::deserialization(std::string(kMissingTxid)));
    return std::string(*first->as_str());
}

Result<std::string> futures_placed_id(const json::Value& reply) {
    const json::Value* status = reply.get("sendStatus");
    if (status == nullptr) return fail(ExchangeError::deserialization(std::string(kMissingSendStatus)));
    const json::Value* id = status->get("order_id");
    if (id == nullptr || !id->is_string()) return fail(ExchangeError::deserialization(std::string(kMissingOrderId)));
    // A refused order carries an order_id too: only the status tells (Kraken's
    // "Send order" page).
    const json::Value* outcome = status->get("status");
    if (outcome == nullptr || !outcome->is_string()) {
        return fail(ExchangeError::deserialization(std::string(kMissingStatus)));
    }
    const std::string_view text = *outcome->as_str();
    if (text == "placed" || text == "partiallyFilled" || text == "filled") return std::string(*id->as_str());
    if (text == "insufficientAvailableFunds") return fail(ExchangeError::insufficient_balance());
    return fail(ExchangeError::order_rejected(std::string(kFuturesCode), std::string(text)));
}

// ---- Placement ---------------------------------------------------------------------

Result<Order> KrakenClient::place_order(const OrderRequest& request) {
    if (auto path = check_order_path(request, futures_, hedge_mode_); !path) return fail(std::move(path.error()));
    if (auto entry = check_order_entry(request); !entry) return fail(std::move(entry.error()));
    return futures_ ? place_futures_order(request) : place_spot_order(request);
}

Result<Order> KrakenClient::place_spot_order(const OrderRequest& request) {
    auto form = spot_order_form(request);
    if (!form) return fail(std::move(form.error()));
    auto result = spot_signed_request(kAddOrderPath, *form);
    if (!result) return fail(std::move(result.error()));
    auto id = spot_txid(*result);
    if (!id) return fail(std::move(id.error()));
    return placed_order(request, std::move(*id), request.client_order_id);
}

Result<Order> KrakenClient::place_futures_order(const OrderRequest& request) {
    auto params = futures_order_params(request);
    if (!params) return fail(std::move(params.error()));
    auto reply = futures_signed_request(HttpMethod::Post, kSendOrderPath, *params);
    if (!reply) return fail(std::move(reply.error()));
    auto id = futures_placed_id(*reply);
    if (!id) return fail(std::move(id.error()));
    return placed_order(request, std::move(*id), request.client_order_id);
}

}  // namespace tolvan::kraken
