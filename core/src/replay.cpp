#include "paper.hpp"

namespace tolvan {

// Trading and market-data requests are the inner account's; the refusals of
// klines and order_book therefore keep the paper account's texts.
Result<Ticker> ReplayAccount::ticker(const Symbol& symbol) { return paper_.ticker(symbol); }

Result<std::vector<Candle>> ReplayAccount::klines(const Symbol& symbol, std::string_view interval,
                                                  std::uint32_t limit) {
    return paper_.klines(symbol, interval, limit);
}

Result<OrderBookSnapshot> ReplayAccount::order_book(const Symbol& symbol, std::uint32_t depth) {
    return paper_.order_book(symbol, depth);
}

Result<void> ReplayAccount::subscribe_trades(const Symbol&) { return {}; }
Result<void> ReplayAccount::subscribe_book(const Symbol&) { return {}; }
Result<void> ReplayAccount::subscribe_ticker(const Symbol&) { return {}; }

std::vector<Event> ReplayAccount::poll_events() {
    std::vector<Event> out;
    if (cursor_ < tape_.size()) {
        const Event& played = out.emplace_back(tape_[cursor_++]);
        if (const auto* trade = std::get_if<TradePrint>(&played)) {
            paper_.set_price(trade->symbol, trade->price);
        } else if (const auto* ticker = std::get_if<Ticker>(&played)) {
            paper_.set_price(ticker->symbol, ticker->last);
        } else if (const auto* book = std::get_if<OrderBookSnapshot>(&played)) {
            // A one-sided book has no mid price; the previous mark stands.
            if (const auto mid = book->mid_price()) paper_.set_price(book->symbol, *mid);
        }
    }
    std::vector<Event> trading = paper_.poll_events();
    if (out.empty()) return trading;
    for (auto& event : trading) out.push_back(std::move(event));
    return out;
}

Result<Order> ReplayAccount::place_order(const OrderRequest& request) {
    return paper_.place_order(request);
}

Result<void> ReplayAccount::cancel_order(const Symbol& symbol, std::string_view order_id) {
    return paper_.cancel_order(symbol, order_id);
}

Result<Order> ReplayAccount::query_order(const Symbol& symbol, std::string_view order_id) {
    return paper_.query_order(symbol, order_id);
}

Result<std::vector<Order>> ReplayAccount::open_orders(const std::optional<Symbol>& symbol) {
    return paper_.open_orders(symbol);
}

Result<std::vector<Balance>> ReplayAccount::balances() { return paper_.balances(); }

}  // namespace tolvan
