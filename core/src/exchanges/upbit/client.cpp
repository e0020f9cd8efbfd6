// Construction, market codes, the request token and signing recipe, the two
// REST request paths and the reading of the venue's replies.
#include "exchanges/upbit/client.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

#include "encoding.hpp"
#include "exchanges/error_table.hpp"
#include "exchanges/helpers.hpp"
#include "signing.hpp"

namespace tolvan::upbit {
namespace {

constexpr std::string_view kName = "upbit";

// The venue's one REST host (https://docs.upbit.com/kr/reference/rest-api-guide).
// A constant on purpose: nothing may point a client holding credentials at
// another host.
constexpr std::string_view kOrigin = "https://api.upbit.com";

// The JWT header, encoded as written.
constexpr std::string_view kTokenHeader = R"({"alg":"HS512","typ":"JWT"})";
constexpr std::string_view kHashAlgorithm = "SHA512";
// The REST API guide asks for JSON bodies in UTF-8; form bodies are refused.
constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// Stream connections idle for 120 s are closed by the venue; a "PING" text
// keeps one open, answered by {"status":"UP"} (https://docs.upbit.com/reference/connection).
constexpr std::string_view kPing = "PING";
constexpr std::chrono::milliseconds kPingIdle{60'000};

// Korean for "available to order": the venue's message on a short balance.
constexpr std::string_view kAvailableToOrder = "주문가능";

// How a refusal reads, by the venue's error name (and message), first match
// wins: the names are documented per endpoint
// (https://docs.upbit.com/kr/reference/rest-api-guide), and families of
// them share a part ("insufficient_funds_bid", "..._ask").
struct NameRule {
    std::string_view name_contains;
    ErrorMeaning meaning;
};
constexpr NameRule kAuthenticationNames[] = {
    {"invalid_access_key", ErrorMeaning::AuthenticationFailed},
    {"jwt", ErrorMeaning::AuthenticationFailed},
};
constexpr NameRule kLaterNames[] = {
    {"order_not_found", ErrorMeaning::NotFound},
    {"market", ErrorMeaning::InvalidSymbol},
};

constexpr std::uint16_t kUnauthorized = 401;
constexpr std::uint16_t kTooManyRequests = 429;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::optional<ErrorMeaning> named(std::span<const NameRule> rules, std::string_view name) {
    for (const NameRule& rule : rules) {
        if (contains(name, rule.name_contains)) return rule.meaning;
    }
    return std::nullopt;
}

std::string_view text_member(const json::Value& value, std::string_view name) {
    return value[name].as_str().value_or(std::string_view());
}

// The venue's refusal of a failed reply: its error name and message, each
// empty when the body holds none.
VenueRefusal refusal_of(const HttpResponse& reply) {
    auto parsed = json::parse(reply.body);
    const json::Value body = parsed ? std::move(*parsed) : json::Value();
    const json::Value& error = body["error"];
    return {std::string(text_member(error, "name")), std::string(text_member(error, "message"))};
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The session's judge is not used: replies are read by
// upbit_error_from_response, whose rules also read the status.
Result<std::optional<VenueRefusal>> judge_reply(const HttpResponse& reply) {
    if (is_success(reply.status)) return std::nullopt;
    return refusal_of(reply);
}
constexpr ErrorTable kErrors{std::span<const ErrorRow>()};

}  // namespace

// ---- Market codes -------------------------------------------------------------------------

std::string market_code(const Symbol& symbol) { return fmt::format("{}-{}", symbol.quote, symbol.base); }

Symbol upbit_market_code(std::string_view code) {
    const std::size_t dash = code.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == code.size()) return Symbol::make(code, "");
    return Symbol::make(code.substr(dash + 1), code.substr(0, dash));
}

// ---- Tokens -----------------------------------------------------------------------------------

std::string request_token(std::string_view access_key, std::string_view secret, std::string_view nonce,
                          std::optional<std::string_view> hashed) {
    json::Object claims{{"access_key", access_key}, {"nonce", nonce}};
    if (hashed) {
        claims.set("query_hash", hex_encode(sha512(*hashed)));
        claims.set("query_hash_alg", kHashAlgorithm);
    }
    std::string token = base64url_encode(kTokenHeader);
    token.push_back('.');
    token.append(base64url_encode(json::Value(std::move(claims)).dump()));
    const Sha512Digest signature = hmac_sha512(secret, token);
    token.push_back('.');
    token.append(base64url_encode(signature));
    return token;
}

std::string body_hash_text(const json::Object& body) {
    std::string text;
    for (const json::Member& member : body) {
        if (!text.empty()) text.push_back('&');
        text.append(member.key).push_back('=');
        if (auto value = member.value.as_str()) {
            text.append(*value);
        } else {
            text.append(member.value.dump());
        }
    }
    return text;
}

Signer signer(RandomSource random) {
    return [random = std::move(random)](SignedAttempt& attempt, const Credentials& credentials) -> Result<void> {
        // A body is this client's own JSON object of texts: its members, in
        // their order, are the parameters the hash covers.
        std::optional<std::string> hashed;
        if (attempt.body) {
            auto body = json::parse(*attempt.body);
            if (!body || !body->as_object()) {
                throw BrokenInvariant("an Upbit request body is a JSON object");
            }
            hashed = body_hash_text(*body->as_object());
            if (hashed->empty()) hashed.reset();
        } else if (!attempt.query.empty()) {
            hashed = attempt.query;
        }
        // A random UUID, never a clock reading: two clients of one key signing
        // in the same millisecond sent the same millisecond nonce, which the
        // venue refuses as a repeat. Its pages ask for a UUID per request
        // (https://docs.upbit.com/kr/reference/auth) and moved from epoch
        // milliseconds for that reason
        // (https://docs.upbit.com/changelog/open-api-%EB%B3%80%EA%B2%BD%EC%82%AC%ED%95%AD-%EC%95%88%EB%82%B4-%EC%A0%81%EC%9A%A9-%EC%9D%BC%EC%9E%90-423-1100).
        const std::string nonce = random_uuid(random);
        const std::string token =
            request_token(credentials.api_key.view(), credentials.api_secret.view(), nonce,
                          hashed ? std::optional<std::string_view>(*hashed) : std::nullopt);
        attempt.headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
        if (attempt.body) attempt.headers.emplace_back("Content-Type", kJsonContentType);
        return {};
    };
}

// ---- Replies ------------------------------------------------------------------------------------

Result<json::Value> upbit_error_from_response(const HttpResponse& reply) {
    if (is_success(reply.status)) return check_http_status(reply, json::to_result(json::parse(reply.body)));
    const VenueRefusal refusal = refusal_of(reply);
    const std::string_view name = refusal.code;
    const std::string_view message = refusal.message;
    const std::string code = name.empty() ? fmt::format("{}", reply.status) : std::string(name);
    if (contains(name, "insufficient_funds") || contains(message, kAvailableToOrder)) {
        return fail(ExchangeError::insufficient_balance());
    }
    if (reply.status == kUnauthorized || named(kAuthenticationNames, name)) {
        return fail(ExchangeError::authentication_failed(std::string(message)));
    }
    if (reply.status == kTooManyRequests || contains(name, "too_many")) {
        return fail(ExchangeError::rate_limited(retry_after(reply)));
    }
    return fail(error_of(named(kLaterNames, name).value_or(ErrorMeaning::Venue), code, message));
}

// ---- Construction ---------------------------------------------------------------------------------

UpbitClient::UpbitClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                         std::optional<Credentials> credentials)
    : UpbitClient(std::move(transport), options, std::move(credentials), system_clock()) {}

UpbitClient::UpbitClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                         std::optional<Credentials> credentials, Clock clock, SteadyNow steady,
                         RandomSource random)
    : clock_(std::move(clock)),
      random_(std::move(random)),
      rest_(std::move(transport), std::string(kOrigin), clock_, std::move(credentials),
            RestRecipe{signer(random_), judge_reply, kErrors}),
      streams_([this](std::string_view frame, const SymbolIndex&,
                      std::vector<Event>& events) { return read_stream_frame(frame, quotes_, events); },
               std::move(steady), std::string(kName)),
      route_(streams_.add_route(std::string(kStreamUrl), Heartbeat{std::string(kPing), kPingIdle})),
      market_(options.market) {
    // WebSocket data requests: "초당 5회, 분당 100회" per connection ("요청 수
    // 제한"); the text PING counts as one. Each kept one short of.
    streams_.set_send_caps({SendCap{4, std::chrono::seconds(1)}, SendCap{99, std::chrono::minutes(1)}});
    streams_.set_list_form(route_, stream_list_form());
}

UpbitClient::~UpbitClient() = default;

UpbitClient& UpbitClient::with_ws_connector(std::unique_ptr<WsConnector> connector) {
    ws_connector_ = std::move(connector);
    return *this;
}

std::string_view UpbitClient::name() const { return kName; }

// ---- Request paths ----------------------------------------------------------------------------------

Result<void> UpbitClient::check_routed() const { return check_market_routed(kVenue, market_, {MarketKind::Spot}); }

Result<json::Value> UpbitClient::public_get(std::string_view path, std::string_view query) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    auto reply = rest_.send_public({.method = HttpMethod::Get, .path = path, .query = query});
    if (!reply) return fail(std::move(reply.error()));
    return upbit_error_from_response(*reply);
}

Result<json::Value> UpbitClient::signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                                const std::optional<json::Object>& body) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    std::string body_text;
    RestRequest request{.method = method, .path = path, .query = query};
    if (body) {
        body_text = json::Value(*body).dump();
        request.body = body_text;
    }
    auto reply = rest_.send_signed(request);
    if (!reply) return fail(std::move(reply.error()));
    return upbit_error_from_response(*reply);
}

}  // namespace tolvan::upbit
