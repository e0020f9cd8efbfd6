// The wire of Gate's WebSocket v4 connections that the streams and the order
// API share: how a frame answers a request, the verdicts on replies, and the
// application ping.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "exchanges/error_table.hpp"
#include "json.hpp"

namespace tolvan::gate {

// The order API's request ids: "tvex-{n}", and "tvex-login-{n}" for the
// login, n from the requester's counter.
std::string request_id(std::uint64_t id);
std::string login_id(std::uint64_t id);

// A frame's "request_id" back as the counter id it was written from; a frame
// with no request_id answers no request (a push); an acknowledgement ("ack"
// true, sent before the result) and an id this client did not write are
// empty (a reply awaited by no one, dropped).
std::optional<std::string> reply_id(std::string_view frame);

// The login's verdict: header.status "200" is success; anything else
// AuthenticationFailed with data.errs.message (else "login refused").
Result<void> login_outcome(const json::Value& answer);

// An order reply's outcome: header.status "200" gives data.result (null when
// absent); anything else the refusal data.errs.label (else "ws") with
// data.errs.message (else "order rejected").
std::expected<json::Value, VenueRefusal> ws_reply_outcome(json::Value&& reply);

// {"channel":"spot.ping","time":seconds} ("futures.ping" on futures): the
// application ping Gate documents, stamped with the clock's whole seconds.
std::string ping_text(bool futures, std::uint64_t now_ms);

}  // namespace tolvan::gate
