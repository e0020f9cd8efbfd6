// Order entry, queries and balances over REST: spot orders on the order API
// (https://huobiapi.github.io/docs/spot/v1/en/#trading) and its algo-order
// API for stop orders (#conditional-order), linear-swap orders on the
// cross-margin order API and its trigger-order API
// (https://huobiapi.github.io/docs/usdt_swap/v1/en/#cross-place-an-order).
#include <fmt/format.h>

#include <charconv>
#include <map>
#include <utility>

#include "exchanges/helpers.hpp"
#include "exchanges/htx/client.hpp"
#include "exchanges/htx/orders.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::htx {
namespace {

constexpr std::string_view kSpotPlacePath = "/v1/order/orders/place";
constexpr std::string_view kAlgoPath = "/v2/algo-orders";
constexpr std::string_view kSpotOpenPath = "/v1/order/openOrders";
constexpr auto kSpotCancelPath = "/v1/order/orders/{}/submitcancel";
constexpr auto kSpotOrderPath = "/v1/order/orders/{}";
constexpr auto kSpotBalancePath = "/v1/account/accounts/{}/balance";
constexpr std::string_view kSwapOrderPath = "/linear-swap-api/v1/swap_cross_order";
// The cross-margin family's trigger orders; swap_trigger_order is the
// isolated family's.
constexpr std::string_view kSwapTriggerPath = "/linear-swap-api/v1/swap_cross_trigger_order";
constexpr std::string_view kSwapInfoPath = "/linear-swap-api/v1/swap_cross_order_info";
constexpr std::string_view kSwapOpenPath = "/linear-swap-api/v1/swap_cross_openorders";
constexpr std::string_view kSwapAccountPath = "/linear-swap-api/v1/swap_cross_account_info";
constexpr std::string_view kEmptyBody = "{}";
constexpr std::uint64_t kSwapPageSize = 50;

constexpr FixedText kSwapOpenNeedsSymbol = "HTX futures open_orders requires a symbol";
constexpr FixedText kZeroContracts = "futures volume rounds to zero contracts";
constexpr std::string_view kMissingOrderId = "missing order id";
constexpr std::string_view kMissingOrderData = "missing order data";
constexpr std::string_view kMissingOrders = "missing orders";
constexpr std::string_view kMissingAccountData = "missing account data";
constexpr std::string_view kMissingBalanceList = "missing balance list";
constexpr std::string_view kBalanceRange = "balance out of range";
constexpr auto kNoOrder = "order {}";
constexpr auto kUnknownType = "unknown order type {}";
constexpr auto kUnknownState = "unknown state {}";

// The order-path refusals: (feature, reason).
constexpr std::pair<std::string_view, std::string_view> kFokMarket = {
    "a FOK time-in-force on a market order", "HTX has no `<side>-market-fok` order kind"};
constexpr std::pair<std::string_view, std::string_view> kPostOnlyMarket = {
    "post_only on a market order", "HTX's post-only is the `limit-maker` order kind"};
constexpr std::pair<std::string_view, std::string_view> kPostOnlyTifSpot = {
    "post_only together with a non-GTC time-in-force", "both live in the one `<side>-<kind>` slot"};
constexpr std::pair<std::string_view, std::string_view> kPostOnlyTifSwap = {
    "post_only together with a non-GTC time-in-force", "both are values of the one `order_price_type` field"};
constexpr std::pair<std::string_view, std::string_view> kFokSwapMarket = {
    "a FOK time-in-force on a futures market order", "the futures market order is `optimal_5`, which is IOC-shaped"};

ExchangeError refused(const std::pair<std::string_view, std::string_view>& refusal) {
    return unsupported_on_order_path(kVenue, refusal.first, refusal.second);
}

std::string_view side_text(Side side) { return side == Side::Buy ? "buy" : "sell"; }

bool market_like(OrderType type) { return type == OrderType::Market || type == OrderType::StopMarket; }
bool stop_type(OrderType type) { return type == OrderType::StopMarket || type == OrderType::StopLimit; }

// A client order id the swap API takes: an unsigned 64-bit decimal number,
// an optional "+" first.
std::optional<std::uint64_t> numeric_client_id(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    std::string_view digits = *id;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The venue's numeric account id as the JSON integer the algo-order API
// takes; an id that is not one is sent as it came.
json::Value account_id_value(const std::string& id) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (!id.empty() && error == std::errc() && end == id.data() + id.size()) return json::Value(value);
    return json::Value(id);
}

Result<std::string_view> swap_price_type(const OrderRequest& request) {
    const TimeInForce tif = request.time_in_force;
    if (request.order_type == OrderType::Market) {
        if (tif == TimeInForce::Fok) return fail(refused(kFokSwapMarket));
        return std::string_view("optimal_5");
    }
    if (request.post_only) {
        if (tif != TimeInForce::Gtc) return fail(refused(kPostOnlyTifSwap));
        return std::string_view("post_only");
    }
    switch (tif) {
        case TimeInForce::Ioc: return std::string_view("ioc");
        case TimeInForce::Fok: return std::string_view("fok");
        case TimeInForce::Gtc: break;
    }
    return std::string_view("limit");
}

// The id of a stop order's reply "data": the first of its id members, else
// "data" itself when it is a text.
std::string stop_order_id(const json::Value& data) {
    for (std::string_view key : {"order_id_str", "order_id", "clientOrderId"}) {
        const json::Value* member = data.get(key);
        if (member == nullptr) continue;
        if (auto text = member->as_str()) return std::string(*text);
        return member->dump();
    }
    return std::string(data.as_str().value_or(std::string_view()));
}

Result<std::string> placed_id(const json::Value& reply, bool swap, bool stop) {
    const json::Value* data = reply.get("data");
    if (!swap && !stop) {
        if (data == nullptr || !data->is_string()) return fail(ExchangeError::deserialization(std::string(kMissingOrderId)));
        return std::string(*data->as_str());
    }
    if (data == nullptr) return fail(ExchangeError::deserialization(std::string(kMissingOrderData)));
    if (stop) return stop_order_id(*data);
    if (const json::Value* id = data->get("order_id_str"); id != nullptr && id->is_string()) {
        return std::string(*id->as_str());
    }
    if (const json::Value* id = data->get("order_id"); id != nullptr && id->as_u64()) {
        return fmt::format("{}", *id->as_u64());
    }
    return fail(ExchangeError::deserialization(std::string(kMissingOrderId)));
}

}  // namespace

// ---- Venue vocabulary -------------------------------------------------------------------

Result<OrderType> spot_order_kind(std::string_view type) {
    if (type.find("market") != std::string_view::npos) return OrderType::Market;
    if (type.find("limit") != std::string_view::npos || type.find("ioc") != std::string_view::npos) {
        return OrderType::Limit;
    }
    return fail(ExchangeError::deserialization(fmt::format(kUnknownType, json::quote(type))));
}

OrderType swap_order_kind(std::string_view price_type) {
    const bool limit = price_type.find("limit") != std::string_view::npos || price_type == "post_only" ||
                       price_type == "ioc" || price_type == "fok";
    return limit ? OrderType::Limit : OrderType::Market;
}

Result<Side> side_from_text(std::string_view text) {
    const std::string_view head = text.substr(0, text.find('-'));
    if (head == "buy") return Side::Buy;
    if (head == "sell") return Side::Sell;
    return fail(ExchangeError::deserialization(fmt::format(kUnknownType, json::quote(text))));
}

Result<OrderStatus> spot_order_status(std::string_view state) {
    if (state == "created" || state == "submitted") return OrderStatus::New;
    if (state == "partial-filled") return OrderStatus::PartiallyFilled;
    if (state == "filled") return OrderStatus::Filled;
    if (state == "canceled" || state == "cancelling" || state == "partial-canceled") return OrderStatus::Canceled;
    return fail(ExchangeError::deserialization(fmt::format(kUnknownState, json::quote(state))));
}

OrderStatus swap_order_status(const json::Value* status, const Decimal& filled) {
    switch (status == nullptr ? 0 : status->as_u64().value_or(0)) {
        case 4: return OrderStatus::PartiallyFilled;
        // 5 is the rest of a partly filled order cancelled.
        case 5:
        case 7: return OrderStatus::Canceled;
        case 6: return OrderStatus::Filled;
        case 10: return OrderStatus::Rejected;
        // Being cancelled: still working, as filled as it is.
        case 11: return filled.is_positive() ? OrderStatus::PartiallyFilled : OrderStatus::New;
        default: return OrderStatus::New;
    }
}

Balance swap_account_balance(std::string asset, const json::Value& account) {
    return Balance{std::move(asset), decimal_or_zero(account.get("withdraw_available")),
                   decimal_or_zero(account.get("margin_frozen"))};
}

Result<std::string_view> spot_order_type(const OrderRequest& request) {
    const bool market = market_like(request.order_type);
    const TimeInForce tif = request.time_in_force;
    if (request.post_only) {
        if (market) return fail(refused(tif == TimeInForce::Fok ? kFokMarket : kPostOnlyMarket));
        if (tif != TimeInForce::Gtc) return fail(refused(kPostOnlyTifSpot));
        return std::string_view("limit-maker");
    }
    switch (tif) {
        case TimeInForce::Gtc: return std::string_view(market ? "market" : "limit");
        case TimeInForce::Ioc: return std::string_view(market ? "market" : "ioc");
        case TimeInForce::Fok:
            if (market) return fail(refused(kFokMarket));
            return std::string_view("limit-fok");
    }
    return std::string_view("limit");
}

Result<void> check_spot_request(const OrderRequest& request) {
    if (request.reduce_only) return fail(unsupported_on_order_path(kVenue, kReduceOnlySpot.first, kReduceOnlySpot.second));
    return {};
}

Result<void> check_spot_market_buy(const OrderRequest& request) {
    if (request.side == Side::Buy && market_like(request.order_type)) {
        return fail(unsupported_on_order_path(kVenue, kMarketBuy.first, kMarketBuy.second));
    }
    return {};
}

Result<void> check_spot_stp(const OrderRequest& request) {
    if (request.stp != SelfTradePrevention::None) {
        return fail(unsupported_on_order_path(kVenue, kSpotStp.first, kSpotStp.second));
    }
    return {};
}

Result<std::int64_t> contract_count(const Decimal& quantity) {
    unsigned __int128 whole = quantity.coefficient();
    unsigned __int128 unit = 1;
    for (std::uint32_t i = 0; i < quantity.scale(); ++i) unit *= 10;
    const unsigned __int128 rest = whole % unit;
    whole /= unit;
    // Halves to even; a scale of 0 leaves no rest.
    if (unit > 1 && (rest * 2 > unit || (rest * 2 == unit && whole % 2 == 1))) ++whole;
    if (quantity.is_negative() || whole == 0 || whole > static_cast<unsigned __int128>(INT64_MAX)) {
        return fail(ExchangeError::invalid_order(kZeroContracts));
    }
    return static_cast<std::int64_t>(whole);
}

Order placed_order(const OrderRequest& request, std::string id) {
    Order order;
    order.id = std::move(id);
    order.client_order_id = request.client_order_id;
    order.symbol = request.symbol;
    order.side = request.side;
    order.order_type = request.order_type;
    order.status = OrderStatus::New;
    order.quantity = request.quantity;
    order.price = request.price;
    return order;
}

json::Object spot_order_body(const OrderRequest& request, const std::string& account_id, std::string_view kind) {
    json::Object body;
    body.set("account-id", account_id);
    body.set("amount", decimal_text(request.quantity));
    if (request.client_order_id) body.set("client-order-id", *request.client_order_id);
    if (request.price) body.set("price", decimal_text(*request.price));
    body.set("symbol", spot_symbol(request.symbol));
    body.set("type", fmt::format("{}-{}", side_text(request.side), kind));
    return body;
}

// ---- Readers ----------------------------------------------------------------------------

Result<Order> spot_order_from_json(const Symbol& symbol, const json::Value& order) {
    Order out;
    out.id = id_text(order.get("id"));
    if (std::string_view client = text_member(order, "client-order-id"); !client.empty()) {
        out.client_order_id = std::string(client);
    }
    out.symbol = symbol;
    const std::string_view type = text_member(order, "type");
    auto side = side_from_text(type);
    if (!side) return fail(std::move(side.error()));
    auto kind = spot_order_kind(type);
    if (!kind) return fail(std::move(kind.error()));
    auto status = spot_order_status(text_member(order, "state"));
    if (!status) return fail(std::move(status.error()));
    auto quantity = required_decimal(order, "amount");
    if (!quantity) return fail(std::move(quantity.error()));
    out.side = *side;
    out.order_type = *kind;
    out.status = *status;
    out.quantity = *quantity;
    // Order details name the filled amount "field-amount", open-order lists
    // "filled-amount".
    const json::Value* filled = order.get("field-amount");
    out.filled_quantity = decimal_or_zero(filled != nullptr ? filled : order.get("filled-amount"));
    out.price = positive_decimal(order.get("price"));
    return out;
}

Result<Order> swap_order_from_json(const Symbol& symbol, const json::Value& order) {
    Order out;
    if (const json::Value* id = order.get("order_id_str"); id != nullptr && id->is_string()) {
        out.id = std::string(*id->as_str());
    } else if (const json::Value* number = order.get("order_id"); number != nullptr && number->as_i64()) {
        out.id = fmt::format("{}", *number->as_i64());
    }
    out.symbol = symbol;
    auto side = side_from_text(text_member(order, "direction"));
    if (!side) return fail(std::move(side.error()));
    out.side = *side;
    out.order_type = swap_order_kind(text_member(order, "order_price_type"));
    out.quantity = decimal_or_zero(order.get("volume"));
    out.filled_quantity = decimal_or_zero(order.get("trade_volume"));
    out.status = swap_order_status(order.get("status"), out.filled_quantity);
    out.price = positive_decimal(order.get("price"));
    out.average_price = positive_decimal(order.get("trade_avg_price"));
    return out;
}

// ---- Order entry ------------------------------------------------------------------------

Result<Order> HtxClient::place_order(const OrderRequest& request) {
    if (!swap_) {
        if (auto checked = check_spot_request(request); !checked) return fail(std::move(checked.error()));
    }
    if (auto checked = check_order_values(request); !checked) return fail(std::move(checked.error()));
    return swap_ ? place_swap(request) : place_spot(request);
}

Result<Order> HtxClient::place_spot(const OrderRequest& request) {
    if (auto checked = check_spot_market_buy(request); !checked) return fail(std::move(checked.error()));
    const bool stop = stop_type(request.order_type);
    json::Object body;
    std::string conditional_id;
    if (stop) {
        auto account_id = spot_account_id();
        if (!account_id) return fail(std::move(account_id.error()));
        conditional_id = request.client_order_id ? *request.client_order_id : next_client_order_id();
        body.set("accountId", account_id_value(*account_id));
        body.set("clientOrderId", conditional_id);
        if (request.price) body.set("orderPrice", decimal_text(*request.price));
        body.set("orderSide", side_text(request.side));
        body.set("orderSize", decimal_text(request.quantity));
        body.set("orderType", request.order_type == OrderType::StopLimit ? "limit" : "market");
        body.set("stopPrice", decimal_text(*request.stop_price));
        body.set("symbol", spot_symbol(request.symbol));
    } else {
        if (auto checked = check_spot_stp(request); !checked) return fail(std::move(checked.error()));
        auto kind = spot_order_type(request);
        if (!kind) return fail(std::move(kind.error()));
        auto account_id = spot_account_id();
        if (!account_id) return fail(std::move(account_id.error()));
        body = spot_order_body(request, *account_id, *kind);
    }
    auto reply = signed_request(HttpMethod::Post, stop ? kAlgoPath : kSpotPlacePath, "",
                                json::Value(std::move(body)).dump());
    if (!reply) return fail(std::move(reply.error()));
    auto id = placed_id(*reply, false, stop);
    if (!id) return fail(std::move(id.error()));
    if (stop) conditional_kinds_.insert_or_assign(std::move(conditional_id), request.order_type);
    return placed_order(request, std::move(*id));
}

Result<Order> HtxClient::place_swap(const OrderRequest& request) {
    auto volume = contract_count(request.quantity);
    if (!volume) return fail(std::move(volume.error()));
    const bool stop = stop_type(request.order_type);
    json::Object body;
    body.set("contract_code", contract_code(request.symbol));
    body.set("direction", side_text(request.side));
    body.set("lever_rate", lever_rate_);
    body.set("offset", request.reduce_only ? "close" : "open");
    body.set("volume", *volume);
    if (stop) {
        if (request.price) body.set("order_price", decimal_text(*request.price));
        body.set("order_price_type", request.price ? "limit" : "optimal_5");
        body.set("trigger_price", decimal_text(*request.stop_price));
        body.set("trigger_type", request.side == Side::Buy ? "ge" : "le");
    } else {
        auto price_type = swap_price_type(request);
        if (!price_type) return fail(std::move(price_type.error()));
        if (auto client_id = numeric_client_id(request.client_order_id)) body.set("client_order_id", *client_id);
        body.set("order_price_type", *price_type);
        if (request.order_type == OrderType::Limit) body.set("price", decimal_text(*request.price));
    }
    auto reply = signed_request(HttpMethod::Post, stop ? kSwapTriggerPath : kSwapOrderPath, "",
                                json::Value(std::move(body)).dump());
    if (!reply) return fail(std::move(reply.error()));
    auto id = placed_id(*reply, true, stop);
    if (!id) return fail(std::move(id.error()));
    return placed_order(request, std::move(*id));
}

Result<void> HtxClient::cancel_order(const Symbol& symbol, std::string_view order_id) {
    if (swap_) {
        const std::string id(order_id);
        return cancel_swap(symbol, std::span<const std::string>(&id, 1), false);
    }
    // The id goes into the signed path as it is.
    if (auto checked = check_order_id(order_id); !checked) return fail(std::move(checked.error()));
    auto reply = signed_request(HttpMethod::Post, fmt::format(kSpotCancelPath, order_id), "", kEmptyBody);
    if (!reply) return fail(std::move(reply.error()));
    return {};
}

Result<Order> HtxClient::query_order(const Symbol& symbol, std::string_view order_id) {
    // A spot id goes into the signed path; the swap API splits its id list
    // at commas.
    if (auto checked = check_order_id(order_id); !checked) return fail(std::move(checked.error()));
    if (swap_) {
        json::Object body;
        body.set("contract_code", contract_code(symbol));
        body.set("order_id", order_id);
        auto reply = signed_request(HttpMethod::Post, kSwapInfoPath, "", json::Value(std::move(body)).dump());
        if (!reply) return fail(std::move(reply.error()));
        const json::Value* data = reply->get("data");
        if (data == nullptr || !data->is_array() || data->as_array()->empty()) {
            return fail(ExchangeError::not_found(fmt::format(kNoOrder, order_id)));
        }
        return swap_order_from_json(symbol, data->as_array()->front());
    }
    auto reply = signed_request(HttpMethod::Get, fmt::format(kSpotOrderPath, order_id), "", "");
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* data = reply->get("data");
    if (data == nullptr) return fail(ExchangeError::deserialization(std::string(kMissingOrderData)));
    return spot_order_from_json(symbol, *data);
}

Result<std::vector<Order>> HtxClient::open_orders(const std::optional<Symbol>& symbol) {
    if (swap_) {
        if (!symbol) return fail(ExchangeError::invalid_order(kSwapOpenNeedsSymbol));
        return swap_open_orders(*symbol);
    }
    auto account_id = spot_account_id();
    if (!account_id) return fail(std::move(account_id.error()));
    QueryBuilder query;
    query.add("account-id", *account_id);
    if (symbol) query.add("symbol", spot_symbol(*symbol));
    auto reply = signed_request(HttpMethod::Get, kSpotOpenPath, query.text(), "");
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* data = reply->get("data");
    if (data == nullptr || !data->is_array()) return fail(ExchangeError::deserialization(std::string(kMissingOrders)));
    std::vector<Order> orders;
    orders.reserve(data->as_array()->size());
    for (const json::Value& element : *data->as_array()) {
        auto order = spot_order_from_json(symbol ? *symbol : spot_symbol_from_venue(text_member(element, "symbol")),
                                          element);
        if (!order) return fail(std::move(order.error()));
        orders.push_back(std::move(*order));
    }
    return orders;
}

// Every page of the venue's list, 50 orders a page.
Result<std::vector<Order>> HtxClient::swap_open_orders(const Symbol& symbol) {
    std::vector<Order> orders;
    std::uint64_t pages = 1;
    for (std::uint64_t page = 1; page <= pages; ++page) {
        json::Object body;
        body.set("contract_code", contract_code(symbol));
        body.set("page_index", page);
        body.set("page_size", kSwapPageSize);
        auto reply = signed_request(HttpMethod::Post, kSwapOpenPath, "", json::Value(std::move(body)).dump());
        if (!reply) return fail(std::move(reply.error()));
        const json::Value* data = reply->get("data");
        const json::Value* list = data == nullptr ? nullptr : data->get("orders");
        if (list == nullptr || !list->is_array()) return fail(ExchangeError::deserialization(std::string(kMissingOrders)));
        for (const json::Value& element : *list->as_array()) {
            auto order = swap_order_from_json(symbol, element);
            if (!order) return fail(std::move(order.error()));
            orders.push_back(std::move(*order));
        }
        // A page without orders ends the walk whatever the page count says.
        if (list->as_array()->empty()) break;
        if (const json::Value* total = data->get("total_page")) pages = total->as_u64().value_or(pages);
    }
    return orders;
}

Result<std::vector<Balance>> HtxClient::balances() {
    if (swap_) {
        auto reply = signed_request(HttpMethod::Post, kSwapAccountPath, "", kEmptyBody);
        if (!reply) return fail(std::move(reply.error()));
        const json::Value* data = reply->get("data");
        if (data == nullptr || !data->is_array()) return fail(ExchangeError::deserialization(std::string(kMissingAccountData)));
        std::vector<Balance> balances;
        for (const json::Value& account : *data->as_array()) {
            const json::Value* asset = account.get("margin_asset");
            balances.push_back(swap_account_balance(
                std::string(asset != nullptr && asset->is_string() ? *asset->as_str() : std::string_view("USDT")),
                account));
        }
        return balances;
    }
    auto account_id = spot_account_id();
    if (!account_id) return fail(std::move(account_id.error()));
    auto reply = signed_request(HttpMethod::Get, fmt::format(kSpotBalancePath, *account_id), "", "");
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* data = reply->get("data");
    const json::Value* list = data == nullptr ? nullptr : data->get("list");
    if (list == nullptr || !list->is_array()) return fail(ExchangeError::deserialization(std::string(kMissingBalanceList)));
    // The venue lists one entry per currency and kind; "frozen" is held.
    std::map<std::string, std::pair<Decimal, Decimal>, std::less<>> sums;
    for (const json::Value& entry : *list->as_array()) {
        auto& [free, locked] = sums[std::string(text_member(entry, "currency"))];
        Decimal& target = text_member(entry, "type") == "frozen" ? locked : free;
        auto sum = target.checked_add(decimal_or_zero(entry.get("balance")));
        if (!sum) return fail(ExchangeError::deserialization(std::string(kBalanceRange)));
        target = *sum;
    }
    std::vector<Balance> balances;
    balances.reserve(sums.size());
    for (auto& [currency, amounts] : sums) balances.push_back(Balance{currency, amounts.first, amounts.second});
    return balances;
}

}  // namespace tolvan::htx
