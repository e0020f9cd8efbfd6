// Construction and the two REST request paths: the signing recipe and the
// reading of the reply envelope plugged into the shared REST session.
#include "exchanges/bybit/client.hpp"

#include <fmt/format.h>

#include <utility>

#include "exchanges/bybit/venue.hpp"
#include "exchanges/bybit/ws_wire.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::bybit {
namespace {

// Signs one attempt: timestamp, key, window and exactly the payload sent (the
// body of a POST, else the query), in the headers the venue reads, with the
// content type last when there is a body.
Signer bybit_signer(std::uint64_t recv_window, std::int64_t time_offset) {
    return [recv_window, time_offset](SignedAttempt& attempt, const Credentials& credentials) -> Result<void> {
        const std::int64_t timestamp = signing_timestamp(attempt.now_ms, time_offset);
        const std::string_view payload = attempt.body ? std::string_view(*attempt.body) : std::string_view(attempt.query);
        const std::string_view key = credentials.api_key.view();
        attempt.headers.emplace_back(std::string(kApiKeyHeader), std::string(key));
        attempt.headers.emplace_back(std::string(kTimestampHeader), fmt::format("{}", timestamp));
        attempt.headers.emplace_back(std::string(kRecvWindowHeader), fmt::format("{}", recv_window));
        attempt.headers.emplace_back(std::string(kSignHeader),
                                     rest_signature(credentials.api_secret.view(), timestamp, key, recv_window, payload));
        if (attempt.body) attempt.headers.emplace_back("Content-Type", "application/json");
        return {};
    };
}

// Any status: a reply is read by its envelope, so an HTTP 500 carrying
// retCode 0 is a success and an HTTP 200 carrying another code a refusal.
Result<std::optional<VenueRefusal>> judge_reply(const HttpResponse& reply) {
    auto envelope = decode_envelope(reply.body);
    if (!envelope) return fail(std::move(envelope.error()));
    if (envelope->retCode == 0) return std::optional<VenueRefusal>();
    return std::optional<VenueRefusal>(VenueRefusal{fmt::format("{}", envelope->retCode), std::move(envelope->retMsg)});
}

std::string origin(bool testnet) { return fmt::format("https://{}", testnet ? kTestnetRestHost : kRestHost); }

}  // namespace

BybitClient::BybitClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                         std::optional<Credentials> credentials)
    : BybitClient(std::move(transport), options, std::move(credentials), system_clock()) {}

BybitClient::BybitClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                         std::optional<Credentials> credentials, Clock clock, WsWaitClock steady,
                         RandomSource random)
    : rest_(std::move(transport), origin(options.testnet), std::move(clock), std::move(credentials),
            RestRecipe{bybit_signer(options.recv_window, kTimeOffsetMs), judge_reply, error_table()}),
      profile_{category_of(options.market), options.position_mode == PositionMode::Hedge},
      market_(options.market),
      testnet_(options.testnet),
      recv_window_(options.recv_window),
      trade_id_prefix_(random_id_head("", random)),
      private_stream_(ws_url(options.testnet, kPrivatePath), options.timeout,
                      [this](std::string_view frame) {
                          return reply_id(frame, kPrivateIdKey, "", private_auth_);
                      },
                      WsUnsolicited::SetAside, steady),
      trade_connection_(ws_url(options.testnet, kTradePath), options.timeout,
                        [this](std::string_view frame) {
                            return reply_id(frame, kTradeIdKey, trade_id_prefix_, trade_auth_);
                        },
                        WsUnsolicited::Drop, steady),
      ws_trades_(trade_connection_, trade_reply_outcome, kTradeRefusals),
      streams_([this](std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events) {
          return parse_frame(frame, symbols, tickers_, events);
      },
               steady.now, std::string(kName)) {
    streams_.set_attempt_limit(options.timeout);
    // Spot tickers take their bid and ask from the top of the book.
    if (market_ == MarketKind::Spot) tickers_.quotes.emplace();
    public_route_ = streams_.add_route(public_url(options.testnet, profile_.category), keepalive());
    private_route_ = streams_.add_route(private_stream_, keepalive());
    private_stream_.set_login(private_login());
    trade_connection_.set_login(trade_login());
    // Bybit documents no message cap; its ping ("send the ping heartbeat
    // packet every 20 seconds", "Connect") is asked of the order connection
    // too when it falls quiet.
    streams_.watch(trade_connection_, [] { return std::string(kPing); });
}

BybitClient::~BybitClient() = default;

BybitClient& BybitClient::with_ws_connector(std::unique_ptr<WsConnector> connector) {
    ws_connector_ = std::move(connector);
    return *this;
}

std::string_view BybitClient::name() const { return kName; }

// ---- Request paths --------------------------------------------------------------

Result<void> BybitClient::check_routed() const {
    return check_market_routed(kVenue, market_, {MarketKind::Spot, MarketKind::UsdMFutures});
}

Result<Envelope> BybitClient::signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                             std::string_view body) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    RestRequest request{method, path, query};
    if (!body.empty()) request.body = body;
    auto body_text = rest_.signed_request(request);
    if (!body_text) return fail(std::move(body_text.error()));
    return decode_envelope(*body_text);
}

Result<Envelope> BybitClient::public_get(std::string_view path, std::string_view query) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    auto body = rest_.public_request(RestRequest{HttpMethod::Get, path, query});
    if (!body) return fail(std::move(body.error()));
    return decode_envelope(*body);
}

Result<json::Value> BybitClient::signed_result(HttpMethod method, std::string_view path, std::string_view query,
                                               std::string_view body) {
    auto reply = signed_request(method, path, query, body);
    if (!reply) return fail(std::move(reply.error()));
    return std::move(reply->result);
}

}  // namespace tolvan::bybit
