// Orders over the WebSocket trade connection ("Websocket Trade Guideline"),
// a connection of its own, opened and authenticated by the first request
// and again after the venue closed it. Request ids are a random part of 64
// bits drawn when the client is made, "-" and the trade connection's counter,
// which runs on across reopenings: the venue refuses a repeated reqId (20006)
// without saying over what scope, so no other client, in this process or
// another, may repeat one, and no clock reading keeps clients made in one
// millisecond apart. The order's arguments are those of POST /v5/order/create.
#include <fmt/format.h>

#include <utility>

#include "exchanges/bybit/client.hpp"
#include "exchanges/bybit/venue.hpp"
#include "exchanges/bybit/ws_wire.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::bybit {
namespace {

constexpr FixedText kTradeNeedsCredentials = "WebSocket trade requires credentials";

}  // namespace

std::string trade_request_text(std::string_view id, std::string_view op, const json::Value& args,
                               std::int64_t timestamp, std::uint64_t recv_window) {
    const std::string stamp = fmt::format("{}", timestamp);
    json::Value header = json::object(
        {{std::string(kRecvWindowHeader), fmt::format("{}", recv_window)}, {std::string(kTimestampHeader), stamp}});
    return json::object({{"args", json::array({args})}, {"header", std::move(header)}, {"op", op}, {"reqId", id}})
        .dump();
}

std::expected<json::Value, VenueRefusal> trade_reply_outcome(json::Value&& reply) {
    const std::int64_t code = reply["retCode"].as_i64().value_or(-1);
    if (code == 0) {
        json::Value* data = reply.get("data");
        return data != nullptr ? std::move(*data) : json::Value();
    }
    return std::unexpected(VenueRefusal{fmt::format("{}", code), std::string(reply["retMsg"].as_str().value_or(""))});
}

WsLogin BybitClient::trade_login() {
    return WsLogin{[this](std::uint64_t id) {
                       trade_auth_ = id;
                       return auth_message(kTradeNeedsCredentials, kTradeIdKey, trade_id(id));
                   },
                   {},
                   [this](const json::Value& answer) {
                       trade_auth_.reset();
                       return trade_auth_outcome(answer);
                   }};
}

// "The length cannot exceed 36 characters"
// (https://bybit-exchange.github.io/docs/v5/websocket/trade/guideline): the
// random part and "-" take 17, leaving 19 decimal digits, more than the
// counter ever reaches.
std::string BybitClient::trade_id(std::uint64_t counter) const { return fmt::format("{}{}", trade_id_prefix_, counter); }

Result<json::Value> BybitClient::trade_request(std::string_view op, json::Object args) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    // Refused before anything is opened.
    if (!trade_connection_.is_open() && rest_.credentials() == nullptr) {
        return fail(ExchangeError::invalid_credentials(kTradeNeedsCredentials));
    }
    const json::Value arg(std::move(args));
    return ws_trades_.call(ws_connector_.get(), [&](std::uint64_t id) -> Result<std::string> {
        return trade_request_text(trade_id(id), op, arg, signing_timestamp(rest_.now(), kTimeOffsetMs), recv_window_);
    });
}

Result<Order> BybitClient::place_order_ws(const OrderRequest& request) {
    if (is_stop(request.order_type)) return fail(stop_orders_refused());
    auto time_in_force = check_order(request, profile_);
    if (!time_in_force) return fail(std::move(time_in_force.error()));
    auto data = trade_request("order.create", order_body(request, *time_in_force, profile_));
    if (!data) return fail(std::move(data.error()));
    auto created = from_record<CreateResult>(std::move(*data));
    if (!created) return fail(std::move(created.error()));
    return order_from_create(request, *created);
}

Result<void> BybitClient::cancel_order_ws(const Symbol& symbol, std::string_view order_id) {
    json::Object args;
    args.set("category", category());
    args.set("orderId", order_id);
    args.set("symbol", symbol_text(symbol));
    auto data = trade_request("order.cancel", std::move(args));
    if (!data) return fail(std::move(data.error()));
    return {};
}

}  // namespace tolvan::bybit
