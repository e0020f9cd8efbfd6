// Ticker, klines, order book and wallet balances over REST.
#include <utility>

#include "exchanges/bybit/client.hpp"
#include "exchanges/bybit/convert.hpp"
#include "exchanges/bybit/venue.hpp"

namespace tolvan::bybit {

Result<Ticker> BybitClient::ticker(const Symbol& symbol) {
    const std::string query = QueryBuilder().add("category", category()).add("symbol", symbol_text(symbol)).text();
    auto tickers = public_record<TickerList>("/v5/market/tickers", query);
    if (!tickers) return fail(std::move(tickers.error()));
    return ticker_from(*tickers, symbol);
}

Result<std::vector<Candle>> BybitClient::klines(const Symbol& symbol, std::string_view interval, std::uint32_t limit) {
    const std::string query = QueryBuilder()
                                  .add("category", category())
                                  .add("symbol", symbol_text(symbol))
                                  .add("interval", interval_text(interval))
                                  .add("limit", limit)
                                  .text();
    auto rows = public_record<KlineList>("/v5/market/kline", query);
    if (!rows) return fail(std::move(rows.error()));
    return candles_from(*rows);
}

Result<OrderBookSnapshot> BybitClient::order_book(const Symbol& symbol, std::uint32_t depth) {
    const std::string query =
        QueryBuilder().add("category", category()).add("symbol", symbol_text(symbol)).add("limit", depth).text();
    auto book = public_record<RawDepth>("/v5/market/orderbook", query);
    if (!book) return fail(std::move(book.error()));
    return book_from(*book, symbol);
}

Result<std::vector<Balance>> BybitClient::balances() {
    auto wallet = signed_record<WalletBalance>(HttpMethod::Get, "/v5/account/wallet-balance", "accountType=UNIFIED", "");
    if (!wallet) return fail(std::move(wallet.error()));
    return balances_from(*wallet);
}

}  // namespace tolvan::bybit
