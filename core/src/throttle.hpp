// The transport every venue client talks to: repeats transient failures and
// honours the venue's rate-limit replies, wrapping the real HTTPS transport.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "error.hpp"
#include "http.hpp"

namespace tolvan {

struct RetryPolicy {
    // Backoff cap of the first retry of a failed exchange; doubles per retry.
    std::uint64_t base_delay_ms = 250;
    // Upper bound of the backoff before jitter, and the longest venue-advised
    // wait the throttle sleeps through itself.
    std::uint64_t max_delay_ms = 8000;
    // Retries after the first send.
    std::uint32_t max_retries = 3;

    friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
};

// Blocks the calling thread for the duration.
using SleepFunction = std::function<void(Duration)>;
// A value in [0, 1); values outside are clamped by the throttle.
using JitterSource = std::function<double()>;

// The operating system's sleep; any length is accepted.
void sleep_for(Duration duration);
// A uniformly distributed value in [0, 1) from a per-thread generator.
double random_jitter();

// The jittered exponential backoff before retry number `attempt` + 1:
// min(base * 2^attempt, max) * clamp(jitter, 0, 1), rounded down, saturating.
std::uint64_t backoff_delay_ms(const RetryPolicy& policy, std::uint32_t attempt, double jitter);

class Throttle final : public Transport {
public:
    Throttle(std::unique_ptr<Transport> inner, const RetryPolicy& policy);
    // Seam for tests: a recording sleep and a fixed jitter.
    Throttle(std::unique_ptr<Transport> inner, const RetryPolicy& policy, SleepFunction sleep,
             JitterSource jitter);

    // GET is repeated after RateLimited, Timeout and Network failures; every
    // method after a 429 or 418 reply once the advised wait has passed. An
    // advised wait beyond max_delay_ms is not slept: that reply is returned
    // at once so the caller sees how long the venue asks it to stay away.
    // Every attempt sends `request` unchanged.
    Result<HttpResponse> send(const HttpRequest& request) override;
    // The same policy, with every attempt (repeats included) made afresh by
    // `make`, so that each carries its own timestamp, nonce and signature.
    // A failure of `make` ends the call with it. `send_order` is taken for
    // each attempt and let go before the wait that may follow it, so a repeat
    // is made on a later turn than the requests sent meanwhile.
    Result<HttpResponse> send_fresh(const RequestFactory& make, std::mutex* send_order = nullptr) override;

    const RetryPolicy& policy() const { return policy_; }

private:
    // The retry loop; `next` gives the request of each attempt, made and
    // sent holding `send_order` when there is one.
    template <class Next>
    Result<HttpResponse> run(Next next, std::mutex* send_order);

    std::unique_ptr<Transport> inner_;
    RetryPolicy policy_;
    SleepFunction sleep_;
    JitterSource jitter_;
};

}  // namespace tolvan
