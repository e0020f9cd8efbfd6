// Public market streams, the private account stream, and the WebSocket wire
// both share with the order connection.
//
// Both connections are routes of the client's stream hub, which opens each
// with its first subscription, restores it after every loss with every
// subscription, and pings it when quiet. The private route rides on a
// WsRequester whose login is answered before the subscription goes out, on
// every new connection; its pushes reach the hub's parser through the route. Frames answer nothing the client waits for, except the login's.
#include <fmt/format.h>

#include <initializer_list>

#include "exchanges/code_envelope.hpp"
#include "exchanges/okx/client.hpp"
#include "exchanges/okx/frames.hpp"
#include "exchanges/okx/ws_wire.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::okx {
namespace {

// The venue's WebSocket hosts ("Overview" of the v5 documentation: the
// production and demo trading services). Constants on purpose, as the REST
// host.
constexpr std::string_view kWsHost = "ws.okx.com";
constexpr std::string_view kDemoWsHost = "wspap.okx.com";
constexpr std::string_view kVerifyPath = "/users/self/verify";

constexpr std::string_view kTradeChannel = "trades";
constexpr std::string_view kBookChannel = "books";
constexpr std::string_view kTickerChannel = "tickers";

std::string subscribe_text(std::initializer_list<json::Value> args) {
    return json::object({{"args", json::array(args)}, {"op", "subscribe"}}).dump();
}

}  // namespace

// ---- Wire ------------------------------------------------------------------------

std::string ws_url(bool demo, std::string_view path) {
    return fmt::format("wss://{}:8443{}", demo ? kDemoWsHost : kWsHost, path);
}

std::optional<std::string> reply_id(std::string_view frame) {
    if (auto id = read_reply_id(frame)) return id;
    return login_answer_id(frame);
}

std::string login_text(const Credentials& credentials, std::uint64_t now_ms) {
    return login_frame(credentials, now_ms, kVerifyPath);
}

std::string request_text(std::uint64_t id, std::string_view op, const json::Value& arg) {
    return json::object({{"args", json::array({arg})}, {"id", std::to_string(id)}, {"op", op}}).dump();
}

// ---- Login ---------------------------------------------------------------------

Result<std::string> OkxClient::login_message() const {
    const Credentials* credentials = rest_.credentials();
    if (credentials == nullptr) return fail(ExchangeError::invalid_credentials(kSignedWsNeedsCredentials));
    if (!credentials->passphrase) return fail(ExchangeError::invalid_credentials(kNeedsPassphrase));
    return login_text(*credentials, rest_.now());
}


// ---- Public streams -----------------------------------------------------------------

Result<void> OkxClient::subscribe_trades(const Symbol& symbol) { return subscribe_public(symbol, kTradeChannel); }
Result<void> OkxClient::subscribe_book(const Symbol& symbol) { return subscribe_public(symbol, kBookChannel); }
Result<void> OkxClient::subscribe_ticker(const Symbol& symbol) { return subscribe_public(symbol, kTickerChannel); }

Result<void> OkxClient::subscribe_public(const Symbol& symbol, std::string_view channel) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    const std::string id = inst_id(symbol);
    std::string text = subscribe_text({json::object({{"channel", channel}, {"instId", id}})});
    if (auto sent = streams_.subscribe(ws_connector_.get(), public_route_, std::move(text)); !sent) return sent;
    streams_.add_symbol(id, symbol);
    return {};
}

// Public frames, then private ones; then every lost route's restore, one
// step at a time.
std::vector<Event> OkxClient::poll_events() {
    std::vector<Event> events;
    streams_.drain(events);
    streams_.restore(ws_connector_.get(), events);
    return events;
}

// ---- Private stream -------------------------------------------------------------------

Result<void> OkxClient::subscribe_user_data() {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    // Refused before anything is opened.
    if (auto login = login_message(); !login) return fail(std::move(login.error()));
    std::string text = subscribe_text(
        {json::object({{"channel", "orders"}, {"instType", inst_type()}}), json::object({{"channel", "account"}})});
    // Opened and logged in (the answer awaited), then subscribed at once; a
    // live stream is kept, a lost one brought up now.
    return streams_.subscribe_once(ws_connector_.get(), private_route_, std::move(text));
}

// Nothing goes to a stream that is down: its restore reports why instead.
Result<void> OkxClient::keepalive_user_data() {
    return streams_.keepalive(private_route_, kPing);
}

}  // namespace tolvan::okx
