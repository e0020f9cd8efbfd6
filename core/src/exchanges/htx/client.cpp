// Construction, the signing recipe, the two REST request paths, the reading
// of the venue's reply envelope and error codes, the symbol forms and the
// cached spot account id.
#include "exchanges/htx/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "encoding.hpp"
#include "exchanges/error_table.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/htx/frames.hpp"
#include "signing.hpp"
#include "utf8.hpp"

namespace tolvan::htx {
namespace {

constexpr std::string_view kName = "htx";

// A conditional order's clientOrderId is at most 64 characters, and the venue
// fails to trigger one whose id repeats another order's of the last 24 hours
// (https://huobiapi.github.io/docs/spot/v1/en/#place-a-conditional-order).
// Ours keep to letters, digits and '-', which an id in a signed path may hold.
constexpr std::string_view kClientIdPrefix = "tvalgo-";
constexpr std::size_t kClientIdMaxLength = 64;

constexpr std::string_view kAccountsPath = "/v1/account/accounts";
constexpr std::string_view kSpotAccountType = "spot";
constexpr std::string_view kMissingAccounts = "missing accounts";
constexpr std::string_view kNoSpotAccount = "no spot account";

constexpr std::int64_t kMillisPerSecond = 1'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// The venue's codes by meaning: the spot API's texts
// (https://huobiapi.github.io/docs/spot/v1/en/#error-code) and the swap
// API's integers (https://huobiapi.github.io/docs/usdt_swap/v1/en/#error-code).
constexpr ErrorRow kErrorRows[] = {
    {"rate-limit", ErrorMeaning::RateLimited},
    {"request-rate-limit", ErrorMeaning::RateLimited},
    {"1032", ErrorMeaning::RateLimited},
    {"invalid-symbol", ErrorMeaning::InvalidSymbol},
    {"base-symbol-error", ErrorMeaning::InvalidSymbol},
    {"1013", ErrorMeaning::InvalidSymbol},
    {"1014", ErrorMeaning::InvalidSymbol},
    {"order-not-found", ErrorMeaning::NotFound},
    {"base-record-invalid", ErrorMeaning::NotFound},
    {"1017", ErrorMeaning::NotFound},
    {"1061", ErrorMeaning::NotFound},
    {"api-key-not-valid", ErrorMeaning::AuthenticationFailed},
    {"invalid-signature", ErrorMeaning::AuthenticationFailed},
    {"api-signature-not-valid", ErrorMeaning::AuthenticationFailed},
    {"1253", ErrorMeaning::AuthenticationFailed},
    {"insufficient-balance", ErrorMeaning::InsufficientBalance},
    {"account-frozen-balance-insufficient-error", ErrorMeaning::InsufficientBalance},
    {"1047", ErrorMeaning::InsufficientBalance},
    // An order below the symbol's minimum value: a limit of the market, not
    // a short balance.
    {"order-value-min-error", ErrorMeaning::FilterViolation},
};
constexpr ErrorTable kErrors(kErrorRows);

constexpr std::string_view kQuotes[] = {"usdt", "usdc", "eur", "btc", "eth", "usd"};

// The refusal an envelope states, or none when it reports success.
std::optional<VenueRefusal> refusal_of(const json::Value& reply) {
    if (text_member(reply, "status") == "ok") return std::nullopt;
    if (const json::Value* code = reply.get("code"); code != nullptr && code->as_u64()) {
        if (*code->as_u64() == 200) return std::nullopt;
        return VenueRefusal{fmt::format("{}", *code->as_u64()), std::string(text_member(reply, "message"))};
    }
    if (const json::Value* code = reply.get("err-code"); code != nullptr && code->is_string()) {
        return VenueRefusal{std::string(*code->as_str()), std::string(text_member(reply, "err-msg"))};
    }
    // The swap API names its error members with underscores and sends an
    // integer code.
    if (const json::Value* code = reply.get("err_code"); code != nullptr && (code->as_i64() || code->is_string())) {
        std::string text = code->is_string() ? std::string(*code->as_str()) : fmt::format("{}", *code->as_i64());
        return VenueRefusal{std::move(text), std::string(text_member(reply, "err_msg"))};
    }
    return VenueRefusal{std::string(text_member(reply, "err-code")), std::string(text_member(reply, "err-msg"))};
}

Result<std::optional<VenueRefusal>> judge_reply(const HttpResponse& reply) { return htx_judge(reply.body); }

// The caller's encoded query as (key, value) texts, in order.
std::vector<std::pair<std::string, std::string>> split_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, end);
        const std::size_t equals = std::min(pair.find('='), pair.size());
        pairs.emplace_back(pair.substr(0, equals), pair.substr(std::min(equals + 1, pair.size())));
        query.remove_prefix(std::min(end + 1, query.size()));
    }
    return pairs;
}

}  // namespace

// ---- Signing ------------------------------------------------------------------------

std::string htx_timestamp(std::int64_t millis) {
    using namespace std::chrono;
    const std::int64_t seconds = millis >= 0 ? millis / kMillisPerSecond : -((-millis - 1) / kMillisPerSecond) - 1;
    std::int64_t day = seconds / kSecondsPerDay;
    std::int64_t second_of_day = seconds % kSecondsPerDay;
    if (second_of_day < 0) {
        second_of_day += kSecondsPerDay;
        --day;
    }
    const year_month_day date{sys_days{days{day}}};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), second_of_day / 3600,
                       second_of_day / 60 % 60, second_of_day % 60);
}

std::string sign(std::string_view secret, HttpMethod method, std::string_view host, std::string_view path,
                 std::string_view canonical_query) {
    return hmac_sha256_base64(secret, fmt::format("{}\n{}\n{}\n{}", verb(method), host, path, canonical_query));
}

Signer signer(std::int64_t offset_ms) {
    return [offset_ms](SignedAttempt& attempt, const Credentials& credentials) -> Result<void> {
        const std::string timestamp = htx_timestamp(static_cast<std::int64_t>(attempt.now_ms) + offset_ms);
        std::vector<std::pair<std::string, std::string>> params = {
            {"AccessKeyId", percent_encode(credentials.api_key.view())},
            {"SignatureMethod", "HmacSHA256"},
            {"SignatureVersion", "2"},
            {"Timestamp", percent_encode(timestamp)},
        };
        // The operation's keys are the venue's fixed ASCII names, which read
        // the same encoded, so sorting the encoded texts sorts the keys.
        for (auto& pair : split_query(attempt.query)) params.push_back(std::move(pair));
        std::stable_sort(params.begin(), params.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string query;
        for (const auto& [key, value] : params) {
            if (!query.empty()) query.push_back('&');
            query.append(key).append("=").append(value);
        }
        const std::string signature =
            sign(credentials.api_secret.view(), attempt.method, attempt.host, attempt.path, query);
        query.append("&Signature=");
        append_percent_encoded(query, signature);
        attempt.query = std::move(query);
        if (attempt.body && !attempt.body->empty()) attempt.headers.emplace_back("Content-Type", "application/json");
        return {};
    };
}

// ---- Replies --------------------------------------------------------------------------

Result<std::optional<VenueRefusal>> htx_judge(std::string_view body) {
    auto reply = json::to_result(json::parse(body));
    if (!reply) return fail(std::move(reply.error()));
    return refusal_of(*reply);
}

ExchangeError htx_error(std::string_view code, std::string_view message) { return kErrors.error(code, message); }

// ---- Symbols and ids ------------------------------------------------------------------

std::string spot_symbol(const Symbol& symbol) { return ascii_lower(joined_symbol_text(symbol)); }

std::string contract_code(const Symbol& symbol) {
    return fmt::format("{}-{}", ascii_upper(symbol.base), ascii_upper(symbol.quote));
}

std::string venue_symbol(MarketKind market, const Symbol& symbol) {
    const bool swap = market == MarketKind::UsdMFutures || market == MarketKind::CoinMFutures;
    return swap ? contract_code(symbol) : spot_symbol(symbol);
}

Symbol spot_symbol_from_venue(std::string_view text) { return split_joined_symbol(text, kQuotes); }

Symbol symbol_from_contract(std::string_view code) {
    const std::size_t dash = code.find('-');
    if (dash == std::string_view::npos) return Symbol::make(code, "");
    return Symbol::make(code.substr(0, dash), code.substr(dash + 1));
}

std::string_view text_member(const json::Value& object, std::string_view key) {
    const json::Value* member = object.get(key);
    if (member == nullptr) return {};
    return member->as_str().value_or(std::string_view());
}

std::string id_text(const json::Value* value) {
    if (value == nullptr) return {};
    if (auto number = value->as_u64()) return fmt::format("{}", *number);
    if (auto text = value->as_str()) return std::string(*text);
    return {};
}

// ---- Construction ---------------------------------------------------------------------

HtxClient::HtxClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                     std::optional<Credentials> credentials)
    : HtxClient(std::move(transport), options, std::move(credentials), system_clock()) {}

HtxClient::HtxClient(std::unique_ptr<Transport> transport, const ConnectOptions& options,
                     std::optional<Credentials> credentials, Clock clock, RandomSource random,
                     WsWaitClock steady)
    : rest_(std::move(transport),
            fmt::format("https://{}", options.market == MarketKind::UsdMFutures ||
                                              options.market == MarketKind::CoinMFutures
                                          ? kSwapHost
                                          : kSpotHost),
            clock, std::move(credentials), RestRecipe{signer(0), judge_reply, kErrors}),
      market_(options.market),
      swap_(options.market == MarketKind::UsdMFutures || options.market == MarketKind::CoinMFutures),
      client_ids_(kClientIdPrefix, kClientIdMaxLength, std::move(random)),
      user_stream_(private_url(swap_), options.timeout, login_reply_id, WsUnsolicited::SetAside, steady),
      streams_(
          [this](std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events) {
              return parse_frame(frame, symbols, conditional_kinds_, events);
          },
          steady.now, std::string(kName)),
      // Market frames are drained before private ones: route order.
      market_route_(streams_.add_route(market_url(swap_))),
      user_route_(streams_.add_route(user_stream_)) {
    streams_.set_attempt_limit(options.timeout);
    // "40 subscriptions at most can be sent in one second" on a USDT-margined
    // connection (its "Rate Limit" section), kept one short of; spot
    // documents no cap.
    if (swap_) streams_.set_send_caps({SendCap{39, std::chrono::seconds(1)}});
    // The venue pings every connection and closes one that leaves its pings
    // unanswered.
    streams_.set_answer(market_route_, ping_reply);
    streams_.set_answer(user_route_, ping_reply);
    user_stream_.set_login(login());
}

HtxClient::~HtxClient() = default;

HtxClient& HtxClient::with_ws_connector(std::unique_ptr<WsConnector> connector) {
    ws_connector_ = std::move(connector);
    return *this;
}

std::string_view HtxClient::name() const { return kName; }

std::string HtxClient::next_client_order_id() { return client_ids_.next(); }

// ---- Request paths ---------------------------------------------------------------------

Result<void> HtxClient::check_routed() const {
    return check_market_routed(kVenue, market_, {MarketKind::Spot, MarketKind::UsdMFutures});
}

// A reply's envelope decides, whatever its HTTP status; only a body that is
// not JSON at all falls back on the status.
Result<json::Value> HtxClient::read_reply(const HttpResponse& reply) const {
    auto value = json::to_result(json::parse(reply.body));
    if (!value) return fail(undecodable_reply_error(reply, std::move(value.error())));
    if (std::optional<VenueRefusal> refusal = refusal_of(*value)) {
        return fail(kErrors.error(refusal->code, refusal->message, retry_after(reply)));
    }
    return value;
}

Result<json::Value> HtxClient::signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                              std::string_view body) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    RestRequest request{.method = method, .path = path, .query = query};
    if (!body.empty()) request.body = body;
    auto reply = rest_.send_signed(request);
    if (!reply) return fail(std::move(reply.error()));
    return read_reply(*reply);
}

Result<json::Value> HtxClient::public_get(std::string_view path, std::string_view query) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    auto reply = rest_.send_public({.method = HttpMethod::Get, .path = path, .query = query});
    if (!reply) return fail(std::move(reply.error()));
    return read_reply(*reply);
}

Result<std::string> HtxClient::spot_account_id() {
    if (spot_account_id_) return *spot_account_id_;
    auto reply = signed_request(HttpMethod::Get, kAccountsPath, "", "");
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* data = reply->get("data");
    if (data == nullptr || !data->is_array()) return fail(ExchangeError::deserialization(std::string(kMissingAccounts)));
    for (const json::Value& account : *data->as_array()) {
        if (text_member(account, "type") != kSpotAccountType) continue;
        const json::Value* id = account.get("id");
        if (id == nullptr) break;
        spot_account_id_ = id_text(id);
        return *spot_account_id_;
    }
    return fail(ExchangeError::not_found(std::string(kNoSpotAccount)));
}

// ---- Refusals and answers that need no request ------------------------------------------

Result<Order> HtxClient::place_order_ws(const OrderRequest&) {
    return fail(ExchangeError::unsupported(std::string(kNoWsPlace)));
}

Result<void> HtxClient::cancel_order_ws(const Symbol&, std::string_view) {
    return fail(ExchangeError::unsupported(std::string(kNoWsCancel)));
}

Result<Order> HtxClient::amend_order(const Symbol&, std::string_view, const std::optional<Decimal>&,
                                     const std::optional<Decimal>&) {
    return fail(ExchangeError::unsupported(std::string(kNoAmend)));
}

Result<std::vector<Order>> HtxClient::place_oco(const OcoRequest&) {
    return fail(ExchangeError::unsupported(std::string(kNoOco)));
}

// The client binds the cross-margin family only; cross needs no request.
Result<void> HtxClient::set_margin_mode(const Symbol&, MarginMode mode) {
    if (mode == MarginMode::Isolated) return fail(ExchangeError::unsupported(std::string(kNoIsolated)));
    return {};
}

}  // namespace tolvan::htx
