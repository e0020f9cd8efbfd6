// Readable GoogleTest output for the orders venue suites compare.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "error.hpp"
#include "model.hpp"
#include "support/fakes.hpp"

namespace tolvan {

inline void PrintTo(const Order& o, std::ostream* out) {
    *out << "Order{id " << o.id << ", client " << o.client_order_id.value_or("-") << ", " << o.symbol.to_string()
         << ", " << variant_name(o.side) << ", " << variant_name(o.order_type) << ", " << variant_name(o.status)
         << ", qty " << o.quantity.to_string() << ", filled " << o.filled_quantity.to_string() << ", price "
         << (o.price ? o.price->to_string() : "-") << ", avg " << (o.average_price ? o.average_price->to_string() : "-")
         << "}";
}
}  // namespace tolvan

