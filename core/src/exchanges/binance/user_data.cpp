// The account's private stream of order and balance updates.
//
// USD-M: a listen key made over REST names a stream of its own. Spot: the
// listen-key endpoints (/api/v3/userDataStream) are retired; the account's
// events are subscribed with a signed userDataStream.subscribe.signature on
// the WebSocket API connection and arrive on it, each wrapped as
// {"subscriptionId":..,"event":{..}} (Binance spot "User Data Stream
// requests" and "User Data Streams" pages).
//
// Either is a route of the client's stream hub, restored after every loss
// like the market routes: USD-M's with a new listen key per attempt, spot's
// by subscribing again on whichever order connection is open (an order
// request may have replaced the one that carried the subscription).
#include <fmt/format.h>

#include <chrono>

#include "encoding.hpp"
#include "exchanges/binance/client.hpp"
#include "exchanges/binance/ws_api.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::binance {
namespace {

constexpr std::string_view kMissingListenKey = "missing listenKey";
constexpr std::string_view kListenKeyExpired = "listenKeyExpired";
constexpr std::string_view kSubscribeMethod = "userDataStream.subscribe.signature";
// The events the parser reads; the live USD-M private route takes the list.
constexpr std::string_view kFuturesEvents = "ORDER_TRADE_UPDATE/ACCOUNT_UPDATE/ALGO_UPDATE";
// "A User Data Stream listenKey is valid for 60 minutes after creation";
// a POST or a PUT extends it for 60 minutes ("User Data Streams" pages).
constexpr std::chrono::minutes kListenKeyLife{60};
// "This listenKey does not exist." (Keepalive User Data Stream, USD-M).
constexpr std::string_view kUnknownListenKey = "-1125";

}  // namespace

void BinanceClient::add_account_route() {
    if (!profile_.listen_key_path.empty()) {
        account_route_ = streams_.add_route([this] { return listen_key_stream_url(); });
        // The venue keeps the connection open after the key lapses, but sends
        // no account event on it again ("Event: User Data Stream Expired").
        streams_.set_final(account_route_, [this](std::string_view frame) { return listen_key_expired(frame); });
        // Whether listenKeyExpired reaches a connection whose URL names its
        // events the pages do not say: the key's own life ends it all the same.
        streams_.set_credential_life(account_route_, kListenKeyLife);
        return;
    }
    account_route_ = streams_.add_route(ws_api_);
    streams_.set_login(account_route_, account_subscription());
}

WsLogin BinanceClient::account_subscription() {
    const auto text = [this](std::uint64_t id) -> Result<std::string> {
        const Credentials* credentials = rest_.credentials();
        if (credentials == nullptr) return fail(ExchangeError::invalid_credentials(kUserDataNeedsCredentials));
        // Signed afresh for every connection: the timestamp must be recent.
        const auto payload = ws_signing_payload({}, credentials->api_key.view(), rest_.now());
        return ws_request_text(id, kSubscribeMethod, payload.sorted, sign(payload.text));
    };
    // Refusals map by the venue's codes as on REST (-2015 and the signature
    // errors are AuthenticationFailed).
    const auto judge = [](const json::Value& answer) -> Result<void> {
        auto outcome = ws_reply_outcome(json::Value(answer));
        if (!outcome) return fail(rest_errors().error(outcome.error().code, outcome.error().message));
        return {};
    };
    return WsLogin{text, {}, judge};
}

Result<std::string> BinanceClient::listen_key_request(HttpMethod method) {
    const Credentials* credentials = rest_.credentials();
    if (credentials == nullptr) return fail(ExchangeError::invalid_credentials(kUserDataNeedsCredentials));
    // Keyed, not signed: the key alone names the account.
    return rest_.public_request({.method = method,
                                 .path = profile_.listen_key_path,
                                 .headers = {{std::string(kApiKeyHeader), std::string(credentials->api_key.view())}}});
}

Result<std::string> BinanceClient::listen_key_stream_url() {
    auto body = listen_key_request(HttpMethod::Post);
    if (!body) return fail(std::move(body.error()));
    auto reply = json::parse(*body);
    if (!reply) return fail(json::to_exchange_error(std::move(reply.error())));
    const std::optional<std::string_view> key = (*reply)["listenKey"].as_str();
    if (!key) return fail(ExchangeError::deserialization(std::string(kMissingListenKey)));
    listen_key_ = *key;
    return user_stream_url(*key);
}

bool BinanceClient::listen_key_expired(std::string_view frame) const {
    // Most frames are account events: only a frame naming the event is read.
    if (frame.find(kListenKeyExpired) == std::string_view::npos) return false;
    auto parsed = json::parse(frame);
    if (!parsed) return false;
    const json::Value& event = (*parsed)["data"].is_object() ? (*parsed)["data"] : *parsed;
    if (event["e"].as_str() != std::optional<std::string_view>(kListenKeyExpired)) return false;
    // The event names its key; an older form names none and can only mean
    // the connection's own.
    const std::optional<std::string_view> key = event["listenKey"].as_str();
    return !key || *key == listen_key_;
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
    // One stream per account: a live one is kept as it is. Spot waits for
    // its subscription's answer; USD-M's stream needs none.
    return streams_.keep(ws_connector_.get(), account_route_);
}

Result<void> BinanceClient::keepalive_user_data() {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    if (!streams_.kept(account_route_)) return {};
    // A stream that is down has no key the venue should hear of: the key a
    // restore makes is fresh.
    if (auto up = streams_.keepalive(account_route_); !up) return up;
    // A spot subscription lives as long as its connection; nothing expires.
    if (profile_.listen_key_path.empty()) return {};
    auto renewed = streams_.renew(account_route_, [this]() -> Result<void> {
        auto body = listen_key_request(HttpMethod::Put);
        if (!body) return fail(std::move(body.error()));
        return {};
    });
    // The key has lapsed already: the stream carries nothing more, and the
    // restore brings a new key.
    if (!renewed && renewed.error().code() == kUnknownListenKey) streams_.spend(account_route_);
    return renewed;
}

}  // namespace tolvan::binance
