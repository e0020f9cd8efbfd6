// The HTTP exchange seen by venue adapters: request and response records, the
// Transport interface and the wall clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace tolvan {

enum class HttpMethod : std::uint8_t { Get, Post, Put, Patch, Delete };

// "GET", "POST", ...
std::string_view verb(HttpMethod method);
// "Get", "Post", ... (log fields)
std::string_view variant_name(HttpMethod method);

using Header = std::pair<std::string, std::string>;

struct HttpRequest {
    // Scheme, host, path and, when there is one, the already encoded query.
    std::string url;
    // Sent in order; a name may repeat.
    std::vector<Header> headers;
    std::optional<std::string> body;
    HttpMethod method = HttpMethod::Get;

    // Appends one header after the existing ones (for chained building).
    HttpRequest& with_header(std::string_view name, std::string_view value) & {
        headers.emplace_back(name, value);
        return *this;
    }
    HttpRequest&& with_header(std::string_view name, std::string_view value) && {
        headers.emplace_back(name, value);
        return std::move(*this);
    }

    friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

struct HttpResponse {
    // Names in lower case.
    std::vector<Header> headers;
    std::string body;
    std::uint16_t status = 0;

    friend bool operator==(const HttpResponse&, const HttpResponse&) = default;
};

// Makes the request of one attempt. Its failure ends the exchange with that
// failure, before anything of the attempt is sent.
using RequestFactory = std::function<Result<HttpRequest>()>;

// Sends one request and waits for the whole reply. A reply with any status is
// a successful exchange; statuses are judged by the adapter.
class Transport {
public:
    virtual ~Transport() = default;
    virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
    // The same exchange for a request that holds a timestamp, nonce or
    // signature: `make` is called once per attempt, so a transport that
    // repeats a request (the throttle) sends each repeat freshly made rather
    // than a copy the venue would refuse as stale or replayed. By default
    // made once and sent. `send_order`, when given, is held from the making
    // of each attempt until its exchange returns, and never through a wait
    // between attempts: requests that must arrive in the order they were
    // made (a key's rising nonces) take turns on it.
    virtual Result<HttpResponse> send_fresh(const RequestFactory& make, std::mutex* send_order = nullptr);
};

// Wall-clock milliseconds since the Unix epoch (not monotonic).
using Clock = std::function<std::uint64_t()>;

// Reads the system wall clock; a clock before the epoch is a broken invariant.
std::uint64_t system_clock_millis();
// The reading for a wall clock `since_epoch` after the Unix epoch: whole
// milliseconds, rounded down.
std::uint64_t epoch_millis(std::chrono::nanoseconds since_epoch);
Clock system_clock();

// The delay a reply advises in its first Retry-After header, in seconds
// (fractions allowed); absent when missing, not a number, negative, infinite
// or too long for a Duration.
std::optional<Duration> retry_after(const HttpResponse& response);

}  // namespace tolvan
