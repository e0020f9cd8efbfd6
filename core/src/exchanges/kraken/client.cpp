// Construction, the nonce sequences, the two signing recipes, the four request
// paths and the reading of both reply envelopes.
#include "exchanges/kraken/client.hpp"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "exchanges/error_table.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/kraken/frames.hpp"
#include "exchanges/kraken/ws_wire.hpp"
#include "signing.hpp"

namespace tolvan::kraken {
namespace {

constexpr std::string_view kName = "kraken";
constexpr std::string_view kSpotCode = "kraken";
constexpr std::string_view kFuturesCode = "kraken-futures";
constexpr std::string_view kFormType = "application/x-www-form-urlencoded";
constexpr std::string_view kJsonType = "application/json";
// Futures private paths are signed without this prefix.
constexpr std::string_view kFuturesPrefix = "/derivatives";
constexpr std::string_view kMissingResult = "missing result";
constexpr std::string_view kUnknownError = "unknown error";
constexpr std::string_view kUnreadableBody = "request body is not a JSON object";
// Half the venue's 60 s: a ping goes only from a poll, which may come late.
constexpr std::chrono::milliseconds kFuturesPingIdle = std::chrono::seconds(30);

// Spot error texts by the words they contain, first match wins (Kraken's
// "Spot REST Introduction": "<severity><category>:<description>").
constexpr ErrorRow kSpotErrorRows[] = {
    {kSpotCode, ErrorMeaning::InsufficientBalance, "Insufficient funds"},
    {kSpotCode, ErrorMeaning::AuthenticationFailed, "Invalid key"},
    {kSpotCode, ErrorMeaning::AuthenticationFailed, "Invalid signature"},
    {kSpotCode, ErrorMeaning::AuthenticationFailed, "Permission denied"},
    {kSpotCode, ErrorMeaning::AuthenticationFailed, "Invalid nonce"},
    {kSpotCode, ErrorMeaning::RateLimited, "Rate limit"},
    {kSpotCode, ErrorMeaning::NotFound, "Unknown order"},
    {kSpotCode, ErrorMeaning::InvalidSymbol, "Unknown asset pair"},
};
constexpr ErrorTable kSpotErrors(kSpotErrorRows);

// Futures error names, matched whole and case-sensitively.
constexpr ErrorRow kFuturesErrorRows[] = {
    {"notFound", ErrorMeaning::NotFound},
    {"orderNotFound", ErrorMeaning::NotFound},
    {"invalidUnit", ErrorMeaning::InvalidSymbol},
    {"invalidArgument", ErrorMeaning::InvalidSymbol},
    {"marketSuspended", ErrorMeaning::InvalidSymbol},
    {"invalidAccount", ErrorMeaning::AuthenticationFailed},
    {"authenticationError", ErrorMeaning::AuthenticationFailed},
    {"apiLimitExceeded", ErrorMeaning::RateLimited},
    {"insufficientFunds", ErrorMeaning::InsufficientBalance},
    {"insufficientAvailableFunds", ErrorMeaning::InsufficientBalance},
};
constexpr ErrorTable kFuturesErrors(kFuturesErrorRows);

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

std::string_view digest_bytes(const Sha256Digest& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// Spot: API-Sign is HMAC-SHA512 under the decoded secret of the path
// followed by SHA-256(nonce digits + body) (Kraken's "Spot REST
// Authentication"). A form body is led by the nonce; a JSON body (the batch
// endpoints, which Kraken documents only with JSON) carries it as its
// "nonce" member. A form never begins with "{" (its text is percent-encoded),
// so a body that does is JSON the client wrote.
Signer spot_signer(std::shared_ptr<NonceSequence> nonces) {
    return [nonces = std::move(nonces)](SignedAttempt& attempt, const Credentials& credentials) -> Result<void> {
        const std::uint64_t number = nonces->next(attempt.now_ms);
        const std::string nonce = fmt::format("{}", number);
        const bool json_body = attempt.body && attempt.body->starts_with('{');
        std::string body;
        if (json_body) {
            auto value = json::to_result(json::parse(*attempt.body));
            if (!value || !value->is_object()) return fail(ExchangeError::deserialization(std::string(kUnreadableBody)));
            value->as_object()->set("nonce", json::Value(number));
            body = value->dump();
        } else {
            body = fmt::format("nonce={}", nonce);
            if (attempt.body && !attempt.body->empty()) body.append("&").append(*attempt.body);
        }
        std::string message(attempt.path);
        message.append(digest_bytes(sha256(nonce + body)));
        auto signature = hmac_sha512_b64_secret(credentials.api_secret.view(), message);
        if (!signature) return fail(std::move(signature.error()));
        attempt.headers.emplace_back("API-Key", credentials.api_key.view());
        attempt.headers.emplace_back("API-Sign", std::move(*signature));
        attempt.headers.emplace_back("Content-Type", json_body ? kJsonType : kFormType);
        attempt.body = std::move(body);
        return {};
    };
}

// Futures: Authent is HMAC-SHA512 under the decoded secret of
// SHA-256(postData + nonce + path without "/derivatives") (Kraken's "Futures
// REST" guide). postData travels in the query of a GET, else as the body.
Signer futures_signer(std::shared_ptr<NonceSequence> nonces) {
    return [nonces = std::move(nonces)](SignedAttempt& attempt, const Credentials& credentials) -> Result<void> {
        const std::string nonce = fmt::format("{}", nonces->next(attempt.now_ms));
        const bool get = attempt.method == HttpMethod::Get;
        const std::string post_data = get ? attempt.query : attempt.body.value_or("");
        std::string_view endpoint = attempt.path;
        if (endpoint.starts_with(kFuturesPrefix)) endpoint.remove_prefix(kFuturesPrefix.size());
        std::string signed_text = post_data;
        signed_text.append(nonce).append(endpoint);
        auto authent = hmac_sha512_b64_secret(credentials.api_secret.view(), digest_bytes(sha256(signed_text)));
        if (!authent) return fail(std::move(authent.error()));
        attempt.headers.emplace_back("APIKey", credentials.api_key.view());
        attempt.headers.emplace_back("Nonce", nonce);
        attempt.headers.emplace_back("Authent", std::move(*authent));
        if (!get) {
            attempt.headers.emplace_back("Content-Type", kFormType);
            attempt.body = post_data;
        }
        return {};
    };
}

// Futures replies are read whole by futures_reply (a non-JSON body stays
// Deserialization at any status), never judged by the session.
Result<std::optional<VenueRefusal>> futures_not_judged(const HttpResponse&) { return std::nullopt; }

// Every attempt holds its sequence's send order from the draw until the
// transport returns: the key's requests leave in nonce order, whichever
// client or thread signs them. Kraken's private rate limits leave nothing to
// gain from more than one in flight per key.
RestRecipe recipe_for(bool futures, std::shared_ptr<NonceSequence> nonces) {
    std::shared_ptr<std::mutex> send_order(nonces, &nonces->send_order());
    RestRecipe recipe = futures ? RestRecipe{futures_signer(std::move(nonces)), futures_not_judged, kFuturesErrors}
                                : RestRecipe{spot_signer(std::move(nonces)), spot_verdict, kSpotErrors};
    recipe.send_order = std::move(send_order);
    return recipe;
}

bool is_futures_market(MarketKind market) {
    return market == MarketKind::UsdMFutures || market == MarketKind::CoinMFutures;
}

std::shared_ptr<NonceSequence> nonces_for(bool futures, const std::optional<Credentials>& credentials) {
    if (!credentials) return std::make_shared<NonceSequence>();
    return key_nonces(futures ? NonceApi::Futures : NonceApi::Spot, credentials->api_key.view());
}

Result<json::Value> parse_json(std::string_view body) { return json::to_result(json::parse(body)); }

// postData as Kraken Futures reads it: key=value joined by "&", unencoded.
std::string post_data(const Params& params) {
    std::string text;
    for (const auto& [key, value] : params) {
        if (!text.empty()) text.push_back('&');
        text.append(key).append("=").append(value);
    }
    return text;
}

}  // namespace

// ---- Nonces -----------------------------------------------------------------------

std::uint64_t NonceSequence::next(std::uint64_t now_ms) {
    // Clock readings beyond the signed range, or not positive once offset,
    // count as 0 and so give last + 1.
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::int64_t t = now_ms > kLargest ? 0 : static_cast<std::int64_t>(now_ms);
    if (__builtin_add_overflow(t, offset_ms_, &t) || t < 0) t = 0;
    std::uint64_t last = last_.load();
    for (;;) {
        const std::uint64_t candidate = static_cast<std::uint64_t>(t) > last ? static_cast<std::uint64_t>(t) : last + 1;
        if (last_.compare_exchange_weak(last, candidate)) return candidate;
    }
}

std::shared_ptr<NonceSequence> key_nonces(NonceApi api, std::string_view api_key) {
    static std::mutex mutex;
    static std::map<std::pair<NonceApi, Sha256Digest>, std::shared_ptr<NonceSequence>> sequences;
    const std::lock_guard lock(mutex);
    std::shared_ptr<NonceSequence>& sequence = sequences[{api, sha256(api_key)}];
    if (!sequence) sequence = std::make_shared<NonceSequence>();
    return sequence;
}

// ---- Replies ------------------------------------------------------------------------

Result<std::optional<VenueRefusal>> spot_verdict(const HttpResponse& reply) {
    auto value = parse_json(reply.body);
    if (!value) return fail(std::move(value.error()));
    if (const json::Value* errors = value->get("error"); errors != nullptr) {
        if (const json::Value* first = errors->at(0); first != nullptr && first->is_string()) {
            return VenueRefusal{std::string(kSpotCode), std::string(*first->as_str())};
        }
    }
    if (value->get("result") == nullptr) return fail(ExchangeError::deserialization(std::string(kMissingResult)));
    return std::nullopt;
}

ExchangeError spot_error(std::string_view text, std::optional<Duration> retry_after) {
    return kSpotErrors.error(kSpotCode, text, retry_after);
}

ExchangeError futures_error(std::string_view name, std::optional<Duration> retry_after) {
    if (auto meaning = kFuturesErrors.meaning(name, name)) return error_of(*meaning, name, name, retry_after);
    return ExchangeError::venue(std::string(kFuturesCode), std::string(name));
}

Result<json::Value> futures_reply(const HttpResponse& reply) {
    auto value = parse_json(reply.body);
    if (!value) return fail(std::move(value.error()));
    const json::Value* result = value->get("result");
    if (result != nullptr && result->as_str() == std::optional<std::string_view>("error")) {
        const json::Value* name = value->get("error");
        const bool named = name != nullptr && name->is_string();
        return fail(futures_error(named ? *name->as_str() : kUnknownError, retry_after(reply)));
    }
    // A reply outside 2xx is never a success, whatever JSON it holds.
    if (!is_success(reply.status)) {
        return fail(ExchangeError::venue(fmt::format("{}", reply.status), reply.body));
    }
    return value;
}

// ---- Construction ---------------------------------------------------------------------

KrakenClient::KrakenClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                           std::optional<Credentials> credentials)
    : KrakenClient(std::move(transport), options, std::move(credentials), system_clock()) {}

KrakenClient::KrakenClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                           std::optional<Credentials> credentials, Clock clock, WsWaitClock steady,
                           std::shared_ptr<NonceSequence> nonces)
    : market_(options.market),
      futures_(is_futures_market(options.market)),
      hedge_mode_(options.position_mode == PositionMode::Hedge),
      nonces_(nonces ? std::move(nonces) : nonces_for(futures_, credentials)),
      rest_(std::move(transport), std::string(futures_ ? kFuturesOrigin : kSpotOrigin), std::move(clock),
            std::move(credentials), recipe_for(futures_, nonces_)),
      private_stream_(std::string(futures_ ? kFuturesWs : kSpotPrivateWs), options.timeout,
                      futures_ ? futures_private_reply_id : spot_private_reply_id, WsUnsolicited::SetAside, steady),
      order_connection_(std::string(kSpotPrivateWs), options.timeout, order_reply_id, WsUnsolicited::Drop, steady),
      ws_orders_(order_connection_, order_reply_outcome, kWsOrderRefusals),
      streams_(parse_frame, steady.now, std::string(kName)) {
    streams_.set_attempt_limit(options.timeout);
    // Kraken Futures closes a connection that has not pinged within 60 s
    // ("you will need to make a ping request at least every 60 seconds",
    // https://support.kraken.com/articles/360022635632-subscriptions-websockets-api-derivatives)
    // and documents no ping message for v1, so each Futures connection gets
    // a protocol ping after 30 s without a send.
    // Spot v2 keeps its connections on the venue's own heartbeats.
    std::optional<Heartbeat> keepalive;
    if (futures_) keepalive = Heartbeat{.text = {}, .idle = kFuturesPingIdle, .ping = true};
    public_route_ = streams_.add_route(std::string(futures_ ? kFuturesWs : kSpotPublicWs), keepalive);
    private_route_ = streams_.add_route(private_stream_, keepalive);
    if (futures_) {
        private_stream_.set_login(challenge_login());
    } else {
        // One token per restore attempt, before it connects.
        streams_.set_prepare(private_route_, [this] { return renew_stream_token(); });
    }
    // Futures: "100 requests per 1 second" per connection ("Derivatives Rate
    // Limits"), kept one short of; spot documents none. Spot's order
    // connection has no stream route: watched on its own, with a protocol
    // ping when quiet.
    if (futures_) streams_.set_send_caps({SendCap{99, std::chrono::seconds(1)}});
    if (!futures_) streams_.watch(order_connection_);
}

KrakenClient::~KrakenClient() = default;

KrakenClient& KrakenClient::with_ws_connector(std::unique_ptr<WsConnector> connector) {
    ws_connector_ = std::move(connector);
    return *this;
}

std::string_view KrakenClient::name() const { return kName; }

// ---- Request paths ----------------------------------------------------------------------

Result<void> KrakenClient::check_routed() const {
    return check_market_routed(kVenue, market_, {MarketKind::Spot, MarketKind::UsdMFutures});
}

namespace {

// The "result" of a spot reply the session accepted (spot_verdict found it).
Result<json::Value> spot_result(Result<std::string> body) {
    if (!body) return fail(std::move(body.error()));
    auto value = parse_json(*body);
    if (!value) return fail(std::move(value.error()));
    json::Value* result = value->get("result");
    if (result == nullptr) return fail(ExchangeError::deserialization(std::string(kMissingResult)));
    return std::move(*result);
}

Result<json::Value> read_futures(Result<HttpResponse> reply) {
    if (!reply) return fail(std::move(reply.error()));
    return futures_reply(*reply);
}

}  // namespace

Result<json::Value> KrakenClient::spot_signed_request(std::string_view path, const Params& params) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    QueryBuilder form;
    for (const auto& [key, value] : params) form.add(key, value);
    return spot_result(rest_.signed_request({.method = HttpMethod::Post, .path = path, .body = form.text()}));
}

Result<json::Value> KrakenClient::spot_json_request(std::string_view path, const json::Object& body) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    const std::string text = json::Value(body).dump();
    return spot_result(rest_.signed_request({.method = HttpMethod::Post, .path = path, .body = text}));
}

Result<json::Value> KrakenClient::public_get(std::string_view path, std::string_view query) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    return spot_result(rest_.public_request({.method = HttpMethod::Get, .path = path, .query = query}));
}

Result<json::Value> KrakenClient::futures_signed_request(HttpMethod method, std::string_view path,
                                                         const Params& params) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    const std::string data = post_data(params);
    RestRequest request{.method = method, .path = path};
    if (method == HttpMethod::Get) {
        request.query = data;
    } else {
        request.body = data;
    }
    return read_futures(rest_.send_signed(request));
}

Result<json::Value> KrakenClient::futures_public_get(std::string_view path, std::string_view query) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    return read_futures(rest_.send_public({.method = HttpMethod::Get, .path = path, .query = query}));
}

}  // namespace tolvan::kraken
