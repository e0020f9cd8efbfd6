#include "exchanges/stream_hub.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "exchanges/ws_request.hpp"
#include "log.hpp"

namespace tolvan {
namespace {

using namespace std::chrono_literals;

// Spacing of restore attempts on one route after the first, which is
// immediate: doubling from the first to the last.
constexpr std::chrono::milliseconds kFirstSpacing = 250ms;
constexpr std::chrono::milliseconds kLongestSpacing = 5s;
// A connection up this long has served: the next loss is met at once. A
// peer that greets and hangs up never gets there.
constexpr std::chrono::milliseconds kServed = 10s;
constexpr std::chrono::milliseconds kAttemptLimit = 10s;
// A live peer of any venue answers a probe well within the half minute left.
constexpr Liveness kLiveness{30s, 60s};
// How far ahead of its slot a text is handed to the connection, which sends
// it at its time whether or not the caller polls. Answers to the venue's
// pings and probes queue behind what was handed over, so never more than
// this.
constexpr std::chrono::milliseconds kHandOver = 2s;

constexpr std::string_view kClosed = "stream closed by the peer; reconnecting";
constexpr std::string_view kAttemptFailed = "stream restore attempt failed; the next follows the spacing";
constexpr std::string_view kReplayed = "reconnected and replayed every subscription";
constexpr std::string_view kSilent = "nothing arrived on the stream within its limit; taken for lost";
constexpr std::string_view kSpent = "the stream's credential expired; reconnecting";

// The steps of an attempt, as the log names them.
constexpr std::string_view kTokenStep = "token";
constexpr std::string_view kConnectStep = "connect";
constexpr std::string_view kHandshakeStep = "handshake";
constexpr std::string_view kLoginStep = "login";
constexpr std::string_view kSubscribeStep = "subscribe";

}  // namespace

SteadyNow steady_now() {
    return [] { return std::chrono::steady_clock::now(); };
}

// A text waiting for the caps: made now, or by `make` as it goes out; or,
// with `ping`, a WebSocket ping; or, with `listed`, one entry of the route's
// list form, written with the others waiting as it goes out.
struct StreamHub::Outgoing {
    std::string text;
    TextMaker make = {};
    bool ping = false;
    std::optional<Listed> listed = std::nullopt;
    // `text` was made by `make` just now: it goes as it is.
    bool premade = false;
};

// A held subscription: its text, or the key it is held under when `make`
// writes the text at each send, or when it is one entry of the route's list
// form (`listed`).
struct StreamHub::Subscription {
    std::string key;
    TextMaker make;
    std::optional<Listed> listed = std::nullopt;

    // Queued as it is, or made (written with the other listed ones) as it
    // goes out.
    Outgoing outgoing() const {
        if (listed) return Outgoing{{}, nullptr, false, listed};
        if (make) return Outgoing{{}, make};
        return Outgoing{key};
    }
};

struct StreamHub::Watched {
    WsRequester* requester;
    std::function<std::string()> probe;
};

// Why an attempt failed: the step and the cause.
struct StreamHub::Failure {
    std::string_view step;
    ExchangeError cause;
};

struct StreamHub::RouteState {
    std::string url;
    // Set when every connection's URL is made afresh.
    TextMaker make_url;
    FrameAnswer answer;
    std::function<Result<void>()> prepare;
    // Set for a route on a requester's connection.
    WsRequester* requester = nullptr;
    // The route's own request on each new requester connection, and the key
    // of the one awaiting its answer.
    std::optional<WsLogin> login;
    std::optional<std::string> login_key;
    std::optional<Heartbeat> heartbeat;
    std::function<bool(std::string_view)> final;
    // A final frame came, or the credential lapsed: the connection carries
    // nothing more.
    bool spent = false;
    // How long a connection's credential lives, and when the current one's
    // lapses.
    std::optional<std::chrono::milliseconds> life;
    std::chrono::steady_clock::time_point lapses_at{};
    // The route's own connection (routes without a requester), and its
    // watch; a requester watches its own.
    std::unique_ptr<WsStream> stream;
    std::optional<SilenceWatch> watch;
    // Texts waiting for the caps, the first `urgent` of them answers and
    // probes that go before the rest; and when the latest messages go out
    // (some handed over ahead of their time).
    std::deque<Outgoing> queue;
    std::size_t urgent = 0;
    std::deque<std::chrono::steady_clock::time_point> sends;
    std::optional<ListForm> list_form;
    // Keys of the subscriptions queued or sent on the current connection:
    // none goes there twice.
    std::set<std::string, std::less<>> on_connection;
    // The requester's own login on the new connection is still to be
    // counted against the caps: once answered, it has gone out.
    bool login_uncounted = false;
    // The requester's connection that carries the subscriptions (0: none).
    std::uint64_t generation = 0;
    std::vector<Subscription> subscriptions;
    bool keep = false;
    std::uint64_t connections = 0;
    // Wait after the last attempt before the next; zero: at once.
    std::chrono::milliseconds spacing{0};
    std::chrono::steady_clock::time_point last_attempt{};
    std::chrono::steady_clock::time_point last_send{};
    // The connection held is not up yet: it must be by `ready_by`.
    bool opening = false;
    // The caller's own subscribe opened it: up as far as the caller knows.
    bool by_caller = false;
    std::chrono::steady_clock::time_point ready_by{};
    std::chrono::steady_clock::time_point up_since{};
    // Disconnected was reported and Reconnected not yet.
    bool lost = false;
    // What ended the route's own connection, as its stream reported it.
    std::optional<ExchangeError> ended_by;
    std::optional<ExchangeError> last_failure;

    bool kept() const { return keep || !subscriptions.empty(); }
    // A subscription is held under `key`.
    bool holds(std::string_view key) const {
        return std::any_of(subscriptions.begin(), subscriptions.end(),
                           [&](const Subscription& s) { return s.key == key; });
    }
    // A connection was opened for the route and not yet let go.
    bool held() const { return requester != nullptr ? generation != 0 : stream != nullptr; }
    // The held connection goes on (for a requester: it is still the one
    // that carries the subscriptions).
    bool alive() const {
        if (requester != nullptr) return requester->is_open() && requester->generation() == generation;
        return stream->is_open();
    }
    bool established() const {
        if (requester != nullptr) return requester->generation() == generation && requester->is_established();
        return stream->is_established();
    }
    std::chrono::steady_clock::time_point sent_last() const {
        return requester != nullptr ? requester->last_send() : last_send;
    }
    std::uint64_t count() const { return subscriptions.size(); }
    // A message that must go before the waiting subscriptions.
    void push_urgent(Outgoing outgoing) {
        queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(urgent), std::move(outgoing));
        ++urgent;
    }
    void pop() {
        queue.pop_front();
        if (urgent > 0) --urgent;
    }
    void clear_queue() {
        queue.clear();
        urgent = 0;
        sends.clear();
        on_connection.clear();
    }
};

namespace {

// The route heartbeat's text (its heartbeat, and the probe of a quiet
// connection); none for a ping or no heartbeat.
std::function<std::string()> probe_text(const std::optional<Heartbeat>& heartbeat) {
    if (!heartbeat || heartbeat->ping) return nullptr;
    if (heartbeat->make) return heartbeat->make;
    return [text = heartbeat->text] { return text; };
}

}  // namespace

StreamHub::StreamHub(FrameParser parser, SteadyNow now, std::string venue)
    : parser_(std::move(parser)),
      now_(std::move(now)),
      venue_(std::move(venue)),
      attempt_limit_(kAttemptLimit),
      liveness_(kLiveness) {}

StreamHub::~StreamHub() = default;

StreamHub::Route StreamHub::add_route(std::string url, std::optional<Heartbeat> heartbeat) {
    RouteState& route = routes_.emplace_back();
    route.url = std::move(url);
    route.heartbeat = std::move(heartbeat);
    route.watch.emplace(liveness_);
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
    requester.set_liveness(liveness_, probe_text(route.heartbeat));
    return routes_.size() - 1;
}

void StreamHub::set_heartbeat_idle(Route id, std::chrono::milliseconds idle) {
    RouteState& route = routes_.at(id);
    if (route.heartbeat) route.heartbeat->idle = idle;
}

void StreamHub::set_liveness(Liveness liveness) {
    liveness_ = liveness;
    for (RouteState& route : routes_) {
        if (route.requester != nullptr) {
            route.requester->set_liveness(liveness, probe_text(route.heartbeat));
        } else {
            route.watch->set_liveness(liveness);
        }
    }
    for (Watched& watched : watched_) watched.requester->set_liveness(liveness, watched.probe);
}

void StreamHub::set_send_caps(std::vector<SendCap> caps) {
    caps_ = std::move(caps);
    longest_window_ = std::chrono::milliseconds(0);
    gap_ = std::chrono::milliseconds(0);
    for (const SendCap& cap : caps_) {
        longest_window_ = std::max(longest_window_, cap.window);
        // Rounded up: never closer than the window over the count.
        gap_ = std::max(gap_, (cap.window + std::chrono::milliseconds(cap.count) - std::chrono::milliseconds(1)) /
                                  static_cast<std::int64_t>(cap.count));
    }
}

void StreamHub::watch(WsRequester& requester, std::function<std::string()> probe) {
    requester.set_liveness(liveness_, probe);
    watched_.push_back(Watched{&requester, std::move(probe)});
}

void StreamHub::set_final(Route route, std::function<bool(std::string_view frame)> final) {
    routes_.at(route).final = std::move(final);
}

void StreamHub::set_credential_life(Route route, std::chrono::milliseconds life) { routes_.at(route).life = life; }

Result<void> StreamHub::renew(Route id, const std::function<Result<void>()>& request) {
    // The venue's new life starts as it reads the request: no later than now.
    const auto asked = now_();
    if (auto renewed = request(); !renewed) return renewed;
    RouteState& route = routes_.at(id);
    if (route.life && route.held()) route.lapses_at = asked + *route.life;
    return {};
}

void StreamHub::spend(Route id) {
    RouteState& route = routes_.at(id);
    // An opening connection rides on a credential made for it.
    if (route.held() && !route.opening) route.spent = true;
}

void StreamHub::set_list_form(Route route, ListForm form) { routes_.at(route).list_form = std::move(form); }

void StreamHub::set_answer(Route route, FrameAnswer answer) { routes_.at(route).answer = std::move(answer); }

void StreamHub::set_prepare(Route route, std::function<Result<void>()> prepare) {
    routes_.at(route).prepare = std::move(prepare);
}

void StreamHub::set_login(Route route, WsLogin login) { routes_.at(route).login = std::move(login); }

void StreamHub::set_attempt_limit(const Duration& timeout) {
    // A day at most keeps the deadline arithmetic far from the clock's range.
    constexpr std::uint64_t kDay = 24ULL * 60 * 60 * 1000;
    attempt_limit_ = std::chrono::milliseconds(std::min(timeout.as_millis_saturating(), kDay));
}

void StreamHub::add_symbol(std::string_view venue_text, const Symbol& symbol) {
    if (symbols_.find(venue_text) == symbols_.end()) symbols_.emplace(std::string(venue_text), symbol);
}

// ---- Subscribing ---------------------------------------------------------------

Result<void> StreamHub::open(WsConnector* connector, Route route) {
    return ensure_open(routes_.at(route), connector, pending_);
}

Result<void> StreamHub::keep(WsConnector* connector, Route id) {
    RouteState& route = routes_.at(id);
    if (auto opened = ensure_open(route, connector, pending_); !opened) return opened;
    route.keep = true;
    return {};
}

Result<void> StreamHub::subscribe(WsConnector* connector, Route id, std::string text) {
    return subscribe(connector, id, std::move(text), nullptr);
}

Result<void> StreamHub::subscribe(WsConnector* connector, Route id, std::string key, TextMaker make) {
    return hold(connector, id, Subscription{std::move(key), std::move(make)});
}

Result<void> StreamHub::subscribe(WsConnector* connector, Route id, Listed entry) {
    std::string key = fmt::format("{}\n{}", entry.group, entry.item);
    return hold(connector, id, Subscription{std::move(key), nullptr, std::move(entry)});
}

Result<void> StreamHub::hold(WsConnector* connector, Route id, Subscription subscription) {
    RouteState& route = routes_.at(id);
    if (auto opened = ensure_open(route, connector, pending_); !opened) return opened;
    // Queued or sent on this connection already (by the replay of a
    // reopening, say): the venue would refuse it, or send everything twice.
    if (route.on_connection.contains(subscription.key)) return {};
    Outgoing outgoing = subscription.outgoing();
    if (subscription.make) {
        // A text that cannot be made fails the call with nothing held.
        auto made = subscription.make();
        if (!made) return fail(std::move(made.error()));
        outgoing.text = std::move(*made);
        outgoing.premade = true;
    }
    const bool held = route.holds(subscription.key);
    route.queue.push_back(std::move(outgoing));
    route.on_connection.insert(subscription.key);
    if (!held) route.subscriptions.push_back(std::move(subscription));
    // A requester's new connection takes nothing before its logins are
    // answered; a plain one holds what it is handed until its handshake
    // completes.
    if (!route.opening || route.requester == nullptr) {
        if (auto sent = flush(route); !sent) {
            if (!held) route.subscriptions.pop_back();
            lose(route, pending_, std::nullopt);
            return sent;
        }
    }
    // The text made now goes only if it went now; one still waiting is made
    // again as it leaves (a token in it lives from then).
    if (!route.queue.empty() && route.queue.back().premade) {
        route.queue.back().premade = false;
        route.queue.back().text.clear();
    }
    return {};
}

Result<void> StreamHub::subscribe_once(WsConnector* connector, Route id, std::string key, TextMaker make) {
    RouteState& route = routes_.at(id);
    const bool held = route.holds(key);
    if (!held) return subscribe(connector, id, std::move(key), std::move(make));
    if (health(id)) return {};
    return ensure_open(route, connector, pending_);
}

Result<void> StreamHub::keepalive(Route id, std::string_view text) {
    if (!routes_.at(id).kept()) return {};
    if (auto up = health(id); !up) return up;
    if (text.empty()) return {};
    return send(id, text);
}

Result<void> StreamHub::send(Route id, std::string_view text) {
    RouteState& route = routes_.at(id);
    // A plain route's opening connection queues the text behind its
    // handshake; a requester's waits for its logins first.
    if (!route.held() || !route.alive() || (route.opening && route.requester != nullptr)) {
        return fail(ExchangeError::not_connected());
    }
    route.queue.push_back(Outgoing{std::string(text)});
    return flush(route);
}

Result<void> StreamHub::ensure_open(RouteState& route, WsConnector* connector, std::vector<Event>& events) {
    // An end not yet taken by a poll shows only as a refused send; one
    // taken already is let go here, before anything is sent on it.
    if (route.held() && !route.alive()) lose(route, events, std::nullopt);
    bool began = false;
    if (!route.held()) {
        if (auto begun = begin(route, connector); !begun) {
            if (route.kept()) route.last_failure = begun.error().cause;
            return fail(std::move(begun.error().cause));
        }
        route.by_caller = true;
        began = true;
    }
    // A handshake done already (a fake connector's) need not wait for a poll.
    if (route.opening && route.requester == nullptr && route.stream->is_established() && route.stream->is_open()) {
        up(route, events);
    }
    // The caller's own call may wait for a login, as a request does; a
    // restore attempt under way goes on in its own steps, and Reconnected
    // tells the caller when it is done.
    if (route.opening && route.requester != nullptr && began) return complete(route, events);
    return {};
}

std::uint64_t StreamHub::connections(Route route) const { return routes_.at(route).connections; }

bool StreamHub::holds_connection(Route route) const { return routes_.at(route).held(); }

bool StreamHub::kept(Route route) const { return routes_.at(route).kept(); }

Result<void> StreamHub::health(Route id) const {
    const RouteState& route = routes_.at(id);
    if (route.held() && route.alive() && (!route.opening || route.by_caller)) return {};
    if (route.last_failure) return fail(ExchangeError(*route.last_failure));
    return fail(ExchangeError::not_connected());
}

// ---- Connections ------------------------------------------------------------------

std::expected<void, StreamHub::Failure> StreamHub::begin(RouteState& route, WsConnector* connector) {
    route.login_key.reset();
    route.ended_by.reset();
    route.by_caller = false;
    route.spent = false;
    route.login_uncounted = false;
    const auto failed = [](std::string_view step, ExchangeError cause) {
        return std::unexpected(Failure{step, std::move(cause)});
    };
    if (route.requester != nullptr) {
        // A requester that is open already (an order request opened it) is
        // taken as it is.
        if (!route.requester->is_open()) {
            if (auto opened = route.requester->begin_open(connector); !opened) {
                return failed(kConnectStep, std::move(opened.error()));
            }
            ++route.connections;
            // Its login counts against the caps once it has gone out.
            route.login_uncounted = route.requester->has_login();
        }
        // Nothing the route queued or sent before is on this connection.
        route.clear_queue();
        route.generation = route.requester->generation();
        route.opening = true;
        route.ready_by = now_() + attempt_limit_;
        return {};
    }
    if (connector == nullptr) return failed(kConnectStep, ExchangeError::not_connected());
    // A credential made for the connection lives from before it was asked for.
    if (route.life) route.lapses_at = now_() + *route.life;
    std::string made;
    if (route.make_url) {
        // The URL carries a token or key asked for now.
        auto url = route.make_url();
        if (!url) return failed(kTokenStep, std::move(url.error()));
        made = std::move(*url);
    }
    auto fresh = connector->connect(route.make_url ? made : route.url);
    if (!fresh) return failed(kConnectStep, std::move(fresh.error()));
    route.stream = std::move(*fresh);
    route.last_send = now_();
    route.opening = true;
    route.ready_by = route.last_send + attempt_limit_;
    ++route.connections;
    route.clear_queue();
    // Handed over with the connect, as the caps allow: the connection sends
    // them once its handshake completes, whenever the caller polls next (a
    // venue closes a connection that is not subscribed within seconds).
    replay(route);
    if (auto sent = flush(route); !sent) {
        route.stream->close();
        route.stream.reset();
        route.opening = false;
        route.clear_queue();
        return failed(kSubscribeStep, std::move(sent.error()));
    }
    return {};
}

void StreamHub::step(RouteState& route, std::vector<Event>& events) {
    if (route.requester == nullptr) {
        if (route.established()) {
            bring_up(route, events);
        } else if (now_() >= route.ready_by) {
            lose(route, events, Failure{kHandshakeStep, ExchangeError::timeout()});
        }
        return;
    }
    WsRequester& requester = *route.requester;
    if (requester.generation() != route.generation) {
        // Replaced under the attempt (by an order request, say).
        lose(route, events, Failure{kHandshakeStep, ExchangeError::not_connected()});
        return;
    }
    // The login waits behind the handshake: only an established connection
    // is at its login.
    const std::string_view stage =
        requester.is_established() && requester.logging_in() ? kLoginStep : kHandshakeStep;
    auto ready = requester.advance();
    if (!ready) {
        lose(route, events, Failure{stage, std::move(ready.error())});
        return;
    }
    if (!*ready) return;
    count_login(route);
    if (route.login) {
        if (!route.login_key) {
            if (!may_send(route)) return;
            auto key = requester.send_request(route.login->text);
            if (!key) {
                lose(route, events, Failure{kSubscribeStep, std::move(key.error())});
                return;
            }
            route.sends.push_back(now_());
            route.login_key = std::move(*key);
            route.ready_by = now_() + attempt_limit_;
        }
        auto answer = requester.take_answer(*route.login_key);
        if (!answer) {
            if (now_() >= route.ready_by) lose(route, events, Failure{kSubscribeStep, ExchangeError::timeout()});
            return;
        }
        if (auto judged = route.login->judge(*answer); !judged) {
            lose(route, events, Failure{kSubscribeStep, std::move(judged.error())});
            return;
        }
    }
    replay(route);
    bring_up(route, events);
}

Result<void> StreamHub::complete(RouteState& route, std::vector<Event>& events) {
    WsRequester& requester = *route.requester;
    const auto failed = [&](ExchangeError error) -> Result<void> {
        release(route);
        if (route.kept()) route.last_failure = error;
        return fail(std::move(error));
    };
    // No connector: the connection begun is the one to finish.
    if (auto opened = requester.open(nullptr); !opened) return failed(std::move(opened.error()));
    if (requester.generation() != route.generation) return failed(ExchangeError::not_connected());
    count_login(route);
    if (route.login) {
        // The connection is the caller's own, just begun: its login goes
        // out here, once.
        route.sends.push_back(now_());
        auto answer = requester.request(nullptr, route.login->text);
        if (!answer) return failed(std::move(answer.error()));
        if (auto judged = route.login->judge(*answer); !judged) return failed(std::move(judged.error()));
    }
    // Up only once the connection has taken the subscriptions' first texts.
    replay(route);
    if (auto sent = flush(route); !sent) return failed(std::move(sent.error()));
    up(route, events);
    return {};
}

void StreamHub::up(RouteState& route, std::vector<Event>& events) {
    route.opening = false;
    route.login_key.reset();
    route.last_failure.reset();
    route.up_since = now_();
    if (route.stream) route.watch->reset(route.up_since, route.stream->arrivals());
    if (!route.lost) return;
    log_event(log_targets::kWsutil, LogLevel::Info, kReplayed, {{"subscriptions", route.count()}});
    route.lost = false;
    events.emplace_back(Reconnected{});
}

void StreamHub::attempt(RouteState& route, WsConnector* connector, std::vector<Event>& events) {
    const auto now = now_();
    if (now - route.last_attempt < route.spacing) return;
    route.last_attempt = now;
    route.spacing = route.spacing.count() == 0 ? kFirstSpacing : std::min(route.spacing * 2, kLongestSpacing);
    if (route.prepare) {
        if (auto prepared = route.prepare(); !prepared) {
            lose(route, events, Failure{kTokenStep, std::move(prepared.error())});
            return;
        }
    }
    if (auto begun = begin(route, connector); !begun) {
        lose(route, events, std::move(begun.error()));
        return;
    }
    step(route, events);
}

Result<void> StreamHub::send_on(RouteState& route, std::string_view text, Instant at) {
    route.sends.push_back(at);
    if (route.requester != nullptr) {
        // No connector: a connection that ended meanwhile is not replaced
        // under texts meant for it.
        return route.requester->send(nullptr, text);
    }
    // The connection sends it at its slot, and spreads texts held back past
    // theirs (by the handshake, say) by the least gap, so that the caps hold
    // on the wire and no lateness outlasts the texts it held back.
    if (auto sent = route.stream->send_text(text, Pace{at, gap_}); !sent) return sent;
    route.last_send = at;
    return {};
}

Result<void> StreamHub::heartbeat(RouteState& route) {
    const auto text = probe_text(route.heartbeat);
    return text ? send_on(route, text(), now_()) : ping_on(route);
}

Result<void> StreamHub::ping_on(RouteState& route) {
    const auto now = now_();
    route.sends.push_back(now);
    if (route.requester != nullptr) return route.requester->send_ping();
    if (auto sent = route.stream->send_ping(); !sent) return sent;
    route.last_send = now;
    return {};
}

void StreamHub::replay(RouteState& route) {
    for (const Subscription& subscription : route.subscriptions) {
        if (route.on_connection.insert(subscription.key).second) route.queue.push_back(subscription.outgoing());
    }
}

void StreamHub::count_login(RouteState& route) {
    if (!route.login_uncounted) return;
    route.login_uncounted = false;
    route.sends.push_back(now_());
}

void StreamHub::release(RouteState& route) {
    // A requester connection the route gives up while it lives is not taken
    // up again by the next attempt: a subscription or login the route sent
    // there, perhaps accepted after all, would go twice. The next request
    // or attempt opens a new one, on which nothing queued or sent here
    // counts.
    if (route.requester != nullptr && route.generation != 0 && route.requester->generation() == route.generation &&
        route.requester->is_open()) {
        route.requester->close();
    }
    route.opening = false;
    route.login_key.reset();
    route.generation = 0;
    route.clear_queue();
}

StreamHub::Instant StreamHub::next_slot(RouteState& route, Instant now) const {
    while (!route.sends.empty() && now - route.sends.front() >= longest_window_) route.sends.pop_front();
    auto at = now;
    // The venue counts arrivals: texts sent in a burst can arrive closer
    // still, so they are spread evenly over the window.
    if (!route.sends.empty()) at = std::max(at, route.sends.back() + gap_);
    for (const SendCap& cap : caps_) {
        if (route.sends.size() >= cap.count) {
            at = std::max(at, route.sends[route.sends.size() - cap.count] + cap.window);
        }
    }
    return at;
}

bool StreamHub::may_send(RouteState& route) const {
    const auto now = now_();
    return next_slot(route, now) <= now;
}

void StreamHub::bring_up(RouteState& route, std::vector<Event>& events) {
    // The first texts the caps allow go out before the connection counts as
    // up: one that refuses them is a failed attempt.
    if (auto sent = flush(route); !sent) {
        lose(route, events, Failure{kSubscribeStep, std::move(sent.error())});
        return;
    }
    up(route, events);
}

Result<void> StreamHub::flush(RouteState& route) {
    const auto now = now_();
    // A requester's texts leave from the poll in their slot: its order
    // requests go at once and must not queue behind them.
    const auto ahead = route.requester != nullptr ? std::chrono::milliseconds(0) : kHandOver;
    while (!route.queue.empty()) {
        const auto at = next_slot(route, now);
        if (at > now + ahead) break;
        if (route.queue.front().ping) {
            // A ping frame goes beside the texts, not after them: only in
            // its slot.
            if (at > now) break;
            route.pop();
            if (auto sent = ping_on(route); !sent) return sent;
            continue;
        }
        auto text = take_text(route);
        if (!text) return fail(std::move(text.error()));
        if (auto sent = send_on(route, *text, at); !sent) return sent;
    }
    return {};
}

Result<std::string> StreamHub::take_text(RouteState& route) {
    Outgoing next = std::move(route.queue.front());
    route.pop();
    if (next.listed) return write_listed(route, std::move(*next.listed));
    if (next.make && !next.premade) return next.make();
    return std::move(next.text);
}

Result<std::string> StreamHub::write_listed(RouteState& route, Listed first) {
    if (!route.list_form) throw BrokenInvariant("a listed subscription on a route without a list form");
    const ListForm& form = *route.list_form;
    // Takes every other listed entry waiting behind the first out of the
    // queue; `fits` says whether one may join.
    const auto gather = [&](const std::function<bool(const Listed&)>& fits) {
        for (auto it = route.queue.begin() + static_cast<std::ptrdiff_t>(route.urgent); it != route.queue.end();) {
            if (it->listed && fits(*it->listed)) {
                it = route.queue.erase(it);
            } else {
                ++it;
            }
        }
    };
    std::vector<Listed> entries;
    if (form.whole_set) {
        // Every request replaces the connection's set: it names all of it.
        for (const Subscription& subscription : route.subscriptions) {
            if (subscription.listed && route.on_connection.contains(subscription.key)) {
                entries.push_back(*subscription.listed);
            }
        }
        gather([](const Listed&) { return true; });
        return form.write(entries);
    }
    entries.push_back(std::move(first));
    const auto room = [&](const Listed& entry) {
        return (form.max_entries == 0 || entries.size() < form.max_entries) &&
               (!form.one_group || entry.group == entries.front().group);
    };
    if (form.max_bytes == 0) {
        gather([&](const Listed& entry) {
            if (!room(entry)) return false;
            entries.push_back(entry);
            return true;
        });
        return form.write(entries);
    }
    // Bounded in bytes: each entry joins only if the text stays short enough.
    auto text = form.write(entries);
    if (!text) return text;
    bool full = false;
    gather([&](const Listed& entry) {
        if (full || !room(entry)) return false;
        entries.push_back(entry);
        auto longer = form.write(entries);
        if (!longer || longer->size() > form.max_bytes) {
            // It goes in a later text.
            entries.pop_back();
            full = true;
            return false;
        }
        text = std::move(longer);
        return true;
    });
    return text;
}

void StreamHub::listen(RouteState& route, std::vector<Event>& events) {
    bool silent = false;
    if (route.requester != nullptr) {
        silent = route.requester->tend();
    } else {
        switch (route.watch->check(now_(), route.stream->arrivals())) {
            case SilenceWatch::Verdict::Heard:
                break;
            case SilenceWatch::Verdict::Probe: {
                const auto make = probe_text(route.heartbeat);
                route.push_urgent(make ? Outgoing{make()} : Outgoing{{}, nullptr, true});
                break;
            }
            case SilenceWatch::Verdict::Silent:
                silent = true;
                break;
        }
    }
    if (!silent) return;
    log_silent();
    lose(route, events, std::nullopt, true);
}

void StreamHub::log_silent() const {
    log_event(log_targets::kWsutil, LogLevel::Warn, kSilent,
              {{"venue", std::string_view(venue_)},
               {"limit_ms", static_cast<std::uint64_t>(liveness_.limit.count())}});
}

void StreamHub::lose(RouteState& route, std::vector<Event>& events, std::optional<Failure> failure,
                     bool explained) {
    // What the ended connection still held may be events (a requester keeps
    // its own for the next drain).
    if (route.stream) drain_route(route, events, false);
    const bool served = route.held() && !route.opening && now_() - route.up_since >= kServed;
    if (served) route.spacing = std::chrono::milliseconds(0);
    if (failure) {
        log_event(log_targets::kWsutil, LogLevel::Warn, kAttemptFailed,
                  {{"venue", std::string_view(venue_)},
                   {"step", failure->step},
                   {"cause", std::string_view(failure->cause.to_string())}});
        route.last_failure = std::move(failure->cause);
    }
    if (route.kept() && !route.lost) {
        if (!failure && !explained) {
            log_event(log_targets::kWsutil, LogLevel::Info, kClosed, {{"subscriptions", route.count()}});
        }
        events.emplace_back(Disconnected{});
        route.lost = true;
    }
    release(route);
    route.spent = false;
    if (route.stream) route.stream->close();
    route.stream.reset();
}

// ---- Polling ------------------------------------------------------------------------

void StreamHub::parse(std::string_view frame, std::vector<Event>& events) {
    const std::size_t before = events.size();
    if (!parser_(frame, symbols_, events)) {
        events.erase(events.begin() + static_cast<std::ptrdiff_t>(before), events.end());
    }
}

void StreamHub::drain_route(RouteState& route, std::vector<Event>& events, bool may_come_up) {
    bool delivered = !may_come_up;
    const auto take = [&](std::string_view frame) {
        // Only a connection that is up delivers: its Reconnected comes
        // before its first frame.
        if (!delivered && route.opening && route.requester == nullptr) up(route, events);
        delivered = true;
        if (route.answer) {
            // Sent by the poll's restore, before any waiting subscription.
            if (auto reply = route.answer(frame)) route.push_urgent(Outgoing{std::move(*reply)});
        }
        parse(frame, events);
        if (route.final && route.final(frame)) route.spent = true;
    };
    if (route.requester != nullptr) {
        for (const std::string& frame : route.requester->take_events()) take(frame);
        return;
    }
    while (route.stream) {
        auto item = route.stream->try_recv();
        if (!item) {
            route.ended_by = std::move(item.error());
            break;
        }
        if (!*item) break;
        take(**item);
    }
    // A connection whose handshake completed is up while it lasts; one that
    // ended before it delivered anything never was.
    if (may_come_up && route.stream && route.opening && route.stream->is_established() && route.stream->is_open()) {
        up(route, events);
    }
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
        if (route.held()) {
            if (route.opening && route.requester != nullptr) {
                step(route, events);
            } else if (!route.alive()) {
                std::optional<Failure> failure;
                if (route.opening) {
                    failure = Failure{route.established() ? kSubscribeStep : kHandshakeStep,
                                      route.ended_by.value_or(ExchangeError::not_connected())};
                }
                lose(route, events, std::move(failure));
            } else if (route.opening) {
                step(route, events);
            } else if (route.spent || (route.life && now >= route.lapses_at)) {
                log_event(log_targets::kWsutil, LogLevel::Info, kSpent, {{"venue", std::string_view(venue_)}});
                lose(route, events, std::nullopt, true);
            } else {
                if (now - route.up_since >= kServed) route.spacing = std::chrono::milliseconds(0);
                listen(route, events);
                if (route.held() && route.heartbeat && route.queue.empty() &&
                    now - route.sent_last() >= route.heartbeat->idle && may_send(route)) {
                    // A refused heartbeat means an ended connection, which
                    // the next poll finds.
                    (void)heartbeat(route);
                }
            }
        }
        // A requester opened for orders alone is watched all the same.
        if (!route.held() && route.requester != nullptr && route.requester->tend()) log_silent();
        if (!route.held() && route.kept()) attempt(route, connector, events);
        if (route.held() && !route.opening) {
            if (auto sent = flush(route); !sent) {
                // A connection that goes on could not make a text (its
                // token, say): the replay failed. Else it has ended.
                std::optional<Failure> failure;
                if (route.alive()) failure = Failure{kSubscribeStep, std::move(sent.error())};
                lose(route, events, std::move(failure));
            }
        }
    }
    for (Watched& watched : watched_) {
        if (watched.requester->tend()) log_silent();
    }
}

std::vector<Event> StreamHub::poll(WsConnector* connector) {
    std::vector<Event> events;
    drain(events);
    restore(connector, events);
    return events;
}

}  // namespace tolvan
