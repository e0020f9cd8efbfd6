// Construction, endpoints, the venue's signing recipe, the two REST request
// paths and the reading of the venue's error replies.
#include "exchanges/binance/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include "exchanges/binance/records.hpp"
#include "exchanges/binance/ws_api.hpp"
#include "exchanges/helpers.hpp"
#include "signing.hpp"

namespace tolvan::binance {
namespace {

constexpr std::string_view kName = "binance";

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The venue's codes by meaning ("Error Codes" pages of spot and USD-M).
constexpr ErrorRow kErrorRows[] = {
    {"-2019", ErrorMeaning::InsufficientBalance},  // margin is insufficient
    {"-2018", ErrorMeaning::InsufficientBalance},  // balance is insufficient
    // The generic "new order rejected": also a post-only order that would
    // take, a price outside the filters, ... Only the message tells a lack
    // of funds apart.
    {"-2010", ErrorMeaning::InsufficientBalance, "insufficient balance"},
    {"-2010", ErrorMeaning::OrderRejected},
    {"-2015", ErrorMeaning::AuthenticationFailed},  // invalid API key, IP or permissions
    {"-2014", ErrorMeaning::AuthenticationFailed},  // API key format invalid
    {"-1022", ErrorMeaning::AuthenticationFailed},  // signature not valid
    {"-1121", ErrorMeaning::InvalidSymbol},
    {"-1003", ErrorMeaning::RateLimited},
};

// The venue signs the query: the caller's parameters, then recvWindow and
// the attempt's timestamp, with the lower-case hex HMAC-SHA256 of exactly
// that text appended as `signature`; the key travels in a header.
Signer query_signer(std::uint64_t recv_window) {
    return [recv_window](SignedAttempt& attempt, const Credentials& credentials) -> Result<void> {
        if (!attempt.query.empty()) attempt.query.push_back('&');
        fmt::format_to(std::back_inserter(attempt.query), "recvWindow={}&timestamp={}", recv_window, attempt.now_ms);
        const std::string signature = hmac_sha256_hex(credentials.api_secret.view(), attempt.query);
        attempt.query.append("&signature=").append(signature);
        attempt.headers.emplace_back(kApiKeyHeader, credentials.api_key.view());
        return {};
    };
}

constexpr ErrorTable kErrors(kErrorRows);

constexpr ErrorTable kWsOrderErrors(kErrorRows, ErrorMeaning::OrderRejected);

// A refusal is a reply outside 2xx whose body is exactly an error object
// ({"code":-1121,"msg":...}). A 2xx body is the operation's to decode, even
// when it holds an error object.
Result<std::optional<VenueRefusal>> judge_reply(const HttpResponse& reply) {
    if (is_success(reply.status)) return std::nullopt;
    auto decoded = decode_record<BinanceError>(reply.body);
    if (!decoded) return fail(std::move(decoded.error()));
    return VenueRefusal{fmt::format("{}", decoded->code), std::move(decoded->msg)};
}

}  // namespace

// ---- Construction -----------------------------------------------------------

BinanceClient::BinanceClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                             std::optional<Credentials> credentials)
    : BinanceClient(std::move(transport), options, std::move(credentials), system_clock()) {}

BinanceClient::BinanceClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                             std::optional<Credentials> credentials, Clock clock, WsWaitClock steady)
    : profile_(market_profile(options.market)),
      endpoints_(profile_.endpoints(options.testnet)),
      rest_(std::move(transport), std::string(endpoints_.rest_origin), std::move(clock), std::move(credentials),
            RestRecipe{query_signer(options.recv_window), judge_reply, kErrors}),
      market_(options.market),
      hedge_mode_(options.position_mode == PositionMode::Hedge),
      ws_api_(ws_api_url(), options.timeout, read_reply_id, WsUnsolicited::SetAside, steady),
      ws_orders_(ws_api_, ws_reply_outcome, kWsOrderErrors),
      ticker_books_(profile_.book_ticker_channel.empty() ? nullptr : std::make_unique<TickerBooks>()),
      streams_(
          [books = ticker_books_.get()](std::string_view text, const SymbolIndex& symbols,
                                        std::vector<Event>& events) {
              return read_stream_frame(text, symbols, events, books);
          },
          steady.now, std::string(kName)) {
    streams_.set_attempt_limit(options.timeout);
    // Binance answers a WebSocket ping at once and pings every connection
    // itself (spot every 20 s, USD-M every 3 min; "WebSocket Streams"
    // pages), so the default watch holds. Incoming messages are capped per
    // connection, pings and pongs included: spot 5 a second, USD-M 10. One
    // a second is left for the pong that answers the venue's ping, and one
    // more for texts that arrive closer together than they were sent.
    streams_.set_send_caps({SendCap{profile_.listen_key_path.empty() ? 3u : 8u, std::chrono::seconds(1)}});
    add_stream_routes();
    // USD-M's order connection carries no stream route: watched on its own.
    if (!profile_.listen_key_path.empty()) streams_.watch(ws_api_);
}

BinanceClient::~BinanceClient() = default;

BinanceClient& BinanceClient::with_ws_connector(std::unique_ptr<WsConnector> connector) {
    ws_connector_ = std::move(connector);
    return *this;
}

std::string_view BinanceClient::name() const { return kName; }

// ---- Endpoints ----------------------------------------------------------------

std::string BinanceClient::market_stream_url() const { return std::string(endpoints_.stream_base); }

std::string BinanceClient::ws_api_url() const { return std::string(endpoints_.ws_api_url); }

// ---- Request paths --------------------------------------------------------------

Result<void> BinanceClient::check_routed() const {
    return check_market_routed(kVenue, market_, {MarketKind::Spot, MarketKind::UsdMFutures});
}

std::string BinanceClient::sign(std::string_view text) const {
    return hmac_sha256_hex(rest_.credentials()->api_secret.view(), text);
}

Result<std::string> BinanceClient::signed_request(const RestRequest& request) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    return rest_.signed_request(request);
}

Result<std::string> BinanceClient::signed_request(HttpMethod method, std::string_view path,
                                                  std::string_view query) {
    return signed_request({.method = method, .path = path, .query = query});
}

Result<std::string> BinanceClient::public_get(std::string_view path, std::string_view query) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    return rest_.public_request({.method = HttpMethod::Get, .path = path, .query = query});
}

// ---- Venue errors -------------------------------------------------------------------

const ErrorTable& ws_order_errors() { return kWsOrderErrors; }

const ErrorTable& rest_errors() { return kErrors; }

ExchangeError error_from_response(const HttpResponse& response) {
    auto refusal = judge_reply(response);
    if (!refusal || !*refusal) return ExchangeError::venue(fmt::format("{}", response.status), response.body);
    return kErrors.error((*refusal)->code, (*refusal)->message, retry_after(response));
}

}  // namespace tolvan::binance
