// The OKX venue client: one object serves spot and USD-margined swaps and
// implements all five client interfaces. Its operations are spread over the
// sources of this folder, one per area (market data, order entry, advanced
// orders, positions, streams); the request paths, the signing recipe and
// the venue's error codes live in client.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect_options.hpp"
#include "error.hpp"
#include "exchanges/okx/orders.hpp"
#include "exchanges/rest_session.hpp"
#include "exchanges/stream_hub.hpp"
#include "exchanges/ws_order_channel.hpp"
#include "exchanges/ws_request.hpp"
#include "http.hpp"
#include "interfaces.hpp"
#include "json.hpp"
#include "model.hpp"
#include "ws.hpp"

namespace tolvan::okx {

// The venue's name in the errors its adapter reports.
inline constexpr std::string_view kVenue = "OKX";

// The refusal of a signed request by credentials without a passphrase,
// before anything is sent.
inline constexpr FixedText kNeedsPassphrase = "OKX requires a passphrase";

// The OK-ACCESS-TIMESTAMP text of a clock reading plus an offset: UTC with
// milliseconds, 2020-12-08T09:08:57.715Z. Readings before the epoch give
// dates before 1970; no reading overflows.
std::string timestamp_text(std::uint64_t clock_ms, std::int64_t offset_ms);

// The venue's signing recipe for the REST session: the OK-ACCESS headers of
// one attempt, stamped from its clock reading plus `offset_ms`; a demo
// client's requests are also marked as simulated trading.
Signer signer(bool demo, std::int64_t offset_ms);

// How a reply's failing code is read. Order endpoints answer a refused
// order (or some refused legs) with code "1" or "2" and the legs in "data";
// those legs carry the outcome.
enum class ReplyLegs : std::uint8_t { Whole, PerLeg };

class OkxClient final : public ExchangeClient,
                        public UserDataClient,
                        public DerivativesClient,
                        public WsOrderClient,
                        public AdvancedOrderClient {
public:
    // Makes no connection. Reads the options' testnet flag, position mode,
    // margin mode and market kind.
    OkxClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
              std::optional<Credentials> credentials);
    // The same with a given clock, and the steady time that spaces stream
    // restores and bounds WebSocket waits (tests).
    OkxClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
              std::optional<Credentials> credentials, Clock clock, WsWaitClock steady = WsWaitClock::steady());
    ~OkxClient() override;
    OkxClient(const OkxClient&) = delete;
    OkxClient& operator=(const OkxClient&) = delete;

    // Replaces any connector held before.
    OkxClient& with_ws_connector(std::unique_ptr<WsConnector> connector);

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
    Result<void> subscribe_user_data() override;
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
    // and signed exactly as given: build it with build_query. The body is
    // the JSON text of a POST, or empty. Answers the reply's "data".
    Result<json::Value> signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                       std::string_view body, ReplyLegs legs = ReplyLegs::Whole);
    // A public GET; the query as for signed_request, `headers` sent as given.
    Result<json::Value> public_get(std::string_view path, std::string_view query,
                                   std::vector<Header> headers = {});

    // The login frame of the private and order connections, stamped with
    // the clock's whole seconds (no offset) and signed over
    // "{timestamp}GET/users/self/verify". InvalidCredentials without
    // credentials or a passphrase. It holds the passphrase and signature:
    // it goes to the connection and nowhere else.
    Result<std::string> login_message() const;

    // Fixed for the client's life.
    const std::string& base_url() const { return rest_.origin(); }
    std::string_view inst_type() const { return profile_.inst_type; }
    // Changed by a successful set_margin_mode.
    std::string_view td_mode() const { return profile_.td_mode; }
    std::string inst_id(const Symbol& symbol) const { return okx::inst_id(profile_.inst_type, symbol); }
    // "instType=..." and, for a symbol, "&instId=...": the query of the
    // account-wide lists (open orders, positions).
    std::string inst_query(const std::optional<Symbol>& symbol) const;

private:
    // Spot and USD-margined swaps only; other kinds would reach a different market.
    Result<void> check_routed() const;
    // The "data" of a signed reply: the venue accepted it, or, on an order
    // path, its legs tell the outcome; else the venue's error.
    Result<json::Value> read_signed_reply(HttpResponse reply, ReplyLegs legs) const;
    // The margin mode a set-leverage request goes out with when the market
    // has no position: the client's own.
    MarginMode own_margin_mode() const;
    // POST set-leverage; on a hedge-mode swap client an isolated mode is set
    // per position side, long then short.
    Result<void> post_set_leverage(const Symbol& symbol, std::string_view lever, MarginMode mode);

    // ---- Streams and the order connection (streams.cpp, ws_orders.cpp) ----------
    Result<void> subscribe_public(const Symbol& symbol, std::string_view channel);
    // One request on the order connection for `symbol`'s instrument: the
    // market check, the credentials, the instrument's code (its id where the
    // venue gives none) put in `args`, then the round trip. Answers the
    // reply's "data", also the legs of a refused one.
    Result<json::Value> ws_order_request(std::string_view op, const Symbol& symbol, json::Object args);
    // The venue's numeric code of an instrument, looked up once and kept;
    // none where the venue gives none.
    Result<std::optional<std::int64_t>> instrument_code(const std::string& inst_id);

    // Transport, REST origin, clock and credentials; every REST request
    // goes through it.
    RestSession rest_;
    std::unique_ptr<WsConnector> ws_connector_;
    MarketKind market_ = MarketKind::Spot;
    bool testnet_ = false;
    OrderProfile profile_;

    // The private stream's connection, logged in on every opening.
    WsRequester private_stream_;
    // The order connection, the same way; nothing but replies is read there.
    WsRequester order_connection_;
    WsOrderChannel ws_orders_;
    // After private_stream_, whose connection one route rides on.
    StreamHub streams_;
    StreamHub::Route public_route_;
    // Holds the account subscription once subscribed, restored by the hub.
    StreamHub::Route private_route_;
    std::map<std::string, std::optional<std::int64_t>, std::less<>> instrument_codes_;
};

}  // namespace tolvan::okx
