// The order definitions every Bitget order path shares: checks, "force",
// bodies, and the reading of venue order and position records.
#include <fmt/format.h>

#include <algorithm>

#include "exchanges/bitget/client.hpp"
#include "exchanges/bitget/orders.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"
#include "utf8.hpp"

namespace tolvan::bitget {
namespace {

// The spot Place-Order page sizes a market buy by the quote amount to spend
// and offers no switch to base sizing.
constexpr std::string_view kBaseMarketBuy = "a base-quantity market buy";
constexpr std::string_view kBaseMarketBuyReason = "Bitget sizes a spot market buy by the quote amount to spend";
constexpr std::string_view kPostOnlyWithTif = "post_only together with a non-GTC time-in-force";
constexpr std::string_view kPostOnlyWithTifReason = "`post_only` is one of the values Bitget's `force` field takes";
// The futures Place-Plan-Order page lists neither "force" nor "stpMode".
constexpr std::string_view kPostOnlyOnFuturesStop = "post_only on a futures stop order";
constexpr std::string_view kTifOnFuturesStop = "a non-GTC time-in-force on a futures stop order";
constexpr std::string_view kStpOnFuturesStop = "self-trade prevention on a futures stop order";
constexpr std::string_view kFuturesStopReason = "Bitget's futures plan orders take no such field";

constexpr FixedText kQuantityNotPositive = "quantity must be positive";
constexpr FixedText kLimitNeedsPrice = "limit order requires a price";
constexpr FixedText kPriceNotPositive = "price must be positive";
constexpr FixedText kStopNeedsPrice = "stop order requires a stop price";

constexpr auto kUnknownSide = "unknown side {}";
constexpr auto kUnknownOrderType = "unknown order type {}";
constexpr auto kUnknownStatus = "unknown status {}";

constexpr std::pair<std::string_view, OrderStatus> kStatuses[] = {
    {"new", OrderStatus::New},
    {"live", OrderStatus::New},
    {"init", OrderStatus::New},
    {"partially_filled", OrderStatus::PartiallyFilled},
    {"filled", OrderStatus::Filled},
    // The spot history page's spellings, also met in order info.
    {"partially_fill", OrderStatus::PartiallyFilled},
    {"full_fill", OrderStatus::Filled},
    {"canceled", OrderStatus::Canceled},
    {"cancelled", OrderStatus::Canceled},
};

bool is_stop(OrderType type) { return type == OrderType::StopMarket || type == OrderType::StopLimit; }
bool is_limit_like(OrderType type) { return type == OrderType::Limit || type == OrderType::StopLimit; }

std::string_view side_text(Side side) { return side == Side::Buy ? "buy" : "sell"; }
Side opposite(Side side) { return side == Side::Buy ? Side::Sell : Side::Buy; }

ExchangeError unknown(const char* text, std::string_view value) {
    return ExchangeError::deserialization(fmt::format(fmt::runtime(text), json::quote(value)));
}

// The position keys of a futures order. In hedge mode the venue names the
// position by "side": closing a long is side "buy" with tradeSide "close"
// (futures Place-Order page), so a reduce-only order sends the side of the
// position it closes, the opposite of its own.
void set_side_and_position(json::Object& body, const OrderRequest& request, const OrderSettings& settings) {
    Side sent = request.side;
    if (settings.futures && settings.hedge) {
        body.set("tradeSide", request.reduce_only ? "close" : "open");
        if (request.reduce_only) sent = opposite(request.side);
    } else if (settings.futures && request.reduce_only) {
        body.set("reduceOnly", "YES");
    }
    body.set("side", side_text(sent));
}

void set_market(json::Object& body, const OrderRequest& request, const OrderSettings& settings) {
    body.set("symbol", instrument_id(request.symbol));
    if (!settings.futures) return;
    body.set("productType", kProductType);
    body.set("marginCoin", kMarginCoin);
    body.set("marginMode", settings.margin_mode == MarginMode::Isolated ? "isolated" : "crossed");
}

Result<void> check_reduce_only(const OrderRequest& request, const OrderSettings& settings) {
    if (request.reduce_only && !settings.futures) {
        return fail(reduce_only_on_spot(kVenue));
    }
    return {};
}

Result<void> check_market_buy(const OrderRequest& request, const OrderSettings& settings) {
    if (!settings.futures && request.order_type == OrderType::Market && request.side == Side::Buy) {
        return fail(unsupported_on_order_path(kVenue, kBaseMarketBuy, kBaseMarketBuyReason));
    }
    return {};
}

}  // namespace

Result<void> check_spot_leg(const OrderRequest& request, const OrderSettings& settings) {
    if (auto reduce = check_reduce_only(request, settings); !reduce) return reduce;
    return check_market_buy(request, settings);
}

Result<std::string_view> force_text(const OrderRequest& request) {
    if (request.post_only) {
        if (request.time_in_force != TimeInForce::Gtc) {
            return fail(unsupported_on_order_path(kVenue, kPostOnlyWithTif, kPostOnlyWithTifReason));
        }
        return std::string_view("post_only");
    }
    switch (request.time_in_force) {
        case TimeInForce::Gtc: return std::string_view("gtc");
        case TimeInForce::Ioc: return std::string_view("ioc");
        case TimeInForce::Fok: return std::string_view("fok");
    }
    return std::string_view("gtc");
}

Result<void> check_order(const OrderRequest& request, const OrderSettings& settings) {
    if (auto reduce = check_reduce_only(request, settings); !reduce) return reduce;
    if (!request.quantity.is_positive()) return fail(ExchangeError::invalid_order(kQuantityNotPositive));
    if (is_limit_like(request.order_type)) {
        if (!request.price) return fail(ExchangeError::invalid_order(kLimitNeedsPrice));
        if (!request.price->is_positive()) return fail(ExchangeError::invalid_order(kPriceNotPositive));
    }
    if (is_stop(request.order_type) && !request.stop_price) {
        return fail(ExchangeError::invalid_order(kStopNeedsPrice));
    }
    if (auto buy = check_market_buy(request, settings); !buy) return buy;
    if (settings.futures && is_stop(request.order_type)) {
        if (request.post_only) return fail(unsupported_on_order_path(kVenue, kPostOnlyOnFuturesStop, kFuturesStopReason));
        if (request.time_in_force != TimeInForce::Gtc) {
            return fail(unsupported_on_order_path(kVenue, kTifOnFuturesStop, kFuturesStopReason));
        }
        if (request.stp != SelfTradePrevention::None) {
            return fail(unsupported_on_order_path(kVenue, kStpOnFuturesStop, kFuturesStopReason));
        }
    }
    return {};
}

Result<json::Object> order_body(const OrderRequest& request, const OrderSettings& settings, bool batch_leg) {
    json::Object body;
    const bool stop = is_stop(request.order_type);
    body.set("orderType", request.order_type == OrderType::Market || request.order_type == OrderType::StopMarket
                              ? "market"
                              : "limit");
    body.set("size", decimal_text(request.quantity));
    if (request.client_order_id) body.set("clientOid", *request.client_order_id);
    set_side_and_position(body, request, settings);
    if (!batch_leg) set_market(body, request, settings);
    // Futures plan orders carry neither "force" nor "stpMode" (refused above).
    if (!(stop && settings.futures)) {
        auto force = force_text(request);
        if (!force) return fail(std::move(force.error()));
        body.set("force", *force);
        if (auto stp = stp_mode_text(request.stp)) body.set("stpMode", *stp);
    }
    if (!stop) {
        if (request.price) body.set("price", decimal_text(*request.price));
        return body;
    }
    body.set("triggerPrice", decimal_text(*request.stop_price));
    body.set("triggerType", settings.futures ? "mark_price" : "fill_price");
    if (settings.futures) body.set("planType", "normal_plan");
    // The futures plan page names the execution price "price"; the spot
    // plan page "executePrice".
    if (request.price) body.set(settings.futures ? "price" : "executePrice", decimal_text(*request.price));
    return body;
}

Result<Side> side_from_text(std::string_view text) {
    if (text == "buy") return Side::Buy;
    if (text == "sell") return Side::Sell;
    return fail(unknown(kUnknownSide, text));
}

Result<Order> order_from_raw(Symbol symbol, const RawOrder& raw, OrderSource source) {
    auto side = side_from_text(raw.side);
    if (!side) return fail(std::move(side.error()));
    OrderType type = OrderType::Market;
    if (raw.orderType == "limit") {
        type = OrderType::Limit;
    } else if (raw.orderType != "market") {
        return fail(unknown(kUnknownOrderType, raw.orderType));
    }
    const auto* status = std::find_if(std::begin(kStatuses), std::end(kStatuses),
                                      [&](const auto& row) { return row.first == raw.status; });
    if (status == std::end(kStatuses)) return fail(unknown(kUnknownStatus, raw.status));
    auto quantity = parse_decimal(raw.size);
    if (!quantity) return fail(std::move(quantity.error()));
    Order order;
    order.id = raw.orderId;
    if (!raw.clientOid.empty()) order.client_order_id = raw.clientOid;
    order.symbol = std::move(symbol);
    order.side = *side;
    order.order_type = type;
    order.status = status->second;
    order.filled_quantity = decimal_or_zero(raw.accBaseVolume.empty() ? raw.baseVolume : raw.accBaseVolume);
    const bool quote_sized = source != OrderSource::Futures && type == OrderType::Market && *side == Side::Buy;
    order.quantity = quote_sized ? order.filled_quantity : *quantity;
    if (source == OrderSource::SpotUnfilled) {
        order.price = positive_decimal(raw.price.empty() ? raw.priceAvg : raw.price);
        order.average_price = positive_decimal(raw.basePrice);
    } else {
        order.price = positive_decimal(raw.price);
        order.average_price = positive_decimal(raw.priceAvg);
    }
    return order;
}

Result<Order> open_order_row(const std::optional<Symbol>& filter, const RawOrder& raw, OrderSource source) {
    return order_from_raw(filter ? *filter : symbol_from_venue(raw.symbol), raw, source);
}

Balance balance_from_asset(const RawAsset& asset) {
    return Balance{asset_code(asset.coin), decimal_or_zero(asset.available), decimal_or_zero(asset.frozen)};
}

Result<std::optional<Position>> position_from_raw(const RawBitgetPosition& raw) {
    auto quantity = parse_decimal(raw.total);
    if (!quantity) return fail(std::move(quantity.error()));
    if (quantity->is_zero()) return std::optional<Position>();
    Position position;
    position.symbol = symbol_from_venue(raw.symbol);
    position.quantity = *quantity;
    position.side = raw.holdSide == "short" ? PositionSide::Short : PositionSide::Long;
    const std::pair<std::string_view, Decimal*> amounts[] = {{raw.openPriceAvg, &position.entry_price},
                                                             {raw.markPrice, &position.mark_price},
                                                             {raw.leverage, &position.leverage},
                                                             {raw.unrealizedPL, &position.unrealized_pnl}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    position.margin_mode = ascii_lower(raw.marginMode) == "isolated" ? MarginMode::Isolated : MarginMode::Cross;
    return std::optional<Position>(std::move(position));
}

}  // namespace tolvan::bitget
