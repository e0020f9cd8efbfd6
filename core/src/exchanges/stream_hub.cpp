#include "exchanges/stream_hub.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "exchanges/ws_request.hpp"
#include "log.hpp"

namespace tolvan {
namespace {

using namespace std::chrono_literals;

// Spacing of reconnect attempts on one route after the first, which is
// immediate: doubling from the first to the last.
constexpr std::chrono::milliseconds kFirstSpacing = 250ms;
constexpr std::chrono::milliseconds kLongestSpacing = 5s;

constexpr std::string_view kClosed = "stream closed by the peer; reconnecting";
constexpr std::string_view kNoTransport = "no WebSocket transport is configured; the stream stays closed";
constexpr std::string_view kConnectFailed = "reconnect could not open a connection; the next poll retries";
constexpr std::string_view kReplayFailed = "reconnected, but replaying the subscriptions failed; staying closed";
constexpr std::string_view kReplayed = "reconnected and replayed every subscription";

}  // namespace

SteadyNow steady_now() {
    return [] { return std::chrono::steady_clock::now(); };
}

// A held subscription: its text, or the key it is held under when `make`
// writes the text at each send.
struct StreamHub::Subscription {
    std::string key;
    TextMaker make;

    Result<std::string> text() const { return make ? make() : Result<std::string>(key); }
};

struct StreamHub::RouteState {
    std::string url;
    // Set when every connection's URL is made afresh.
    TextMaker make_url;
    FrameAnswer answer;
    // Set for a route on a requester's connection.
    WsRequester* requester = nullptr;
    std::optional<Heartbeat> heartbeat;
    // The route's own connection (routes without a requester).
    std::unique_ptr<WsStream> stream;
    // The requester's connection that carries the subscriptions (0: none).
    std::uint64_t generation = 0;
    std::vector<Subscription> subscriptions;
    std::uint64_t connections = 0;
    // Wait after the last attempt before the next; zero: at once.
    std::chrono::milliseconds spacing{0};
    std::chrono::steady_clock::time_point last_attempt{};
    std::chrono::steady_clock::time_point last_send{};
    // Disconnected was reported and Reconnected not yet.
    bool lost = false;
    // The connection held took the replay after that loss; Reconnected once
    // it is up.
    bool replayed = false;

    // A connection was opened for the route and not yet let go.
    bool held() const { return requester != nullptr ? generation != 0 : stream != nullptr; }
    // The held connection goes on (for a requester: it is still the one
    // that carries the subscriptions).
    bool alive() const {
        if (requester != nullptr) return requester->is_open() && requester->generation() == generation;
        return stream->is_open();
    }
    // The held connection's opening handshake completed (a route's login,
    // where it has one, is answered before the requester hands it over).
    bool established() const {
        if (requester != nullptr) return requester->generation() == generation && requester->is_established();
        return stream->is_established();
    }
    std::chrono::steady_clock::time_point sent_last() const {
        return requester != nullptr ? requester->last_send() : last_send;
    }
    std::uint64_t count() const { return subscriptions.size(); }
};

StreamHub::StreamHub(FrameParser parser, SteadyNow now) : parser_(std::move(parser)), now_(std::move(now)) {}

StreamHub::~StreamHub() = default;

StreamHub::Route StreamHub::add_route(std::string url, std::optional<Heartbeat> heartbeat) {
    RouteState& route = routes_.emplace_back();
    route.url = std::move(url);
    route.heartbeat = std::move(heartbeat);
    return routes_.size() - 1;
}

StreamHub::Route StreamHub::add_route(TextMaker url, std::optional<Heartbeat> heartbeat) {
    const Route id = add_route(std::string(), std::move(heartbeat));
    routes_[id].make_url = std::move(url);
    return id;
}

StreamHub::Route StreamHub::add_route(WsRequester& requester, std::optional<Heartbeat> heartbeat) {
    RouteState& route = routes_.emplace_back();
    route.requester = &requester;
    route.heartbeat = std::move(heartbeat);
    return routes_.size() - 1;
}

void StreamHub::set_heartbeat_idle(Route route, std::chrono::milliseconds idle) {
    if (auto& heartbeat = routes_.at(route).heartbeat) heartbeat->idle = idle;
}

void StreamHub::set_answer(Route route, FrameAnswer answer) { routes_.at(route).answer = std::move(answer); }

void StreamHub::add_symbol(std::string_view venue_text, const Symbol& symbol) {
    if (symbols_.find(venue_text) == symbols_.end()) symbols_.emplace(std::string(venue_text), symbol);
}

// ---- Subscribing ---------------------------------------------------------------

Result<void> StreamHub::open(WsConnector* connector, Route route) {
    return ensure_open(routes_.at(route), connector, pending_);
}

Result<void> StreamHub::subscribe(WsConnector* connector, Route id, std::string text) {
    return subscribe(connector, id, std::move(text), nullptr);
}

Result<void> StreamHub::subscribe(WsConnector* connector, Route id, std::string key, TextMaker make) {
    RouteState& route = routes_.at(id);
    if (auto opened = ensure_open(route, connector, pending_); !opened) return opened;
    Subscription subscription{std::move(key), std::move(make)};
    auto text = subscription.text();
    if (!text) return fail(std::move(text.error()));
    if (auto sent = send_on(route, *text); !sent) {
        let_go(route, pending_);
        return sent;
    }
    const bool held = std::any_of(route.subscriptions.begin(), route.subscriptions.end(),
                                  [&](const Subscription& s) { return s.key == subscription.key; });
    if (!held) route.subscriptions.push_back(std::move(subscription));
    return {};
}

Result<void> StreamHub::send(Route id, std::string_view text) {
    RouteState& route = routes_.at(id);
    if (!route.held() || !route.alive()) return fail(ExchangeError::not_connected());
    return send_on(route, text);
}

Result<void> StreamHub::ensure_open(RouteState& route, WsConnector* connector, std::vector<Event>& events) {
    // An end not yet taken by a poll shows only as a refused send; one
    // taken already is let go here, before anything is sent on it.
    if (route.held() && !route.alive()) let_go(route, events);
    if (route.held()) return {};
    if (route.subscriptions.empty()) return connect(route, connector);
    return reopen(route, connector, events);
}

std::uint64_t StreamHub::connections(Route route) const { return routes_.at(route).connections; }

bool StreamHub::holds_connection(Route route) const { return routes_.at(route).held(); }

// ---- Connections ------------------------------------------------------------------

Result<void> StreamHub::connect(RouteState& route, WsConnector* connector) {
    if (route.requester != nullptr) {
        if (auto opened = route.requester->open(connector); !opened) return opened;
        route.generation = route.requester->generation();
        ++route.connections;
        return {};
    }
    if (connector == nullptr) return fail(ExchangeError::not_connected());
    std::string made;
    if (route.make_url) {
        auto url = route.make_url();
        if (!url) return fail(std::move(url.error()));
        made = std::move(*url);
    }
    auto fresh = connector->connect(route.make_url ? made : route.url);
    if (!fresh) return fail(std::move(fresh.error()));
    route.stream = std::move(*fresh);
    route.last_send = now_();
    ++route.connections;
    return {};
}

Result<void> StreamHub::send_on(RouteState& route, std::string_view text) {
    if (route.requester != nullptr) {
        // No connector: a connection that ended meanwhile is not replaced
        // under texts meant for it.
        return route.requester->send(nullptr, text);
    }
    if (auto sent = route.stream->send_text(text); !sent) return sent;
    route.last_send = now_();
    return {};
}

Result<void> StreamHub::heartbeat(RouteState& route) {
    const Heartbeat& beat = *route.heartbeat;
    if (!beat.ping) return send_on(route, beat.make ? beat.make() : beat.text);
    if (route.requester != nullptr) return route.requester->send_ping();
    if (auto sent = route.stream->send_ping(); !sent) return sent;
    route.last_send = now_();
    return {};
}

Result<void> StreamHub::send_subscription(RouteState& route, const Subscription& subscription) {
    auto text = subscription.text();
    if (!text) return fail(std::move(text.error()));
    return send_on(route, *text);
}

void StreamHub::let_go(RouteState& route, std::vector<Event>& events) {
    // What the ended connection still held may be events (a requester keeps
    // its own for the next drain).
    if (route.requester == nullptr) drain_route(route, events);
    // A loss already reported, with no connection up since, is the same loss.
    if (!route.subscriptions.empty() && !route.lost) {
        log_event(log_targets::kWsutil, LogLevel::Info, kClosed, {{"subscriptions", route.count()}});
        events.emplace_back(Disconnected{});
        route.lost = true;
    }
    route.replayed = false;
    route.generation = 0;
    route.stream.reset();
}

void StreamHub::confirm(RouteState& route, std::vector<Event>& events, bool delivered) {
    if (!route.replayed || !route.held() || !(delivered || route.established())) return;
    route.replayed = false;
    route.lost = false;
    events.emplace_back(Reconnected{});
}

Result<void> StreamHub::reopen(RouteState& route, WsConnector* connector, std::vector<Event>& events) {
    const bool needs_connector = route.requester == nullptr || !route.requester->is_open();
    if (connector == nullptr && needs_connector) {
        log_event(log_targets::kWsutil, LogLevel::Warn, kNoTransport);
        return fail(ExchangeError::not_connected());
    }
    if (auto opened = connect(route, connector); !opened) {
        log_event(log_targets::kWsutil, LogLevel::Warn, kConnectFailed);
        return opened;
    }
    std::uint64_t replayed = 0;
    for (const Subscription& subscription : route.subscriptions) {
        if (auto sent = send_subscription(route, subscription); !sent) {
            log_event(log_targets::kWsutil, LogLevel::Warn, kReplayFailed,
                      {{"replayed", replayed}, {"subscriptions", route.count()}});
            route.generation = 0;
            route.stream.reset();
            return sent;
        }
        ++replayed;
    }
    log_event(log_targets::kWsutil, LogLevel::Info, kReplayed, {{"subscriptions", route.count()}});
    route.replayed = route.lost;
    confirm(route, events);
    return {};
}

// ---- Polling ------------------------------------------------------------------------

void StreamHub::parse(std::string_view frame, std::vector<Event>& events) {
    const std::size_t before = events.size();
    if (!parser_(frame, symbols_, events)) {
        events.erase(events.begin() + static_cast<std::ptrdiff_t>(before), events.end());
    }
}

void StreamHub::drain(WsStream& stream, std::vector<Event>& events) {
    for (;;) {
        auto item = stream.try_recv();
        // A failure is the connection's end, which is_open shows from now on.
        if (!item || !*item) return;
        parse(**item, events);
    }
}

void StreamHub::drain_route(RouteState& route, std::vector<Event>& events) {
    bool delivered = false;
    const auto take = [&](std::string_view frame) {
        // Only a connection that is up delivers: its Reconnected comes
        // before its first frame.
        if (!delivered) confirm(route, events, true);
        delivered = true;
        if (route.answer) {
            // A refused answer means an ended connection, which the next
            // poll finds.
            if (auto reply = route.answer(frame)) (void)send_on(route, *reply);
        }
        parse(frame, events);
    };
    if (route.requester != nullptr) {
        for (const std::string& frame : route.requester->take_events()) take(frame);
    } else if (route.stream) {
        for (auto item = route.stream->try_recv(); item && *item; item = route.stream->try_recv()) take(**item);
    }
    // A connection that delivers serves: the next loss is met at once.
    if (delivered) route.spacing = std::chrono::milliseconds(0);
    confirm(route, events);
}

void StreamHub::drain(std::vector<Event>& events) {
    if (!pending_.empty()) {
        std::move(pending_.begin(), pending_.end(), std::back_inserter(events));
        pending_.clear();
    }
    for (RouteState& route : routes_) drain_route(route, events);
}

void StreamHub::restore(WsConnector* connector, std::vector<Event>& events) {
    const auto now = now_();
    for (RouteState& route : routes_) {
        if (route.held() && !route.alive()) let_go(route, events);
        if (!route.held()) {
            if (route.subscriptions.empty()) continue;
            if (now - route.last_attempt < route.spacing) continue;
            route.last_attempt = now;
            route.spacing = route.spacing.count() == 0 ? kFirstSpacing : std::min(route.spacing * 2, kLongestSpacing);
            // Logged; the next attempt is the retry.
            (void)reopen(route, connector, events);
            continue;
        }
        if (route.heartbeat && now - route.sent_last() >= route.heartbeat->idle) {
            // A refused heartbeat means an ended connection, which the next
            // poll finds.
            (void)heartbeat(route);
        }
    }
}

std::vector<Event> StreamHub::poll(WsConnector* connector) {
    std::vector<Event> events;
    drain(events);
    restore(connector, events);
    return events;
}

// ---- Private streams ------------------------------------------------------------------

void PrivateRestore::poll(WsRequester& requester, std::optional<std::uint64_t>& connection,
                          std::vector<Event>& events, const Restore& resubscribe) {
    if (!connection) return;
    // A connection replaced since (by an order request, say) carries none
    // of the subscriptions either.
    const bool alive = requester.is_open() && requester.generation() == *connection;
    poll(
        alive, [&] { return requester.is_established(); }, events,
        [&] {
            connection.reset();
            return resubscribe();
        });
}

void PrivateRestore::poll(bool alive, const Established& established, std::vector<Event>& events,
                          const Restore& restore) {
    if (!alive) {
        if (!lost_) {
            lost_ = true;
            events.emplace_back(Disconnected{});
        }
        restoring_ = static_cast<bool>(restore());
        // Given up: a stream the caller subscribes again starts afresh.
        if (!restoring_) {
            lost_ = false;
            return;
        }
        // A restore that awaited its login is up already.
    }
    if (restoring_ && established()) {
        restoring_ = false;
        lost_ = false;
        events.emplace_back(Reconnected{});
    }
}

}  // namespace tolvan
