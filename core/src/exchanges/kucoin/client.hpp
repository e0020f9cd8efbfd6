// The KuCoin venue client: one object serves the spot market or the
// USD-margined futures market (chosen once, at construction) and implements
// all five client interfaces. The signing recipe, the reply envelope and the
// venue's codes live in client.cpp; market data in market_data.cpp; the
// symbol forms and position records in symbols.cpp; the streams in
// streams.cpp and their frames in frames.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect_options.hpp"
#include "error.hpp"
#include "exchanges/kucoin/records.hpp"
#include "exchanges/order_ids.hpp"
#include "exchanges/rest_session.hpp"
#include "exchanges/stream_hub.hpp"
#include "http.hpp"
#include "interfaces.hpp"
#include "json.hpp"
#include "model.hpp"
#include "ws.hpp"

namespace tolvan::kucoin {

// The venue's name in the errors its adapter reports.
inline constexpr std::string_view kVenue = "KuCoin";

// The refusal of a signed request by credentials without a passphrase,
// before anything is sent.
inline constexpr FixedText kNeedsPassphrase = "KuCoin requires a passphrase";

inline constexpr std::string_view kNoWsPlace =
    "KuCoin has no WebSocket order-entry API; place orders over REST (POST /api/v1/orders)";
inline constexpr std::string_view kNoWsCancel =
    "KuCoin has no WebSocket order-entry API; cancel orders over REST (DELETE /api/v1/orders/{orderId})";
inline constexpr std::string_view kNoAmend = "KuCoin has no in-place amend; cancel and re-place the order";

// KC-API-SIGN is the shared prehash_signature (code_envelope.hpp): the
// timestamp, the method, the request path as sent and the body.
// KC-API-PASSPHRASE: the passphrase signed with the API secret (key version 2).
std::string signed_passphrase(std::string_view secret, std::string_view passphrase);

// The venue's signing recipe for the REST session: the KC-API headers of one
// attempt, stamped from its clock reading plus `offset_ms`.
Signer signer(std::int64_t offset_ms);

// The "data" of a reply body, or the venue's error by its code. The HTTP
// status is not read: the envelope's code alone judges a reply, and a body
// without an envelope is Deserialization whatever its status. RateLimited
// here carries no wait; the request paths add the reply's Retry-After.
Result<json::Value> kucoin_decode_envelope(std::string_view body);
// The new order's id of a placement's "data".
Result<std::string> kucoin_decode_place_result(json::Value data);
// The per-order verdicts of a batch placement's "data".
Result<std::vector<MultiResult>> kucoin_decode_multi_batch(json::Value data);

// Order texts the venue's replies and private pushes share ({}: the venue's
// text, quoted).
inline constexpr auto kUnknownSide = "unknown side {}";
inline constexpr auto kUnknownType = "unknown order type {}";
// Exactly "buy" / "sell"; Deserialization kUnknownSide otherwise.
Result<Side> kucoin_side(std::string_view text);
// Exactly "limit" / "market"; Deserialization kUnknownType otherwise.
Result<OrderType> kucoin_order_type(std::string_view text);

// Where a stream connects: the URL (holding the connection token, so never
// shown) and the ping interval the venue asked for.
struct StreamEndpoint {
    SecretText url;
    std::chrono::milliseconds ping_interval{0};
    std::uint64_t connect_id = 0;
};
// A token reply's "data" as the URL to connect to: the first instance
// server's endpoint, "?token=" and the token percent-encoded, "&connectId="
// and `connect_id`. Only "wss" on kucoin.com or a host under it is followed
// (Deserialization "instance server is not a secure KuCoin endpoint"); no
// server at all is NotFound "{token_name} returned no instance server".
Result<StreamEndpoint> kucoin_stream_endpoint(json::Value data, std::string_view token_name,
                                              std::uint64_t connect_id);

// BTC/USDT -> BTC-USDT.
std::string spot_symbol(const Symbol& symbol);
// BTC-USDT -> BTC/USDT; a text without a separator is the whole base with an
// empty quote. Never fails.
Symbol symbol_from_spot(std::string_view text);
// BTC/USDT -> XBTUSDTM, ETH/USDT -> ETHUSDTM.
std::string contract_symbol(const Symbol& symbol);
// XBTUSDTM -> BTC/USDT, SOLUSDCM -> SOL/USDC, XBTUSDM -> BTC/USD; anything
// else is its whole text as the base with an empty quote. Never fails.
Symbol symbol_from_contract(std::string_view contract);
// No position for a zero size; amounts the decimal type cannot hold are 0.
std::optional<Position> kucoin_position_from_raw(const RawKuPosition& raw);
// An order record as the shared Order: a finished one (isActive false) is
// Canceled with cancelExist, else Filled; a working one by status_by_fill
// of dealSize and size; side and type exactly "buy"/"sell" and
// "limit"/"market" (Deserialization "unknown side {quoted}" / "unknown order type {quoted}");
// no client id for an empty clientOid, no price for an empty, "null" or
// non-positive one. Futures records carry contract counts as numbers.
Result<Order> kucoin_parse_order(const Symbol& symbol, const RawOrder& raw);
Result<Order> kucoin_parse_order(const Symbol& symbol, const RawFuturesOrder& raw);

class KucoinClient final : public ExchangeClient,
                           public UserDataClient,
                           public DerivativesClient,
                           public WsOrderClient,
                           public AdvancedOrderClient {
public:
    // Makes no connection. Reads the options' market and position mode only
    // (the testnet flag too is not read: the live hosts always).
    KucoinClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                 std::optional<Credentials> credentials);
    // The same with a given clock, the monotonic time that spaces reconnects
    // and pings, and the random source of made-up client order ids (tests).
    KucoinClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                 std::optional<Credentials> credentials, Clock clock, SteadyNow steady = steady_now(),
                 RandomSource random = random_bytes);
    ~KucoinClient() override;
    KucoinClient(const KucoinClient&) = delete;
    KucoinClient& operator=(const KucoinClient&) = delete;

    // Replaces any connector held before.
    KucoinClient& with_ws_connector(std::unique_ptr<WsConnector> connector);

    std::string_view name() const override;

    // ---- Market data ---------------------------------------------------------
    Result<Ticker> ticker(const Symbol& symbol) override;
    Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval,
                                       std::uint32_t limit) override;
    Result<OrderBookSnapshot> order_book(const Symbol& symbol, std::uint32_t depth) override;
    Result<void> subscribe_trades(const Symbol& symbol) override;
    Result<void> subscribe_book(const Symbol& symbol) override;
    Result<void> subscribe_ticker(const Symbol& symbol) override;
    std::vector<Event> poll_events() override;

    // ---- Order entry -----------------------------------------------------------
    Result<Order> place_order(const OrderRequest& request) override;
    Result<void> cancel_order(const Symbol& symbol, std::string_view order_id) override;
    Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
    Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
    Result<std::vector<Balance>> balances() override;

    // ---- User data ---------------------------------------------------------------
    // Opens the private stream (kept and restored after every loss from
    // then on); a second call while it is live sends nothing.
    Result<void> subscribe_user_data() override;
    // A ping on the live private stream; while it is down, its last restore
    // failure (or NotConnected), nothing sent.
    Result<void> keepalive_user_data() override;

    // ---- WebSocket order API -----------------------------------------------------
    Result<Order> place_order_ws(const OrderRequest& request) override;
    Result<void> cancel_order_ws(const Symbol& symbol, std::string_view order_id) override;

    // ---- Positions ---------------------------------------------------------------
    Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) override;
    Result<void> set_leverage(const Symbol& symbol, std::uint32_t leverage) override;
    Result<void> set_margin_mode(const Symbol& symbol, MarginMode mode) override;
    Result<Order> close_position(const Symbol& symbol) override;

    // ---- Advanced orders -----------------------------------------------------------
    Result<Order> amend_order(const Symbol& symbol, std::string_view order_id,
                              const std::optional<Decimal>& new_price,
                              const std::optional<Decimal>& new_quantity) override;
    Result<std::vector<BatchLeg>> place_batch(const std::vector<OrderRequest>& requests) override;
    Result<void> cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) override;
    Result<std::vector<Order>> place_oco(const OcoRequest& request) override;

    // ---- Request paths -------------------------------------------------------------
    // A private request. The query (no leading "?", possibly empty) is sent
    // and signed exactly as given; the body is a JSON text or empty. Answers
    // the reply's "data".
    Result<json::Value> signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                       std::string_view body);
    // A public GET of `path`, "?" and `query` (built with QueryBuilder).
    Result<json::Value> public_get(std::string_view path, std::string_view query);

    // The clientOid of an order placed without a client id: "tvex-", the
    // client's random part and its counter (OrderIdSource).
    std::string next_client_order_id();

    // Fixed for the client's life.
    const std::string& base_url() const { return rest_.origin(); }
    // Leverage sent with futures orders; set_leverage changes it.
    std::uint32_t leverage() const { return leverage_; }
    bool hedge_mode() const { return hedge_mode_; }

private:
    Result<void> check_routed() const;
    // The contract symbol on a futures client, the spot symbol otherwise.
    std::string venue_symbol(const Symbol& symbol) const;
    // The "data" of a reply, RateLimited with its Retry-After.
    static Result<json::Value> read_reply(const HttpResponse& reply);

    Result<Ticker> futures_ticker(const Symbol& symbol);
    Result<std::vector<Candle>> futures_klines(const Symbol& symbol, std::string_view interval);
    Result<OrderBookSnapshot> futures_order_book(const Symbol& symbol);

    // Streams (streams.cpp).
    // The public or private stream's route, whose URL is made with a fresh
    // token at every connect (the private one's topics subscribed under
    // that token's connect id).
    StreamHub::Route add_token_route(bool private_channel);
    Result<void> subscribe_public(const Symbol& symbol, std::string_view spot_topic);
    // A fresh token from `path` (bullet-public unsigned, bullet-private
    // signed) as the endpoint to connect to, connect id the clock's reading.
    Result<StreamEndpoint> stream_endpoint(bool private_stream);

    // Transport, REST origin, clock and credentials; every REST request goes through it.
    RestSession rest_;
    std::unique_ptr<WsConnector> ws_connector_;
    MarketKind market_ = MarketKind::Spot;
    // Spot and futures differ in hosts and market-data endpoints.
    bool futures_ = false;
    bool hedge_mode_ = false;
    std::uint32_t leverage_ = 1;
    OrderIdSource client_ids_;

    SteadyNow steady_;
    StreamHub streams_;
    StreamHub::Route public_route_ = 0;
    StreamHub::Route private_route_ = 0;
    // The connect id of the private token the newest connection uses: its
    // subscriptions' ids.
    std::uint64_t private_connect_id_ = 0;
    // How many of the private topics (orders, then balance) the hub holds.
    std::size_t private_topics_ = 0;
};

}  // namespace tolvan::kucoin
