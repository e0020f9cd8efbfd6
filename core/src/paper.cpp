#include "paper.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace tolvan {
namespace {

constexpr FixedText kOnlyMarketAndLimit = "paper exchange supports only market and limit orders";
constexpr FixedText kAmountOutOfRange = "amount out of range";
constexpr const char* kNoHistory =
    "paper exchange has no historical data; pair it with a live or replay feed";
constexpr const char* kNoDepth = "paper exchange has no depth feed; pair it with a live or replay feed";
constexpr const char* kPostOnlyCode = "post_only";
constexpr const char* kPostOnlyMessage = "post-only order would take liquidity";
constexpr std::string_view kIdPrefix = "paper-";

ExchangeError no_price(const Symbol& symbol) {
    return ExchangeError::not_found(fmt::format("no paper price set for {}", symbol.to_string()));
}

ExchangeError out_of_range() { return ExchangeError::invalid_order(kAmountOutOfRange); }

// A fill at a mark of zero or below would hand out money for nothing.
constexpr FixedText kMarkNotPositive = "paper price for {} is not positive";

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

// The digits of an order number; ids are the prefix and these.
struct Digits {
    char text[20];
    std::size_t size;
    explicit Digits(std::uint64_t n) {
        size = static_cast<std::size_t>(std::to_chars(text, text + sizeof text, n).ptr - text);
    }
    std::string_view view() const { return {text, size}; }
};

std::string id_text(std::uint64_t index) {
    const Digits digits(index + 1);
    std::string id;
    id.reserve(kIdPrefix.size() + digits.size);
    id.append(kIdPrefix).append(digits.view());
    return id;
}

// Moves an amount between a row's two sides; false when either sum leaves
// the decimal's range (the row is then unchanged).
template <class Row>
bool shift(Row& row, const Decimal& amount, bool to_locked) {
    auto free = to_locked ? row.free.checked_sub(amount) : row.free.checked_add(amount);
    auto locked = to_locked ? row.locked.checked_add(amount) : row.locked.checked_sub(amount);
    if (!free || !locked) return false;
    row.free = *free;
    row.locked = *locked;
    return true;
}

template <class Row>
bool add_free(Row& row, const Decimal& amount) {
    auto free = row.free.checked_add(amount);
    if (!free) return false;
    row.free = *free;
    return true;
}

template <class Row>
bool sub_free(Row& row, const Decimal& amount) {
    auto free = row.free.checked_sub(amount);
    if (!free) return false;
    row.free = *free;
    return true;
}

}  // namespace

// New values of the rows an operation touches, written back only once every
// value is known to fit, so a refusal at any point leaves the account as it
// was. Two slots: an order touches its base and quote rows, which are one
// row when both codes are the same.
class BalanceDraft {
public:
    struct Staged {
        std::string_view asset;
        std::optional<std::size_t> row;  // absent: a new row
        Decimal free;
        Decimal locked;
    };

    explicit BalanceDraft(PaperAccount& account) : account_(account) {}

    // The staged row of that asset: the stored one, or zeros when absent.
    Staged& row(std::string_view asset) { return row(asset, [&] { return account_.find_row(asset); }); }
    // The same, for an asset whose row position is known.
    Staged& row(std::string_view asset, std::optional<std::size_t> position) {
        return row(asset, [&] { return position; });
    }

    template <class Find>
    Staged& row(std::string_view asset, Find find) {
        for (std::size_t i = 0; i < count_; ++i) {
            if (staged_[i].asset == asset) return staged_[i];
        }
        if (count_ == staged_.size()) throw BrokenInvariant("balance draft holds two rows at most");
        Staged& slot = staged_[count_++];
        slot.asset = asset;
        slot.row = find();
        if (slot.row) {
            const auto& stored = account_.rows_[*slot.row];
            slot.free = stored.free;
            slot.locked = stored.locked;
        } else {
            slot.free = Decimal();
            slot.locked = Decimal();
        }
        return slot;
    }

    void commit() {
        // Values first: a new row shifts the positions of the rows after it.
        for (std::size_t i = 0; i < count_; ++i) {
            if (!staged_[i].row) continue;
            auto& stored = account_.rows_[*staged_[i].row];
            stored.free = staged_[i].free;
            stored.locked = staged_[i].locked;
        }
        for (std::size_t i = 0; i < count_; ++i) {
            if (staged_[i].row) continue;
            const std::string_view asset = staged_[i].asset;
            const auto at = std::lower_bound(
                account_.rows_.begin(), account_.rows_.end(), asset,
                [&](const PaperAccount::Row& r, std::string_view a) { return account_.asset_names_[r.asset] < a; });
            const auto id = static_cast<std::uint32_t>(account_.asset_names_.size());
            account_.asset_names_.emplace_back(asset);
            account_.rows_.insert(at, PaperAccount::Row{id, staged_[i].free, staged_[i].locked});
            ++account_.rows_added_;
        }
        count_ = 0;
    }

private:
    PaperAccount& account_;
    std::array<Staged, 2> staged_;
    std::size_t count_ = 0;
};


bool PaperAccount::IdTextOrder::operator()(std::uint64_t a, std::uint64_t b) const {
    // Same prefix, so the ids compare as their number texts.
    return Digits(a + 1).view() < Digits(b + 1).view();
}

void PaperAccount::set_taker_bps(Decimal bps) {
    taker_bps_ = bps;
    fee_rate_ = bps_to_fraction(bps);
}

void PaperAccount::set_slippage_bps(Decimal bps) {
    slippage_bps_ = bps;
    const auto slippage = bps_to_fraction(bps);
    const Decimal one = Decimal::from_u64(1);
    buy_factor_ = slippage ? one.checked_add(*slippage) : std::nullopt;
    sell_factor_ = slippage ? one.checked_sub(*slippage) : std::nullopt;
}

Result<void> PaperAccount::with_balance(std::string_view asset, const Decimal& amount) {
    BalanceDraft draft(*this);
    if (!add_free(draft.row(asset), amount)) return fail(out_of_range());
    draft.commit();
    return {};
}

std::optional<std::size_t> PaperAccount::find_row(std::string_view asset) const {
    const auto at = std::lower_bound(rows_.begin(), rows_.end(), asset,
                                     [&](const Row& r, std::string_view a) { return asset_names_[r.asset] < a; });
    if (at == rows_.end() || asset_names_[at->asset] != asset) return std::nullopt;
    return static_cast<std::size_t>(at - rows_.begin());
}

std::optional<std::uint32_t> PaperAccount::find_market(const Symbol& symbol) const {
    // Most calls name the market of the call before.
    if (last_market_ < markets_.size() && markets_[last_market_].symbol == symbol) return last_market_;
    const auto it = market_index_.find(symbol);
    if (it == market_index_.end()) return std::nullopt;
    last_market_ = it->second;
    return it->second;
}

void PaperAccount::set_price(const Symbol& symbol, const Decimal& price) {
    if (const auto market = find_market(symbol)) {
        markets_[*market].mark = price;
        return;
    }
    const auto index = static_cast<std::uint32_t>(markets_.size());
    markets_.push_back(Market{symbol, price, std::nullopt, std::nullopt, UINT64_MAX});
    market_index_.emplace(symbol, index);
    last_market_ = index;
}

const PaperAccount::Market& PaperAccount::with_rows(std::uint32_t market) {
    Market& m = markets_[market];
    if (m.rows_seen != rows_added_) {
        m.base_row = find_row(m.symbol.base);
        m.quote_row = find_row(m.symbol.quote);
        m.rows_seen = rows_added_;
    }
    return m;
}

Result<Ticker> PaperAccount::ticker(const Symbol& symbol) {
    const auto market = find_market(symbol);
    if (!market) return fail(no_price(symbol));
    const Decimal mark = markets_[*market].mark;
    return Ticker{symbol, mark, mark, mark, Decimal(), 0};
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
    drain_events(out);
    return out;
}

void PaperAccount::drain_events(std::vector<Event>& out) {
    if (queued_.empty()) return;
    out.reserve(out.size() + queued_.size());
    for (const Queued& q : queued_) {
        if (q.is_order) {
            out.emplace_back(to_order(q.order, q.status));
        } else {
            std::vector<Balance> rows;
            rows.reserve(q.count);
            for (std::size_t i = 0; i < q.count; ++i) rows.push_back(to_balance(balance_copies_[q.first + i]));
            out.emplace_back(std::move(rows));
        }
    }
    // The buffers keep their room for the next events.
    queued_.clear();
    balance_copies_.clear();
}

Order PaperAccount::to_order(std::uint64_t index, OrderStatus status) const {
    const StoredOrder& o = orders_[index];
    return Order{id_text(index),
                 o.client_order_id == kNoClientId ? std::nullopt
                                                  : std::optional<std::string>(client_order_ids_[o.client_order_id]),
                 markets_[o.market].symbol,
                 o.side,
                 o.order_type,
                 status,
                 o.quantity,
                 status == OrderStatus::Filled ? o.quantity : Decimal(),
                 o.has_price ? std::optional(o.price) : std::nullopt,
                 o.has_average_price ? std::optional(o.average_price) : std::nullopt};
}

Result<Order> PaperAccount::place_order(const OrderRequest& request) {
    if (auto error = check_request(request)) return fail(std::move(*error));
    const auto market = find_market(request.symbol);
    if (!market) return fail(no_price(request.symbol));
    const Market& rows = with_rows(*market);
    const Decimal mark = rows.mark;
    const bool buy = request.side == Side::Buy;

    BalanceDraft draft(*this);
    const auto base_row = [&]() -> auto& { return draft.row(request.symbol.base, rows.base_row); };
    const auto quote_row = [&]() -> auto& { return draft.row(request.symbol.quote, rows.quote_row); };
    StoredOrder order;
    order.quantity = request.quantity;
    order.market = *market;
    order.side = request.side;
    order.order_type = request.order_type;
    order.has_price = request.price.has_value();
    if (order.has_price) order.price = *request.price;

    const bool crosses = request.order_type != OrderType::Limit ||
                         (buy ? *request.price >= mark : *request.price <= mark);
    if (!crosses) {
        // Resting: the reserve leaves free funds until the order is cancelled.
        const auto reserve =
            buy ? request.quantity.checked_mul(*request.price) : std::optional(request.quantity);
        if (!reserve) return fail(out_of_range());
        auto& row = buy ? quote_row() : base_row();
        if (row.free < *reserve) return fail(ExchangeError::insufficient_balance());
        if (!shift(row, *reserve, true)) return fail(out_of_range());
        draft.commit();
        order.status = OrderStatus::New;
        return accept(request, order, false);
    }

    if (!mark.is_positive()) {
        return fail(ExchangeError::invalid_order(kMarkNotPositive, request.symbol.to_string()));
    }
    if (request.post_only) {
        return fail(ExchangeError::order_rejected(kPostOnlyCode, kPostOnlyMessage));
    }
    const auto& factor = buy ? buy_factor_ : sell_factor_;
    if (!factor || !fee_rate_) return fail(out_of_range());
    const auto fill_price = mark.checked_mul(*factor);
    if (!fill_price) return fail(out_of_range());
    const auto notional = request.quantity.checked_mul(*fill_price);
    if (!notional) return fail(out_of_range());
    const auto fee = notional->checked_mul(*fee_rate_);
    if (!fee) return fail(out_of_range());

    if (buy) {
        const auto cost = notional->checked_add(*fee);
        if (!cost) return fail(out_of_range());
        auto& quote = quote_row();
        if (quote.free < *cost) return fail(ExchangeError::insufficient_balance());
        if (!sub_free(quote, *cost)) return fail(out_of_range());
        if (!add_free(base_row(), request.quantity)) return fail(out_of_range());
    } else {
        auto& base = base_row();
        if (base.free < request.quantity) return fail(ExchangeError::insufficient_balance());
        const auto proceeds = notional->checked_sub(*fee);
        if (!proceeds) return fail(out_of_range());
        if (!sub_free(base, request.quantity)) return fail(out_of_range());
        if (!add_free(quote_row(), *proceeds)) return fail(out_of_range());
    }
    draft.commit();
    order.status = OrderStatus::Filled;
    order.average_price = *fill_price;
    order.has_average_price = true;
    return accept(request, order, true);
}

Order PaperAccount::accept(const OrderRequest& request, StoredOrder order, bool balance_update) {
    if (request.client_order_id) {
        order.client_order_id = static_cast<std::uint32_t>(client_order_ids_.size());
        client_order_ids_.push_back(*request.client_order_id);
    }
    const std::uint64_t index = orders_.size();
    orders_.push_back(order);
    if (is_open(order.status)) open_.insert(index);
    queued_.push_back(Queued{index, 0, 0, order.status, true});
    if (balance_update) queue_balances();
    return to_order(index, order.status);
}

void PaperAccount::queue_balances() {
    queued_.push_back(Queued{0, balance_copies_.size(),
                             static_cast<std::uint32_t>(rows_.size()), OrderStatus::New, false});
    balance_copies_.insert(balance_copies_.end(), rows_.begin(), rows_.end());
}

std::optional<std::uint64_t> PaperAccount::order_index(std::string_view order_id) const {
    // Only the texts this account hands out name an order: the prefix, then
    // the number without leading zeros.
    if (!order_id.starts_with(kIdPrefix)) return std::nullopt;
    const std::string_view number = order_id.substr(kIdPrefix.size());
    if (number.empty() || number.front() == '0') return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    if (n > orders_.size()) return std::nullopt;
    return n - 1;
}

Result<void> PaperAccount::cancel_order(const Symbol&, std::string_view order_id) {
    const auto index = order_index(order_id);
    if (!index || !is_open(orders_[*index].status)) {
        return fail(ExchangeError::not_found(fmt::format("no open paper order {}", order_id)));
    }
    StoredOrder& order = orders_[*index];
    const bool buy = order.side == Side::Buy;
    const auto release =
        buy ? order.quantity.checked_mul(order.has_price ? order.price : Decimal()) : std::optional(order.quantity);
    const Symbol& symbol = markets_[order.market].symbol;
    BalanceDraft draft(*this);
    // The reserve fitted when the order rested, but free funds may have grown
    // since; an overflowing release keeps the order open with its funds locked.
    if (!release || !shift(draft.row(buy ? symbol.quote : symbol.base), *release, false)) {
        return fail(out_of_range());
    }
    draft.commit();
    order.status = OrderStatus::Canceled;
    open_.erase(*index);
    queued_.push_back(Queued{*index, 0, 0, order.status, true});
    queue_balances();
    return {};
}

Result<Order> PaperAccount::query_order(const Symbol&, std::string_view order_id) {
    const auto index = order_index(order_id);
    if (!index) return fail(ExchangeError::not_found(fmt::format("no paper order {}", order_id)));
    return to_order(*index, orders_[*index].status);
}

Result<std::vector<Order>> PaperAccount::open_orders(const std::optional<Symbol>& symbol) {
    std::vector<Order> out;
    std::optional<std::uint32_t> market;
    if (symbol) {
        // A market without a mark has no orders.
        market = find_market(*symbol);
        if (!market) return out;
    }
    for (const std::uint64_t index : open_) {
        if (!market || orders_[index].market == *market) out.push_back(to_order(index, orders_[index].status));
    }
    return out;
}

Result<std::vector<Balance>> PaperAccount::balances() {
    std::vector<Balance> out;
    out.reserve(rows_.size());
    for (const Row& row : rows_) out.push_back(to_balance(row));
    return out;
}

}  // namespace tolvan
