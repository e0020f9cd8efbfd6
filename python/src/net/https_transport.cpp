#include "https_transport.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inflate.hpp"
#include "root_certificates.hpp"
#include "timeouts.hpp"
#include "utf8.hpp"

namespace tolvan::net {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The failure texts of this transport. The URL placeholders get the request
// URL without its user information and its query: signed requests carry
// signatures, listen keys and access keys there, and these texts end up in
// printed exceptions and logs.
constexpr std::string_view kBuilderError = "builder error";
constexpr std::string_view kBuilderErrorForUrl = "builder error for url ({})";
constexpr std::string_view kSendError = "error sending request for url ({})";
constexpr std::string_view kRedirectError = "error following redirect for url ({})";
constexpr std::string_view kBodyError = "error decoding response body";
constexpr auto kBodyErrorBecause = "error decoding response body: {}";
constexpr std::string_view kBodyTooLarge = "response body larger than 64 MiB";
constexpr auto kDamaged = "the {} data is damaged";
constexpr auto kEndsEarly = "the {} data ends early";
constexpr auto kBytesAfterEnd = "bytes follow the end of the {} data";
constexpr std::string_view kUnknownCoding = "a content coding other than gzip or deflate";

constexpr long kMaxRedirects = 10;
// Far above any reply a venue sends; a peer cannot make a client hold more.
// Counted after content decoding, so a small compressed body cannot either.
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
// The content codings asked for, and decoded here rather than by libcurl,
// which takes a compressed body that stops short for a whole one.
constexpr std::string_view kAcceptEncoding = "Accept-Encoding: gzip, deflate";

ExchangeError network(std::string_view text) { return ExchangeError::network(std::string(text)); }

// The URL without "user:password@" and without the query.
std::string shown_url(std::string_view url) {
    url = url.substr(0, url.find('?'));
    const auto authority = url.find("://");
    if (authority == std::string_view::npos) return std::string(url);
    const auto start = authority + 3;
    const auto end = std::min(url.find('/', start), url.size());
    const auto at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, start)).append(url.substr(start + at + 1));
}

ExchangeError network_for_url(std::string_view pattern, std::string_view url) {
    return ExchangeError::network(fmt::format(fmt::runtime(pattern), shown_url(url)));
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

bool is_ascii_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

bool has_control_byte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return is_ascii_control(static_cast<unsigned char>(c)); });
}

// RFC 9110 token characters.
bool is_token(std::string_view name) {
    if (name.empty()) return false;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The proxy variables of the environment: upper case first, then lower case.
// An empty value counts as unset.
std::string proxy_variable(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

// Parses a proxy URL; a text without a scheme is an HTTP proxy.
std::optional<std::string> parse_proxy(std::string_view text) {
    std::string candidate(text);
    if (candidate.find("://") == std::string::npos) candidate.insert(0, "http://");
    UrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, candidate.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    char* scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
    const std::string scheme_text(scheme);
    curl_free(scheme);
    for (std::string_view known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
        if (scheme_text == known) return candidate;
    }
    return std::nullopt;
}

// "scheme://host:port" of `reference` resolved against `base`, lower-cased;
// empty when it cannot be resolved.
std::string origin_of(std::string_view base, std::string_view reference) {
    UrlHandle url(curl_url());
    if (!url) return {};
    const std::string base_text(base);
    const std::string reference_text(reference);
    if (!base.empty() && curl_url_set(url.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK) return {};
    if (!reference.empty() && curl_url_set(url.get(), CURLUPART_URL, reference_text.c_str(), 0) != CURLUE_OK) {
        return {};
    }
    std::string out;
    for (const auto& [part, separator] : {std::pair{CURLUPART_SCHEME, "://"}, std::pair{CURLUPART_HOST, ":"},
                                         std::pair{CURLUPART_PORT, ""}}) {
        char* text = nullptr;
        if (curl_url_get(url.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
        out += ascii_lower(text);
        out += separator;
        curl_free(text);
    }
    return out;
}

// What one exchange collects through libcurl's callbacks.
struct Exchange {
    std::chrono::nanoseconds timeout{};
    SteadyClock::time_point deadline;
    // Set once the head of the final response has arrived (not a 1xx, not a
    // redirect that is being followed); the body then gets a deadline of its own.
    bool head_complete = false;
    long code = 0;
    bool has_location = false;
    // Requests carry keys, signatures and passphrases in their headers, and
    // libcurl re-sends custom headers to wherever a redirect points: only
    // redirects that stay on the request's own origin are followed.
    std::string origin;
    std::string location;
    bool left_origin = false;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool body_too_large = false;
    // The final reply's content coding, read when its head is complete.
    std::optional<StreamInflater> inflater;
    std::string_view coding_name;
    bool unknown_coding = false;
    // Why the body could not be decoded, once it is known.
    std::optional<std::string> body_failure;
    // libcurl sends a request again, on a new connection, when a reused one
    // ends before any reply byte. The peer may have read and acted on it, so
    // only a GET may go out twice.
    bool resend_allowed = true;
    // A request is out and no status line has come back for it.
    bool awaiting_reply = false;
};

// Called before every request libcurl sends for this exchange: the first,
// each redirect and each resend.
int on_before_request(void* user, char*, char*, int, int) {
    auto& ex = *static_cast<Exchange*>(user);
    if (ex.awaiting_reply && !ex.resend_allowed) return CURL_PREREQFUNC_ABORT;
    ex.awaiting_reply = true;
    return CURL_PREREQFUNC_OK;
}

// The decoder for the final reply's coding: gzip or deflate, or none for
// identity. libcurl takes off the chunked transfer coding and leaves any
// other (a gzip one nobody asked for) as it came, so those count too.
// Anything else, several codings stacked included, fails at the first body
// byte (a reply without a body is still fine).
void choose_decoding(Exchange& ex) {
    ex.inflater.reset();
    ex.unknown_coding = false;
    std::vector<std::string> codings;
    for (const auto& [name, value] : ex.headers) {
        if (name != "content-encoding" && name != "transfer-encoding") continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const auto coding = ascii_lower(trim_ows(rest.substr(0, comma)));
            if (!coding.empty() && coding != "identity" && coding != "chunked") codings.push_back(coding);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    if (codings.empty()) return;
    if (codings.size() == 1 && (codings[0] == "gzip" || codings[0] == "x-gzip")) {
        ex.inflater.emplace(StreamInflater::Coding::Gzip);
        ex.coding_name = "gzip";
    } else if (codings.size() == 1 && codings[0] == "deflate") {
        ex.inflater.emplace(StreamInflater::Coding::Deflate);
        ex.coding_name = "deflate";
    } else {
        ex.unknown_coding = true;
    }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const size_t total = size * count;
    std::string_view line(data, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {
        // A new response: an interim one, a redirect or the final one.
        ex.awaiting_reply = false;
        ex.headers.clear();
        ex.body.clear();
        ex.head_complete = false;
        ex.has_location = false;
        ex.location.clear();
        ex.code = 0;
        ex.inflater.reset();
        ex.unknown_coding = false;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            long code = 0;
            for (char c : line.substr(space + 1, 3)) {
                if (c < '0' || c > '9') break;
                code = code * 10 + (c - '0');
            }
            ex.code = code;
        }
        return total;
    }
    if (ex.head_complete) return total;  // trailers
    if (line.empty()) {
        const bool interim = ex.code >= 100 && ex.code < 200;
        const bool followed = ex.code >= 300 && ex.code < 400 && ex.code != 304 && ex.has_location;
        if (followed && origin_of(ex.origin, ex.location) != ex.origin) {
            ex.left_origin = true;
            return 0;  // aborts the transfer before libcurl follows
        }
        if (!interim && !followed) {
            ex.head_complete = true;
            ex.deadline = SteadyClock::now() + ex.timeout;
            choose_decoding(ex);
        }
        return total;
    }
    // A folded continuation line or a line without a name is not a header.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t') return total;
    std::string name = ascii_lower(line.substr(0, colon));
    std::string value(trim_ows(line.substr(colon + 1)));
    if (name == "location") {
        ex.has_location = true;
        ex.location = value;
    }
    ex.headers.emplace_back(std::move(name), std::move(value));
    return total;
}

std::string decoding_failure(InflateError why, std::string_view coding) {
    const char* pattern = why == InflateError::EndsEarly       ? kEndsEarly
                          : why == InflateError::BytesAfterEnd ? kBytesAfterEnd
                                                               : kDamaged;
    return fmt::format(fmt::runtime(kBodyErrorBecause), fmt::format(fmt::runtime(pattern), coding));
}

// Returning anything but `total` aborts the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const size_t total = size * count;
    if (total == 0) return total;
    if (ex.unknown_coding) {
        ex.body_failure = fmt::format(fmt::runtime(kBodyErrorBecause), kUnknownCoding);
        return 0;
    }
    if (ex.inflater) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        const auto error = ex.inflater->feed({bytes, total}, ex.body, kMaxBodyBytes);
        if (!error) return total;
        if (*error == InflateError::TooLarge) {
            ex.body_too_large = true;
        } else {
            ex.body_failure = decoding_failure(*error, ex.coding_name);
        }
        return 0;
    }
    if (!append_within(ex.body, {data, total}, kMaxBodyBytes)) {
        ex.body_too_large = true;
        return 0;
    }
    return total;
}

bool is_visible_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
}

// All values of one name together, at the place of the name's first
// occurrence; values with bytes outside visible ASCII are left out.
std::vector<Header> grouped_headers(std::vector<std::pair<std::string, std::string>> received) {
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (auto& [name, value] : received) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == name; });
        if (it == groups.end()) {
            groups.emplace_back(std::move(name), std::vector<std::string>{});
            it = std::prev(groups.end());
        }
        it->second.push_back(std::move(value));
    }
    std::vector<Header> out;
    out.reserve(received.size());
    for (auto& [name, values] : groups) {
        for (auto& value : values) {
            if (is_visible_value(value)) out.emplace_back(name, std::move(value));
        }
    }
    return out;
}

}  // namespace

struct BlockingHttpTransport::Client {
    // Declared in this order so that the easy handle is cleaned up first, as
    // libcurl asks; the multi handle holds the pool of open connections.
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::chrono::nanoseconds timeout{};
    std::optional<std::string> user_agent;
    // The proxy for each request scheme ("" for none) and the hosts that
    // bypass it; fixed when the client is built.
    std::string http_proxy;
    std::string https_proxy;
    std::string no_proxy;
    std::string roots;

    Result<HttpResponse> send(const HttpRequest& request);

private:
    void apply_common_options(Exchange& exchange);
};

void BlockingHttpTransport::Client::apply_common_options(Exchange& exchange) {
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Only the compiled-in roots: neither a CA file nor a CA directory of the
    // system is consulted, for servers and for HTTPS proxies alike.
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    // The proxy's answer to CONNECT is not part of the reply.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent->c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_before_request);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &exchange);
    // An announced length over the cap fails before the body is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
    // Bodies arrive as sent; on_body decodes them.
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
}

Result<HttpResponse> BlockingHttpTransport::Client::send(const HttpRequest& request) {
    CURL* h = easy.get();
    // Options are set afresh for every request and dropped when it ends, so
    // the handle keeps no pointer into a finished call; a reset keeps the open
    // connections and the TLS session cache.
    struct ResetOnExit {
        CURL* handle;
        ~ResetOnExit() { curl_easy_reset(handle); }
    } reset_on_exit{h};
    Exchange exchange;
    exchange.timeout = timeout;
    exchange.origin = origin_of({}, request.url);
    exchange.resend_allowed = request.method == HttpMethod::Get;
    apply_common_options(exchange);

    UrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return fail(network(kBuilderError));
    }
    char* scheme_raw = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme_raw, 0) != CURLUE_OK) return fail(network(kBuilderError));
    const std::string scheme(scheme_raw);
    curl_free(scheme_raw);
    if (scheme != "http" && scheme != "https") return fail(network_for_url(kBuilderErrorForUrl, request.url));

    // Always set: an empty proxy means none, and curl's own (different)
    // lookup of the environment stays off.
    curl_easy_setopt(h, CURLOPT_PROXY, scheme == "https" ? https_proxy.c_str() : http_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());

    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    auto append = [&](const std::string& line) {
        // On failure the list is left as it was; on success the head stays
        // the same except for the first line.
        curl_slist* head = curl_slist_append(header_list.get(), line.c_str());
        if (head == nullptr) return false;
        if (head != header_list.get()) header_list.reset(head);
        return true;
    };
    bool own_content_type = false;
    bool own_expect = false;
    const bool own_accept_encoding = std::any_of(request.headers.begin(), request.headers.end(), [](const Header& header) {
        return equals_ignore_ascii_case(header.first, "accept-encoding");
    });
    // Asked for first, where libcurl would put it; replies are decoded
    // whatever the adapter asks for.
    if (!own_accept_encoding && !append(std::string(kAcceptEncoding))) return fail(network(kBuilderError));
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name) || has_control_byte(value)) return fail(network(kBuilderError));
        own_content_type = own_content_type || equals_ignore_ascii_case(name, "content-type");
        own_expect = own_expect || equals_ignore_ascii_case(name, "expect");
        // curl reads "Name:" as "drop the header"; "Name;" sends it empty.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        if (!append(line)) return fail(network(kBuilderError));
    }
    // curl would add a form content type to bodies and an Expect to large
    // ones; the request carries exactly the headers the adapter gave.
    if (!own_content_type && !append("Content-Type:")) return fail(network(kBuilderError));
    if (!own_expect && !append("Expect:")) return fail(network(kBuilderError));

    switch (request.method) {
        case HttpMethod::Get: curl_easy_setopt(h, CURLOPT_HTTPGET, 1L); break;
        case HttpMethod::Post: curl_easy_setopt(h, CURLOPT_POST, 1L); break;
        default: break;
    }
    if (request.method != HttpMethod::Get && request.method != HttpMethod::Post) {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(verb(request.method)).c_str());
    }
    if (request.body) {
        if (request.method == HttpMethod::Get) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == HttpMethod::Post) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }

    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_CURLU, url.get());
    exchange.deadline = SteadyClock::now() + timeout;
    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return fail(network_for_url(kSendError, request.url));

    CURLcode result = CURLE_OK;
    bool out_of_time = false;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_SEND_ERROR;
            break;
        }
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
            }
            break;
        }
        const auto now = SteadyClock::now();
        if (now >= exchange.deadline) {
            out_of_time = true;
            break;
        }
        // The callbacks may move the deadline, so wake up at least once a second.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(exchange.deadline - now).count();
        const int wait_ms = static_cast<int>(std::clamp<std::int64_t>(left, 1, 1000));
        if (curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
    }
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Removing an unfinished transfer closes its connection; a finished one
    // goes back to the pool for the next request.
    curl_multi_remove_handle(multi.get(), h);

    if (out_of_time) {
        if (exchange.head_complete) return fail(network(kBodyError));
        return fail(ExchangeError::timeout());
    }
    if (result == CURLE_OK && exchange.inflater) {
        if (const auto error = exchange.inflater->finish()) {
            exchange.body_failure = decoding_failure(*error, exchange.coding_name);
            result = CURLE_WRITE_ERROR;
        }
    }
    if (result != CURLE_OK) {
        if (exchange.body_too_large || result == CURLE_FILESIZE_EXCEEDED) return fail(network(kBodyTooLarge));
        if (exchange.body_failure) return fail(network(*exchange.body_failure));
        if (result == CURLE_TOO_MANY_REDIRECTS || exchange.left_origin) {
            return fail(network_for_url(kRedirectError, request.url));
        }
        if (exchange.head_complete || result == CURLE_BAD_CONTENT_ENCODING) return fail(network(kBodyError));
        if (result == CURLE_OPERATION_TIMEDOUT) return fail(ExchangeError::timeout());
        if (redirects > 0 && (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_URL_MALFORMAT)) {
            return fail(network_for_url(kRedirectError, request.url));
        }
        return fail(network_for_url(kSendError, request.url));
    }

    HttpResponse response;
    response.status = static_cast<std::uint16_t>(std::clamp<long>(status, 0, 0xFFFF));
    response.headers = grouped_headers(std::move(exchange.headers));
    // Moved, not copied, when well-formed: a large body is held once.
    response.body = is_valid_utf8(exchange.body) ? std::move(exchange.body) : utf8_lossy(exchange.body);
    return response;
}

BlockingHttpTransport::BlockingHttpTransport(std::unique_ptr<Client> client) : client_(std::move(client)) {}
BlockingHttpTransport::BlockingHttpTransport(BlockingHttpTransport&&) noexcept = default;
BlockingHttpTransport& BlockingHttpTransport::operator=(BlockingHttpTransport&&) noexcept = default;
BlockingHttpTransport::~BlockingHttpTransport() = default;

Result<HttpResponse> BlockingHttpTransport::send(const HttpRequest& request) { return client_->send(request); }

Result<BlockingHttpTransport> build_http_client_with_roots(const ConnectOptions& options,
                                                           std::string_view root_certificates_pem) {
    init_curl_once();
    auto client = std::make_unique<BlockingHttpTransport::Client>();
    client->timeout = to_chrono(options.timeout);

    if (options.user_agent) {
        if (has_control_byte(*options.user_agent)) return fail(network(kBuilderError));
        client->user_agent = *options.user_agent;
    }

    if (options.proxy) {
        auto proxy = parse_proxy(*options.proxy);
        if (!proxy) return fail(network(kBuilderError));
        client->http_proxy = *proxy;
        client->https_proxy = *proxy;
    } else {
        const std::string all = proxy_variable("ALL_PROXY", "all_proxy");
        client->http_proxy = proxy_variable("HTTP_PROXY", "http_proxy");
        client->https_proxy = proxy_variable("HTTPS_PROXY", "https_proxy");
        if (client->http_proxy.empty()) client->http_proxy = all;
        if (client->https_proxy.empty()) client->https_proxy = all;
        client->no_proxy = proxy_variable("NO_PROXY", "no_proxy");
    }

    client->roots.assign(root_certificates_pem);
    client->multi.reset(curl_multi_init());
    client->easy.reset(curl_easy_init());
    if (!client->multi || !client->easy) return fail(network(kBuilderError));
    return BlockingHttpTransport(std::move(client));
}

Result<BlockingHttpTransport> build_http_client(const ConnectOptions& options) {
    return build_http_client_with_roots(options, root_certificates_pem());
}

}  // namespace tolvan::net
