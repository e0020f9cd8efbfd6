// The shared REST session: URLs, the venue's signer completing each attempt,
// the venue's judge reading replies of any status, and fresh signatures on
// the throttle's repeats. The signing recipes below are shaped like three
// venues' (a form body with a nonce, signed headers, signature query fields
// naming the host); their expected signatures were computed independently
// (Python's hmac), the form-body one being the venue's published example.
#include "exchanges/rest_session.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoding.hpp"
#include "json.hpp"
#include "signing.hpp"
#include "support/fakes.hpp"
#include "throttle.hpp"

namespace tolvan {
namespace {

using testing::FixedClock;
using testing::http_reply;
using testing::http_request;
using testing::ScriptedTransport;

constexpr FixedText kNeedsPassphrase = "this venue requires a passphrase";

// Form body: "nonce=<reading>&" before the operation's form; API-Sign is the
// base64 HMAC-SHA512, under the base64-decoded secret, of the path and
// SHA-256(nonce + body).
Result<void> form_nonce_signer(SignedAttempt& attempt, const Credentials& credentials) {
    std::string body = fmt::format("nonce={}", attempt.now_ms);
    if (attempt.body) body.append("&").append(*attempt.body);
    const Sha256Digest digest = sha256(fmt::format("{}{}", attempt.now_ms, body));
    std::string message(attempt.path);
    message.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    auto signature = hmac_sha512_b64_secret(credentials.api_secret.view(), message);
    if (!signature) return fail(std::move(signature.error()));
    attempt.body = std::move(body);
    attempt.headers.emplace_back("API-Key", credentials.api_key.view());
    attempt.headers.emplace_back("API-Sign", *signature);
    return {};
}

// Headers: base64 HMAC-SHA256 of timestamp, verb, path?query and body; a
// passphrase is required.
Result<void> header_signer(SignedAttempt& attempt, const Credentials& credentials) {
    if (!credentials.passphrase) return fail(ExchangeError::invalid_credentials(kNeedsPassphrase));
    const std::string timestamp = fmt::format("{}", attempt.now_ms);
    const std::string target = attempt.query.empty() ? std::string(attempt.path)
                                                     : fmt::format("{}?{}", attempt.path, attempt.query);
    const std::string prehash =
        fmt::format("{}{}{}{}", timestamp, verb(attempt.method), target, attempt.body.value_or(""));
    attempt.headers.emplace_back("ACCESS-KEY", credentials.api_key.view());
    attempt.headers.emplace_back("ACCESS-SIGN", hmac_sha256_base64(credentials.api_secret.view(), prehash));
    attempt.headers.emplace_back("ACCESS-TIMESTAMP", timestamp);
    attempt.headers.emplace_back("ACCESS-PASSPHRASE", credentials.passphrase->view());
    if (attempt.body) attempt.headers.emplace_back("Content-Type", "application/json");
    return {};
}

// Query fields: the key, method, version and timestamp join the operation's
// query, all sorted; the signed text names the verb, host and path.
Result<void> sorted_query_signer(SignedAttempt& attempt, const Credentials& credentials) {
    QueryBuilder auth;
    auth.add("AccessKeyId", credentials.api_key.view())
        .add("SignatureMethod", "HmacSHA256")
        .add("SignatureVersion", "2")
        .add("Timestamp", attempt.now_ms);
    std::vector<std::string> pairs;
    for (const std::string& text : {attempt.query, auth.text()}) {
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = std::min(text.find('&', start), text.size());
            pairs.emplace_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    std::sort(pairs.begin(), pairs.end());
    std::string sorted;
    for (const std::string& pair : pairs) sorted.append(sorted.empty() ? "" : "&").append(pair);
    const std::string text = fmt::format("{}\n{}\n{}\n{}", verb(attempt.method), attempt.host, attempt.path, sorted);
    attempt.query = sorted + "&" +
                    QueryBuilder().add("Signature", hmac_sha256_base64(credentials.api_secret.view(), text)).text();
    return {};
}

// An envelope {"code":"0","msg":...}: "0" accepts, any other code refuses.
Result<std::optional<VenueRefusal>> envelope_judge(const HttpResponse& reply) {
    auto value = json::to_result(json::parse(reply.body));
    if (!value) return fail(std::move(value.error()));
    const std::optional<std::string_view> code = (*value)["code"].as_str();
    if (!code) return fail(ExchangeError::deserialization("no code"));
    if (*code == "0") return std::nullopt;
    return VenueRefusal{std::string(*code), std::string((*value)["msg"].as_str().value_or(""))};
}

constexpr ErrorRow kRows[] = {
    {"51008", ErrorMeaning::InsufficientBalance},
    {"50011", ErrorMeaning::RateLimited},
};

Credentials credentials(std::string_view secret, std::optional<std::string_view> passphrase = std::nullopt) {
    Credentials c{SecretText("key"), SecretText(secret), {}, {}};
    if (passphrase) c.passphrase = SecretText(*passphrase);
    return c;
}

constexpr std::string_view kFormSecret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";
constexpr std::string_view kOrderForm = "ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25";

class RestSessionTest : public ::testing::Test {
protected:
    RestSession session(std::string origin, Signer signer, std::optional<Credentials> keys,
                        std::unique_ptr<Transport> transport = nullptr) {
        return RestSession(transport ? std::move(transport) : script.transport(), std::move(origin), clock.clock(),
                           std::move(keys), RestRecipe{std::move(signer), envelope_judge, ErrorTable(kRows)});
    }

    ScriptedTransport script;
    FixedClock clock{1700000000000};
};

TEST(QueryBuilder, EncodesKeysAndValuesInOrder) {
    EXPECT_EQ(QueryBuilder().text(), "");
    EXPECT_TRUE(QueryBuilder().empty());
    EXPECT_EQ(QueryBuilder().add("a", "").add("b", "x y+z/é").add("n", std::uint64_t{18446744073709551615u}).text(),
              "a=&b=x%20y%2Bz%2F%C3%A9&n=18446744073709551615");
    EXPECT_EQ(QueryBuilder().add("neg", -5).add("k&", "-_.~").text(), "neg=-5&k%26=-_.~");
}

TEST_F(RestSessionTest, PublicRequestsGoToTheOriginAsStated) {
    struct Case {
        std::string name;
        RestRequest request;
        HttpRequest expected;
    };
    const std::vector<Case> cases = {
        {"no query, no \"?\"", {.path = "/api/v5/public/time"},
         http_request(HttpMethod::Get, "https://www.example.com/api/v5/public/time")},
        {"the encoded query after \"?\"", {.path = "/t", .query = "instId=BTC-USDT&sz=%20"},
         http_request(HttpMethod::Get, "https://www.example.com/t?instId=BTC-USDT&sz=%20")},
        {"method, headers and body as given",
         {.method = HttpMethod::Put, .path = "/k", .body = "{}", .headers = {{"X-KEY", "k"}, {"X-KEY", "k2"}}},
         http_request(HttpMethod::Put, "https://www.example.com/k", {{"X-KEY", "k"}, {"X-KEY", "k2"}}, "{}")},
    };
    auto rest = session("https://www.example.com", form_nonce_signer, std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.expect(c.expected, http_reply(200, R"({"code":"0"})"));
        EXPECT_EQ(rest.public_request(c.request), R"({"code":"0"})");
    }
    EXPECT_EQ(rest.origin(), "https://www.example.com");
    EXPECT_EQ(rest.host(), "www.example.com");
    EXPECT_EQ(rest.now(), 1700000000000u);
    EXPECT_EQ(rest.credentials(), nullptr);
}

TEST_F(RestSessionTest, SignersCompleteEachAttemptAsTheirVenueSigns) {
    struct Case {
        std::string name;
        std::string origin;
        Signer signer;
        Credentials keys;
        std::uint64_t now;
        RestRequest request;
        HttpRequest expected;
    };
    const std::vector<Case> cases = {
        {"a form body with a nonce (the venue's published example)", "https://api.kraken.com", form_nonce_signer,
         credentials(kFormSecret), 1616492376594,
         {.method = HttpMethod::Post, .path = "/0/private/AddOrder", .body = kOrderForm},
         http_request(HttpMethod::Post, "https://api.kraken.com/0/private/AddOrder",
              {{"API-Key", "key"},
               {"API-Sign",
                "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ=="}},
              fmt::format("nonce=1616492376594&{}", kOrderForm))},
        {"signed headers over a JSON body, after the operation's own header", "https://www.okx.com", header_signer,
         credentials("secret", "pass"), 1700000000000,
         {.method = HttpMethod::Post,
          .path = "/api/v5/trade/order",
          .body = R"({"instId":"BTC-USDT"})",
          .headers = {{"x-simulated-trading", "1"}}},
         http_request(HttpMethod::Post, "https://www.okx.com/api/v5/trade/order",
              {{"x-simulated-trading", "1"},
               {"ACCESS-KEY", "key"},
               {"ACCESS-SIGN", "5bNtLQyF0In9nmHkaM9JIJbZvrrmrgHdM9og6v6nD6c="},
               {"ACCESS-TIMESTAMP", "1700000000000"},
               {"ACCESS-PASSPHRASE", "pass"},
               {"Content-Type", "application/json"}},
              R"({"instId":"BTC-USDT"})")},
        {"signed headers over path and query", "https://www.okx.com", header_signer, credentials("secret", "pass"),
         1700000000000, {.path = "/api/v5/account/balance", .query = "ccy=BTC"},
         http_request(HttpMethod::Get, "https://www.okx.com/api/v5/account/balance?ccy=BTC",
              {{"ACCESS-KEY", "key"},
               {"ACCESS-SIGN", "SpJSD3AUk5UytxPqhkWWDWkuI4YQC6PTtECjPsN9VMA="},
               {"ACCESS-TIMESTAMP", "1700000000000"},
               {"ACCESS-PASSPHRASE", "pass"}})},
        {"the query rewritten, sorted and signed with the host", "https://api.huobi.pro", sorted_query_signer,
         credentials("secret"), 1700000000000, {.path = "/v1/order/orders", .query = "order-id=1234567890"},
         http_request(HttpMethod::Get,
              "https://api.huobi.pro/v1/order/orders?AccessKeyId=key&SignatureMethod=HmacSHA256&SignatureVersion=2"
              "&Timestamp=1700000000000&order-id=1234567890"
              "&Signature=yr%2FxCl3cHUJ%2FMsJTrAC6CJxQlc2At3ocWdXharwpLHw%3D")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.set(c.now);
        script.expect(c.expected, http_reply(200, R"({"code":"0","data":[]})"));
        auto rest = session(c.origin, c.signer, c.keys);
        EXPECT_EQ(rest.signed_request(c.request), R"({"code":"0","data":[]})");
        ASSERT_NE(rest.credentials(), nullptr);
        EXPECT_EQ(rest.credentials()->api_key.view(), "key");
    }
}

TEST_F(RestSessionTest, RefusalsBeforeSigningSendNothing) {
    // Nothing is scripted: any request would fail the test.
    const RestRequest request{.path = "/api/v5/account/balance"};
    EXPECT_EQ(session("https://www.okx.com", header_signer, std::nullopt).signed_request(request),
              fail(ExchangeError::invalid_credentials(kSignedNeedsCredentials)));
    EXPECT_EQ(session("https://www.okx.com", header_signer, credentials("secret")).signed_request(request),
              fail(ExchangeError::invalid_credentials(kNeedsPassphrase)));
    EXPECT_EQ(session("https://api.kraken.com", form_nonce_signer, credentials("not base64")).send_signed(request),
              fail(ExchangeError::invalid_credentials("api secret must be valid base64")));
}

TEST_F(RestSessionTest, RepliesAreJudgedByTheVenueWhateverTheirStatus) {
    const std::string html = "<html>502 Bad Gateway</html>";
    const std::string long_text(250, 'x');
    struct Case {
        std::string name;
        HttpResponse reply;
        std::optional<ErrorMeaning> unnamed_refusal;
        Result<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"accepted", http_reply(200, R"({"code":"0","data":[1]})"), {}, R"({"code":"0","data":[1]})"},
        {"accepted with an error status", http_reply(500, R"({"code":"0"})"), {}, R"({"code":"0"})"},
        {"a refusal inside HTTP 200, by the table", http_reply(200, R"({"code":"51008","msg":"no funds"})"), {},
         fail(ExchangeError::insufficient_balance())},
        {"a rate limit keeps the reply's Retry-After",
         http_reply(429, R"({"code":"50011","msg":"slow down"})", {{"retry-after", "2"}}), {},
         fail(ExchangeError::rate_limited(Duration{2, 0}))},
        {"a code the table does not name", http_reply(200, R"({"code":"58000","msg":"m"})"), {},
         fail(ExchangeError::venue("58000", "m"))},
        {"a code the table does not name, on a path that says what it means",
         http_reply(400, R"({"code":"58000","msg":"m"})"), ErrorMeaning::OrderRejected,
         fail(ExchangeError::order_rejected("58000", "m"))},
        {"a named code keeps its meaning on such a path", http_reply(200, R"({"code":"51008","msg":"no funds"})"),
         ErrorMeaning::OrderRejected, fail(ExchangeError::insufficient_balance())},
        {"unreadable outside 2xx: the status and the whole body", http_reply(502, html), {},
         fail(ExchangeError::venue("502", html))},
        {"unreadable inside 2xx: the reader's text and the body", http_reply(200, R"({"data":1})"), {},
         fail(ExchangeError::deserialization(R"(no code (body: {"data":1}))"))},
        {"unreadable inside 2xx: a long body cut", http_reply(200, long_text), {},
         fail(ExchangeError::deserialization(
             fmt::format("expected value at line 1 column 1 (body: {}...)", long_text.substr(0, 200))))},
    };
    auto rest = session("https://www.okx.com", header_signer, credentials("secret", "pass"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rest.judge(c.reply, c.unnamed_refusal), c.expected);
        // Both request paths read replies the same way.
        script.expect(http_request(HttpMethod::Get, "https://www.okx.com/p"), c.reply);
        EXPECT_EQ(rest.public_request({.path = "/p", .unnamed_refusal = c.unnamed_refusal}), c.expected);
    }
    // A transport failure comes back unchanged; an unjudged reply as it came.
    script.expect(http_request(HttpMethod::Get, "https://www.okx.com/p"), ExchangeError::timeout());
    EXPECT_EQ(rest.public_request({.path = "/p"}), fail(ExchangeError::timeout()));
    clock.set(1700000000000);
    const HttpRequest balance = http_request(HttpMethod::Get, "https://www.okx.com/api/v5/account/balance?ccy=BTC",
                                     {{"ACCESS-KEY", "key"},
                                      {"ACCESS-SIGN", "SpJSD3AUk5UytxPqhkWWDWkuI4YQC6PTtECjPsN9VMA="},
                                      {"ACCESS-TIMESTAMP", "1700000000000"},
                                      {"ACCESS-PASSPHRASE", "pass"}});
    script.expect(balance, http_reply(200, R"({"code":"1","data":[]})"));
    EXPECT_EQ(rest.send_signed({.path = "/api/v5/account/balance", .query = "ccy=BTC"}),
              http_reply(200, R"({"code":"1","data":[]})"));
    // The same for a public request: a refusal and an unreadable body come
    // back as sent, for the venue's operation to read.
    for (const HttpResponse& reply : {http_reply(200, R"({"code":"51008","msg":"no funds"})"), http_reply(502, html)}) {
        script.expect(http_request(HttpMethod::Get, "https://www.okx.com/p?a=1"), reply);
        EXPECT_EQ(rest.send_public({.path = "/p", .query = "a=1"}), reply);
    }
}

TEST_F(RestSessionTest, EveryAttemptTheThrottleRepeatsIsSignedAfresh) {
    // The throttle's sleeps move the clock, as real waits would.
    auto throttled = [&] {
        return std::make_unique<Throttle>(
            script.transport(), RetryPolicy{}, [this](Duration d) { clock.advance(d.as_millis_saturating()); },
            [] { return 1.0; });
    };
    // A POST refused with 429 goes again after the advised second, with a
    // fresh nonce and signature: a repeated nonce is refused by the venue.
    clock.set(1616492376594);
    script.expect(http_request(HttpMethod::Post, "https://api.kraken.com/0/private/AddOrder",
                       {{"API-Key", "key"},
                        {"API-Sign",
                         "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ=="}},
                       fmt::format("nonce=1616492376594&{}", kOrderForm)),
                  http_reply(429, R"({"code":"0"})", {{"retry-after", "1"}}));
    script.expect(http_request(HttpMethod::Post, "https://api.kraken.com/0/private/AddOrder",
                       {{"API-Key", "key"},
                        {"API-Sign",
                         "kbwJxsEMGmeOCQ7NeKZ72sWJ8zi/MNVTMC4q78pia7MS0wuBltfXjqx/2PW4Ay9J/N9JH92Ay2XSTAVoQ1N2kw=="}},
                       fmt::format("nonce=1616492377594&{}", kOrderForm)),
                  http_reply(200, R"({"code":"0"})"));
    auto form = session("https://api.kraken.com", form_nonce_signer, credentials(kFormSecret), throttled());
    EXPECT_EQ(form.signed_request({.method = HttpMethod::Post, .path = "/0/private/AddOrder", .body = kOrderForm}),
              R"({"code":"0"})");

    // A GET that timed out goes again after the backoff with a new timestamp.
    clock.set(1700000000000);
    script.expect(http_request(HttpMethod::Get,
                       "https://api.huobi.pro/v1/order/orders?AccessKeyId=key&SignatureMethod=HmacSHA256"
                       "&SignatureVersion=2&Timestamp=1700000000000&order-id=1234567890"
                       "&Signature=yr%2FxCl3cHUJ%2FMsJTrAC6CJxQlc2At3ocWdXharwpLHw%3D"),
                  ExchangeError::timeout());
    script.expect(http_request(HttpMethod::Get,
                       "https://api.huobi.pro/v1/order/orders?AccessKeyId=key&SignatureMethod=HmacSHA256"
                       "&SignatureVersion=2&Timestamp=1700000000250&order-id=1234567890"
                       "&Signature=kLsZYnWOKit3Aj4RNCcZdnSPB2X1EIItFIr6x1qt4C8%3D"),
                  http_reply(200, R"({"code":"0"})"));
    auto query = session("https://api.huobi.pro", sorted_query_signer, credentials("secret"), throttled());
    EXPECT_EQ(query.signed_request({.path = "/v1/order/orders", .query = "order-id=1234567890"}), R"({"code":"0"})");
}

}  // namespace
}  // namespace tolvan
