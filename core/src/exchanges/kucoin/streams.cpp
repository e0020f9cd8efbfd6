// Public market streams and the private account stream.
//
// The venue opens no connection without a token, which it hands out over
// REST for one connection (bullet-public unsigned, bullet-private signed)
// with the server to connect to and the interval at which that server wants
// a ping (https://www.kucoin.com/docs-new/websocket-api/base-info/introduction).
// The public connection is a route of the client's stream hub whose URL is
// made with a fresh token at every connect; the hub replays every
// subscription on a new connection and pings it when quiet. The private
// connection is the client's own: when it ends, one attempt restores it, and
// after a failed one it stays closed until the caller subscribes again.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "encoding.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/kucoin/client.hpp"
#include "exchanges/kucoin/frames.hpp"

namespace tolvan::kucoin {
namespace {

constexpr std::string_view kPublicToken = "bullet-public";
constexpr std::string_view kPrivateToken = "bullet-private";
constexpr auto kTokenPath = "/api/v1/{}";
constexpr auto kNoServer = "{} returned no instance server";
constexpr std::string_view kNotKucoin = "instance server is not a secure KuCoin endpoint";
constexpr std::string_view kSecureScheme = "wss://";
constexpr std::string_view kVenueDomain = "kucoin.com";
// For a token reply that names no interval: the one the venue's
// documentation shows.
constexpr std::chrono::milliseconds kDefaultPing{18'000};

// A market topic as the spot and the futures market name it.
struct MarketTopic {
    std::string_view spot;
    std::string_view futures;
};
constexpr MarketTopic kTrades = {"/market/match", "/contractMarket/execution"};
constexpr MarketTopic kBook = {"/market/level2", "/contractMarket/level2"};
constexpr MarketTopic kTicker = {"/market/ticker", "/contractMarket/ticker"};

struct PrivateTopics {
    std::string_view orders;
    std::string_view balance;
};
constexpr PrivateTopics kSpotPrivate = {"/spotMarket/tradeOrders", "/account/balance"};
constexpr PrivateTopics kFuturesPrivate = {"/contractMarket/tradeOrders", "/contractAccount/wallet"};

std::string ping_text(std::uint64_t id) {
    return json::object({{"id", fmt::format("{}", id)}, {"type", "ping"}}).dump();
}

std::string private_subscription(std::uint64_t id, std::string_view topic) {
    return json::object({{"id", fmt::format("{}", id)},
                         {"privateChannel", true},
                         {"response", true},
                         {"topic", topic},
                         {"type", "subscribe"}})
        .dump();
}

bool is_host_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.'; }

// "wss://", a host that is kucoin.com or under it, an optional port and a
// path: the token goes to no other host, never in the clear, and its query
// is the only one.
bool is_kucoin_endpoint(std::string_view endpoint) {
    if (!endpoint.starts_with(kSecureScheme)) return false;
    const std::string_view rest = endpoint.substr(kSecureScheme.size());
    if (rest.find_first_of("?#@\\") != std::string_view::npos) return false;
    const std::string_view authority = rest.substr(0, rest.find('/'));
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
    }
    if (!std::all_of(host.begin(), host.end(), is_host_char)) return false;
    if (host == kVenueDomain) return true;
    return host.size() > kVenueDomain.size() + 1 && host.ends_with(kVenueDomain) &&
           host[host.size() - kVenueDomain.size() - 1] == '.';
}

}  // namespace

Result<StreamEndpoint> kucoin_stream_endpoint(json::Value data, std::string_view token_name, std::uint64_t connect_id) {
    auto bullet = from_data<BulletToken>(std::move(data));
    if (!bullet) return fail(std::move(bullet.error()));
    if (bullet->instanceServers.empty()) return fail(ExchangeError::not_found(fmt::format(kNoServer, token_name)));
    const BulletServer& server = bullet->instanceServers.front();
    if (!is_kucoin_endpoint(server.endpoint)) return fail(ExchangeError::deserialization(std::string(kNotKucoin)));
    std::string url = fmt::format("{}?token=", server.endpoint);
    append_percent_encoded(url, bullet->token);
    fmt::format_to(std::back_inserter(url), "&connectId={}", connect_id);
    const std::int64_t interval = server.pingInterval.as_i64().value_or(0);
    StreamEndpoint out{SecretText(url), interval > 0 ? std::chrono::milliseconds(interval) : kDefaultPing,
                       connect_id};
    // The token's copies go no further than this.
    std::fill(url.begin(), url.end(), '\0');
    std::fill(bullet->token.begin(), bullet->token.end(), '\0');
    return out;
}

// ---- Tokens ------------------------------------------------------------------------

Result<StreamEndpoint> KucoinClient::stream_endpoint(bool private_stream) {
    const std::string_view name = private_stream ? kPrivateToken : kPublicToken;
    const std::string path = fmt::format(kTokenPath, name);
    Result<json::Value> data;
    if (private_stream) {
        data = signed_request(HttpMethod::Post, path, "", "");
    } else {
        auto reply = rest_.send_public({.method = HttpMethod::Post, .path = path});
        if (!reply) return fail(std::move(reply.error()));
        data = read_reply(*reply);
    }
    if (!data) return fail(std::move(data.error()));
    return kucoin_stream_endpoint(std::move(*data), name, rest_.now());
}

// ---- Public streams -------------------------------------------------------------------

StreamHub::Route KucoinClient::add_public_route() {
    Heartbeat ping{.text = {}, .idle = kDefaultPing, .make = [this] { return ping_text(rest_.now()); }};
    return streams_.add_route(
        [this]() -> Result<std::string> {
            auto endpoint = stream_endpoint(false);
            if (!endpoint) return fail(std::move(endpoint.error()));
            streams_.set_heartbeat_idle(public_route_, endpoint->ping_interval);
            return std::string(endpoint->url.view());
        },
        std::move(ping));
}

Result<void> KucoinClient::subscribe_trades(const Symbol& symbol) { return subscribe_public(symbol, kTrades.spot); }
Result<void> KucoinClient::subscribe_book(const Symbol& symbol) { return subscribe_public(symbol, kBook.spot); }
Result<void> KucoinClient::subscribe_ticker(const Symbol& symbol) { return subscribe_public(symbol, kTicker.spot); }

Result<void> KucoinClient::subscribe_public(const Symbol& symbol, std::string_view spot_topic) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    std::string_view topic = spot_topic;
    if (futures_) {
        for (const MarketTopic& t : {kTrades, kBook, kTicker}) {
            if (t.spot == spot_topic) topic = t.futures;
        }
    }
    const std::string venue = venue_symbol(symbol);
    std::string text = json::object({{"id", fmt::format("{}", rest_.now())},
                                     {"response", true},
                                     {"topic", fmt::format("{}:{}", topic, venue)},
                                     {"type", "subscribe"}})
                           .dump();
    if (auto sent = streams_.subscribe(ws_connector_.get(), public_route_, std::move(text)); !sent) return sent;
    streams_.add_symbol(venue, symbol);
    return {};
}

// Public frames, then private ones; the private stream's restore and ping,
// then the public connection's reconnect and ping.
std::vector<Event> KucoinClient::poll_events() {
    std::vector<Event> events;
    streams_.drain(events);
    if (private_ws_) streams_.drain(*private_ws_, events);
    restore_user_data(events);
    ping_user_data();
    streams_.restore(ws_connector_.get(), events);
    return events;
}

// ---- Private stream ---------------------------------------------------------------------

Result<void> KucoinClient::subscribe_user_data() {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    const PrivateTopics topics = futures_ ? kFuturesPrivate : kSpotPrivate;
    // The token is asked for before the connector is looked at.
    auto endpoint = stream_endpoint(true);
    if (!endpoint) return fail(std::move(endpoint.error()));
    if (!ws_connector_) return fail(ExchangeError::not_connected());
    auto opened = ws_connector_->connect(endpoint->url.view());
    if (!opened) return fail(std::move(opened.error()));
    // A failed send drops the new connection, which closes it; the one held
    // before stays.
    const std::uint64_t n = endpoint->connect_id;
    if (auto sent = (*opened)->send_text(private_subscription(n, topics.orders)); !sent) return sent;
    if (auto sent = (*opened)->send_text(private_subscription(n + 1, topics.balance)); !sent) return sent;
    private_ws_ = std::move(*opened);
    private_ping_ = endpoint->ping_interval;
    private_last_send_ = steady_();
    user_stream_active_ = true;
    return {};
}

Result<void> KucoinClient::keepalive_user_data() {
    const std::string ping = ping_text(rest_.now());
    if (!private_ws_) return {};
    return send_private(ping);
}

Result<void> KucoinClient::send_private(std::string_view text) {
    if (auto sent = private_ws_->send_text(text); !sent) return sent;
    private_last_send_ = steady_();
    return {};
}

void KucoinClient::ping_user_data() {
    if (!private_ws_ || !private_ws_->is_open() || steady_() - private_last_send_ < private_ping_) return;
    // A refused ping means an ended connection, which the next poll restores.
    (void)send_private(ping_text(rest_.now()));
}

void KucoinClient::restore_user_data(std::vector<Event>& events) {
    if (!private_ws_ || !user_stream_active_) return;
    // One attempt per loss: after a failure the stream stays closed until
    // the next subscribe_user_data.
    user_data_restore_.poll(
        private_ws_->is_open(), [this] { return private_ws_ && private_ws_->is_established(); }, events,
        [this] {
            private_ws_.reset();
            return subscribe_user_data();
        });
}

}  // namespace tolvan::kucoin
