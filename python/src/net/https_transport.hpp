// The blocking HTTPS transport over libcurl.
#pragma once

#include <memory>
#include <string_view>

#include "connect_options.hpp"
#include "http.hpp"

namespace tolvan::net {

// One libcurl easy handle, driven by a private multi handle on the caller's
// thread, reused for every request so that open connections are kept alive.
// No thread of its own: the multi handle lets the transport bound the wait for
// the response head and for the body separately without a helper thread.
// A request other than GET reaches the server at most once: libcurl's resend
// after a reused connection dies is allowed for GET only. Replies are asked
// for in gzip or deflate and decoded here, whole or refused (a compressed
// body that stops short or runs on fails, naming why), and capped at 64 MiB
// once decoded, the body's buffer never growing much past the cap.
// Not for concurrent use: one call at a time (the owning client's thread).
class BlockingHttpTransport final : public Transport {
public:
    BlockingHttpTransport(BlockingHttpTransport&&) noexcept;
    BlockingHttpTransport& operator=(BlockingHttpTransport&&) noexcept;
    ~BlockingHttpTransport() override;

    Result<HttpResponse> send(const HttpRequest& request) override;

    struct Client;

private:
    explicit BlockingHttpTransport(std::unique_ptr<Client> client);
    friend Result<BlockingHttpTransport> build_http_client_with_roots(const ConnectOptions&, std::string_view);

    std::unique_ptr<Client> client_;
};

// Reads timeout, user_agent and proxy. Without a proxy option the proxy
// variables of the environment are read now, once, for this client.
Result<BlockingHttpTransport> build_http_client(const ConnectOptions& options);

// The same with another set of trusted roots (PEM); the default is the
// compiled-in public set. Lets tests trust a local certificate authority.
Result<BlockingHttpTransport> build_http_client_with_roots(const ConnectOptions& options,
                                                           std::string_view root_certificates_pem);

}  // namespace tolvan::net
