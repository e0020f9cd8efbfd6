// The reading of order legs in the venue's replies, shared by placement,
// amendment, batches and cancels.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"
#include "exchanges/okx/records.hpp"
#include "json.hpp"
#include "model.hpp"

namespace tolvan::okx {

inline constexpr std::string_view kEmptyOrderResponse = "empty order response";
inline constexpr std::string_view kEmptyAmendResponse = "empty amend response";
inline constexpr std::string_view kEmptyAlgoResponse = "empty algo response";

// Venue "empty" with the message: a reply without the leg it must carry.
ExchangeError empty_reply(std::string_view message);

// The first leg of a placement or amendment reply when the venue accepted
// it; OrderRejected with the leg's code and message when it did not.
Result<PlaceResult> first_accepted_leg(json::Value&& data, std::string_view empty_message);

// A venue client id text: an empty one is none.
std::optional<std::string> client_id_of(std::string text);

// Every order id must have an accepted leg, in order: the first refused leg
// is OrderRejected with its code and message, a missing one Deserialization.
Result<void> check_cancel_legs(json::Value&& data, std::span<const std::string> order_ids);

}  // namespace tolvan::okx
