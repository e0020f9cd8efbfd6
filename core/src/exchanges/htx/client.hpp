// The HTX venue client: one object serves the spot market or the
// USDT-margined linear swaps of the cross-margin family (chosen once, at
// construction) and implements all five client interfaces. The signing
// recipe, the reply envelope and the venue's codes live in client.cpp;
// market data in market_data.cpp; orders, balances and their readers in
// orders.cpp; positions, leverage and batches in advanced.cpp.
//
// Linear-swap quantities are counts of contracts: a request's quantity is
// rounded to a whole number (halves to even) and no contract size is
// applied; positions report the venue's contract counts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connect_options.hpp"
#include "error.hpp"
#include "exchanges/htx/frames.hpp"
#include "exchanges/order_ids.hpp"
#include "exchanges/rest_session.hpp"
#include "exchanges/stream_hub.hpp"
#include "exchanges/ws_request.hpp"
#include "http.hpp"
#include "interfaces.hpp"
#include "json.hpp"
#include "model.hpp"
#include "ws.hpp"

namespace tolvan::htx {

// The venue's name in the errors its adapter reports.
inline constexpr std::string_view kVenue = "HTX";

// The venue's REST hosts (https://huobiapi.github.io/docs/spot/v1/en/ and
// https://huobiapi.github.io/docs/usdt_swap/v1/en/), which serve its
// WebSocket endpoints too. Constants on purpose: nothing may point a client
// holding credentials at another host.
inline constexpr std::string_view kSpotHost = "api.huobi.pro";
inline constexpr std::string_view kSwapHost = "api.hbdm.com";

inline constexpr std::string_view kNoWsPlace =
    "HTX has no WebSocket order-entry API; place orders over REST (POST /v1/order/orders/place)";
inline constexpr std::string_view kNoWsCancel =
    "HTX has no WebSocket order-entry API; cancel orders over REST (POST /v1/order/orders/{id}/submitcancel)";
inline constexpr std::string_view kNoAmend = "HTX has no in-place amend; cancel and re-place the order";
inline constexpr std::string_view kNoOco = "HTX has no OCO order-list";
inline constexpr std::string_view kNoIsolated =
    "HTX linear-swap binding uses the cross-margin family; isolated is not switchable per-symbol";

// "2024-01-02T03:04:05": the UTC time of `millis` (milliseconds since the
// Unix epoch, floored to the second), as the venue's Timestamp parameter.
std::string htx_timestamp(std::int64_t millis);

// The signature (standard base64, not yet percent-encoded) of a request:
// HMAC-SHA256 under the API secret over the method, the host, the path and
// the canonical query, one per line.
std::string sign(std::string_view secret, HttpMethod method, std::string_view host, std::string_view path,
                 std::string_view canonical_query);

// The venue's signing recipe for the REST session: the four signature
// parameters joined to the request's own, sorted by key, stamped from the
// attempt's clock reading plus `offset_ms`, then the signature.
Signer signer(std::int64_t offset_ms);

// The venue's verdict on a reply body: nothing when it reports success
// ("status" "ok", or the integer "code" 200), else its code and message
// ("code"/"message", "err-code"/"err-msg", or the swap API's integer
// "err_code"/"err_msg"). Deserialization when the body is not JSON.
Result<std::optional<VenueRefusal>> htx_judge(std::string_view body);
// The venue's error for a code and message, by meaning.
ExchangeError htx_error(std::string_view code, std::string_view message);

// BTC/USDT -> btcusdt on the spot side, BTC-USDT (the contract code) on the
// swap side.
std::string venue_symbol(MarketKind market, const Symbol& symbol);
std::string spot_symbol(const Symbol& symbol);
std::string contract_code(const Symbol& symbol);
// btcusdt -> BTC/USDT by the venue's quote suffixes (usdt, usdc, eur, btc,
// eth, usd); otherwise the whole text as the base with an empty quote.
// Exact bytes; never fails.
Symbol spot_symbol_from_venue(std::string_view text);
// BTC-USDT -> BTC/USDT; without a "-" the whole text is the base.
Symbol symbol_from_contract(std::string_view code);
// The member `key` of `object` when it is a text, else "".
std::string_view text_member(const json::Value& object, std::string_view key);
// A JSON id: a non-negative integer's digits, a string unchanged, else "".
std::string id_text(const json::Value* value);

// ---- Readers shared by the operations ----------------------------------------------

// A JSON number through its shortest text, or a JSON string, as an exact
// decimal; Deserialization "not a number: {json}" for any other type.
Result<Decimal> decimal_from_json(const json::Value& value);
// A member read leniently (filled sizes, balances): absent or unreadable is 0.
Decimal decimal_or_zero(const json::Value* value);
// A price that may be absent: absent, unreadable or not above zero is none.
std::optional<Decimal> positive_decimal(const json::Value* value);
// The member `key` of `object` through decimal_from_json; Deserialization
// "missing field {key}" when absent.
Result<Decimal> required_decimal(const json::Value& object, std::string_view key);
// Book levels [price, quantity, ...] of JSON numbers or texts, in order.
Result<std::vector<BookLevel>> book_levels(const json::Value& levels);
// One candle of a kline reply; its time (the venue's seconds) in milliseconds.
Result<Candle> candle_from_json(const json::Value& candle);
// "1h" -> "60min"; an interval the venue does not name is sent as given.
std::string_view kline_period(std::string_view interval);

// "buy-limit" -> Buy: the text before its first "-".
Result<Side> side_from_text(std::string_view text);
Result<OrderStatus> spot_order_status(std::string_view state);
// The kind a spot order's "type" names: market ones; the limit, maker, IOC
// and FOK ones, which all carry a limit price; else "unknown order type".
Result<OrderType> spot_order_kind(std::string_view type);
// The kind a swap order's "order_price_type" names: "limit" and its
// relatives, "post_only", "ioc" and "fok" carry a limit price; the rest
// (opponent, optimal_N, market) are Market.
OrderType swap_order_kind(std::string_view price_type);
// The order kind after "buy-"/"sell-" for a spot request, or the refusal of
// what the venue's spot order kinds cannot carry.
Result<std::string_view> spot_order_type(const OrderRequest& request);
// A spot order record (query, open orders) for `symbol`.
Result<Order> spot_order_from_json(const Symbol& symbol, const json::Value& order);
// A linear-swap order record for `symbol`.
Result<Order> swap_order_from_json(const Symbol& symbol, const json::Value& order);
// The swap API's integer status
// (https://huobiapi.github.io/docs/usdt_swap/v1/en/#cross-get-information-of-order):
// 1 to 3 New, 4 PartiallyFilled, 5 (the rest of a partial fill cancelled)
// and 7 Canceled, 6 Filled, 10 (failed) Rejected, 11 (being cancelled)
// PartiallyFilled once `filled` is above 0, else New; anything else New.
OrderStatus swap_order_status(const json::Value* status, const Decimal& filled);
// One cross-margin account of the swap side (a reply's element or a push's):
// free is what can leave it, "withdraw_available"; locked is
// "margin_frozen". "margin_available" sits only inside the per-contract
// "contract_detail" of a cross account.
Balance swap_account_balance(std::string asset, const json::Value& account);
// One element of a swap positions reply.
Result<Position> position_from_json(const json::Value& position);
// A request's quantity as a whole number of contracts (halves to even);
// InvalidOrder "futures volume rounds to zero contracts" below one.
Result<std::int64_t> contract_count(const Decimal& quantity);

// ---- Streams (streams.cpp) --------------------------------------------------------

// "wss://" + the market's host + "/ws" (spot) or "/linear-swap-ws" (swap):
// the market stream; "/ws/v2" or "/linear-swap-notification": the private
// stream.
std::string market_url(bool swap);
std::string private_url(bool swap);

// The login of the private stream at `host`, stamped with `now_ms` (its
// whole seconds, UTC): the spot /ws/v2 form (signature version 2.1, lower
// camel-case keys) or the swap /linear-swap-notification form (version 2),
// signed over "GET\n{host}\n{path}\n{query}". It holds the signature: it
// goes to the connection and nowhere else.
std::string login_text(bool swap, const Credentials& credentials, std::string_view host, std::int64_t now_ms);

// The name the login's answer goes by: the venue echoes no request id.
inline constexpr std::string_view kLoginReply = "auth";
// kLoginReply for a login answer (spot "action":"req" with "ch":"auth",
// swap "op":"auth"); none for every other frame, which is an event or a
// ping.
std::optional<std::string> login_reply_id(std::string_view frame);
// A login answer's verdict: "code" 200 on spot, "err-code" 0 on swap, is
// success; anything else AuthenticationFailed with the venue's message
// ("message", "err-msg").
Result<void> login_outcome(bool swap, const json::Value& answer);

class HtxClient final : public ExchangeClient,
                        public UserDataClient,
                        public DerivativesClient,
                        public WsOrderClient,
                        public AdvancedOrderClient {
public:
    // Makes no connection. Reads the options' market only (the testnet flag
    // too is not read: the live hosts always).
    HtxClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
              std::optional<Credentials> credentials);
    // The same with a given clock, the random source of made-up client
    // order ids, and the steady time that spaces stream restores and bounds
    // WebSocket waits (tests).
    HtxClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
              std::optional<Credentials> credentials, Clock clock, RandomSource random = random_bytes,
              WsWaitClock steady = WsWaitClock::steady());
    ~HtxClient() override;
    HtxClient(const HtxClient&) = delete;
    HtxClient& operator=(const HtxClient&) = delete;

    // Replaces any connector held before.
    HtxClient& with_ws_connector(std::unique_ptr<WsConnector> connector);

    std::string_view name() const override;

    // ---- Market data ---------------------------------------------------------
    Result<Ticker> ticker(const Symbol& symbol) override;
    // Candle times are milliseconds (the venue's seconds times 1000).
    Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval,
                                       std::uint32_t limit) override;
    // The depth is not used: every level of the venue's step0 book.
    Result<OrderBookSnapshot> order_book(const Symbol& symbol, std::uint32_t depth) override;
    Result<void> subscribe_trades(const Symbol& symbol) override;
    Result<void> subscribe_book(const Symbol& symbol) override;
    Result<void> subscribe_ticker(const Symbol& symbol) override;
    std::vector<Event> poll_events() override;

    // ---- Order entry -----------------------------------------------------------
    // Linear-swap quantities are contracts, rounded halves to even.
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
    // Spot only, one request per batch.
    Result<std::vector<BatchLeg>> place_batch(const std::vector<OrderRequest>& requests) override;
    Result<void> cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) override;
    Result<std::vector<Order>> place_oco(const OcoRequest& request) override;

    // ---- Request paths -------------------------------------------------------------
    // A private request, signed: `query` (built with QueryBuilder, no leading
    // "?", possibly empty) joins the signature parameters; the body is a JSON
    // text or empty. Answers the whole decoded reply.
    Result<json::Value> signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                       std::string_view body);
    // A public GET of `path`, "?" and `query` (built with QueryBuilder).
    Result<json::Value> public_get(std::string_view path, std::string_view query);

    // The spot account's id, fetched once and kept for the client's life.
    Result<std::string> spot_account_id();

    // The clientOrderId of a spot conditional order placed without a client
    // id: "tvalgo-", the client's random part and its counter (OrderIdSource).
    std::string next_client_order_id();

    // The login message of the private stream at the clock's time;
    // InvalidCredentials without credentials.
    Result<std::string> login_message() const;

    // Fixed for the client's life.
    const std::string& base_url() const { return rest_.origin(); }
    // Leverage sent with linear-swap orders; set_leverage changes it once
    // the venue accepted the change.
    std::uint32_t leverage() const { return lever_rate_; }
    bool swap() const { return swap_; }

private:
    Result<void> check_routed() const;
    Result<json::Value> read_reply(const HttpResponse& reply) const;

    Result<Order> place_spot(const OrderRequest& request);
    Result<Order> place_swap(const OrderRequest& request);
    Result<std::vector<Order>> swap_open_orders(const Symbol& symbol);
    Result<void> cancel_swap(const Symbol& symbol, std::span<const std::string> order_ids, bool batch);

    // ---- Streams (streams.cpp) ----------------------------------------------------
    Result<void> subscribe_market(const Symbol& symbol, std::string_view kind);
    // The opening step of the private connection: the login, and the
    // venue's answer to it.
    WsLogin login() const;

    // Transport, REST origin, clock and credentials; every REST request goes through it.
    RestSession rest_;
    std::unique_ptr<WsConnector> ws_connector_;
    MarketKind market_ = MarketKind::Spot;
    // Spot and linear swaps differ in hosts and endpoints.
    bool swap_ = false;
    std::uint32_t lever_rate_ = 1;
    std::optional<std::string> spot_account_id_;
    OrderIdSource client_ids_;

    // The kind of every conditional order placed, for the venue's pushes
    // about it that carry none (read by the frame parser).
    ConditionalKinds conditional_kinds_;
    // The private stream's connection, logged in on every opening.
    WsRequester user_stream_;
    // After user_stream_, whose connection one route rides on.
    StreamHub streams_;
    StreamHub::Route market_route_;
    // Holds the private subscriptions once subscribed, restored by the hub.
    StreamHub::Route user_route_;
};

}  // namespace tolvan::htx
