// Tickers completed from a book stream, for venues whose ticker stream
// carries no best bid and ask (Binance USD-M, Bybit spot): the latest best
// bid and ask of each venue symbol are kept to complete the tickers with,
// and a ticker met before both are known is held (the latest one of its
// symbol) until they are. No bid or ask is ever made up.
//
// Owning client's thread only.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "decimal.hpp"
#include "model.hpp"

namespace tolvan {

class TickerBooks {
public:
    // A ticker without bid and ask: completed now, or held and nothing
    // handed out.
    std::optional<Ticker> ticker(std::string_view venue_symbol, Ticker ticker);
    // The best bid and ask as the book stream gives them; a side not given
    // keeps what it had. Once both are known, completes and hands out the
    // ticker held for the symbol.
    std::optional<Ticker> book(std::string_view venue_symbol, std::optional<Decimal> bid, std::optional<Decimal> ask);
    // Forgets every quote and held ticker (a new connection starts afresh).
    void clear();
    // How many venue symbols have a quote or a held ticker.
    std::size_t symbols() const;

    friend bool operator==(const TickerBooks&, const TickerBooks&) = default;

private:
    struct Top {
        std::optional<Decimal> bid;
        std::optional<Decimal> ask;

        friend bool operator==(const Top&, const Top&) = default;
    };
    // The ticker with the top's bid and ask, when both are known.
    static std::optional<Ticker> completed(const Top& top, Ticker& ticker);

    std::map<std::string, Top, std::less<>> tops_;
    std::map<std::string, Ticker, std::less<>> held_;
};

}  // namespace tolvan
