#include "throttle.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "log.hpp"

namespace tolvan {
namespace {

constexpr std::string_view kCoolingOff = "venue rate-limited; cooling off";
constexpr std::string_view kNotRepeating =
    "not repeating a request the venue may have executed; reconcile the order state";
constexpr std::string_view kBudgetExhausted = "retry budget exhausted; returning the outcome";
constexpr std::string_view kRetrying = "retrying after delay";

// The wait a 429 or 418 reply without a usable Retry-After gets.
constexpr Duration kDefaultRateLimitWait{1, 0};

bool is_transient(const ExchangeError& error) {
    switch (error.kind()) {
        case ExchangeError::Kind::RateLimited:
        case ExchangeError::Kind::Timeout:
        case ExchangeError::Kind::Network: return true;
        default: return false;
    }
}

bool is_rate_limit_status(std::uint16_t status) { return status == 429 || status == 418; }

void log_budget_exhausted(std::uint32_t attempt) {
    log_event(log_targets::kThrottle, LogLevel::Debug, kBudgetExhausted,
              {{"attempt", std::uint64_t{attempt}}});
}

}  // namespace

void sleep_for(Duration duration) {
    // A chrono duration in nanoseconds spans about 292 years; longer waits are
    // slept in pieces rather than overflowing it.
    constexpr std::uint64_t kPieceSeconds = 1'000'000'000;
    std::uint64_t seconds = duration.seconds;
    while (seconds > kPieceSeconds) {
        std::this_thread::sleep_for(std::chrono::seconds(kPieceSeconds));
        seconds -= kPieceSeconds;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds) + std::chrono::nanoseconds(duration.nanos));
}

double random_jitter() {
    // Per-thread so that one throttle can serve several threads without a lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The top 53 bits make every double in [0, 1) on a uniform grid; never 1.
    return static_cast<double>(generator() >> 11) * 0x1.0p-53;
}

std::uint64_t backoff_delay_ms(const RetryPolicy& policy, std::uint32_t attempt, double jitter) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t cap = 0;
    if (policy.base_delay_ms != 0) {
        cap = (attempt >= 64 || policy.base_delay_ms > (kMax >> attempt)) ? kMax
                                                                           : policy.base_delay_ms << attempt;
    }
    if (cap > policy.max_delay_ms) cap = policy.max_delay_ms;
    // A NaN from a broken source counts as 0 rather than reaching the cast.
    const double factor = std::isnan(jitter) ? 0.0 : std::clamp(jitter, 0.0, 1.0);
    const double delay = std::floor(static_cast<double>(cap) * factor);
    if (delay >= 18446744073709551616.0) return kMax;
    return static_cast<std::uint64_t>(delay);
}

Throttle::Throttle(std::unique_ptr<Transport> inner, const RetryPolicy& policy)
    : Throttle(std::move(inner), policy, sleep_for, random_jitter) {}

Throttle::Throttle(std::unique_ptr<Transport> inner, const RetryPolicy& policy, SleepFunction sleep,
                   JitterSource jitter)
    : inner_(std::move(inner)), policy_(policy), sleep_(std::move(sleep)), jitter_(std::move(jitter)) {}

Result<HttpResponse> Throttle::send(const HttpRequest& request) {
    return run([&]() -> Result<const HttpRequest*> { return &request; }, nullptr);
}

Result<HttpResponse> Throttle::send_fresh(const RequestFactory& make, std::mutex* send_order) {
    HttpRequest current;
    return run([&]() -> Result<const HttpRequest*> {
        auto made = make();
        if (!made) return fail(std::move(made.error()));
        current = std::move(*made);
        return &current;
    }, send_order);
}

template <class Next>
Result<HttpResponse> Throttle::run(Next next, std::mutex* send_order) {
    // Only counts and the method name are logged: URLs, headers and bodies
    // carry keys and signatures.
    std::uint32_t attempt = 0;
    for (;;) {
        std::unique_lock<std::mutex> turn;
        if (send_order != nullptr) turn = std::unique_lock(*send_order);
        auto made = next();
        if (!made) return fail(std::move(made.error()));
        const HttpRequest& request = **made;
        Result<HttpResponse> outcome = inner_->send(request);
        // Let go before any wait: the others sharing the order go meanwhile.
        if (turn.owns_lock()) turn.unlock();
        Duration delay;
        bool venue_advised = false;
        if (!outcome) {
            if (!is_transient(outcome.error())) return outcome;
            if (request.method != HttpMethod::Get) {
                // The venue may have acted on it; a repeat could place a second order.
                log_event(log_targets::kThrottle, LogLevel::Warn, kNotRepeating,
                          {{"method", variant_name(request.method)}});
                return outcome;
            }
            if (attempt >= policy_.max_retries) {
                log_budget_exhausted(attempt);
                return outcome;
            }
            delay = Duration::from_millis(backoff_delay_ms(policy_, attempt, jitter_()));
        } else {
            if (!is_rate_limit_status(outcome->status)) return outcome;
            const Duration wait = retry_after(*outcome).value_or(kDefaultRateLimitWait);
            log_event(log_targets::kThrottle, LogLevel::Debug, kCoolingOff,
                      {{"wait_ms", wait.as_millis_saturating()}});
            if (attempt >= policy_.max_retries) {
                log_budget_exhausted(attempt);
                return outcome;
            }
            // A long ban (418 for hours) must not block the caller's thread;
            // the reply goes back so the caller sees the advised delay.
            if (wait > Duration::from_millis(policy_.max_delay_ms)) return outcome;
            delay = wait;
            venue_advised = true;
        }
        log_event(log_targets::kThrottle, LogLevel::Debug, kRetrying,
                  {{"attempt", std::uint64_t{attempt}},
                   {"delay_ms", delay.as_millis_saturating()},
                   {"venue_advised", venue_advised}});
        sleep_(delay);
        ++attempt;
    }
}

}  // namespace tolvan
