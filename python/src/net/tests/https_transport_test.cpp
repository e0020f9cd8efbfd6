#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "https_transport.hpp"
#include "support/fakes.hpp"
#include "support/peer_process.hpp"
#include "transports.hpp"

namespace tolvan::net {
namespace {

// Clears the proxy variables for one test and restores them afterwards.
class ProxyEnvironment {
public:
    ProxyEnvironment() {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (const char* v = std::getenv(kNames[i])) saved_[i] = v;
            unsetenv(kNames[i]);
        }
    }
    ~ProxyEnvironment() {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (saved_[i]) {
                setenv(kNames[i], saved_[i]->c_str(), 1);
            } else {
                unsetenv(kNames[i]);
            }
        }
    }
    void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

private:
    static constexpr std::array<const char*, 8> kNames = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                                          "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};
    std::array<std::optional<std::string>, kNames.size()> saved_;
};

// A loopback port with nothing listening on it.
int closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

ConnectOptions options(std::optional<std::string> user_agent = std::nullopt,
                       std::optional<std::string> proxy = std::nullopt, Duration timeout = Duration{10, 0}) {
    ConnectOptions o;
    o.user_agent = std::move(user_agent);
    o.proxy = std::move(proxy);
    o.timeout = timeout;
    return o;
}

BlockingHttpTransport build(const ConnectOptions& o) {
    auto built = build_http_client(o);
    if (!built) throw std::runtime_error(built.error().to_string());
    return std::move(*built);
}

HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
}

std::optional<std::string> header(const HttpResponse& r, std::string_view name) {
    for (const auto& [n, v] : r.headers) {
        if (n == name) return v;
    }
    return std::nullopt;
}

std::string describe(const Result<HttpResponse>& r) {
    return r ? fmt::format("status {}", r->status) : r.error().to_string();
}

class HttpTransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<PeerProcess>("http_server.py"); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_NE(server_->port(), 0) << "the loopback server did not start"; }

    static std::string url(std::string_view path) { return fmt::format("http://127.0.0.1:{}{}", server_->port(), path); }

    static inline std::unique_ptr<PeerProcess> server_;
    ProxyEnvironment env_;
};

HttpRequest request(HttpMethod method, std::string url, std::vector<Header> headers = {},
                    std::optional<std::string> body = std::nullopt) {
    HttpRequest r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.body = std::move(body);
    r.method = method;
    return r;
}

// The server echoes the request head and body as it received them.
TEST_F(HttpTransportTest, SendsTheRequestAsGiven) {
    struct Case {
        const char* name;
        std::optional<std::string> user_agent;
        HttpRequest request;
        // {port} stands for the server's port. The codings the transport
        // decodes are asked for unless the request names its own.
        std::string echoed;
    };
    const Case cases[] = {
        {"repeated names in order, default Accept", std::nullopt,
         request(HttpMethod::Get, url("/echo?symbol=BTCUSDT&limit=5"), {{"X-Dup", "1"}, {"X-Other", "o"}, {"X-Dup", "2"}}),
         "GET /echo?symbol=BTCUSDT&limit=5 HTTP/1.1\nHost: 127.0.0.1:{port}\nAccept: */*\nAccept-Encoding: gzip, deflate\n"
         "X-Dup: 1\nX-Other: o\nX-Dup: 2\n\n"},
        {"own Accept replaces the default", std::nullopt,
         request(HttpMethod::Get, url("/echo"), {{"Accept", "application/json"}}),
         "GET /echo HTTP/1.1\nHost: 127.0.0.1:{port}\nAccept-Encoding: gzip, deflate\nAccept: application/json\n\n"},
        // Replies come back decoded whatever the adapter asks for.
        {"own Accept-Encoding replaces the default", std::nullopt,
         request(HttpMethod::Get, url("/echo"), {{"Accept-Encoding", "identity"}}),
         "GET /echo HTTP/1.1\nHost: 127.0.0.1:{port}\nAccept: */*\nAccept-Encoding: identity\n\n"},
        {"user agent option", "tolvan-test/1.0", request(HttpMethod::Get, url("/echo")),
         "GET /echo HTTP/1.1\nHost: 127.0.0.1:{port}\nUser-Agent: tolvan-test/1.0\nAccept: */*\nAccept-Encoding: gzip, deflate\n\n"},
        {"body without a content type of its own", std::nullopt,
         request(HttpMethod::Post, url("/echo"), {{"X-Key", "k"}}, "a=1&b=2"),
         "POST /echo HTTP/1.1\nHost: 127.0.0.1:{port}\nAccept: */*\nAccept-Encoding: gzip, deflate\nX-Key: k\nContent-Length: 7\n\na=1&b=2"},
        {"adapter's content type", std::nullopt,
         request(HttpMethod::Put, url("/echo"), {{"Content-Type", "application/json"}}, R"({"a":1})"),
         "PUT /echo HTTP/1.1\nHost: 127.0.0.1:{port}\nAccept: */*\nAccept-Encoding: gzip, deflate\nContent-Type: application/json\n"
         "Content-Length: 7\n\n{\"a\":1}"},
        {"delete without body", std::nullopt, request(HttpMethod::Delete, url("/echo?orderId=7")),
         "DELETE /echo?orderId=7 HTTP/1.1\nHost: 127.0.0.1:{port}\nAccept: */*\nAccept-Encoding: gzip, deflate\n\n"},
        {"patch with body", std::nullopt, request(HttpMethod::Patch, url("/echo"), {}, "x"),
         "PATCH /echo HTTP/1.1\nHost: 127.0.0.1:{port}\nAccept: */*\nAccept-Encoding: gzip, deflate\nContent-Length: 1\n\nx"},
        {"empty header value, post without body", std::nullopt,
         request(HttpMethod::Post, url("/echo"), {{"X-Empty", ""}}),
         "POST /echo HTTP/1.1\nHost: 127.0.0.1:{port}\nAccept: */*\nAccept-Encoding: gzip, deflate\nX-Empty:\nContent-Length: 0\n\n"},
        {"redirect followed", std::nullopt, request(HttpMethod::Get, url("/redirect")),
         "GET /echo HTTP/1.1\nHost: 127.0.0.1:{port}\nAccept: */*\nAccept-Encoding: gzip, deflate\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transport = build(options(c.user_agent));
        const HttpRequest before = c.request;
        const auto got = transport.send(c.request);
        ASSERT_TRUE(got) << describe(got);
        EXPECT_EQ(got->status, 200);
        std::string echoed = c.echoed;
        echoed.replace(echoed.find("{port}"), 6, std::to_string(server_->port()));
        EXPECT_EQ(got->body, echoed);
        EXPECT_EQ(c.request, before);
    }
}

TEST_F(HttpTransportTest, FillsTheResponse) {
    struct Case {
        const char* path;
        std::uint16_t status;
        std::vector<Header> headers;
        std::string body;
    };
    const Case cases[] = {
        // A venue's error reply is a response, not a failure.
        {"/status/404", 404,
         {{"content-type", "application/json"}, {"x-connection", "1"}, {"content-length", "38"}},
         R"({"code":-1121,"msg":"Invalid symbol."})"},
        // Names in lower case, values of one name together at its first place,
        // a value with byte 0xE9 left out, a tab kept, blanks around a value trimmed.
        {"/headers", 200,
         {{"a", "1"}, {"a", "3"}, {"b", "2"}, {"mixed-case", "spaced value"}, {"tabbed", "a\tb"},
          {"x-connection", "1"}, {"content-length", "2"}},
         "ok"},
        // Each maximal ill-formed part becomes one U+FFFD; the valid emoji stays.
        {"/invalid-utf8", 200,
         {{"x-connection", "1"}, {"content-length", "19"}},
         "a\uFFFDb\uFFFDc\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDd\U0001F600e\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto transport = build(options());
        auto got = transport.send(get(url(c.path)));
        ASSERT_TRUE(got) << describe(got);
        // The connection number depends on the cases before.
        for (auto& [name, value] : got->headers) {
            if (name == "x-connection") value = "1";
        }
        EXPECT_EQ(got->status, c.status);
        EXPECT_EQ(got->headers, c.headers);
        EXPECT_EQ(got->body, c.body);
    }
}

TEST_F(HttpTransportTest, ReusesTheConnection) {
    auto transport = build(options());
    const auto first = transport.send(get(url("/echo")));
    const auto second = transport.send(request(HttpMethod::Post, url("/echo"), {}, "b"));
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(header(*first, "x-connection").has_value());
    EXPECT_EQ(header(*first, "x-connection"), header(*second, "x-connection"));
}

// Failure texts name the URL without its query, which carries signatures.
TEST_F(HttpTransportTest, FailuresAndTheirTexts) {
    const int refused_port = closed_port();
    const std::string refused = fmt::format("http://127.0.0.1:{}/api/v3/order", refused_port);
    const std::string base = url("");
    struct Case {
        const char* name;
        HttpRequest request;
        std::string text;
    };
    const Case cases[] = {
        {"connection refused", request(HttpMethod::Post, refused + "?timestamp=1&signature=deadbeef"),
         "error sending request for url (" + refused + ")"},
        // User information is a secret too.
        {"connection refused, user information in the url",
         request(HttpMethod::Post,
                 fmt::format("http://user:secret@127.0.0.1:{}/api/v3/order?signature=deadbeef", refused_port)),
         "error sending request for url (" + refused + ")"},
        {"unsupported scheme, user information in the url", request(HttpMethod::Get, "ftp://user:secret@127.0.0.1/file"),
         "builder error for url (ftp://127.0.0.1/file)"},
        {"redirect loop, user information in the url",
         request(HttpMethod::Get, fmt::format("http://key@127.0.0.1:{}/redirect-loop", server_->port())),
         "error following redirect for url (" + base + "/redirect-loop)"},
        {"unsupported scheme", request(HttpMethod::Get, "ftp://127.0.0.1/file?signature=deadbeef"),
         "builder error for url (ftp://127.0.0.1/file)"},
        {"unparseable url", request(HttpMethod::Get, "not a url"), "builder error"},
        {"url without scheme", request(HttpMethod::Get, "127.0.0.1/echo"), "builder error"},
        {"header name with a blank", request(HttpMethod::Get, url("/echo"), {{"X Key", "v"}}), "builder error"},
        {"header value with a line break",
         request(HttpMethod::Get, url("/echo"), {{"X-Key", "v\r\nX-Injected: 1"}}), "builder error"},
        {"redirect loop", request(HttpMethod::Get, url("/redirect-loop?listenKey=secret")),
         "error following redirect for url (" + base + "/redirect-loop)"},
        // Headers carry keys and signatures; they never follow a redirect to
        // another origin.
        {"redirect to another origin", request(HttpMethod::Get, url("/redirect-away?signature=secret")),
         "error following redirect for url (" + base + "/redirect-away)"},
        {"connection closed inside the body", request(HttpMethod::Get, url("/cut-body")),
         "error decoding response body"},
    };
    auto transport = build(options());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = transport.send(c.request);
        ASSERT_FALSE(got) << describe(got);
        EXPECT_EQ(got.error(), ExchangeError::network(c.text));
        // A failed request leaves the transport ready for the next.
        const auto next = transport.send(get(url("/echo")));
        EXPECT_TRUE(next) << describe(next);
    }
}

// The head and the body each get the whole timeout.
TEST_F(HttpTransportTest, TimeoutBoundsTheHeadAndTheBody) {
    struct Case {
        const char* path;
        std::uint64_t timeout_s;
        // Absent when the reply arrives.
        std::optional<ExchangeError> want;
    };
    const Case cases[] = {
        {"/hang", 1, ExchangeError::timeout()},
        {"/stall-body", 1, ExchangeError::network("error decoding response body")},
        // Head after 1.2 s, body 1.2 s later: longer than the timeout in all,
        // but neither part is.
        {"/slow", 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto transport = build(options(std::nullopt, std::nullopt, Duration{c.timeout_s, 0}));
        const auto got = transport.send(get(url(c.path)));
        if (c.want) {
            ASSERT_FALSE(got) << describe(got);
            EXPECT_EQ(got.error(), *c.want);
        } else {
            ASSERT_TRUE(got) << describe(got);
            EXPECT_EQ(got->body, "slow");
        }
        const auto next = transport.send(get(url("/echo")));
        EXPECT_TRUE(next) << describe(next);
    }
}

// One line for a reply or a failure, so a mismatch reads as a diff; a long
// body shows its size and its start.
std::string outcome(const Result<HttpResponse>& r) {
    if (!r) return r.error().to_string();
    if (r->body.size() <= 64) return fmt::format("{} {}", r->status, r->body);
    return fmt::format("{} {} bytes {}...", r->status, r->body.size(), r->body.substr(0, 16));
}

HttpResponse ok(std::string body) { return tolvan::testing::http_reply(200, std::move(body)); }

// Peers that misbehave on purpose. Every request goes out on a connection
// that has already carried one, as requests to a venue mostly do.
void check_faulty_peers(const std::function<BlockingHttpTransport()>& make, const std::string& base) {
    constexpr std::size_t kCap = 64u << 20;
    const auto dropped = fail(ExchangeError::network("error sending request for url (" + base + "/drop-reused)"));
    auto undecodable = [](std::string_view why) {
        return fail(ExchangeError::network(fmt::format("error decoding response body: {}", why)));
    };
    const auto gzip_cut = undecodable("the gzip data ends early");
    const auto too_large = fail(ExchangeError::network("response body larger than 64 MiB"));
    struct Case {
        const char* name;
        HttpMethod method;
        std::string path;
        Result<HttpResponse> expected;
        // How often the peer saw the request, for the routes that count.
        std::optional<int> arrivals = std::nullopt;
    };
    const Case cases[] = {
        // Read, then the connection dropped before any reply byte: the peer
        // may have acted on it, so an order is never sent a second time.
        {"post dropped after reading", HttpMethod::Post, "/drop-reused?key=post", dropped, 1},
        {"put dropped after reading", HttpMethod::Put, "/drop-reused?key=put", dropped, 1},
        {"delete dropped after reading", HttpMethod::Delete, "/drop-reused?key=delete", dropped, 1},
        // Reading changes nothing, so a GET is sent again on a new connection.
        {"get dropped after reading", HttpMethod::Get, "/drop-reused?key=get", ok("arrived"), 2},
        {"gzip body", HttpMethod::Get, "/gzip", ok(R"({"a":1})")},
        {"deflate body", HttpMethod::Get, "/deflate", ok(R"({"a":1})")},
        {"unknown content coding", HttpMethod::Get, "/unknown-encoding",
         undecodable("a content coding other than gzip or deflate")},
        {"gzip with a wrong checksum", HttpMethod::Get, "/corrupt-gzip", undecodable("the gzip data is damaged")},
        {"gzip transfer coding nobody asked for", HttpMethod::Get, "/gzip-chunked", ok(R"({"a":1})")},
        // A compressed body is whole only when its end says so, whatever
        // length was announced: a cut one is never taken for the reply.
        {"gzip cut after its first block", HttpMethod::Get, "/gzip-cut", gzip_cut},
        {"gzip without its trailer", HttpMethod::Get, "/gzip-no-trailer", gzip_cut},
        {"chunked gzip cut after its first block", HttpMethod::Get, "/gzip-chunked-cut", gzip_cut},
        {"gzip with a byte after its member", HttpMethod::Get, "/gzip-trailing",
         undecodable("bytes follow the end of the gzip data")},
        {"gzip in two members", HttpMethod::Get, "/gzip-members", ok(R"({"a":1})")},
        {"deflate without its checksum", HttpMethod::Get, "/deflate-cut", undecodable("the deflate data ends early")},
        {"deflate with a byte after it", HttpMethod::Get, "/deflate-trailing",
         undecodable("bytes follow the end of the deflate data")},
        {"body at the cap", HttpMethod::Get, fmt::format("/large?n={}", kCap), ok(std::string(kCap, 'a'))},
        {"announced body over the cap", HttpMethod::Get, fmt::format("/large?n={}", kCap + 1), too_large},
        {"chunked body over the cap", HttpMethod::Get, fmt::format("/large-chunked?n={}", kCap + 1), too_large},
        {"gzip body inflating over the cap", HttpMethod::Get, "/gzip-bomb", too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transport = make();
        const auto warm = transport.send(get(base + "/echo"));
        ASSERT_TRUE(warm) << describe(warm);
        const auto got = transport.send(request(c.method, base + c.path, {}, std::string("order")));
        EXPECT_EQ(outcome(got), outcome(c.expected));
        if (c.arrivals) {
            const std::string key = c.path.substr(c.path.find("key="));
            const auto arrivals = transport.send(get(base + "/arrivals?" + key));
            EXPECT_EQ(outcome(arrivals), fmt::format("200 {}", *c.arrivals));
        }
        // A failed request leaves the transport ready for the next.
        const auto next = transport.send(get(base + "/echo"));
        EXPECT_TRUE(next) << describe(next);
    }
}

TEST_F(HttpTransportTest, FaultyPeers) {
    check_faulty_peers([] { return build(options()); }, url(""));
}

// A field of /proc/self/status, in KiB.
std::size_t status_kib(std::string_view field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::stoull(line.substr(field.size() + 1));
        }
    }
    return 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepsFreedMemory = true;
#elif defined(__has_feature)
constexpr bool kKeepsFreedMemory = __has_feature(address_sanitizer);
#else
constexpr bool kKeepsFreedMemory = false;
#endif

// The body stops at the cap before its buffer grows past it: the peak of
// this process's resident memory over the request stays well under twice
// the cap (growing by doubling took it to 172 MiB).
TEST_F(HttpTransportTest, ABodyPastTheCapNeverHoldsMuchMoreThanTheCap) {
    if (kKeepsFreedMemory) GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks resident";
    auto transport = build(options());
    ASSERT_TRUE(transport.send(get(url("/echo"))));
    // Writing 5 resets the peak to the present size.
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5" << std::flush;
    if (!reset) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    // The peak is read first: pages touched between two reads (this very
    // read among them) may lift either figure by a few KiB.
    const std::size_t before = status_kib("VmHWM");
    ASSERT_LE(before, status_kib("VmRSS") + 1024) << "the peak was not reset";
    const auto got = transport.send(get(url(fmt::format("/large-chunked?n={}", std::size_t{200} << 20))));
    EXPECT_EQ(outcome(got), "network error: response body larger than 64 MiB");
    const std::size_t grown = status_kib("VmHWM") - before;
    EXPECT_LT(grown, std::size_t{100} << 10) << "peak grew by " << grown << " KiB";
    fmt::print("resident peak grew by {} KiB for a chunked body past the cap\n", grown);
}

TEST(HttpClientBuild, RefusesUnusableOptions) {
    struct Case {
        const char* name;
        ConnectOptions options;
    };
    const Case cases[] = {
        {"user agent with a line feed", options("agent\n")},
        {"user agent with DEL", options("agent\x7f")},
        {"proxy with a blank", options(std::nullopt, "http://proxy host:8080")},
        {"proxy with an open bracket", options(std::nullopt, "http://[::1")},
        {"proxy of an unknown scheme", options(std::nullopt, "ftp://127.0.0.1:21")},
        {"proxy with a port out of range", options(std::nullopt, "http://127.0.0.1:99999")},
        {"empty proxy", options(std::nullopt, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = build_http_client(c.options);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), ExchangeError::network("builder error"));
    }
    for (const char* accepted : {"http://127.0.0.1:3128", "127.0.0.1:3128", "socks5h://127.0.0.1:1080",
                                 "http://user:pass@127.0.0.1:3128"}) {
        EXPECT_TRUE(build_http_client(options("agent\twith tab", accepted))) << accepted;
    }
}

// Each set has its own HTTPS client behind the throttle: connections are
// reused within a set, never across sets.
TEST_F(HttpTransportTest, TransportSetsShareNothing) {
    auto first = build_transports(options());
    auto second = build_transports(options());
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->first && first->second && second->first && second->second);
    const auto a1 = first->first->send(get(url("/echo")));
    const auto a2 = first->first->send(get(url("/status/404")));
    const auto b1 = second->first->send(get(url("/echo")));
    ASSERT_TRUE(a1 && a2 && b1);
    EXPECT_EQ(a2->status, 404);
    EXPECT_EQ(header(*a1, "x-connection"), header(*a2, "x-connection"));
    EXPECT_NE(header(*a1, "x-connection"), header(*b1, "x-connection"));
}

TEST(TransportSet, InvalidProxyMakesNothing) {
    const auto got = build_transports(options(std::nullopt, "http://proxy host:8080"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), ExchangeError::network("builder error"));
}

// Requests through the proxy come back marked with the proxy's tag.
class HttpProxyTest : public HttpTransportTest {
protected:
    static void SetUpTestSuite() {
        HttpTransportTest::SetUpTestSuite();
        from_env_ = std::make_unique<PeerProcess>("proxy_forward.py", std::vector<std::string>{"env"});
        from_env_lower_ = std::make_unique<PeerProcess>("proxy_forward.py", std::vector<std::string>{"env-lower"});
        from_option_ = std::make_unique<PeerProcess>("proxy_forward.py", std::vector<std::string>{"option"});
    }
    static void TearDownTestSuite() {
        from_env_.reset();
        from_env_lower_.reset();
        from_option_.reset();
        HttpTransportTest::TearDownTestSuite();
    }
    static std::string address(const PeerProcess& p) { return fmt::format("http://127.0.0.1:{}", p.port()); }

    static inline std::unique_ptr<PeerProcess> from_env_;
    static inline std::unique_ptr<PeerProcess> from_env_lower_;
    static inline std::unique_ptr<PeerProcess> from_option_;
};

TEST_F(HttpProxyTest, OptionFirstThenTheEnvironment) {
    const std::string env = address(*from_env_);
    const std::string lower = address(*from_env_lower_);
    const std::string option = address(*from_option_);
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> variables;
        std::optional<std::string> proxy_option;
        // The tag of the proxy that carried the request, or absent for direct.
        std::optional<std::string> via;
    };
    const Case cases[] = {
        {"nothing set", {}, std::nullopt, std::nullopt},
        {"HTTP_PROXY", {{"HTTP_PROXY", env}}, std::nullopt, "env"},
        {"http_proxy", {{"http_proxy", lower}}, std::nullopt, "env-lower"},
        {"upper case before lower case", {{"HTTP_PROXY", env}, {"http_proxy", lower}}, std::nullopt, "env"},
        {"empty upper case falls to lower case", {{"HTTP_PROXY", ""}, {"http_proxy", lower}}, std::nullopt,
         "env-lower"},
        {"ALL_PROXY", {{"ALL_PROXY", env}}, std::nullopt, "env"},
        {"HTTP_PROXY before ALL_PROXY", {{"HTTP_PROXY", env}, {"ALL_PROXY", lower}}, std::nullopt, "env"},
        {"HTTPS_PROXY is not for http", {{"HTTPS_PROXY", env}}, std::nullopt, std::nullopt},
        {"NO_PROXY", {{"HTTP_PROXY", env}, {"NO_PROXY", "127.0.0.1"}}, std::nullopt, std::nullopt},
        {"no_proxy", {{"HTTP_PROXY", env}, {"no_proxy", "example.com,127.0.0.1"}}, std::nullopt, std::nullopt},
        {"NO_PROXY naming another host", {{"HTTP_PROXY", env}, {"NO_PROXY", "example.com"}}, std::nullopt, "env"},
        {"option alone", {}, option, "option"},
        {"option over the environment", {{"HTTP_PROXY", env}, {"ALL_PROXY", env}}, option, "option"},
        {"option ignores NO_PROXY", {{"NO_PROXY", "127.0.0.1"}}, option, "option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyEnvironment scoped;
        for (const auto& [name, value] : c.variables) scoped.set(name, value);
        auto transport = build(options(std::nullopt, c.proxy_option));
        const auto got = transport.send(get(url("/echo?signature=s")));
        ASSERT_TRUE(got) << describe(got);
        EXPECT_EQ(header(*got, "x-proxy"), c.via);
        EXPECT_EQ(got->body.substr(0, got->body.find('\n')), "GET /echo?signature=s HTTP/1.1");
    }
}

// The environment is read when the client is built.
TEST_F(HttpProxyTest, EnvironmentReadAtBuild) {
    std::optional<BlockingHttpTransport> transport;
    {
        ProxyEnvironment scoped;
        scoped.set("HTTP_PROXY", address(*from_env_));
        transport.emplace(build(options()));
    }
    const auto got = transport->send(get(url("/echo")));
    ASSERT_TRUE(got) << describe(got);
    EXPECT_EQ(header(*got, "x-proxy"), "env");
}

// The test authority is not among the public roots, so its server is refused
// unless the client is given that authority as its root set.
class HttpsTransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ca_path_ = ::testing::TempDir() + fmt::format("tolvan_https_test_ca_{}.pem", getpid());
        server_ = std::make_unique<PeerProcess>("http_server.py", std::vector<std::string>{"--tls", ca_path_});
        proxy_ = std::make_unique<PeerProcess>("proxy_forward.py", std::vector<std::string>{"tunnel"});
        std::ifstream in(ca_path_);
        std::stringstream pem;
        pem << in.rdbuf();
        ca_pem_ = pem.str();
        std::remove(ca_path_.c_str());
    }
    static void TearDownTestSuite() {
        server_.reset();
        proxy_.reset();
    }
    void SetUp() override {
        ASSERT_NE(server_->port(), 0);
        ASSERT_NE(proxy_->port(), 0);
        ASSERT_NE(ca_pem_.find("BEGIN CERTIFICATE"), std::string::npos);
    }
    static std::string url(std::string_view path) { return fmt::format("https://127.0.0.1:{}{}", server_->port(), path); }
    static std::string proxy_address() { return fmt::format("http://127.0.0.1:{}", proxy_->port()); }
    // What the proxy has been asked to do so far, one request line per line.
    static std::string proxy_log() {
        auto direct = build(options());
        auto got = direct.send(get(proxy_address() + "/seen"));
        return got ? got->body : got.error().to_string();
    }

    static inline std::string ca_path_;
    static inline std::string ca_pem_;
    static inline std::unique_ptr<PeerProcess> server_;
    static inline std::unique_ptr<PeerProcess> proxy_;
    ProxyEnvironment env_;
};

TEST_F(HttpsTransportTest, PublicRootsRefuseAnUnknownAuthority) {
    auto transport = build(options());
    const auto got = transport.send(get(url("/echo?signature=deadbeef")));
    ASSERT_FALSE(got) << describe(got);
    EXPECT_EQ(got.error(), ExchangeError::network("error sending request for url (" + url("/echo") + ")"));
}

TEST_F(HttpsTransportTest, FaultyPeers) {
    check_faulty_peers(
        [] {
            auto built = build_http_client_with_roots(options(), ca_pem_);
            if (!built) throw std::runtime_error(built.error().to_string());
            return std::move(*built);
        },
        url(""));
}

TEST_F(HttpsTransportTest, TrustedAuthorityDirectAndThroughProxies) {
    struct Case {
        const char* name;
        std::optional<const char*> variable;
        bool proxy_option;
        const char* path;
    };
    const Case cases[] = {
        {"direct", std::nullopt, false, "/echo?case=direct"},
        {"HTTPS_PROXY", "HTTPS_PROXY", false, "/echo?case=env"},
        {"proxy option", std::nullopt, true, "/echo?case=option"},
        {"HTTP_PROXY is not for https", "HTTP_PROXY", false, "/echo?case=http-variable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyEnvironment scoped;
        if (c.variable) scoped.set(*c.variable, proxy_address());
        const std::string before = proxy_log();
        std::optional<std::string> proxy;
        if (c.proxy_option) proxy = proxy_address();
        auto built = build_http_client_with_roots(options(std::nullopt, proxy), ca_pem_);
        ASSERT_TRUE(built);
        const auto got = built->send(get(url(c.path)));
        ASSERT_TRUE(got) << describe(got);
        EXPECT_EQ(got->status, 200);
        EXPECT_TRUE(got->body.starts_with(fmt::format("GET {} HTTP/1.1\n", c.path))) << got->body;
        const bool tunnelled = c.proxy_option || (c.variable && std::string_view(*c.variable) == "HTTPS_PROXY");
        const std::string connect = fmt::format("CONNECT 127.0.0.1:{}", server_->port());
        const std::string after = proxy_log();
        EXPECT_EQ(after.size() > before.size() && after.ends_with(connect), tunnelled) << after;
    }
}

}  // namespace
}  // namespace tolvan::net
