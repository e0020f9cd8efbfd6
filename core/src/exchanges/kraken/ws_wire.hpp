// The wire of Kraken's WebSocket connections that the client's construction
// and its tests share: how a frame answers a request, and the reading of
// order API replies.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "exchanges/error_table.hpp"
#include "json.hpp"

namespace tolvan::kraken {

// The name the Futures challenge's answer goes by: it echoes no id.
inline constexpr std::string_view kChallengeReply = "challenge";

// A Futures frame with "event" "challenge" or "error" answers the challenge
// (kChallengeReply); every other frame (feeds, "info", "subscribed") is a
// push. Spot private frames answer nothing: the subscriptions carry no id.
std::optional<std::string> futures_private_reply_id(std::string_view frame);
std::optional<std::string> spot_private_reply_id(std::string_view frame);

// An order API reply's "req_id", which Kraken echoes as sent (an integer) as
// decimal text; empty for one of another kind; none without it (status
// and heartbeat frames).
std::optional<std::string> order_reply_id(std::string_view frame);

// An order API reply's outcome: "success" true gives "result" (null when
// absent); anything else is a refusal with code "ws" and the reply's
// "error" text, or "order rejected".
std::expected<json::Value, VenueRefusal> order_reply_outcome(json::Value&& reply);

// Every refusal of the order API reads as OrderRejected.
inline constexpr ErrorTable kWsOrderRefusals{std::span<const ErrorRow>{}, ErrorMeaning::OrderRejected};

}  // namespace tolvan::kraken
