// A venue's private subscriptions on a logged-in WsRequester connection
// that a stream hub route drains (OKX, HTX): sent once per connection, kept
// while that connection lives, and restored once when it ends.
//
// Owning client's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "exchanges/stream_hub.hpp"
#include "exchanges/ws_request.hpp"

namespace tolvan {

class UserStream {
public:
    // `route` is `hub`'s route on `requester`; both outlive this object.
    UserStream(StreamHub& hub, StreamHub::Route route, WsRequester& requester);

    // The subscriptions ride on a connection that is still open.
    bool live() const;
    // Nothing while live. Otherwise opens the route's connection (its
    // opening step, a login, is awaited) and sends `texts` in order on it.
    // Failures: the open's, then the first send's; nothing is kept then.
    Result<void> subscribe(WsConnector* connector, std::span<const std::string> texts);
    // `text` on the subscribed connection; nothing before a subscription or
    // after a failed restore. Opens nothing (an ended connection is the
    // restore's to replace). Failure: the send's.
    Result<void> keepalive(std::string_view text);
    // For a subscribed connection: when it has ended, one call of
    // `resubscribe` (the venue's own checks, then subscribe), with the events
    // of PrivateRestore. After a failure nothing more is tried until the
    // caller subscribes again.
    void restore(std::vector<Event>& events, const std::function<Result<void>()>& resubscribe);

private:
    StreamHub& hub_;
    StreamHub::Route route_;
    WsRequester& requester_;
    // The requester's connection that carries the subscriptions.
    std::optional<std::uint64_t> connection_;
    PrivateRestore restore_;
};

}  // namespace tolvan
