// The wire of Binance's WebSocket API (spot /ws-api/v3, USD-M /ws-fapi/v1):
// signed request texts and the reading of replies. The client sends them
// through its order channel.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "exchanges/error_table.hpp"
#include "exchanges/ws_order_channel.hpp"
#include "exchanges/binance/orders.hpp"
#include "json.hpp"

namespace tolvan::binance {

// `params` with apiKey and timestamp added, sorted by name (byte order;
// equal names keep their order), and the text that is signed: each pair as
// name=value, joined with "&", nothing escaped. Every value goes out as a
// JSON string.
struct WsSigningPayload {
    Params sorted;
    std::string text;
};
WsSigningPayload ws_signing_payload(Params params, std::string_view api_key, std::uint64_t timestamp);

// {"id":id,"method":method,"params":{...}}: the sorted pairs and the
// signature as one object whose members are written in name order.
std::string ws_request_text(std::uint64_t id, std::string_view method, const Params& sorted,
                            std::string_view signature);

// A reply's outcome: status 200 gives "result" (null when missing); any
// other status a refusal with the error's code (else the status) and
// message (else empty).
std::expected<json::Value, VenueRefusal> ws_reply_outcome(json::Value&& reply);

// The order API reads a refusal by the venue's codes as REST does (a code
// means the same on both paths); a code the table does not name is an
// order rejection.
const ErrorTable& ws_order_errors();

// The codes as REST reads them (the account subscription's refusals).
const ErrorTable& rest_errors();

// ws_reply_outcome with a refusal read as the order API reads it.
Result<json::Value> ws_reply_result(json::Value&& reply);

}  // namespace tolvan::binance
