// WebSocket connections over Boost.Beast, one thread per connection. The
// client side never touches a socket: it talks to the connection thread
// through two channels and a stop flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/system/error_code.hpp>

#include "channel.hpp"
#include "error.hpp"
#include "ws.hpp"

namespace tolvan::net {

// The connection ended normally (close frame from the peer, or end of stream).
struct EndOfStream {};

// What a connection thread hands to its client.
using InboundItem = std::variant<std::string, EndOfStream, ExchangeError>;

// The text of a failed connection, by the category of the lower layer's
// error. `ec` must not be the peer's normal close.
std::string ws_failure_text(const boost::system::error_code& ec);

// What a connection thread and its handle tell each other besides the
// channels: the thread says when its opening handshake completed, the handle
// how many pings it wants sent.
struct LinkSignals {
    std::atomic<bool> established{false};
    std::atomic<std::uint32_t> pings{0};
};

class ThreadedWsStream final : public WsStream {
public:
    ThreadedWsStream(ChannelReceiver<InboundItem> inbound, ChannelSender<std::string> outbound,
                     std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<LinkSignals> signals)
        : inbound_(std::move(inbound)),
          outbound_(std::move(outbound)),
          stop_(std::move(stop)),
          signals_(std::move(signals)) {}

    Result<void> send_text(std::string_view text) override;
    Result<std::optional<std::string>> try_recv() override;
    bool is_open() const override;
    Result<void> close() override;
    bool is_established() const override;
    Result<void> send_ping() override;

private:
    ChannelReceiver<InboundItem> inbound_;
    ChannelSender<std::string> outbound_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<LinkSignals> signals_;
    // Items taken from the channel in one go and not yet handed out.
    ChannelReceiver<InboundItem>::Batch taken_;
    bool closed_ = false;
};

struct WsLimits {
    // Resolving, connecting, TLS and the opening handshake, together; past it
    // the connection fails with a Network error.
    std::chrono::nanoseconds handshake_timeout = std::chrono::seconds(10);
    // Received texts the client has not taken yet, in bytes; past it the
    // connection fails with a Network error, so that a stream nobody polls
    // cannot grow without end. Far above any venue's bursts.
    std::size_t inbound_bytes = std::size_t{64} << 20;
};

class ThreadedWsConnector final : public WsConnector {
public:
    explicit ThreadedWsConnector(WsLimits limits = {}) : limits_(limits) {}

    // Starts the connection thread and returns at once; throws
    // BrokenInvariant when the system refuses a new thread.
    Result<std::unique_ptr<WsStream>> connect(std::string_view url) override;

    // The same, trusting these roots (PEM) instead of the compiled-in public
    // set. Lets tests trust a local certificate authority.
    Result<std::unique_ptr<WsStream>> connect_with_roots(std::string_view url, std::string_view roots_pem);

private:
    WsLimits limits_;
};

}  // namespace tolvan::net
