// Readers of KuCoin market-data replies into the shared records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "json.hpp"
#include "model.hpp"
#include "ticks.hpp"

namespace tolvan::kucoin {

// The spot candle type of an interval: 1m -> 1min, 1h -> 1hour, 1d -> 1day,
// 1w -> 1week; any other text unchanged, for the venue to judge.
std::string_view candle_type(std::string_view interval);
// The futures granularity (minutes) of an interval: 1m -> 1, 1h -> 60,
// 1w -> 10080; any other text unchanged, for the venue to judge.
std::string_view granularity(std::string_view interval);

// A book sequence text as an update id: digits with an optional "+";
// anything else (empty, a sign, other characters, an overflow) reads as 0.
std::uint64_t sequence_id(std::string_view text);

// One spot candles row: time (seconds), open, close, high, low, volume,
// later texts ignored; the time comes out in milliseconds.
Result<Candle> spot_candle_row(const std::vector<std::string>& row);
// One futures kline row: time (milliseconds), open, high, low, close,
// volume, as JSON numbers (or texts); later elements ignored.
Result<Candle> futures_candle_row(const std::vector<json::Value>& row);

}  // namespace tolvan::kucoin
