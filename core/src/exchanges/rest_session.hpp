// The REST path every venue adapter sends through: one transport, one REST
// origin, one clock and the credentials, with the venue's own recipe plugged
// in: a signer (how one attempt is signed) and a reply judge (how a reply of
// any status says the venue refused), whose codes the venue's ErrorTable
// maps. Each attempt of a signed request is signed afresh from its own clock
// reading, so a repeat by the throttle carries a new timestamp, nonce and
// signature rather than the first attempt's, which the venue would refuse.
//
// Owning client's thread only. Nothing here logs; secrets reach only the
// signer and the owning client's own signing paths.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "exchanges/error_table.hpp"
#include "http.hpp"
#include "model.hpp"

namespace tolvan {

// Refusal of a signed request on a client made without credentials.
inline constexpr FixedText kSignedNeedsCredentials = "signed endpoint requires credentials";

// Builds a query or form text with every key and value percent-encoded (RFC
// 3986 unreserved characters kept), in the order added. Requests are sent
// and signed exactly as given, so every caller builds them here: caller text
// (symbols, ids, intervals) can then neither add parameters nor break the
// signature.
class QueryBuilder {
public:
    QueryBuilder& add(std::string_view key, std::string_view value);
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    QueryBuilder& add(std::string_view key, I value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        return add(key, std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }

    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

// A request as an operation states it. The views must outlive the call.
struct RestRequest {
    HttpMethod method = HttpMethod::Get;
    // From the origin's root, beginning with "/" ("/api/v3/order").
    std::string_view path = {};
    // Already encoded (QueryBuilder), without a leading "?"; may be empty.
    std::string_view query = {};
    // Sent as given when present (a JSON or form text).
    std::optional<std::string_view> body = std::nullopt;
    // The operation's own headers, sent before any the signer adds.
    std::vector<Header> headers = {};
    // For this request, the meaning of a refusal code the venue's table does
    // not name (OrderRejected on an order path, say); absent: the table's.
    std::optional<ErrorMeaning> unnamed_refusal = std::nullopt;
};

// One attempt of a signed request, which the signer completes in place. It
// goes to the origin, `path` and, when `query` is not empty, "?" and
// `query`, with `body` and `headers` as the signer leaves them.
struct SignedAttempt {
    const HttpMethod method;
    // The origin's host ("api.binance.com"), for signed texts that name it.
    const std::string_view host;
    const std::string_view path;
    std::string query;
    std::optional<std::string> body;
    std::vector<Header> headers;
    // This attempt's clock reading: milliseconds since the Unix epoch.
    const std::uint64_t now_ms;
};

// A venue's signing recipe. Called once per attempt, credentials present; it
// may rewrite the query (fields of its own, a sorted order), set the body (a
// form with a fresh nonce) and add headers. Its failure (a missing
// passphrase, an unusable private key) ends the request before anything of
// that attempt is sent. A recipe that keeps state (a nonce that must grow)
// keeps it in itself.
using Signer = std::function<Result<void>(SignedAttempt& attempt, const Credentials& credentials)>;

// A venue's reading of a reply of any status, HTTP 200 included: nothing when
// the venue accepted the request; its refusal (code and message from its
// error object or envelope); or the failure to read the reply at all
// (Deserialization), which the session turns into Venue {status, whole body}
// outside 2xx and keeps, with a body excerpt, inside (check_http_status).
using ReplyJudge = std::function<Result<std::optional<VenueRefusal>>(const HttpResponse& reply)>;

// What a venue plugs into its session.
struct RestRecipe {
    Signer signer;
    ReplyJudge judge;
    // The venue's codes by meaning; copied (it views the venue's constant rows).
    ErrorTable errors;
    // When set, held from the signing of each attempt until its exchange
    // returns (Transport::send_fresh): a venue that must see a key's requests
    // in the order they were signed gives every session of the key the same.
    std::shared_ptr<std::mutex> send_order = nullptr;
};

class RestSession {
public:
    // `origin`: "https://" and the host, without path or trailing slash.
    RestSession(std::unique_ptr<Transport> transport, std::string origin, Clock clock,
                std::optional<Credentials> credentials, RestRecipe recipe);
    ~RestSession();
    RestSession(const RestSession&) = delete;
    RestSession& operator=(const RestSession&) = delete;

    // Unsigned: the operation's headers only, sent and judged.
    Result<std::string> public_request(const RestRequest& request);
    // public_request without the judging, for a venue whose replies its
    // operations read themselves (as send_signed).
    Result<HttpResponse> send_public(const RestRequest& request);
    // Signed: InvalidCredentials kSignedNeedsCredentials without credentials,
    // or the signer's failure, before anything is sent; else every attempt
    // signed afresh, and the reply judged.
    Result<std::string> signed_request(const RestRequest& request);
    // signed_request without the judging, for a reply the venue's operation
    // reads itself (a batch whose envelope reports legs); judge() reads it
    // the same way afterwards.
    Result<HttpResponse> send_signed(const RestRequest& request);

    // A reply as the session reads it: the body when the venue accepted the
    // request, else the venue's error by its table (RateLimited with the
    // reply's Retry-After), or the unreadable reply's error.
    Result<std::string> judge(HttpResponse reply, std::optional<ErrorMeaning> unnamed_refusal = std::nullopt) const;

    const std::string& origin() const { return origin_; }
    // The origin without its scheme.
    std::string_view host() const;
    // A reading of the session's clock (WebSocket logins and signed frames
    // are stamped from the same clock).
    std::uint64_t now() const { return clock_(); }
    // Read-only, for the owning client's WebSocket signing; null without
    // credentials. Never to be put into a text, a log event or an error.
    const Credentials* credentials() const { return credentials_ ? &*credentials_ : nullptr; }

private:
    std::unique_ptr<Transport> transport_;
    std::string origin_;
    Clock clock_;
    std::optional<Credentials> credentials_;
    RestRecipe recipe_;
};

}  // namespace tolvan
