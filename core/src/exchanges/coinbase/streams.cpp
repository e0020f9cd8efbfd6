// The market-data stream: one connection, one subscribe message per channel
// naming the markets waiting for it ("You can subscribe to multiple channels
// but you must send a unique subscription message for each channel",
// https://docs.cdp.coinbase.com/coinbase-app/advanced-trade-apis/websocket/websocket-overview),
// each carrying a token of its own, made as the message is handed to the
// connection: a token lasts two minutes, so one made when the caller
// subscribed could expire while its message waited behind others for the
// venue's cap, or be replayed after a reconnect. Most channels close after
// 60 to 90 s without updates unless the heartbeats channel is subscribed too
// (https://docs.cdp.coinbase.com/coinbase-app/advanced-trade-apis/websocket/websocket-channels):
// it is held first, once, so every connection asks for it before anything
// else, naming every market subscribed by then.
#include <fmt/format.h>

#include <algorithm>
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

// The heartbeats' one entry: they are asked for once per connection, not
// per market.
Listed heartbeats() { return Listed{std::string(kHeartbeatChannel), {}}; }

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

ListForm CoinbaseClient::stream_list_form() {
    return ListForm{
        .write = [this](const std::vector<Listed>& entries) -> Result<std::string> {
            const std::string& channel = entries.front().group;
            if (channel == kHeartbeatChannel) return subscription(heartbeat_products_, kHeartbeatChannel);
            std::vector<std::string> products;
            products.reserve(entries.size());
            for (const Listed& entry : entries) products.push_back(entry.item);
            return subscription(products, channel);
        },
        .one_group = true,
    };
}

Result<void> CoinbaseClient::subscribe(const Symbol& symbol, std::string_view channel) {
    if (auto routed = check_routed(); !routed) return routed;
    // Messages are made as they leave: the key is read now, so that a client
    // without a usable one opens no connection.
    if (auto usable = check_stream_key(); !usable) return usable;
    std::string product = product_id(symbol);
    const bool first = heartbeat_products_.empty();
    // A new market joins the heartbeats, named by the next connection's
    // message (or this one's, written as it leaves). Kept when the channel
    // below fails: the heartbeats sent name it.
    if (std::find(heartbeat_products_.begin(), heartbeat_products_.end(), product) == heartbeat_products_.end()) {
        heartbeat_products_.push_back(product);
    }
    if (first) {
        if (auto beating = streams_.subscribe(ws_connector_.get(), route_, heartbeats()); !beating) {
            heartbeat_products_.clear();
            return beating;
        }
    }
    return streams_.subscribe(ws_connector_.get(), route_, Listed{std::string(channel), std::move(product)});
}

std::vector<Event> CoinbaseClient::poll_events() { return streams_.poll(ws_connector_.get()); }

}  // namespace tolvan::coinbase
