// Construction, the request token, the two signed request paths and the
// reading of the venue's replies.
#include "exchanges/coinbase/client.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "encoding.hpp"
#include "exchanges/coinbase/frames.hpp"
#include "exchanges/helpers.hpp"
#include "signing.hpp"

namespace tolvan::coinbase {
namespace {

constexpr std::string_view kName = "coinbase";

// Every order names a client_order_id. The venue's page sets no length or
// character rule for it (its example is "0000-00000-000000"), so ours keep to
// letters, digits and '-' within a UUID's 36 characters
// (https://docs.cdp.coinbase.com/api-reference/advanced-trade-api/rest-api/orders/create-order).
constexpr std::string_view kClientIdPrefix = "tvex-";
constexpr std::size_t kClientIdMaxLength = 36;

// A token is valid for two minutes from its nbf
// (https://docs.cdp.coinbase.com/coinbase-app/authentication-authorization/api-key-authentication).
constexpr std::int64_t kTokenLifetimeSeconds = 120;
constexpr std::int64_t kMillisPerSecond = 1'000;

// The venue's error codes are words, and the one that means a short balance
// or a failed login is recognised inside longer codes and messages
// (https://docs.cdp.coinbase.com/coinbase-app/advanced-trade-apis/rest-api).
constexpr std::string_view kInsufficientCode = "INSUFFICIENT_FUND";
constexpr std::string_view kInsufficientText = "Insufficient";
constexpr std::string_view kUnauthorizedCode = "UNAUTHORIZED";
constexpr std::string_view kAuthenticationText = "authentication";
constexpr std::string_view kRateCode = "RATE";
constexpr std::string_view kNotFoundCode = "NOT_FOUND";
constexpr std::string_view kInvalidCode = "INVALID";
constexpr std::string_view kProductText = "product";

// No rows: replies are read by read_response, whose rules look inside codes
// and messages rather than matching whole codes.
constexpr ErrorTable kNoRows(std::span<const ErrorRow>{});

// Not used: every reply goes through read_response.
Result<std::optional<VenueRefusal>> unused_judge(const HttpResponse&) { return std::nullopt; }

// Added to the clock for the token's nbf; nothing changes it.
constexpr std::int64_t kTimeOffsetMs = 0;

// The private key text of the client's credentials (null: none were given).
Result<std::string_view> private_key_text(const Credentials* credentials) {
    if (credentials == nullptr) return fail(ExchangeError::invalid_credentials(kSignedNeedsCredentials));
    if (!credentials->private_key) return fail(ExchangeError::invalid_credentials(kNeedsPrivateKey));
    return credentials->private_key->view();
}

// The P-256 key `private_key` holds, or the failure a token would meet.
Result<P256PrivateKey> usable_key(std::string_view private_key) {
    std::optional<P256PrivateKey> key = read_p256_private_key(private_key);
    if (!key) return fail(ExchangeError::invalid_credentials(kInvalidPrivateKey));
    return std::move(*key);
}

// A token from the client's credentials (null: none were given). The nonce
// is drawn only once the key is known to be there.
Result<std::string> credentials_token(const Credentials* credentials, std::uint64_t now_ms,
                                      const NonceSource& nonces, std::optional<std::string_view> request_line) {
    auto private_key = private_key_text(credentials);
    if (!private_key) return fail(std::move(private_key.error()));
    return request_token(credentials->api_key.view(), *private_key, now_ms, kTimeOffsetMs, nonces(), request_line);
}

Signer signer(NonceSource nonces) {
    return [nonces = std::move(nonces)](SignedAttempt& attempt, const Credentials& credentials) -> Result<void> {
        // The path as sent, without the query, behind the bare host.
        const std::string request_line = fmt::format("{} {}{}", verb(attempt.method), attempt.host, attempt.path);
        auto token = credentials_token(&credentials, attempt.now_ms, nonces, request_line);
        if (!token) return fail(std::move(token.error()));
        attempt.headers.emplace_back("Authorization", fmt::format("Bearer {}", *token));
        if (attempt.body) attempt.headers.emplace_back("Content-Type", "application/json");
        return {};
    };
}

std::string_view text_member(const json::Value& object, std::string_view key) {
    const json::Value* member = object.get(key);
    return member == nullptr ? std::string_view() : member->as_str().value_or(std::string_view());
}

ExchangeError refusal(const HttpResponse& response) {
    // An unreadable body reads as null: no code, no message.
    const json::Value body = json::parse(response.body).value_or(json::Value());
    const std::string_view code = text_member(body, "error");
    const std::string_view message = text_member(body, "message");
    const std::string text = fmt::format("{} {}", code, message);
    const std::uint16_t status = response.status;
    if (code.find(kInsufficientCode) != std::string_view::npos ||
        text.find(kInsufficientText) != std::string::npos) {
        return ExchangeError::insufficient_balance();
    }
    if (status == 401 || code.find(kUnauthorizedCode) != std::string_view::npos ||
        text.find(kAuthenticationText) != std::string::npos) {
        return ExchangeError::authentication_failed(std::string(message));
    }
    if (status == 429 || code.find(kRateCode) != std::string_view::npos) {
        return ExchangeError::rate_limited(retry_after(response));
    }
    if (status == 404 || code.find(kNotFoundCode) != std::string_view::npos) {
        return ExchangeError::not_found(std::string(message));
    }
    if (code.find(kInvalidCode) != std::string_view::npos && text.find(kProductText) != std::string::npos) {
        return ExchangeError::invalid_symbol(std::string(message));
    }
    return ExchangeError::venue(code.empty() ? fmt::format("{}", status) : std::string(code), std::string(message));
}

}  // namespace

// ---- Token ----------------------------------------------------------------------------

TokenNonce random_token_nonce() {
    TokenNonce nonce;
    random_bytes(nonce);
    return nonce;
}

Result<std::string> request_token(std::string_view key_name, std::string_view private_key, std::uint64_t now_ms,
                                  std::int64_t offset_ms, const TokenNonce& nonce,
                                  std::optional<std::string_view> request_line) {
    const auto key = usable_key(private_key);
    if (!key) return fail(key.error());
    const std::int64_t nbf = (static_cast<std::int64_t>(now_ms) + offset_ms) / kMillisPerSecond;
    const json::Value header = json::object({
        {"alg", "ES256"},
        {"kid", key_name},
        {"nonce", hex_encode(nonce)},
        {"typ", "JWT"},
    });
    json::Value claims = json::object({
        {"exp", nbf + kTokenLifetimeSeconds},
        {"iss", "cdp"},
        {"nbf", nbf},
        {"sub", key_name},
    });
    if (request_line) claims.as_object()->set("uri", *request_line);
    std::string token = fmt::format("{}.{}", base64url_encode(header.dump()), base64url_encode(claims.dump()));
    const std::optional<Es256Signature> signature = es256_sign(key->scalar(), token);
    if (!signature) return fail(ExchangeError::invalid_credentials(kInvalidPrivateKey));
    token.push_back('.');
    token.append(base64url_encode(*signature));
    return token;
}

Result<void> CoinbaseClient::check_stream_key() const {
    auto private_key = private_key_text(rest_.credentials());
    if (!private_key) return fail(std::move(private_key.error()));
    if (auto key = usable_key(*private_key); !key) return fail(std::move(key.error()));
    return {};
}

// ---- Product ids ------------------------------------------------------------------------

std::string product_id(const Symbol& symbol) { return fmt::format("{}-{}", symbol.base, symbol.quote); }

Symbol product_symbol(std::string_view product_id) {
    auto parsed = Symbol::parse(product_id);
    return parsed ? std::move(*parsed) : Symbol::make(product_id, "");
}

// ---- Replies ----------------------------------------------------------------------------

Result<json::Value> read_response(const HttpResponse& response) {
    if (response.status < 200 || response.status > 299) return fail(refusal(response));
    return json::to_result(json::parse(response.body));
}

// ---- Construction -----------------------------------------------------------------------

CoinbaseClient::CoinbaseClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                               std::optional<Credentials> credentials)
    : CoinbaseClient(std::move(transport), options, std::move(credentials), system_clock()) {}

CoinbaseClient::CoinbaseClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                               std::optional<Credentials> credentials, Clock clock, SteadyNow steady,
                               NonceSource nonces, RandomSource random)
    : nonces_(std::move(nonces)),
      rest_(std::move(transport), fmt::format("https://{}", kRestHost), clock, std::move(credentials),
            RestRecipe{signer(nonces_), unused_judge, kNoRows}),
      streams_(read_stream_frame, std::move(steady), std::string(kName)),
      route_(streams_.add_route(std::string(kStreamUrl))),
      market_(options.market),
      client_ids_(kClientIdPrefix, kClientIdMaxLength, std::move(random)) {
    // "unauthenticated messages are rate-limited at 8 per second per IP
    // address" ("WebSocket Rate Limits"); the client's one connection keeps
    // one short of it, for texts that arrive closer together than they were
    // sent.
    streams_.set_send_caps({SendCap{7, std::chrono::seconds(1)}});
    streams_.set_list_form(route_, stream_list_form());
}

CoinbaseClient::~CoinbaseClient() = default;

CoinbaseClient& CoinbaseClient::with_ws_connector(std::unique_ptr<WsConnector> connector) {
    ws_connector_ = std::move(connector);
    return *this;
}

std::string_view CoinbaseClient::name() const { return kName; }

std::string CoinbaseClient::next_client_order_id() { return client_ids_.next(); }

// ---- Request paths ------------------------------------------------------------------------

Result<void> CoinbaseClient::check_routed() const {
    return check_market_routed(kVenue, market_, {MarketKind::Spot});
}

Result<std::string> CoinbaseClient::jwt(std::optional<std::string_view> request_line) const {
    return credentials_token(rest_.credentials(), rest_.now(), nonces_, request_line);
}

Result<json::Value> CoinbaseClient::send(const RestRequest& request) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    auto reply = rest_.send_signed(request);
    if (!reply) return fail(std::move(reply.error()));
    return read_response(*reply);
}

Result<json::Value> CoinbaseClient::signed_get(std::string_view path, std::string_view query) {
    return send({.method = HttpMethod::Get, .path = path, .query = query});
}

Result<json::Value> CoinbaseClient::signed_post(std::string_view path, std::string_view body) {
    return send({.method = HttpMethod::Post, .path = path, .body = body});
}

}  // namespace tolvan::coinbase
