// Readable GoogleTest output for the order results venue suites compare.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "error.hpp"
#include "model.hpp"
#include "support/fakes.hpp"

namespace tolvan {

// Readable failures for the order results these suites compare.
inline void PrintTo(const Order& o, std::ostream* out) {
    *out << "Order{id " << o.id << ", client " << o.client_order_id.value_or("-") << ", " << o.symbol.to_string()
         << ", " << variant_name(o.side) << ", " << variant_name(o.order_type) << ", " << variant_name(o.status)
         << ", qty " << o.quantity.to_string() << ", filled " << o.filled_quantity.to_string() << ", price "
         << (o.price ? o.price->to_string() : "-") << ", avg " << (o.average_price ? o.average_price->to_string() : "-")
         << "}";
}
template <class T>
void PrintTo(const Result<T>& result, std::ostream* out) {
    if (result) {
        ::testing::internal::UniversalPrint(*result, out);
    } else {
        PrintTo(result.error(), out);
    }
}
inline void PrintTo(const Result<void>& result, std::ostream* out) {
    if (result) {
        *out << "success";
    } else {
        PrintTo(result.error(), out);
    }
}

}  // namespace tolvan

