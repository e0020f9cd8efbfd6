// Bybit order vocabulary, order checks and bodies, and order records read back.
#include "exchanges/bybit/orders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "exchanges/bybit/venue.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"
#include "utf8.hpp"

namespace tolvan::bybit {
namespace {

constexpr std::string_view kPostOnlyWithTif = "post_only together with a non-GTC time-in-force";
constexpr std::string_view kPostOnlyWithTifReason = "`PostOnly` is one of the values Bybit's `timeInForce` field takes";
constexpr std::string_view kBatchRejectedCode = "batch";
constexpr std::string_view kBatchRejectedMessage = "order rejected in batch";

constexpr auto kUnknownSide = "unknown side {}";
constexpr auto kUnknownOrderType = "unknown order type {}";
constexpr auto kUnknownStatus = "unknown status {}";

std::string_view order_type_text(OrderType type) {
    return type == OrderType::Market || type == OrderType::StopMarket ? "Market" : "Limit";
}

// Absent for None: the key is then not sent.
std::optional<std::string_view> smp_text(SelfTradePrevention stp) {
    switch (stp) {
        case SelfTradePrevention::None: return std::nullopt;
        case SelfTradePrevention::ExpireMaker: return "CancelMaker";
        case SelfTradePrevention::ExpireTaker: return "CancelTaker";
        case SelfTradePrevention::ExpireBoth: return "CancelBoth";
    }
    return std::nullopt;
}

// Hedge mode names the position: 1 long, 2 short. An opening order goes to
// its own side's position, a reduce-only order to the opposite one.
int position_idx(Side side, bool reduce_only) { return (side == Side::Buy) != reduce_only ? 1 : 2; }

// The keys a single order and a batch leg share.
json::Object order_fields(const OrderRequest& request, std::string_view time_in_force, const OrderProfile& profile) {
    json::Object order;
    order.set("symbol", symbol_text(request.symbol));
    order.set("side", side_text(request.side));
    const std::string_view type = order_type_text(request.order_type);
    order.set("orderType", type);
    order.set("qty", decimal_text(request.quantity));
    order.set("timeInForce", time_in_force);
    if (request.price) order.set("price", decimal_text(*request.price));
    if (request.client_order_id) order.set("orderLinkId", *request.client_order_id);
    if (request.reduce_only) order.set("reduceOnly", true);
    if (!profile.spot() && profile.hedge_mode) order.set("positionIdx", position_idx(request.side, request.reduce_only));
    if (auto smp = smp_text(request.stp)) order.set("smpType", *smp);
    // Our quantities are base amounts; without this the venue reads a spot
    // market buy's qty as quote ("Place Order": order by value by default).
    if (profile.spot() && type == "Market") order.set("marketUnit", "baseCoin");
    return order;
}

Result<OrderType> parse_order_type(std::string_view text) {
    if (text == "Market") return OrderType::Market;
    if (text == "Limit") return OrderType::Limit;
    return fail(ExchangeError::deserialization(fmt::format(kUnknownOrderType, text)));
}

// The venue spells Cancelled with two l, PartiallyFilledCanceled with one.
Result<OrderStatus> parse_status(std::string_view text) {
    static constexpr std::pair<std::string_view, OrderStatus> kStatuses[] = {
        {"New", OrderStatus::New},
        {"PartiallyFilled", OrderStatus::PartiallyFilled},
        {"Filled", OrderStatus::Filled},
        {"Cancelled", OrderStatus::Canceled},
        {"PartiallyFilledCanceled", OrderStatus::Canceled},
        {"Rejected", OrderStatus::Rejected},
        {"Untriggered", OrderStatus::New},
        {"Triggered", OrderStatus::New},
        {"Deactivated", OrderStatus::Canceled},
    };
    for (const auto& [venue, status] : kStatuses) {
        if (venue == text) return status;
    }
    return fail(ExchangeError::deserialization(fmt::format(kUnknownStatus, text)));
}

// Trimmed text, or absent when it stands for no value.
std::optional<std::string_view> amount_text(std::string_view text) {
    const std::string_view trimmed = trim_whitespace(text);
    if (trimmed.empty() || trimmed == "null") return std::nullopt;
    return trimmed;
}

}  // namespace

std::string_view side_text(Side side) { return side == Side::Buy ? "Buy" : "Sell"; }

Result<Side> parse_side(std::string_view text) {
    if (text == "Buy") return Side::Buy;
    if (text == "Sell") return Side::Sell;
    return fail(ExchangeError::deserialization(fmt::format(kUnknownSide, text)));
}

bool is_stop(OrderType type) { return type == OrderType::StopMarket || type == OrderType::StopLimit; }

Result<std::string_view> time_in_force_text(const OrderRequest& request) {
    if (request.post_only) {
        if (request.time_in_force != TimeInForce::Gtc) {
            return fail(unsupported_on_order_path(kVenue, kPostOnlyWithTif, kPostOnlyWithTifReason));
        }
        return std::string_view("PostOnly");
    }
    switch (request.time_in_force) {
        case TimeInForce::Gtc: return std::string_view("GTC");
        case TimeInForce::Ioc: return std::string_view("IOC");
        case TimeInForce::Fok: return std::string_view("FOK");
    }
    return std::string_view("GTC");
}

Result<std::string_view> check_order(const OrderRequest& request, const OrderProfile& profile) {
    if (profile.spot() && request.reduce_only) return fail(reduce_only_on_spot(kVenue));
    if (auto values = check_order_values(request); !values) return fail(std::move(values.error()));
    return time_in_force_text(request);
}

ExchangeError stop_orders_refused() { return trigger_not_on_path(kVenue); }

Result<std::vector<std::string_view>> check_batch(std::span<const OrderRequest> requests,
                                                  const OrderProfile& profile) {
    const auto any = [&](auto predicate) { return std::any_of(requests.begin(), requests.end(), predicate); };
    if (any([](const OrderRequest& r) { return is_stop(r.order_type); })) return fail(stop_orders_refused());
    if (profile.spot() && any([](const OrderRequest& r) { return r.reduce_only; })) {
        return fail(reduce_only_on_spot(kVenue));
    }
    std::vector<std::string_view> time_in_force;
    time_in_force.reserve(requests.size());
    for (const OrderRequest& request : requests) {
        auto text = time_in_force_text(request);
        if (!text) return fail(std::move(text.error()));
        time_in_force.push_back(*text);
    }
    return time_in_force;
}

json::Object order_body(const OrderRequest& request, std::string_view time_in_force, const OrderProfile& profile) {
    json::Object body = order_fields(request, time_in_force, profile);
    body.set("category", profile.category);
    if (is_stop(request.order_type)) {
        // A stop order is the plain type with a trigger; check_order made
        // sure the stop price is there.
        body.set("triggerPrice", decimal_text(request.stop_price.value_or(Decimal())));
        body.set("triggerDirection", request.side == Side::Buy ? 1 : 2);
        if (profile.spot()) body.set("orderFilter", "StopOrder");
    }
    return body;
}

json::Object batch_leg(const OrderRequest& request, std::string_view time_in_force, const OrderProfile& profile) {
    return order_fields(request, time_in_force, profile);
}

Order order_from_create(const OrderRequest& request, const CreateResult& created) {
    std::optional<std::string> client_order_id;
    if (!created.orderLinkId.empty()) client_order_id = created.orderLinkId;
    return placed_order(request, created.orderId, std::move(client_order_id));
}

std::vector<BatchLeg> batch_outcomes(std::span<const OrderRequest> requests, const BatchCreateResult& created,
                                     const LegOutcomes& outcomes) {
    // Surplus entries have no request to stand for.
    const std::span<const CreateResult> entries(created.list.data(), std::min(created.list.size(), requests.size()));
    return batch_legs(requests.size(), entries, [&](const CreateResult& entry) -> BatchLeg {
        const std::size_t i = static_cast<std::size_t>(&entry - entries.data());
        if (i < outcomes.list.size() && outcomes.list[i].code != 0) {
            const LegOutcome& refused = outcomes.list[i];
            return fail(ExchangeError::order_rejected(fmt::format("{}", refused.code), refused.msg));
        }
        if (entry.orderId.empty()) {
            return fail(ExchangeError::order_rejected(std::string(kBatchRejectedCode), std::string(kBatchRejectedMessage)));
        }
        return order_from_create(requests[i], entry);
    });
}

Result<void> check_cancel_outcomes(std::span<const std::string> order_ids, const LegOutcomes& outcomes) {
    return batch_cancel_outcome(order_ids, std::span<const LegOutcome>(outcomes.list),
                                [](const LegOutcome& leg) -> std::optional<VenueRefusal> {
                                    if (leg.code == 0) return std::nullopt;
                                    return VenueRefusal{fmt::format("{}", leg.code), leg.msg};
                                });
}

Result<Order> order_from_raw(Symbol symbol, const RawOrder& raw) {
    Order order;
    order.id = raw.orderId;
    if (!raw.orderLinkId.empty()) order.client_order_id = raw.orderLinkId;
    order.symbol = std::move(symbol);
    auto side = parse_side(raw.side);
    if (!side) return fail(std::move(side.error()));
    order.side = *side;
    auto type = parse_order_type(raw.orderType);
    if (!type) return fail(std::move(type.error()));
    order.order_type = *type;
    auto status = parse_status(raw.orderStatus);
    if (!status) return fail(std::move(status.error()));
    order.status = *status;
    auto quantity = parse_decimal(raw.qty);
    if (!quantity) return fail(std::move(quantity.error()));
    order.quantity = *quantity;
    order.filled_quantity = decimal_or_zero(raw.cumExecQty);
    order.price = positive_decimal(raw.price);
    order.average_price = positive_decimal(raw.avgPrice);
    return order;
}

Decimal decimal_or_zero(std::string_view text) {
    const auto amount = amount_text(text);
    if (!amount) return Decimal();
    return parse_decimal(*amount).value_or(Decimal());
}

std::optional<Decimal> positive_decimal(std::string_view text) {
    const auto amount = amount_text(text);
    if (!amount) return std::nullopt;
    auto value = parse_decimal(*amount);
    if (!value || !value->is_positive()) return std::nullopt;
    return *value;
}

}  // namespace tolvan::bybit
