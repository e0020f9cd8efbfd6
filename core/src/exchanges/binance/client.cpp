// Construction, endpoints, the two REST request paths and the mapping of the
// venue's error replies.
#include "exchanges/binance/client.hpp"

#include <fmt/format.h>

#include "encoding.hpp"
#include "exchanges/binance/records.hpp"
#include "exchanges/binance/ws_api.hpp"
#include "exchanges/error_table.hpp"
#include "exchanges/helpers.hpp"
#include "signing.hpp"
#include "utf8.hpp"

namespace tolvan::binance {
namespace {


constexpr std::string_view kName = "binance";

// The venue's hosts, from its public documentation. They are constants on
// purpose: nothing may point a client holding credentials at another host.
struct Hosts {
    std::string_view rest;
    std::string_view stream;
    std::string_view ws_api;
};
// Spot: General API Information, WebSocket Streams, WebSocket API, and the
// Spot Testnet pages (the testnet streams have a host of their own).
constexpr Hosts kSpotLive{"api.binance.com", "stream.binance.com", "ws-api.binance.com"};
constexpr Hosts kSpotTestnet{"testnet.binance.vision", "stream.testnet.binance.vision",
                             "ws-api.testnet.binance.vision"};
// USD-M futures: General Info and WebSocket API General Info; the testnet
// order API shares the testnet REST host.
constexpr Hosts kUsdMLive{"fapi.binance.com", "fstream.binance.com", "ws-fapi.binance.com"};
constexpr Hosts kUsdMTestnet{"testnet.binancefuture.com", "stream.binancefuture.com",
                             "testnet.binancefuture.com"};

const Hosts& hosts_for(MarketKind market, bool testnet) {
    if (market == MarketKind::UsdMFutures) return testnet ? kUsdMTestnet : kUsdMLive;
    return testnet ? kSpotTestnet : kSpotLive;
}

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
constexpr ErrorTable kErrors(kErrorRows);

}  // namespace

// ---- Query texts ------------------------------------------------------------


QueryBuilder& QueryBuilder::add(std::string_view key, std::string_view value) {
    if (!text_.empty()) text_.push_back('&');
    append_percent_encoded(text_, key);
    text_.push_back('=');
    append_percent_encoded(text_, value);
    return *this;
}


// ---- Construction -----------------------------------------------------------

BinanceClient::BinanceClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                             std::optional<Credentials> credentials)
    : BinanceClient(std::move(transport), options, std::move(credentials), system_clock()) {}

BinanceClient::BinanceClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                             std::optional<Credentials> credentials, Clock clock)
    : base_url_(fmt::format("https://{}", hosts_for(options.market, options.testnet).rest)),
      credentials_(std::move(credentials)),
      transport_(std::move(transport)),
      clock_(std::move(clock)),
      recv_window_(options.recv_window),
      market_(options.market),
      hedge_mode_(options.position_mode == PositionMode::Hedge),
      testnet_(options.testnet),
      ws_api_(ws_api_url(), options.timeout, ws_reply_id),
      ws_orders_(ws_api_, ws_reply_outcome, kWsOrderRefusals),
      ws_account_(ws_api_, ws_reply_outcome, kErrors),
      streams_(read_stream_frame) {
    add_stream_routes();
}

BinanceClient::~BinanceClient() = default;

BinanceClient& BinanceClient::with_ws_connector(std::unique_ptr<WsConnector> connector) {
    ws_connector_ = std::move(connector);
    return *this;
}

std::string_view BinanceClient::name() const { return kName; }

// ---- Endpoints ----------------------------------------------------------------

std::string BinanceClient::market_stream_url() const {
    const Hosts& hosts = hosts_for(market_, testnet_);
    // Only the live spot streams are served on port 9443.
    if (!is_usd_m() && !testnet_) return fmt::format("wss://{}:9443/ws", hosts.stream);
    return fmt::format("wss://{}/ws", hosts.stream);
}

std::string BinanceClient::ws_api_url() const {
    const Hosts& hosts = hosts_for(market_, testnet_);
    if (is_usd_m()) return fmt::format("wss://{}/ws-fapi/v1", hosts.ws_api);
    if (!testnet_) return fmt::format("wss://{}:443/ws-api/v3", hosts.ws_api);
    return fmt::format("wss://{}/ws-api/v3", hosts.ws_api);
}

// ---- Request paths --------------------------------------------------------------

Result<void> BinanceClient::check_routed() const {
    return check_market_routed(kVenue, market_, {MarketKind::Spot, MarketKind::UsdMFutures});
}

std::string BinanceClient::sign(std::string_view text) const {
    return hmac_sha256_hex(credentials_->api_secret.view(), text);
}

Result<std::string> BinanceClient::exchange(const HttpRequest& request) {
    auto reply = transport_->send(request);
    if (!reply) return fail(std::move(reply.error()));
    if (!is_success(reply->status)) return fail(error_from_response(*reply));
    return std::move(reply->body);
}

Result<std::string> BinanceClient::signed_request(HttpMethod method, std::string_view path,
                                                  std::string_view query) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    if (!credentials_) return fail(ExchangeError::invalid_credentials(kSignedNeedsCredentials));
    const std::uint64_t timestamp = clock_();
    // Signed and sent as built: the signature covers exactly the text sent.
    const std::string signed_text =
        query.empty() ? fmt::format("recvWindow={}&timestamp={}", recv_window_, timestamp)
                      : fmt::format("{}&recvWindow={}&timestamp={}", query, recv_window_, timestamp);
    HttpRequest request;
    request.method = method;
    request.url = fmt::format("{}{}?{}&signature={}", base_url_, path, signed_text, sign(signed_text));
    request.with_header(kApiKeyHeader, credentials_->api_key.view());
    return exchange(request);
}

Result<std::string> BinanceClient::public_get(std::string_view path, std::string_view query) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = query.empty() ? fmt::format("{}{}", base_url_, path)
                                : fmt::format("{}{}?{}", base_url_, path, query);
    return exchange(request);
}

// ---- Venue errors -------------------------------------------------------------------

ExchangeError error_from_response(const HttpResponse& response) {
    auto decoded = json::decode<BinanceError>(response.body);
    if (!decoded) return ExchangeError::venue(fmt::format("{}", response.status), response.body);
    return kErrors.error(fmt::format("{}", decoded->code), decoded->msg, retry_after(response));
}

}  // namespace tolvan::binance
