#include "paper.hpp"

#include <fmt/format.h>

#include <array>


namespace tolvan {
namespace {

using Rows = std::map<std::string, Balance, std::less<>>;

constexpr FixedText kOnlyMarketAndLimit = "paper exchange supports only market and limit orders";
constexpr FixedText kAmountOutOfRange = "amount out of range";
constexpr const char* kNoHistory =
    "paper exchange has no historical data; pair it with a live or replay feed";
constexpr const char* kNoDepth = "paper exchange has no depth feed; pair it with a live or replay feed";
constexpr const char* kPostOnlyCode = "post_only";
constexpr const char* kPostOnlyMessage = "post-only order would take liquidity";

ExchangeError no_price(const Symbol& symbol) {
    return ExchangeError::not_found(fmt::format("no paper price set for {}", symbol.to_string()));
}

ExchangeError out_of_range() { return ExchangeError::invalid_order(kAmountOutOfRange); }

std::optional<Decimal> bps_to_fraction(const Decimal& bps) {
    return bps.checked_div(Decimal::from_u64(10000));
}

bool is_stop(OrderType type) {
    return type == OrderType::StopMarket || type == OrderType::StopLimit;
}

// Steps that need nothing but the request itself.
std::optional<ExchangeError> check_request(const OrderRequest& request) {
    if (auto checked = check_order_values(request); !checked) return std::move(checked.error());
    if (is_stop(request.order_type)) return ExchangeError::invalid_order(kOnlyMarketAndLimit);
    return std::nullopt;
}

// New values of the rows an operation touches, written back only once every
// value is known to fit, so a refusal at any point leaves the account as it
// was. Two slots: an order touches its base and quote rows, which are one
// row when both codes are the same.
class Draft {
public:
    explicit Draft(const Rows& rows) : rows_(rows) {}

    // The staged row of that asset: the stored one, or zeros when absent.
    Balance& row(const std::string& asset) {
        for (std::size_t i = 0; i < count_; ++i) {
            if (staged_[i].asset == asset) return staged_[i];
        }
        if (count_ == staged_.size()) throw BrokenInvariant("balance draft holds two rows at most");
        Balance& slot = staged_[count_++];
        if (const auto it = rows_.find(asset); it != rows_.end()) {
            slot = it->second;
        } else {
            slot = Balance{asset, Decimal(), Decimal()};
        }
        return slot;
    }

    void commit(Rows& rows) {
        for (std::size_t i = 0; i < count_; ++i) {
            if (const auto it = rows.find(staged_[i].asset); it != rows.end()) {
                it->second = std::move(staged_[i]);
            } else {
                std::string key = staged_[i].asset;
                rows.emplace(std::move(key), std::move(staged_[i]));
            }
        }
        count_ = 0;
    }

private:
    const Rows& rows_;
    std::array<Balance, 2> staged_;
    std::size_t count_ = 0;
};

// Moves an amount between a row's two sides; false when either sum leaves
// the decimal's range (the row is then unchanged).
bool shift(Balance& row, const Decimal& amount, bool to_locked) {
    auto free = to_locked ? row.free.checked_sub(amount) : row.free.checked_add(amount);
    auto locked = to_locked ? row.locked.checked_add(amount) : row.locked.checked_sub(amount);
    if (!free || !locked) return false;
    row.free = *free;
    row.locked = *locked;
    return true;
}

bool add_free(Balance& row, const Decimal& amount) {
    auto free = row.free.checked_add(amount);
    if (!free) return false;
    row.free = *free;
    return true;
}

bool sub_free(Balance& row, const Decimal& amount) {
    auto free = row.free.checked_sub(amount);
    if (!free) return false;
    row.free = *free;
    return true;
}

std::vector<Balance> snapshot(const Rows& rows) {
    std::vector<Balance> out;
    out.reserve(rows.size());
    for (const auto& [asset, row] : rows) out.push_back(row);
    return out;
}

}  // namespace

Result<void> PaperAccount::with_balance(std::string_view asset, const Decimal& amount) {
    auto it = balances_.find(asset);
    const Decimal current = it == balances_.end() ? Decimal() : it->second.free;
    auto sum = current.checked_add(amount);
    if (!sum) return fail(out_of_range());
    if (it == balances_.end()) {
        it = balances_.emplace(std::string(asset), Balance{std::string(asset), Decimal(), Decimal()}).first;
    }
    it->second.free = *sum;
    return {};
}

void PaperAccount::set_price(const Symbol& symbol, const Decimal& price) {
    // Look up first: replays set a mark per event, and the common case
    // (a known market) then copies no symbol.
    if (auto it = marks_.find(symbol); it != marks_.end()) {
        it->second = price;
    } else {
        marks_.emplace(symbol, price);
    }
}

Result<Ticker> PaperAccount::ticker(const Symbol& symbol) {
    const auto it = marks_.find(symbol);
    if (it == marks_.end()) return fail(no_price(symbol));
    return Ticker{symbol, it->second, it->second, it->second, Decimal(), 0};
}

Result<std::vector<Candle>> PaperAccount::klines(const Symbol&, std::string_view, std::uint32_t) {
    return fail(ExchangeError::unsupported(kNoHistory));
}

Result<OrderBookSnapshot> PaperAccount::order_book(const Symbol&, std::uint32_t) {
    return fail(ExchangeError::unsupported(kNoDepth));
}

Result<void> PaperAccount::subscribe_trades(const Symbol&) { return {}; }
Result<void> PaperAccount::subscribe_book(const Symbol&) { return {}; }
Result<void> PaperAccount::subscribe_ticker(const Symbol&) { return {}; }

std::vector<Event> PaperAccount::poll_events() {
    std::vector<Event> out;
    if (events_.empty()) return out;
    out.reserve(events_.size());
    for (auto& event : events_) out.push_back(std::move(event));
    events_.clear();
    return out;
}

Result<Order> PaperAccount::place_order(const OrderRequest& request) {
    if (auto error = check_request(request)) return fail(std::move(*error));
    const auto mark_it = marks_.find(request.symbol);
    if (mark_it == marks_.end()) return fail(no_price(request.symbol));
    const Decimal mark = mark_it->second;
    const bool buy = request.side == Side::Buy;

    Draft draft(balances_);
    Order order{{}, request.client_order_id, request.symbol, request.side, request.order_type,
                OrderStatus::New, request.quantity, Decimal(), request.price, std::nullopt};

    const bool crosses = request.order_type != OrderType::Limit ||
                         (buy ? *request.price >= mark : *request.price <= mark);
    if (!crosses) {
        // Resting: the reserve leaves free funds until the order is cancelled.
        const auto reserve =
            buy ? request.quantity.checked_mul(*request.price) : std::optional(request.quantity);
        if (!reserve) return fail(out_of_range());
        Balance& row = draft.row(buy ? request.symbol.quote : request.symbol.base);
        if (row.free < *reserve) return fail(ExchangeError::insufficient_balance());
        if (!shift(row, *reserve, true)) return fail(out_of_range());
        draft.commit(balances_);
        return accept(std::move(order), false);
    }

    if (request.post_only) {
        return fail(ExchangeError::order_rejected(kPostOnlyCode, kPostOnlyMessage));
    }
    const auto slippage = bps_to_fraction(slippage_bps_);
    const auto fee_rate = bps_to_fraction(taker_bps_);
    if (!slippage || !fee_rate) return fail(out_of_range());
    const Decimal one = Decimal::from_u64(1);
    const auto factor = buy ? one.checked_add(*slippage) : one.checked_sub(*slippage);
    if (!factor) return fail(out_of_range());
    const auto fill_price = mark.checked_mul(*factor);
    if (!fill_price) return fail(out_of_range());
    const auto notional = request.quantity.checked_mul(*fill_price);
    if (!notional) return fail(out_of_range());
    const auto fee = notional->checked_mul(*fee_rate);
    if (!fee) return fail(out_of_range());

    if (buy) {
        const auto cost = notional->checked_add(*fee);
        if (!cost) return fail(out_of_range());
        Balance& quote = draft.row(request.symbol.quote);
        if (quote.free < *cost) return fail(ExchangeError::insufficient_balance());
        if (!sub_free(quote, *cost)) return fail(out_of_range());
        if (!add_free(draft.row(request.symbol.base), request.quantity)) return fail(out_of_range());
    } else {
        Balance& base = draft.row(request.symbol.base);
        if (base.free < request.quantity) return fail(ExchangeError::insufficient_balance());
        const auto proceeds = notional->checked_sub(*fee);
        if (!proceeds) return fail(out_of_range());
        if (!sub_free(base, request.quantity)) return fail(out_of_range());
        if (!add_free(draft.row(request.symbol.quote), *proceeds)) return fail(out_of_range());
    }
    draft.commit(balances_);
    order.status = OrderStatus::Filled;
    order.filled_quantity = request.quantity;
    order.average_price = *fill_price;
    return accept(std::move(order), true);
}

const Order& PaperAccount::accept(Order order, bool balance_update) {
    order.id = fmt::format("paper-{}", ++order_counter_);
    std::string key = order.id;
    const Order& stored = orders_.emplace(std::move(key), std::move(order)).first->second;
    events_.emplace_back(stored);
    if (balance_update) events_.emplace_back(snapshot(balances_));
    return stored;
}

Result<void> PaperAccount::cancel_order(const Symbol&, std::string_view order_id) {
    const auto it = orders_.find(order_id);
    if (it == orders_.end() || !is_open(it->second.status)) {
        return fail(ExchangeError::not_found(fmt::format("no open paper order {}", order_id)));
    }
    Order& order = it->second;
    const bool buy = order.side == Side::Buy;
    const auto release =
        buy ? order.quantity.checked_mul(order.price.value_or(Decimal())) : std::optional(order.quantity);
    Draft draft(balances_);
    // The reserve fitted when the order rested, but free funds may have grown
    // since; an overflowing release keeps the order open with its funds locked.
    if (!release || !shift(draft.row(buy ? order.symbol.quote : order.symbol.base), *release, false)) {
        return fail(out_of_range());
    }
    draft.commit(balances_);
    order.status = OrderStatus::Canceled;
    events_.emplace_back(order);
    events_.emplace_back(snapshot(balances_));
    return {};
}

Result<Order> PaperAccount::query_order(const Symbol&, std::string_view order_id) {
    const auto it = orders_.find(order_id);
    if (it == orders_.end()) {
        return fail(ExchangeError::not_found(fmt::format("no paper order {}", order_id)));
    }
    return it->second;
}

Result<std::vector<Order>> PaperAccount::open_orders(const std::optional<Symbol>& symbol) {
    std::vector<Order> out;
    for (const auto& [id, order] : orders_) {
        if (is_open(order.status) && (!symbol || order.symbol == *symbol)) out.push_back(order);
    }
    return out;
}

Result<std::vector<Balance>> PaperAccount::balances() { return snapshot(balances_); }

}  // namespace tolvan
