#include "paper.hpp"

namespace tolvan {

ReplayTape::ReplayTape(std::vector<Event> events) {
    entries_.reserve(events.size());
    for (auto& event : events) add(std::move(event));
}

std::uint32_t ReplayTape::market(const Symbol& symbol) {
    // A tape names few markets, mostly one: a scan from the newest is enough.
    for (std::size_t i = markets_.size(); i-- > 0;) {
        if (markets_[i] == symbol) return static_cast<std::uint32_t>(i);
    }
    markets_.push_back(symbol);
    return static_cast<std::uint32_t>(markets_.size() - 1);
}

void ReplayTape::add_trade(std::uint32_t market, const Decimal& price, const Decimal& quantity, Side aggressor,
                           std::int64_t timestamp) {
    entries_.push_back(Entry{price, quantity, timestamp, market, aggressor, true});
}

void ReplayTape::add(Event event) {
    if (const auto* trade = std::get_if<TradePrint>(&event)) {
        add_trade(market(trade->symbol), trade->price, trade->quantity, trade->aggressor, trade->timestamp);
        return;
    }
    Entry entry;
    entry.index = static_cast<std::uint32_t>(others_.size());
    entry.is_trade = false;
    others_.push_back(std::move(event));
    entries_.push_back(entry);
}

Event ReplayTape::at(std::size_t index) const {
    std::vector<Event> one;
    return std::move(append_to(index, one));
}

Event& ReplayTape::append_to(std::size_t index, std::vector<Event>& out) const {
    const Entry& e = entries_[index];
    if (!e.is_trade) return out.emplace_back(others_[e.index]);
    return out.emplace_back(std::in_place_type<TradePrint>, markets_[e.index], e.price, e.quantity, e.aggressor,
                            e.timestamp);
}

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
        const Event& played = tape_.append_to(cursor_++, out);
        if (const auto* trade = std::get_if<TradePrint>(&played)) {
            paper_.set_price(trade->symbol, trade->price);
        } else if (const auto* ticker = std::get_if<Ticker>(&played)) {
            paper_.set_price(ticker->symbol, ticker->last);
        } else if (const auto* book = std::get_if<OrderBookSnapshot>(&played)) {
            // A one-sided book has no mid price; the previous mark stands.
            if (const auto mid = book->mid_price()) paper_.set_price(book->symbol, *mid);
        }
    }
    paper_.drain_events(out);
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
