#include "exchanges/binance/records.hpp"

namespace tolvan::binance {

Result<RawOrder> raw_order_from_value(json::Value&& value) {
    return json::to_result(json::from_value<RawOrder>(std::move(value)));
}

Result<RawAlgoOrder> raw_algo_order_from_value(json::Value&& value) {
    return json::to_result(json::from_value<RawAlgoOrder>(std::move(value)));
}

}  // namespace tolvan::binance
