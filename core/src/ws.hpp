// WebSocket connections seen from a venue client: a connector that opens
// streams, and the stream handle with non-blocking receive.
//
// A stream handle is used from its owning client's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tolvan {

class WsStream {
public:
    virtual ~WsStream() = default;
    // Queues a text for sending; never blocks. It goes out after every text
    // queued before it, and no sooner than `spacing` after the one before it
    // went out (the first after the opening handshake), so a venue's cap on
    // messages holds without the caller waiting. NotConnected once the
    // connection has ended; Network when too much already waits to be sent.
    virtual Result<void> send_text(std::string_view text, std::chrono::milliseconds spacing) = 0;
    Result<void> send_text(std::string_view text) { return send_text(text, std::chrono::milliseconds(0)); }
    // A waiting text, absent when nothing waits (or the connection ended
    // normally), or the connection's failure (reported once).
    virtual Result<std::optional<std::string>> try_recv() = 0;
    // True until the end or failure was taken by try_recv, or close was called.
    virtual bool is_open() const = 0;
    // Asks the connection to close; always succeeds.
    virtual Result<void> close() = 0;
    // True once the opening handshake has completed (and from then on, even
    // after the connection ended): a connection that never came up never
    // says so.
    virtual bool is_established() const = 0;
    // Queues a WebSocket ping frame (empty payload), for venues whose
    // keepalive is a protocol ping; sent after the handshake, in no set
    // order with queued texts. The pong gives nothing to try_recv.
    // NotConnected once the connection has ended.
    virtual Result<void> send_ping() = 0;
    // How many frames have arrived so far, data and control alike (the
    // peer's pings and pongs too): a count that stands still tells a silent
    // connection, whether or not anything was handed to try_recv yet.
    virtual std::uint64_t arrivals() const = 0;
};

class WsConnector {
public:
    virtual ~WsConnector() = default;
    // Returns at once; a connection that cannot be made reports through the
    // stream's try_recv.
    virtual Result<std::unique_ptr<WsStream>> connect(std::string_view url) = 0;
};

}  // namespace tolvan
