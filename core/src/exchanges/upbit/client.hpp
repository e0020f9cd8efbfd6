// The Upbit venue client: the spot market only, ExchangeClient alone. REST
// requests that touch the account carry an HS512 JSON Web Token bound to
// their parameters by a SHA-512 hash (client.cpp); market data is in
// market_data.cpp, orders and balances in orders.cpp, the public stream and
// its frames in streams.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connect_options.hpp"
#include "error.hpp"
#include "exchanges/order_ids.hpp"
#include "exchanges/rest_session.hpp"
#include "exchanges/stream_hub.hpp"
#include "exchanges/ticker_books.hpp"
#include "http.hpp"
#include "interfaces.hpp"
#include "json.hpp"
#include "model.hpp"
#include "ws.hpp"

namespace tolvan::upbit {

// The venue's name in the errors its adapter reports.
inline constexpr std::string_view kVenue = "Upbit";

// The public quotation stream (https://docs.upbit.com/kr/reference/websocket-guide).
inline constexpr std::string_view kStreamUrl = "wss://api.upbit.com/websocket/v1";

// ---- Market codes ---------------------------------------------------------------------

// Quote first: BTC/KRW is KRW-BTC.
std::string market_code(const Symbol& symbol);
// KRW-BTC back to BTC/KRW (split at the first '-'); a text without an inner
// '-' is the whole base with an empty quote. Never fails.
Symbol upbit_market_code(std::string_view code);

// ---- Request tokens ----------------------------------------------------------------------

// The bearer token of one request: claims "access_key", "nonce" (as given)
// and, when `hashed` is given, "query_hash" (SHA-512 hex of it) and
// "query_hash_alg" "SHA512"; signed with HMAC-SHA512 under the secret as
// given.
std::string request_token(std::string_view access_key, std::string_view secret, std::string_view nonce,
                          std::optional<std::string_view> hashed);

// The parameter text a JSON body is hashed as: "name=value" joined by "&",
// in the body's member order, values as sent in the body.
std::string body_hash_text(const json::Object& body);

// The venue's signing recipe: a fresh random UUID from `random` as the nonce
// of every attempt; the query (GET, DELETE) or the body's parameters (POST)
// hashed.
Signer signer(RandomSource random);

// ---- Replies ----------------------------------------------------------------------------------

// The JSON of a successful reply (any content), or the error a failed one
// maps to by its error name, message and status.
Result<json::Value> upbit_error_from_response(const HttpResponse& reply);

// ---- Readers ------------------------------------------------------------------------------------

// A decimal member given as a string or a JSON number.
Result<Decimal> upbit_decimal_field(const json::Value& value, std::string_view name);
// A floating-point member given as a JSON number or a numeric string.
Result<double> upbit_float_field(const json::Value& value, std::string_view name);
// An integer member in milliseconds; 0 unless a JSON integer that fits i64.
std::int64_t upbit_millis(const json::Value& value, std::string_view name);
// One ticker object (REST reply element or stream frame): "trade_price"
// required. The venue's ticker carries no quotes: bid and ask are left 0
// for the caller to fill from the venue's book.
Result<Ticker> upbit_ticker(Symbol symbol, const json::Value& value);
// The venue's "yyyy-MM-ddTHH:mm:ss" (UTC, no zone) in milliseconds since the
// epoch; none for any other text.
std::optional<std::int64_t> upbit_utc_millis(std::string_view text);
// One candle object: its start "candle_date_time_utc" ("timestamp" is the
// time of its last trade), then the prices and the volume.
Result<Candle> upbit_candle(const json::Value& value);
// The candle path of an interval; Venue "unsupported" for one the venue has not.
Result<std::string_view> candle_path(std::string_view interval);

// The units of a book reply or frame, each giving a bid and an ask level in
// unit order; the first unreadable amount fails.
Result<void> read_book_units(const json::Array& units, OrderBookSnapshot& book);
// The best bid and ask of a book: 0 on a side the book has no level on.
std::pair<Decimal, Decimal> book_top(const OrderBookSnapshot& book);

// One order object, placed in `symbol`.
Result<Order> upbit_order(const Symbol& symbol, const json::Value& value);
// One open-orders element: in `filter` when given, else in its own market.
Result<Order> upbit_order_row(const std::optional<Symbol>& filter, const json::Value& value);
// One account element; unreadable amounts are 0.
Balance upbit_balance_row(const json::Value& value);

// What the stream keeps to give a ticker its quotes, which the ticker
// channel does not carry: the best bid and ask of each market's last book
// frame and a ticker that came before its market's first one, by market code;
// and the markets whose tickers and books the caller asked for (a book
// subscribed for a ticker's quotes alone gives no book events).
struct StreamQuotes {
    TickerBooks books;
    std::set<std::string, std::less<>> tickers_asked;
    std::set<std::string, std::less<>> books_asked;
};

// One stream frame into events (trade, ticker, book snapshot); frames of
// another kind give none; a malformed one fails, gives none and leaves
// `quotes` as it was. A ticker takes its bid and ask from the last book
// frame of its market, and waits for the first one when none came yet (it
// then follows that frame's own event).
Result<void> read_stream_frame(std::string_view frame, StreamQuotes& quotes, std::vector<Event>& events);

class UpbitClient final : public ExchangeClient {
public:
    // Makes no connection. Reads the options' market only (the testnet flag
    // is not read: the venue has one host).
    UpbitClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                std::optional<Credentials> credentials);
    // The same with a given clock, the monotonic time that spaces the
    // stream's heartbeats and reconnects, and the random source of token
    // nonces and stream tickets (tests).
    UpbitClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                std::optional<Credentials> credentials, Clock clock, SteadyNow steady = steady_now(),
                RandomSource random = random_bytes);
    ~UpbitClient() override;
    UpbitClient(const UpbitClient&) = delete;
    UpbitClient& operator=(const UpbitClient&) = delete;

    // Replaces any connector held before.
    UpbitClient& with_ws_connector(std::unique_ptr<WsConnector> connector);

    std::string_view name() const override;

    // ---- Market data ---------------------------------------------------------
    Result<Ticker> ticker(const Symbol& symbol) override;
    Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval,
                                       std::uint32_t limit) override;
    // Every level of the reply; the depth is not sent.
    Result<OrderBookSnapshot> order_book(const Symbol& symbol, std::uint32_t depth) override;
    Result<void> subscribe_trades(const Symbol& symbol) override;
    Result<void> subscribe_book(const Symbol& symbol) override;
    Result<void> subscribe_ticker(const Symbol& symbol) override;
    std::vector<Event> poll_events() override;

    // ---- Order entry -----------------------------------------------------------
    Result<Order> place_order(const OrderRequest& request) override;
    // The symbol is not used: the venue cancels by id alone.
    Result<void> cancel_order(const Symbol& symbol, std::string_view order_id) override;
    Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
    Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
    Result<std::vector<Balance>> balances() override;

    // ---- Request paths -------------------------------------------------------------
    // An unsigned GET of `path`, "?" and `query` (built with QueryBuilder).
    Result<json::Value> public_get(std::string_view path, std::string_view query);
    // A signed request: GET and DELETE carry `query` in the URL, POST carries
    // `body` (a JSON object of texts). Answers the reply's JSON.
    Result<json::Value> signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                       const std::optional<json::Object>& body = std::nullopt);

    const std::string& base_url() const { return rest_.origin(); }

private:
    Result<void> check_routed() const;
    Result<void> subscribe(const Symbol& symbol, std::string_view channel);
    // The stream request naming every entry, with a fresh ticket.
    Result<std::string> stream_request(const std::vector<Listed>& entries) const;
    ListForm stream_list_form();

    // The REST session's time.
    Clock clock_;
    // Token nonces and stream tickets.
    RandomSource random_;
    // Transport, REST origin, clock and credentials; every REST request goes through it.
    RestSession rest_;
    std::unique_ptr<WsConnector> ws_connector_;
    // Read by the stream hub's parser; declared before it.
    StreamQuotes quotes_;
    StreamHub streams_;
    StreamHub::Route route_ = 0;
    MarketKind market_ = MarketKind::Spot;
};

}  // namespace tolvan::upbit
