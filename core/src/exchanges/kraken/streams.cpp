// Public market streams and the private account stream.
//
// The public connection is a route of the client's stream hub at the public
// endpoint of the client's market (spot v2 or Futures v1), which opens it
// with the first subscription and replays every subscription on a new
// connection. The private connection is a WsRequester whose pushes reach the
// same parser through a route on it. Its subscriptions carry a credential
// made for that connection (a spot token fetched before it connects, a
// Futures challenge signed once it is answered on it), so the route holds
// them as texts made at every send, and restores them after every loss.
#include <fmt/format.h>

#include <limits>

#include "exchanges/kraken/client.hpp"
#include "exchanges/kraken/readers.hpp"
#include "exchanges/kraken/ws_wire.hpp"
#include "exchanges/venue_texts.hpp"
#include "signing.hpp"

namespace tolvan::kraken {
namespace {

constexpr std::string_view kTokenPath = "/0/private/GetWebSocketsToken";
constexpr std::string_view kMissingToken = "missing WebSockets token";
constexpr std::string_view kMissingChallenge = "missing challenge message";
constexpr FixedText kUserDataNeedsCredentials = "user-data stream requires credentials";
// A token lasts 15 minutes unless the reply says otherwise
// (GetWebSocketsToken's "expires", in seconds).
constexpr std::int64_t kDefaultTokenLifetimeMs = 900'000;
constexpr std::int64_t kMillisPerSecond = 1000;

// The spot keepalive ("ping" of the v2 documentation).
const std::string& spot_ping() {
    static const std::string text = json::object({{"method", "ping"}}).dump();
    return text;
}

// A frame's "event", for telling the challenge's answer from pushes.
struct EventHead {
    json::Lenient<std::string> event;

    static constexpr std::string_view json_name = "EventHead";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&EventHead::event>("event").or_default(),
    };
};

std::string spot_private_subscribe(std::string_view channel, std::string_view snapshot_flag,
                                   const SecretText& token) {
    return json::object({{"method", "subscribe"},
                         {"params", json::object({{"channel", channel}, {std::string(snapshot_flag), true}, {"token", token.view()}})}})
        .dump();
}

std::string futures_private_subscribe(std::string_view feed, std::string_view api_key, std::string_view original,
                                      const SecretText& signature) {
    return json::object({{"api_key", api_key},
                         {"event", "subscribe"},
                         {"feed", feed},
                         {"original_challenge", original},
                         {"signed_challenge", signature.view()}})
        .dump();
}

}  // namespace

// ---- Wire ----------------------------------------------------------------------------

std::optional<std::string> futures_private_reply_id(std::string_view frame) {
    auto head = json::decode<json::Lenient<EventHead>>(frame);
    if (!head || !*head || !(*head)->event) return std::nullopt;
    const std::string& event = *(*head)->event;
    if (event == "challenge" || event == "error") return std::string(kChallengeReply);
    return std::nullopt;
}

std::optional<std::string> spot_private_reply_id(std::string_view) { return std::nullopt; }

Result<std::string> KrakenClient::sign_challenge(std::string_view secret, std::string_view challenge) {
    const Sha256Digest digest = sha256(challenge);
    return hmac_sha512_b64_secret(secret, {reinterpret_cast<const char*>(digest.data()), digest.size()});
}

// ---- Authentication --------------------------------------------------------------------

Result<KrakenClient::WsToken> KrakenClient::ws_token() {
    auto result = spot_signed_request(kTokenPath, {});
    if (!result) return fail(std::move(result.error()));
    const json::Value* token = result->get("token");
    if (token == nullptr || !token->is_string()) return fail(malformed_reply(kMissingToken));
    std::int64_t lifetime = kDefaultTokenLifetimeMs;
    if (const auto seconds = (*result)["expires"].as_i64()) {
        std::int64_t millis = 0;
        if (!__builtin_mul_overflow(*seconds, kMillisPerSecond, &millis)) lifetime = millis;
    }
    return WsToken{SecretText(*token->as_str()), lifetime};
}

Result<void> KrakenClient::renew_stream_token() {
    auto token = ws_token();
    if (!token) return fail(std::move(token.error()));
    stream_token_ = std::move(token->token);
    return {};
}

std::vector<std::pair<std::string, TextMaker>> KrakenClient::user_data_subscriptions() {
    if (futures_) {
        const auto feed = [this](std::string_view name) -> TextMaker {
            return [this, name]() -> Result<std::string> {
                const Credentials* credentials = rest_.credentials();
                if (credentials == nullptr || !challenge_) return fail(ExchangeError::not_connected());
                return futures_private_subscribe(name, credentials->api_key.view(), challenge_->original,
                                                 challenge_->signature);
            };
        };
        return {{"open_orders", feed("open_orders")}, {"balances", feed("balances")}};
    }
    const auto channel = [this](std::string_view name, std::string_view snapshot_flag) -> TextMaker {
        return [this, name, snapshot_flag]() -> Result<std::string> {
            if (!stream_token_) return fail(ExchangeError::not_connected());
            return spot_private_subscribe(name, snapshot_flag, *stream_token_);
        };
    };
    return {{"executions", channel("executions", "snap_orders")}, {"balances", channel("balances", "snapshot")}};
}

WsLogin KrakenClient::challenge_login() {
    const auto request = [this](std::uint64_t) -> Result<std::string> {
        const Credentials* credentials = rest_.credentials();
        if (credentials == nullptr) return fail(ExchangeError::invalid_credentials(kUserDataNeedsCredentials));
        return json::object({{"api_key", credentials->api_key.view()}, {"event", "challenge"}}).dump();
    };
    const auto take = [this](const json::Value& answer) -> Result<void> {
        if (answer["event"].as_str() == std::optional<std::string_view>("error")) {
            return fail(ExchangeError::authentication_failed(std::string(text_member(answer, "message"))));
        }
        const json::Value* message = answer.get("message");
        if (message == nullptr || !message->is_string()) return fail(malformed_reply(kMissingChallenge));
        auto signature = sign_challenge(rest_.credentials()->api_secret.view(), *message->as_str());
        if (!signature) return fail(std::move(signature.error()));
        challenge_ = Challenge{std::string(*message->as_str()), SecretText(*signature)};
        return {};
    };
    return WsLogin{request, std::string(kChallengeReply), take};
}

// ---- Public streams -----------------------------------------------------------------------

Result<void> KrakenClient::subscribe_trades(const Symbol& symbol) { return subscribe_public(symbol, "trade"); }
Result<void> KrakenClient::subscribe_book(const Symbol& symbol) { return subscribe_public(symbol, "book"); }
Result<void> KrakenClient::subscribe_ticker(const Symbol& symbol) { return subscribe_public(symbol, "ticker"); }

Result<void> KrakenClient::subscribe_public(const Symbol& symbol, std::string_view channel) {
    if (auto routed = check_routed(); !routed) return routed;
    if (futures_) {
        const std::string product = futures_symbol(symbol);
        std::string text =
            json::object({{"event", "subscribe"}, {"feed", channel}, {"product_ids", json::array({product})}}).dump();
        if (auto sent = streams_.subscribe(ws_connector_.get(), public_route_, std::move(text)); !sent) return sent;
        streams_.add_symbol(product, symbol);
        return {};
    }
    // v2 names spot pairs BASE/QUOTE, as the symbol is held.
    const std::string pair = fmt::format("{}/{}", symbol.base, symbol.quote);
    std::string text =
        json::object({{"method", "subscribe"},
                      {"params", json::object({{"channel", channel}, {"symbol", json::array({pair})}})}})
            .dump();
    return streams_.subscribe(ws_connector_.get(), public_route_, std::move(text));
}

// Public frames, then private ones; then the restores of lost connections.
std::vector<Event> KrakenClient::poll_events() { return streams_.poll(ws_connector_.get()); }

// ---- Private stream ----------------------------------------------------------------------

Result<void> KrakenClient::subscribe_user_data() {
    if (auto routed = check_routed(); !routed) return routed;
    if (futures_ && rest_.credentials() == nullptr) {
        return fail(ExchangeError::invalid_credentials(kUserDataNeedsCredentials));
    }
    const auto subscriptions = user_data_subscriptions();
    // A live stream is kept: nothing is fetched or sent again.
    if (user_data_held_ == subscriptions.size() && streams_.health(private_route_)) return {};
    // The token first: a client that cannot have one opens nothing.
    if (!futures_) {
        if (auto renewed = renew_stream_token(); !renewed) return renewed;
    }
    // Opened (Futures: challenged, the answer awaited), what the route holds
    // already replayed, then the rest subscribed.
    if (auto opened = streams_.open(ws_connector_.get(), private_route_); !opened) return opened;
    for (std::size_t i = user_data_held_; i < subscriptions.size(); ++i) {
        auto& [key, make] = subscriptions[i];
        if (auto sent = streams_.subscribe(ws_connector_.get(), private_route_, key, make); !sent) return sent;
        ++user_data_held_;
    }
    return {};
}

Result<void> KrakenClient::keepalive_user_data() {
    if (user_data_held_ == 0) return {};
    // A stream that is down has nothing to keep: its restore says why.
    if (auto up = streams_.health(private_route_); !up) return up;
    // Futures connections get their protocol pings from poll_events.
    if (futures_) return {};
    return streams_.send(private_route_, spot_ping());
}

}  // namespace tolvan::kraken
