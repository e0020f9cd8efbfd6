// Readers of Kraken's reply objects (candles, book levels, orders,
// positions) and the interval tables, shared by the REST operations, their
// tests and the stream frames. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "decimal.hpp"
#include "error.hpp"
#include "json.hpp"
#include "model.hpp"
#include "ticks.hpp"

namespace tolvan::kraken {

// Deserialization with a fixed text: a reply that lacks what it must hold.
ExchangeError malformed_reply(std::string_view text);
// The text of member `key`, or the empty text when it is absent or no text.
std::string_view text_member(const json::Value& value, std::string_view key);
// The `count` of a spot cancel result (CancelOrder, CancelOrderBatch);
// Deserialization "missing count" without one.
Result<std::uint64_t> cancelled_count(const json::Value& result);

// The OHLC `interval` (minutes) and the Futures chart resolution of one of
// our interval texts, compared exactly. An interval Kraken does not have is
// Venue "unsupported" `Kraken: unsupported kline interval "{}"`, so that no
// other interval is ever served in its place.
Result<std::string_view> spot_interval(std::string_view interval);
Result<std::string_view> futures_resolution(std::string_view interval);

// One spot OHLC row [time, open, high, low, close, vwap, volume, count]; the
// time, in seconds, becomes milliseconds.
Result<Candle> ohlc_candle(const json::Value& row);
// One Futures chart candle {time (ms), open, high, low, close, volume}.
Result<Candle> chart_candle(const json::Value& candle);
// One book level [price, quantity, ...], figures as texts or numbers.
Result<BookLevel> rest_level(const json::Value& level);

// A Futures order type text with the order's limit price: the stop kinds
// ("stp", "stop", "take_profit", "trailing" in it) are StopLimit with a
// positive limit price, else StopMarket; then "lmt", "limit" or "post" is
// Limit; anything else (absent included) Market. ASCII case ignored.
OrderType order_type_from_text(std::string_view text, const std::optional<Decimal>& limit_price);

// "buy" or "sell"; Deserialization "unknown side {}" for anything else.
Result<Side> side_of(std::string_view text);
// Kraken's spot order types (AddOrder's ordertype, the executions channel's
// order_type) by kind: the stop and take-profit kinds are stops, resting
// until their trigger; Deserialization "unknown order type {}" for a text
// Kraken does not document.
Result<OrderType> spot_order_type_of(std::string_view text);

// One spot order object (QueryOrders, OpenOrders) as the Order `id` on
// `symbol`.
Result<Order> parse_spot_order(const Symbol& symbol, std::string_view id, const json::Value& order);
// One Futures order item (openorders, orders/status: the order object is
// its `order` member when it has one) as the Order `id` on `symbol`.
Result<Order> parse_futures_order(const Symbol& symbol, std::string_view id, const json::Value& item);

// One currency of the Futures multi-collateral (flex) wallet, as the
// accounts reply and the balances feed carry it: free is "available"
// (the quantity when absent), locked what the quantity holds beyond it.
Balance flex_balance(const std::string& asset, const json::Value& row);

// One openPositions item, reporting `leverage`.
Result<Position> futures_position(const json::Value& item, std::uint32_t leverage);

}  // namespace tolvan::kraken
