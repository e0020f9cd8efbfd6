// The Coinbase Advanced Trade venue client: the spot market only, every
// request signed with a fresh ES256 token made from the caller's key name and
// EC private key. It implements ExchangeClient alone; the narrow factories
// refuse the venue. The token, the request paths and the reading of replies
// live in client.cpp; records in records.cpp; market data in market_data.cpp;
// orders and balances in orders.cpp; the market-data stream in streams.cpp and
// its frames in frames.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connect_options.hpp"
#include "error.hpp"
#include "exchanges/order_ids.hpp"
#include "exchanges/rest_session.hpp"
#include "exchanges/stream_hub.hpp"
#include "http.hpp"
#include "interfaces.hpp"
#include "json.hpp"
#include "model.hpp"
#include "ws.hpp"

namespace tolvan::coinbase {

// The venue's name in the errors its adapter reports.
inline constexpr std::string_view kVenue = "Coinbase";
// The venue's one REST host; the token's uri claim names it.
inline constexpr std::string_view kRestHost = "api.coinbase.com";

// The market-data stream (https://docs.cdp.coinbase.com/coinbase-app/advanced-trade-apis/websocket/websocket-overview).
inline constexpr std::string_view kStreamUrl = "wss://advanced-trade-ws.coinbase.com";

inline constexpr FixedText kNeedsPrivateKey = "Coinbase requires an EC private key";
inline constexpr FixedText kInvalidPrivateKey = "invalid EC private key";

// The nonce of one token: 16 bytes, written in the token header as 32
// lower-case hex digits. Every token takes a fresh one, so two tokens made
// in the same millisecond for the same request still differ
// (https://docs.cdp.coinbase.com/coinbase-app/authentication-authorization/api-key-authentication).
using TokenNonce = std::array<std::uint8_t, 16>;
// Where a client's token nonces come from; called once per token.
using NonceSource = std::function<TokenNonce()>;
// 16 bytes from OpenSSL's random source.
TokenNonce random_token_nonce();

// A request token (JWS ES256) for the key name `key_name` and the private key
// text `private_key` (PEM, PKCS #8 or SEC1, P-256), stamped from `now_ms`:
// nbf its seconds (after `offset_ms`), exp 120 s later, and `nonce` in the
// header. `request_line` ("GET api.coinbase.com/api/...") becomes the uri
// claim; a token without one serves a stream subscription.
// InvalidCredentials kInvalidPrivateKey for an unusable key.
Result<std::string> request_token(std::string_view key_name, std::string_view private_key, std::uint64_t now_ms,
                                  std::int64_t offset_ms, const TokenNonce& nonce,
                                  std::optional<std::string_view> request_line);

// "BTC-USD" for BTC/USD.
std::string product_id(const Symbol& symbol);
// A product id back to a symbol: split at the first '/' or '-'; a text that
// does not split is the base with an empty quote. Never fails.
Symbol product_symbol(std::string_view product_id);

// A reply of any status: the body as JSON inside 2xx, else the venue's error
// chosen from its error object ("error", "message") and the status.
Result<json::Value> read_response(const HttpResponse& response);

// Records. Every failure is Deserialization.
// The member's string, or "missing string field {key}".
Result<std::string_view> string_field(const json::Value& object, std::string_view key);
// "BUY" or "SELL", exactly; "unknown side {quoted}" otherwise.
Result<Side> parse_side(std::string_view text);
// The member's string as a decimal; zero when absent, not a string or unreadable.
Decimal decimal_or_zero(const json::Value& object, std::string_view key);
// A venue order object as an Order of `symbol` (its own product id unread).
Result<Order> parse_order(const json::Value& order, Symbol symbol);
// A row of the order list: the filter's symbol, else the row's product id's.
Result<Order> order_row(const json::Value& order, const std::optional<Symbol>& filter);
// A book level object ("price", "size").
Result<BookLevel> book_level(const json::Value& level);
// A candle object: "start" in seconds, given in milliseconds; the five
// values as floats.
Result<Candle> candle(const json::Value& candle);
// An account object of the account list.
Result<Balance> balance_row(const json::Value& account);

// Each element of the member `key` of a reply through `read` into `out`, in
// reply order; Deserialization `missing` when the member is no array, and the
// first element that fails ends it.
template <class T, class Read>
Result<void> append_rows(const json::Value& reply, std::string_view key, std::string_view missing,
                         std::vector<T>& out, Read read) {
    const json::Value* member = reply.get(key);
    const json::Array* rows = member == nullptr ? nullptr : member->as_array();
    if (rows == nullptr) return fail(ExchangeError::deserialization(std::string(missing)));
    out.reserve(out.size() + rows->size());
    for (const json::Value& row : *rows) {
        auto record = read(row);
        if (!record) return fail(std::move(record.error()));
        out.push_back(std::move(*record));
    }
    return {};
}

class CoinbaseClient final : public ExchangeClient {
public:
    // Makes no connection. Reads the options' market only: the live host
    // always, with no testnet.
    CoinbaseClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                   std::optional<Credentials> credentials);
    // The same with a given clock, the monotonic time that spaces the
    // stream's reconnects, the source of token nonces and the random source
    // of made-up client order ids (tests).
    CoinbaseClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                   std::optional<Credentials> credentials, Clock clock, SteadyNow steady = steady_now(),
                   NonceSource nonces = random_token_nonce, RandomSource random = random_bytes);
    ~CoinbaseClient() override;
    CoinbaseClient(const CoinbaseClient&) = delete;
    CoinbaseClient& operator=(const CoinbaseClient&) = delete;

    // Replaces any connector held before.
    CoinbaseClient& with_ws_connector(std::unique_ptr<WsConnector> connector);

    std::string_view name() const override;

    // ---- Market data ---------------------------------------------------------
    Result<Ticker> ticker(const Symbol& symbol) override;
    Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval,
                                       std::uint32_t limit) override;
    Result<OrderBookSnapshot> order_book(const Symbol& symbol, std::uint32_t depth) override;
    // Each subscription is held once per market and channel; those waiting
    // for the venue's cap leave together, one message per channel, made with
    // a fresh token as it is handed to the connection: at once, later, and
    // at every replay after a reconnect. Every connection also carries the
    // heartbeats channel for the markets subscribed, which keeps quiet
    // channels open. A client without a usable key fails before any
    // connection is opened.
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
    // Sends one order of the given configuration (a JSON object holding it)
    // and reads the venue's verdict.
    Result<Order> create_order(const OrderRequest& request, std::string client_order_id, json::Value configuration);

    // ---- Request paths -------------------------------------------------------------
    // Signed GET of `path` (already encoded) and `query` (QueryBuilder text,
    // possibly empty; never signed): the reply read by read_response.
    Result<json::Value> signed_get(std::string_view path, std::string_view query);
    // Signed POST of a JSON body.
    Result<json::Value> signed_post(std::string_view path, std::string_view body);

    // The client_order_id of an order placed without a client id: "tvex-",
    // the client's random part and its counter (OrderIdSource).
    std::string next_client_order_id();

    const std::string& base_url() const { return rest_.origin(); }

private:
    Result<void> check_routed() const;
    Result<json::Value> send(const RestRequest& request);
    // A token from the client's credentials and clock; `request_line` as for
    // request_token. InvalidCredentials without credentials or a usable key.
    Result<std::string> jwt(std::optional<std::string_view> request_line) const;
    Result<void> subscribe(const Symbol& symbol, std::string_view channel);
    // The subscribe message of the markets and channel, with a new token.
    Result<std::string> subscription(std::span<const std::string> products, std::string_view channel) const;
    // The stream's subscriptions as one message per channel, written as it
    // is handed to the connection.
    ListForm stream_list_form();
    // The failure a token would be made with now (no credentials, no usable
    // key), without making one.
    Result<void> check_stream_key() const;

    NonceSource nonces_;
    RestSession rest_;
    std::unique_ptr<WsConnector> ws_connector_;
    StreamHub streams_;
    StreamHub::Route route_ = 0;
    // The markets the heartbeats subscription names, in subscribing order.
    std::vector<std::string> heartbeat_products_;
    MarketKind market_ = MarketKind::Spot;
    OrderIdSource client_ids_;
};

}  // namespace tolvan::coinbase
