// Construction, the market profiles, the signing recipe, the two REST request
// paths, the reading of the venue's reply envelope and error codes, and the
// operations the venue does not offer.
#include "exchanges/bitget/client.hpp"

#include <fmt/format.h>

#include <array>

#include "exchanges/bitget/frames.hpp"
#include "exchanges/bitget/records.hpp"
#include "exchanges/code_envelope.hpp"
#include "exchanges/error_table.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"
#include "signing.hpp"
#include "utf8.hpp"

namespace tolvan::bitget {
namespace {

constexpr std::string_view kName = "bitget";

// The venue's one REST host for both markets ("API Introduction" of the v2
// documentation). A constant on purpose: nothing may point a client holding
// credentials at another host.
constexpr std::string_view kRestHost = "api.bitget.com";

// The v2 batch pages set no rule for a leg's clientOid
// (https://www.bitget.com/api-doc/spot/trade/Batch-Place-Orders,
// https://www.bitget.com/api-doc/contract/trade/Batch-Order); the venue's
// newer batch page holds it to ^[\.A-Z\:/a-z0-9_-]{1,32}$
// (https://www.bitget.com/api-doc/uta/trade/Place-Batch), which ours keep.
constexpr std::string_view kClientIdPrefix = "tbatch-";
constexpr std::size_t kClientIdMaxLength = 32;
constexpr std::string_view kSuccessCode = "00000";

constexpr MarketProfile kSpot{
    .futures = false,
    .product_type = {},
    .ticker_path = "/api/v2/spot/market/tickers",
    .candles_path = "/api/v2/spot/market/candles",
    .book_path = "/api/v2/spot/market/orderbook",
    .place_path = "/api/v2/spot/trade/place-order",
    .plan_path = "/api/v2/spot/trade/place-plan-order",
    .cancel_path = "/api/v2/spot/trade/cancel-order",
    .detail_path = "/api/v2/spot/trade/orderInfo",
    .open_orders_path = "/api/v2/spot/trade/unfilled-orders",
    .balances_path = "/api/v2/spot/account/assets",
    .batch_path = "/api/v2/spot/trade/batch-orders",
    .batch_cancel_path = "/api/v2/spot/trade/batch-cancel-order",
    .batch_cancel_list = "orderList",
};
constexpr MarketProfile kFutures{
    .futures = true,
    .product_type = kProductType,
    .ticker_path = "/api/v2/mix/market/ticker",
    .candles_path = "/api/v2/mix/market/candles",
    .book_path = "/api/v2/mix/market/merge-depth",
    .place_path = "/api/v2/mix/order/place-order",
    .plan_path = "/api/v2/mix/order/place-plan-order",
    .cancel_path = "/api/v2/mix/order/cancel-order",
    .detail_path = "/api/v2/mix/order/detail",
    .open_orders_path = "/api/v2/mix/order/orders-pending",
    .balances_path = "/api/v2/mix/account/accounts",
    .batch_path = "/api/v2/mix/order/batch-place-order",
    .batch_cancel_path = "/api/v2/mix/order/batch-cancel-orders",
    .batch_cancel_list = "orderIdList",
};

// The venue's codes by meaning.
constexpr ErrorRow kErrorRows[] = {
    {"30007", ErrorMeaning::RateLimited},           // request over limit
    {"429", ErrorMeaning::RateLimited},             // too many requests
    {"40009", ErrorMeaning::AuthenticationFailed},  // signature error
    {"40012", ErrorMeaning::AuthenticationFailed},  // API key or passphrase incorrect
    {"40037", ErrorMeaning::AuthenticationFailed},  // API key does not exist
    {"43011", ErrorMeaning::InsufficientBalance},
    {"43012", ErrorMeaning::InsufficientBalance},  // insufficient balance
    {"40034", ErrorMeaning::NotFound},
    {"43001", ErrorMeaning::NotFound},  // the order does not exist
};
constexpr ErrorTable kErrors(kErrorRows);

// Quote codes recognised at the end of an instrument id, the four-letter
// ones first so that BTCEURUSDT splits before USDT, not EUR.
constexpr std::array<std::string_view, 6> kQuotes = {"USDT", "USDC", "EUR", "BTC", "ETH", "USD"};

constexpr std::string_view kNoWsPlace =
    "Bitget has no WebSocket order-entry API; place orders over REST (POST /api/v2/spot/trade/place-order)";
constexpr std::string_view kNoWsCancel =
    "Bitget has no WebSocket order-entry API; cancel orders over REST (POST /api/v2/spot/trade/cancel-order)";
constexpr std::string_view kNoAmend = "Bitget has no in-place amend; cancel and re-place the order";
constexpr std::string_view kNoOco = "Bitget has no OCO order-list; use plan/trigger orders";

}  // namespace

// ---- Signing ------------------------------------------------------------------------

Signer signer(std::int64_t offset_ms) {
    return [offset_ms](SignedAttempt& attempt, const Credentials& credentials) -> Result<void> {
        if (!credentials.passphrase) return fail(ExchangeError::invalid_credentials(kNeedsPassphrase));
        // Wide enough for any reading and offset.
        const __int128 stamp = static_cast<__int128>(attempt.now_ms) + offset_ms;
        const std::string timestamp = fmt::format("{}", static_cast<std::int64_t>(stamp));
        // The path as sent, with "?" only before a query: the signature
        // covers exactly it.
        std::string request_path(attempt.path);
        if (!attempt.query.empty()) request_path.append("?").append(attempt.query);
        const std::string_view body = attempt.body ? std::string_view(*attempt.body) : std::string_view();
        attempt.headers.emplace_back("ACCESS-KEY", credentials.api_key.view());
        attempt.headers.emplace_back(
            "ACCESS-SIGN",
            prehash_signature(credentials.api_secret.view(), timestamp, attempt.method, request_path, body));
        attempt.headers.emplace_back("ACCESS-TIMESTAMP", timestamp);
        // Sent in clear, as the venue's protocol has it; it never reaches an
        // error text or a log event.
        attempt.headers.emplace_back("ACCESS-PASSPHRASE", credentials.passphrase->view());
        attempt.headers.emplace_back("locale", "en-US");
        if (!body.empty()) attempt.headers.emplace_back("Content-Type", "application/json");
        return {};
    };
}

Result<json::Value> decode_envelope(std::string_view body) { return read_code_envelope(body, kSuccessCode, kErrors); }

// ---- Symbols --------------------------------------------------------------------------

std::string instrument_id(const Symbol& symbol) { return joined_symbol_text(symbol); }

Symbol symbol_from_venue(std::string_view instrument) { return split_joined_symbol(ascii_upper(instrument), kQuotes); }

std::string asset_code(std::string_view coin) { return ascii_upper(coin); }

// ---- Construction ---------------------------------------------------------------------

BitgetClient::BitgetClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                           std::optional<Credentials> credentials)
    : BitgetClient(std::move(transport), options, std::move(credentials), system_clock()) {}

BitgetClient::BitgetClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                           std::optional<Credentials> credentials, Clock clock, WsWaitClock steady,
                           RandomSource random)
    : rest_(std::move(transport), fmt::format("https://{}", kRestHost), clock, std::move(credentials),
            // No operation moves the clock offset: requests are stamped with
            // the clock's own reading.
            RestRecipe{signer(0), code_envelope_judge(kSuccessCode), kErrors}),
      market_(options.market),
      // Coin-margined and margin clients can be made but reach nothing;
      // they follow the side they belong to.
      profile_(options.market == MarketKind::UsdMFutures || options.market == MarketKind::CoinMFutures ? &kFutures
                                                                                                       : &kSpot),
      position_mode_(options.position_mode),
      margin_mode_(options.margin_mode),
      client_ids_(kClientIdPrefix, kClientIdMaxLength, std::move(random)),
      private_stream_(std::string(kPrivateWsUrl), options.timeout, reply_id, WsUnsolicited::SetAside, steady),
      streams_(parse_push, steady.now, std::string(kName)) {
    streams_.set_attempt_limit(options.timeout);
    // "Connection will be disconnected if ... more than 10 messages per
    // second", the string "ping" and JSON messages alike ("WebSocket API"
    // introduction); one short of it, for texts that arrive closer together
    // than they were sent.
    streams_.set_send_caps({SendCap{9, std::chrono::seconds(1)}});
    public_route_ = streams_.add_route(std::string(kPublicWsUrl), keepalive());
    streams_.set_list_form(public_route_, public_list_form());
    private_route_ = streams_.add_route(private_stream_, keepalive());
    private_stream_.set_login(envelope_login([this] { return login_message(); }));
}

BitgetClient::~BitgetClient() = default;

BitgetClient& BitgetClient::with_ws_connector(std::unique_ptr<WsConnector> connector) {
    ws_connector_ = std::move(connector);
    return *this;
}

std::string_view BitgetClient::name() const { return kName; }

std::string BitgetClient::next_client_id() { return client_ids_.next(); }

// ---- Request paths ---------------------------------------------------------------------

Result<void> BitgetClient::check_routed() const {
    return check_market_routed(kVenue, market_, {MarketKind::Spot, MarketKind::UsdMFutures});
}

Result<json::Value> BitgetClient::signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                                 std::string_view body) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    // Both refusals come before the clock is read and anything is sent.
    const Credentials* credentials = rest_.credentials();
    if (credentials == nullptr) return fail(ExchangeError::invalid_credentials(kSignedNeedsCredentials));
    if (!credentials->passphrase) return fail(ExchangeError::invalid_credentials(kNeedsPassphrase));
    RestRequest request{.method = method, .path = path, .query = query};
    if (!body.empty()) request.body = body;
    auto reply = rest_.signed_request(request);
    if (!reply) return fail(std::move(reply.error()));
    return code_envelope_data(*reply);
}

Result<json::Value> BitgetClient::public_get(std::string_view path, std::string_view query) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    auto body = rest_.public_request({.method = HttpMethod::Get, .path = path, .query = query});
    if (!body) return fail(std::move(body.error()));
    return code_envelope_data(*body);
}

// ---- What the venue does not offer -------------------------------------------------------

Result<Order> BitgetClient::place_order_ws(const OrderRequest&) {
    return fail(ExchangeError::unsupported(std::string(kNoWsPlace)));
}

Result<void> BitgetClient::cancel_order_ws(const Symbol&, std::string_view) {
    return fail(ExchangeError::unsupported(std::string(kNoWsCancel)));
}

Result<Order> BitgetClient::amend_order(const Symbol&, std::string_view, const std::optional<Decimal>&,
                                        const std::optional<Decimal>&) {
    return fail(ExchangeError::unsupported(std::string(kNoAmend)));
}

Result<std::vector<Order>> BitgetClient::place_oco(const OcoRequest&) {
    return fail(ExchangeError::unsupported(std::string(kNoOco)));
}

}  // namespace tolvan::bitget
