// Offline backends: a paper account filling orders against caller-set marks,
// and a replay account driving those marks from a recorded tape.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "interfaces.hpp"

namespace tolvan {

class BalanceDraft;

class PaperAccount final : public ExchangeClient {
public:
    // All three rates zero.
    PaperAccount() {
        set_taker_bps(Decimal());
        set_slippage_bps(Decimal());
    }

    // Fee and slippage rates in basis points; the maker rate is kept but unused.
    void set_maker_bps(Decimal bps) { maker_bps_ = bps; }
    void set_taker_bps(Decimal bps);
    void set_slippage_bps(Decimal bps);
    Decimal maker_bps() const { return maker_bps_; }
    Decimal taker_bps() const { return taker_bps_; }
    Decimal slippage_bps() const { return slippage_bps_; }

    // Adds to the asset's free amount (creating its row). Fails only when the
    // sum leaves the decimal's range.
    Result<void> with_balance(std::string_view asset, const Decimal& amount);
    // Inserts or replaces the mark of a market; fills nothing.
    void set_price(const Symbol& symbol, const Decimal& price);

    Result<Ticker> ticker(const Symbol& symbol) override;
    Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval,
                                       std::uint32_t limit) override;
    Result<OrderBookSnapshot> order_book(const Symbol& symbol, std::uint32_t depth) override;
    Result<void> subscribe_trades(const Symbol& symbol) override;
    Result<void> subscribe_book(const Symbol& symbol) override;
    Result<void> subscribe_ticker(const Symbol& symbol) override;
    std::vector<Event> poll_events() override;
    // The same events appended to `out`, oldest first.
    void drain_events(std::vector<Event>& out);

    Result<Order> place_order(const OrderRequest& request) override;
    Result<void> cancel_order(const Symbol& symbol, std::string_view order_id) override;
    Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
    Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
    Result<std::vector<Balance>> balances() override;

    std::string_view name() const override { return "paper"; }

private:
    // A balance row; its asset text is asset_names_[asset].
    struct Row {
        std::uint32_t asset;
        Decimal free;
        Decimal locked;
    };

    // A market the account has seen a mark for; orders name their market by
    // its index, so the symbol is stored once.
    struct Market {
        Symbol symbol;
        Decimal mark;
        // Where the base and quote rows stood when rows_added_ was
        // rows_seen; rows only move when one is added.
        std::optional<std::size_t> base_row;
        std::optional<std::size_t> quote_row;
        std::uint64_t rows_seen = UINT64_MAX;
    };
    // The market's base and quote row positions, brought up to date.
    const Market& with_rows(std::uint32_t market);

    // An accepted order; its id is "paper-{index + 1}". A paper order is
    // filled in full at once or never, so its filled quantity is its quantity
    // when Filled and zero otherwise.
    struct StoredOrder {
        Decimal quantity;
        Decimal price;          // when has_price
        Decimal average_price;  // when has_average_price
        std::uint32_t market = 0;
        std::uint32_t client_order_id = kNoClientId;  // index into client_order_ids_
        Side side = Side::Buy;
        OrderType order_type = OrderType::Market;
        OrderStatus status = OrderStatus::New;
        bool has_price = false;
        bool has_average_price = false;
    };
    static constexpr std::uint32_t kNoClientId = UINT32_MAX;

    // A queued event: an order as it stood when queued, or the balance rows
    // from `first` on in balance_copies_, `count` of them.
    struct Queued {
        std::uint64_t order;  // index into orders_
        std::uint64_t first;
        std::uint32_t count;
        OrderStatus status;
        bool is_order;
    };

    // Open order indices in the byte-wise order of their id texts.
    struct IdTextOrder {
        bool operator()(std::uint64_t a, std::uint64_t b) const;
    };

    friend class BalanceDraft;

    // The position of the asset's row in rows_, when it has one.
    std::optional<std::size_t> find_row(std::string_view asset) const;
    Balance to_balance(const Row& row) const { return Balance{asset_names_[row.asset], row.free, row.locked}; }
    // The market's index; absent when it has no mark.
    std::optional<std::uint32_t> find_market(const Symbol& symbol) const;
    Order to_order(std::uint64_t index, OrderStatus status) const;
    // Gives the order the next id, stores it and queues its update (then the
    // balance rows when they changed); returns it as the caller sees it.
    Order accept(const OrderRequest& request, StoredOrder order, bool balance_update);
    void queue_balances();
    std::optional<std::uint64_t> order_index(std::string_view order_id) const;

    std::vector<Queued> queued_;
    std::vector<Row> balance_copies_;
    std::vector<Market> markets_;
    std::unordered_map<Symbol, std::uint32_t> market_index_;
    mutable std::uint32_t last_market_ = 0;
    Decimal maker_bps_;
    Decimal taker_bps_;
    Decimal slippage_bps_;
    // The exact fractions of the rates, worked out once per rate: the fee
    // rate and the buy and sell price factors (1 + slippage, 1 - slippage).
    std::optional<Decimal> fee_rate_;
    std::optional<Decimal> buy_factor_;
    std::optional<Decimal> sell_factor_;
    // Ordered byte-wise by asset text; rows are added, never removed.
    std::vector<Row> rows_;
    std::vector<std::string> asset_names_;
    std::uint64_t rows_added_ = 0;
    std::vector<StoredOrder> orders_;
    std::vector<std::string> client_order_ids_;
    std::set<std::uint64_t, IdTextOrder> open_;
};

// A recorded tape of events. Trades are kept compact (their market once per
// distinct symbol); any other event is kept whole.
class ReplayTape {
public:
    // Room for that many events. (No default constructor: an account made
    // from `{}` takes an empty list of events.)
    explicit ReplayTape(std::size_t capacity) { entries_.reserve(capacity); }
    explicit ReplayTape(std::vector<Event> events);

    // The index of a market in this tape, added on first use.
    std::uint32_t market(const Symbol& symbol);
    void add_trade(std::uint32_t market, const Decimal& price, const Decimal& quantity, Side aggressor,
                   std::int64_t timestamp);
    void add(Event event);

    std::size_t size() const { return entries_.size(); }
    // The event at a position, whole again.
    Event at(std::size_t index) const;
    // The same, made in place at the end of `out`.
    Event& append_to(std::size_t index, std::vector<Event>& out) const;

private:
    struct Entry {
        Decimal price;     // trades
        Decimal quantity;  // trades
        std::int64_t timestamp = 0;
        std::uint32_t index = 0;  // a trade's market, or the position in others_
        Side aggressor = Side::Buy;
        bool is_trade = true;
    };
    std::vector<Entry> entries_;
    std::vector<Symbol> markets_;
    std::vector<Event> others_;
};

class ReplayAccount final : public ExchangeClient {
public:
    ReplayAccount(ReplayTape tape, PaperAccount paper) : tape_(std::move(tape)), paper_(std::move(paper)) {}
    ReplayAccount(std::vector<Event> tape, PaperAccount paper)
        : ReplayAccount(ReplayTape(std::move(tape)), std::move(paper)) {}

    Result<Ticker> ticker(const Symbol& symbol) override;
    Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval,
                                       std::uint32_t limit) override;
    Result<OrderBookSnapshot> order_book(const Symbol& symbol, std::uint32_t depth) override;
    Result<void> subscribe_trades(const Symbol& symbol) override;
    Result<void> subscribe_book(const Symbol& symbol) override;
    Result<void> subscribe_ticker(const Symbol& symbol) override;
    // At most one tape event, first, then the trading events queued since
    // the previous call.
    std::vector<Event> poll_events() override;

    Result<Order> place_order(const OrderRequest& request) override;
    Result<void> cancel_order(const Symbol& symbol, std::string_view order_id) override;
    Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
    Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
    Result<std::vector<Balance>> balances() override;

    std::string_view name() const override { return "replay"; }

    PaperAccount& paper() { return paper_; }

private:
    ReplayTape tape_;
    PaperAccount paper_;
    std::size_t cursor_ = 0;
};

}  // namespace tolvan
