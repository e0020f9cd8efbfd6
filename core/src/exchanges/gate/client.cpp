// Construction, symbols, the venue's signing recipe, the two REST request
// paths and the reading of the venue's error replies.
#include "exchanges/gate/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "encoding.hpp"
#include "exchanges/gate/frames.hpp"
#include "exchanges/gate/records.hpp"
#include "exchanges/gate/ws_wire.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"
#include "signing.hpp"

namespace tolvan::gate {
namespace {

constexpr std::string_view kName = "gate";

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Gate's error labels by meaning (Gate API v4 reference, error labels). The
// labels name one cause each, so no message words are needed.
constexpr ErrorRow kErrorRows[] = {
    {"RATE_LIMIT", ErrorMeaning::RateLimited},
    {"TOO_MANY_REQUESTS", ErrorMeaning::RateLimited},
    {"INVALID_KEY", ErrorMeaning::AuthenticationFailed},
    {"INVALID_SIGNATURE", ErrorMeaning::AuthenticationFailed},
    {"SIGN_MISMATCH", ErrorMeaning::AuthenticationFailed},
    {"AUTHENTICATION_FAILED", ErrorMeaning::AuthenticationFailed},
    {"BALANCE_NOT_ENOUGH", ErrorMeaning::InsufficientBalance},
    {"INSUFFICIENT_AVAILABLE", ErrorMeaning::InsufficientBalance},
    {"ORDER_NOT_FOUND", ErrorMeaning::NotFound},
    {"INVALID_CURRENCY_PAIR", ErrorMeaning::InvalidSymbol},
};

constexpr ErrorTable kErrors(kErrorRows);
// The WebSocket order API reads the same labels; a refusal no row names is
// an order rejection there.
constexpr ErrorTable kWsOrderErrors(kErrorRows, ErrorMeaning::OrderRejected);

constexpr std::string_view kKeyHeader = "KEY";
constexpr std::string_view kSignHeader = "SIGN";
constexpr std::string_view kTimestampHeader = "Timestamp";
constexpr std::string_view kContentType = "application/json";

// Gate signs method, path, query, body digest and timestamp (seconds) with
// HMAC-SHA512 under the secret as stored; the key, the signature and the
// timestamp travel in headers, then the body's type when there is a body.
Result<void> sign_attempt(SignedAttempt& attempt, const Credentials& credentials) {
    const std::string timestamp = timestamp_text(attempt.now_ms);
    const std::string_view body = attempt.body ? std::string_view(*attempt.body) : std::string_view();
    const std::string text = signature_text(attempt.method, attempt.path, attempt.query, body, timestamp);
    attempt.headers.emplace_back(kKeyHeader, credentials.api_key.view());
    attempt.headers.emplace_back(kSignHeader, hmac_sha512_hex(credentials.api_secret.view(), text));
    attempt.headers.emplace_back(kTimestampHeader, timestamp);
    if (!body.empty()) attempt.headers.emplace_back("Content-Type", kContentType);
    return {};
}

// A refusal is any reply outside 2xx whose body is Gate's error object; a
// body that is not leaves the status and the whole body to tell.
Result<std::optional<VenueRefusal>> judge_reply(const HttpResponse& reply) {
    if (is_success(reply.status)) return std::nullopt;
    auto decoded = decode_error_body(reply.body);
    if (!decoded) return fail(std::move(decoded.error()));
    return VenueRefusal{std::move(decoded->label), std::move(decoded->message)};
}

// A 2xx body as one JSON value; the reader's message when it is none.
Result<json::Value> parse_body(Result<std::string> body) {
    if (!body) return fail(std::move(body.error()));
    return json::to_result(json::parse(*body));
}

}  // namespace

// ---- Symbols ------------------------------------------------------------------

std::string symbol_text(const Symbol& symbol) { return fmt::format("{}_{}", symbol.base, symbol.quote); }

Symbol parse_symbol(std::string_view text) {
    const std::size_t split = text.find('_');
    if (split == std::string_view::npos) return Symbol::make(text, "");
    return Symbol::make(text.substr(0, split), text.substr(split + 1));
}

Result<std::string> checked_symbol(const Symbol& symbol) {
    std::string text = symbol_text(symbol);
    if (!has_order_id_shape(text)) return fail(ExchangeError::invalid_symbol(symbol.to_string()));
    return text;
}

// ---- Signing ----------------------------------------------------------------------

std::string timestamp_text(std::uint64_t now_ms) {
    // Signed division truncates toward zero, as the venue's seconds do.
    return fmt::format("{}", static_cast<std::int64_t>(now_ms) / 1000);
}

std::string signature_text(HttpMethod method, std::string_view path, std::string_view query,
                           std::string_view body, std::string_view timestamp) {
    const Sha512Digest digest = sha512(body);
    return fmt::format("{}\n{}\n{}\n{}\n{}", verb(method), path, query,
                       hex_encode(std::span<const std::uint8_t>(digest)), timestamp);
}

// ---- Construction -----------------------------------------------------------------

GateClient::GateClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                       std::optional<Credentials> credentials)
    : GateClient(std::move(transport), options, std::move(credentials), system_clock()) {}

GateClient::GateClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                       std::optional<Credentials> credentials, Clock clock, WsWaitClock steady)
    : market_(options.market),
      hedge_(options.position_mode == PositionMode::Hedge),
      rest_(std::move(transport), std::string(kOrigin), std::move(clock), std::move(credentials),
            RestRecipe{sign_attempt, judge_reply, kErrors}),
      order_connection_(std::string(ws_url()), options.timeout, reply_id, WsUnsolicited::SetAside, steady),
      ws_orders_(order_connection_, ws_reply_outcome, kWsOrderErrors),
      streams_(parse_frame, steady.now, std::string(kName)) {
    streams_.set_attempt_limit(options.timeout);
    // Gate documents no message cap; its server pings each connection, and
    // the spot.ping / futures.ping heartbeat keeps a quiet one speaking.
    market_route_ = streams_.add_route(std::string(ws_url()), keepalive());
    user_route_ = streams_.add_route(order_connection_, keepalive());
    order_connection_.set_login(login());
}

GateClient::~GateClient() = default;

GateClient& GateClient::with_ws_connector(std::unique_ptr<WsConnector> connector) {
    ws_connector_ = std::move(connector);
    return *this;
}

std::string_view GateClient::name() const { return kName; }

// ---- Request paths ------------------------------------------------------------------

Result<void> GateClient::check_routed() const {
    return check_market_routed(kVenue, market_, {MarketKind::Spot, MarketKind::UsdMFutures});
}

Result<json::Value> GateClient::signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                               std::string_view body) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    RestRequest request{.method = method, .path = path, .query = query};
    if (!body.empty()) request.body = body;
    return parse_body(rest_.signed_request(request));
}

Result<json::Value> GateClient::public_get(std::string_view path, std::string_view query) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    return parse_body(rest_.public_request({.method = HttpMethod::Get, .path = path, .query = query}));
}

// ---- Venue errors -----------------------------------------------------------------------

ExchangeError label_error(std::string_view label, std::string_view message, ErrorMeaning fallback) {
    return kErrors.error(label, message, fallback);
}

ExchangeError error_from_response(const HttpResponse& response) {
    auto refusal = judge_reply(response);
    if (!refusal || !*refusal) return ExchangeError::venue(fmt::format("{}", response.status), response.body);
    return kErrors.error((*refusal)->code, (*refusal)->message, retry_after(response));
}

}  // namespace tolvan::gate
