// Public market streams and the private user-data stream of Gate's WebSocket
// v4 ("Spot WebSocket v4" and "Futures WebSocket v4" pages).
//
// Every request carries its time in seconds, which Gate holds against its
// own clock, and private ones are signed over it: so each subscription's text
// is made at every send, the first and each replay, and the ping carries the
// time it goes out. Both connections are routes of the client's stream hub,
// restored after every loss for as long as the client lives: the market
// connection, and the logged-in order connection that carries the signed
// user-data subscriptions.
#include <fmt/format.h>

#include <chrono>
#include <string>

#include "exchanges/gate/client.hpp"
#include "exchanges/gate/frames.hpp"
#include "exchanges/gate/ws_wire.hpp"
#include "signing.hpp"

namespace tolvan::gate {
namespace {

constexpr std::string_view kTradeChannel = "spot.trades";
constexpr std::string_view kBookChannel = "spot.order_book_update";
constexpr std::string_view kTickerChannel = "spot.tickers";
constexpr std::string_view kFuturesBookChannel = "futures.order_book_update";
constexpr std::string_view kSpotFamily = "spot.";

constexpr std::string_view kFuturesAccountsPath = "/api/v4/futures/usdt/accounts";
constexpr std::string_view kNoUserId = "futures account has no user id";
constexpr FixedText kUserDataNeedsCredentials = "user-data stream requires credentials";

// Gate's demo client pings every 10 s; a quiet connection is pinged as often.
constexpr std::chrono::seconds kPingIdle{10};

// The futures family of a spot channel name (spot.trades: futures.trades).
std::string futures_channel(std::string_view spot_channel) {
    return fmt::format("futures.{}", spot_channel.substr(kSpotFamily.size()));
}

std::int64_t seconds_of(std::uint64_t now_ms) { return static_cast<std::int64_t>(now_ms) / 1000; }

std::string subscribe_text(std::string_view channel, const json::Value& payload, std::int64_t time,
                           std::optional<json::Value> auth = std::nullopt) {
    json::Object message{{"channel", channel}, {"event", "subscribe"}, {"payload", payload}, {"time", time}};
    if (auth) message.set("auth", std::move(*auth));
    return json::Value(std::move(message)).dump();
}

}  // namespace

Heartbeat GateClient::keepalive() const {
    return Heartbeat{{}, kPingIdle, [this] { return ping_text(is_futures(), rest_.now()); }};
}

// ---- Public streams -----------------------------------------------------------------

Result<void> GateClient::subscribe_trades(const Symbol& symbol) { return subscribe_public(symbol, kTradeChannel); }
Result<void> GateClient::subscribe_book(const Symbol& symbol) { return subscribe_public(symbol, kBookChannel); }
Result<void> GateClient::subscribe_ticker(const Symbol& symbol) { return subscribe_public(symbol, kTickerChannel); }

Result<void> GateClient::subscribe_public(const Symbol& symbol, std::string_view spot_channel) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    std::string channel = is_futures() ? futures_channel(spot_channel) : std::string(spot_channel);
    const std::string venue = symbol_text(symbol);
    // Only the futures book takes an update interval and a depth.
    json::Array members{json::Value(venue)};
    if (channel == kFuturesBookChannel) {
        members.emplace_back("100ms");
        members.emplace_back("20");
    }
    json::Value payload(std::move(members));
    // One subscription per channel and payload, however often it is asked for.
    std::string key = fmt::format("{} {}", channel, payload.dump());
    auto make = [this, channel = std::move(channel), payload = std::move(payload)]() -> Result<std::string> {
        return subscribe_text(channel, payload, seconds_of(rest_.now()));
    };
    if (auto sent = streams_.subscribe(ws_connector_.get(), market_route_, std::move(key), std::move(make)); !sent) {
        return sent;
    }
    streams_.add_symbol(venue, symbol);
    return {};
}

// Market frames, then user-data frames; then each connection's loss and
// restore.
std::vector<Event> GateClient::poll_events() { return streams_.poll(ws_connector_.get()); }

// ---- User-data stream -------------------------------------------------------------------

Result<std::string> GateClient::private_subscription(std::string_view channel, const json::Value& payload) const {
    const Credentials* credentials = rest_.credentials();
    if (credentials == nullptr) return fail(ExchangeError::invalid_credentials(kUserDataNeedsCredentials));
    const std::int64_t time = seconds_of(rest_.now());
    const std::string sign_text = fmt::format("channel={}&event=subscribe&time={}", channel, time);
    json::Object auth{{"KEY", credentials->api_key.view()},
                      {"SIGN", hmac_sha512_hex(credentials->api_secret.view(), sign_text)},
                      {"method", "api_key"}};
    return subscribe_text(channel, payload, time, json::Value(std::move(auth)));
}

Result<std::string> GateClient::futures_user_id() {
    if (futures_user_id_) return *futures_user_id_;
    auto account = signed_request(HttpMethod::Get, kFuturesAccountsPath, "", "");
    if (!account) return fail(std::move(account.error()));
    const json::Value* user = account->get("user");
    if (user == nullptr) return fail(ExchangeError::deserialization(std::string(kNoUserId)));
    auto text = user->as_str();
    futures_user_id_ = text ? std::string(*text) : user->dump();
    return *futures_user_id_;
}

Result<void> GateClient::subscribe_user_data() {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    json::Value orders = json::array({"!all"});
    json::Value balances = json::Value(json::Array{});
    if (is_futures()) {
        auto user = futures_user_id();
        if (!user) return fail(std::move(user.error()));
        orders = json::array({*user, "!all"});
        balances = json::array({*user});
    }
    if (rest_.credentials() == nullptr) return fail(ExchangeError::invalid_credentials(kUserDataNeedsCredentials));
    // Held once each: a second call while the stream is up sends them again
    // on the same connection.
    const std::string family = is_futures() ? "futures." : "spot.";
    for (auto& [name, payload] : {std::pair{"orders", std::move(orders)}, std::pair{"balances", std::move(balances)}}) {
        std::string channel = family + name;
        auto make = [this, channel, payload] { return private_subscription(channel, payload); };
        if (auto sent = streams_.subscribe(ws_connector_.get(), user_route_, channel, std::move(make)); !sent) {
            return sent;
        }
    }
    return {};
}

// While the stream is down nothing goes out: the restore's failure is the answer.
Result<void> GateClient::keepalive_user_data() {
    return streams_.keepalive(user_route_, ping_text(is_futures(), rest_.now()));
}

}  // namespace tolvan::gate
