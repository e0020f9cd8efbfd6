// Orders over the WebSocket order API ("WS / Place order", "WS / Cancel
// order" of the v5 documentation), on a connection of their own: requests
// carry a counter id the venue echoes, and name the instrument by the
// numeric code those pages take ("instIdCode"), looked up once per
// instrument in GET /api/v5/public/instruments.
#include <utility>

#include "encoding.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/okx/client.hpp"
#include "exchanges/okx/legs.hpp"
#include "exchanges/okx/orders.hpp"
#include "exchanges/okx/records.hpp"
#include "exchanges/okx/ws_wire.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::okx {
namespace {

// One row of the instruments list: its code, a JSON integer (a text of
// digits is taken too).
struct InstrumentRow {
    json::Value instIdCode;

    static constexpr std::string_view json_name = "InstrumentRow";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&InstrumentRow::instIdCode>("instIdCode").or_default(),
    };
};

std::optional<std::int64_t> code_of(const json::Value& code) {
    if (auto n = code.as_i64()) return *n;
    if (auto text = code.as_str()) {
        if (auto n = read_i64_text(*text)) return *n;
    }
    return std::nullopt;
}

bool is_stop(OrderType type) { return type == OrderType::StopMarket || type == OrderType::StopLimit; }

}  // namespace

std::expected<json::Value, VenueRefusal> ws_reply_outcome(json::Value&& reply) {
    const std::string code(reply["code"].as_str().value_or("1"));
    json::Value* data = reply.get("data");
    if (code == "0") return data != nullptr ? std::move(*data) : json::Value();
    if (code == "1" && data != nullptr && data->as_array() != nullptr && !data->as_array()->empty()) {
        return std::move(*data);
    }
    return std::unexpected(VenueRefusal{code, std::string(reply["msg"].as_str().value_or(""))});
}

Result<std::optional<std::int64_t>> OkxClient::instrument_code(const std::string& id) {
    if (auto known = instrument_codes_.find(id); known != instrument_codes_.end()) return known->second;
    // Demo trading numbers its instruments apart from the live service.
    std::vector<Header> headers;
    if (testnet_) headers.emplace_back("x-simulated-trading", "1");
    auto data = public_get("/api/v5/public/instruments", build_query({{"instType", inst_type()}, {"instId", id}}),
                           std::move(headers));
    if (!data) return fail(std::move(data.error()));
    auto rows = list_from_data<InstrumentRow>(std::move(*data));
    if (!rows) return fail(std::move(rows.error()));
    std::optional<std::int64_t> code;
    if (!rows->empty()) code = code_of(rows->front().instIdCode);
    instrument_codes_.emplace(id, code);
    return code;
}

Result<json::Value> OkxClient::ws_order_request(std::string_view op, const Symbol& symbol, json::Object args) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    // Refused before anything is sent, the lookup included.
    if (!order_connection_.is_open()) {
        if (auto login = login_message(); !login) return fail(std::move(login.error()));
    }
    const std::string id = inst_id(symbol);
    auto code = instrument_code(id);
    if (!code) return fail(std::move(code.error()));
    if (*code) {
        args.erase("instId");
        args.set("instIdCode", **code);
    } else {
        args.set("instId", id);
    }
    const json::Value arg(std::move(args));
    return ws_orders_.call(ws_connector_.get(), [&](std::uint64_t request_id) -> Result<std::string> {
        return request_text(request_id, op, arg);
    });
}

Result<Order> OkxClient::place_order_ws(const OrderRequest& request) {
    if (is_stop(request.order_type)) return fail(trigger_not_on_path(kVenue));
    if (auto checked = check_order(request, profile_); !checked) return fail(std::move(checked.error()));
    auto body = order_body(request, profile_);
    if (!body) return fail(std::move(body.error()));
    auto data = ws_order_request("order", request.symbol, std::move(*body));
    if (!data) return fail(std::move(data.error()));
    auto leg = first_accepted_leg(std::move(*data), kEmptyOrderResponse);
    if (!leg) return fail(std::move(leg.error()));
    return placed_order(request, std::move(leg->ordId), client_id_of(std::move(leg->clOrdId)));
}

Result<void> OkxClient::cancel_order_ws(const Symbol& symbol, std::string_view order_id) {
    json::Object args;
    args.set("ordId", order_id);
    auto data = ws_order_request("cancel-order", symbol, std::move(args));
    if (!data) return fail(std::move(data.error()));
    const std::string ids[] = {std::string(order_id)};
    return check_cancel_legs(std::move(*data), ids);
}

}  // namespace tolvan::okx
