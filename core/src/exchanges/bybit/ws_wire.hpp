// The wire of Bybit's WebSocket connections: hosts and paths, the auth and
// keepalive texts, how a frame answers a request, and the order entry
// frames and replies ("Connect", "Websocket Trade Guideline").
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "exchanges/error_table.hpp"
#include "exchanges/stream_hub.hpp"
#include "json.hpp"

namespace tolvan::bybit {

inline constexpr std::string_view kPrivatePath = "/v5/private";
inline constexpr std::string_view kTradePath = "/v5/trade";

// "wss://" + the live or testnet stream host + `path`.
std::string ws_url(bool testnet, std::string_view path);
// The public connection of a category: "/v5/public/spot", "/v5/public/linear".
std::string public_url(bool testnet, std::string_view category);

// The venue advises a ping every 20 s; it cuts a private or trade
// connection that has been quiet for 10 minutes.
inline constexpr std::string_view kPing = R"({"op":"ping"})";
inline Heartbeat keepalive() { return Heartbeat{std::string(kPing), std::chrono::seconds(20)}; }

// The auth's "expires": the clock reading plus the offset plus the receive
// window, held at the signed 64-bit edge rather than overflowing. A window
// above the signed 64-bit range counts as 5000.
std::int64_t auth_expires(std::uint64_t clock_ms, std::int64_t offset_ms, std::uint64_t recv_window);

// {"args":[key,expires,signature],"op":"auth",id_key:id}: the signature is
// lower-case hex HMAC-SHA256 under the secret of "GET/realtime{expires}".
// It holds the signature: it goes to the connection and nowhere else.
std::string auth_text(std::string_view api_key, std::string_view api_secret, std::int64_t expires,
                      std::string_view id_key, std::string_view id);

// The id members of the two connections: the private stream echoes
// "req_id", the trade connection "reqId".
inline constexpr std::string_view kPrivateIdKey = "req_id";
inline constexpr std::string_view kTradeIdKey = "reqId";

// The request a frame answers: the text of its `id_key` member less
// `prefix`, or "" (no request of this client: dropped) when it does not
// start with `prefix` or is no text; while an auth awaits its answer
// (`pending_auth`, the counter id it went out with), an "op":"auth" answer
// without the member is that answer; anything else (pushes,
// acknowledgements, pongs) answers no request.
std::optional<std::string> reply_id(std::string_view frame, std::string_view id_key, std::string_view prefix,
                                    std::optional<std::uint64_t> pending_auth);

// The private stream's verdict on its auth: "success" true, else
// AuthenticationFailed with "ret_msg".
Result<void> private_auth_outcome(const json::Value& answer);
// The trade connection's: "retCode" 0, else AuthenticationFailed with
// "retMsg".
Result<void> trade_auth_outcome(const json::Value& answer);

// {"args":[args],"header":{"X-BAPI-RECV-WINDOW":W,"X-BAPI-TIMESTAMP":T},
// "op":op,"reqId":id}: one order entry request, T and W as decimal texts.
std::string trade_request_text(std::string_view id, std::string_view op, const json::Value& args,
                               std::int64_t timestamp, std::uint64_t recv_window);

// A trade reply's outcome: "retCode" 0 gives "data" (null when absent); any
// other a refusal with the code (one that is no integer reads -1) and
// "retMsg" (else empty).
std::expected<json::Value, VenueRefusal> trade_reply_outcome(json::Value&& reply);

// Order entry reads every refusal as OrderRejected with the venue's code
// and message.
inline constexpr ErrorTable kTradeRefusals{std::span<const ErrorRow>{}, ErrorMeaning::OrderRejected};

}  // namespace tolvan::bybit
