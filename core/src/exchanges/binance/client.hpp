// The Binance venue client: one object serves spot and USD-M futures and
// implements all five client interfaces. Its operations are spread over the
// sources of this folder, one per area (market data, order entry, streams,
// the WebSocket order API, positions, advanced orders). What differs between
// spot and USD-M is the market's profile (profile.hpp), chosen once in the
// constructor; the signing recipe and the error mapping live in client.cpp,
// the request plumbing in the shared RestSession.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interfaces.hpp"
#include "connect_options.hpp"
#include "error.hpp"
#include "exchanges/binance/frames.hpp"
#include "exchanges/binance/profile.hpp"
#include "exchanges/error_table.hpp"
#include "exchanges/rest_session.hpp"
#include "exchanges/stream_hub.hpp"
#include "exchanges/ws_order_channel.hpp"
#include "exchanges/ws_request.hpp"
#include "http.hpp"
#include "json.hpp"
#include "model.hpp"
#include "ticks.hpp"
#include "ws.hpp"

namespace tolvan::binance {

// The venue's name in the errors its adapter reports.
inline constexpr std::string_view kVenue = "Binance";
// The header that carries the API key on keyed and signed requests.
inline constexpr std::string_view kApiKeyHeader = "X-MBX-APIKEY";

// The venue's symbol text: base then quote, no separator (BTC/USDT gives
// BTCUSDT). Symbols are upper case already.
std::string symbol_text(const Symbol& symbol);

// A venue symbol text back to a Symbol, split at the first of the known
// quote suffixes that ends it (the base may not be empty); without a match
// the whole text is the base and the quote is empty. Never fails.
Symbol parse_symbol(std::string_view text);

// One row of a klines reply: open time, then open, high, low, close and
// volume as texts; later elements are ignored.
Result<Candle> kline_row(std::span<const json::Value> row);

// The stream hub's frame parser: a frame gives at most one event. `books`:
// where 24-hour tickers are completed by book tickers (USD-M), else null.
Result<void> read_stream_frame(std::string_view text, const SymbolIndex& symbols, std::vector<Event>& events,
                               TickerBooks* books);

// The error of a reply whose status is not a success: by the venue's error
// code when the body is exactly an error object, else Venue with the status
// and the whole body.
ExchangeError error_from_response(const HttpResponse& response);

class BinanceClient final : public ExchangeClient,
                            public UserDataClient,
                            public DerivativesClient,
                            public WsOrderClient,
                            public AdvancedOrderClient {
public:
    // Makes no connection. Reads the options' market, testnet flag, position
    // mode and receive window; the market's profile and with it every
    // endpoint are fixed here for good.
    BinanceClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                  std::optional<Credentials> credentials);
    // The same with a given clock and the monotonic time that spaces stream
    // restores and bounds the WebSocket waits (tests).
    BinanceClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                  std::optional<Credentials> credentials, Clock clock, WsWaitClock steady = WsWaitClock::steady());
    ~BinanceClient() override;
    BinanceClient(const BinanceClient&) = delete;
    BinanceClient& operator=(const BinanceClient&) = delete;

    // Replaces any connector held before.
    BinanceClient& with_ws_connector(std::unique_ptr<WsConnector> connector);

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

private:
    // GET of one order; the body as the venue sent it (an amend needs the
    // venue's own type text, which the Order no longer tells apart).
    Result<std::string> fetch_order(const Symbol& symbol, std::string_view order_id);

    // ---- Conditional orders on the USD-M algo-order service (algo.cpp) -------
    // Whether this market takes `request` only on the algo-order service.
    bool takes_as_algo(const OrderRequest& request) const;
    // Whether an order endpoint's refusal of an id leaves it naming an algo
    // order: an unknown order, on a market with the algo-order service.
    bool may_name_algo_order(const ExchangeError& error) const;
    Result<Order> place_algo_order(const OrderRequest& request);
    // GET or DELETE of one algo order by its id; the body.
    Result<std::string> algo_order_request(HttpMethod method, std::string_view algo_id);
    Result<void> cancel_algo_order(std::string_view algo_id);
    // A triggered or finished one is read from the order it became (one more
    // request); without that order the query fails.
    Result<Order> query_algo_order(const Symbol& symbol, std::string_view algo_id);
    Result<std::vector<Order>> open_algo_orders(const std::optional<Symbol>& symbol);

public:
    // ---- Streams and user data ---------------------------------------------
    // USD-M: a listen key and its stream. Spot: a signed subscription on the
    // WebSocket API connection, whose events arrive there. Either is kept
    // by the stream hub from then on and restored after every loss; a
    // second call while it is live sends nothing.
    Result<void> subscribe_user_data() override;
    // Refreshes the USD-M listen key; spot has nothing to refresh. While the
    // stream is down: its last restore failure (or NotConnected), nothing
    // sent.
    Result<void> keepalive_user_data() override;

    // ---- WebSocket order API -----------------------------------------------
    Result<Order> place_order_ws(const OrderRequest& request) override;
    Result<void> cancel_order_ws(const Symbol& symbol, std::string_view order_id) override;
    // One signed request on the order connection (opened, or reopened, on
    // demand); the reply's "result", or OrderRejected with the venue's code
    // and message.
    Result<json::Value> ws_api_request(std::string_view method,
                                       std::vector<std::pair<std::string, std::string>> params);

    // ---- Positions -----------------------------------------------------------
    Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) override;
    Result<void> set_leverage(const Symbol& symbol, std::uint32_t leverage) override;
    Result<void> set_margin_mode(const Symbol& symbol, MarginMode mode) override;
    Result<Order> close_position(const Symbol& symbol) override;

    // ---- Advanced orders -----------------------------------------------------
    Result<Order> amend_order(const Symbol& symbol, std::string_view order_id,
                              const std::optional<Decimal>& new_price,
                              const std::optional<Decimal>& new_quantity) override;
    Result<std::vector<BatchLeg>> place_batch(const std::vector<OrderRequest>& requests) override;
    Result<void> cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) override;
    Result<std::vector<Order>> place_oco(const OcoRequest& request) override;

    // ---- Request paths and endpoints -------------------------------------------
    // A private REST request. The query (no leading "?", possibly empty) is
    // sent and signed exactly as given: build it with QueryBuilder.
    // recvWindow, timestamp and the signature follow it, made afresh for
    // every attempt.
    Result<std::string> signed_request(HttpMethod method, std::string_view path, std::string_view query);
    // A public GET; the query as for signed_request.
    Result<std::string> public_get(std::string_view path, std::string_view query);

    // The market's wire: endpoints, paths and order vocabulary.
    const MarketProfile& profile() const { return profile_; }
    // "https://" and the REST host of the market and testnet flag.
    const std::string& base_url() const { return rest_.origin(); }
    // Base of the market and user-data streams (".../ws").
    std::string market_stream_url() const;
    // The WebSocket order API endpoint.
    std::string ws_api_url() const;

private:
    // Spot and USD-M only; other kinds would reach a different market.
    Result<void> check_routed() const;
    // signed_request with the request's own options (the meaning of a
    // refusal on an order path, say).
    Result<std::string> signed_request(const RestRequest& request);
    // DELETE of one order; a refusal code the table does not name means
    // `unnamed_refusal` when given.
    Result<void> cancel_one(const Symbol& symbol, std::string_view order_id,
                            std::optional<ErrorMeaning> unnamed_refusal);
    // Lower-case hex HMAC-SHA256 of `text` under the API secret; the secret
    // never leaves the client. Only with credentials present.
    std::string sign(std::string_view text) const;

    // ---- Shared state ------------------------------------------------------
    const MarketProfile& profile_;
    const Endpoints& endpoints_;
    // Transport, origin, clock, credentials and the signing recipe.
    RestSession rest_;
    std::unique_ptr<WsConnector> ws_connector_;
    // As the options say; a kind other than spot or USD-M is refused.
    MarketKind market_ = MarketKind::Spot;
    bool hedge_mode_ = false;

    // ---- Streams and user data (internals) -------------------------------------
    // The stream routes of the market, chosen once.
    void add_stream_routes();
    Result<void> subscribe_stream(const Symbol& symbol, std::string_view channel, StreamHub::Route route);
    // The account's route, chosen by the market: spot's rides on the order
    // connection behind a signed subscription, USD-M's goes to a URL made
    // from a new listen key at every connect.
    void add_account_route();
    // Spot's subscription, sent and judged on every new order connection.
    WsLogin account_subscription();
    // A USD-M listen-key request (create or keep alive); credentials present.
    Result<std::string> listen_key_request(HttpMethod method);
    // A new listen key's stream URL (one key request); the key is kept.
    Result<std::string> listen_key_stream_url();
    // The frame says that the stream's own listen key expired: the stream
    // carries nothing more.
    bool listen_key_expired(std::string_view frame) const;
    std::string user_stream_url(std::string_view listen_key) const;
    // A signed request on the order connection through `channel`; the
    // reply's result.
    Result<json::Value> ws_api_call(WsOrderChannel& channel, std::string_view method,
                                    std::vector<std::pair<std::string, std::string>> params);

    // ---- WebSocket order API -------------------------------------------------
    // Owns the order connection; spot account events arrive on it too.
    WsRequester ws_api_;
    // Orders on it: refusals read by the venue's codes as on REST, an unnamed
    // code as an order rejection.
    WsOrderChannel ws_orders_;

    // ---- Market streams ------------------------------------------------------
    // The book tickers that complete USD-M's 24-hour tickers; absent on spot,
    // whose tickers carry bid and ask. Before streams_, whose parser uses it.
    std::unique_ptr<TickerBooks> ticker_books_;
    // After ws_api_, whose connection one route rides on.
    StreamHub streams_;
    // Trades and tickers; book streams, which live USD-M serves apart.
    StreamHub::Route market_route_ = 0;
    StreamHub::Route book_route_ = 0;
    StreamHub::Route account_route_ = 0;
    // The listen key of the USD-M stream's current connection.
    std::string listen_key_;
    std::uint64_t next_stream_id_ = 0;
};

}  // namespace tolvan::binance
