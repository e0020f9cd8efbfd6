// Reading ws:// and wss:// URLs into what the connection sends and dials.
#include "ws_url.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tolvan::net {
namespace {

// One line per outcome, so that a mismatch reads as a diff.
std::string render(const std::expected<WsUrl, std::string_view>& url) {
    if (!url) return fmt::format("error: {}", url.error());
    return fmt::format("{} host={} port={} Host: {} target={}", url->tls ? "wss" : "ws", url->host, url->port,
                       url->host_header, url->target);
}

TEST(ParseWsUrl, GivesHostPortHostHeaderAndASafeTarget) {
    const struct Case {
        const char* name;
        std::string_view url;
        std::string_view expected;
    } cases[] = {
        {"plain, default port", "ws://example.com", "ws host=example.com port=80 Host: example.com target=/"},
        {"tls, default port", "wss://example.com/ws", "wss host=example.com port=443 Host: example.com target=/ws"},
        {"port written", "wss://stream.example.com:9443/ws/btcusdt@trade",
         "wss host=stream.example.com port=9443 Host: stream.example.com:9443 target=/ws/btcusdt@trade"},
        {"scheme in any case, host as written", "WsS://Example.COM/x",
         "wss host=Example.COM port=443 Host: Example.COM target=/x"},
        {"query without a path", "ws://h?x=1&y=2", "ws host=h port=80 Host: h target=/?x=1&y=2"},
        {"fragment never sent", "ws://h/p?q=1#frag", "ws host=h port=80 Host: h target=/p?q=1"},
        {"user information never sent", "ws://user:pw@h:81/p", "ws host=h port=81 Host: h:81 target=/p"},
        {"IPv6 with port", "ws://[::1]:8080/p", "ws host=::1 port=8080 Host: [::1]:8080 target=/p"},
        {"IPv6 without port", "wss://[2001:db8::1]/", "wss host=2001:db8::1 port=443 Host: [2001:db8::1] target=/"},
        {"port with leading zeros", "ws://h:0081/", "ws host=h port=81 Host: h:81 target=/"},
        {"highest port", "ws://h:65535/", "ws host=h port=65535 Host: h:65535 target=/"},
        {"empty port is the default", "ws://h:/", "ws host=h port=80 Host: h target=/"},
        {"request-line breakers escaped", "ws://h/a b\r\nX: y",
         "ws host=h port=80 Host: h target=/a%20b%0D%0AX:%20y"},
        {"non-ASCII escaped", "ws://h/caf\xc3\xa9\x7f", "ws host=h port=80 Host: h target=/caf%C3%A9%7F"},
        {"no scheme", "not a url", "error: relative URL without a base"},
        {"empty scheme", "://h/", "error: relative URL without a base"},
        {"other scheme", "https://h/", "error: URL scheme not supported"},
        {"no authority", "ws:h/p", "error: no host name in the URL"},
        {"empty host", "ws:///p", "error: no host name in the URL"},
        {"only user information", "ws://user@/p", "error: no host name in the URL"},
        {"unclosed IPv6", "ws://[::1/p", "error: invalid host name"},
        {"junk after IPv6", "ws://[::1]x/p", "error: invalid host name"},
        {"IPv6 that is not hex", "ws://[zz::1]/", "error: invalid host name"},
        {"empty IPv6", "ws://[]/", "error: invalid host name"},
        {"blank in host", "ws://bad host/", "error: invalid host name"},
        {"line break in host", "ws://bad\r\nhost/", "error: invalid host name"},
        {"port beyond range", "ws://h:65536/", "error: invalid port number"},
        {"port far beyond range", "ws://h:99999999999999999999/", "error: invalid port number"},
        {"port not a number", "ws://h:8a/", "error: invalid port number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(parse_ws_url(c.url)), c.expected);
    }
}

}  // namespace
}  // namespace tolvan::net
