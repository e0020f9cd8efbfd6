#include "support/fakes.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

namespace tolvan {

void PrintTo(const ExchangeError& error, std::ostream* out) { *out << error.to_string(); }

void PrintTo(const Duration& duration, std::ostream* out) {
    *out << duration.seconds << "s+" << duration.nanos << "ns";
}

void PrintTo(const HttpRequest& request, std::ostream* out) { *out << "\n" << testing::describe(request); }

void PrintTo(const HttpResponse& response, std::ostream* out) {
    *out << "HTTP " << response.status << " [";
    for (const auto& [name, value] : response.headers) *out << name << ": " << value << "; ";
    *out << "] " << response.body;
}

void PrintTo(const Order& o, std::ostream* out) {
    *out << "Order{id " << o.id << ", client " << o.client_order_id.value_or("-") << ", " << o.symbol.to_string()
         << ", " << variant_name(o.side) << ", " << variant_name(o.order_type) << ", " << variant_name(o.status)
         << ", qty " << o.quantity.to_string() << ", filled " << o.filled_quantity.to_string() << ", price "
         << (o.price ? o.price->to_string() : "-") << ", avg " << (o.average_price ? o.average_price->to_string() : "-")
         << "}";
}

}  // namespace tolvan

namespace tolvan::testing {
namespace {

// Printable ASCII stays as it is; everything else (and the backslash) is
// escaped so that invisible differences show.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
}

// One parameter per line: a line break goes before every "?" and "&".
void append_parameters(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '?' || text[i] == '&') {
            append_escaped(out, text.substr(start, i - start));
            out += "\n  ";
            start = i;
        }
    }
    append_escaped(out, text.substr(start));
}

CapturedValue capture_value(const std::variant<std::uint64_t, bool, std::string_view>& value) {
    return std::visit([](const auto& v) -> CapturedValue {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string_view>) {
            return std::string(v);
        } else {
            return v;
        }
    }, value);
}

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Trace: return "TRACE";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Error: return "ERROR";
    }
    return "?";
}

}  // namespace

HttpRequest http_request(HttpMethod method, std::string url, std::vector<Header> headers,
                         std::optional<std::string> body) {
    HttpRequest r;
    r.method = method;
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

HttpResponse http_reply(std::uint16_t status, std::string body, std::vector<Header> headers) {
    return HttpResponse{std::move(headers), std::move(body), status};
}

std::string describe(const HttpRequest& request) {
    std::string out = "method: ";
    out += variant_name(request.method);
    out += "\nurl: ";
    append_parameters(out, request.url);
    for (const auto& [name, value] : request.headers) {
        out += "\nheader: ";
        append_escaped(out, name);
        out += ": ";
        append_escaped(out, value);
    }
    out += "\nbody: ";
    if (request.body) {
        append_parameters(out, *request.body);
    } else {
        out += "(none)";
    }
    out += "\n";
    return out;
}

// ---- ScriptedTransport -----------------------------------------------------

struct ScriptedTransport::State {
    struct Exchange {
        HttpRequest request;
        Result<HttpResponse> outcome;
    };
    mutable std::mutex mutex;
    std::deque<Exchange> script;
    std::vector<HttpRequest> received;
};

namespace {

class ScriptedHandle final : public Transport {
public:
    explicit ScriptedHandle(std::shared_ptr<ScriptedTransport::State> state) : state_(std::move(state)) {}

    Result<HttpResponse> send(const HttpRequest& request) override {
        std::unique_lock lock(state_->mutex);
        state_->received.push_back(request);
        const std::size_t number = state_->received.size();
        if (state_->script.empty()) {
            lock.unlock();
            ADD_FAILURE() << "request #" << number << " was not scripted:\n" << describe(request);
            return fail(ExchangeError::network("unscripted request"));
        }
        ScriptedTransport::State::Exchange exchange = std::move(state_->script.front());
        state_->script.pop_front();
        lock.unlock();
        if (exchange.request != request) {
            const std::string expected = describe(exchange.request);
            const std::string actual = describe(request);
            EXPECT_EQ(expected, actual) << "request #" << number << " differs from the script";
            if (expected == actual) ADD_FAILURE() << "request #" << number << " differs in bytes the rendering hides";
        }
        return std::move(exchange.outcome);
    }

private:
    std::shared_ptr<ScriptedTransport::State> state_;
};

}  // namespace

ScriptedTransport::ScriptedTransport() : state_(std::make_shared<State>()) {}

ScriptedTransport::~ScriptedTransport() {
    std::lock_guard lock(state_->mutex);
    for (const State::Exchange& exchange : state_->script) {
        ADD_FAILURE() << "scripted request never sent:\n" << describe(exchange.request);
    }
}

ScriptedTransport& ScriptedTransport::expect(HttpRequest request, HttpResponse reply) {
    std::lock_guard lock(state_->mutex);
    state_->script.push_back(State::Exchange{std::move(request), std::move(reply)});
    return *this;
}

ScriptedTransport& ScriptedTransport::expect(HttpRequest request, ExchangeError error) {
    std::lock_guard lock(state_->mutex);
    state_->script.push_back(State::Exchange{std::move(request), fail(std::move(error))});
    return *this;
}

std::unique_ptr<Transport> ScriptedTransport::transport() const { return std::make_unique<ScriptedHandle>(state_); }

std::vector<HttpRequest> ScriptedTransport::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

std::size_t ScriptedTransport::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->script.size();
}

Result<HttpResponse> AnsweringTransport::send(const HttpRequest& request) {
    sent_->push_back(request);
    return http_reply(200, reply_);
}

// ---- Randomness ----------------------------------------------------------------

RandomSource fixed_random() {
    return [](std::span<std::uint8_t> out) {
        static constexpr std::uint8_t kPattern[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = kPattern[i % std::size(kPattern)];
    };
}

// ---- WebSocket -----------------------------------------------------------------

class FakeWsStream final : public WsStream {
public:
    explicit FakeWsStream(std::shared_ptr<FakeWsConnection> connection) : connection_(std::move(connection)) {}

    ~FakeWsStream() override {
        std::lock_guard lock(connection_->mutex_);
        connection_->handle_dropped_ = true;
        connection_->stop_requested();
    }

    using WsStream::send_text;
    Result<void> send_text(std::string_view text, Pace pace) override {
        std::unique_lock lock(connection_->mutex_);
        if (connection_->ended_) return fail(ExchangeError::not_connected());
        connection_->sent_.emplace_back(text);
        connection_->paces_.push_back(pace);
        connection_->handed_at_.push_back(connection_->now());
        if (connection_->sends_left_ && --*connection_->sends_left_ == 0) connection_->ended_ = true;
        // A connection that ended right after this text cannot answer it.
        auto hook = connection_->ended_ ? nullptr : connection_->on_send_;
        lock.unlock();
        if (hook) hook(*connection_, std::string(text));
        return {};
    }

    Result<std::optional<std::string>> try_recv() override {
        std::lock_guard lock(connection_->mutex_);
        auto& inbound = connection_->inbound_;
        if (inbound.empty()) {
            if (connection_->ended_) closed_ = true;
            return std::optional<std::string>{};
        }
        FakeWsConnection::Item item = std::move(inbound.front());
        inbound.pop_front();
        if (auto* text = std::get_if<std::string>(&item)) return std::optional<std::string>{std::move(*text)};
        closed_ = true;
        if (auto* error = std::get_if<ExchangeError>(&item)) return fail(std::move(*error));
        return std::optional<std::string>{};
    }

    bool is_open() const override {
        std::lock_guard lock(connection_->mutex_);
        return !closed_ && !connection_->stop_;
    }

    Result<void> close() override {
        std::lock_guard lock(connection_->mutex_);
        connection_->stop_ = true;
        connection_->stop_requested();
        return {};
    }

    bool is_established() const override {
        std::lock_guard lock(connection_->mutex_);
        return connection_->established_;
    }

    Result<void> send_ping() override {
        std::lock_guard lock(connection_->mutex_);
        if (connection_->ended_) return fail(ExchangeError::not_connected());
        ++connection_->pings_;
        if (connection_->answer_pings_) ++connection_->arrivals_;
        return {};
    }

    std::uint64_t arrivals() const override {
        std::lock_guard lock(connection_->mutex_);
        return connection_->arrivals_;
    }

private:
    std::shared_ptr<FakeWsConnection> connection_;
    bool closed_ = false;
};

FakeWsConnection::FakeWsConnection(std::string url) : url_(std::move(url)) {}

std::unique_ptr<WsStream> FakeWsConnection::stream() { return std::make_unique<FakeWsStream>(shared_from_this()); }

void FakeWsConnection::push_text(std::string text) {
    std::lock_guard lock(mutex_);
    if (ended_) ADD_FAILURE() << "text pushed after the connection ended: " << text;
    // Only an open connection receives.
    if (!established_) established_at_ = now();
    established_ = true;
    ++arrivals_;
    inbound_.emplace_back(std::move(text));
}

void FakeWsConnection::push_control() {
    std::lock_guard lock(mutex_);
    if (ended_) ADD_FAILURE() << "control frame pushed after the connection ended";
    ++arrivals_;
}

void FakeWsConnection::ignore_pings() {
    std::lock_guard lock(mutex_);
    answer_pings_ = false;
}

void FakeWsConnection::hold_handshake() {
    std::lock_guard lock(mutex_);
    established_ = false;
    established_at_.reset();
}

void FakeWsConnection::complete_handshake() {
    std::lock_guard lock(mutex_);
    if (ended_) ADD_FAILURE() << "handshake completed after the connection ended";
    if (!established_) established_at_ = now();
    established_ = true;
}

std::size_t FakeWsConnection::pings() const {
    std::lock_guard lock(mutex_);
    return pings_;
}

void FakeWsConnection::push_end() {
    std::lock_guard lock(mutex_);
    if (ended_) ADD_FAILURE() << "end pushed after the connection ended";
    inbound_.emplace_back(std::monostate{});
    ended_ = true;
}

void FakeWsConnection::push_error(ExchangeError error) {
    std::lock_guard lock(mutex_);
    if (ended_) ADD_FAILURE() << "error pushed after the connection ended";
    inbound_.emplace_back(std::move(error));
    ended_ = true;
}

void FakeWsConnection::end_silently() {
    std::lock_guard lock(mutex_);
    ended_ = true;
}

void FakeWsConnection::end_after_sends(std::size_t count) {
    std::lock_guard lock(mutex_);
    if (count == 0) {
        ended_ = true;
        sends_left_.reset();
    } else {
        sends_left_ = count;
    }
}

void FakeWsConnection::on_send(std::function<void(FakeWsConnection&, const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    on_send_ = std::move(hook);
}

std::vector<std::string> FakeWsConnection::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::chrono::steady_clock::time_point FakeWsConnection::now() const {
    return steady_ ? steady_() : std::chrono::steady_clock::time_point{};
}

void FakeWsConnection::stop_requested() {
    if (!stopped_at_) stopped_at_ = now();
}

std::vector<std::chrono::steady_clock::time_point> FakeWsConnection::wire_times() const {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::steady_clock::time_point> times;
    if (!established_at_) return times;
    for (std::size_t i = 0; i < sent_.size(); ++i) {
        auto at = std::max({handed_at_[i], *established_at_, paces_[i].not_before});
        if (i > 0) at = std::max(at, times.back() + paces_[i].gap);
        // Closing drops the first text that would have to wait, and those
        // behind it.
        if (stopped_at_ && at > *stopped_at_) break;
        times.push_back(at);
    }
    return times;
}

std::vector<std::string> FakeWsConnection::sent_by_now() const {
    const auto times = wire_times();
    const auto now_at = [&] {
        std::lock_guard lock(mutex_);
        return now();
    }();
    std::vector<std::string> texts;
    const auto all = sent();
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (times[i] <= now_at) texts.push_back(all[i]);
    }
    return texts;
}

bool FakeWsConnection::close_requested() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

bool FakeWsConnection::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool FakeWsConnection::handle_dropped() const {
    std::lock_guard lock(mutex_);
    return handle_dropped_;
}

struct FakeWsConnector::State {
    mutable std::mutex mutex;
    std::deque<std::shared_ptr<FakeWsConnection>> prepared;
    std::vector<std::shared_ptr<FakeWsConnection>> connections;
    std::vector<std::string> urls;
    std::optional<ExchangeError> failure;
    std::function<std::chrono::steady_clock::time_point()> steady;
};

class FakeWsConnector::Handle final : public WsConnector {
public:
    explicit Handle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Result<std::unique_ptr<WsStream>> connect(std::string_view url) override { return connect_on(*state_, url); }

private:
    std::shared_ptr<State> state_;
};

Result<std::unique_ptr<WsStream>> FakeWsConnector::connect_on(State& state, std::string_view url) {
    std::shared_ptr<FakeWsConnection> connection;
    {
        std::lock_guard lock(state.mutex);
        state.urls.emplace_back(url);
        if (state.failure) return fail(*state.failure);
        if (state.prepared.empty()) {
            connection = std::make_shared<FakeWsConnection>(std::string(url));
        } else {
            connection = std::move(state.prepared.front());
            state.prepared.pop_front();
        }
        std::lock_guard connection_lock(connection->mutex_);
        connection->url_ = std::string(url);
        connection->steady_ = state.steady;
        // A handshake not held completes as the connection is made.
        if (connection->established_) connection->established_at_ = connection->now();
        state.connections.push_back(connection);
    }
    return connection->stream();
}

FakeWsConnector::FakeWsConnector() : state_(std::make_shared<State>()) {}

std::shared_ptr<FakeWsConnection> FakeWsConnector::prepare() {
    auto connection = std::make_shared<FakeWsConnection>();
    std::lock_guard lock(state_->mutex);
    state_->prepared.push_back(connection);
    return connection;
}

void FakeWsConnector::set_steady(std::function<std::chrono::steady_clock::time_point()> steady) {
    std::lock_guard lock(state_->mutex);
    state_->steady = std::move(steady);
}

void FakeWsConnector::fail_connects(std::optional<ExchangeError> error) {
    std::lock_guard lock(state_->mutex);
    state_->failure = std::move(error);
}

std::unique_ptr<WsConnector> FakeWsConnector::connector() const {
    return std::make_unique<Handle>(state_);
}

std::vector<std::string> FakeWsConnector::connect_urls() const {
    std::lock_guard lock(state_->mutex);
    return state_->urls;
}

std::vector<std::shared_ptr<FakeWsConnection>> FakeWsConnector::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

std::shared_ptr<FakeWsConnection> FakeWsConnector::last() const {
    std::lock_guard lock(state_->mutex);
    if (state_->connections.empty()) {
        ADD_FAILURE() << "no connection was opened";
        return nullptr;
    }
    return state_->connections.back();
}

// ---- Logging -----------------------------------------------------------------

const CapturedValue* CapturedEvent::field(std::string_view name) const {
    for (const CapturedField& f : fields) {
        if (f.name == name) return &f.value;
    }
    return nullptr;
}

void PrintTo(const CapturedEvent& event, std::ostream* out) {
    *out << level_name(event.level) << " " << event.target << " \"" << event.message << "\" {";
    const char* separator = "";
    for (const CapturedField& f : event.fields) {
        *out << separator << f.name << "=";
        std::visit([out](const auto& v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, bool>) {
                *out << (v ? "true" : "false");
            } else if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                *out << '"' << v << '"';
            } else {
                *out << v;
            }
        }, f.value);
        separator = ", ";
    }
    *out << "}";
}

struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<CapturedEvent> events;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
    set_log_sink([state = state_](const LogEvent& event) {
        CapturedEvent captured{std::string(event.target), event.level, std::string(event.message), {}};
        for (const LogField& field : event.fields) {
            captured.fields.push_back(CapturedField{std::string(field.name), capture_value(field.value)});
        }
        std::lock_guard lock(state->mutex);
        state->events.push_back(std::move(captured));
    });
}

LogCapture::~LogCapture() { set_log_sink({}); }

std::vector<CapturedEvent> LogCapture::events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
}

std::vector<CapturedEvent> LogCapture::events(std::string_view target) const {
    std::lock_guard lock(state_->mutex);
    std::vector<CapturedEvent> selected;
    for (const CapturedEvent& event : state_->events) {
        if (event.target == target) selected.push_back(event);
    }
    return selected;
}

void LogCapture::clear() {
    std::lock_guard lock(state_->mutex);
    state_->events.clear();
}

}  // namespace tolvan::testing
