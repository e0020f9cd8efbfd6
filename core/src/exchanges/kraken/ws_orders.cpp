// Orders over the spot WebSocket v2 order API ("add_order", "cancel_order"
// of Kraken's Spot WebSocket v2 pages) on a connection of their own. Each
// request carries a token of the REST API, fetched for each new connection
// and kept while it lasts, and a counter "req_id" that Kraken echoes.
// Kraken Futures has no such API on its v1 feeds.
#include <fmt/format.h>

#include <limits>

#include "exchanges/helpers.hpp"
#include "exchanges/kraken/client.hpp"
#include "exchanges/kraken/orders.hpp"
#include "exchanges/kraken/readers.hpp"
#include "exchanges/kraken/ws_wire.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::kraken {
namespace {

constexpr std::string_view kWsCode = "ws";
constexpr std::string_view kOrderRejected = "order rejected";
// The run of 27 spaces is part of the text users match on.
constexpr std::string_view kPostOnlyRefusal =
    "Kraken: post-only is not wired on the v2 WebSocket order                           API; place post-only "
    "orders over REST (/0/private/AddOrder)";
constexpr auto kFuturesRefusal =
    "Kraken Futures exposes a separate WebSocket order feed (challenge/response auth on {}); the spot v2 order "
    "API is not available for the futures client";
// v2 spells time in force in lower case (add_order: gtc, gtd, ioc).
constexpr std::string_view kWsIoc = "ioc";

// A frame's "req_id", left unparsed; every other member is skipped.
struct ReqIdHead {
    json::Raw req_id;

    static constexpr std::string_view json_name = "ReqIdHead";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&ReqIdHead::req_id>("req_id").or_default(),
    };
};

bool is_stop(OrderType type) { return type == OrderType::StopMarket || type == OrderType::StopLimit; }

// Kraken reads these as numbers; the decimal's own text keeps every digit.
json::Value exact_number(const Decimal& value) { return json::Value::number_token(value.to_string()); }

}  // namespace

std::optional<std::string> order_reply_id(std::string_view frame) {
    auto head = json::decode<json::Lenient<ReqIdHead>>(frame);
    if (!head || !*head || !(*head)->req_id.present()) return std::nullopt;
    auto id = json::parse((*head)->req_id.text);
    if (!id) return std::string();
    if (auto n = id->as_u64()) return std::to_string(*n);
    return std::string();
}

std::expected<json::Value, VenueRefusal> order_reply_outcome(json::Value&& reply) {
    if (reply["success"].as_bool() == std::optional<bool>(true)) {
        json::Value* result = reply.get("result");
        return result != nullptr ? std::move(*result) : json::Value();
    }
    const json::Value* error = reply.get("error");
    const bool named = error != nullptr && error->is_string();
    return std::unexpected(
        VenueRefusal{std::string(kWsCode), std::string(named ? *error->as_str() : kOrderRejected)});
}

Result<void> KrakenClient::renew_order_token() {
    auto token = ws_token();
    if (!token) return fail(std::move(token.error()));
    const std::uint64_t clock = rest_.now();
    const std::int64_t now = clock > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : static_cast<std::int64_t>(clock);
    // A lifetime that would pass the clock's range never runs out.
    if (__builtin_add_overflow(now, token->lifetime_ms, &token_expiry_ms_)) {
        token_expiry_ms_ = token->lifetime_ms < 0 ? std::numeric_limits<std::int64_t>::min()
                                                  : std::numeric_limits<std::int64_t>::max();
    }
    order_token_ = std::move(token->token);
    return {};
}

Result<json::Value> KrakenClient::ws_order_request(std::string_view method, json::Object params) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    if (futures_) return fail(ExchangeError::unsupported(fmt::format(kFuturesRefusal, kFuturesWsHost)));
    // A token past its lifetime goes with its connection.
    const std::uint64_t clock = rest_.now();
    if (order_token_ && (clock > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
                         static_cast<std::int64_t>(clock) >= token_expiry_ms_)) {
        order_connection_.close();
        order_token_.reset();
    }
    // A new connection gets a new token, fetched before it is opened: a
    // client that cannot have one opens nothing. (What waits is taken first,
    // so that an end the venue sent meanwhile shows; nothing is awaited now.)
    (void)order_connection_.take_events();
    if (!order_token_ || !order_connection_.is_open()) {
        if (auto renewed = renew_order_token(); !renewed) return fail(std::move(renewed.error()));
    }
    return ws_orders_.call(ws_connector_.get(), [&](std::uint64_t id) -> Result<std::string> {
        params.set("token", order_token_->view());
        return json::object({{"method", method}, {"params", json::Value(params)}, {"req_id", id}}).dump();
    });
}

Result<Order> KrakenClient::place_order_ws(const OrderRequest& request) {
    if (is_stop(request.order_type)) return fail(trigger_not_on_path(kVenue));
    if (auto path = check_order_path(request, futures_, hedge_mode_); !path) return fail(std::move(path.error()));
    if (request.post_only) return fail(ExchangeError::unsupported(std::string(kPostOnlyRefusal)));
    if (auto entry = check_order_entry(request); !entry) return fail(std::move(entry.error()));
    auto tif = time_in_force(request.time_in_force);
    if (!tif) return fail(std::move(tif.error()));
    json::Object params;
    if (request.client_order_id) params.set("cl_ord_id", *request.client_order_id);
    if (request.price) params.set("limit_price", exact_number(*request.price));
    params.set("order_qty", exact_number(request.quantity));
    params.set("order_type", spot_order_type(request.order_type));
    params.set("side", side_text(request.side));
    params.set("symbol", fmt::format("{}/{}", request.symbol.base, request.symbol.quote));
    if (*tif) params.set("time_in_force", kWsIoc);
    auto result = ws_order_request("add_order", std::move(params));
    if (!result) return fail(std::move(result.error()));
    return placed_order(request, std::string(text_member(*result, "order_id")), request.client_order_id);
}

Result<void> KrakenClient::cancel_order_ws(const Symbol&, std::string_view order_id) {
    json::Object params;
    params.set("order_id", json::array({order_id}));
    auto result = ws_order_request("cancel_order", std::move(params));
    if (!result) return fail(std::move(result.error()));
    return {};
}

}  // namespace tolvan::kraken
