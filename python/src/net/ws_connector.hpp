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

// A text for the connection thread, sent as its pace allows.
struct PacedText {
    std::string text;
    Pace pace;
};

// What a connection thread and its handle tell each other besides the
// channels: the thread says when its opening handshake completed, the handle
// how many pings it wants sent.
struct LinkSignals {
    std::atomic<bool> established{false};
    std::atomic<std::uint32_t> pings{0};
    // Every frame read: texts, binary frames, pings, pongs, close.
    std::atomic<std::uint64_t> arrivals{0};
};

class ThreadedWsStream final : public WsStream {
public:
    // Texts waiting to be sent may take up to `outbound_bytes`.
    ThreadedWsStream(ChannelReceiver<InboundItem> inbound, ChannelSender<PacedText> outbound,
                     std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<LinkSignals> signals,
                     std::size_t outbound_bytes)
        : inbound_(std::move(inbound)),
          outbound_(std::move(outbound)),
          stop_(std::move(stop)),
          signals_(std::move(signals)),
          outbound_bytes_(outbound_bytes) {}

    using WsStream::send_text;
    Result<void> send_text(std::string_view text, Pace pace) override;
    Result<std::optional<std::string>> try_recv() override;
    bool is_open() const override;
    Result<void> close() override;
    bool is_established() const override;
    Result<void> send_ping() override;
    std::uint64_t arrivals() const override;

private:
    ChannelReceiver<InboundItem> inbound_;
    ChannelSender<PacedText> outbound_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<LinkSignals> signals_;
    std::size_t outbound_bytes_;
    // Items taken from the channel in one go and not yet handed out.
    ChannelReceiver<InboundItem>::Batch taken_;
    bool closed_ = false;
};

struct WsLimits {
    // The client's timeout. It bounds resolving, connecting, TLS and the
    // opening handshake together; then any write (texts, pongs, the close
    // frame) that makes no progress for this long; and the closing, from the
    // moment the handle closes or goes, to the end of the thread. Past it the
    // connection fails with a Network error (or, when closing, just ends).
    std::chrono::nanoseconds timeout = std::chrono::seconds(10);
    // Received texts the client has not taken yet, in bytes; past it the
    // connection fails with a Network error, so that a stream nobody polls
    // cannot grow without end. Far above any venue's bursts.
    std::size_t inbound_bytes = std::size_t{64} << 20;
    // Texts queued and not yet sent, in bytes; send_text past it fails, so
    // that a peer that stops reading cannot make the client hold more.
    std::size_t outbound_bytes = std::size_t{64} << 20;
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
