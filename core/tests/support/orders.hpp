// Order requests as the order suites write them: BTC/USDT by default, amounts
// as decimal texts, and a copy with one change.
#pragma once

#include <string_view>

#include "decimal.hpp"
#include "model.hpp"

namespace tolvan::testing {

inline OrderRequest order_request(OrderType type, std::string_view quantity, Side side = Side::Buy) {
    OrderRequest r;
    r.symbol = Symbol::make("BTC", "USDT");
    r.side = side;
    r.order_type = type;
    r.quantity = Decimal::parse(quantity).value();
    return r;
}

inline OrderRequest limit(std::string_view quantity, std::string_view price, Side side = Side::Buy) {
    OrderRequest r = order_request(OrderType::Limit, quantity, side);
    r.price = Decimal::parse(price).value();
    return r;
}

inline OrderRequest market(std::string_view quantity, Side side = Side::Buy) {
    return order_request(OrderType::Market, quantity, side);
}

template <class F>
OrderRequest with(OrderRequest r, F change) {
    change(r);
    return r;
}

}  // namespace tolvan::testing
