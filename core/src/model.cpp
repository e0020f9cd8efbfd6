#include "model.hpp"

#include <cstring>

#include "utf8.hpp"

namespace tolvan {
namespace {

// Overwrites a string's whole buffer, its terminator and spare capacity
// included. The volatile stores keep the compiler from dropping the writes.
void wipe_string(std::string& s) noexcept {
    volatile char* p = s.data();
    const std::size_t n = s.capacity() + 1;
    for (std::size_t i = 0; i < n; ++i) p[i] = 0;
    s.clear();
}

}  // namespace

Symbol Symbol::make(std::string_view base, std::string_view quote) {
    return Symbol{ascii_upper(base), ascii_upper(quote)};
}

Result<Symbol> Symbol::parse(std::string_view text) {
    const auto pos = text.find_first_of("/-");
    if (pos == std::string_view::npos || pos == 0 || pos + 1 == text.size()) {
        return fail(ExchangeError::invalid_symbol(std::string(text)));
    }
    return make(text.substr(0, pos), text.substr(pos + 1));
}

std::string Symbol::to_string() const {
    std::string out;
    out.reserve(base.size() + 1 + quote.size());
    out.append(base).push_back('/');
    out.append(quote);
    return out;
}

std::string_view variant_name(Side v) {
    switch (v) {
        case Side::Buy: return "Buy";
        case Side::Sell: return "Sell";
    }
    return {};
}
std::string_view variant_name(OrderType v) {
    switch (v) {
        case OrderType::Market: return "Market";
        case OrderType::Limit: return "Limit";
        case OrderType::StopMarket: return "StopMarket";
        case OrderType::StopLimit: return "StopLimit";
    }
    return {};
}
std::string_view variant_name(OrderStatus v) {
    switch (v) {
        case OrderStatus::New: return "New";
        case OrderStatus::PartiallyFilled: return "PartiallyFilled";
        case OrderStatus::Filled: return "Filled";
        case OrderStatus::Canceled: return "Canceled";
        case OrderStatus::Rejected: return "Rejected";
        case OrderStatus::Expired: return "Expired";
    }
    return {};
}
std::string_view variant_name(TimeInForce v) {
    switch (v) {
        case TimeInForce::Gtc: return "Gtc";
        case TimeInForce::Ioc: return "Ioc";
        case TimeInForce::Fok: return "Fok";
    }
    return {};
}
std::string_view variant_name(SelfTradePrevention v) {
    switch (v) {
        case SelfTradePrevention::None: return "None";
        case SelfTradePrevention::ExpireMaker: return "ExpireMaker";
        case SelfTradePrevention::ExpireTaker: return "ExpireTaker";
        case SelfTradePrevention::ExpireBoth: return "ExpireBoth";
    }
    return {};
}
std::string_view variant_name(MarketKind v) {
    switch (v) {
        case MarketKind::Spot: return "Spot";
        case MarketKind::UsdMFutures: return "UsdMFutures";
        case MarketKind::CoinMFutures: return "CoinMFutures";
        case MarketKind::Margin: return "Margin";
    }
    return {};
}
std::string_view variant_name(MarginMode v) {
    switch (v) {
        case MarginMode::Cross: return "Cross";
        case MarginMode::Isolated: return "Isolated";
    }
    return {};
}
std::string_view variant_name(PositionMode v) {
    switch (v) {
        case PositionMode::OneWay: return "OneWay";
        case PositionMode::Hedge: return "Hedge";
    }
    return {};
}
std::string_view variant_name(PositionSide v) {
    switch (v) {
        case PositionSide::Long: return "Long";
        case PositionSide::Short: return "Short";
    }
    return {};
}

std::optional<Decimal> OrderBookSnapshot::mid_price() const {
    if (bids.empty() || asks.empty()) return std::nullopt;
    // A sum beyond the decimal's range cannot come from real prices; the mid
    // price is then simply absent.
    auto sum = bids.front().price.checked_add(asks.front().price);
    if (!sum) return std::nullopt;
    return sum->checked_div(Decimal::from_u64(2));
}

SecretText::SecretText(SecretText&& other) noexcept : text_(other.text_) { other.wipe(); }

SecretText& SecretText::operator=(const SecretText& other) {
    if (this != &other) {
        wipe();
        text_ = other.text_;
    }
    return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe();
        text_ = other.text_;
        other.wipe();
    }
    return *this;
}

void SecretText::wipe() noexcept { wipe_string(text_); }

namespace {

constexpr FixedText kLimitWithoutPrice = "limit order requires a price";
constexpr FixedText kPriceNotPositive = "price must be positive";
constexpr FixedText kStopWithoutStopPrice = "stop order requires a stop price";
constexpr FixedText kOcoPricesNotPositive = "OCO prices must be positive";
constexpr FixedText kStopLimitNotPositive = "stop limit price must be positive";

}  // namespace

Result<void> check_order_values(const OrderRequest& request) {
    if (!request.quantity.is_positive()) return fail(ExchangeError::invalid_order(kQuantityNotPositive));
    const OrderType type = request.order_type;
    if (type == OrderType::Limit || type == OrderType::StopLimit) {
        if (!request.price) return fail(ExchangeError::invalid_order(kLimitWithoutPrice));
        if (!request.price->is_positive()) return fail(ExchangeError::invalid_order(kPriceNotPositive));
    }
    if ((type == OrderType::StopMarket || type == OrderType::StopLimit) && !request.stop_price) {
        return fail(ExchangeError::invalid_order(kStopWithoutStopPrice));
    }
    return {};
}

Result<void> check_oco_values(const OcoRequest& request) {
    if (!request.quantity.is_positive()) return fail(ExchangeError::invalid_order(kQuantityNotPositive));
    if (!request.price.is_positive() || !request.stop_price.is_positive()) {
        return fail(ExchangeError::invalid_order(kOcoPricesNotPositive));
    }
    if (request.stop_limit_price && !request.stop_limit_price->is_positive()) {
        return fail(ExchangeError::invalid_order(kStopLimitNotPositive));
    }
    return {};
}

}  // namespace tolvan
