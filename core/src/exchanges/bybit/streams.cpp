// Public market streams, the private order and wallet stream, and the
// WebSocket wire both share with the trade connection.
//
// The public connection is a route of the client's stream hub, which opens
// it with the first subscription, replays every subscription on a new
// connection and pings it when quiet. The private connection is a
// WsRequester whose login is the auth, answered before the subscription goes
// out; a route of the hub on it holds the subscription, restores it (a fresh
// auth, then the subscription) after every loss and hands its pushes to the
// hub's parser.
#include <fmt/format.h>

#include <limits>

#include "exchanges/bybit/client.hpp"
#include "exchanges/bybit/frames.hpp"
#include "exchanges/bybit/venue.hpp"
#include "exchanges/bybit/ws_wire.hpp"
#include "exchanges/venue_texts.hpp"
#include "signing.hpp"

namespace tolvan::bybit {
namespace {

// The venue's stream hosts ("Connect"). Constants on purpose, as the REST
// hosts.
constexpr std::string_view kStreamHost = "stream.bybit.com";
constexpr std::string_view kTestnetStreamHost = "stream-testnet.bybit.com";

constexpr std::int64_t kDefaultRecvWindow = 5000;
constexpr std::string_view kAuthOp = "auth";

// The members of a frame that tell which request it answers.
struct AnswerHead {
    json::Raw req_id;
    json::Raw reqId;
    json::Lenient<std::string> op;

    static constexpr std::string_view json_name = "AnswerHead";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&AnswerHead::req_id>("req_id").or_default(),
        json::field<&AnswerHead::reqId>("reqId").or_default(),
        json::field<&AnswerHead::op>("op").or_default(),
    };
};

std::string subscribe_text(std::initializer_list<json::Value> args) {
    return json::object({{"args", json::array(args)}, {"op", "subscribe"}}).dump();
}

}  // namespace

// ---- Wire ------------------------------------------------------------------------

std::string ws_url(bool testnet, std::string_view path) {
    return fmt::format("wss://{}{}", testnet ? kTestnetStreamHost : kStreamHost, path);
}

std::string public_url(bool testnet, std::string_view category) {
    return ws_url(testnet, fmt::format("/v5/public/{}", category));
}

std::int64_t auth_expires(std::uint64_t clock_ms, std::int64_t offset_ms, std::uint64_t recv_window) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t window =
        recv_window > static_cast<std::uint64_t>(kMax) ? kDefaultRecvWindow : static_cast<std::int64_t>(recv_window);
    const std::int64_t now = signing_timestamp(clock_ms, offset_ms);
    std::int64_t expires = 0;
    if (__builtin_add_overflow(now, window, &expires)) return kMax;
    return expires;
}

std::string auth_text(std::string_view api_key, std::string_view api_secret, std::int64_t expires,
                      std::string_view id_key, std::string_view id) {
    const std::string signature = hmac_sha256_hex(api_secret, fmt::format("GET/realtime{}", expires));
    json::Object frame;
    frame.set("args", json::array({api_key, expires, signature}));
    frame.set("op", kAuthOp);
    frame.set(std::string(id_key), id);
    return json::Value(std::move(frame)).dump();
}

std::optional<std::string> reply_id(std::string_view frame, std::string_view id_key, std::string_view prefix,
                                    std::optional<std::uint64_t> pending_auth) {
    auto head = json::decode<json::Lenient<AnswerHead>>(frame);
    if (!head || !*head) return std::nullopt;
    const json::Raw& id = id_key == kTradeIdKey ? (*head)->reqId : (*head)->req_id;
    if (id.present()) {
        auto text = json::decode<std::string>(id.text);
        if (!text || !text->starts_with(prefix)) return std::string();
        return text->substr(prefix.size());
    }
    if (pending_auth && (*head)->op == std::optional<std::string>(kAuthOp)) return std::to_string(*pending_auth);
    return std::nullopt;
}

Result<void> private_auth_outcome(const json::Value& answer) {
    if (answer["success"].as_bool() == std::optional<bool>(true)) return {};
    return fail(ExchangeError::authentication_failed(std::string(answer["ret_msg"].as_str().value_or(""))));
}

Result<void> trade_auth_outcome(const json::Value& answer) {
    if (answer["retCode"].as_i64() == std::optional<std::int64_t>(0)) return {};
    return fail(ExchangeError::authentication_failed(std::string(answer["retMsg"].as_str().value_or(""))));
}

// ---- Auth ------------------------------------------------------------------------

Result<std::string> BybitClient::auth_message(FixedText missing, std::string_view id_key, std::string_view id) const {
    const Credentials* credentials = rest_.credentials();
    if (credentials == nullptr) return fail(ExchangeError::invalid_credentials(missing));
    const std::int64_t expires = auth_expires(rest_.now(), kTimeOffsetMs, recv_window_);
    return auth_text(credentials->api_key.view(), credentials->api_secret.view(), expires, id_key, id);
}

WsLogin BybitClient::private_login() {
    // The answer may echo no id: the one in flight names it.
    return WsLogin{[this](std::uint64_t id) {
                       private_auth_ = id;
                       return auth_message(kUserDataNeedsCredentials, kPrivateIdKey, std::to_string(id));
                   },
                   {},
                   [this](const json::Value& answer) {
                       private_auth_.reset();
                       return private_auth_outcome(answer);
                   }};
}

// ---- Public streams -----------------------------------------------------------------

Result<void> BybitClient::subscribe_trades(const Symbol& symbol) {
    return subscribe_public(symbol, {fmt::format("publicTrade.{}", symbol_text(symbol))});
}
Result<void> BybitClient::subscribe_book(const Symbol& symbol) {
    return subscribe_public(symbol, {fmt::format("orderbook.50.{}", symbol_text(symbol))});
}
Result<void> BybitClient::subscribe_ticker(const Symbol& symbol) {
    const std::string venue_symbol = symbol_text(symbol);
    const std::string topic = fmt::format("tickers.{}", venue_symbol);
    // A spot ticker carries no best bid or ask ("Ticker"): the top of the
    // book comes in the same subscription, so that one is never held
    // without the other.
    if (tickers_.quotes) return subscribe_public(symbol, {topic, fmt::format("orderbook.1.{}", venue_symbol)});
    return subscribe_public(symbol, {topic});
}

Result<void> BybitClient::subscribe_public(const Symbol& symbol, std::initializer_list<json::Value> topics) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    if (auto sent = streams_.subscribe(ws_connector_.get(), public_route_, subscribe_text(topics)); !sent) {
        return sent;
    }
    streams_.add_symbol(symbol_text(symbol), symbol);
    return {};
}

// Public frames, then private ones; then the restores of lost connections.
std::vector<Event> BybitClient::poll_events() {
    // A new public connection starts from snapshots: no delta is read over
    // a ticker of the one before.
    if (const std::uint64_t opened = streams_.connections(public_route_); opened != ticker_connection_) {
        tickers_.clear();
        ticker_connection_ = opened;
    }
    return streams_.poll(ws_connector_.get());
}

// ---- Private stream -------------------------------------------------------------------

Result<void> BybitClient::subscribe_user_data() {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    // Refused before anything is opened.
    if (rest_.credentials() == nullptr) return fail(ExchangeError::invalid_credentials(kUserDataNeedsCredentials));
    // Opened and authenticated (the answer awaited), then subscribed at once;
    // a live subscription is kept, a lost one restored now.
    return streams_.subscribe_once(ws_connector_.get(), private_route_, subscribe_text({"order", "wallet"}));
}

Result<void> BybitClient::keepalive_user_data() {
    return streams_.keepalive(private_route_, kPing);
}

}  // namespace tolvan::bybit
