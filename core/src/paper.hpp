// Offline backends: a paper account filling orders against caller-set marks,
// and a replay account driving those marks from a recorded tape.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "interfaces.hpp"

namespace tolvan {

class PaperAccount final : public ExchangeClient {
public:
    PaperAccount() = default;

    // Fee and slippage rates in basis points; the maker rate is kept but unused.
    void set_maker_bps(Decimal bps) { maker_bps_ = bps; }
    void set_taker_bps(Decimal bps) { taker_bps_ = bps; }
    void set_slippage_bps(Decimal bps) { slippage_bps_ = bps; }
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

    Result<Order> place_order(const OrderRequest& request) override;
    Result<void> cancel_order(const Symbol& symbol, std::string_view order_id) override;
    Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
    Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
    Result<std::vector<Balance>> balances() override;

    std::string_view name() const override { return "paper"; }

private:
    // Gives the order the next id, stores it and queues its update (then the
    // balance rows when they changed); returns the stored order.
    const Order& accept(Order order, bool balance_update);

    std::deque<Event> events_;
    std::unordered_map<Symbol, Decimal> marks_;
    Decimal maker_bps_;
    Decimal taker_bps_;
    Decimal slippage_bps_;
    // Ordered byte-wise by asset / id text.
    std::map<std::string, Balance, std::less<>> balances_;
    std::map<std::string, Order, std::less<>> orders_;
    std::uint64_t order_counter_ = 0;
};

class ReplayAccount final : public ExchangeClient {
public:
    ReplayAccount(std::vector<Event> tape, PaperAccount paper)
        : tape_(std::move(tape)), paper_(std::move(paper)) {}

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
    std::vector<Event> tape_;
    PaperAccount paper_;
    std::size_t cursor_ = 0;
};

}  // namespace tolvan
