// The Bybit venue client over the v5 unified interfaces: one object serves
// spot and linear (USDT-margined) futures and implements all five client
// interfaces. Its operations are spread over the sources of this folder, one
// per area (market data, order entry, advanced orders, positions, streams,
// WebSocket orders); the request paths live in client.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect_options.hpp"
#include "error.hpp"
#include "exchanges/bybit/frames.hpp"
#include "exchanges/bybit/orders.hpp"
#include "exchanges/bybit/records.hpp"
#include "exchanges/order_ids.hpp"
#include "exchanges/rest_session.hpp"
#include "exchanges/stream_hub.hpp"
#include "exchanges/ws_order_channel.hpp"
#include "exchanges/ws_request.hpp"
#include "http.hpp"
#include "interfaces.hpp"
#include "json.hpp"
#include "model.hpp"
#include "ws.hpp"

namespace tolvan::bybit {

// A request whose reply has nothing more to read: its success or its error.
inline Result<void> done(Result<Envelope>&& reply) {
    if (!reply) return fail(std::move(reply.error()));
    return {};
}

class BybitClient final : public ExchangeClient,
                          public UserDataClient,
                          public DerivativesClient,
                          public WsOrderClient,
                          public AdvancedOrderClient {
public:
    // Makes no connection. Reads the options' market, testnet flag, position
    // mode and receive window; the REST host is fixed here for good.
    BybitClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                std::optional<Credentials> credentials);
    // The same with a given clock (tests), a given monotonic time for the
    // streams' heartbeats and restores and the private stream's waits, and
    // the random source of trade request ids.
    BybitClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                std::optional<Credentials> credentials, Clock clock, WsWaitClock steady = WsWaitClock::steady(),
                RandomSource random = random_bytes);
    ~BybitClient() override;
    BybitClient(const BybitClient&) = delete;
    BybitClient& operator=(const BybitClient&) = delete;

    // Replaces any connector held before.
    BybitClient& with_ws_connector(std::unique_ptr<WsConnector> connector);

    std::string_view name() const override;

    // ---- Market data -------------------------------------------------------
    Result<Ticker> ticker(const Symbol& symbol) override;
    Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval,
                                       std::uint32_t limit) override;
    Result<OrderBookSnapshot> order_book(const Symbol& symbol, std::uint32_t depth) override;
    Result<void> subscribe_trades(const Symbol& symbol) override;
    Result<void> subscribe_book(const Symbol& symbol) override;
    // On spot with "orderbook.1." in the same text: spot tickers carry no
    // bid or ask, which come from the top of the book.
    Result<void> subscribe_ticker(const Symbol& symbol) override;
    std::vector<Event> poll_events() override;

    // ---- Order entry -------------------------------------------------------
    Result<Order> place_order(const OrderRequest& request) override;
    Result<void> cancel_order(const Symbol& symbol, std::string_view order_id) override;
    Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
    // One page (the venue's default of 20). A linear client without a symbol
    // lists the USDT-settled orders: the venue needs a symbol, a base coin or
    // a settle coin there.
    Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
    // The unified wallet; free is the wallet balance less what is locked.
    Result<std::vector<Balance>> balances() override;

    // ---- User data -----------------------------------------------------------
    // Opens the private connection, authenticates (the answer awaited) and
    // subscribes to orders and wallet; a live subscription is kept. The
    // stream is restored after every loss, as every stream is.
    Result<void> subscribe_user_data() override;
    // {"op":"ping"} on the private connection; nothing before the first
    // subscription. While the stream is down: its last failure, nothing sent.
    Result<void> keepalive_user_data() override;

    // ---- WebSocket orders -------------------------------------------------------
    // On the trade connection, opened and authenticated by the first request
    // (and again once the venue has closed it). Stop orders are refused.
    Result<Order> place_order_ws(const OrderRequest& request) override;
    Result<void> cancel_order_ws(const Symbol& symbol, std::string_view order_id) override;

    // ---- Positions -----------------------------------------------------------
    // Without a symbol, the USDT-settled positions.
    Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) override;
    Result<void> set_leverage(const Symbol& symbol, std::uint32_t leverage) override;
    // Reads the position's leverage first: the venue switches the mode
    // together with a leverage (10 when there is no position).
    Result<void> set_margin_mode(const Symbol& symbol, MarginMode mode) override;
    Result<Order> close_position(const Symbol& symbol) override;

    // ---- Advanced orders -----------------------------------------------------
    // The amendment, then the order read back (two requests).
    Result<Order> amend_order(const Symbol& symbol, std::string_view order_id,
                              const std::optional<Decimal>& new_price,
                              const std::optional<Decimal>& new_quantity) override;
    Result<std::vector<BatchLeg>> place_batch(const std::vector<OrderRequest>& requests) override;
    Result<void> cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) override;
    // Always refused: the venue has no one-cancels-other order list.
    Result<std::vector<Order>> place_oco(const OcoRequest& request) override;

    // ---- Request paths ---------------------------------------------------------
    // A private request: GET with its query (build it with QueryBuilder), POST
    // with a JSON body (the JSON writer's text) and no query. Signed over
    // exactly what is sent; the reply's envelope, its return code judged.
    Result<Envelope> signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                    std::string_view body);
    // A public GET; its reply's envelope, judged.
    Result<Envelope> public_get(std::string_view path, std::string_view query);

    // "https://" and the REST host of the testnet flag.
    const std::string& base_url() const { return rest_.origin(); }
    std::string_view category() const { return profile_.category; }

    // The auth frame of the private and trade connections for request `id`
    // (under `id_key`), stamped from the clock and signed; InvalidCredentials
    // `missing` without credentials. It holds the signature: it goes to the
    // connection and nowhere else.
    Result<std::string> auth_message(FixedText missing, std::string_view id_key, std::string_view id) const;
    // The reqId of the trade connection's request `counter`.
    std::string trade_id(std::uint64_t counter) const;

private:
    // Spot and linear only; other kinds would reach a different market.
    Result<void> check_routed() const;
    // The signed request's "result".
    Result<json::Value> signed_result(HttpMethod method, std::string_view path, std::string_view query,
                                      std::string_view body);
    // The "result" of a signed request or a public GET as the record R.
    template <json::Record R>
    Result<R> signed_record(HttpMethod method, std::string_view path, std::string_view query, std::string_view body) {
        auto result = signed_result(method, path, query, body);
        if (!result) return fail(std::move(result.error()));
        return from_record<R>(std::move(*result));
    }
    template <json::Record R>
    Result<R> public_record(std::string_view path, std::string_view query) {
        auto reply = public_get(path, query);
        if (!reply) return fail(std::move(reply.error()));
        return from_record<R>(std::move(reply->result));
    }
    // GET /v5/order/realtime with the query.
    Result<OrderList> order_list(std::string_view query);

    // ---- Streams and the trade connection (streams.cpp, ws_orders.cpp) --------
    // One subscribe text naming every topic, sent and replayed as one.
    Result<void> subscribe_public(const Symbol& symbol, std::initializer_list<json::Value> topics);
    // The opening steps of the private and trade connections: the auth and
    // the venue's answer to it.
    WsLogin private_login();
    WsLogin trade_login();
    // One request on the trade connection: the market check, the
    // credentials, then the round trip. Answers the reply's "data".
    Result<json::Value> trade_request(std::string_view op, json::Object args);

    // No operation moves the clock offset: requests are stamped with the
    // clock's own reading.
    static constexpr std::int64_t kTimeOffsetMs = 0;

    RestSession rest_;
    OrderProfile profile_;
    MarketKind market_ = MarketKind::Spot;
    // Picks the stream hosts as well as the REST host.
    bool testnet_ = false;
    std::uint64_t recv_window_ = 0;
    std::unique_ptr<WsConnector> ws_connector_;

    // The random part of 64 bits and "-" (random_id_head) that this client's
    // trade request ids begin with.
    std::string trade_id_prefix_;
    // The counter id of an auth awaiting its answer on each connection.
    std::optional<std::uint64_t> private_auth_;
    std::optional<std::uint64_t> trade_auth_;
    // The private stream's connection, authenticated on every opening.
    WsRequester private_stream_;
    // The trade connection, the same way; nothing but replies is read there.
    WsRequester trade_connection_;
    WsOrderChannel ws_trades_;
    // The last ticker of each market (and on spot the top of each book),
    // and the public connection (by the hub's count) they were read on.
    TickerMemory tickers_;
    std::uint64_t ticker_connection_ = 0;
    // After private_stream_ and tickers_, which its routes and parser use.
    StreamHub streams_;
    StreamHub::Route public_route_ = 0;
    // Holds the order and wallet subscription once subscribe_user_data has
    // made it, and restores it with a fresh auth after every loss.
    StreamHub::Route private_route_ = 0;
};

}  // namespace tolvan::bybit
