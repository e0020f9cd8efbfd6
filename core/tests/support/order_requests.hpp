// Order requests on BTC/USDT for the venue suites, built in one line.
#pragma once

#include <optional>
#include <string_view>

#include "decimal.hpp"
#include "model.hpp"

namespace tolvan::testing {

inline OrderRequest order_of(OrderType type, std::string_view quantity,
                             std::optional<std::string_view> price = std::nullopt, Side side = Side::Buy) {
    OrderRequest r;
    r.symbol = Symbol::make("BTC", "USDT");
    r.side = side;
    r.order_type = type;
    r.quantity = Decimal::parse(quantity).value();
    if (price) r.price = Decimal::parse(*price).value();
    return r;
}

inline OrderRequest limit(std::string_view quantity, std::string_view price, Side side = Side::Buy) {
    return order_of(OrderType::Limit, quantity, price, side);
}

inline OrderRequest market(std::string_view quantity, Side side = Side::Buy) {
    return order_of(OrderType::Market, quantity, std::nullopt, side);
}

// `r` as changed by `change` (a lambda taking OrderRequest&).
template <class F>
OrderRequest with(OrderRequest r, F change) {
    change(r);
    return r;
}

}  // namespace tolvan::testing
