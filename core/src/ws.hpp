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

// When a queued text may go out: not before its planned time, and not
// sooner than the venue cap's least gap after the text before it actually
// began to go out. Lateness of one text (a slow handshake, a late wake-up)
// is never carried into the next: a text whose time has come goes as soon
// as the gap allows.
struct Pace {
    // On std::chrono::steady_clock; the default is long past: at once.
    std::chrono::steady_clock::time_point not_before{};
    std::chrono::steady_clock::duration gap{0};
};

class WsStream {
public:
    virtual ~WsStream() = default;
    // Queues a text for sending; never blocks. It goes out after every text
    // queued before it, once the opening handshake has completed, as its
    // pace allows, so a venue's cap on messages holds without the caller
    // waiting. A text whose pace does not yet let it go when the connection
    // is closed is dropped, with every text behind it: sent in one burst
    // before the close frame, they would break the cap. NotConnected once
    // the connection has ended; Network when too much already waits to be
    // sent.
    virtual Result<void> send_text(std::string_view text, Pace pace) = 0;
    Result<void> send_text(std::string_view text) { return send_text(text, Pace{}); }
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
