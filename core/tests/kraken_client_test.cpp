// The Kraken client's request paths on both wires: signing (against Kraken's
// published example and signatures computed independently with Python's
// hmac and hashlib), request layouts, nonces, routing and the reading of
// both reply envelopes, all through the scripted transport.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "exchanges/helpers.hpp"
#include "exchanges/kraken/client.hpp"
#include "support/fakes.hpp"
#include "throttle.hpp"

namespace tolvan {
namespace {

using kraken::KrakenClient;
using kraken::Params;
using testing::FixedClock;
using testing::http_reply;
using testing::http_request;
using testing::ScriptedTransport;

// Kraken's spot signing example ("Spot REST Authentication").
constexpr std::string_view kSpotExampleSecret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";
constexpr std::uint64_t kSpotExampleNonce = 1616492376594;
// The Futures guide's inputs (postData symbol=fi_xbtusd_180615, nonce
// 1415957147987); it publishes no Authent, so ours are computed independently.
constexpr std::string_view kFuturesSecret =
    "7zxMEF5p/Z8l2p2U7Ghv6x14Af+Fx+92tPgUdVQ748FOIrEoT9bgT+bTRfXc5pz8na+hL/QdrCVG7bh9KpT0eMTm";
constexpr std::uint64_t kFuturesExampleNonce = 1415957147987;
constexpr std::uint64_t kNow = 1700000000000;
constexpr std::string_view kForm = "application/x-www-form-urlencoded";
// At kNow under kFuturesSecret (independently computed): a spot BalanceEx
// without parameters and a Futures openpositions GET.
constexpr std::string_view kBalanceSign =
    "8DBEh7CnJYITQGW2vZm148guvLryZqNn8An5ixzTSLZuWx+dURpKU/I1hE+DszIWRv6lyrzLn+9x4K1T6wmzrA==";
constexpr std::string_view kOpenPositionsAuthent =
    "nO85ZXSCVcEv3ffm6UTb0kdjlS0UXc2At9pmM21OdvyXTkMTaey/QfifM7sS+sECKoyzT1WNUTURD4TZ84s1RA==";

ConnectOptions options_for(MarketKind market, bool testnet = false,
                           PositionMode mode = PositionMode::OneWay) {
    ConnectOptions options;
    options.market = market;
    options.testnet = testnet;
    options.position_mode = mode;
    return options;
}

HttpRequest spot_signed(std::string path, std::string_view sign, std::string body,
                        std::string_view content_type = kForm) {
    return http_request(HttpMethod::Post, "https://api.kraken.com" + path,
                {{"API-Key", "key"}, {"API-Sign", std::string(sign)}, {"Content-Type", std::string(content_type)}},
                std::move(body));
}

HttpRequest futures_signed(HttpMethod method, std::string path_and_query, std::uint64_t nonce,
                           std::string_view authent, std::optional<std::string> body = std::nullopt) {
    std::vector<Header> headers = {{"APIKey", "key"}, {"Nonce", fmt::format("{}", nonce)},
                                   {"Authent", std::string(authent)}};
    if (body) headers.emplace_back("Content-Type", kForm);
    return http_request(method, "https://futures.kraken.com" + path_and_query, std::move(headers), std::move(body));
}

class KrakenClientTest : public ::testing::Test {
protected:
    std::unique_ptr<KrakenClient> make(MarketKind market, std::optional<std::string_view> secret = kFuturesSecret,
                                       bool testnet = false) {
        std::optional<Credentials> credentials;
        if (secret) credentials = Credentials{SecretText("key"), SecretText(*secret), {}, {}};
        return std::make_unique<KrakenClient>(script.transport(), options_for(market, testnet),
                                              std::move(credentials), clock.clock(), WsWaitClock::steady(),
                                              std::make_shared<kraken::NonceSequence>());
    }

    ScriptedTransport script;
    FixedClock clock{kNow};
};

TEST_F(KrakenClientTest, PublishedSpotSigningExampleReproducesByteForByte) {
    clock.set(kSpotExampleNonce);
    script.expect(spot_signed("/0/private/AddOrder",
                              "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ==",
                              "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25"),
                  http_reply(200, R"({"error":[],"result":{"txid":["O1"]}})"));
    auto client = make(MarketKind::Spot, kSpotExampleSecret);
    const Params pairs = {
        {"ordertype", "limit"}, {"pair", "XBTUSD"}, {"price", "37500"}, {"type", "buy"}, {"volume", "1.25"}};
    EXPECT_EQ(client->spot_signed_request("/0/private/AddOrder", pairs), json::parse(R"({"txid":["O1"]})").value());
}

TEST_F(KrakenClientTest, FuturesAuthentMatchesTheIndependentComputation) {
    clock.set(kFuturesExampleNonce);
    script.expect(
        futures_signed(HttpMethod::Get, "/derivatives/api/v3/orderbook?symbol=fi_xbtusd_180615", kFuturesExampleNonce,
                       "JHLjN8OUDYaXjHRGT0z4nUvJorORrXoL9omot4BK5ihtp6jKHPHfzX9MrpVjqAgKqGJejoO3gySwoVCMJQlx/Q=="),
        http_reply(200, R"({"result":"success"})"));
    auto client = make(MarketKind::UsdMFutures);
    EXPECT_EQ(client->futures_signed_request(HttpMethod::Get, "/derivatives/api/v3/orderbook",
                                             {{"symbol", "fi_xbtusd_180615"}}),
              json::parse(R"({"result":"success"})").value());
}

TEST_F(KrakenClientTest, RequestLayoutsFollowEachWire) {
    // Signatures from Python's hmac/hashlib over the texts shown, at kNow.
    struct Case {
        std::string name;
        MarketKind market;
        std::function<Result<json::Value>(KrakenClient&)> call;
        HttpRequest expected;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"spot without parameters: the body is the nonce alone", MarketKind::Spot,
         [](KrakenClient& c) { return c.spot_signed_request("/0/private/BalanceEx", {}); },
         spot_signed("/0/private/BalanceEx", kBalanceSign, "nonce=1700000000000"),
         R"({"error":[],"result":{}})"},
        {"spot pairs follow the nonce in the given order", MarketKind::Spot,
         [](KrakenClient& c) { return c.spot_signed_request("/0/private/AddOrder", {{"pair", "XBTUSD"}, {"type", "buy"}}); },
         spot_signed("/0/private/AddOrder",
                     "Bpan1vBZQDWYmSBx0pSejrIMUzeuVHP73W4VybSG5y79b9S/fsRWKxOmM1Vp67/Ld1B9nkWxhNE41F3Un4UQFQ==",
                     "nonce=1700000000000&pair=XBTUSD&type=buy"),
         R"({"error":[],"result":{}})"},
        {"spot values are percent-encoded and signed as sent", MarketKind::Spot,
         [](KrakenClient& c) { return c.spot_signed_request("/0/private/AddOrder", {{"cl_ord_id", "a&b=c d\xc3\xa9"}}); },
         spot_signed("/0/private/AddOrder",
                     "rqRBhS807yJtglJIaKIub1pcxy3imDhqz/AoDhC5Al1z+w2WIHcazIBYDPlWYLSlF9Yt+2HKtWBoxju0eHLTYw==",
                     "nonce=1700000000000&cl_ord_id=a%26b%3Dc%20d%C3%A9"),
         R"({"error":[],"result":{}})"},
        {"spot JSON: the nonce a member of the object, signed over the text sent", MarketKind::Spot,
         [](KrakenClient& c) {
             json::Object body;
             body.set("orders", json::array({"OA", "O\"B"}));
             return c.spot_json_request("/0/private/CancelOrderBatch", body);
         },
         spot_signed("/0/private/CancelOrderBatch",
                     "lKtSdav3VJs5LLf09da2drOYf6f4zWmWjWuoiUf/5cU0ry1J+5Djvj4gDGIybhU5PgmARLjwBtOGfwMGDJUv/Q==",
                     R"({"nonce":1700000000000,"orders":["OA","O\"B"]})", "application/json"),
         R"({"error":[],"result":{}})"},
        {"spot public GET: the query after \"?\", no headers", MarketKind::Spot,
         [](KrakenClient& c) { return c.public_get("/0/public/Ticker", "pair=XBTUSD"); },
         http_request(HttpMethod::Get, "https://api.kraken.com/0/public/Ticker?pair=XBTUSD"), R"({"error":[],"result":{}})"},
        {"futures GET without parameters: no \"?\", no body", MarketKind::UsdMFutures,
         [](KrakenClient& c) { return c.futures_signed_request(HttpMethod::Get, "/derivatives/api/v3/openpositions", {}); },
         futures_signed(HttpMethod::Get, "/derivatives/api/v3/openpositions", kNow, kOpenPositionsAuthent),
         R"({"result":"success"})"},
        {"futures POST: postData is the body, Content-Type last", MarketKind::UsdMFutures,
         [](KrakenClient& c) {
             return c.futures_signed_request(HttpMethod::Post, "/derivatives/api/v3/cancelorder", {{"order_id", "X"}});
         },
         futures_signed(HttpMethod::Post, "/derivatives/api/v3/cancelorder", kNow,
                        "oELQHp+zzWYu3GWPeRNL1ttW++WOeGyfQlGC23ZX6V4f9bN7QPQiS0gzPRFltUqWRnyw9/kf7M2Jdhpbn2vOHA==",
                        "order_id=X"),
         R"({"result":"success"})"},
        {"futures PUT: both pairs in the body, in order", MarketKind::UsdMFutures,
         [](KrakenClient& c) {
             return c.futures_signed_request(HttpMethod::Put, "/derivatives/api/v3/leveragepreferences",
                                             {{"symbol", "PF_XBTUSD"}, {"maxLeverage", "5"}});
         },
         futures_signed(HttpMethod::Put, "/derivatives/api/v3/leveragepreferences", kNow,
                        "l7mgSaKNFgHqB0uhzXSGS8dhMiRayD9tJTBWXHKGLX07zOAPIk0UGRlrwfaylKGjWy0atJiGxG9NOJY4lgTbzw==",
                        "symbol=PF_XBTUSD&maxLeverage=5"),
         R"({"result":"success"})"},
        {"futures POST without parameters: an empty body", MarketKind::UsdMFutures,
         [](KrakenClient& c) { return c.futures_signed_request(HttpMethod::Post, "/derivatives/api/v3/sendorder", {}); },
         futures_signed(HttpMethod::Post, "/derivatives/api/v3/sendorder", kNow,
                        "SOhkWURQXmqIsqCZsgyGjoN/4yxoEXyYjqAiXu9c8KiOY6efA8cZCAITaQnekyyzZ/DmJe2cuYgqyOoj29EZBA==", ""),
         R"({"result":"success"})"},
        {"futures public GET without a query: no \"?\"", MarketKind::UsdMFutures,
         [](KrakenClient& c) { return c.futures_public_get("/derivatives/api/v3/tickers", ""); },
         http_request(HttpMethod::Get, "https://futures.kraken.com/derivatives/api/v3/tickers"), R"({"result":"success"})"},
        {"futures public GET with a query", MarketKind::UsdMFutures,
         [](KrakenClient& c) { return c.futures_public_get("/derivatives/api/v3/orderbook", "symbol=PF_XBTUSD"); },
         http_request(HttpMethod::Get, "https://futures.kraken.com/derivatives/api/v3/orderbook?symbol=PF_XBTUSD"),
         R"({"result":"success"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.expect(c.expected, http_reply(200, c.reply));
        auto client = make(c.market);
        auto got = c.call(*client);
        ASSERT_TRUE(got.has_value()) << got.error().to_string();
        // Spot hands back "result", Futures the whole reply.
        const json::Value whole = json::parse(c.reply).value();
        EXPECT_EQ(*got, c.market == MarketKind::Spot ? whole["result"] : whole);
    }
}

TEST_F(KrakenClientTest, NoncesRiseStrictlyAcrossEveryPath) {
    auto client = make(MarketKind::Spot);
    struct Step {
        std::string name;
        std::uint64_t clock;
        std::uint64_t nonce;
    };
    const Step steps[] = {
        {"the clock reading", kNow, kNow},
        {"the same millisecond: one more", kNow, kNow + 1},
        {"and again", kNow, kNow + 2},
        {"the clock gone back: still one more", kNow - 5000, kNow + 3},
        {"the clock ahead again: its reading", kNow + 10, kNow + 10},
        {"a zero clock: one more", 0, kNow + 11},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clock.set(s.clock);
        EXPECT_EQ(client->take_nonce(), s.nonce);
    }
}

TEST_F(KrakenClientTest, ARefusedRequestTakesANonceOnlyOnceItIsSigned) {
    // No credentials: refused before any nonce, so the next is the clock's.
    auto keyless = make(MarketKind::Spot, std::nullopt);
    EXPECT_EQ(keyless->spot_signed_request("/0/private/BalanceEx", {}),
              fail(ExchangeError::invalid_credentials("signed endpoint requires credentials")));
    EXPECT_EQ(make(MarketKind::UsdMFutures, std::nullopt)->futures_signed_request(HttpMethod::Get, "/p", {}),
              fail(ExchangeError::invalid_credentials("signed endpoint requires credentials")));
    EXPECT_EQ(keyless->take_nonce(), kNow);
    // A secret that is not base64 fails signing after the nonce was taken.
    for (MarketKind market : {MarketKind::Spot, MarketKind::UsdMFutures}) {
        SCOPED_TRACE(variant_name(market));
        auto bad = make(market, "not base64!");
        const auto refused = market == MarketKind::Spot
                                 ? bad->spot_signed_request("/0/private/BalanceEx", {})
                                 : bad->futures_signed_request(HttpMethod::Get, "/derivatives/api/v3/accounts", {});
        EXPECT_EQ(refused, fail(ExchangeError::invalid_credentials("api secret must be valid base64")));
        EXPECT_EQ(bad->take_nonce(), kNow + 1);
    }
    EXPECT_TRUE(script.received().empty());
}

TEST_F(KrakenClientTest, TwoThreadsOnOneClientGetDistinctRisingNonces) {
    auto client = make(MarketKind::Spot);
    constexpr int kEach = 2000;
    std::vector<std::uint64_t> first;
    std::vector<std::uint64_t> second;
    auto take = [&](std::vector<std::uint64_t>& out) {
        for (int i = 0; i < kEach; ++i) out.push_back(client->take_nonce());
    };
    std::thread a(take, std::ref(first));
    std::thread b(take, std::ref(second));
    a.join();
    b.join();
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()) &&
                std::adjacent_find(first.begin(), first.end()) == first.end());
    EXPECT_TRUE(std::is_sorted(second.begin(), second.end()) &&
                std::adjacent_find(second.begin(), second.end()) == second.end());
    std::vector<std::uint64_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a nonce was issued twice";
    EXPECT_EQ(all.back(), kNow + 2 * kEach - 1);
}

// A key no other client in this process has used: the nonces of a key run
// on for the life of the process.
std::string fresh_key() {
    static std::atomic<int> keys{0};
    return fmt::format("shared-key-{}", keys++);
}

// A client of `key` made on the process's nonce sequences, as callers make
// them, sending through `transport`.
std::unique_ptr<KrakenClient> keyed_client(MarketKind market, const std::string& key, const FixedClock& clock,
                                           std::unique_ptr<Transport> transport) {
    return std::make_unique<KrakenClient>(std::move(transport), options_for(market),
                                          Credentials{SecretText(key), SecretText(kFuturesSecret), {}, {}},
                                          clock.clock());
}

// The same, answering every request with `reply` and keeping it in `sent`.
std::unique_ptr<KrakenClient> keyed_client(MarketKind market, const std::string& key, const FixedClock& clock,
                                           std::string_view reply, std::shared_ptr<std::vector<HttpRequest>> sent) {
    return keyed_client(market, key, clock,
                        std::make_unique<testing::AnsweringTransport>(std::string(reply), std::move(sent)));
}

std::uint64_t number(std::string_view digits) {
    std::uint64_t value = 0;
    EXPECT_TRUE(std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc{}) << digits;
    return value;
}

// Kraken's two nonce-counting APIs: a signed request on each, and where its
// nonce travels.
struct NonceApiCase {
    std::string_view name;
    MarketKind market;
    std::string_view reply;
    std::function<Result<json::Value>(KrakenClient&)> call;
    std::function<std::uint64_t(const HttpRequest&)> nonce;
};

const std::vector<NonceApiCase>& nonce_apis() {
    static const std::vector<NonceApiCase> apis = {
        {"spot", MarketKind::Spot, R"({"error":[],"result":{}})",
         [](KrakenClient& c) { return c.spot_signed_request("/0/private/BalanceEx", {}); },
         [](const HttpRequest& r) { return number(std::string_view(*r.body).substr(std::string_view("nonce=").size())); }},
        {"futures", MarketKind::UsdMFutures, R"({"result":"success"})",
         [](KrakenClient& c) { return c.futures_signed_request(HttpMethod::Get, "/derivatives/api/v3/accounts", {}); },
         [](const HttpRequest& r) {
             for (const Header& header : r.headers) {
                 if (header.first == "Nonce") return number(header.second);
             }
             return std::uint64_t{0};
         }},
    };
    return apis;
}

TEST(KrakenNonces, ClientsOfOneKeyRiseTogetherAndAnotherKeyKeepsItsOwn) {
    // The first client signs a burst within one millisecond before the
    // second signs; then they take turns as the clock moves and stands still.
    // The other key's client signs in the middle of it all.
    struct Step {
        std::size_t client;  // 0 and 1: the shared key; 2: another key
        std::uint64_t advance_ms;
    };
    const Step steps[] = {{0, 0}, {0, 0}, {0, 0}, {1, 0}, {2, 0}, {0, 0}, {1, 1}, {1, 0}, {0, 0}, {1, 5}};
    for (const NonceApiCase& api : nonce_apis()) {
        SCOPED_TRACE(api.name);
        FixedClock clock{kNow};
        const std::string shared = fresh_key();
        auto shared_sent = std::make_shared<std::vector<HttpRequest>>();
        auto other_sent = std::make_shared<std::vector<HttpRequest>>();
        // All three made at one instant, before any signs.
        std::unique_ptr<KrakenClient> clients[] = {
            keyed_client(api.market, shared, clock, api.reply, shared_sent),
            keyed_client(api.market, shared, clock, api.reply, shared_sent),
            keyed_client(api.market, fresh_key(), clock, api.reply, other_sent),
        };
        for (const Step& step : steps) {
            clock.advance(step.advance_ms);
            ASSERT_TRUE(api.call(*clients[step.client]).has_value());
        }
        std::vector<std::uint64_t> shared_nonces;
        for (const HttpRequest& request : *shared_sent) shared_nonces.push_back(api.nonce(request));
        EXPECT_EQ(std::adjacent_find(shared_nonces.begin(), shared_nonces.end(),
                                     [](std::uint64_t a, std::uint64_t b) { return b <= a; }),
                  shared_nonces.end())
            << fmt::format("not strictly rising in the order signed: {}", fmt::join(shared_nonces, ", "));
        ASSERT_EQ(other_sent->size(), 1u);
        EXPECT_EQ(api.nonce(other_sent->front()), kNow) << "the other key takes the clock's reading";
    }
}

TEST(KrakenNonces, ClientsOfOneKeyOnTwoThreadsNeverShareANonce) {
    FixedClock clock{kNow};
    const std::string key = fresh_key();
    constexpr int kEach = 2000;
    std::vector<std::uint64_t> taken[2];
    std::vector<std::thread> threads;
    for (std::vector<std::uint64_t>& out : taken) {
        threads.emplace_back([&clock, &key, &out] {
            auto client = keyed_client(MarketKind::Spot, key, clock, "", std::make_shared<std::vector<HttpRequest>>());
            for (int i = 0; i < kEach; ++i) out.push_back(client->take_nonce());
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<std::uint64_t> all;
    for (const std::vector<std::uint64_t>& out : taken) {
        EXPECT_TRUE(std::adjacent_find(out.begin(), out.end(), std::greater_equal<>()) == out.end());
        all.insert(all.end(), out.begin(), out.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a nonce was issued twice";
}

// The nonces of the requests that reached any of its transports, in the
// order they arrived, from any thread.
struct Arrivals {
    std::mutex mutex;
    std::vector<std::uint64_t> nonces;
    std::atomic<std::uint64_t> highest{0};
};

// Records the nonce of each request as it arrives, and answers it; every
// seventh arrival is asked to wait (429, Retry-After 0), so that repeats,
// drawn afresh, run in among the other thread's requests. A slow one holds
// each request, yielding up to kPatience times, until a later nonce has
// arrived, as the wire could: where another thread can draw while a request
// is on its way, it overtakes it here nearly every time, not now and then.
class ArrivalTransport final : public Transport {
public:
    ArrivalTransport(std::shared_ptr<Arrivals> arrivals, const NonceApiCase& api, bool slow)
        : arrivals_(std::move(arrivals)), api_(api), slow_(slow) {}

    Result<HttpResponse> send(const HttpRequest& request) override {
        const std::uint64_t nonce = api_.nonce(request);
        for (int i = 0; slow_ && i < kPatience && arrivals_->highest.load() < nonce; ++i) std::this_thread::yield();
        const std::lock_guard lock(arrivals_->mutex);
        arrivals_->nonces.push_back(nonce);
        if (nonce > arrivals_->highest.load()) arrivals_->highest.store(nonce);
        if (arrivals_->nonces.size() % 7 == 0) return http_reply(429, "{}", {{"retry-after", "0"}});
        return http_reply(200, std::string(api_.reply));
    }

private:
    // Yields a slow request waits at most.
    static constexpr int kPatience = 30;

    std::shared_ptr<Arrivals> arrivals_;
    const NonceApiCase& api_;
    bool slow_;
};

TEST(KrakenNonces, RequestsOfOneKeyOnTwoThreadsArriveInNonceOrder) {
    constexpr int kEach = 2000;
    for (const NonceApiCase& api : nonce_apis()) {
        SCOPED_TRACE(api.name);
        FixedClock clock{kNow};
        const std::string key = fresh_key();
        auto arrivals = std::make_shared<Arrivals>();
        std::vector<std::unique_ptr<KrakenClient>> clients;
        for (const bool slow : {true, false}) {
            // The repeats wait no time and let the other thread run.
            auto throttle = std::make_unique<Throttle>(std::make_unique<ArrivalTransport>(arrivals, api, slow),
                                                       RetryPolicy{},
                                                       [](Duration) { std::this_thread::yield(); }, [] { return 0.0; });
            clients.push_back(keyed_client(api.market, key, clock, std::move(throttle)));
        }
        // Both start together, so that their requests run in among each other.
        std::latch start(static_cast<std::ptrdiff_t>(clients.size()));
        std::vector<std::thread> threads;
        for (const auto& client : clients) {
            threads.emplace_back([&api, &start, client = client.get()] {
                start.arrive_and_wait();
                for (int i = 0; i < kEach; ++i) (void)api.call(*client);
            });
        }
        for (std::thread& thread : threads) thread.join();
        const std::vector<std::uint64_t>& arrived = arrivals->nonces;
        ASSERT_GT(arrived.size(), std::size_t{2 * kEach}) << "every request and some repeats arrive";
        std::size_t below = 0;
        std::uint64_t highest = 0;
        for (const std::uint64_t nonce : arrived) {
            if (nonce <= highest) ++below;
            highest = std::max(highest, nonce);
        }
        EXPECT_EQ(below, 0u) << "requests that arrived with a nonce not above one already sent, of " << arrived.size();
    }
}

TEST_F(KrakenClientTest, OriginsFollowTheMarketAndRoutingRefusesTheRest) {
    struct Case {
        MarketKind market;
        bool testnet;
        std::string_view origin;
    };
    const Case cases[] = {
        {MarketKind::Spot, false, "https://api.kraken.com"},
        {MarketKind::Spot, true, "https://api.kraken.com"},
        {MarketKind::UsdMFutures, false, "https://futures.kraken.com"},
        {MarketKind::UsdMFutures, true, "https://futures.kraken.com"},
        {MarketKind::Margin, false, "https://api.kraken.com"},
        {MarketKind::CoinMFutures, false, "https://futures.kraken.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} testnet {}", variant_name(c.market), c.testnet));
        auto client = make(c.market, kFuturesSecret, c.testnet);
        EXPECT_EQ(client->base_url(), c.origin);
        EXPECT_EQ(client->name(), "kraken");
    }
    for (MarketKind market : {MarketKind::CoinMFutures, MarketKind::Margin}) {
        SCOPED_TRACE(variant_name(market));
        const auto refusal = check_market_routed("Kraken", market, {MarketKind::Spot, MarketKind::UsdMFutures});
        ASSERT_FALSE(refusal);
        // The routing refusal comes before the missing credentials.
        auto client = make(market, std::nullopt);
        EXPECT_EQ(client->spot_signed_request("/0/private/BalanceEx", {}).error(), refusal.error());
        EXPECT_EQ(client->public_get("/0/public/Ticker", "pair=XBTUSD").error(), refusal.error());
        EXPECT_EQ(client->futures_signed_request(HttpMethod::Get, "/derivatives/api/v3/accounts", {}).error(),
                  refusal.error());
        EXPECT_EQ(client->futures_public_get("/derivatives/api/v3/tickers", "").error(), refusal.error());
    }
    EXPECT_TRUE(script.received().empty());
}

TEST_F(KrakenClientTest, SpotRepliesReadByEnvelopeWhateverTheirStatus) {
    const std::string html = "<html>502 Bad Gateway</html>";
    const std::string long_text(250, 'x');
    struct Case {
        std::string name;
        HttpResponse reply;
        Result<json::Value> expected;
    };
    const std::vector<Case> cases = {
        {"a result object", http_reply(200, R"({"error":[],"result":{"a":1}})"), json::parse(R"({"a":1})").value()},
        {"a null result", http_reply(200, R"({"error":[],"result":null})"), json::Value()},
        {"no error member", http_reply(200, R"({"result":[1]})"), json::parse("[1]").value()},
        {"a first error that is no text", http_reply(200, R"({"error":[1],"result":2})"), json::Value(2)},
        {"an empty error and no result", http_reply(200, R"({"error":[]})"),
         fail(ExchangeError::deserialization(R"(missing result (body: {"error":[]}))"))},
        {"no result outside 2xx", http_reply(500, R"({"error":[]})"),
         fail(ExchangeError::venue("500", R"({"error":[]})"))},
        {"insufficient funds", http_reply(200, R"({"error":["EOrder:Insufficient funds"]})"),
         fail(ExchangeError::insufficient_balance())},
        {"an invalid key", http_reply(200, R"({"error":["EAPI:Invalid key"]})"),
         fail(ExchangeError::authentication_failed("EAPI:Invalid key"))},
        {"an invalid signature", http_reply(200, R"({"error":["EAPI:Invalid signature"]})"),
         fail(ExchangeError::authentication_failed("EAPI:Invalid signature"))},
        {"permission denied", http_reply(200, R"({"error":["EGeneral:Permission denied"]})"),
         fail(ExchangeError::authentication_failed("EGeneral:Permission denied"))},
        {"an invalid nonce", http_reply(200, R"({"error":["EAPI:Invalid nonce"]})"),
         fail(ExchangeError::authentication_failed("EAPI:Invalid nonce"))},
        {"a rate limit with Retry-After", http_reply(200, R"({"error":["EAPI:Rate limit exceeded"]})", {{"retry-after", "2"}}),
         fail(ExchangeError::rate_limited(Duration{2, 0}))},
        {"a rate limit without", http_reply(200, R"({"error":["EOrder:Rate limit exceeded"]})"),
         fail(ExchangeError::rate_limited(std::nullopt))},
        {"an unknown order", http_reply(200, R"({"error":["EOrder:Unknown order"]})"),
         fail(ExchangeError::not_found("EOrder:Unknown order"))},
        {"an unknown pair", http_reply(200, R"({"error":["EQuery:Unknown asset pair"]})"),
         fail(ExchangeError::invalid_symbol("EQuery:Unknown asset pair"))},
        {"any other text", http_reply(200, R"({"error":["EGeneral:Invalid arguments:ordertype"]})"),
         fail(ExchangeError::venue("kraken", "EGeneral:Invalid arguments:ordertype"))},
        {"only the first of two texts decides", http_reply(200, R"({"error":["EGeneral:Internal error","EOrder:Insufficient funds"]})"),
         fail(ExchangeError::venue("kraken", "EGeneral:Internal error"))},
        {"an error besides a result", http_reply(200, R"({"error":["EService:Unavailable"],"result":{}})"),
         fail(ExchangeError::venue("kraken", "EService:Unavailable"))},
        {"not JSON outside 2xx: the status and the body", http_reply(502, html), fail(ExchangeError::venue("502", html))},
        {"not JSON inside 2xx: the reader's text and the body cut", http_reply(200, long_text),
         fail(ExchangeError::deserialization(
             fmt::format("expected value at line 1 column 1 (body: {}...)", long_text.substr(0, 200))))},
    };
    auto client = make(MarketKind::Spot);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both spot senders read replies the same way.
        script.expect(http_request(HttpMethod::Get, "https://api.kraken.com/0/public/Time?x=1"), c.reply);
        EXPECT_EQ(client->public_get("/0/public/Time", "x=1"), c.expected);
        script.expect(spot_signed("/0/private/BalanceEx", kBalanceSign, "nonce=1700000000000"), c.reply);
        EXPECT_EQ(make(MarketKind::Spot)->spot_signed_request("/0/private/BalanceEx", {}), c.expected);
    }
    EXPECT_EQ(kraken::spot_error("EAPI:Invalid nonce"), ExchangeError::authentication_failed("EAPI:Invalid nonce"));
}

TEST_F(KrakenClientTest, FuturesRepliesReadByResultThenStatus) {
    const std::string html = "<html>502 Bad Gateway</html>";
    auto error_reply = [](std::string_view name) {
        return fmt::format(R"({{"result":"error","error":"{}","serverTime":"2016-02-25T09:45:53.818Z"}})", name);
    };
    struct Case {
        std::string name;
        HttpResponse reply;
        Result<json::Value> expected;
    };
    const std::vector<Case> cases = {
        {"success: the whole reply", http_reply(200, R"({"result":"success","x":1})"),
         json::parse(R"({"result":"success","x":1})").value()},
        {"no result member: the whole reply", http_reply(200, R"({"x":1})"), json::parse(R"({"x":1})").value()},
        {"notFound", http_reply(200, error_reply("notFound")), fail(ExchangeError::not_found("notFound"))},
        {"orderNotFound", http_reply(200, error_reply("orderNotFound")), fail(ExchangeError::not_found("orderNotFound"))},
        {"invalidUnit", http_reply(200, error_reply("invalidUnit")), fail(ExchangeError::invalid_symbol("invalidUnit"))},
        {"invalidArgument", http_reply(200, error_reply("invalidArgument")),
         fail(ExchangeError::invalid_symbol("invalidArgument"))},
        {"marketSuspended", http_reply(200, error_reply("marketSuspended")),
         fail(ExchangeError::invalid_symbol("marketSuspended"))},
        {"invalidAccount", http_reply(200, error_reply("invalidAccount")),
         fail(ExchangeError::authentication_failed("invalidAccount"))},
        {"authenticationError", http_reply(401, error_reply("authenticationError")),
         fail(ExchangeError::authentication_failed("authenticationError"))},
        {"apiLimitExceeded with Retry-After", http_reply(429, error_reply("apiLimitExceeded"), {{"retry-after", "5"}}),
         fail(ExchangeError::rate_limited(Duration{5, 0}))},
        {"insufficientFunds", http_reply(200, error_reply("insufficientFunds")),
         fail(ExchangeError::insufficient_balance())},
        {"insufficientAvailableFunds", http_reply(200, error_reply("insufficientAvailableFunds")),
         fail(ExchangeError::insufficient_balance())},
        {"a name in another case is the venue's", http_reply(200, error_reply("NotFound")),
         fail(ExchangeError::venue("kraken-futures", "NotFound"))},
        {"any other name", http_reply(200, error_reply("nonceBelowThreshold")),
         fail(ExchangeError::venue("kraken-futures", "nonceBelowThreshold"))},
        {"no error member", http_reply(200, R"({"result":"error"})"),
         fail(ExchangeError::venue("kraken-futures", "unknown error"))},
        {"an error member that is no text", http_reply(200, R"({"result":"error","error":5})"),
         fail(ExchangeError::venue("kraken-futures", "unknown error"))},
        {"other JSON outside 2xx is never a success", http_reply(503, R"({"result":"success"})"),
         fail(ExchangeError::venue("503", R"({"result":"success"})"))},
        {"not JSON outside 2xx stays unreadable", http_reply(502, html),
         fail(ExchangeError::deserialization("expected value at line 1 column 1"))},
        {"not JSON inside 2xx", http_reply(200, "{"),
         fail(ExchangeError::deserialization("EOF while parsing an object at line 1 column 1"))},
    };
    auto client = make(MarketKind::UsdMFutures);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kraken::futures_reply(c.reply), c.expected);
        // Both Futures senders read replies the same way.
        script.expect(http_request(HttpMethod::Get, "https://futures.kraken.com/derivatives/api/v3/tickers"), c.reply);
        EXPECT_EQ(client->futures_public_get("/derivatives/api/v3/tickers", ""), c.expected);
        script.expect(futures_signed(HttpMethod::Get, "/derivatives/api/v3/openpositions", kNow, kOpenPositionsAuthent),
                      c.reply);
        EXPECT_EQ(make(MarketKind::UsdMFutures)
                      ->futures_signed_request(HttpMethod::Get, "/derivatives/api/v3/openpositions", {}),
                  c.expected);
    }
}

TEST_F(KrakenClientTest, TransportFailuresPassThroughUnchanged) {
    script.expect(http_request(HttpMethod::Get, "https://api.kraken.com/0/public/Time?x=1"), ExchangeError::timeout());
    EXPECT_EQ(make(MarketKind::Spot)->public_get("/0/public/Time", "x=1"), fail(ExchangeError::timeout()));
    script.expect(futures_signed(HttpMethod::Get, "/derivatives/api/v3/openpositions", kNow, kOpenPositionsAuthent),
                  ExchangeError::network("down"));
    EXPECT_EQ(make(MarketKind::UsdMFutures)
                  ->futures_signed_request(HttpMethod::Get, "/derivatives/api/v3/openpositions", {}),
              fail(ExchangeError::network("down")));
}

}  // namespace
}  // namespace tolvan
