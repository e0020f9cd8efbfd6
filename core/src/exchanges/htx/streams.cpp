// The market stream and the private stream.
//
// Both connections are routes of the client's stream hub, which opens each
// with its first subscription and restores it after every loss with every
// subscription. The private route rides on a WsRequester whose login is
// answered before the subscriptions go out, on every new connection; its
// pushes reach the hub's parser through the route. The venue pings the client on
// every connection and closes one whose pings go unanswered.
//
// Wire: https://huobiapi.github.io/docs/spot/v1/en/#websocket-market-data,
// #websocket-asset-and-order (/ws/v2, signature version 2.1), and
// https://huobiapi.github.io/docs/usdt_swap/v1/en/#websocket-market-interface,
// #websocket-orders-and-user-data-interface (/linear-swap-notification).
#include <fmt/format.h>

#include <array>

#include "encoding.hpp"
#include "exchanges/htx/client.hpp"
#include "exchanges/htx/frames.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::htx {
namespace {

constexpr std::string_view kSpotMarketPath = "/ws";
constexpr std::string_view kSwapMarketPath = "/linear-swap-ws";
constexpr std::string_view kSpotPrivatePath = "/ws/v2";
constexpr std::string_view kSwapPrivatePath = "/linear-swap-notification";

constexpr std::string_view kSignatureMethod = "HmacSHA256";
constexpr std::uint64_t kSpotAuthAccepted = 200;

// A frame's members that tell whether it answers the login.
struct AnswerHead {
    json::Lenient<std::string> action;
    json::Lenient<std::string> ch;
    json::Lenient<std::string> op;

    static constexpr std::string_view json_name = "AnswerHead";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&AnswerHead::action>("action").or_default(),
        json::field<&AnswerHead::ch>("ch").or_default(),
        json::field<&AnswerHead::op>("op").or_default(),
    };
};

std::string_view host_of(bool swap) { return swap ? kSwapHost : kSpotHost; }

// The two private subscriptions: orders, then balances.
std::array<std::string, 2> private_subscriptions(bool swap) {
    if (swap) {
        return {json::object({{"cid", "orders"}, {"op", "sub"}, {"topic", "orders_cross.*"}}).dump(),
                json::object({{"cid", "accounts"}, {"op", "sub"}, {"topic", "accounts_cross.*"}}).dump()};
    }
    return {json::object({{"action", "sub"}, {"ch", "orders#*"}}).dump(),
            json::object({{"action", "sub"}, {"ch", "accounts.update#2"}}).dump()};
}

}  // namespace

// ---- Wire ------------------------------------------------------------------------

std::string market_url(bool swap) {
    return fmt::format("wss://{}{}", host_of(swap), swap ? kSwapMarketPath : kSpotMarketPath);
}

std::string private_url(bool swap) {
    return fmt::format("wss://{}{}", host_of(swap), swap ? kSwapPrivatePath : kSpotPrivatePath);
}

std::string login_text(bool swap, const Credentials& credentials, std::string_view host, std::int64_t now_ms) {
    const std::string timestamp = htx_timestamp(now_ms);
    const std::string_view key = credentials.api_key.view();
    // The signed parameters, already in ascending key order.
    const std::string_view version = swap ? "2" : "2.1";
    const std::string query =
        swap ? fmt::format("AccessKeyId={}&SignatureMethod={}&SignatureVersion={}&Timestamp={}", percent_encode(key),
                           kSignatureMethod, version, percent_encode(timestamp))
             : fmt::format("accessKey={}&signatureMethod={}&signatureVersion={}&timestamp={}", percent_encode(key),
                           kSignatureMethod, version, percent_encode(timestamp));
    const std::string signature = sign(credentials.api_secret.view(), HttpMethod::Get, host,
                                       swap ? kSwapPrivatePath : kSpotPrivatePath, query);
    if (swap) {
        return json::object({{"AccessKeyId", key},
                             {"Signature", signature},
                             {"SignatureMethod", kSignatureMethod},
                             {"SignatureVersion", version},
                             {"Timestamp", timestamp},
                             {"op", "auth"},
                             {"type", "api"}})
            .dump();
    }
    json::Object params;
    params.set("accessKey", key);
    params.set("authType", "api");
    params.set("signature", signature);
    params.set("signatureMethod", kSignatureMethod);
    params.set("signatureVersion", version);
    params.set("timestamp", timestamp);
    return json::object({{"action", "req"}, {"ch", "auth"}, {"params", json::Value(std::move(params))}}).dump();
}

std::optional<std::string> login_reply_id(std::string_view frame) {
    auto head = json::decode<json::Lenient<AnswerHead>>(frame);
    if (!head || !*head) return std::nullopt;
    const AnswerHead& h = **head;
    const bool spot_answer = h.action == std::optional<std::string>("req") && h.ch == std::optional<std::string>("auth");
    if (spot_answer || h.op == std::optional<std::string>("auth")) return std::string(kLoginReply);
    return std::nullopt;
}

Result<void> login_outcome(bool swap, const json::Value& answer) {
    if (swap) {
        if (answer["err-code"].as_u64() == std::optional<std::uint64_t>(0)) return {};
        return fail(ExchangeError::authentication_failed(std::string(answer["err-msg"].as_str().value_or(""))));
    }
    if (answer["code"].as_u64() == std::optional<std::uint64_t>(kSpotAuthAccepted)) return {};
    return fail(ExchangeError::authentication_failed(std::string(answer["message"].as_str().value_or(""))));
}

// ---- Login ---------------------------------------------------------------------

Result<std::string> HtxClient::login_message() const {
    const Credentials* credentials = rest_.credentials();
    if (credentials == nullptr) return fail(ExchangeError::invalid_credentials(kUserDataNeedsCredentials));
    return login_text(swap_, *credentials, host_of(swap_), static_cast<std::int64_t>(rest_.now()));
}

WsLogin HtxClient::login() const {
    return WsLogin{[this](std::uint64_t) { return login_message(); }, std::string(kLoginReply),
                   [this](const json::Value& answer) { return login_outcome(swap_, answer); }};
}

// ---- Market stream -------------------------------------------------------------------

Result<void> HtxClient::subscribe_trades(const Symbol& symbol) { return subscribe_market(symbol, "trade.detail"); }
Result<void> HtxClient::subscribe_book(const Symbol& symbol) { return subscribe_market(symbol, "depth.step0"); }
Result<void> HtxClient::subscribe_ticker(const Symbol& symbol) {
    return subscribe_market(symbol, swap_ ? "detail" : "ticker");
}

Result<void> HtxClient::subscribe_market(const Symbol& symbol, std::string_view kind) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    const std::string venue = venue_symbol(market_, symbol);
    // The id is the venue symbol: the venue only echoes it.
    std::string text = json::object({{"id", venue}, {"sub", fmt::format("market.{}.{}", venue, kind)}}).dump();
    if (auto sent = streams_.subscribe(ws_connector_.get(), market_route_, std::move(text)); !sent) return sent;
    streams_.add_symbol(venue, symbol);
    return {};
}

// Market frames, then private ones; then every lost route's restore, one
// step at a time.
std::vector<Event> HtxClient::poll_events() {
    std::vector<Event> events;
    streams_.drain(events);
    streams_.restore(ws_connector_.get(), events);
    return events;
}

// ---- Private stream -------------------------------------------------------------------

Result<void> HtxClient::subscribe_user_data() {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    // Refused before anything is opened.
    if (auto login = login_message(); !login) return fail(std::move(login.error()));
    // Opened and logged in (the answer awaited), then subscribed at once; a
    // live stream is kept, a lost one brought up now. One refused leaves
    // what was taken held, and the next call sends the rest.
    for (std::string& text : private_subscriptions(swap_)) {
        if (auto sent = streams_.subscribe_once(ws_connector_.get(), user_route_, std::move(text)); !sent) {
            return sent;
        }
    }
    return {};
}

// Nothing goes to a stream that is down: its restore reports why instead.
Result<void> HtxClient::keepalive_user_data() {
    return streams_.keepalive(user_route_, json::object({{"action", "ping"}}).dump());
}

}  // namespace tolvan::htx
