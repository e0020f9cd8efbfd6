// Order placement over REST and the order definitions every Gate order path
// shares.
#include "exchanges/gate/orders.hpp"

#include <fmt/format.h>

#include <limits>

#include "exchanges/gate/client.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::gate {
namespace {

constexpr std::string_view kReduceOnlyOnSpot = "reduce_only on a spot order";
constexpr std::string_view kReduceOnlyOnSpotReason = "spot holds balances, not positions, and has none to reduce";
constexpr std::string_view kSpotMarketBuy = "a spot market buy sized in the base asset";
constexpr std::string_view kSpotMarketBuyReason = "Gate reads a market buy's amount in the quote currency";
constexpr std::string_view kSpotStopMarket = "a spot stop-market order";
constexpr std::string_view kSpotStopMarketReason =
    "Gate's spot price order can only place a limit, and choosing one here would decide how much slippage the "
    "caller's stop may take";
constexpr std::string_view kFokOnFuturesMarket = "a FOK time-in-force on a futures market order";
constexpr std::string_view kFokOnFuturesMarketReason = "the futures market order is a zero-price IOC";
constexpr std::string_view kPostOnlyWithTif = "post_only together with a non-GTC time-in-force";
constexpr std::string_view kPostOnlyWithTifReason = "`poc` is Gate's post-only and is itself a time-in-force";

constexpr FixedText kOpenOrdersNeedSymbol = "Gate open_orders requires a symbol";
constexpr std::string_view kLockedOutOfRange = "account amounts out of range";
constexpr auto kUnknownStatus = "unknown status {}";
constexpr auto kUnknownSide = "unknown side {}";
constexpr auto kUnknownOrderType = "unknown order type {}";

constexpr std::string_view kSpotOrdersPath = "/api/v4/spot/orders";
constexpr std::string_view kFuturesOrdersPath = "/api/v4/futures/usdt/orders";
constexpr std::string_view kSpotAccountsPath = "/api/v4/spot/accounts";
constexpr std::string_view kFuturesAccountsPath = "/api/v4/futures/usdt/accounts";
constexpr std::string_view kSpotPriceOrdersPath = "/api/v4/spot/price_orders";
constexpr std::string_view kFuturesPriceOrdersPath = "/api/v4/futures/usdt/price_orders";

// A market order's price on the futures wire: zero, which Gate reads as
// "at market" together with "ioc".
constexpr std::string_view kMarketPrice = "0";
constexpr std::string_view kIoc = "ioc";

std::string_view side_text(Side side) { return side == Side::Buy ? "buy" : "sell"; }

// Absent for None: no stp_act is then sent.
std::optional<std::string_view> stp_text(SelfTradePrevention stp) {
    switch (stp) {
        case SelfTradePrevention::None: return std::nullopt;
        case SelfTradePrevention::ExpireMaker: return "co";
        case SelfTradePrevention::ExpireTaker: return "cn";
        case SelfTradePrevention::ExpireBoth: return "cb";
    }
    return std::nullopt;
}

bool is_stop(OrderType type) { return type == OrderType::StopMarket || type == OrderType::StopLimit; }

Result<Decimal> spot_filled(const RawOrder& raw) {
    if (!raw.filled_amount.empty()) return decimal_or_zero(raw.filled_amount);
    if (raw.left.empty()) return Decimal();
    if (auto filled = decimal_or_zero(raw.amount).checked_sub(decimal_or_zero(raw.left))) return *filled;
    return fail(ExchangeError::deserialization(std::string(kAmountsOutOfRange)));
}

// The whole-contract magnitude of a 64-bit count (the most negative one
// included).
std::uint64_t magnitude(std::int64_t count) {
    return count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
}

// Every record of a list as an Order, in order; the first failure ends it.
template <class Raw>
Result<std::vector<Order>> orders_of(Result<std::vector<Raw>> raws, const Symbol& symbol,
                                     Result<Order> (*parse)(const Raw&, const Symbol&)) {
    if (!raws) return fail(std::move(raws.error()));
    std::vector<Order> orders;
    orders.reserve(raws->size());
    for (const Raw& raw : *raws) {
        auto order = parse(raw, symbol);
        if (!order) return fail(std::move(order.error()));
        orders.push_back(std::move(*order));
    }
    return orders;
}

// The plain or closing fields of a futures order, shared by a futures order
// body and a price order's initial order.
json::Object futures_position_fields(const OrderRequest& request, std::int64_t size, bool hedge) {
    json::Object fields;
    fields.set("contract", symbol_text(request.symbol));
    if (hedge && request.reduce_only) {
        // Hedge mode closes the position on the side the order reduces.
        fields.set("auto_size", request.side == Side::Buy ? "close_short" : "close_long");
        fields.set("reduce_only", true);
        fields.set("size", 0);
    } else {
        fields.set("reduce_only", request.reduce_only);
        fields.set("size", size);
    }
    return fields;
}

}  // namespace

// ---- Shared order definitions ---------------------------------------------------

Result<std::optional<std::string_view>> time_in_force(const OrderRequest& request) {
    if (request.post_only) {
        if (request.time_in_force != TimeInForce::Gtc) {
            return fail(unsupported_on_order_path(kVenue, kPostOnlyWithTif, kPostOnlyWithTifReason));
        }
        return std::optional<std::string_view>("poc");
    }
    switch (request.time_in_force) {
        case TimeInForce::Gtc: return std::optional<std::string_view>();
        case TimeInForce::Ioc: return std::optional<std::string_view>("ioc");
        case TimeInForce::Fok: return std::optional<std::string_view>("fok");
    }
    return std::optional<std::string_view>();
}

std::string client_text(std::string_view client_order_id) {
    if (client_order_id.starts_with("t-")) return std::string(client_order_id);
    return fmt::format("t-{}", client_order_id);
}

Result<std::int64_t> contract_size(const Decimal& quantity, Side side) {
    unsigned __int128 unit = 1;
    for (std::uint32_t i = 0; i < quantity.scale(); ++i) unit *= 10;
    const unsigned __int128 coefficient = quantity.coefficient();
    unsigned __int128 whole = coefficient / unit;
    const unsigned __int128 twice_rest = (coefficient % unit) * 2;
    if (twice_rest > unit || (twice_rest == unit && (whole & 1) != 0)) ++whole;
    if (whole == 0 || whole > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) {
        return fail(ExchangeError::invalid_order(kNoContracts));
    }
    const auto count = static_cast<std::int64_t>(whole);
    return side == Side::Buy ? count : -count;
}

Result<void> check_reduce_only(const OrderRequest& request, bool futures) {
    if (request.reduce_only && !futures) {
        return fail(unsupported_on_order_path(kVenue, kReduceOnlyOnSpot, kReduceOnlyOnSpotReason));
    }
    return {};
}

Result<void> check_spot_market_buy(const OrderRequest& request, bool futures) {
    if (!futures && request.order_type == OrderType::Market && request.side == Side::Buy) {
        return fail(unsupported_on_order_path(kVenue, kSpotMarketBuy, kSpotMarketBuyReason));
    }
    return {};
}

Result<void> check_order(const OrderRequest& request, bool futures) {
    if (auto checked = check_reduce_only(request, futures); !checked) return checked;
    if (auto checked = check_order_values(request); !checked) return checked;
    return check_spot_market_buy(request, futures);
}

Result<json::Value> spot_order_body(const OrderRequest& request) {
    json::Object body;
    body.set("amount", decimal_text(request.quantity));
    body.set("currency_pair", symbol_text(request.symbol));
    if (request.price) body.set("price", decimal_text(*request.price));
    body.set("side", side_text(request.side));
    const bool market = request.order_type == OrderType::Market;
    body.set("type", market ? "market" : "limit");
    auto tif = time_in_force(request);
    if (!tif) return fail(std::move(tif.error()));
    if (!*tif && market) *tif = kIoc;
    if (*tif) body.set("time_in_force", **tif);
    if (request.client_order_id) body.set("text", client_text(*request.client_order_id));
    if (auto stp = stp_text(request.stp)) body.set("stp_act", *stp);
    return json::Value(std::move(body));
}

Result<json::Value> futures_order_body(const OrderRequest& request, bool hedge) {
    auto size = contract_size(request.quantity, request.side);
    if (!size) return fail(std::move(size.error()));
    json::Object body = futures_position_fields(request, *size, hedge);
    if (request.order_type == OrderType::Market) {
        if (request.time_in_force == TimeInForce::Fok) {
            return fail(unsupported_on_order_path(kVenue, kFokOnFuturesMarket, kFokOnFuturesMarketReason));
        }
        body.set("price", kMarketPrice);
        body.set("tif", kIoc);
    } else {
        body.set("price", decimal_text(*request.price));
        auto tif = time_in_force(request);
        if (!tif) return fail(std::move(tif.error()));
        if (*tif) body.set("tif", **tif);
    }
    if (request.client_order_id) body.set("text", client_text(*request.client_order_id));
    return json::Value(std::move(body));
}

json::Value spot_price_order_body(const OrderRequest& request) {
    json::Object put{
        {"account", "normal"},
        {"amount", decimal_text(request.quantity)},
        {"price", decimal_text(*request.price)},
        {"side", side_text(request.side)},
        {"time_in_force", "gtc"},
        {"type", "limit"},
    };
    json::Object trigger{
        {"expiration", 0},
        {"price", decimal_text(*request.stop_price)},
        {"rule", request.side == Side::Buy ? ">=" : "<="},
    };
    return json::object({
        {"market", symbol_text(request.symbol)},
        {"put", json::Value(std::move(put))},
        {"trigger", json::Value(std::move(trigger))},
    });
}

Result<json::Value> futures_price_order_body(const OrderRequest& request, bool hedge) {
    auto size = contract_size(request.quantity, request.side);
    if (!size) return fail(std::move(size.error()));
    json::Object initial = futures_position_fields(request, *size, hedge);
    if (request.price) {
        initial.set("price", decimal_text(*request.price));
    } else {
        // Gate places a zero-price initial order at market, which it takes
        // only as ioc.
        initial.set("price", kMarketPrice);
        initial.set("tif", kIoc);
    }
    json::Object trigger{
        {"price", decimal_text(*request.stop_price)},
        {"price_type", 0},
        {"rule", request.side == Side::Buy ? 1 : 2},
        {"strategy_type", 0},
    };
    return json::object({{"initial", json::Value(std::move(initial))}, {"trigger", json::Value(std::move(trigger))}});
}

Order price_order_result(const OrderRequest& request, const json::Value& reply) {
    std::string id;
    if (const json::Value* member = reply.get("id")) {
        const auto text = member->as_str();
        id = text ? std::string(*text) : member->dump();
    }
    return placed_order(request, std::move(id), request.client_order_id);
}

Result<Order> parse_order(const RawOrder& raw, const Symbol& symbol) {
    Order order;
    order.symbol = symbol;
    auto filled = spot_filled(raw);
    if (!filled) return fail(std::move(filled.error()));
    order.filled_quantity = *filled;

    if (raw.status == "open") {
        order.status = filled->is_positive() ? OrderStatus::PartiallyFilled : OrderStatus::New;
    } else if (raw.status == "closed") {
        order.status = OrderStatus::Filled;
    } else if (raw.status == "cancelled") {
        order.status = OrderStatus::Canceled;
    } else {
        return fail(ExchangeError::deserialization(fmt::format(kUnknownStatus, raw.status)));
    }

    order.id = raw.id;
    if (!raw.text.empty()) order.client_order_id = raw.text;

    if (raw.side == "buy") {
        order.side = Side::Buy;
    } else if (raw.side == "sell") {
        order.side = Side::Sell;
    } else {
        return fail(ExchangeError::deserialization(fmt::format(kUnknownSide, raw.side)));
    }
    if (raw.type == "market") {
        order.order_type = OrderType::Market;
    } else if (raw.type == "limit") {
        order.order_type = OrderType::Limit;
    } else {
        return fail(ExchangeError::deserialization(fmt::format(kUnknownOrderType, raw.type)));
    }

    auto quantity = parse_decimal(raw.amount);
    if (!quantity) return fail(std::move(quantity.error()));
    order.quantity = *quantity;
    order.price = positive_decimal(raw.price);
    order.average_price = positive_decimal(raw.avg_deal_price);
    return order;
}

Result<Order> parse_futures_order(const RawFuturesOrder& raw, const Symbol& symbol) {
    Order order;
    order.symbol = symbol;
    order.quantity = Decimal::from_u64(magnitude(raw.size));
    order.side = raw.size < 0 ? Side::Sell : Side::Buy;
    // Two magnitudes below 2^64 differ by far less than the decimal range.
    order.filled_quantity = *order.quantity.checked_sub(Decimal::from_u64(magnitude(raw.left)));
    order.order_type = raw.price.empty() || raw.price == kMarketPrice ? OrderType::Market : OrderType::Limit;

    if (raw.status == "finished") {
        order.status = raw.finish_as == "filled" ? OrderStatus::Filled : OrderStatus::Canceled;
    } else if (raw.status == "open") {
        order.status = order.filled_quantity.is_positive() ? OrderStatus::PartiallyFilled : OrderStatus::New;
    } else {
        return fail(ExchangeError::deserialization(fmt::format(kUnknownStatus, raw.status)));
    }

    order.id = fmt::format("{}", raw.id);
    if (!raw.text.empty()) order.client_order_id = raw.text;
    order.price = positive_decimal(raw.price);
    order.average_price = positive_decimal(raw.fill_price);
    return order;
}

Result<Order> order_from_reply(json::Value&& reply, const Symbol& symbol) {
    auto raw = decode<RawOrder>(std::move(reply));
    if (!raw) return fail(std::move(raw.error()));
    return parse_order(*raw, symbol);
}

Result<Order> futures_order_from_reply(json::Value&& reply, const Symbol& symbol) {
    auto raw = decode<RawFuturesOrder>(std::move(reply));
    if (!raw) return fail(std::move(raw.error()));
    return parse_futures_order(*raw, symbol);
}

// ---- Placing ------------------------------------------------------------------------

Result<Order> GateClient::place_order(const OrderRequest& request) {
    if (auto checked = check_order(request, is_futures()); !checked) return fail(std::move(checked.error()));
    if (is_stop(request.order_type)) return place_price_order(request);
    auto body = is_futures() ? futures_order_body(request, hedge_) : spot_order_body(request);
    if (!body) return fail(std::move(body.error()));
    auto reply = signed_request(HttpMethod::Post, is_futures() ? kFuturesOrdersPath : kSpotOrdersPath, "",
                                body->dump());
    if (!reply) return fail(std::move(reply.error()));
    return is_futures() ? futures_order_from_reply(std::move(*reply), request.symbol)
                        : order_from_reply(std::move(*reply), request.symbol);
}

Result<Order> GateClient::place_price_order(const OrderRequest& request) {
    Result<json::Value> body = json::Value();
    if (is_futures()) {
        body = futures_price_order_body(request, hedge_);
    } else if (request.order_type == OrderType::StopMarket) {
        body = fail(unsupported_on_order_path(kVenue, kSpotStopMarket, kSpotStopMarketReason));
    } else {
        body = spot_price_order_body(request);
    }
    if (!body) return fail(std::move(body.error()));
    auto reply = signed_request(HttpMethod::Post, is_futures() ? kFuturesPriceOrdersPath : kSpotPriceOrdersPath, "",
                                body->dump());
    if (!reply) return fail(std::move(reply.error()));
    return price_order_result(request, *reply);
}

// ---- Queries, cancels, open orders and balances ------------------------------------------

Result<json::Value> GateClient::one_order(HttpMethod method, const Symbol& symbol, std::string_view order_id) {
    if (auto id = check_order_id(order_id); !id) return fail(std::move(id.error()));
    if (is_futures()) return signed_request(method, fmt::format("{}/{}", kFuturesOrdersPath, order_id), "", "");
    auto pair = checked_symbol(symbol);
    if (!pair) return fail(std::move(pair.error()));
    return signed_request(method, fmt::format("{}/{}", kSpotOrdersPath, order_id),
                          QueryBuilder().add("currency_pair", *pair).text(), "");
}

Result<Order> GateClient::query_order(const Symbol& symbol, std::string_view order_id) {
    auto reply = one_order(HttpMethod::Get, symbol, order_id);
    if (!reply) return fail(std::move(reply.error()));
    return is_futures() ? futures_order_from_reply(std::move(*reply), symbol)
                        : order_from_reply(std::move(*reply), symbol);
}

Result<void> GateClient::cancel_order(const Symbol& symbol, std::string_view order_id) {
    auto reply = one_order(HttpMethod::Delete, symbol, order_id);
    if (!reply) return fail(std::move(reply.error()));
    return {};
}

Result<std::vector<Order>> GateClient::open_orders(const std::optional<Symbol>& symbol) {
    if (!symbol) return fail(ExchangeError::invalid_order(kOpenOrdersNeedSymbol));
    auto pair = checked_symbol(*symbol);
    if (!pair) return fail(std::move(pair.error()));
    const std::string query =
        QueryBuilder().add(is_futures() ? "contract" : "currency_pair", *pair).add("status", "open").text();
    auto reply = signed_request(HttpMethod::Get, is_futures() ? kFuturesOrdersPath : kSpotOrdersPath, query, "");
    if (!reply) return fail(std::move(reply.error()));
    return is_futures() ? orders_of(decode_list<RawFuturesOrder>(std::move(*reply)), *symbol, parse_futures_order)
                        : orders_of(decode_list<RawOrder>(std::move(*reply)), *symbol, parse_order);
}

Result<std::vector<Balance>> GateClient::balances() {
    auto reply = signed_request(HttpMethod::Get, is_futures() ? kFuturesAccountsPath : kSpotAccountsPath, "", "");
    if (!reply) return fail(std::move(reply.error()));
    std::vector<Balance> balances;
    if (is_futures()) {
        auto account = decode<RawFuturesAccount>(std::move(*reply));
        if (!account) return fail(std::move(account.error()));
        const Decimal available = decimal_or_zero(account->available);
        const std::optional<Decimal> held = decimal_or_zero(account->total).checked_sub(available);
        if (!held) return fail(ExchangeError::deserialization(std::string(kLockedOutOfRange)));
        balances.push_back(Balance{std::move(account->currency), available, held->is_negative() ? Decimal() : *held});
        return balances;
    }
    auto accounts = decode_list<RawAccount>(std::move(*reply));
    if (!accounts) return fail(std::move(accounts.error()));
    balances.reserve(accounts->size());
    for (RawAccount& account : *accounts) {
        balances.push_back(
            Balance{std::move(account.currency), decimal_or_zero(account.available), decimal_or_zero(account.locked)});
    }
    return balances;
}

}  // namespace tolvan::gate
