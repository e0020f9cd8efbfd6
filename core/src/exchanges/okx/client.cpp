// Construction, the signing recipe, the two REST request paths and the
// reading of the venue's reply envelope and error codes.
#include "exchanges/okx/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "encoding.hpp"
#include "exchanges/code_envelope.hpp"
#include "exchanges/error_table.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/okx/frames.hpp"
#include "exchanges/okx/records.hpp"
#include "exchanges/okx/ws_wire.hpp"
#include "signing.hpp"

namespace tolvan::okx {
namespace {

constexpr std::string_view kName = "okx";

// The venue's REST host ("API overview" of the v5 documentation). Demo
// trading shares it: the x-simulated-trading header alone keeps a testnet
// client's signed requests off the live account, so it goes on every one.
// A constant on purpose: nothing may point a client holding credentials at
// another host.
constexpr std::string_view kRestHost = "www.okx.com";
constexpr std::string_view kSimulatedTradingHeader = "x-simulated-trading";

constexpr std::int64_t kMillisPerDay = 86'400'000;

// The venue's codes by meaning (v5 documentation, "Error Code").
constexpr ErrorRow kErrorRows[] = {
    {"50011", ErrorMeaning::RateLimited},           // rate limit reached
    {"50061", ErrorMeaning::RateLimited},           // sub-account rate limit reached
    {"50102", ErrorMeaning::AuthenticationFailed},  // timestamp request expired
    {"50103", ErrorMeaning::AuthenticationFailed},  // OK-ACCESS-KEY header empty
    {"50104", ErrorMeaning::AuthenticationFailed},  // OK-ACCESS-PASSPHRASE header empty
    {"50113", ErrorMeaning::AuthenticationFailed},  // invalid signature
    {"51008", ErrorMeaning::InsufficientBalance},   // insufficient balance or margin
    {"51127", ErrorMeaning::InsufficientBalance},   // available balance is 0
    {"51131", ErrorMeaning::InsufficientBalance},   // insufficient balance
    {"51001", ErrorMeaning::InvalidSymbol},         // instrument ID does not exist
    // "Parameter {param0} error": a symbol only when the parameter named is
    // the instrument; any other parameter is the venue's own refusal.
    {"51000", ErrorMeaning::InvalidSymbol, "instId"},
    {"51603", ErrorMeaning::NotFound},  // order does not exist
};
constexpr ErrorTable kErrors(kErrorRows);

// The codes of an order endpoint whose "data" holds the legs: "1" all
// operations failed, "2" some did.
bool is_leg_code(std::string_view code) { return code == "1" || code == "2"; }

constexpr std::string_view kSuccessCode = "0";

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01: eras of 400
// years (146,097 days), years counted from March so that the leap day ends
// the year.
CivilDate civil_from_days(std::int64_t days) {
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto day_of_era = static_cast<std::int64_t>(days - era * 146'097);
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    return CivilDate{year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

// ---- Signing ------------------------------------------------------------------------

std::string timestamp_text(std::uint64_t clock_ms, std::int64_t offset_ms) {
    // Wide enough for any reading and offset; the day count then fits 64 bits.
    const __int128 total = static_cast<__int128>(clock_ms) + offset_ms;
    __int128 days = total / kMillisPerDay;
    __int128 of_day = total % kMillisPerDay;
    if (of_day < 0) {
        of_day += kMillisPerDay;
        --days;
    }
    const CivilDate date = civil_from_days(static_cast<std::int64_t>(days));
    const auto ms = static_cast<std::int64_t>(of_day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day,
                       ms / 3'600'000, ms / 60'000 % 60, ms / 1'000 % 60, ms % 1'000);
}

Signer signer(bool demo, std::int64_t offset_ms) {
    return [demo, offset_ms](SignedAttempt& attempt, const Credentials& credentials) -> Result<void> {
        if (!credentials.passphrase) return fail(ExchangeError::invalid_credentials(kNeedsPassphrase));
        const std::string timestamp = timestamp_text(attempt.now_ms, offset_ms);
        // The path as sent, query included: the signature covers exactly it.
        std::string request_path(attempt.path);
        if (!attempt.query.empty()) request_path.append("?").append(attempt.query);
        const std::string_view body = attempt.body ? std::string_view(*attempt.body) : std::string_view();
        attempt.headers.emplace_back("OK-ACCESS-KEY", credentials.api_key.view());
        attempt.headers.emplace_back(
            "OK-ACCESS-SIGN",
            prehash_signature(credentials.api_secret.view(), timestamp, attempt.method, request_path, body));
        attempt.headers.emplace_back("OK-ACCESS-TIMESTAMP", timestamp);
        attempt.headers.emplace_back("OK-ACCESS-PASSPHRASE", credentials.passphrase->view());
        if (demo) attempt.headers.emplace_back(kSimulatedTradingHeader, "1");
        if (!body.empty()) attempt.headers.emplace_back("Content-Type", "application/json");
        return {};
    };
}

// ---- Construction ---------------------------------------------------------------------

OkxClient::OkxClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                     std::optional<Credentials> credentials)
    : OkxClient(std::move(transport), options, std::move(credentials), system_clock()) {}

OkxClient::OkxClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                     std::optional<Credentials> credentials, Clock clock, WsWaitClock steady)
    // No operation moves the clock offset: requests are stamped with the
    // clock's own reading.
    : rest_(std::move(transport), fmt::format("https://{}", kRestHost), std::move(clock), std::move(credentials),
            RestRecipe{signer(options.testnet, 0), code_envelope_judge(kSuccessCode), kErrors}),
      market_(options.market),
      testnet_(options.testnet),
      private_stream_(ws_url(options.testnet, kPrivatePath), options.timeout, reply_id, WsUnsolicited::SetAside,
                      steady),
      order_connection_(ws_url(options.testnet, kPrivatePath), options.timeout, reply_id, WsUnsolicited::Drop,
                        steady),
      ws_orders_(order_connection_, ws_reply_outcome, kWsOrderRefusals),
      streams_(parse_frame, steady.now, std::string(kName)),
      // Public frames are drained before private ones: route order.
      public_route_(streams_.add_route(ws_url(options.testnet, kPublicPath), keepalive())),
      private_route_(streams_.add_route(private_stream_, keepalive())) {
    streams_.set_attempt_limit(options.timeout);
    // "If the timer is triggered ... send the String 'ping'. Expect a 'pong'
    // as a response. If the response message is not received within N
    // seconds, please raise an error or reconnect" (N under 30; "WebSocket"
    // overview). The page names no cap on messages a second.
    streams_.set_liveness({std::chrono::seconds(25), std::chrono::seconds(50)});
    streams_.watch(order_connection_, [] { return std::string(kPing); });
    const auto login = [this] { return login_message(); };
    private_stream_.set_login(envelope_login(login));
    order_connection_.set_login(envelope_login(login));
    profile_.spot = options.market == MarketKind::Spot;
    profile_.hedge_mode = options.position_mode == PositionMode::Hedge;
    // Coin-margined and margin clients can be made but reach nothing; their
    // settings only follow the same table.
    profile_.inst_type = options.market == MarketKind::UsdMFutures || options.market == MarketKind::CoinMFutures
                             ? "SWAP"
                             : "SPOT";
    if (profile_.spot) {
        profile_.td_mode = "cash";
    } else {
        profile_.td_mode = options.margin_mode == MarginMode::Isolated ? "isolated" : "cross";
    }
}

OkxClient::~OkxClient() = default;

OkxClient& OkxClient::with_ws_connector(std::unique_ptr<WsConnector> connector) {
    ws_connector_ = std::move(connector);
    return *this;
}

std::string_view OkxClient::name() const { return kName; }

// ---- Request paths ---------------------------------------------------------------------

std::string OkxClient::inst_query(const std::optional<Symbol>& symbol) const {
    if (!symbol) return build_query({{"instType", inst_type()}});
    return build_query({{"instType", inst_type()}, {"instId", inst_id(*symbol)}});
}

Result<void> OkxClient::check_routed() const {
    return check_market_routed(kVenue, market_, {MarketKind::Spot, MarketKind::UsdMFutures});
}

Result<json::Value> OkxClient::read_signed_reply(HttpResponse reply, ReplyLegs legs) const {
    auto envelope = json::decode<Envelope>(reply.body);
    if (envelope) {
        if (envelope->code == kSuccessCode) return std::move(envelope->data);
        const json::Array* entries = envelope->data.as_array();
        if (legs == ReplyLegs::PerLeg && is_leg_code(envelope->code) && entries != nullptr && !entries->empty()) {
            return std::move(envelope->data);
        }
    }
    auto judged = rest_.judge(std::move(reply));
    if (!judged) return fail(std::move(judged.error()));
    return code_envelope_data(*judged);
}

Result<json::Value> OkxClient::signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                              std::string_view body, ReplyLegs legs) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    RestRequest request{.method = method, .path = path, .query = query};
    if (!body.empty()) request.body = body;
    auto reply = rest_.send_signed(request);
    if (!reply) return fail(std::move(reply.error()));
    return read_signed_reply(std::move(*reply), legs);
}

Result<json::Value> OkxClient::public_get(std::string_view path, std::string_view query,
                                          std::vector<Header> headers) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    auto body =
        rest_.public_request({.method = HttpMethod::Get, .path = path, .query = query, .headers = std::move(headers)});
    if (!body) return fail(std::move(body.error()));
    return code_envelope_data(*body);
}

}  // namespace tolvan::okx
