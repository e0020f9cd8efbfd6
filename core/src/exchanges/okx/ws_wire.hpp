// The wire of OKX's WebSocket connections: hosts and paths, the keepalive,
// how a frame answers a request, and the reading of order replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "exchanges/code_envelope.hpp"
#include "exchanges/error_table.hpp"
#include "exchanges/stream_hub.hpp"
#include "exchanges/ws_request.hpp"
#include "json.hpp"
#include "model.hpp"

namespace tolvan::okx {

inline constexpr std::string_view kPublicPath = "/ws/v5/public";
inline constexpr std::string_view kPrivatePath = "/ws/v5/private";

// "wss://" + the live or demo-trading host + ":8443" + `path`.
std::string ws_url(bool demo, std::string_view path);

// The venue closes a connection that has been quiet for 30 s; a bare "ping"
// (answered "pong") keeps it ("WebSocket" overview,
// https://www.okx.com/docs-v5/en/#overview-websocket). Every 20 s: a ping
// goes only from a poll, which may come late.
inline constexpr std::string_view kPing = "ping";
inline Heartbeat keepalive() { return Heartbeat{std::string(kPing), std::chrono::seconds(20)}; }

// The shared login frame (code_envelope.hpp) signed over
// "{timestamp}GET/users/self/verify". The caller checks that a passphrase
// is there.
std::string login_text(const Credentials& credentials, std::uint64_t now_ms);

// {"args":[arg],"id":"{id}","op":op}: one order API request.
std::string request_text(std::uint64_t id, std::string_view op, const json::Value& arg);

using tolvan::kLoginReply;

// A frame's "id" as the order requests write it; a login answer
// ("event":"login", or an "event":"error" without an id) is kLoginReply;
// anything else (pushes, acknowledgements, "pong") answers no request.
std::optional<std::string> reply_id(std::string_view frame);

// The login as an opening step, and the verdict on its answer.
using tolvan::login_outcome;

// An order reply's outcome: "code" "0" gives "data" (null when absent);
// "code" "1" with a non-empty "data" array gives "data" too, whose legs
// tell what was refused; any other a refusal with "code" (a missing or
// non-text code reads "1") and "msg" (else empty).
std::expected<json::Value, VenueRefusal> ws_reply_outcome(json::Value&& reply);

// The order API reads every refusal as OrderRejected with the venue's code
// and message.
inline constexpr ErrorTable kWsOrderRefusals{std::span<const ErrorRow>{}, ErrorMeaning::OrderRejected};

}  // namespace tolvan::okx
