// Order entry over REST (place, cancel, query, open orders, balances) and the
// order definitions every Binance order path shares.
#include "exchanges/binance/orders.hpp"

#include <fmt/format.h>

#include "exchanges/binance/client.hpp"
#include "exchanges/binance/ws_api.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::binance {
namespace {


constexpr std::string_view kFokOnMarket = "a FOK time-in-force on a market order";
constexpr std::string_view kFokOnMarketReason = "Binance accepts timeInForce only on the limit order types";
constexpr std::string_view kPostOnlyWithTif = "post_only together with a non-GTC time-in-force";
constexpr std::string_view kReduceOnlyOnSpot = "reduce_only on a spot order";
constexpr std::string_view kReduceOnlyOnSpotReason = "spot holds balances, not positions, and rejects the parameter";

constexpr auto kUnknownSide = "unknown side {}";
constexpr auto kUnknownOrderType = "unknown order type {}";
constexpr auto kUnknownStatus = "unknown status {}";
constexpr auto kLockedOutOfRange = "locked amount of {} is out of range";
constexpr std::string_view kFinishedUnknownFill = "a FINISHED algo order without the quantity it executed";

std::string_view time_in_force_text(TimeInForce tif) {
    switch (tif) {
        case TimeInForce::Gtc: return "GTC";
        case TimeInForce::Ioc: return "IOC";
        case TimeInForce::Fok: return "FOK";
    }
    return "GTC";
}

// Absent for None: the parameter is then not sent.
std::optional<std::string_view> stp_text(SelfTradePrevention stp) {
    switch (stp) {
        case SelfTradePrevention::None: return std::nullopt;
        case SelfTradePrevention::ExpireMaker: return "EXPIRE_MAKER";
        case SelfTradePrevention::ExpireTaker: return "EXPIRE_TAKER";
        case SelfTradePrevention::ExpireBoth: return "EXPIRE_BOTH";
    }
    return std::nullopt;
}

Params order_id_params(const Symbol& symbol, std::string_view order_id) {
    return {{"symbol", symbol_text(symbol)}, {"orderId", std::string(order_id)}};
}


}  // namespace

// ---- Shared order definitions ------------------------------------------------


std::string query_text(const Params& params) {
    QueryBuilder query;
    for (const auto& [name, value] : params) query.add(name, value);
    return query.text();
}


std::string_view side_text(Side side) { return side == Side::Buy ? "BUY" : "SELL"; }

Result<OrderKind> check_order_flags(const OrderRequest& request, MarketKind market) {
    const MarketProfile& profile = market_profile(market);
    const std::string_view tif = time_in_force_text(request.time_in_force);
    switch (request.order_type) {
        case OrderType::Market:
        case OrderType::StopMarket:
            if (request.time_in_force == TimeInForce::Fok) {
                return fail(unsupported_on_order_path(kVenue, kFokOnMarket, kFokOnMarketReason));
            }
            // An IOC market order is what a market order is anyway: dropped.
            if (request.order_type == OrderType::Market) return OrderKind{"MARKET", std::nullopt};
            return OrderKind{profile.stop_market_type, std::nullopt};
        case OrderType::Limit:
            if (request.post_only) {
                if (request.time_in_force != TimeInForce::Gtc) {
                    return fail(unsupported_on_order_path(kVenue, kPostOnlyWithTif, profile.post_only_tif_reason));
                }
                return profile.post_only;
            }
            return OrderKind{"LIMIT", tif};
        case OrderType::StopLimit:
            return OrderKind{profile.stop_limit_type, tif};
    }
    return OrderKind{"MARKET", std::nullopt};
}

Result<Params> position_side(bool hedge_mode, MarketKind market, Side side, bool reduce_only) {
    const bool positions = market_profile(market).holds_positions;
    if (hedge_mode && positions) {
        // Hedge mode names the position instead: closing a long is a sell on
        // LONG, so reduce-only flips the side's own position.
        const bool long_side = (side == Side::Buy) != reduce_only;
        return Params{{"positionSide", long_side ? "LONG" : "SHORT"}};
    }
    if (!reduce_only) return Params{};
    if (positions) return Params{{"reduceOnly", "true"}};
    return fail(unsupported_on_order_path(kVenue, kReduceOnlyOnSpot, kReduceOnlyOnSpotReason));
}

namespace {

// How an endpoint names what an order becomes: the order endpoint, or the
// algo-order service (which leads with the algo type, takes a price only on
// STOP and calls the stop price its trigger).
struct OrderWire {
    std::optional<std::pair<std::string_view, std::string_view>> lead;
    bool price_on_every_type;
    std::string_view stop_price;
    std::string_view client_id;
    std::optional<std::string_view> response_type;
};

Result<Params> wire_params(const OrderRequest& request, MarketKind market, bool hedge_mode, const OrderWire& wire) {
    auto kind = check_order_flags(request, market);
    if (!kind) return fail(std::move(kind.error()));
    auto position = position_side(hedge_mode, market, request.side, request.reduce_only);
    if (!position) return fail(std::move(position.error()));

    Params params;
    if (wire.lead) params.emplace_back(wire.lead->first, wire.lead->second);
    params.emplace_back("symbol", symbol_text(request.symbol));
    params.emplace_back("side", side_text(request.side));
    params.emplace_back("type", kind->type);
    params.emplace_back("quantity", decimal_text(request.quantity));
    if (request.price && (wire.price_on_every_type || request.order_type == OrderType::StopLimit)) {
        params.emplace_back("price", decimal_text(*request.price));
    }
    if (request.stop_price) params.emplace_back(wire.stop_price, decimal_text(*request.stop_price));
    if (kind->time_in_force) params.emplace_back("timeInForce", *kind->time_in_force);
    if (request.client_order_id) params.emplace_back(wire.client_id, *request.client_order_id);
    for (auto& pair : *position) params.push_back(std::move(pair));
    if (auto stp = stp_text(request.stp)) params.emplace_back("selfTradePreventionMode", *stp);
    if (wire.response_type) params.emplace_back("newOrderRespType", *wire.response_type);
    return params;
}

}  // namespace

Result<Params> order_params(const OrderRequest& request, MarketKind market, bool hedge_mode) {
    return wire_params(request, market, hedge_mode,
                       {std::nullopt, true, "stopPrice", "newClientOrderId", market_profile(market).order_response_type});
}

bool unknown_order(const ExchangeError& error) { return error.code() == "-2011" || error.code() == "-2013"; }

bool is_stop(OrderType type) { return type == OrderType::StopMarket || type == OrderType::StopLimit; }

Result<Params> algo_order_params(const OrderRequest& request, MarketKind market, bool hedge_mode) {
    // A stop-market order fills at market once triggered: it takes no price.
    return wire_params(request, market, hedge_mode,
                       {std::pair{"algoType", "CONDITIONAL"}, false, "triggerPrice", "clientAlgoId", "RESULT"});
}

bool algo_triggered(std::string_view status) { return status == "TRIGGERED" || status == "FINISHED"; }

Result<OrderStatus> parse_algo_status(std::string_view text, const std::optional<Decimal>& executed,
                                      const Decimal& quantity) {
    // Waiting for the trigger, or being forwarded to the book.
    if (text == "NEW" || text == "TRIGGERING") return OrderStatus::New;
    // Working on the book.
    if (text == "TRIGGERED") return executed ? status_by_fill(*executed, quantity) : OrderStatus::New;
    // Filled or ended on the book; only the executed quantity tells which.
    if (text == "FINISHED") {
        if (!executed) return fail(ExchangeError::deserialization(std::string(kFinishedUnknownFill)));
        return status_by_fill(*executed, quantity) == OrderStatus::Filled ? OrderStatus::Filled : OrderStatus::Canceled;
    }
    return parse_status(text);
}

namespace {

// What the caller placed: the algo order's ids, side, type, quantity and price.
Result<Order> algo_order_head(const RawAlgoOrder& raw, const Symbol& symbol) {
    Order order;
    order.symbol = symbol;
    order.id = fmt::format("{}", raw.algoId);
    if (!raw.clientAlgoId.empty()) order.client_order_id = raw.clientAlgoId;
    auto quantity = parse_decimal(raw.quantity);
    if (!quantity) return fail(std::move(quantity.error()));
    order.quantity = *quantity;
    if (!raw.price.empty()) {
        auto price = parse_decimal(raw.price);
        if (!price) return fail(std::move(price.error()));
        if (price->is_positive()) order.price = *price;
    }
    auto side = parse_side(raw.side);
    if (!side) return fail(std::move(side.error()));
    order.side = *side;
    auto type = parse_order_type(raw.orderType, MarketKind::UsdMFutures);
    if (!type) return fail(std::move(type.error()));
    order.order_type = *type;
    return order;
}

}  // namespace

Result<Order> algo_order_from_raw(const RawAlgoOrder& raw, const Symbol& symbol, const std::optional<AlgoFill>& fill) {
    auto order = algo_order_head(raw, symbol);
    if (!order) return fail(std::move(order.error()));
    std::optional<Decimal> executed;
    if (fill) {
        executed = fill->executed;
        order->filled_quantity = fill->executed;
        if (fill->average && fill->average->is_positive()) order->average_price = fill->average;
    }
    auto status = parse_algo_status(raw.algoStatus, executed, order->quantity);
    if (!status) return fail(std::move(status.error()));
    order->status = *status;
    return order;
}

Result<Order> triggered_algo_order(const RawAlgoOrder& raw, const Symbol& symbol, const Order& triggered) {
    auto order = algo_order_head(raw, symbol);
    if (!order) return fail(std::move(order.error()));
    order->status = triggered.status;
    order->quantity = triggered.quantity;
    order->filled_quantity = triggered.filled_quantity;
    order->average_price = triggered.average_price;
    return order;
}

Result<Order> placed_algo_order(json::Value&& reply, const OrderRequest& request) {
    if (reply.get("algoStatus") != nullptr) {
        auto raw = raw_algo_order_from_value(std::move(reply));
        if (!raw) return fail(std::move(raw.error()));
        return algo_order_from_raw(*raw, request.symbol);
    }
    auto ids = json::to_result(json::from_value<RawAlgoIds>(std::move(reply)));
    if (!ids) return fail(std::move(ids.error()));
    Order order;
    order.id = fmt::format("{}", ids->algoId);
    if (!ids->clientAlgoId.empty()) order.client_order_id = ids->clientAlgoId;
    order.symbol = request.symbol;
    order.side = request.side;
    order.order_type = request.order_type;
    order.status = OrderStatus::New;
    order.quantity = request.quantity;
    // The limit price goes only with a stop-limit order (algo_order_params).
    if (request.order_type == OrderType::StopLimit) order.price = request.price;
    return order;
}

Result<void> cancelled_algo_order(json::Value&& reply) {
    const json::Value* code = reply.get("code");
    if (code == nullptr) return {};
    // "200" as a text, as published; a number is read alike.
    std::string text;
    if (auto s = code->as_str()) {
        text = std::string(*s);
    } else if (auto n = code->as_i64()) {
        text = fmt::format("{}", *n);
    }
    if (text == "200") return {};
    const std::optional<std::string_view> message = reply["msg"].as_str();
    return fail(ws_order_errors().error(text, std::string(message.value_or(""))));
}

Result<Side> parse_side(std::string_view text) {
    if (text == "BUY") return Side::Buy;
    if (text == "SELL") return Side::Sell;
    return fail(ExchangeError::deserialization(fmt::format(kUnknownSide, text)));
}

Result<OrderType> parse_order_type(std::string_view text, MarketKind market) {
    for (const auto& [known, type] : market_profile(market).order_types) {
        if (text == known) return type;
    }
    return fail(ExchangeError::deserialization(fmt::format(kUnknownOrderType, text)));
}

Result<OrderStatus> parse_status(std::string_view text) {
    // PENDING_NEW: a leg of an order list waiting for its working leg to
    // fill; it is on the venue's books already.
    if (text == "NEW" || text == "PENDING_NEW") return OrderStatus::New;
    if (text == "PARTIALLY_FILLED") return OrderStatus::PartiallyFilled;
    if (text == "FILLED") return OrderStatus::Filled;
    if (text == "CANCELED" || text == "PENDING_CANCEL") return OrderStatus::Canceled;
    if (text == "REJECTED") return OrderStatus::Rejected;
    if (text == "EXPIRED" || text == "EXPIRED_IN_MATCH") return OrderStatus::Expired;
    return fail(ExchangeError::deserialization(fmt::format(kUnknownStatus, text)));
}

Result<Order> order_from_raw(const RawOrder& raw, const Symbol& symbol, MarketKind market) {
    Order order;
    order.symbol = symbol;

    auto filled = parse_decimal(raw.executedQty);
    if (!filled) return fail(std::move(filled.error()));
    order.filled_quantity = *filled;

    // An avgPrice the venue did not send, or sent as no number, counts as zero.
    const auto average = parse_decimal(raw.avgPrice);
    if (average && average->is_positive()) {
        order.average_price = *average;
    } else if (filled->is_positive() && !raw.cummulativeQuoteQty.empty()) {
        auto quote = parse_decimal(raw.cummulativeQuoteQty);
        if (!quote) return fail(std::move(quote.error()));
        // Below zero the venue says the amount is not available ("Query
        // order"); a quotient beyond the decimal range leaves the average
        // unknown too, rather than failing a call whose order may be live.
        if (!quote->is_negative()) order.average_price = quote->checked_div(*filled);
    }

    auto price = parse_decimal(raw.price);
    if (!price) return fail(std::move(price.error()));
    if (price->is_positive()) order.price = *price;

    order.id = fmt::format("{}", raw.orderId);
    if (!raw.clientOrderId.empty()) order.client_order_id = raw.clientOrderId;

    auto side = parse_side(raw.side);
    if (!side) return fail(std::move(side.error()));
    order.side = *side;
    auto type = parse_order_type(raw.type, market);
    if (!type) return fail(std::move(type.error()));
    order.order_type = *type;
    auto status = parse_status(raw.status);
    if (!status) return fail(std::move(status.error()));
    order.status = *status;

    auto quantity = parse_decimal(raw.origQty);
    if (!quantity) return fail(std::move(quantity.error()));
    order.quantity = *quantity;
    return order;
}

Result<Order> order_reply_to_order(std::string_view body, const Symbol& symbol, MarketKind market) {
    auto raw = decode_record<RawOrder>(body);
    if (!raw) return fail(std::move(raw.error()));
    return order_from_raw(*raw, symbol, market);
}

Result<std::vector<Balance>> spot_balances(std::string_view body) {
    auto account = decode_record<RawAccount>(body);
    if (!account) return fail(std::move(account.error()));
    std::vector<Balance> balances;
    balances.reserve(account->balances.size());
    for (RawBalance& raw : account->balances) {
        auto free = parse_decimal(raw.free);
        if (!free) return fail(std::move(free.error()));
        auto locked = parse_decimal(raw.locked);
        if (!locked) return fail(std::move(locked.error()));
        balances.push_back(Balance{std::move(raw.asset), *free, *locked});
    }
    return balances;
}

Result<std::vector<Balance>> futures_balances(std::string_view body) {
    auto raws = decode_record_list<RawFuturesBalance>(body);
    if (!raws) return fail(std::move(raws.error()));
    std::vector<Balance> balances;
    balances.reserve(raws->size());
    for (RawFuturesBalance& raw : *raws) {
        auto total = parse_decimal(raw.balance);
        if (!total) return fail(std::move(total.error()));
        auto available = parse_decimal(raw.availableBalance);
        if (!available) return fail(std::move(available.error()));
        const std::optional<Decimal> locked = total->checked_sub(*available);
        if (!locked) return fail(ExchangeError::deserialization(fmt::format(kLockedOutOfRange, raw.asset)));
        balances.push_back(Balance{std::move(raw.asset), *available, *locked});
    }
    return balances;
}

// ---- Trading operations ------------------------------------------------------------

Result<Order> BinanceClient::place_order(const OrderRequest& request) {
    if (auto checked = check_order_values(request); !checked) return fail(std::move(checked.error()));
    if (takes_as_algo(request)) return place_algo_order(request);
    auto params = order_params(request, profile_.market, hedge_mode_);
    if (!params) return fail(std::move(params.error()));
    auto body = signed_request(HttpMethod::Post, profile_.order_path, query_text(*params));
    if (!body) return fail(std::move(body.error()));
    return order_reply_to_order(*body, request.symbol, profile_.market);
}

Result<void> BinanceClient::cancel_order(const Symbol& symbol, std::string_view order_id) {
    auto cancelled = cancel_one(symbol, order_id, std::nullopt);
    if (cancelled || !may_name_algo_order(cancelled.error())) return cancelled;
    return cancel_algo_order(order_id);
}

Result<void> BinanceClient::cancel_one(const Symbol& symbol, std::string_view order_id,
                                       std::optional<ErrorMeaning> unnamed_refusal) {
    const std::string query = query_text(order_id_params(symbol, order_id));
    auto body = signed_request({.method = HttpMethod::Delete,
                                .path = profile_.order_path,
                                .query = query,
                                .unnamed_refusal = unnamed_refusal});
    if (!body) return fail(std::move(body.error()));
    return {};
}

Result<std::string> BinanceClient::fetch_order(const Symbol& symbol, std::string_view order_id) {
    return signed_request(HttpMethod::Get, profile_.order_path, query_text(order_id_params(symbol, order_id)));
}

Result<Order> BinanceClient::query_order(const Symbol& symbol, std::string_view order_id) {
    auto body = fetch_order(symbol, order_id);
    if (!body && may_name_algo_order(body.error())) return query_algo_order(symbol, order_id);
    if (!body) return fail(std::move(body.error()));
    return order_reply_to_order(*body, symbol, profile_.market);
}

Result<std::vector<Order>> BinanceClient::open_orders(const std::optional<Symbol>& symbol) {
    std::string query;
    if (symbol) query = QueryBuilder().add("symbol", symbol_text(*symbol)).text();
    auto body = signed_request(HttpMethod::Get, profile_.open_orders_path, query);
    if (!body) return fail(std::move(body.error()));
    const MarketKind market = profile_.market;
    auto orders = orders_from_list<RawOrder>(*body, symbol, [market](const RawOrder& raw, const Symbol& s) {
        return order_from_raw(raw, s, market);
    });
    if (!orders) return fail(std::move(orders.error()));
    if (profile_.open_algo_orders_path.empty()) return orders;
    // Conditional orders wait on the algo-order service until triggered.
    auto algo = open_algo_orders(symbol);
    if (!algo) return fail(std::move(algo.error()));
    for (Order& order : *algo) orders->push_back(std::move(order));
    return orders;
}

Result<std::vector<Balance>> BinanceClient::balances() {
    auto body = signed_request(HttpMethod::Get, profile_.balances_path, "");
    if (!body) return fail(std::move(body.error()));
    return profile_.read_balances(*body);
}

}  // namespace tolvan::binance
