// Order entry over REST (place, cancel, query, open orders, balances) and the
// order definitions every Binance order path shares.
#include "exchanges/binance/orders.hpp"

#include <fmt/format.h>

#include "exchanges/binance/client.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::binance {
namespace {


constexpr std::string_view kFokOnMarket = "a FOK time-in-force on a market order";
constexpr std::string_view kFokOnMarketReason = "Binance accepts timeInForce only on the limit order types";
constexpr std::string_view kPostOnlyWithTif = "post_only together with a non-GTC time-in-force";
constexpr std::string_view kPostOnlyWithTifSpotReason =
    "`LIMIT_MAKER` is Binance's post-only type and accepts no timeInForce";
constexpr std::string_view kPostOnlyWithTifFuturesReason =
    "Binance futures express post-only as the GTX time-in-force, which takes the place of IOC and FOK";
constexpr std::string_view kReduceOnlyOnSpot = "reduce_only on a spot order";
constexpr std::string_view kReduceOnlyOnSpotReason = "spot holds balances, not positions, and rejects the parameter";

constexpr auto kUnknownSide = "unknown side {}";
constexpr auto kUnknownOrderType = "unknown order type {}";
constexpr auto kUnknownStatus = "unknown status {}";
constexpr auto kLockedOutOfRange = "locked amount of {} is out of range";

bool is_usd_m(MarketKind market) { return market == MarketKind::UsdMFutures; }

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

std::string_view order_path(MarketKind market) { return is_usd_m(market) ? "/fapi/v1/order" : "/api/v3/order"; }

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
    const bool futures = is_usd_m(market);
    const std::string_view tif = time_in_force_text(request.time_in_force);
    switch (request.order_type) {
        case OrderType::Market:
        case OrderType::StopMarket:
            if (request.time_in_force == TimeInForce::Fok) {
                return fail(unsupported_on_order_path(kVenue, kFokOnMarket, kFokOnMarketReason));
            }
            // An IOC market order is what a market order is anyway: dropped.
            if (request.order_type == OrderType::Market) return OrderKind{"MARKET", std::nullopt};
            return OrderKind{futures ? "STOP_MARKET" : "STOP_LOSS", std::nullopt};
        case OrderType::Limit:
            if (request.post_only) {
                if (request.time_in_force != TimeInForce::Gtc) {
                    return fail(unsupported_on_order_path(
                        kVenue, kPostOnlyWithTif,
                        futures ? kPostOnlyWithTifFuturesReason : kPostOnlyWithTifSpotReason));
                }
                if (futures) return OrderKind{"LIMIT", "GTX"};
                return OrderKind{"LIMIT_MAKER", std::nullopt};
            }
            return OrderKind{"LIMIT", tif};
        case OrderType::StopLimit:
            return OrderKind{futures ? "STOP" : "STOP_LOSS_LIMIT", tif};
    }
    return OrderKind{"MARKET", std::nullopt};
}

Result<Params> position_side(bool hedge_mode, MarketKind market, Side side, bool reduce_only) {
    if (hedge_mode && is_usd_m(market)) {
        // Hedge mode names the position instead: closing a long is a sell on
        // LONG, so reduce-only flips the side's own position.
        const bool long_side = (side == Side::Buy) != reduce_only;
        return Params{{"positionSide", long_side ? "LONG" : "SHORT"}};
    }
    if (!reduce_only) return Params{};
    if (is_usd_m(market)) return Params{{"reduceOnly", "true"}};
    return fail(unsupported_on_order_path(kVenue, kReduceOnlyOnSpot, kReduceOnlyOnSpotReason));
}

Result<Params> order_params(const OrderRequest& request, MarketKind market, bool hedge_mode) {
    auto kind = check_order_flags(request, market);
    if (!kind) return fail(std::move(kind.error()));
    auto position = position_side(hedge_mode, market, request.side, request.reduce_only);
    if (!position) return fail(std::move(position.error()));

    Params params;
    params.emplace_back("symbol", symbol_text(request.symbol));
    params.emplace_back("side", side_text(request.side));
    params.emplace_back("type", kind->type);
    params.emplace_back("quantity", decimal_text(request.quantity));
    if (request.price) params.emplace_back("price", decimal_text(*request.price));
    if (request.stop_price) params.emplace_back("stopPrice", decimal_text(*request.stop_price));
    if (kind->time_in_force) params.emplace_back("timeInForce", *kind->time_in_force);
    if (request.client_order_id) params.emplace_back("newClientOrderId", *request.client_order_id);
    for (auto& pair : *position) params.push_back(std::move(pair));
    if (auto stp = stp_text(request.stp)) params.emplace_back("selfTradePreventionMode", *stp);
    if (!is_usd_m(market)) params.emplace_back("newOrderRespType", "RESULT");
    return params;
}

Result<Side> parse_side(std::string_view text) {
    if (text == "BUY") return Side::Buy;
    if (text == "SELL") return Side::Sell;
    return fail(ExchangeError::deserialization(fmt::format(kUnknownSide, text)));
}

Result<OrderType> parse_order_type(std::string_view text, MarketKind market) {
    if (text == "MARKET") return OrderType::Market;
    if (text == "LIMIT") return OrderType::Limit;
    if (is_usd_m(market)) {
        // Futures conditionals: the *_MARKET kinds trigger a market order,
        // STOP and TAKE_PROFIT a limit order at their price.
        if (text == "STOP_MARKET" || text == "TAKE_PROFIT_MARKET" || text == "TRAILING_STOP_MARKET") {
            return OrderType::StopMarket;
        }
        if (text == "STOP" || text == "TAKE_PROFIT") return OrderType::StopLimit;
    } else {
        if (text == "LIMIT_MAKER") return OrderType::Limit;
        if (text == "STOP_LOSS" || text == "TAKE_PROFIT") return OrderType::StopMarket;
        if (text == "STOP_LOSS_LIMIT" || text == "TAKE_PROFIT_LIMIT") return OrderType::StopLimit;
    }
    return fail(ExchangeError::deserialization(fmt::format(kUnknownOrderType, text)));
}

Result<OrderStatus> parse_status(std::string_view text) {
    if (text == "NEW") return OrderStatus::New;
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
        // A quotient beyond the decimal range leaves the average unknown
        // rather than failing a call whose order may be live.
        order.average_price = quote->checked_div(*filled);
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

// ---- Trading operations ------------------------------------------------------------

Result<Order> BinanceClient::place_order(const OrderRequest& request) {
    if (auto checked = check_order_values(request); !checked) return fail(std::move(checked.error()));
    auto params = order_params(request, market_, hedge_mode_);
    if (!params) return fail(std::move(params.error()));
    auto body = signed_request(HttpMethod::Post, order_path(market_), query_text(*params));
    if (!body) return fail(std::move(body.error()));
    return order_reply_to_order(*body, request.symbol, market_);
}

Result<void> BinanceClient::cancel_order(const Symbol& symbol, std::string_view order_id) {
    auto body = signed_request(HttpMethod::Delete, order_path(market_),
                               query_text(order_id_params(symbol, order_id)));
    if (!body) return fail(std::move(body.error()));
    return {};
}

Result<std::string> BinanceClient::fetch_order(const Symbol& symbol, std::string_view order_id) {
    return signed_request(HttpMethod::Get, order_path(market_),
                          query_text(order_id_params(symbol, order_id)));
}

Result<Order> BinanceClient::query_order(const Symbol& symbol, std::string_view order_id) {
    auto body = fetch_order(symbol, order_id);
    if (!body) return fail(std::move(body.error()));
    return order_reply_to_order(*body, symbol, market_);
}

Result<std::vector<Order>> BinanceClient::open_orders(const std::optional<Symbol>& symbol) {
    std::string query;
    if (symbol) query = QueryBuilder().add("symbol", symbol_text(*symbol)).text();
    auto body = signed_request(HttpMethod::Get, is_usd_m() ? "/fapi/v1/openOrders" : "/api/v3/openOrders", query);
    if (!body) return fail(std::move(body.error()));
    auto raws = decode_record_list<RawOrder>(*body);
    if (!raws) return fail(std::move(raws.error()));
    std::vector<Order> orders;
    orders.reserve(raws->size());
    for (const RawOrder& raw : *raws) {
        auto order = order_from_raw(raw, symbol ? *symbol : parse_symbol(raw.symbol), market_);
        if (!order) return fail(std::move(order.error()));
        orders.push_back(std::move(*order));
    }
    return orders;
}

Result<std::vector<Balance>> BinanceClient::balances() {
    std::vector<Balance> balances;
    if (!is_usd_m()) {
        auto body = signed_request(HttpMethod::Get, "/api/v3/account", "");
        if (!body) return fail(std::move(body.error()));
        auto account = decode_record<RawAccount>(*body);
        if (!account) return fail(std::move(account.error()));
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
    auto body = signed_request(HttpMethod::Get, "/fapi/v2/balance", "");
    if (!body) return fail(std::move(body.error()));
    auto raws = decode_record_list<RawFuturesBalance>(*body);
    if (!raws) return fail(std::move(raws.error()));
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

}  // namespace tolvan::binance
