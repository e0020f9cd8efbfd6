// The Gate venue client: one object serves Gate's spot market or its
// USDT-settled futures, chosen once by the connection options, and implements
// all five client interfaces. Both markets share one REST origin and one
// signing recipe (client.cpp); the order rules every order path shares live
// in orders.hpp, the wire records in records.hpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connect_options.hpp"
#include "decimal.hpp"
#include "error.hpp"
#include "exchanges/error_table.hpp"
#include "exchanges/gate/records.hpp"
#include "exchanges/rest_session.hpp"
#include "exchanges/stream_hub.hpp"
#include "exchanges/ws_order_channel.hpp"
#include "exchanges/ws_request.hpp"
#include "http.hpp"
#include "interfaces.hpp"
#include "json.hpp"
#include "model.hpp"
#include "ws.hpp"

namespace tolvan::gate {

// The venue's name in the errors its adapter reports.
inline constexpr std::string_view kVenue = "Gate.io";
// The REST origin of spot and USDT futures alike (Gate API v4 reference).
// A constant on purpose: nothing may point a client holding credentials at
// another host.
inline constexpr std::string_view kOrigin = "https://api.gateio.ws";

// The WebSocket v4 endpoints (Gate's Spot and Futures WebSocket v4 pages):
// spot streams and the spot order API share one; USDT futures streams have
// their own. Constants for the same reason as the REST origin.
inline constexpr std::string_view kSpotWsUrl = "wss://api.gateio.ws/ws/v4/";
inline constexpr std::string_view kFuturesWsUrl = "wss://fx-ws.gateio.ws/v4/ws/usdt";

// ---- Symbols ----------------------------------------------------------------------

// Base, "_", quote (BTC/USDT gives BTC_USDT): the spot currency pair and the
// futures contract alike.
std::string symbol_text(const Symbol& symbol);
// A venue symbol back to a Symbol, split at the first "_"; without one the
// whole text is the base and the quote is empty. Never fails.
Symbol parse_symbol(std::string_view text);

// Gate signs paths and queries as sent, so a symbol text it is to sign must
// read the same encoded or not: InvalidSymbol (the symbol) unless it is 1 to
// 64 letters, digits, '-', '_' or '.'; else the venue symbol.
Result<std::string> checked_symbol(const Symbol& symbol);

// ---- Market data readers ---------------------------------------------------------------

// Gate's interval for the caller's ("1w" is Gate's "7d"); one Gate does not
// serve is refused (Venue "unsupported") rather than sent.
Result<std::string> venue_interval(std::string_view interval);
// A spot candle row (time, quote volume, close, high, low, open, base
// volume, ...), its seconds as milliseconds.
Result<Candle> spot_candle(std::span<const std::string> row);
// A futures candle, its seconds as milliseconds.
Result<Candle> futures_candle(const RawFuturesCandle& raw);
// A futures book level: its price, and its contracts as the quantity.
Result<BookLevel> futures_level(const RawFuturesLevel& raw);

// A futures position: contracts as quantity, leverage "0" or none as cross
// margin at the cross limit, unreadable amounts as zero.
Position position_of(const RawFuturesPosition& raw);

// ---- Signing and replies -------------------------------------------------------------

// The signature's timestamp: whole seconds of the clock reading, the
// fraction dropped (12999 ms gives "12").
std::string timestamp_text(std::uint64_t now_ms);

// The text Gate signs: method, path, query (as sent, without "?"), the
// lower-case hex SHA-512 of the body (of empty input without one) and the
// timestamp, joined by line feeds.
std::string signature_text(HttpMethod method, std::string_view path, std::string_view query,
                           std::string_view body, std::string_view timestamp);

// The error a Gate label means, as every refused reply is read, with
// `fallback` for a label the table does not name.
ExchangeError label_error(std::string_view label, std::string_view message, ErrorMeaning fallback);

// The error of a refused request by its label: by Gate's label table when
// the body is Gate's error object (RateLimited with the reply's Retry-After),
// else Venue with the status and the whole body.
ExchangeError error_from_response(const HttpResponse& response);

class GateClient final : public ExchangeClient,
                         public UserDataClient,
                         public DerivativesClient,
                         public WsOrderClient,
                         public AdvancedOrderClient {
public:
    // Makes no connection. Reads the options' market, position mode and
    // timeout (the wait for a WebSocket order reply, and for a restored
    // connection's handshake and login) only: there is one REST
    // origin, no request carries a receive window, and the margin mode is set
    // per contract.
    GateClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
               std::optional<Credentials> credentials);
    // The same with a given clock, and the steady time that spaces stream
    // restores and bounds WebSocket waits (tests).
    GateClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
               std::optional<Credentials> credentials, Clock clock, WsWaitClock steady = WsWaitClock::steady());
    ~GateClient() override;
    GateClient(const GateClient&) = delete;
    GateClient& operator=(const GateClient&) = delete;

    // Replaces any connector held before.
    GateClient& with_ws_connector(std::unique_ptr<WsConnector> connector);

    // "gate" (the factories' name is "gateio").
    std::string_view name() const override;

    // ---- Market data -------------------------------------------------------
    Result<Ticker> ticker(const Symbol& symbol) override;
    Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval,
                                       std::uint32_t limit) override;
    Result<OrderBookSnapshot> order_book(const Symbol& symbol, std::uint32_t depth) override;
    Result<void> subscribe_trades(const Symbol& symbol) override;
    Result<void> subscribe_book(const Symbol& symbol) override;
    Result<void> subscribe_ticker(const Symbol& symbol) override;
    std::vector<Event> poll_events() override;

    // ---- Order entry -------------------------------------------------------
    Result<Order> place_order(const OrderRequest& request) override;
    Result<void> cancel_order(const Symbol& symbol, std::string_view order_id) override;
    Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
    Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
    Result<std::vector<Balance>> balances() override;

    // ---- User data -----------------------------------------------------------
    Result<void> subscribe_user_data() override;
    Result<void> keepalive_user_data() override;

    // ---- Derivatives ---------------------------------------------------------
    Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) override;
    Result<void> set_leverage(const Symbol& symbol, std::uint32_t leverage) override;
    Result<void> set_margin_mode(const Symbol& symbol, MarginMode mode) override;
    Result<Order> close_position(const Symbol& symbol) override;

    // ---- WebSocket order API -------------------------------------------------
    Result<Order> place_order_ws(const OrderRequest& request) override;
    Result<void> cancel_order_ws(const Symbol& symbol, std::string_view order_id) override;

    // ---- Advanced orders -------------------------------------------------------
    Result<Order> amend_order(const Symbol& symbol, std::string_view order_id,
                              const std::optional<Decimal>& new_price,
                              const std::optional<Decimal>& new_quantity) override;
    Result<std::vector<BatchLeg>> place_batch(const std::vector<OrderRequest>& requests) override;
    Result<void> cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) override;
    Result<std::vector<Order>> place_oco(const OcoRequest& request) override;

    // ---- Request paths ---------------------------------------------------------
    // A private request: the query (no "?", possibly empty) and the body (a
    // JSON text, empty for none) are sent and signed exactly as given, so
    // callers build queries with QueryBuilder and bodies with the JSON
    // writer. The reply body as a JSON value.
    Result<json::Value> signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                       std::string_view body);
    // A public GET; the query as for signed_request.
    Result<json::Value> public_get(std::string_view path, std::string_view query);

    const std::string& base_url() const { return rest_.origin(); }
    MarketKind market() const { return market_; }
    // The futures route serves the futures kinds; the routing check has
    // already refused the one it does not route before anything is sent.
    bool is_futures() const { return market_ == MarketKind::UsdMFutures || market_ == MarketKind::CoinMFutures; }
    bool hedge() const { return hedge_; }
    // The leverage isolated margin is set with (1 until set_leverage).
    std::uint32_t leverage() const { return leverage_; }

    // The leverage request of a contract: 0 is cross margin, else isolated
    // at that leverage. Any reply Gate accepts is success.
    Result<void> set_position_leverage(const Symbol& symbol, std::uint32_t leverage);

    // The login frame of the order connection for request id `id`, stamped
    // with the clock's whole seconds and signed over
    // "api\n{channel}\n\n{seconds}", the channel "spot.login" ("futures.login"
    // on futures). InvalidCredentials without credentials. It holds the
    // signature: it goes to the connection and nowhere else.
    Result<std::string> login_message(std::uint64_t id) const;
    // The stream endpoint of the client's market.
    std::string_view ws_url() const { return is_futures() ? kFuturesWsUrl : kSpotWsUrl; }

private:
    // Spot and USD-M only; other kinds would reach a different market.
    Result<void> check_routed() const;
    // A stop order as Gate's price-triggered order, read back from the request.
    Result<Order> place_price_order(const OrderRequest& request);
    // GET or DELETE of one order by its id (checked), on the client's market.
    Result<json::Value> one_order(HttpMethod method, const Symbol& symbol, std::string_view order_id);
    Result<std::vector<BatchLeg>> place_spot_batch(const std::vector<OrderRequest>& requests);
    Result<std::vector<BatchLeg>> place_futures_batch(const std::vector<OrderRequest>& requests);
    Result<Order> amend_futures_order(std::string_view order_id, const Symbol& symbol,
                                      const std::optional<Decimal>& new_price,
                                      const std::optional<Decimal>& new_quantity);

    // ---- Streams and the order connection (streams.cpp, ws_orders.cpp) ----------
    Result<void> subscribe_public(const Symbol& symbol, std::string_view spot_channel);
    // The application ping, made when due on a quiet connection.
    Heartbeat keepalive() const;
    // A private subscription for `channel` with `payload` (a JSON array),
    // signed over the time of the making.
    Result<std::string> private_subscription(std::string_view channel, const json::Value& payload) const;
    // The futures account's user id, fetched once and kept.
    Result<std::string> futures_user_id();
    // The opening step of the order connection: the login and its answer.
    WsLogin login() const;
    // One request on the order connection: the market check, then the
    // round trip. Answers the reply's result (null when it has none).
    Result<json::Value> ws_order_request(std::string_view channel, json::Value params);

    MarketKind market_;
    bool hedge_;
    std::uint32_t leverage_ = 1;
    // Transport, origin, clock, credentials and the signing recipe.
    RestSession rest_;
    std::unique_ptr<WsConnector> ws_connector_;

    // The logged-in connection to the market's endpoint: order requests, and
    // the user-data subscriptions as a route of the hub, which restores them
    // (logged in again) after every loss.
    WsRequester order_connection_;
    WsOrderChannel ws_orders_;
    StreamHub streams_;
    StreamHub::Route market_route_ = 0;
    StreamHub::Route user_route_ = 0;
    std::optional<std::string> futures_user_id_;
};

}  // namespace tolvan::gate
