// KuCoin stream frames to events: the one decoder of the public and the
// private connection, which keeps no state. A frame is a JSON object whose
// "type" is "message" and whose "topic" names the stream (with ":" and the
// venue symbol for market topics); its "data" carries the record.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "exchanges/stream_hub.hpp"
#include "json.hpp"
#include "model.hpp"

namespace tolvan::kucoin {

// One received text: an event, nothing (welcome, ack, pong, error replies,
// other topics, a futures book change that does not read, a balance push of
// an account other than trade, a wallet push of another subject than
// "walletBalance.change"), or
// Deserialization for a frame of a known topic that does not decode. The
// venue symbol of a market topic resolves through `symbols`, else as a
// spot symbol text, else as the whole text for base with an empty quote.
// Times come out in milliseconds (the venue's nanosecond fields divided).
Result<std::optional<Event>> kucoin_dispatch_message(std::string_view text, const SymbolIndex& symbols);

// The hub's parser: the event kucoin_dispatch_message gives, if any.
Result<void> read_stream_frame(std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events);

// The "data" of a "/spotMarket/tradeOrders" and a "/contractMarket/tradeOrders"
// push as an Order.
Result<Order> kucoin_spot_order_update(const json::Value& data);
Result<Order> kucoin_futures_order_update(const json::Value& data);

// An order push's "status" and "type" texts with its filled and ordered
// amounts as a status, alike on both markets; never fails. A cancel (type
// "canceled", or "update" on a done order) is Canceled, "done" and "filled"
// Filled; otherwise the amounts decide (status_by_fill).
OrderStatus kucoin_stream_status(std::string_view status, std::string_view type, const Decimal& filled,
                                 const Decimal& size);

}  // namespace tolvan::kucoin
