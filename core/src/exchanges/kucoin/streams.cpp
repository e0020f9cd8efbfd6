// Public market streams and the private account stream.
//
// The venue opens no connection without a token, which it hands out over
// REST for one connection (bullet-public unsigned, bullet-private signed)
// with the server to connect to and the interval at which that server wants
// a ping (https://www.kucoin.com/docs-new/websocket-api/base-info/introduction).
// Each connection, public and private, is a route of the client's stream
// hub whose URL is made with a fresh token at every connect (one token
// request per restore attempt); the hub replays every subscription on a new
// connection, pings it when quiet and restores it after every loss.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "encoding.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/kucoin/client.hpp"
#include "exchanges/kucoin/frames.hpp"
#include "exchanges/venue_texts.hpp"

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

// A spot market topic names many symbols, comma-separated
// ("/market/match:{symbol},{symbol}", "Trade" page), at most 100 of them
// (the venue's topic subscription limit). The futures pages name one symbol
// per topic ("/contractMarket/execution:{symbol}"), so futures topics go
// one symbol each.
constexpr std::size_t kSpotSymbolsPerTopic = 100;
constexpr std::size_t kFuturesSymbolsPerTopic = 1;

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

StreamHub::Route KucoinClient::add_token_route(bool private_channel) {
    Heartbeat ping{.text = {}, .idle = kDefaultPing, .make = [this] { return ping_text(rest_.now()); }};
    const StreamHub::Route route = streams_.add_route(
        [this, private_channel]() -> Result<std::string> {
            auto endpoint = stream_endpoint(private_channel);
            if (!endpoint) return fail(std::move(endpoint.error()));
            // The token's reply names the ping interval of the connection it
            // opens, and numbers the private subscriptions sent on it.
            streams_.set_heartbeat_idle(private_channel ? private_route_ : public_route_, endpoint->ping_interval);
            if (private_channel) private_connect_id_ = endpoint->connect_id;
            return std::string(endpoint->url.view());
        },
        std::move(ping));
    if (private_channel) return route;
    // The symbols of one topic waiting as its subscription leaves go in it;
    // its id is the clock's reading as it is written.
    streams_.set_list_form(
        route, ListForm{
                   .write = [this](const std::vector<Listed>& entries) -> Result<std::string> {
                       std::string topic = fmt::format("{}:", entries.front().group);
                       for (std::size_t i = 0; i < entries.size(); ++i) {
                           if (i > 0) topic.push_back(',');
                           topic += entries[i].item;
                       }
                       return json::object({{"id", fmt::format("{}", rest_.now())},
                                            {"response", true},
                                            {"topic", topic},
                                            {"type", "subscribe"}})
                           .dump();
                   },
                   .max_entries = futures_ ? kFuturesSymbolsPerTopic : kSpotSymbolsPerTopic,
                   .one_group = true,
               });
    return route;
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
    // Held by topic and symbol: one the connection carries is not asked for
    // again.
    if (auto sent = streams_.subscribe(ws_connector_.get(), public_route_, Listed{std::string(topic), venue}); !sent) {
        return sent;
    }
    streams_.add_symbol(venue, symbol);
    return {};
}

// Public frames, then private ones; the public connection's restore and
// ping, then the private one's.
std::vector<Event> KucoinClient::poll_events() { return streams_.poll(ws_connector_.get()); }

// ---- Private stream ---------------------------------------------------------------------

Result<void> KucoinClient::subscribe_user_data() {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    if (rest_.credentials() == nullptr) return fail(ExchangeError::invalid_credentials(kUserDataNeedsCredentials));
    // One stream per account: a live one is kept as it is, a lost one opened
    // anew with the topics it holds; only topics not yet held are sent.
    if (private_topics_ > 0) {
        if (auto kept = streams_.keep(ws_connector_.get(), private_route_); !kept) return kept;
    }
    const PrivateTopics topics = futures_ ? kFuturesPrivate : kSpotPrivate;
    const std::string_view names[] = {topics.orders, topics.balance};
    for (; private_topics_ < std::size(names); ++private_topics_) {
        const std::string_view name = names[private_topics_];
        // Made for every connection: ids under the connect id of its token.
        const std::uint64_t offset = private_topics_;
        auto sent = streams_.subscribe(ws_connector_.get(), private_route_, std::string(name),
                                       [this, name, offset]() -> Result<std::string> {
                                           return private_subscription(private_connect_id_ + offset, name);
                                       });
        if (!sent) return sent;
    }
    return {};
}

Result<void> KucoinClient::keepalive_user_data() {
    // A stream that is down gets nothing: its token is spent.
    return streams_.keepalive(private_route_, ping_text(rest_.now()));
}

}  // namespace tolvan::kucoin
