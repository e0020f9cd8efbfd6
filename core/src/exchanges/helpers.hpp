// Small stateless functions every venue adapter (and the throttle) stands on:
// market routing, reply status mapping, Retry-After, exact decimal reading,
// order-path refusals, position lookup and book levels.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decimal.hpp"
#include "error.hpp"
#include "utf8.hpp"
#include "http.hpp"
#include "json.hpp"
#include "model.hpp"
#include "ticks.hpp"

namespace tolvan {

// "the spot market", "USD-margined (linear) futures", ...
std::string_view market_text(MarketKind market);

// Nothing when `market` is served by the adapter; otherwise Venue
// "unsupported" naming the venue and the market.
Result<void> check_market_routed(std::string_view venue, MarketKind market,
                                 std::span<const MarketKind> allowed);
inline Result<void> check_market_routed(std::string_view venue, MarketKind market,
                                        std::initializer_list<MarketKind> allowed) {
    return check_market_routed(venue, market, std::span<const MarketKind>(allowed.begin(), allowed.size()));
}

// The error a reply whose body did not decode turns into: the venue's status
// and body outside 2xx, else the decode message with the (cut) body.
ExchangeError undecodable_reply_error(const HttpResponse& response, ExchangeError decode_error);

// Applied after decoding a reply's body: only a Deserialization failure is
// changed (see undecodable_reply_error).
template <class T>
Result<T> check_http_status(const HttpResponse& response, Result<T> decoded) {
    if (decoded.has_value() || decoded.error().kind() != ExchangeError::Kind::Deserialization) {
        return decoded;
    }
    return fail(undecodable_reply_error(response, std::move(decoded.error())));
}

// Exact decimal from a venue text: trimmed, plain notation first, then
// scientific. Deserialization "invalid decimal {quoted input}: {reason}".
Result<Decimal> parse_decimal(std::string_view text);

// Each (venue text, target) in order through parse_decimal into its target;
// the first text that fails ends it with that failure.
Result<void> parse_decimals(std::span<const std::pair<std::string_view, Decimal*>> amounts);

// A decimal as venues read it on the wire: trailing fractional zeros dropped,
// plain notation, a zero of any scale or sign as "0" (1.500 -> 1.5).
std::string decimal_text(const Decimal& value);

// A venue's integer text as a signed 64-bit value: an optional "+" or "-",
// then ASCII digits only. The error is the reason ("cannot parse integer
// from empty string", "invalid digit found in string", "number too large to
// fit in target type", "number too small to fit in target type").
std::expected<std::int64_t, std::string_view> read_i64_text(std::string_view text);

// A venue's number text as a 64-bit float: an optional sign, then digits
// with an optional fraction and exponent, or inf, infinity or nan in any
// case; no blanks. A value too large reads as an infinity and one too small
// as zero, as a float parser rounds. The error is the reason ("cannot parse
// float from empty string", "invalid float literal").
std::expected<double, std::string_view> read_f64_text(std::string_view text);

// A venue's update id text (an optional "+", then ASCII digits) as an
// unsigned 64-bit value; 0 for anything else (empty, a sign alone, "-1",
// other characters, overflow), since a book stays usable without its id.
std::uint64_t read_u64_or_zero(std::string_view text);

// A position's entry price, mark price, leverage and unrealised profit from
// the venue's texts, in that order, through parse_decimal; the first that
// cannot be read ends it. A blank leverage is unknown and reads 0 (venues
// send none for cross positions under portfolio margin).
Result<void> parse_position_figures(Position& position, std::string_view entry_price, std::string_view mark_price,
                                    std::string_view leverage, std::string_view unrealized_pnl);

// What an order's quantities tell, for venues whose states do not: nothing
// filled New, less than the quantity PartiallyFilled, the quantity (or more)
// Filled.
OrderStatus status_by_fill(const Decimal& filled, const Decimal& quantity);

// A venue amount read leniently (filled sizes, balances): trimmed; empty,
// "null" or unreadable text is zero.
Decimal decimal_or_zero(std::string_view text);
// A venue price that may be absent: trimmed; empty, "null", unreadable or
// not above zero is none.
std::optional<Decimal> positive_decimal(std::string_view text);

// The "cancel_maker" / "cancel_taker" / "cancel_both" spelling of
// self-trade prevention that several venues share; none for none.
std::optional<std::string_view> stp_mode_text(SelfTradePrevention stp);

// One candle row of texts: open time in milliseconds, open, high, low, close,
// volume; later texts ignored. Deserialization "kline row too short", "kline
// ts not an integer: {reason}", "kline field not a number: {reason}", or the
// candle checks' own text.
Result<Candle> candle_from_texts(std::span<const std::string> row);

// Venue "unsupported": the order flag cannot be carried by this endpoint, and
// sending the order without it would place a different order.
ExchangeError unsupported_on_order_path(std::string_view venue, std::string_view feature,
                                        std::string_view reason);

// The Order a freshly accepted request stands for: the request's own
// values, the venue's id, status New, nothing filled.
Order placed_order(const OrderRequest& request, std::string id, std::optional<std::string> client_order_id);

// The first position whose symbol equals `symbol` (codes byte-equal).
std::optional<Position> find_position_for_symbol(std::vector<Position> positions, const Symbol& symbol);


// A venue symbol written base then quote with no separator (BTC/USDT gives
// BTCUSDT); symbols are upper case already.
std::string joined_symbol_text(const Symbol& symbol);

// Such a text back to a Symbol, split at the first of `quotes` (tried in
// order, so a longer quote goes before a shorter one it ends with) that ends
// it with at least one character before it; otherwise the whole text is the
// base and the quote is empty. Exact bytes; never fails.
Symbol split_joined_symbol(std::string_view text, std::span<const std::string_view> quotes);

// The reduce-only market order that flattens the first position in `symbol`
// (the side that closes it, its whole quantity, GTC); NotFound "no open
// position for {}" naming the symbol when there is none.
Result<OrderRequest> closing_order(std::vector<Position> positions, const Symbol& symbol);

// The same as placed_order for a one-cancels-other bracket: a stop-limit order at the
// take-profit price, status New.
Order placed_oco_order(const OcoRequest& request, std::string id, std::optional<std::string> client_order_id);

// (price, quantity) texts to book levels in order; the first bad text ends it.
Result<std::vector<BookLevel>> parse_level_pairs(
    std::span<const std::pair<std::string, std::string>> pairs);

// JSON book levels ([price text, quantity text, ...]) to book levels in
// order; the first malformed level ends it. Numbers are refused: venues send
// these as texts, and reading a float would lose exactness.
Result<std::vector<BookLevel>> parse_depth_levels(std::span<const json::Value> levels);

// A book level as a stream frame carries it, decoded from the frame's text:
// an array whose first two elements are the price and quantity texts (later
// elements are checked and ignored). Both are views into the frame, valid
// only while it is.
struct LevelText {
    std::string_view price;
    std::string_view quantity;
};
inline constexpr std::string_view kExpectLevel = "an array of price and quantity";

// The same as parse_level_pairs, for levels read from a frame.
Result<std::vector<BookLevel>> parse_level_texts(std::span<const LevelText> levels);

}  // namespace tolvan

template <>
struct tolvan::json::Codec<tolvan::LevelText> {
    static bool read(Reader& r, LevelText& out) {
        std::string_view texts[2];
        if (!r.read_text_prefix(texts, tolvan::kExpectLevel)) return false;
        out = LevelText{texts[0], texts[1]};
        return true;
    }
    static bool take(Value& v, LevelText&, std::string& error) { return refuse_view(v, error); }
};
