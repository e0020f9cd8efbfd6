// The market-data stream: one connection, one subscribe message per market
// and channel, each carrying a token of its own
// (https://docs.cdp.coinbase.com/coinbase-app/advanced-trade-apis/websocket/websocket-overview:
// a different token for every message sent). A token lasts two minutes, so a
// message kept for replay would carry an expired one after a reconnect: the
// hub holds each subscription under its market and channel and has its
// message made anew at every send. Most channels close after 60 to 90 s
// without updates unless the heartbeats channel is subscribed too
// (https://docs.cdp.coinbase.com/coinbase-app/advanced-trade-apis/websocket/websocket-channels):
// it is held first, so every connection carries it before anything else.
#include <fmt/format.h>

#include <algorithm>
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
constexpr std::string_view kHeartbeatChannel = "heartbeats";

// `first` for the first send, then whatever `fresh` makes.
TextMaker once_then(std::string first, TextMaker fresh) {
    return [first = std::optional<std::string>(std::move(first)), fresh = std::move(fresh)]() mutable {
        if (!first) return fresh();
        Result<std::string> text = std::move(*first);
        first.reset();
        return text;
    };
}

}  // namespace

Result<void> CoinbaseClient::subscribe_trades(const Symbol& symbol) { return subscribe(symbol, kTradeChannel); }
Result<void> CoinbaseClient::subscribe_book(const Symbol& symbol) { return subscribe(symbol, kBookChannel); }
Result<void> CoinbaseClient::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, kTickerChannel); }

Result<std::string> CoinbaseClient::subscription(std::span<const std::string> products,
                                                 std::string_view channel) const {
    auto token = jwt(std::nullopt);
    if (!token) return fail(std::move(token.error()));
    json::Array ids;
    ids.reserve(products.size());
    for (const std::string& product : products) ids.emplace_back(product);
    return json::object({
                            {"type", "subscribe"},
                            {"product_ids", json::Value(std::move(ids))},
                            {"channel", channel},
                            {"jwt", *token},
                        })
        .dump();
}

Result<void> CoinbaseClient::subscribe(const Symbol& symbol, std::string_view channel) {
    if (auto routed = check_routed(); !routed) return routed;
    std::string product = product_id(symbol);
    // A new market joins the heartbeats. They are subscribed once on a
    // connection, with the first market; every replay names them all.
    const bool new_market =
        std::find(heartbeat_products_.begin(), heartbeat_products_.end(), product) == heartbeat_products_.end();
    // The first messages are made before anything is opened, so that a
    // client without a usable key opens no connection; the hub sends them
    // once connected, and later asks for fresh ones.
    std::optional<std::string> first_beat;
    if (heartbeat_products_.empty()) {
        auto beat = subscription(std::span(&product, 1), kHeartbeatChannel);
        if (!beat) return fail(std::move(beat.error()));
        first_beat = std::move(*beat);
    }
    auto first = subscription(std::span(&product, 1), channel);
    if (!first) return fail(std::move(first.error()));
    // Kept when the channel below fails: the heartbeats sent name it.
    if (new_market) heartbeat_products_.push_back(product);
    if (first_beat) {
        auto beating = streams_.subscribe(
            ws_connector_.get(), route_, std::string(kHeartbeatChannel),
            once_then(std::move(*first_beat), [this] { return subscription(heartbeat_products_, kHeartbeatChannel); }));
        if (!beating) {
            heartbeat_products_.pop_back();
            return beating;
        }
    }
    std::string key = fmt::format("{} {}", channel, product);
    TextMaker fresh = [this, product = std::move(product), channel] {
        return subscription(std::span(&product, 1), channel);
    };
    return streams_.subscribe(ws_connector_.get(), route_, std::move(key),
                              once_then(std::move(*first), std::move(fresh)));
}

std::vector<Event> CoinbaseClient::poll_events() { return streams_.poll(ws_connector_.get()); }

}  // namespace tolvan::coinbase
