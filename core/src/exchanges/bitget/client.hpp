// The Bitget venue client: one object serves the spot market and the
// USDT-margined futures market and implements all five client interfaces.
// Its operations are spread over the sources of this folder, one per area;
// the market profiles, the signing recipe, the two request paths and the
// venue's error codes live in client.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect_options.hpp"
#include "error.hpp"
#include "exchanges/bitget/orders.hpp"
#include "exchanges/order_ids.hpp"
#include "exchanges/rest_session.hpp"
#include "exchanges/stream_hub.hpp"
#include "exchanges/ws_request.hpp"
#include "http.hpp"
#include "interfaces.hpp"
#include "json.hpp"
#include "model.hpp"
#include "ws.hpp"

namespace tolvan::bitget {

// The venue's name in the errors its adapter reports.
inline constexpr std::string_view kVenue = "Bitget";

// The refusal of a signed request by credentials without a passphrase,
// before the clock is read or anything is sent.
inline constexpr FixedText kNeedsPassphrase = "Bitget requires a passphrase";

// The futures product and its margin coin: USDT-margined futures only.
inline constexpr std::string_view kProductType = "USDT-FUTURES";
inline constexpr std::string_view kMarginCoin = "USDT";

// The venue's signing recipe for the REST session: the ACCESS headers and
// "locale" of one attempt, stamped from its clock reading plus `offset_ms`,
// then the content type of a body.
Signer signer(std::int64_t offset_ms);

// The "data" of a reply body whose envelope says "00000", else the error its
// code stands for (RateLimited without a duration), or Deserialization when
// the body is no envelope.
Result<json::Value> decode_envelope(std::string_view body);

// A market's instrument id: base then quote, nothing between (BTCUSDT).
std::string instrument_id(const Symbol& symbol);

// An instrument id back to a market. Several replies write it in lower case
// ("btcusdt" on the unfilled-orders page), so it is upper-cased first; then
// the first of USDT, USDC, EUR, BTC, ETH, USD that ends it after at least one
// character is the quote; otherwise the whole text is the base and the quote
// is empty.
Symbol symbol_from_venue(std::string_view instrument);

// A coin as a reply or push names it, upper-cased as every other path has it
// (the assets page writes "usdt").
std::string asset_code(std::string_view coin);

// What differs between the spot and the futures market: paths and the
// product type sent with every futures request. Chosen once per client.
struct MarketProfile {
    bool futures = false;
    // "productType" with every request of the futures market; empty on spot.
    std::string_view product_type;
    std::string_view ticker_path;
    std::string_view candles_path;
    std::string_view book_path;
    std::string_view place_path;
    std::string_view plan_path;
    std::string_view cancel_path;
    std::string_view detail_path;
    std::string_view open_orders_path;
    std::string_view balances_path;
    std::string_view batch_path;
    std::string_view batch_cancel_path;
    // The key of the id list in a batch cancel body.
    std::string_view batch_cancel_list;
};

class BitgetClient final : public ExchangeClient,
                           public UserDataClient,
                           public DerivativesClient,
                           public WsOrderClient,
                           public AdvancedOrderClient {
public:
    // Makes no connection. Reads the options' market kind, position mode,
    // margin mode and timeout (the wait for the private stream's login); the
    // testnet flag is not read (one live host).
    BitgetClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                 std::optional<Credentials> credentials);
    // The same with a given clock, monotonic time for the streams'
    // heartbeats and restores and the private stream's waits, and random
    // source of made-up client ids (tests).
    BitgetClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                 std::optional<Credentials> credentials, Clock clock, WsWaitClock steady = WsWaitClock::steady(),
                 RandomSource random = random_bytes);
    ~BitgetClient() override;
    BitgetClient(const BitgetClient&) = delete;
    BitgetClient& operator=(const BitgetClient&) = delete;

    // Replaces any connector held before.
    BitgetClient& with_ws_connector(std::unique_ptr<WsConnector> connector);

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
    // Opens the private connection, logs in (the answer awaited) and
    // subscribes to orders and account; a live subscription is kept. The
    // stream is restored after every loss, as every stream is.
    Result<void> subscribe_user_data() override;
    // "ping" on the private connection; nothing before the first
    // subscription. While the stream is down: its last failure, nothing sent.
    Result<void> keepalive_user_data() override;

    // ---- WebSocket order API: the venue has none ---------------------------------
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
    // and signed exactly as given: build it with QueryBuilder. The body is
    // the JSON text of a POST, or empty. Answers the reply's "data".
    Result<json::Value> signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                       std::string_view body);
    // A public GET; the query as for signed_request.
    Result<json::Value> public_get(std::string_view path, std::string_view query);

    // The clientOid of a batch leg that carries none: "tbatch-", the client's
    // random part and its counter (OrderIdSource).
    std::string next_client_id();

    // The login frame of the private stream, stamped with the clock's whole
    // seconds and signed over "{timestamp}GET/user/verify". InvalidCredentials
    // without credentials or a passphrase. It holds the passphrase and
    // signature: it goes to the connection and nowhere else.
    Result<std::string> login_message() const;

    // Fixed for the client's life.
    const std::string& base_url() const { return rest_.origin(); }
    const MarketProfile& profile() const { return *profile_; }
    // "SPOT" or "USDT-FUTURES": the stream channels' instrument type.
    std::string_view inst_type() const;
    // Changed by a successful set_margin_mode.
    MarginMode margin_mode() const { return margin_mode_; }
    OrderSettings order_settings() const {
        return {profile_->futures, position_mode_ == PositionMode::Hedge, margin_mode_};
    }

private:
    // Spot and USDT-margined futures only; other kinds would reach a different market.
    Result<void> check_routed() const;

    // ---- Streams (streams.cpp) ----------------------------------------------------
    Result<void> subscribe_public(const Symbol& symbol, std::string_view channel);
    // The public route's list form.
    ListForm public_list_form() const;

    // Transport, REST origin, clock and credentials; every REST request
    // goes through it.
    RestSession rest_;
    std::unique_ptr<WsConnector> ws_connector_;
    MarketKind market_ = MarketKind::Spot;
    const MarketProfile* profile_;
    PositionMode position_mode_ = PositionMode::OneWay;
    MarginMode margin_mode_ = MarginMode::Cross;
    OrderIdSource client_ids_;

    // The private stream's connection, logged in on every opening.
    WsRequester private_stream_;
    // After private_stream_, whose connection one route rides on.
    StreamHub streams_;
    StreamHub::Route public_route_ = 0;
    // Holds the orders and account subscription once subscribe_user_data
    // has made it, and restores it with a fresh login after every loss.
    StreamHub::Route private_route_ = 0;
};

}  // namespace tolvan::bitget
