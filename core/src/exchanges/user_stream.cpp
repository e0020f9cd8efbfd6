#include "exchanges/user_stream.hpp"

namespace tolvan {

UserStream::UserStream(StreamHub& hub, StreamHub::Route route, WsRequester& requester)
    : hub_(hub), route_(route), requester_(requester) {}

bool UserStream::live() const { return connection_ == requester_.generation() && requester_.is_open(); }

Result<void> UserStream::subscribe(WsConnector* connector, std::span<const std::string> texts) {
    if (live()) return {};
    if (auto opened = hub_.open(connector, route_); !opened) return opened;
    // No connector: a connection that ended meanwhile is not replaced under
    // texts meant for it.
    for (const std::string& text : texts) {
        if (auto sent = requester_.send(nullptr, text); !sent) return sent;
    }
    connection_ = requester_.generation();
    return {};
}

Result<void> UserStream::keepalive(std::string_view text) {
    if (!connection_) return {};
    return requester_.send(nullptr, text);
}

void UserStream::restore(std::vector<Event>& events, const std::function<Result<void>()>& resubscribe) {
    restore_.poll(requester_, connection_, events, resubscribe);
}

}  // namespace tolvan
