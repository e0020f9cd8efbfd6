#include "exchanges/ws_request.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace tolvan {
namespace {

using namespace std::chrono_literals;

// Polling steps of the wait: short at first, since a reply often follows
// within a millisecond, then capped so a slow venue costs little CPU.
constexpr std::chrono::microseconds kFirstPause = 500us;
constexpr std::chrono::microseconds kLongestPause = 5ms;

// A wait longer than this is no wait a caller means; it also keeps the
// deadline arithmetic far from the clock's range.
constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(24 * 365);

std::chrono::nanoseconds wait_of(Duration timeout) {
    constexpr auto most_seconds = std::chrono::duration_cast<std::chrono::seconds>(kLongestWait).count();
    if (timeout.seconds >= static_cast<std::uint64_t>(most_seconds)) return kLongestWait;
    return std::chrono::seconds(static_cast<std::int64_t>(timeout.seconds)) +
           std::chrono::nanoseconds(timeout.nanos);
}

std::string decimal_text(std::uint64_t id) { return std::to_string(id); }

// A frame's "id" member, left unparsed; every other member is skipped.
struct ReplyHead {
    json::Raw id;

    static constexpr std::string_view json_name = "ReplyHead";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&ReplyHead::id>("id").or_default(),
    };
};

}  // namespace

std::optional<std::string> read_reply_id(std::string_view frame) {
    auto head = json::decode<json::Lenient<ReplyHead>>(frame);
    if (!head || !*head || !(*head)->id.present()) return std::nullopt;
    // The id alone is a small value to read.
    auto id = json::parse((*head)->id.text);
    if (!id) return std::string();
    if (auto n = id->as_u64()) return decimal_text(*n);
    if (auto n = id->as_i64()) return std::to_string(*n);
    if (auto text = id->as_str()) return std::string(*text);
    return std::string();
}

void SilenceWatch::reset(std::chrono::steady_clock::time_point now, std::uint64_t arrivals) {
    seen_ = arrivals;
    heard_at_ = now;
    probed_at_.reset();
}

SilenceWatch::Verdict SilenceWatch::check(std::chrono::steady_clock::time_point now, std::uint64_t arrivals) {
    if (arrivals != seen_) {
        reset(now, arrivals);
        return Verdict::Heard;
    }
    if (!probed_at_) {
        if (now - heard_at_ < liveness_.probe) return Verdict::Heard;
        probed_at_ = now;
        return Verdict::Probe;
    }
    // The probe had the rest of the limit to be answered.
    if (now - *probed_at_ >= liveness_.limit - liveness_.probe) return Verdict::Silent;
    return Verdict::Heard;
}

WsWaitClock WsWaitClock::steady() {
    return WsWaitClock{
        [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::microseconds pause) { std::this_thread::sleep_for(pause); },
    };
}

WsRequester::WsRequester(std::string url, Duration timeout, WsReplyId reply_id, WsUnsolicited unsolicited,
                         WsWaitClock clock)
    : url_(std::move(url)),
      timeout_(wait_of(timeout)),
      reply_id_(std::move(reply_id)),
      unsolicited_(unsolicited),
      clock_(std::move(clock)) {}

WsRequester::~WsRequester() = default;

bool WsRequester::is_open() const { return stream_ && stream_->is_open(); }

bool WsRequester::is_established() const { return stream_ && stream_->is_established(); }

Result<void> WsRequester::send_ping() {
    if (!is_open()) return fail(ExchangeError::not_connected());
    if (auto sent = stream_->send_ping(); !sent) {
        drop();
        return sent;
    }
    last_send_ = clock_.now();
    return {};
}

void WsRequester::set_liveness(Liveness liveness, std::function<std::string()> probe) {
    watch_.emplace(liveness);
    probe_ = std::move(probe);
    if (stream_) watch_->reset(clock_.now(), stream_->arrivals());
}

bool WsRequester::watched() const {
    // A connection still at its handshake or login is bounded by the
    // timeout instead.
    return watch_ && is_open() && stream_->is_established() && !login_key_;
}

SilenceWatch::Verdict WsRequester::hear() {
    if (!watched()) {
        if (watch_ && stream_) watch_->reset(clock_.now(), stream_->arrivals());
        return SilenceWatch::Verdict::Heard;
    }
    return watch_->check(clock_.now(), stream_->arrivals());
}

bool WsRequester::known_dead() const { return watched() && watch_->silent(clock_.now(), stream_->arrivals()); }

bool WsRequester::tend() {
    take_events_into_pending();
    switch (hear()) {
        case SilenceWatch::Verdict::Heard:
            return false;
        case SilenceWatch::Verdict::Probe:
            // A refused probe lets the connection go; the next request opens anew.
            (void)(probe_ ? transmit(probe_()) : send_ping());
            return false;
        case SilenceWatch::Verdict::Silent:
            drop();
            return true;
    }
    return false;
}

void WsRequester::drop() {
    if (!stream_) return;
    // What the ended connection still held may be events.
    take_events_into_pending();
    stream_->close();
    stream_.reset();
    login_key_.reset();
    outstanding_.clear();
}

Result<void> WsRequester::ensure_open(WsConnector* connector) {
    // A connection shows that it ended only once its end is taken: take
    // what waits first, so an end the venue sent meanwhile is seen here
    // rather than by a failing send.
    take_events_into_pending();
    // Nothing goes out on a connection known to be dead: a new one carries it.
    if (is_open() && !known_dead()) return finish_login();
    drop();
    return connect_fresh(connector);
}

Result<void> WsRequester::start(WsConnector* connector) {
    if (connector == nullptr) return fail(ExchangeError::not_connected());
    auto fresh = connector->connect(url_);
    if (!fresh) return fail(std::move(fresh.error()));
    stream_ = std::move(*fresh);
    login_key_.reset();
    outstanding_.clear();
    ended_by_.reset();
    last_send_ = clock_.now();
    ready_by_ = last_send_ + timeout_;
    ++generation_;
    if (watch_) watch_->reset(last_send_, stream_->arrivals());
    if (!login_) return {};
    // A login answered by its kind takes no id of the counter.
    const bool keyed = !login_->reply_key.empty();
    const std::uint64_t id = keyed ? 0 : ++next_id_;
    auto text = login_->text(id);
    if (!text) return fail(std::move(text.error()));
    std::string key = keyed ? login_->reply_key : decimal_text(id);
    // Queued now, sent once the handshake is done.
    if (auto sent = transmit(*text); !sent) return sent;
    outstanding_.emplace(key, std::nullopt);
    login_key_ = std::move(key);
    return {};
}

Result<void> WsRequester::finish_login() {
    if (!login_key_) return {};
    const std::string key = *login_key_;
    Result<json::Value> answer = fail(ExchangeError::not_connected());
    if (auto early = take_answer(key)) {
        answer = std::move(*early);
    } else {
        answer = await_reply(key);
    }
    outstanding_.erase(key);
    login_key_.reset();
    Result<void> judged = answer ? login_->judge(*answer) : fail(std::move(answer.error()));
    if (!judged) drop();
    return judged;
}

Result<void> WsRequester::connect_fresh(WsConnector* connector) {
    Result<void> opened = start(connector);
    if (opened) opened = finish_login();
    // A send refused on the way has let the new connection go already.
    if (!opened) drop();
    return opened;
}

Result<void> WsRequester::begin_open(WsConnector* connector) {
    take_events_into_pending();
    if (is_open()) return {};
    drop();
    if (auto started = start(connector); !started) {
        // A login refused its send because the connection failed: that
        // failure is the cause.
        ExchangeError cause = std::exchange(ended_by_, std::nullopt).value_or(std::move(started.error()));
        drop();
        return fail(std::move(cause));
    }
    return {};
}

Result<bool> WsRequester::advance() {
    if (!stream_) return fail(ExchangeError::not_connected());
    take_events_into_pending();
    if (!stream_->is_open()) {
        ExchangeError cause = std::exchange(ended_by_, std::nullopt).value_or(ExchangeError::not_connected());
        drop();
        return fail(std::move(cause));
    }
    if (login_key_) {
        if (auto answer = take_answer(*login_key_)) {
            login_key_.reset();
            if (auto judged = login_->judge(*answer); !judged) {
                drop();
                return fail(std::move(judged.error()));
            }
            return true;
        }
    } else if (stream_->is_established()) {
        return true;
    }
    if (clock_.now() >= ready_by_) {
        drop();
        return fail(ExchangeError::timeout());
    }
    return false;
}

Result<std::string> WsRequester::send_request(const Builder& build) {
    take_events_into_pending();
    if (!is_open()) return fail(ExchangeError::not_connected());
    const std::uint64_t id = ++next_id_;
    auto text = build(id);
    if (!text) return fail(std::move(text.error()));
    if (auto sent = transmit(*text); !sent) return fail(std::move(sent.error()));
    std::string key = decimal_text(id);
    outstanding_.emplace(key, std::nullopt);
    return key;
}

std::optional<json::Value> WsRequester::take_answer(const std::string& key) {
    take_events_into_pending();
    auto found = outstanding_.find(key);
    if (found == outstanding_.end() || !found->second) return std::nullopt;
    json::Value answer = std::move(*found->second);
    outstanding_.erase(found);
    return answer;
}

void WsRequester::close() { drop(); }

Result<json::Value> WsRequester::request(WsConnector* connector, const Builder& build) {
    if (auto open = ensure_open(connector); !open) return fail(std::move(open.error()));
    const std::uint64_t id = ++next_id_;
    auto text = build(id);
    if (!text) return fail(std::move(text.error()));
    if (auto sent = transmit(*text); !sent) return fail(std::move(sent.error()));
    return await_reply(decimal_text(id));
}

Result<json::Value> WsRequester::request_answered_as(WsConnector* connector, std::string_view text,
                                                     std::string_view reply_key) {
    if (auto open = ensure_open(connector); !open) return fail(std::move(open.error()));
    if (auto sent = transmit(text); !sent) return fail(std::move(sent.error()));
    return await_reply(std::string(reply_key));
}

Result<void> WsRequester::send(WsConnector* connector, std::string_view text) {
    if (auto open = ensure_open(connector); !open) return fail(std::move(open.error()));
    return transmit(text);
}

Result<void> WsRequester::transmit(std::string_view text) {
    if (auto sent = stream_->send_text(text); !sent) {
        // The connection has ended (it may not say so until drained): the
        // next call opens a new one.
        drop();
        return fail(std::move(sent.error()));
    }
    last_send_ = clock_.now();
    return {};
}

Result<json::Value> WsRequester::await_reply(const std::string& id) {
    const auto deadline = clock_.now() + timeout_;
    auto pause = kFirstPause;
    for (;;) {
        auto item = stream_->try_recv();
        if (!item) return fail(std::move(item.error()));
        if (*item) {
            if (watch_) watch_->note(clock_.now(), stream_->arrivals());
            if (auto reply = sort_frame(std::move(**item), &id)) return std::move(*reply);
        } else {
            if (!stream_->is_open()) return fail(ExchangeError::not_connected());
            if (clock_.now() >= deadline) return fail(ExchangeError::timeout());
            clock_.sleep(pause);
            pause = std::min(pause * 2, kLongestPause);
            continue;
        }
        // A venue that keeps pushing events must not hold the wait open.
        if (clock_.now() >= deadline) return fail(ExchangeError::timeout());
    }
}

std::optional<json::Value> WsRequester::sort_frame(std::string&& text, const std::string* awaited) {
    const std::optional<std::string> id = reply_id_(text);
    if (!id) {
        // Not JSON, or no reply: the event path decides what it is.
        if (unsolicited_ == WsUnsolicited::SetAside) events_.push_back(std::move(text));
        return std::nullopt;
    }
    const bool is_awaited = awaited != nullptr && *id == *awaited;
    auto outstanding = outstanding_.find(*id);
    if (!is_awaited && (outstanding == outstanding_.end() || outstanding->second)) return std::nullopt;
    // Only an awaited reply is read whole.
    auto frame = json::parse(text);
    if (!frame) return std::nullopt;
    if (is_awaited) return std::move(*frame);
    outstanding->second = std::move(*frame);
    return std::nullopt;
}

void WsRequester::take_events_into_pending() {
    if (stream_) take_events_from(*stream_);
}

void WsRequester::take_events_from(WsStream& stream) {
    for (;;) {
        auto item = stream.try_recv();
        // A failure is the connection's end; the next request reports or
        // repairs it, and advance() names it.
        if (!item) {
            if (&stream == stream_.get()) ended_by_ = std::move(item.error());
            return;
        }
        if (!*item) return;
        if (watch_ && &stream == stream_.get()) watch_->note(clock_.now(), stream.arrivals());
        sort_frame(std::move(**item), nullptr);
    }
}

std::vector<std::string> WsRequester::take_events() {
    take_events_into_pending();
    return std::exchange(events_, {});
}

}  // namespace tolvan
