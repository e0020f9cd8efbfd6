#include "exchanges/ticker_books.hpp"

#include <utility>

namespace tolvan {

std::optional<Ticker> TickerBooks::completed(const Top& top, Ticker& ticker) {
    if (!top.bid || !top.ask) return std::nullopt;
    ticker.bid = *top.bid;
    ticker.ask = *top.ask;
    return std::move(ticker);
}

std::optional<Ticker> TickerBooks::ticker(std::string_view venue_symbol, Ticker ticker) {
    if (auto top = tops_.find(venue_symbol); top != tops_.end()) {
        if (auto whole = completed(top->second, ticker)) return whole;
    }
    held_.insert_or_assign(std::string(venue_symbol), std::move(ticker));
    return std::nullopt;
}

std::optional<Ticker> TickerBooks::book(std::string_view venue_symbol, std::optional<Decimal> bid,
                                        std::optional<Decimal> ask) {
    auto found = tops_.find(venue_symbol);
    if (found == tops_.end()) found = tops_.emplace(std::string(venue_symbol), Top{}).first;
    Top& top = found->second;
    if (bid) top.bid = std::move(bid);
    if (ask) top.ask = std::move(ask);
    auto held = held_.find(venue_symbol);
    if (held == held_.end()) return std::nullopt;
    std::optional<Ticker> whole = completed(top, held->second);
    if (whole) held_.erase(held);
    return whole;
}

std::size_t TickerBooks::symbols() const {
    std::size_t count = tops_.size();
    for (const auto& [symbol, ticker] : held_) count += tops_.contains(symbol) ? 0 : 1;
    return count;
}

void TickerBooks::clear() {
    tops_.clear();
    held_.clear();
}

}  // namespace tolvan
