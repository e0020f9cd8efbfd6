// Spot orders over Gate's WebSocket API ("spot.order_place",
// "spot.order_cancel" of the Spot WebSocket v4 page), on the logged-in
// connection that also carries the user-data stream ("spot.login"; on
// futures, where it carries only that stream, "futures.login" of the Futures
// WebSocket v4 page's API section). Gate acknowledges a placement ("ack"
// true) before its result; requests echo our req_id as request_id.
#include <fmt/format.h>

#include <utility>

#include "exchanges/gate/client.hpp"
#include "exchanges/gate/orders.hpp"
#include "exchanges/gate/ws_wire.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"
#include "signing.hpp"

namespace tolvan::gate {
namespace {

constexpr std::string_view kRequestPrefix = "tvex-";
constexpr std::string_view kLoginPrefix = "tvex-login-";
constexpr std::string_view kOk = "200";
constexpr std::string_view kLoginRefused = "login refused";
constexpr std::string_view kDefaultCode = "ws";
constexpr std::string_view kDefaultMessage = "order rejected";
constexpr std::string_view kSpotLogin = "spot.login";
constexpr std::string_view kFuturesLogin = "futures.login";
constexpr std::string_view kPlaceChannel = "spot.order_place";
constexpr std::string_view kCancelChannel = "spot.order_cancel";
constexpr std::string_view kFuturesPlace =
    "Gate's WebSocket order API is wired for spot here; place futures orders over REST (/api/v4/futures/usdt/orders)";
constexpr std::string_view kFuturesCancel =
    "Gate's WebSocket order API is wired for spot here; cancel futures orders over REST";

// The members of a frame that tell which request it answers.
struct ReplyHead {
    json::Lenient<std::string> request_id;
    json::Lenient<bool> ack;

    static constexpr std::string_view json_name = "ReplyHead";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&ReplyHead::request_id>("request_id").or_default(),
        json::field<&ReplyHead::ack>("ack").or_default(),
    };
};

bool is_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_ok(const json::Value& reply) { return reply["header"]["status"].as_str() == std::optional(kOk); }

bool is_stop(OrderType type) { return type == OrderType::StopMarket || type == OrderType::StopLimit; }

}  // namespace

// ---- Wire ------------------------------------------------------------------------

std::string request_id(std::uint64_t id) { return fmt::format("{}{}", kRequestPrefix, id); }
std::string login_id(std::uint64_t id) { return fmt::format("{}{}", kLoginPrefix, id); }

std::optional<std::string> reply_id(std::string_view frame) {
    auto head = json::decode<json::Lenient<ReplyHead>>(frame);
    if (!head || !*head || !(*head)->request_id) return std::nullopt;
    // An acknowledgement answers a request (before its result), so it is
    // never taken for an event; it matches no request and is dropped.
    if ((*head)->ack == std::optional<bool>(true)) return std::string();
    std::string_view id = *(*head)->request_id;
    if (id.starts_with(kLoginPrefix)) {
        id.remove_prefix(kLoginPrefix.size());
    } else if (id.starts_with(kRequestPrefix)) {
        id.remove_prefix(kRequestPrefix.size());
    } else {
        return std::string();
    }
    return is_digits(id) ? std::string(id) : std::string();
}

Result<void> login_outcome(const json::Value& answer) {
    if (is_ok(answer)) return {};
    return fail(ExchangeError::authentication_failed(
        std::string(answer["data"]["errs"]["message"].as_str().value_or(kLoginRefused))));
}

std::expected<json::Value, VenueRefusal> ws_reply_outcome(json::Value&& reply) {
    if (is_ok(reply)) {
        const json::Value* result = reply["data"].get("result");
        return result != nullptr ? *result : json::Value();
    }
    const json::Value& errs = reply["data"]["errs"];
    return std::unexpected(VenueRefusal{std::string(errs["label"].as_str().value_or(kDefaultCode)),
                                        std::string(errs["message"].as_str().value_or(kDefaultMessage))});
}

std::string ping_text(bool futures, std::uint64_t now_ms) {
    return json::object({{"channel", futures ? "futures.ping" : "spot.ping"},
                         {"time", static_cast<std::int64_t>(now_ms) / 1000}})
        .dump();
}

// ---- Login ---------------------------------------------------------------------

Result<std::string> GateClient::login_message(std::uint64_t id) const {
    const Credentials* credentials = rest_.credentials();
    if (credentials == nullptr) return fail(ExchangeError::invalid_credentials(kSignedWsNeedsCredentials));
    const std::uint64_t now = rest_.now();
    const std::string timestamp = timestamp_text(now);
    const std::string_view channel = is_futures() ? kFuturesLogin : kSpotLogin;
    const std::string signed_text = fmt::format("api\n{}\n\n{}", channel, timestamp);
    json::Object payload;
    payload.set("api_key", credentials->api_key.view());
    payload.set("req_id", login_id(id));
    payload.set("signature", hmac_sha512_hex(credentials->api_secret.view(), signed_text));
    payload.set("timestamp", timestamp);
    return json::object({{"channel", channel},
                         {"event", "api"},
                         {"payload", json::Value(std::move(payload))},
                         {"time", static_cast<std::int64_t>(now) / 1000}})
        .dump();
}

WsLogin GateClient::login() const {
    return WsLogin{[this](std::uint64_t id) { return login_message(id); }, {}, login_outcome};
}

// ---- Requests ---------------------------------------------------------------------

Result<json::Value> GateClient::ws_order_request(std::string_view channel, json::Value params) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    // Refused before anything is opened.
    if (!order_connection_.is_open() && rest_.credentials() == nullptr) {
        return fail(ExchangeError::invalid_credentials(kSignedWsNeedsCredentials));
    }
    return ws_orders_.call(ws_connector_.get(), [&](std::uint64_t id) -> Result<std::string> {
        json::Object payload;
        payload.set("req_id", request_id(id));
        payload.set("req_param", params);
        return json::object({{"channel", channel},
                             {"event", "api"},
                             {"payload", json::Value(std::move(payload))},
                             {"time", static_cast<std::int64_t>(rest_.now()) / 1000}})
            .dump();
    });
}

Result<Order> GateClient::place_order_ws(const OrderRequest& request) {
    if (is_stop(request.order_type)) return fail(trigger_not_on_path(kVenue));
    if (auto checked = check_order(request, is_futures()); !checked) return fail(std::move(checked.error()));
    if (is_futures()) return fail(ExchangeError::unsupported(std::string(kFuturesPlace)));
    auto body = spot_order_body(request);
    if (!body) return fail(std::move(body.error()));
    body->as_object()->set("account", "spot");
    auto result = ws_order_request(kPlaceChannel, std::move(*body));
    if (!result) return fail(std::move(result.error()));
    return order_from_reply(std::move(*result), request.symbol);
}

Result<void> GateClient::cancel_order_ws(const Symbol& symbol, std::string_view order_id) {
    if (is_futures()) return fail(ExchangeError::unsupported(std::string(kFuturesCancel)));
    auto result = ws_order_request(
        kCancelChannel, json::object({{"currency_pair", symbol_text(symbol)}, {"order_id", order_id}}));
    if (!result) return fail(std::move(result.error()));
    return {};
}

}  // namespace tolvan::gate
