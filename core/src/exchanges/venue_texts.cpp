#include "exchanges/venue_texts.hpp"

namespace tolvan {
namespace {

constexpr std::size_t kLongestOrderId = 64;

bool is_order_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

}  // namespace

Result<void> check_order_id(std::string_view id) {
    if (id.empty() || id.size() > kLongestOrderId || !std::all_of(id.begin(), id.end(), is_order_id_char)) {
        return fail(ExchangeError::invalid_order(kOrderIdShape));
    }
    return {};
}

Result<void> check_one_market(std::span<const OrderRequest> requests) {
    for (const OrderRequest& request : requests) {
        if (request.symbol != requests.front().symbol) return fail(ExchangeError::invalid_order(kBatchOneMarket));
    }
    return {};
}

}  // namespace tolvan
