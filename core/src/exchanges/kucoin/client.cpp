// Construction, the signing recipe, the two REST request paths and the
// reading of the venue's reply envelope and error codes.
#include "exchanges/kucoin/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "exchanges/code_envelope.hpp"
#include "exchanges/error_table.hpp"
#include "exchanges/kucoin/frames.hpp"
#include "exchanges/helpers.hpp"
#include "signing.hpp"

namespace tolvan::kucoin {
namespace {

constexpr std::string_view kName = "kucoin";

// A clientOid is at most 40 numbers, letters, '_' or '-'
// (https://www.kucoin.com/docs/rest/futures-trading/orders/place-order). The
// spot page names a UUID as its form
// (https://www.kucoin.com/docs/rest/spot-trading/orders/place-order); ours
// stay within a UUID's 36 characters until the counter passes 2^56.
constexpr std::string_view kClientIdPrefix = "tvex-";
constexpr std::size_t kClientIdMaxLength = 40;

// The venue's REST hosts (https://www.kucoin.com/docs-new/introduction). A
// constant on purpose: nothing may point a client holding credentials at
// another host.
constexpr std::string_view kSpotHost = "api.kucoin.com";
constexpr std::string_view kFuturesHost = "api-futures.kucoin.com";

// Key version 2 signs the passphrase (https://www.kucoin.com/docs-new/authentication).
constexpr std::string_view kKeyVersion = "2";
constexpr std::string_view kSuccess = "200000";

// The venue's codes by meaning
// (https://www.kucoin.com/docs/basic-info/errors-code/spot-errors-code).
constexpr ErrorRow kErrorRows[] = {
    {"429000", ErrorMeaning::RateLimited},
    {"400003", ErrorMeaning::AuthenticationFailed},  // KC-API-KEY not exists
    {"400004", ErrorMeaning::AuthenticationFailed},  // invalid KC-API-PASSPHRASE
    {"400005", ErrorMeaning::AuthenticationFailed},  // invalid KC-API-SIGN
    {"400006", ErrorMeaning::AuthenticationFailed},  // invalid request IP
    {"400007", ErrorMeaning::AuthenticationFailed},  // access denied
    {"200004", ErrorMeaning::InsufficientBalance},
    // "Parameter Error" and a short balance share this code: only the
    // message tells them apart.
    {"400100", ErrorMeaning::InsufficientBalance, "account.available.amount"},
    {"400100", ErrorMeaning::InsufficientBalance, "insufficient"},
    {"400600", ErrorMeaning::NotFound},
    {"404000", ErrorMeaning::NotFound},
};
constexpr ErrorTable kErrors(kErrorRows);

}  // namespace

// ---- Signing ------------------------------------------------------------------------

std::string signed_passphrase(std::string_view secret, std::string_view passphrase) {
    return hmac_sha256_base64(secret, passphrase);
}

Signer signer(std::int64_t offset_ms) {
    return [offset_ms](SignedAttempt& attempt, const Credentials& credentials) -> Result<void> {
        if (!credentials.passphrase) return fail(ExchangeError::invalid_credentials(kNeedsPassphrase));
        const std::string timestamp = fmt::format("{}", static_cast<std::int64_t>(attempt.now_ms) + offset_ms);
        // The path as sent, query included: the signature covers exactly it.
        std::string request_path(attempt.path);
        if (!attempt.query.empty()) request_path.append("?").append(attempt.query);
        const std::string_view body = attempt.body ? std::string_view(*attempt.body) : std::string_view();
        const std::string_view secret = credentials.api_secret.view();
        attempt.headers.emplace_back("KC-API-KEY", credentials.api_key.view());
        attempt.headers.emplace_back("KC-API-SIGN", prehash_signature(secret, timestamp, attempt.method, request_path, body));
        attempt.headers.emplace_back("KC-API-TIMESTAMP", timestamp);
        attempt.headers.emplace_back("KC-API-PASSPHRASE", signed_passphrase(secret, credentials.passphrase->view()));
        attempt.headers.emplace_back("KC-API-KEY-VERSION", kKeyVersion);
        if (!body.empty()) attempt.headers.emplace_back("Content-Type", "application/json");
        return {};
    };
}

// ---- Replies --------------------------------------------------------------------------

Result<json::Value> kucoin_decode_envelope(std::string_view body) { return read_code_envelope(body, kSuccess, kErrors); }

Result<std::string> kucoin_decode_place_result(json::Value data) {
    auto placed = from_data<PlaceResult>(std::move(data));
    if (!placed) return fail(std::move(placed.error()));
    return std::move(placed->orderId);
}

Result<std::vector<MultiResult>> kucoin_decode_multi_batch(json::Value data) {
    auto batch = from_data<MultiBatch>(std::move(data));
    if (!batch) return fail(std::move(batch.error()));
    return std::move(batch->data);
}

// ---- Construction ---------------------------------------------------------------------

KucoinClient::KucoinClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                           std::optional<Credentials> credentials)
    : KucoinClient(std::move(transport), options, std::move(credentials), system_clock()) {}

KucoinClient::KucoinClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                           std::optional<Credentials> credentials, Clock clock, SteadyNow steady,
                           RandomSource random)
    : rest_(std::move(transport),
            fmt::format("https://{}", options.market == MarketKind::UsdMFutures ||
                                              options.market == MarketKind::CoinMFutures
                                          ? kFuturesHost
                                          : kSpotHost),
            clock, std::move(credentials), RestRecipe{signer(0), code_envelope_judge(kSuccess), kErrors}),
      market_(options.market),
      futures_(options.market == MarketKind::UsdMFutures || options.market == MarketKind::CoinMFutures),
      hedge_mode_(options.position_mode == PositionMode::Hedge),
      client_ids_(kClientIdPrefix, kClientIdMaxLength, std::move(random)),
      steady_(steady),
      streams_(read_stream_frame, std::move(steady), std::string(kName)) {
    streams_.set_attempt_limit(options.timeout);
    // "Message limit sent to the server: 100 per 10 seconds" per connection
    // ("Rate Limit", WebSocket), kept one short of.
    streams_.set_send_caps({SendCap{99, std::chrono::seconds(10)}});
    public_route_ = add_token_route(false);
    private_route_ = add_token_route(true);
}

KucoinClient::~KucoinClient() = default;

KucoinClient& KucoinClient::with_ws_connector(std::unique_ptr<WsConnector> connector) {
    ws_connector_ = std::move(connector);
    return *this;
}

std::string_view KucoinClient::name() const { return kName; }

std::string KucoinClient::next_client_order_id() { return client_ids_.next(); }

// ---- Request paths ---------------------------------------------------------------------

Result<void> KucoinClient::check_routed() const {
    return check_market_routed(kVenue, market_, {MarketKind::Spot, MarketKind::UsdMFutures});
}

Result<json::Value> KucoinClient::read_reply(const HttpResponse& reply) {
    auto data = kucoin_decode_envelope(reply.body);
    if (!data && data.error().kind() == ExchangeError::Kind::RateLimited && !data.error().retry_after()) {
        return fail(ExchangeError::rate_limited(retry_after(reply)));
    }
    return data;
}

Result<json::Value> KucoinClient::signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                                 std::string_view body) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    RestRequest request{.method = method, .path = path, .query = query};
    if (!body.empty()) request.body = body;
    auto reply = rest_.send_signed(request);
    if (!reply) return fail(std::move(reply.error()));
    return read_reply(*reply);
}

Result<json::Value> KucoinClient::public_get(std::string_view path, std::string_view query) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    auto reply = rest_.send_public({.method = HttpMethod::Get, .path = path, .query = query});
    if (!reply) return fail(std::move(reply.error()));
    return read_reply(*reply);
}

// ---- Refusals that need no request ------------------------------------------------------

Result<Order> KucoinClient::place_order_ws(const OrderRequest&) {
    return fail(ExchangeError::unsupported(std::string(kNoWsPlace)));
}

Result<void> KucoinClient::cancel_order_ws(const Symbol&, std::string_view) {
    return fail(ExchangeError::unsupported(std::string(kNoWsCancel)));
}

Result<Order> KucoinClient::amend_order(const Symbol&, std::string_view, const std::optional<Decimal>&,
                                        const std::optional<Decimal>&) {
    return fail(ExchangeError::unsupported(std::string(kNoAmend)));
}

// Kept for the futures orders, which carry it; the venue takes leverage per order.
Result<void> KucoinClient::set_leverage(const Symbol&, std::uint32_t leverage) {
    leverage_ = leverage == 0 ? 1 : leverage;
    return {};
}

}  // namespace tolvan::kucoin
