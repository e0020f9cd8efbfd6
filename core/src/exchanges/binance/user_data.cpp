// The account's private stream of order and balance updates.
//
// USD-M: a listen key made over REST names a stream of its own. Spot: the
// listen-key endpoints (/api/v3/userDataStream) are retired; the account's
// events are subscribed with a signed userDataStream.subscribe.signature on
// the WebSocket API connection and arrive on it, each wrapped as
// {"subscriptionId":..,"event":{..}} (Binance spot "User Data Stream
// requests" and "User Data Streams" pages).
#include <fmt/format.h>

#include "encoding.hpp"
#include "exchanges/binance/client.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::binance {
namespace {

constexpr std::string_view kMissingListenKey = "missing listenKey";
constexpr std::string_view kSubscribeMethod = "userDataStream.subscribe.signature";
// The events the parser reads; the live USD-M private route takes the list.
constexpr std::string_view kFuturesEvents = "ORDER_TRADE_UPDATE/ACCOUNT_UPDATE/ALGO_UPDATE";

}  // namespace

Result<std::string> BinanceClient::listen_key_request(HttpMethod method) {
    // Keyed, not signed: the key alone names the account.
    const std::string_view api_key = rest_.credentials()->api_key.view();
    return rest_.public_request({.method = method,
                                 .path = profile_.listen_key_path,
                                 .headers = {{std::string(kApiKeyHeader), std::string(api_key)}}});
}

std::string BinanceClient::user_stream_url(std::string_view listen_key) const {
    std::string key;
    // A listen key is the venue's text; encoded, it can only name the key.
    append_percent_encoded(key, listen_key);
    if (endpoints_.account_streams.empty()) return fmt::format("{}/{}", endpoints_.stream_base, key);
    return fmt::format("{}?listenKey={}&events={}", endpoints_.account_streams, key, kFuturesEvents);
}

Result<void> BinanceClient::subscribe_user_data() {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    if (rest_.credentials() == nullptr) return fail(ExchangeError::invalid_credentials(kUserDataNeedsCredentials));
    return profile_.listen_key_path.empty() ? subscribe_spot_user_data() : subscribe_listen_key_stream();
}

Result<void> BinanceClient::subscribe_listen_key_stream() {
    auto body = listen_key_request(HttpMethod::Post);
    if (!body) return fail(std::move(body.error()));
    auto reply = json::parse(*body);
    if (!reply) return fail(json::to_exchange_error(std::move(reply.error())));
    const std::optional<std::string_view> key_text = (*reply)["listenKey"].as_str();
    if (!key_text) return fail(ExchangeError::deserialization(std::string(kMissingListenKey)));
    SecretText key(*key_text);

    if (!ws_connector_) return fail(ExchangeError::not_connected());
    auto opened = ws_connector_->connect(user_stream_url(key.view()));
    if (!opened) return fail(std::move(opened.error()));
    // Stream and key change together, only once the new stream is there.
    user_stream_ = std::move(*opened);
    listen_key_ = std::move(key);
    user_data_active_ = true;
    return {};
}

Result<void> BinanceClient::subscribe_spot_user_data() {
    // One subscription per account and connection: a live one is kept.
    if (user_data_connection_ == ws_api_.generation() && ws_api_.is_open()) return {};
    // Refusals map by the venue's codes as on REST (-2015 and the signature
    // errors are AuthenticationFailed).
    if (auto accepted = ws_api_call(ws_account_, kSubscribeMethod, {}); !accepted) {
        return fail(std::move(accepted.error()));
    }
    user_data_connection_ = ws_api_.generation();
    user_data_active_ = true;
    return {};
}

Result<void> BinanceClient::keepalive_user_data() {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    // A spot subscription lives as long as its connection; nothing expires.
    if (profile_.listen_key_path.empty() || !listen_key_) return {};
    if (rest_.credentials() == nullptr) return fail(ExchangeError::invalid_credentials(kUserDataNeedsCredentials));
    auto body = listen_key_request(HttpMethod::Put);
    if (!body) return fail(std::move(body.error()));
    return {};
}

void BinanceClient::restore_user_data(std::vector<Event>& events) {
    if (!user_data_active_) return;
    const auto resubscribe = [this] { return subscribe_user_data(); };
    if (profile_.listen_key_path.empty()) {
        user_data_restore_.poll(ws_api_, user_data_connection_, events, resubscribe);
        return;
    }
    if (!user_stream_) return;
    user_data_restore_.poll(
        user_stream_->is_open(), [this] { return user_stream_ && user_stream_->is_established(); }, events,
        [&] {
            user_stream_.reset();
            return resubscribe();
        });
}

}  // namespace tolvan::binance
