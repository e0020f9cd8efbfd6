// Order entry, queries and balances, positions and margin mode, batches and
// OCO orders over REST. The venue signs the path unencoded, so ids and
// symbols that reach a URL are checked to need no encoding first.
#include <fmt/format.h>

#include <algorithm>

#include "event.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/kucoin/client.hpp"
#include "exchanges/kucoin/records.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::kucoin {
namespace {

constexpr std::string_view kOrdersPath = "/api/v1/orders";
constexpr std::string_view kStopOrderPath = "/api/v1/stop-order";
constexpr std::string_view kMultiPath = "/api/v1/orders/multi";
constexpr std::string_view kOcoPath = "/api/v3/oco/order";
constexpr std::string_view kAccountsPath = "/api/v1/accounts";
constexpr std::string_view kFuturesAccountPath = "/api/v1/account-overview";
constexpr std::string_view kPositionsPath = "/api/v1/positions";
// https://www.kucoin.com/docs/rest/futures-trading/positions/modify-margin-mode
constexpr std::string_view kMarginModePath = "/api/v2/position/changeMarginMode";
// Futures balances are one account per settlement currency; contracts here
// are USDT-margined.
constexpr std::string_view kSettleCurrency = "USDT";

constexpr std::string_view kFuturesMarket = "KuCoin Futures";
constexpr std::string_view kMultiIsSpot = "KuCoin multi-order is a spot endpoint";
constexpr std::string_view kBatchCode = "batch";
constexpr std::string_view kRejectedInBatch = "order rejected in batch";
constexpr std::string_view kFailStatus = "fail";

bool is_stop(OrderType type) { return type == OrderType::StopMarket || type == OrderType::StopLimit; }

std::string_view side_text(Side side) { return side == Side::Buy ? "buy" : "sell"; }

std::string_view type_text(OrderType type) {
    return type == OrderType::Limit || type == OrderType::StopLimit ? "limit" : "market";
}

std::optional<std::string_view> stp_text(SelfTradePrevention stp) {
    switch (stp) {
        case SelfTradePrevention::None: return std::nullopt;
        case SelfTradePrevention::ExpireMaker: return "CO";
        case SelfTradePrevention::ExpireTaker: return "CN";
        case SelfTradePrevention::ExpireBoth: return "CB";
    }
    return std::nullopt;
}

ExchangeError hedge_refusal() { return one_way_only(kFuturesMarket); }

// The members an order and a batch leg share: id, amounts, side, type and
// the execution options.
json::Object order_members(const OrderRequest& request, std::string client_oid) {
    json::Object body;
    body.set("clientOid", std::move(client_oid));
    if (request.post_only) body.set("postOnly", true);
    if (request.price) body.set("price", decimal_text(*request.price));
    body.set("side", side_text(request.side));
    body.set("size", decimal_text(request.quantity));
    if (auto stp = stp_text(request.stp)) body.set("stp", *stp);
    if (request.time_in_force == TimeInForce::Ioc) body.set("timeInForce", "IOC");
    if (request.time_in_force == TimeInForce::Fok) body.set("timeInForce", "FOK");
    body.set("type", type_text(request.order_type));
    return body;
}

std::string_view amount_text(const std::string& text) { return text; }
std::string_view amount_text(const json::NumberText& number) { return number.text; }

template <class Amount>
Result<Order> parse_order(const Symbol& symbol, const RawOrderOf<Amount>& raw) {
    const Decimal filled = decimal_or_zero(amount_text(raw.dealSize));
    Order order;
    if (!raw.clientOid.empty()) order.client_order_id = raw.clientOid;
    auto side = kucoin_side(raw.side);
    if (!side) return fail(std::move(side.error()));
    order.side = *side;
    auto type = kucoin_order_type(raw.type);
    if (!type) return fail(std::move(type.error()));
    order.order_type = *type;
    auto quantity = parse_decimal(amount_text(raw.size));
    if (!quantity) return fail(std::move(quantity.error()));
    // A finished order was cancelled (in part or whole) or filled; a working
    // one is as filled as its amounts say.
    if (raw.isActive) {
        order.status = status_by_fill(filled, *quantity);
    } else {
        order.status = raw.cancelExist ? OrderStatus::Canceled : OrderStatus::Filled;
    }
    order.id = raw.id;
    order.symbol = symbol;
    order.quantity = *quantity;
    order.filled_quantity = filled;
    order.price = positive_decimal(raw.price);
    return order;
}

// Orders of a page, each with the requested symbol or its own read back.
template <class Amount, class SymbolOf>
Result<std::vector<Order>> page_orders(json::Value data, const std::optional<Symbol>& symbol, SymbolOf symbol_of) {
    auto page = from_data<OrderPageOf<RawOrderOf<Amount>>>(std::move(data));
    if (!page) return fail(std::move(page.error()));
    std::vector<Order> orders;
    orders.reserve(page->items.size());
    for (const RawOrderOf<Amount>& raw : page->items) {
        auto order = parse_order(symbol ? *symbol : symbol_of(raw.symbol), raw);
        if (!order) return fail(std::move(order.error()));
        orders.push_back(std::move(*order));
    }
    return orders;
}

// A venue symbol bound for a signed URL: the venue signs it unencoded, so it
// must read the same either way.
Result<void> check_url_symbol(const std::string& venue_symbol) {
    if (!has_order_id_shape(venue_symbol)) return fail(ExchangeError::invalid_symbol(venue_symbol));
    return {};
}

}  // namespace

Result<Side> kucoin_side(std::string_view text) {
    if (text == "buy") return Side::Buy;
    if (text == "sell") return Side::Sell;
    return fail(ExchangeError::deserialization(fmt::format(kUnknownSide, quoted(text))));
}

Result<OrderType> kucoin_order_type(std::string_view text) {
    if (text == "limit") return OrderType::Limit;
    if (text == "market") return OrderType::Market;
    return fail(ExchangeError::deserialization(fmt::format(kUnknownType, quoted(text))));
}

Result<Order> kucoin_parse_order(const Symbol& symbol, const RawOrder& raw) { return parse_order(symbol, raw); }
Result<Order> kucoin_parse_order(const Symbol& symbol, const RawFuturesOrder& raw) {
    return parse_order(symbol, raw);
}

// ---- Order entry ------------------------------------------------------------------

std::string KucoinClient::venue_symbol(const Symbol& symbol) const {
    return futures_ ? contract_symbol(symbol) : spot_symbol(symbol);
}

Result<Order> KucoinClient::place_order(const OrderRequest& request) {
    if (request.reduce_only && !futures_) {
        return fail(reduce_only_on_spot(kVenue));
    }
    if (futures_ && hedge_mode_) return fail(hedge_refusal());
    if (auto values = check_order_values(request); !values) return fail(std::move(values.error()));
    std::string client_oid = request.client_order_id ? *request.client_order_id : next_client_order_id();
    json::Object body = order_members(request, client_oid);
    body.set("symbol", venue_symbol(request.symbol));
    if (futures_) {
        body.set("leverage", fmt::format("{}", leverage_));
        if (request.reduce_only) body.set("reduceOnly", true);
    }
    if (is_stop(request.order_type)) {
        // Futures name the trigger's direction
        // (https://www.kucoin.com/docs/rest/futures-trading/orders/place-order);
        // spot names the order's purpose.
        if (futures_) {
            body.set("stop", request.side == Side::Buy ? "up" : "down");
            body.set("stopPriceType", "MP");
        } else {
            body.set("stop", request.side == Side::Buy ? "entry" : "loss");
        }
        body.set("stopPrice", decimal_text(*request.stop_price));
    }
    const std::string_view path = is_stop(request.order_type) && !futures_ ? kStopOrderPath : kOrdersPath;
    auto data = signed_request(HttpMethod::Post, path, "", json::Value(std::move(body)).dump());
    if (!data) return fail(std::move(data.error()));
    auto id = kucoin_decode_place_result(std::move(*data));
    if (!id) return fail(std::move(id.error()));
    return placed_order(request, std::move(*id), std::move(client_oid));
}

Result<void> KucoinClient::cancel_order(const Symbol&, std::string_view order_id) {
    if (auto shape = check_order_id(order_id); !shape) return fail(std::move(shape.error()));
    auto data = signed_request(HttpMethod::Delete, fmt::format("{}/{}", kOrdersPath, order_id), "", "");
    if (!data) return fail(std::move(data.error()));
    return {};
}

Result<Order> KucoinClient::query_order(const Symbol& symbol, std::string_view order_id) {
    if (auto shape = check_order_id(order_id); !shape) return fail(std::move(shape.error()));
    auto data = signed_request(HttpMethod::Get, fmt::format("{}/{}", kOrdersPath, order_id), "", "");
    if (!data) return fail(std::move(data.error()));
    if (futures_) {
        auto raw = from_data<RawFuturesOrder>(std::move(*data));
        if (!raw) return fail(std::move(raw.error()));
        return parse_order(symbol, *raw);
    }
    auto raw = from_data<RawOrder>(std::move(*data));
    if (!raw) return fail(std::move(raw.error()));
    return parse_order(symbol, *raw);
}

Result<std::vector<Order>> KucoinClient::open_orders(const std::optional<Symbol>& symbol) {
    QueryBuilder query;
    query.add("status", "active");
    if (symbol) {
        // Futures orders are filed under the contract.
        const std::string filter = venue_symbol(*symbol);
        if (auto shape = check_url_symbol(filter); !shape) return fail(std::move(shape.error()));
        query.add("symbol", filter);
    }
    auto data = signed_request(HttpMethod::Get, kOrdersPath, query.text(), "");
    if (!data) return fail(std::move(data.error()));
    if (futures_) return page_orders<json::NumberText>(std::move(*data), symbol, symbol_from_contract);
    return page_orders<std::string>(std::move(*data), symbol, symbol_from_spot);
}

Result<std::vector<Balance>> KucoinClient::balances() {
    if (futures_) {
        // The accounts list is served by the spot host only.
        const std::string query = QueryBuilder().add("currency", kSettleCurrency).text();
        auto data = signed_request(HttpMethod::Get, kFuturesAccountPath, query, "");
        if (!data) return fail(std::move(data.error()));
        auto account = from_data<RawFuturesAccount>(std::move(*data));
        if (!account) return fail(std::move(account.error()));
        return std::vector<Balance>{Balance{account->currency, decimal_or_zero(account->availableBalance.text),
                                            decimal_or_zero(account->frozenFunds.text)}};
    }
    auto data = signed_request(HttpMethod::Get, kAccountsPath, "type=trade", "");
    if (!data) return fail(std::move(data.error()));
    auto accounts = from_data<std::vector<RawAccount>>(std::move(*data));
    if (!accounts) return fail(std::move(accounts.error()));
    std::vector<Balance> balances;
    balances.reserve(accounts->size());
    for (const RawAccount& a : *accounts) {
        balances.push_back(Balance{a.currency, decimal_or_zero(a.available), decimal_or_zero(a.holds)});
    }
    return balances;
}

// ---- Positions ---------------------------------------------------------------------

Result<std::vector<Position>> KucoinClient::positions(const std::optional<Symbol>& symbol) {
    auto data = signed_request(HttpMethod::Get, kPositionsPath, "", "");
    if (!data) return fail(std::move(data.error()));
    auto raws = from_data<std::vector<RawKuPosition>>(std::move(*data));
    if (!raws) return fail(std::move(raws.error()));
    const std::optional<std::string> wanted = symbol ? std::optional(contract_symbol(*symbol)) : std::nullopt;
    std::vector<Position> positions;
    for (const RawKuPosition& raw : *raws) {
        if (wanted && raw.symbol != *wanted) continue;
        if (auto position = kucoin_position_from_raw(raw)) positions.push_back(std::move(*position));
    }
    return positions;
}

Result<void> KucoinClient::set_margin_mode(const Symbol& symbol, MarginMode mode) {
    json::Object body;
    body.set("marginMode", mode == MarginMode::Isolated ? "ISOLATED" : "CROSS");
    body.set("symbol", contract_symbol(symbol));
    auto data = signed_request(HttpMethod::Post, kMarginModePath, "", json::Value(std::move(body)).dump());
    if (!data) return fail(std::move(data.error()));
    return {};
}

Result<Order> KucoinClient::close_position(const Symbol& symbol) {
    if (futures_ && hedge_mode_) return fail(hedge_refusal());
    auto open = positions(symbol);
    if (!open) return fail(std::move(open.error()));
    auto closing = closing_order(std::move(*open), symbol);
    if (!closing) return fail(std::move(closing.error()));
    return place_order(*closing);
}

// ---- Batches and OCO -------------------------------------------------------------------

Result<std::vector<BatchLeg>> KucoinClient::place_batch(const std::vector<OrderRequest>& requests) {
    if (std::any_of(requests.begin(), requests.end(), [](const OrderRequest& r) { return is_stop(r.order_type); })) {
        return fail(trigger_not_on_path(kVenue));
    }
    if (!futures_ && std::any_of(requests.begin(), requests.end(), [](const OrderRequest& r) { return r.reduce_only; })) {
        return fail(reduce_only_on_spot(kVenue));
    }
    if (futures_ && hedge_mode_) return fail(hedge_refusal());
    if (requests.empty()) return std::vector<BatchLeg>{};
    if (futures_) return fail(ExchangeError::unsupported(std::string(kMultiIsSpot)));
    // The body names one market for every leg.
    if (auto one = check_one_market(requests); !one) return fail(std::move(one.error()));
    json::Array legs;
    legs.reserve(requests.size());
    for (const OrderRequest& request : requests) {
        legs.emplace_back(order_members(request, request.client_order_id ? *request.client_order_id
                                                                         : next_client_order_id()));
    }
    json::Object body;
    body.set("orderList", std::move(legs));
    body.set("symbol", spot_symbol(requests.front().symbol));
    auto data = signed_request(HttpMethod::Post, kMultiPath, "", json::Value(std::move(body)).dump());
    if (!data) return fail(std::move(data.error()));
    auto results = kucoin_decode_multi_batch(std::move(*data));
    if (!results) return fail(std::move(results.error()));
    // Results beyond the requests name nothing asked for.
    const std::size_t paired = std::min(results->size(), requests.size());
    std::size_t i = 0;
    return batch_legs(requests.size(), std::span(results->data(), paired), [&](MultiResult& result) -> BatchLeg {
        const OrderRequest& request = requests[i++];
        if (result.orderId.empty() || result.status == kFailStatus) {
            std::string reason = result.failMsg.value_or("");
            if (reason.empty()) reason = kRejectedInBatch;
            return fail(ExchangeError::order_rejected(std::string(kBatchCode), std::move(reason)));
        }
        return placed_order(request, std::move(result.orderId), request.client_order_id);
    });
}

Result<void> KucoinClient::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
    // Every id is checked before the first cancel, so none is sent half-way.
    for (const std::string& id : order_ids) {
        if (auto shape = check_order_id(id); !shape) return fail(std::move(shape.error()));
    }
    for (const std::string& id : order_ids) {
        if (auto cancelled = cancel_order(symbol, id); !cancelled) return cancelled;
    }
    return {};
}

Result<std::vector<Order>> KucoinClient::place_oco(const OcoRequest& request) {
    if (futures_ && hedge_mode_) return fail(hedge_refusal());
    if (auto values = check_oco_values(request); !values) return fail(std::move(values.error()));
    std::string client_oid = request.list_client_order_id ? *request.list_client_order_id : next_client_order_id();
    json::Object body;
    body.set("clientOid", client_oid);
    body.set("limitPrice", decimal_text(request.stop_limit_price.value_or(request.stop_price)));
    body.set("price", decimal_text(request.price));
    body.set("side", side_text(request.side));
    body.set("size", decimal_text(request.quantity));
    body.set("stopPrice", decimal_text(request.stop_price));
    body.set("symbol", spot_symbol(request.symbol));
    auto data = signed_request(HttpMethod::Post, kOcoPath, "", json::Value(std::move(body)).dump());
    if (!data) return fail(std::move(data.error()));
    auto id = kucoin_decode_place_result(std::move(*data));
    if (!id) return fail(std::move(id.error()));
    return std::vector<Order>{placed_oco_order(request, std::move(*id), std::move(client_oid))};
}

}  // namespace tolvan::kucoin
