#include "exchanges/rest_session.hpp"

#include "encoding.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan {
namespace {

constexpr std::string_view kSchemeEnd = "://";

std::string url_of(std::string_view origin, std::string_view path, std::string_view query) {
    std::string url;
    url.reserve(origin.size() + path.size() + 1 + query.size());
    url.append(origin).append(path);
    if (!query.empty()) url.append("?").append(query);
    return url;
}

}  // namespace

QueryBuilder& QueryBuilder::add(std::string_view key, std::string_view value) {
    if (!text_.empty()) text_.push_back('&');
    append_percent_encoded(text_, key);
    text_.push_back('=');
    append_percent_encoded(text_, value);
    return *this;
}

RestSession::RestSession(std::unique_ptr<Transport> transport, std::string origin, Clock clock,
                         std::optional<Credentials> credentials, RestRecipe recipe)
    : transport_(std::move(transport)),
      origin_(std::move(origin)),
      clock_(std::move(clock)),
      credentials_(std::move(credentials)),
      recipe_(std::move(recipe)) {}

RestSession::~RestSession() = default;

std::string_view RestSession::host() const {
    const std::string_view origin = origin_;
    const std::size_t scheme_end = origin.find(kSchemeEnd);
    return scheme_end == std::string_view::npos ? origin : origin.substr(scheme_end + kSchemeEnd.size());
}

Result<std::string> RestSession::public_request(const RestRequest& request) {
    auto reply = send_public(request);
    if (!reply) return fail(std::move(reply.error()));
    return judge(std::move(*reply), request.unnamed_refusal);
}

Result<HttpResponse> RestSession::send_public(const RestRequest& request) {
    HttpRequest http;
    http.method = request.method;
    http.url = url_of(origin_, request.path, request.query);
    http.headers = request.headers;
    if (request.body) http.body = std::string(*request.body);
    return transport_->send(http);
}

Result<std::string> RestSession::signed_request(const RestRequest& request) {
    auto reply = send_signed(request);
    if (!reply) return fail(std::move(reply.error()));
    return judge(std::move(*reply), request.unnamed_refusal);
}

Result<HttpResponse> RestSession::send_signed(const RestRequest& request) {
    if (!credentials_) return fail(ExchangeError::invalid_credentials(kSignedNeedsCredentials));
    return transport_->send_fresh([&]() -> Result<HttpRequest> {
        SignedAttempt attempt{
            .method = request.method,
            .host = host(),
            .path = request.path,
            .query = std::string(request.query),
            .body = request.body ? std::optional<std::string>(*request.body) : std::nullopt,
            .headers = request.headers,
            .now_ms = clock_(),
        };
        if (auto signed_attempt = recipe_.signer(attempt, *credentials_); !signed_attempt) {
            return fail(std::move(signed_attempt.error()));
        }
        HttpRequest http;
        http.method = attempt.method;
        http.url = url_of(origin_, attempt.path, attempt.query);
        http.headers = std::move(attempt.headers);
        http.body = std::move(attempt.body);
        return http;
    }, recipe_.send_order.get());
}

Result<std::string> RestSession::judge(HttpResponse reply, std::optional<ErrorMeaning> unnamed_refusal) const {
    auto verdict = check_http_status(reply, recipe_.judge(reply));
    if (!verdict) return fail(std::move(verdict.error()));
    if (!*verdict) return std::move(reply.body);
    const VenueRefusal& refusal = **verdict;
    if (unnamed_refusal) {
        return fail(recipe_.errors.error(refusal.code, refusal.message, *unnamed_refusal, retry_after(reply)));
    }
    return fail(recipe_.errors.error(refusal.code, refusal.message, retry_after(reply)));
}

}  // namespace tolvan
