// What a WebSocket connection needs from a ws:// or wss:// URL (RFC 6455
// section 3). A plain function of its input: safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tolvan::net {

struct WsUrl {
    bool tls = false;
    std::string host;         // as resolved: no brackets around IPv6
    std::string port;
    std::string host_header;  // as written in the URL, with the port if given
    std::string target;       // path and query, safe to put in a request line
};

// The error is our own short description of what makes the URL unusable.
std::expected<WsUrl, std::string_view> parse_ws_url(std::string_view url);

}  // namespace tolvan::net
