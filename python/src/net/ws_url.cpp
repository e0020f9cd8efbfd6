#include "ws_url.hpp"

#include <fmt/format.h>

#include "utf8.hpp"

namespace tolvan::net {
namespace {

// Our own descriptions of unusable URLs.
constexpr std::string_view kUrlNoScheme = "relative URL without a base";
constexpr std::string_view kUrlBadScheme = "URL scheme not supported";
constexpr std::string_view kUrlNoHost = "no host name in the URL";
constexpr std::string_view kUrlBadHost = "invalid host name";
constexpr std::string_view kUrlBadPort = "invalid port number";

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '%';
}

}  // namespace

std::expected<WsUrl, std::string_view> parse_ws_url(std::string_view url) {
    WsUrl out;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::unexpected(kUrlNoScheme);
    const auto scheme = url.substr(0, colon);
    if (equals_ignore_ascii_case(scheme, "wss")) out.tls = true;
    else if (!equals_ignore_ascii_case(scheme, "ws")) return std::unexpected(kUrlBadScheme);
    auto rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return std::unexpected(kUrlNoHost);
    rest.remove_prefix(2);

    const auto authority_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    // User information is never sent.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host, port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(kUrlBadHost);
        host = authority.substr(1, close - 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::unexpected(kUrlBadHost);
            port = after.substr(1);
        }
        if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
            return std::unexpected(kUrlBadHost);
    } else {
        const auto c = authority.find(':');
        host = authority.substr(0, c);
        if (c != std::string_view::npos) port = authority.substr(c + 1);
        for (char ch : host)
            if (!is_host_char(ch)) return std::unexpected(kUrlBadHost);
    }
    if (host.empty()) return std::unexpected(kUrlNoHost);
    const bool port_written = !port.empty();
    if (port_written) {
        unsigned value = 0;
        for (char ch : port) {
            if (ch < '0' || ch > '9') return std::unexpected(kUrlBadPort);
            value = value * 10 + static_cast<unsigned>(ch - '0');
            if (value > 65535) return std::unexpected(kUrlBadPort);
        }
        out.port = std::to_string(value);
    } else {
        out.port = out.tls ? "443" : "80";
    }
    out.host = std::string(host);
    out.host_header = authority.starts_with('[') ? fmt::format("[{}]", host) : std::string(host);
    if (port_written) out.host_header += ":" + out.port;

    // The fragment is never sent. Bytes that cannot appear in a request line
    // (controls, space, non-ASCII) are percent-encoded, so the URL can never
    // add header lines to the handshake.
    rest = rest.substr(0, rest.find('#'));
    if (rest.empty() || rest[0] != '/') out.target = "/";
    for (char ch : rest) {
        const auto b = static_cast<unsigned char>(ch);
        if (b <= 0x20 || b >= 0x7F) out.target += fmt::format("%{:02X}", b);
        else out.target += ch;
    }
    return out;
}

}  // namespace tolvan::net
