// The market-data stream: one connection, one subscribe message per market
// and channel, each carrying a token of its own
// (https://docs.cdp.coinbase.com/coinbase-app/advanced-trade-apis/websocket/websocket-overview).
// A token lasts two minutes, so a message kept for replay would carry an
// expired one after a reconnect: the hub holds each subscription under its
// market and channel and has its message made anew at every send.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "exchanges/coinbase/client.hpp"
#include "json.hpp"

namespace tolvan::coinbase {
namespace {

constexpr std::string_view kTradeChannel = "market_trades";
constexpr std::string_view kBookChannel = "level2";
constexpr std::string_view kTickerChannel = "ticker";

}  // namespace

Result<void> CoinbaseClient::subscribe_trades(const Symbol& symbol) { return subscribe(symbol, kTradeChannel); }
Result<void> CoinbaseClient::subscribe_book(const Symbol& symbol) { return subscribe(symbol, kBookChannel); }
Result<void> CoinbaseClient::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, kTickerChannel); }

Result<std::string> CoinbaseClient::subscription(std::string_view product, std::string_view channel) const {
    auto token = jwt(std::nullopt);
    if (!token) return fail(std::move(token.error()));
    return json::object({
                            {"type", "subscribe"},
                            {"product_ids", json::array({product})},
                            {"channel", channel},
                            {"jwt", *token},
                        })
        .dump();
}

Result<void> CoinbaseClient::subscribe(const Symbol& symbol, std::string_view channel) {
    if (auto routed = check_routed(); !routed) return routed;
    std::string product = product_id(symbol);
    // The first message is made before anything is opened, so that a client
    // without a usable key opens no connection; the hub sends it once
    // connected, and later asks for fresh ones.
    auto first = subscription(product, channel);
    if (!first) return fail(std::move(first.error()));
    std::string key = fmt::format("{} {}", channel, product);
    TextMaker make = [this, product = std::move(product), channel,
                      first = std::optional<std::string>(std::move(*first))]() mutable -> Result<std::string> {
        if (!first) return subscription(product, channel);
        std::string text = std::move(*first);
        first.reset();
        return text;
    };
    return streams_.subscribe(ws_connector_.get(), route_, std::move(key), std::move(make));
}

std::vector<Event> CoinbaseClient::poll_events() { return streams_.poll(ws_connector_.get()); }

}  // namespace tolvan::coinbase
