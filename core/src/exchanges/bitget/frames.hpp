// Bitget stream frames to events: the public trade, books and ticker channels
// and the private orders and account channels share one parser, which keeps
// no state; and the wire of the two WebSocket connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "exchanges/stream_hub.hpp"
#include "model.hpp"

namespace tolvan::bitget {

// The venue's WebSocket endpoints, one for both markets ("Websocket API" of
// the v2 documentation). Constants on purpose, as the REST host.
inline constexpr std::string_view kPublicWsUrl = "wss://ws.bitget.com/v2/ws/public";
inline constexpr std::string_view kPrivateWsUrl = "wss://ws.bitget.com/v2/ws/private";

// The instrument type of the spot market in subscriptions and pushes.
inline constexpr std::string_view kSpotInstType = "SPOT";

// The venue drops a connection that sends no "ping" for 2 minutes and asks
// for one every 30 s; it answers "pong".
inline constexpr std::string_view kPing = "ping";
inline Heartbeat keepalive() { return Heartbeat{std::string(kPing), std::chrono::seconds(30)}; }

// One text frame of the public or private connection, appended to `events`
// in order: a trade, book or ticker event per element of "data" (instrument
// ids resolved through `symbols`, an unknown one read as a base without a
// quote), an order update per element of an "orders" push (naming its own
// instrument), and one balance update per "account" push, holding a balance
// per element. The venue's answers to requests ("event" frames), "pong",
// frames without an "arg" channel and other channels give none. The first
// element that cannot be read fails the frame (Deserialization); the caller
// takes back what was appended.
Result<void> parse_push(std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events);

// {"args":[{"channel":..,"instId":..,"instType":..},...],"op":"subscribe"}:
// market channels (each entry's group) of instruments (its item) of
// `inst_type` ("SPOT", "USDT-FUTURES").
std::string subscribe_text(std::string_view inst_type, const std::vector<Listed>& entries);
// The private subscription: "orders" of every instrument and "account" of
// every coin, both of `inst_type`.
std::string user_data_subscribe_text(std::string_view inst_type);

// The login frame, stamped with `now_ms` in whole seconds and signed over
// "{timestamp}GET/user/verify". The caller checks that a passphrase is
// there. It holds the passphrase and signature: it goes to the connection
// and nowhere else.
std::string login_text(const Credentials& credentials, std::uint64_t now_ms);

// A login or error event (the venue's answer to a login, which carries no
// id) is the login's answer; nothing else answers a request.
std::optional<std::string> reply_id(std::string_view frame);

}  // namespace tolvan::bitget
