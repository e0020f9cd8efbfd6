// The Kraken venue client: one object serves either Kraken's spot exchange or
// Kraken Futures (USD-margined linear contracts) and implements all five
// client interfaces. The two are different APIs, not two profiles of one:
// spot signs a nonce into a form body (API-Sign), Futures signs postData,
// nonce and path into headers (Authent) and answers in another envelope. The
// market is chosen once in the constructor, which picks the REST origin and
// the signing recipe; the operations take the wire of that market.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connect_options.hpp"
#include "decimal.hpp"
#include "error.hpp"
#include "exchanges/rest_session.hpp"
#include "exchanges/stream_hub.hpp"
#include "exchanges/ws_order_channel.hpp"
#include "exchanges/ws_request.hpp"
#include "http.hpp"
#include "interfaces.hpp"
#include "json.hpp"
#include "model.hpp"
#include "ws.hpp"

namespace tolvan::kraken {

// The venue's name in the errors its adapter reports.
inline constexpr std::string_view kVenue = "Kraken";
// Live hosts (Kraken's Spot REST and Futures REST pages). Constants on
// purpose: nothing may point a client holding credentials at another host.
inline constexpr std::string_view kSpotOrigin = "https://api.kraken.com";
inline constexpr std::string_view kFuturesOrigin = "https://futures.kraken.com";
// WebSocket hosts (Kraken's "Spot WebSocket" and "Derivatives WebSocket"
// pages): public spot v2, authenticated spot v2 (private channels and the
// order API), and Futures v1, public and private feeds alike.
inline constexpr std::string_view kSpotPublicWs = "wss://ws.kraken.com/v2";
inline constexpr std::string_view kSpotPrivateWs = "wss://ws-auth.kraken.com/v2";
inline constexpr std::string_view kFuturesWsHost = "futures.kraken.com";
inline constexpr std::string_view kFuturesWs = "wss://futures.kraken.com/ws/v1";

// Request parameters as (key, value) in sending order, values not encoded.
using Params = std::vector<std::pair<std::string, std::string>>;

// ---- Symbols ------------------------------------------------------------------

// "BTC" is "XBT" on Kraken; every other asset keeps its code.
std::string_view asset_code(std::string_view asset);
// The spot pair: asset code of the base, then the quote (BTC/USD: XBTUSD).
std::string spot_pair(const Symbol& symbol);
// "PF_", asset code of the base, then the quote with USDT written USD.
std::string futures_symbol(const Symbol& symbol);
// A spot pair or a Futures symbol back to a Symbol by its quote suffix;
// without a known suffix the whole text is the base and the quote is empty.
Symbol pair_to_market(std::string_view pair);
Symbol futures_symbol_to_market(std::string_view symbol);

// Futures postData is signed as sent, unencoded, and Kraken does not say
// whether it hashes it before or after decoding, so caller text there is
// held to 1 to 64 letters, digits, '-', '_' or '.': InvalidSymbol (the
// symbol's text) when base or quote is not, else the Futures symbol.
Result<std::string> checked_futures_symbol(const Symbol& symbol);

// ---- Reply readers -----------------------------------------------------------------

// A JSON number (as the writer prints it) or text as an exact decimal;
// Deserialization "not a number: {json}" for any other kind.
Result<Decimal> decimal_value(const json::Value& value);
// The member `key` through decimal_value; "missing field {key}" when absent.
Result<Decimal> decimal_field(const json::Value& value, std::string_view key);
// Element `index` of the array member `key`; "missing {key}[{index}]".
Result<Decimal> array_decimal(const json::Value& value, std::string_view key, std::size_t index);

// A spot reply's verdict: the venue's first error text as refusal (code
// "kraken"), nothing for a reply holding "result", or the unreadable
// reply's Deserialization ("missing result" when it has none).
Result<std::optional<VenueRefusal>> spot_verdict(const HttpResponse& reply);
// The error a spot error text means (the table of client.cpp).
ExchangeError spot_error(std::string_view text, std::optional<Duration> retry_after = std::nullopt);
// A Futures reply: the whole JSON value, or the error its "result":"error"
// names, Venue {status, body} for any other reply outside 2xx, or
// Deserialization for a body that is not JSON.
Result<json::Value> futures_reply(const HttpResponse& reply);
// The error a Futures error name means; Venue "kraken-futures" for names the
// table does not know.
ExchangeError futures_error(std::string_view name, std::optional<Duration> retry_after = std::nullopt);

// ---- Nonces --------------------------------------------------------------------------

// A strictly rising nonce sequence: the clock reading (plus the offset) or,
// when that is not above the last nonce (same millisecond, clock gone back),
// the last plus one. Safe from any thread (compare-and-swap).
class NonceSequence {
public:
    explicit NonceSequence(std::int64_t offset_ms = 0) : offset_ms_(offset_ms) {}
    std::uint64_t next(std::uint64_t now_ms);
    std::uint64_t last() const { return last_.load(); }
    // Held by each attempt of a signed request from drawing its nonce until
    // the transport returns it: drawn apart from its sending, a nonce n could
    // reach Kraken after another thread's n + 1, which Kraken refuses.
    std::mutex& send_order() { return send_order_; }

private:
    std::atomic<std::uint64_t> last_{0};
    std::int64_t offset_ms_;
    std::mutex send_order_;
};

// Kraken's two APIs, which count nonces apart.
enum class NonceApi { Spot, Futures };

// The one nonce sequence of `api_key` on `api` in this process, shared by
// every client made with that key. Kraken requires a nonce that rises per key
// (spot: "always increasing, unsigned 64-bit integer",
// https://docs.kraken.com/api/docs/guides/spot-rest-auth; Futures: "a
// continuously incrementing integer",
// https://docs.kraken.com/api/docs/guides/futures-rest/) and answers a repeated
// or lower one with "EAPI:Invalid nonce", naming one key used by several bots
// as a cause
// (https://support.kraken.com/hc/en-us/articles/360001148063-Why-am-I-getting-invalid-nonce-errors-):
// clients of one key, each counting on its own, would send the same value in
// one millisecond, or one below another's burst. Kept under the key's SHA-256
// digest, never the key, and for the life of the process, so that a client
// made after the others are gone still passes what they sent. Safe from any
// thread: its clients send one request at a time (send_order), so the
// nonces reach Kraken in the order drawn. Other processes cannot see it:
// they need keys of their own or the key's nonce window
// (https://support.kraken.com/hc/en-us/articles/360001148023-What-is-a-nonce-window-).
std::shared_ptr<NonceSequence> key_nonces(NonceApi api, std::string_view api_key);

class KrakenClient final : public ExchangeClient,
                           public UserDataClient,
                           public DerivativesClient,
                           public WsOrderClient,
                           public AdvancedOrderClient {
public:
    // Makes no connection. Reads the options' market and position mode only:
    // Kraken has no testnet on these hosts, so the flag changes nothing.
    KrakenClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                 std::optional<Credentials> credentials);
    // The same with a given clock (tests), a given monotonic time for the
    // streams' keepalive pings, restores and the private stream's waits, and
    // the nonce sequence to sign with (tests that script one client's wire
    // give it a sequence of its own, as a key no other client holds would
    // have); none takes the key's (key_nonces).
    KrakenClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                 std::optional<Credentials> credentials, Clock clock, WsWaitClock steady = WsWaitClock::steady(),
                 std::shared_ptr<NonceSequence> nonces = nullptr);
    ~KrakenClient() override;
    KrakenClient(const KrakenClient&) = delete;
    KrakenClient& operator=(const KrakenClient&) = delete;

    // Replaces any connector held before.
    KrakenClient& with_ws_connector(std::unique_ptr<WsConnector> connector);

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
    // Spot: a token, then the executions and balances subscriptions made
    // with it. Futures: the challenge (its answer awaited), then the
    // open_orders and balances subscriptions signed with it. A live stream
    // is kept; the stream is restored after every loss, as every stream is.
    Result<void> subscribe_user_data() override;
    // Spot: a ping on the private connection; Futures: nothing (the client
    // pings). Nothing before the first subscription; while the stream is
    // down, its last failure, with nothing sent.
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
    // Spot private POST: the pairs percent-encoded into the form after the
    // nonce, signed over exactly that body; the reply's "result".
    Result<json::Value> spot_signed_request(std::string_view path, const Params& params);
    // Spot private POST of a JSON object (the endpoints Kraken documents
    // only with JSON): the nonce set as its "nonce" member, signed over the
    // exact text sent; the reply's "result".
    Result<json::Value> spot_json_request(std::string_view path, const json::Object& body);
    // Spot public GET; `query` already encoded (QueryBuilder), may be empty.
    Result<json::Value> public_get(std::string_view path, std::string_view query);
    // Futures private request: postData is the pairs unencoded (callers pass
    // only checked text), in the query for GET, else the body; the whole reply.
    Result<json::Value> futures_signed_request(HttpMethod method, std::string_view path, const Params& params);
    // Futures public GET; "?" only with a query.
    Result<json::Value> futures_public_get(std::string_view path, std::string_view query);

    const std::string& base_url() const { return rest_.origin(); }
    bool is_futures() const { return futures_; }
    // Takes the next nonce of this client's sequence (its key's, on its API),
    // as a signer does.
    std::uint64_t take_nonce() { return nonces_->next(rest_.now()); }

    // The Futures private feeds' signature of a challenge: base64 of the
    // HMAC-SHA512, under the decoded secret, of the challenge's SHA-256.
    static Result<std::string> sign_challenge(std::string_view secret, std::string_view challenge);

private:
    // A WebSocket token of the spot REST API and how long it lasts.
    struct WsToken {
        SecretText token;
        std::int64_t lifetime_ms = 0;
    };

    Result<void> check_routed() const;
    Result<Order> place_spot_order(const OrderRequest& request);
    Result<Order> place_futures_order(const OrderRequest& request);
    // The derivatives operations' market check: Kraken Futures only.
    Result<void> check_futures() const;

    // ---- Streams and the order connection (streams.cpp, ws_orders.cpp) ----------
    Result<void> subscribe_public(const Symbol& symbol, std::string_view channel);
    // POST GetWebSocketsToken: the token, and its lifetime from "expires".
    Result<WsToken> ws_token();
    // A fresh token for the spot private subscriptions.
    Result<void> renew_stream_token();
    // The private subscriptions under their keys, each text made at its send
    // from what the connection was opened with (the spot token, the signed
    // Futures challenge).
    std::vector<std::pair<std::string, TextMaker>> user_data_subscriptions();
    // The opening step of a Futures private connection: the challenge, its
    // answer, and the signature kept for the subscriptions.
    WsLogin challenge_login();
    // A fresh token for the order connection, and when it runs out.
    Result<void> renew_order_token();
    // One order API request: `params` with the token, the reply's result.
    Result<json::Value> ws_order_request(std::string_view method, json::Object params);

    // Reads Kraken's internal asset codes (XXBT, ZUSD) and their display
    // codes (BTC, USD) from Assets, once per client: the two listings joined
    // on altname. A failure is returned and the next call reads again.
    Result<void> read_asset_names();

    Result<Ticker> spot_ticker(const Symbol& symbol);
    Result<Ticker> futures_ticker(const Symbol& symbol);
    Result<OrderBookSnapshot> spot_book(const Symbol& symbol, std::uint32_t depth);
    Result<OrderBookSnapshot> futures_book(const Symbol& symbol);
    Result<std::vector<Order>> spot_open_orders(const std::optional<Symbol>& symbol);
    Result<std::vector<Order>> futures_open_orders(const std::optional<Symbol>& symbol);

    MarketKind market_;
    bool futures_;
    bool hedge_mode_;
    // The leverage positions report: the last one Kraken accepted from this
    // client (1 until then); the positions reply carries none.
    std::uint32_t leverage_ = 1;
    // Internal asset code -> display code, once read_asset_names succeeded.
    std::map<std::string, std::string, std::less<>> asset_names_;
    bool asset_names_read_ = false;
    // Its key's sequence on its API; a client without a key signs nothing and
    // keeps one of its own. Made before the session that takes the credentials.
    std::shared_ptr<NonceSequence> nonces_;
    RestSession rest_;
    std::unique_ptr<WsConnector> ws_connector_;

    // The private stream's connection (spot: authenticated v2; Futures: v1,
    // challenged on every opening) and the challenge it was opened with.
    WsRequester private_stream_;
    struct Challenge {
        std::string original;
        SecretText signature;
    };
    std::optional<Challenge> challenge_;
    // The token of the spot private subscriptions, fetched before each
    // connection that carries them.
    std::optional<SecretText> stream_token_;
    // The order connection and its token, valid until token_expiry_ms_
    // (clock milliseconds).
    WsRequester order_connection_;
    WsOrderChannel ws_orders_;
    std::optional<SecretText> order_token_;
    std::int64_t token_expiry_ms_ = 0;
    // After the requesters, whose connection one route rides on.
    StreamHub streams_;
    StreamHub::Route public_route_ = 0;
    StreamHub::Route private_route_ = 0;
    // How many of user_data_subscriptions() the private route holds (they
    // are made in order and held for good).
    std::size_t user_data_held_ = 0;
};

}  // namespace tolvan::kraken
