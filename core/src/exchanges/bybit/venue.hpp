// What is Bybit's own and needs no connection: its names and hosts, symbol
// and interval texts, the REST signing recipe, the reply envelope and the
// meaning of its return codes.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "exchanges/error_table.hpp"
#include "exchanges/bybit/records.hpp"
#include "model.hpp"

namespace tolvan::bybit {

// The venue's name in the errors its adapter reports, and the client's name.
inline constexpr std::string_view kVenue = "Bybit";
inline constexpr std::string_view kName = "bybit";

// REST hosts ("Integration Guidance"). Constants on purpose: nothing may point
// a client holding credentials at another host.
inline constexpr std::string_view kRestHost = "api.bybit.com";
inline constexpr std::string_view kTestnetRestHost = "api-testnet.bybit.com";

// The signing headers, in the order they are sent.
inline constexpr std::string_view kApiKeyHeader = "X-BAPI-API-KEY";
inline constexpr std::string_view kTimestampHeader = "X-BAPI-TIMESTAMP";
inline constexpr std::string_view kRecvWindowHeader = "X-BAPI-RECV-WINDOW";
inline constexpr std::string_view kSignHeader = "X-BAPI-SIGN";

// The "category" of every market-specific request: spot, linear or inverse
// (margin is spot on this venue, and is refused before anything is sent).
std::string_view category_of(MarketKind market);

// The venue's symbol text: base then quote, no separator (BTC/USDT gives
// BTCUSDT). Symbols are upper case already.
std::string symbol_text(const Symbol& symbol);

// A venue symbol back to a Symbol: the first of USDT, USDC, EUR, BTC, ETH,
// USD that ends the text with at least one character before it splits it,
// case-sensitively; otherwise the whole text is the base and the quote empty.
Symbol parse_symbol(std::string_view text);

// The venue's kline interval for ours ("1m" -> "1", "1h" -> "60", "1d" ->
// "D", "1M" -> "M"); any other text is sent as given for the venue to judge,
// never taken as another interval.
std::string_view interval_text(std::string_view interval);

// The signing timestamp: the clock reading plus the offset, in checked
// arithmetic (a sum beyond the signed 64-bit range is held at its edge; the
// venue then refuses the request as outside its window).
std::int64_t signing_timestamp(std::uint64_t clock_millis, std::int64_t offset_millis);

// X-BAPI-SIGN: lower-case hex HMAC-SHA256 under the secret of timestamp, API
// key, receive window and payload concatenated ("Integration Guidance"). The
// payload is the query exactly as it goes into the URL for a GET, the body
// exactly as sent for a POST.
std::string rest_signature(std::string_view secret, std::int64_t timestamp, std::string_view api_key,
                           std::uint64_t recv_window, std::string_view payload);

// A reply body as an envelope; Deserialization with the decoder's text when
// it is not one.
Result<Envelope> decode_envelope(std::string_view body);

// The return codes by meaning ("Error Codes"); a code it does not name is a
// venue error with the code and the venue's message.
const ErrorTable& error_table();

}  // namespace tolvan::bybit
