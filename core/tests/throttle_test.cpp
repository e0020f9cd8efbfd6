#include "throttle.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "support/fakes.hpp"

namespace tolvan {
namespace {

using testing::CapturedEvent;
using testing::http_reply;

constexpr std::string_view kTarget = log_targets::kThrottle;

CapturedEvent cooling_off(std::uint64_t wait_ms) {
    return {std::string(kTarget), LogLevel::Debug, "venue rate-limited; cooling off", {{"wait_ms", wait_ms}}};
}
CapturedEvent retrying(std::uint64_t attempt, std::uint64_t delay_ms, bool venue_advised) {
    return {std::string(kTarget),
            LogLevel::Debug,
            "retrying after delay",
            {{"attempt", attempt}, {"delay_ms", delay_ms}, {"venue_advised", venue_advised}}};
}
CapturedEvent exhausted(std::uint64_t attempt) {
    return {std::string(kTarget), LogLevel::Debug, "retry budget exhausted; returning the outcome",
            {{"attempt", attempt}}};
}
CapturedEvent not_repeating(std::string method) {
    return {std::string(kTarget), LogLevel::Warn,
            "not repeating a request the venue may have executed; reconcile the order state",
            {{"method", std::move(method)}}};
}

Duration ms(std::uint64_t millis) { return Duration::from_millis(millis); }

HttpResponse too_many(std::uint16_t status, std::optional<std::string> retry_after = std::nullopt) {
    std::vector<Header> headers{{"content-type", "application/json"}};
    if (retry_after) headers.emplace_back("retry-after", *retry_after);
    return http_reply(status, R"({"code":-1003})", std::move(headers));
}

const HttpResponse kOk = http_reply(200, R"({"ok":true})");

std::string outcome_text(const Result<HttpResponse>& outcome) {
    std::ostringstream out;
    if (outcome) {
        PrintTo(*outcome, &out);
    } else {
        PrintTo(outcome.error(), &out);
    }
    return out.str();
}

// A signed request whose query and headers must never reach a log event.
HttpRequest signed_request(HttpMethod method) {
    HttpRequest request;
    request.url = "https://api.example.com/v3/order?symbol=BTCUSDT&timestamp=1700000000000&signature=c0ffee";
    request.method = method;
    request.with_header("X-API-KEY", "secret-key-value");
    if (method != HttpMethod::Get) request.body = "quantity=1";
    return request;
}

struct ThrottleCase {
    std::string name{};
    HttpMethod method = HttpMethod::Get;
    double jitter = 0.5;
    std::vector<Result<HttpResponse>> outcomes{};  // one per send, in order
    std::vector<Duration> sleeps{};
    std::vector<CapturedEvent> events{};
    RetryPolicy policy{};
};

TEST(Throttle, RetriesAsThePolicySays) {
    const auto timeout = fail(ExchangeError::timeout());
    const auto network = fail(ExchangeError::network("connection reset"));
    const auto limited = fail(ExchangeError::rate_limited(std::nullopt));
    const std::vector<ThrottleCase> cases = {
        {.name = "GET timing out four times uses three jittered backoffs",
         .jitter = 0.999999,
         .outcomes = {timeout, timeout, timeout, timeout},
         .sleeps = {ms(249), ms(499), ms(999)},
         .events = {retrying(0, 249, false), retrying(1, 499, false), retrying(2, 999, false), exhausted(3)}},
        {.name = "GET timing out once then succeeding hides the timeout",
         .outcomes = {timeout, kOk},
         .sleeps = {ms(125)},
         .events = {retrying(0, 125, false)}},
        {.name = "GET retries Network and RateLimited failures too",
         .jitter = 1.0,
         .outcomes = {network, limited, kOk},
         .sleeps = {ms(250), ms(500)},
         .events = {retrying(0, 250, false), retrying(1, 500, false)}},
        {.name = "POST losing its connection is not repeated",
         .method = HttpMethod::Post,
         .outcomes = {network},
         .events = {not_repeating("Post")}},
        {.name = "PUT timing out is not repeated",
         .method = HttpMethod::Put,
         .outcomes = {timeout},
         .events = {not_repeating("Put")}},
        {.name = "PATCH rate-limited by error is not repeated",
         .method = HttpMethod::Patch,
         .outcomes = {limited},
         .events = {not_repeating("Patch")}},
        {.name = "DELETE timing out after a 429 retry is not repeated",
         .method = HttpMethod::Delete,
         .outcomes = {too_many(429, "0"), timeout},
         .sleeps = {ms(0)},
         .events = {cooling_off(0), retrying(0, 0, true), not_repeating("Delete")}},
        {.name = "other failures are returned at once, for GET too",
         .outcomes = {fail(ExchangeError::deserialization("bad"))}},
        {.name = "NotConnected is not transient",
         .outcomes = {fail(ExchangeError::not_connected())}},
        {.name = "500 is the caller's business", .outcomes = {http_reply(500, "oops")}},
        {.name = "400 is the caller's business", .method = HttpMethod::Post, .outcomes = {http_reply(400, "{}")}},
        {.name = "POST answered 429 with Retry-After 2 waits 2 s and sends again",
         .method = HttpMethod::Post,
         .outcomes = {too_many(429, "2"), kOk},
         .sleeps = {ms(2000)},
         .events = {cooling_off(2000), retrying(0, 2000, true)}},
        {.name = "429 without Retry-After waits exactly 1 s, whatever the jitter",
         .jitter = 0.0,
         .outcomes = {too_many(429), kOk},
         .sleeps = {ms(1000)},
         .events = {cooling_off(1000), retrying(0, 1000, true)}},
        {.name = "429 with an unusable Retry-After waits 1 s",
         .outcomes = {too_many(429, "Wed, 21 Oct 2015 07:28:00 GMT"), kOk},
         .sleeps = {ms(1000)},
         .events = {cooling_off(1000), retrying(0, 1000, true)}},
        {.name = "a fractional advised wait is slept to the nanosecond",
         .outcomes = {too_many(429, "0.0015"), kOk},
         .sleeps = {Duration{0, 1'500'000}},
         .events = {cooling_off(1), retrying(0, 1, true)}},
        {.name = "418 to all four attempts returns the fourth reply",
         .method = HttpMethod::Delete,
         .outcomes = {too_many(418), too_many(418), too_many(418), too_many(418)},
         .sleeps = {ms(1000), ms(1000), ms(1000)},
         .events = {cooling_off(1000), retrying(0, 1000, true), cooling_off(1000), retrying(1, 1000, true),
                    cooling_off(1000), retrying(2, 1000, true), cooling_off(1000), exhausted(3)}},
        {.name = "both kinds of retry draw on one counter",
         .jitter = 1.0,
         .outcomes = {timeout, too_many(429, "0.5"), timeout, timeout},
         .sleeps = {ms(250), ms(500), ms(1000)},
         .events = {retrying(0, 250, false), cooling_off(500), retrying(1, 500, true), retrying(2, 1000, false),
                    exhausted(3)}},
        {.name = "an advised wait of max_delay_ms is slept",
         .method = HttpMethod::Post,
         .outcomes = {too_many(429, "8"), kOk},
         .sleeps = {ms(8000)},
         .events = {cooling_off(8000), retrying(0, 8000, true)}},
        {.name = "an advised wait beyond max_delay_ms returns the reply at once",
         .method = HttpMethod::Post,
         .outcomes = {too_many(429, "8.001")},
         .events = {cooling_off(8001)}},
        {.name = "a day-long ban returns the 418 at once",
         .outcomes = {too_many(418, "86400")},
         .events = {cooling_off(86'400'000)}},
        {.name = "the advised wait is never bounded by the backoff cap, only by max_delay_ms",
         .outcomes = {too_many(429, "3"), kOk},
         .sleeps = {ms(3000)},
         .events = {cooling_off(3000), retrying(0, 3000, true)},
         .policy = {.base_delay_ms = 1, .max_delay_ms = 5000, .max_retries = 1}},
        {.name = "no retries allowed",
         .outcomes = {timeout},
         .events = {exhausted(0)},
         .policy = {.base_delay_ms = 250, .max_delay_ms = 8000, .max_retries = 0}},
        {.name = "jitter 0 gives a 0 ms delay that is still slept",
         .jitter = 0.0,
         .outcomes = {timeout, kOk},
         .sleeps = {ms(0)},
         .events = {retrying(0, 0, false)}},
        {.name = "jitter above 1 counts as 1",
         .jitter = 7.5,
         .outcomes = {timeout, kOk},
         .sleeps = {ms(250)},
         .events = {retrying(0, 250, false)}},
        {.name = "jitter below 0 counts as 0",
         .jitter = -0.5,
         .outcomes = {timeout, kOk},
         .sleeps = {ms(0)},
         .events = {retrying(0, 0, false)}},
        {.name = "backoff is capped by max_delay_ms before jitter",
         .jitter = 1.0,
         .outcomes = {timeout, timeout, timeout, kOk},
         .sleeps = {ms(250), ms(300), ms(300)},
         .events = {retrying(0, 250, false), retrying(1, 300, false), retrying(2, 300, false)},
         .policy = {.base_delay_ms = 250, .max_delay_ms = 300, .max_retries = 3}},
    };

    for (const ThrottleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpRequest request = signed_request(c.method);
        testing::ScriptedTransport script;
        for (const auto& outcome : c.outcomes) {
            if (outcome) {
                script.expect(request, *outcome);
            } else {
                script.expect(request, outcome.error());
            }
        }
        std::vector<Duration> sleeps;
        testing::LogCapture logs;
        Throttle throttle(script.transport(), c.policy, [&](Duration d) { sleeps.push_back(d); },
                          [&] { return c.jitter; });

        const Result<HttpResponse> outcome = throttle.send(request);

        EXPECT_EQ(outcome_text(outcome), outcome_text(c.outcomes.back()));
        EXPECT_EQ(script.pending(), 0u);
        EXPECT_EQ(sleeps, c.sleeps);
        EXPECT_EQ(logs.events(), c.events);
    }
}

// Attempt n of a request made afresh each time: its URL names n.
HttpRequest numbered(HttpMethod method, int n) {
    HttpRequest request = signed_request(method);
    request.url += fmt::format("&attempt={}", n);
    return request;
}

TEST(Throttle, MakesEveryAttemptAfreshWhenGivenAFactory) {
    const auto timeout = fail(ExchangeError::timeout());
    const ExchangeError unusable_key = ExchangeError::invalid_credentials("api secret must be valid base64");
    struct Case {
        std::string name;
        HttpMethod method;
        std::vector<Result<HttpResponse>> outcomes;  // of the attempts sent
        std::optional<int> factory_fails_at;         // the attempt whose making fails
        Result<HttpResponse> expected;
        std::vector<CapturedEvent> events;
    };
    const std::vector<Case> cases = {
        {"a GET repeated after a timeout and a 429 sends three fresh requests", HttpMethod::Get,
         {timeout, too_many(429, "0"), kOk}, std::nullopt, kOk,
         {retrying(0, 250, false), cooling_off(0), retrying(1, 0, true)}},
        {"a POST losing its connection is made and sent once", HttpMethod::Post,
         {fail(ExchangeError::network("reset"))}, std::nullopt, fail(ExchangeError::network("reset")),
         {not_repeating("Post")}},
        {"a failure to make the first attempt sends nothing", HttpMethod::Get, {}, 1, fail(unusable_key), {}},
        {"a failure to make a repeat ends the call with it", HttpMethod::Delete, {too_many(418, "0")}, 2,
         fail(unusable_key), {cooling_off(0), retrying(0, 0, true)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScriptedTransport script;
        for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
            const HttpRequest expected = numbered(c.method, static_cast<int>(i) + 1);
            if (c.outcomes[i]) {
                script.expect(expected, *c.outcomes[i]);
            } else {
                script.expect(expected, c.outcomes[i].error());
            }
        }
        testing::LogCapture logs;
        Throttle throttle(script.transport(), RetryPolicy{}, [](Duration) {}, [] { return 1.0; });
        int made = 0;
        const Result<HttpResponse> outcome = throttle.send_fresh([&]() -> Result<HttpRequest> {
            ++made;
            if (made == c.factory_fails_at) return fail(unusable_key);
            return numbered(c.method, made);
        });
        EXPECT_EQ(outcome_text(outcome), outcome_text(c.expected));
        EXPECT_EQ(script.pending(), 0u);
        EXPECT_EQ(logs.events(), c.events);
    }
}

TEST(Transport, SendFreshMakesTheRequestOnceByDefault) {
    testing::ScriptedTransport script;
    script.expect(numbered(HttpMethod::Get, 1), too_many(429, "0"));
    const auto transport = script.transport();
    int made = 0;
    auto make = [&]() -> Result<HttpRequest> { return numbered(HttpMethod::Get, ++made); };
    // A transport that does not repeat sends what it made, 429 or not.
    EXPECT_EQ(outcome_text(transport->send_fresh(make)), outcome_text(too_many(429, "0")));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(outcome_text(transport->send_fresh([]() -> Result<HttpRequest> {
                  return fail(ExchangeError::invalid_credentials("signed endpoint requires credentials"));
              })),
              outcome_text(fail(ExchangeError::invalid_credentials("signed endpoint requires credentials"))));
}

// Whether a thread other than the caller can take `mutex` now (no thread
// may try a std::mutex it holds itself).
bool free_elsewhere(std::mutex& mutex) {
    bool free = false;
    std::thread([&] {
        if (mutex.try_lock()) {
            free = true;
            mutex.unlock();
        }
    }).join();
    return free;
}

// Answers with the given outcomes in turn, noting at each send whether the
// order is held.
class OrderProbe final : public Transport {
public:
    OrderProbe(std::function<void(std::string_view)> note, std::vector<Result<HttpResponse>> outcomes)
        : note_(std::move(note)), outcomes_(std::move(outcomes)) {}
    Result<HttpResponse> send(const HttpRequest&) override {
        note_("send");
        return outcomes_.at(sent_++);
    }

private:
    std::function<void(std::string_view)> note_;
    std::vector<Result<HttpResponse>> outcomes_;
    std::size_t sent_ = 0;
};

TEST(Transport, SendOrderIsHeldFromEachMakingUntilItsSendReturnsNeverThroughAWait) {
    const auto timeout = fail(ExchangeError::timeout());
    struct Case {
        std::string name;
        bool throttled;
        HttpMethod method;
        std::vector<Result<HttpResponse>> outcomes;
        std::optional<int> factory_fails_at;
        std::vector<std::string> trace;
    };
    const std::vector<Case> cases = {
        {"a GET repeated after a timeout and a 429", true, HttpMethod::Get, {timeout, too_many(429, "0"), kOk},
         std::nullopt,
         {"make: held", "send: held", "wait: free", "make: held", "send: held", "wait: free", "make: held",
          "send: held", "returned: free"}},
        {"a POST waiting out a 429", true, HttpMethod::Post, {too_many(429, "0"), kOk}, std::nullopt,
         {"make: held", "send: held", "wait: free", "make: held", "send: held", "returned: free"}},
        {"a repeat that cannot be made", true, HttpMethod::Get, {timeout}, 2,
         {"make: held", "send: held", "wait: free", "make: held", "returned: free"}},
        {"a transport that does not repeat", false, HttpMethod::Get, {too_many(429, "0")}, std::nullopt,
         {"make: held", "send: held", "returned: free"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex order;
        std::vector<std::string> trace;
        const auto note = [&](std::string_view step) {
            trace.push_back(fmt::format("{}: {}", step, free_elsewhere(order) ? "free" : "held"));
        };
        std::unique_ptr<Transport> transport = std::make_unique<OrderProbe>(note, c.outcomes);
        if (c.throttled) {
            transport = std::make_unique<Throttle>(std::move(transport), RetryPolicy{},
                                                   [&](Duration) { note("wait"); }, [] { return 0.0; });
        }
        int made = 0;
        (void)transport->send_fresh(
            [&]() -> Result<HttpRequest> {
                note("make");
                if (++made == c.factory_fails_at) return fail(ExchangeError::invalid_credentials("unusable"));
                return numbered(c.method, made);
            },
            &order);
        note("returned");
        EXPECT_EQ(trace, c.trace);
    }
}

TEST(Throttle, KeepsNoStateBetweenCalls) {
    const HttpRequest request = signed_request(HttpMethod::Get);
    testing::ScriptedTransport script;
    script.expect(request, ExchangeError::timeout()).expect(request, ExchangeError::timeout());
    script.expect(request, ExchangeError::timeout()).expect(request, kOk);
    testing::LogCapture logs;
    Throttle throttle(script.transport(), RetryPolicy{.base_delay_ms = 10, .max_delay_ms = 100, .max_retries = 1},
                      [](Duration) {}, [] { return 1.0; });

    EXPECT_FALSE(throttle.send(request).has_value());
    // A second call starts again at attempt 0 with the full budget.
    EXPECT_TRUE(throttle.send(request).has_value());
    EXPECT_EQ(logs.events(), (std::vector<CapturedEvent>{retrying(0, 10, false), exhausted(1),
                                                         retrying(0, 10, false)}));
}

TEST(Throttle, BackoffArithmeticSaturates) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        RetryPolicy policy;
        std::uint32_t attempt;
        double jitter;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        {{250, 8000, 3}, 0, 1.0, 250},
        {{250, 8000, 3}, 2, 0.999999, 999},
        {{250, 8000, 3}, 5, 1.0, 8000},
        {{250, 8000, 3}, 63, 1.0, 8000},
        {{250, 8000, 3}, 64, 1.0, 8000},
        {{250, 8000, 3}, 4'000'000'000u, 0.5, 4000},
        {{0, 8000, 3}, 70, 1.0, 0},
        {{kMax / 2, kMax, 3}, 2, 1.0, kMax},
        {{1, kMax, 3}, 64, 1.0, kMax},
        {{1, kMax, 3}, 63, 0.5, std::uint64_t{1} << 62},
        {{250, 8000, 3}, 0, std::nan(""), 0},
        {{250, 8000, 3}, 0, std::numeric_limits<double>::infinity(), 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "base " << c.policy.base_delay_ms << " attempt " << c.attempt
                                          << " jitter " << c.jitter);
        EXPECT_EQ(backoff_delay_ms(c.policy, c.attempt, c.jitter), c.expected);
    }
}

TEST(Throttle, DefaultJitterStaysInRangeAndVaries) {
    std::set<double> seen;
    for (int i = 0; i < 1000; ++i) {
        const double j = random_jitter();
        ASSERT_GE(j, 0.0);
        ASSERT_LT(j, 1.0);
        seen.insert(j);
    }
    EXPECT_GT(seen.size(), 900u);
}

TEST(Throttle, DefaultsPassASuccessThrough) {
    const HttpRequest request = signed_request(HttpMethod::Get);
    testing::ScriptedTransport script;
    script.expect(request, too_many(429, "0")).expect(request, kOk);
    Throttle throttle(script.transport(), RetryPolicy{});
    sleep_for(Duration{0, 1});
    EXPECT_EQ(outcome_text(throttle.send(request)), outcome_text(kOk));
}

}  // namespace
}  // namespace tolvan
