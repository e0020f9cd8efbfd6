// The order definitions every OKX order path shares: checks, "ordType",
// position side, bodies, and the reading of venue order records.
#include <fmt/format.h>

#include <optional>
#include <utility>

#include "exchanges/helpers.hpp"
#include "exchanges/okx/client.hpp"
#include "exchanges/okx/orders.hpp"
#include "utf8.hpp"

namespace tolvan::okx {
namespace {

constexpr std::string_view kReduceOnlyOnSpot = "reduce_only on a spot order";
constexpr std::string_view kReduceOnlyOnSpotReason = "spot holds balances, not positions, and has none to reduce";
constexpr std::string_view kFokOnMarket = "a FOK time-in-force on a market order";
constexpr std::string_view kFokOnMarketReason = "OKX spells FOK as an order type of its own, which excludes `market`";
constexpr std::string_view kPostOnlyOnMarket = "post_only on a market order";
constexpr std::string_view kPostOnlyOnMarketReason = "`post_only` is an OKX order type, which excludes `market`";
constexpr std::string_view kPostOnlyWithTif = "post_only together with a non-GTC time-in-force";
constexpr std::string_view kPostOnlyWithTifReason = "both are OKX order types and only one `ordType` is sent";

constexpr auto kUnknownSide = "unknown side {}";
constexpr auto kUnknownOrderType = "unknown order type {}";
constexpr auto kUnknownState = "unknown state {}";

// A spot market order is sized in the quote asset by default on a buy; the
// shared model sizes every spot order in the base asset.
constexpr std::string_view kBaseSizing = "base_ccy";
// The algo endpoint's order price for "execute at market".
constexpr std::string_view kMarketPrice = "-1";

bool is_limit_like(OrderType type) { return type == OrderType::Limit || type == OrderType::StopLimit; }

// The keys every order body starts from.
json::Object base_body(const Symbol& symbol, Side side, const Decimal& quantity, const OrderProfile& profile,
                       std::string_view type) {
    json::Object body;
    body.set("instId", inst_id(profile.inst_type, symbol));
    body.set("tdMode", profile.td_mode);
    body.set("side", side_text(side));
    body.set("ordType", type);
    body.set("sz", decimal_text(quantity));
    return body;
}

// Every "ordType" the order pages list for a plain order: the market kinds
// execute at once, every other kind rests at or trades up to its price.
constexpr std::pair<std::string_view, OrderType> kOrderTypes[] = {
    {"market", OrderType::Market},   {"optimal_limit_ioc", OrderType::Market}, {"limit", OrderType::Limit},
    {"post_only", OrderType::Limit}, {"fok", OrderType::Limit},                {"ioc", OrderType::Limit},
    {"mmp", OrderType::Limit},       {"mmp_and_post_only", OrderType::Limit},  {"op_fok", OrderType::Limit},
    {"rpi", OrderType::Limit},       {"elp", OrderType::Limit},
};

std::optional<OrderType> listed_order_type(std::string_view text) {
    for (const auto& [listed, type] : kOrderTypes) {
        if (listed == text) return type;
    }
    return std::nullopt;
}

Result<OrderType> parse_order_type(std::string_view text) {
    if (auto type = listed_order_type(text)) return *type;
    return fail(ExchangeError::deserialization(fmt::format(kUnknownOrderType, text)));
}

Result<OrderStatus> parse_state(std::string_view text) {
    if (text == "live") return OrderStatus::New;
    if (text == "partially_filled") return OrderStatus::PartiallyFilled;
    if (text == "filled") return OrderStatus::Filled;
    if (text == "canceled" || text == "mmp_canceled") return OrderStatus::Canceled;
    return fail(ExchangeError::deserialization(fmt::format(kUnknownState, text)));
}

}  // namespace

bool is_listed_order_type(std::string_view ord_type) { return listed_order_type(ord_type).has_value(); }

Result<Side> parse_side(std::string_view text) {
    if (text == "buy") return Side::Buy;
    if (text == "sell") return Side::Sell;
    return fail(ExchangeError::deserialization(fmt::format(kUnknownSide, text)));
}

std::string_view side_text(Side side) { return side == Side::Buy ? "buy" : "sell"; }

std::string inst_id(std::string_view inst_type, const Symbol& symbol) {
    if (inst_type == "SWAP") return fmt::format("{}-{}-SWAP", symbol.base, symbol.quote);
    return fmt::format("{}-{}", symbol.base, symbol.quote);
}

ExchangeError reduce_only_on_spot() {
    return unsupported_on_order_path(kVenue, kReduceOnlyOnSpot, kReduceOnlyOnSpotReason);
}

Result<void> check_order(const OrderRequest& request, const OrderProfile& profile) {
    if (profile.spot && request.reduce_only) return fail(reduce_only_on_spot());
    return check_order_values(request);
}

Result<std::string_view> ord_type(const OrderRequest& request) {
    const bool limit_like = is_limit_like(request.order_type);
    if (!limit_like && request.time_in_force == TimeInForce::Fok) {
        return fail(unsupported_on_order_path(kVenue, kFokOnMarket, kFokOnMarketReason));
    }
    if (request.post_only) {
        if (!limit_like) return fail(unsupported_on_order_path(kVenue, kPostOnlyOnMarket, kPostOnlyOnMarketReason));
        if (request.time_in_force != TimeInForce::Gtc) {
            return fail(unsupported_on_order_path(kVenue, kPostOnlyWithTif, kPostOnlyWithTifReason));
        }
        return std::string_view("post_only");
    }
    // An IOC market order is what a market order is anyway.
    if (!limit_like) return std::string_view("market");
    switch (request.time_in_force) {
        case TimeInForce::Gtc: return std::string_view("limit");
        case TimeInForce::Ioc: return std::string_view("ioc");
        case TimeInForce::Fok: return std::string_view("fok");
    }
    return std::string_view("limit");
}

std::optional<std::string_view> position_side(const OrderProfile& profile, Side side, bool reduce_only) {
    if (profile.spot || !profile.hedge_mode) return std::nullopt;
    // Opening adds to the position of the order's own side; reducing closes
    // the other one.
    const bool long_side = (side == Side::Buy) != reduce_only;
    return long_side ? "long" : "short";
}

Result<json::Object> order_body(const OrderRequest& request, const OrderProfile& profile) {
    auto type = ord_type(request);
    if (!type) return fail(std::move(type.error()));
    json::Object body = base_body(request.symbol, request.side, request.quantity, profile, *type);
    if (request.price) body.set("px", decimal_text(*request.price));
    if (request.client_order_id) body.set("clOrdId", *request.client_order_id);
    const std::optional<std::string_view> pos_side = position_side(profile, request.side, request.reduce_only);
    if (pos_side) {
        body.set("posSide", *pos_side);
    } else if (request.reduce_only) {
        body.set("reduceOnly", true);
    }
    if (auto stp = stp_mode_text(request.stp)) body.set("stpMode", *stp);
    if (profile.spot && *type == "market") body.set("tgtCcy", kBaseSizing);
    return body;
}

json::Object trigger_order_body(const OrderRequest& request, const OrderProfile& profile) {
    json::Object body = base_body(request.symbol, request.side, request.quantity, profile, "conditional");
    if (request.stop_price) body.set("slTriggerPx", decimal_text(*request.stop_price));
    // Only a stop-limit order rests at its own price; a stop-market order
    // executes at market even when the request carries a price.
    const bool at_limit = request.order_type == OrderType::StopLimit && request.price;
    body.set("slOrdPx", at_limit ? json::Value(decimal_text(*request.price)) : json::Value(kMarketPrice));
    if (request.client_order_id) body.set("algoClOrdId", *request.client_order_id);
    if (request.reduce_only) body.set("reduceOnly", true);
    if (auto pos_side = position_side(profile, request.side, request.reduce_only)) body.set("posSide", *pos_side);
    if (profile.spot && request.order_type == OrderType::StopMarket) body.set("tgtCcy", kBaseSizing);
    return body;
}

json::Object oco_body(const OcoRequest& request, const OrderProfile& profile) {
    json::Object body = base_body(request.symbol, request.side, request.quantity, profile, "oco");
    const std::string take_profit = decimal_text(request.price);
    body.set("tpTriggerPx", take_profit);
    body.set("tpOrdPx", take_profit);
    body.set("slTriggerPx", decimal_text(request.stop_price));
    body.set("slOrdPx", request.stop_limit_price ? json::Value(decimal_text(*request.stop_limit_price))
                                                 : json::Value(kMarketPrice));
    if (request.list_client_order_id) body.set("algoClOrdId", *request.list_client_order_id);
    // The bracket closes a position: the side that reduces it.
    if (auto pos_side = position_side(profile, request.side, true)) body.set("posSide", *pos_side);
    return body;
}

Symbol symbol_from_inst_id(std::string_view inst_id) {
    const std::size_t first = inst_id.find('-');
    if (first != std::string_view::npos) {
        const std::string_view base = inst_id.substr(0, first);
        const std::string_view rest = inst_id.substr(first + 1);
        const std::string_view quote = rest.substr(0, rest.find('-'));
        if (!base.empty() && !quote.empty()) return Symbol::make(base, quote);
    }
    return Symbol::make(inst_id, "");
}

Result<Order> order_from_raw(Symbol symbol, const RawOrder& raw) {
    auto side = parse_side(raw.side);
    if (!side) return fail(std::move(side.error()));
    auto type = parse_order_type(raw.ordType);
    if (!type) return fail(std::move(type.error()));
    auto status = parse_state(raw.state);
    if (!status) return fail(std::move(status.error()));
    auto quantity = parse_decimal(raw.sz);
    if (!quantity) return fail(std::move(quantity.error()));
    Order order;
    order.id = raw.ordId;
    if (!raw.clOrdId.empty()) order.client_order_id = raw.clOrdId;
    order.symbol = std::move(symbol);
    order.side = *side;
    order.order_type = *type;
    order.status = *status;
    order.quantity = *quantity;
    order.filled_quantity = decimal_or_zero(raw.accFillSz);
    order.price = positive_decimal(raw.px);
    order.average_price = positive_decimal(raw.avgPx);
    return order;
}

}  // namespace tolvan::okx
