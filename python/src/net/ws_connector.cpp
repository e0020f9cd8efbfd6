#include "ws_connector.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>

#include "inflate.hpp"
#include "root_certificates.hpp"
#include "ws_url.hpp"

namespace tolvan::net {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

// Failure texts carried by Network errors; the braces hold the lower
// layer's description.
constexpr auto kIoError = "IO error: {}";
constexpr std::string_view kUnresolved = "IO error: could not resolve to any address";
constexpr auto kTlsError = "TLS error: {}";
constexpr auto kUrlError = "URL error: {}";
constexpr auto kHttpError = "HTTP error: {}";
constexpr auto kHttpFormatError = "HTTP format error: {}";
constexpr auto kProtocolError = "WebSocket protocol error: {}";
constexpr auto kSpaceLimit = "Space limit exceeded: {}";
constexpr auto kUtf8Error = "UTF-8 encoding error: {}";
constexpr std::string_view kHandshakeTimeout = "IO error: the opening handshake timed out";
constexpr std::string_view kNoCloseFrame = "WebSocket protocol error: the connection ended without a close frame";
constexpr auto kNotPolled = "Space limit exceeded: the stream was not polled in time (more than {} bytes waiting)";
constexpr std::string_view kBadGzip = "WebSocket protocol error: a gzip frame is damaged or has bytes after its last member";
constexpr auto kInflatedTooLarge = "Space limit exceeded: a gzip frame inflates to more than {} bytes";
constexpr auto kWriteStalled = "IO error: the peer took no data for {} ms";
constexpr auto kOutboundFull = "Space limit exceeded: more than {} bytes of texts wait to be sent";

// ---------------------------------------------------------------------------
// TLS

// The compiled-in roots, parsed once and shared by every connection: an
// X509_STORE is reference counted and safe to share once built. Never freed,
// since detached connection threads may still use it at exit.
X509_STORE* make_store(std::string_view pem) {
    X509_STORE* s = X509_STORE_new();
    if (!s) return s;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return s;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(s, cert);
        X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();  // the end of the bundle reads as a PEM error
    return s;
}

X509_STORE* root_store() {
    static X509_STORE* const store = make_store(root_certificates_pem());
    return store;
}

// The TCP connection under the WebSocket stream (directly, or under TLS).
// It keeps track of its writes, so that a write the peer takes nothing of
// is seen whoever started it: our texts and close frame, and the pongs and
// close frames Beast sends on its own from inside a read.
class CountingSocket : public tcp::socket {
public:
    using tcp::socket::basic_stream_socket;

    // Hides the socket's own, which Beast and the TLS stream call by name.
    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        ++writes_;
        last_write_ = std::chrono::steady_clock::now();
        tcp::socket::async_write_some(
            buffers, [this, handler = std::forward<Handler>(handler)](const error_code& ec, std::size_t n) mutable {
                --writes_;
                last_write_ = std::chrono::steady_clock::now();
                std::move(handler)(ec, n);
            });
    }

    bool writing() const { return writes_ > 0; }
    // When the last write began or made progress.
    std::chrono::steady_clock::time_point last_write() const { return last_write_; }

private:
    int writes_ = 0;
    std::chrono::steady_clock::time_point last_write_{};
};

// The layer right under the WebSocket stream: the counting socket, or TLS
// over it. Beast answers a peer's close frame with the peer's own status
// code, before the application has a say; a code RFC 6455 does not allow
// must be answered as a protocol error (1002). Armed from the control
// callback, this layer rewrites the code of the next close frame Beast
// writes: ours, masked, with a 2-byte payload and no reason.
template <class Base>
class NextLayer : public Base {
public:
    using Base::Base;

    void answer_next_close_with(std::uint16_t code) { answer_ = code; }

    // Hides the base's own, which Beast calls by name.
    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        if (answer_ && asio::buffer_size(buffers) == sizeof close_frame_) {
            asio::buffer_copy(asio::buffer(close_frame_), buffers);
            if (close_frame_[0] == 0x88 && close_frame_[1] == 0x82) {
                close_frame_[6] = static_cast<unsigned char>((*answer_ >> 8) ^ close_frame_[2]);
                close_frame_[7] = static_cast<unsigned char>((*answer_ & 0xFF) ^ close_frame_[3]);
                answer_.reset();
                asio::async_write(static_cast<Base&>(*this), asio::buffer(close_frame_),
                                  std::forward<Handler>(handler));
                return;
            }
        }
        Base::async_write_some(buffers, std::forward<Handler>(handler));
    }

private:
    std::optional<std::uint16_t> answer_;
    unsigned char close_frame_[8] = {};
};

using TcpLayer = NextLayer<CountingSocket>;
// Beast's own TLS teardown waits for the peer's close_notify and, when the
// peer sends anything else first (its close frame, say), reports that
// failure in place of the protocol error that ended the connection.
using TlsLayer = NextLayer<ssl::stream<CountingSocket>>;

// The WebSocket close handshake (or the failure that skips it) already marks
// the end of the data, so the teardown closes the TCP connection at once, over
// TLS and plain TCP alike. Beast's own TCP teardown waits for the peer's end
// of stream with no bound, and only then reports why the connection failed.
void teardown(beast::role_type, TcpLayer& layer, error_code& ec) {
    ec = {};
    error_code ignored;
    layer.close(ignored);
}

void teardown(beast::role_type, TlsLayer& layer, error_code& ec) {
    ec = {};
    error_code ignored;
    layer.next_layer().close(ignored);
}

template <class Stream, class Handler>
    requires std::is_same_v<Stream, TcpLayer> || std::is_same_v<Stream, TlsLayer>
void async_teardown(beast::role_type role, Stream& layer, Handler&& handler) {
    error_code ec;
    teardown(role, layer, ec);
    asio::post(layer.get_executor(), asio::append(std::forward<Handler>(handler), ec));
}

// ---------------------------------------------------------------------------
// The connection

using Outbound = ChannelReceiver<PacedText>;
using Inbound = ChannelSender<InboundItem>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;
using Signals = std::shared_ptr<LinkSignals>;

// The transport ended under the WebSocket: no close frame came first.
bool is_cut_off(const error_code& ec) { return ec == asio::error::eof || ec == ssl::error::stream_truncated; }

// One connection, driven by the thread's io_context. Every handler runs on
// that thread; the only cross-thread entry is the outbound waker, which
// posts to the io_context.
template <class Layer>
class Session {
public:
    Session(asio::io_context& ioc, ssl::context* tls, const WsLimits& limits, WsUrl url, Inbound inbound,
            Outbound outbound, StopFlag stop, Signals signals)
        : ioc_(ioc),
          ws_(make_stream(ioc, tls)),
          resolver_(ioc),
          deadline_(ioc),
          watchdog_(ioc),
          pace_(ioc),
          limits_(limits),
          url_(std::move(url)),
          inbound_(std::move(inbound)),
          outbound_(std::move(outbound)),
          stop_(std::move(stop)),
          signals_(std::move(signals)) {}

    void start() {
        outbound_.set_waker([this] { asio::post(ioc_, [this] { pump_outbound(); }); });
        // A close() or a drop that came before the waker was set.
        pump_outbound();
        if (ended_) return;
        // One bound for every step up to the open connection.
        deadline_.expires_after(limits_.timeout);
        deadline_.async_wait([this](const error_code& ec) {
            if (!ec && !connected_ && !ended_) fail(std::string(kHandshakeTimeout));
        });
        resolver_.async_resolve(url_.host, url_.port,
                                [this](const error_code& ec, tcp::resolver::results_type results) {
                                    on_resolve(ec, std::move(results));
                                });
    }

private:
    static websocket::stream<Layer> make_stream(asio::io_context& ioc, ssl::context* tls) {
        if constexpr (std::is_same_v<Layer, TcpLayer>) {
            return websocket::stream<Layer>(ioc);
        } else {
            return websocket::stream<Layer>(ioc, *tls);
        }
    }

    void on_resolve(const error_code& ec, tcp::resolver::results_type results) {
        if (ended_) return;
        if (ec == asio::error::host_not_found || ec == asio::error::no_data || (!ec && results.empty()))
            return fail(std::string(kUnresolved));
        if (ec) return fail(ws_failure_text(ec));
        asio::async_connect(beast::get_lowest_layer(ws_), results,
                            [this](const error_code& ec, const tcp::endpoint&) { on_connect(ec); });
    }

    void on_connect(const error_code& ec) {
        if (ended_) return;
        if (ec) return fail(ws_failure_text(ec));
        if constexpr (std::is_same_v<Layer, TcpLayer>) {
            websocket_handshake();
        } else {
            auto& tls = ws_.next_layer();
            error_code ip_ec;
            asio::ip::make_address(url_.host, ip_ec);
            // Server name indication carries host names only, never addresses.
            if (ip_ec && !SSL_set_tlsext_host_name(tls.native_handle(), url_.host.c_str())) {
                return fail(fmt::format(fmt::runtime(kTlsError), "could not set the server name"));
            }
            tls.set_verify_mode(ssl::verify_peer);
            tls.set_verify_callback([check = ssl::host_name_verification(url_.host)](
                                        bool preverified, ssl::verify_context& ctx) {
                const bool ok = check(preverified, ctx);
                // Let the handshake's failure say why.
                if (preverified && !ok)
                    X509_STORE_CTX_set_error(ctx.native_handle(), X509_V_ERR_HOSTNAME_MISMATCH);
                return ok;
            });
            tls.async_handshake(ssl::stream_base::client, [this](const error_code& ec) {
                if (ended_) return;
                if (ec) return fail(tls_failure_text(ec));
                websocket_handshake();
            });
        }
    }

    std::string tls_failure_text(const error_code& ec) {
        if constexpr (std::is_same_v<Layer, TcpLayer>) {
            return ws_failure_text(ec);
        } else {
            std::string text = ws_failure_text(ec);
            const long verify = SSL_get_verify_result(ws_.next_layer().native_handle());
            if (verify != X509_V_OK) text += fmt::format(" ({})", X509_verify_cert_error_string(verify));
            return text;
        }
    }

    void websocket_handshake() {
        // One message, one frame: venues do not all take fragmented texts.
        ws_.auto_fragment(false);
        ws_.read_message_max(kMaxMessageBytes);
        ws_.async_handshake(response_, url_.host_header, url_.target, [this](const error_code& ec) {
            if (ended_) return;
            if (ec == websocket::error::upgrade_declined) {
                return fail(fmt::format(fmt::runtime(kHttpError),
                                        fmt::format("{} {}", response_.result_int(),
                                                    std::string(response_.reason()))));
            }
            if (ec) return fail(ws_failure_text(ec));
            response_ = {};
            connected_ = true;
            // Before anything is handed over: a client that takes a text
            // finds the connection established.
            signals_->established.store(true, std::memory_order_release);
            deadline_.cancel();
            // Bounds the wait for the peer's close frame once ours is out,
            // whoever started the closing; no idle limit: a quiet stream is
            // fine.
            auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
            timeouts.handshake_timeout = limits_.timeout;
            timeouts.idle_timeout = websocket::stream_base::none();
            timeouts.keep_alive_pings = false;
            ws_.set_option(timeouts);
            ws_.control_callback([this](websocket::frame_type kind, beast::string_view) { on_control(kind); });
            watch_writes();
            start_read();
            pump_outbound();
        });
    }

    // RFC 6455 7.4 allows close codes up to 4999; Beast refuses the
    // reserved ones below 3000 but would echo a higher one as a clean end.
    // Its answer carries 1002 instead, and the read that brought the frame
    // reports the protocol error.
    void on_control(websocket::frame_type kind) {
        signals_->arrivals.fetch_add(1, std::memory_order_relaxed);
        if (kind != websocket::frame_type::close || ws_.reason().code < 5000) return;
        bad_close_code_ = true;
        ws_.next_layer().answer_next_close_with(websocket::close_code::protocol_error);
    }

    // Checks, once per timeout and whenever a write may have run out of
    // time, that a write in progress has made progress within the timeout.
    void watch_writes() {
        const auto& layer = beast::get_lowest_layer(ws_);
        const auto now = std::chrono::steady_clock::now();
        auto next = now + limits_.timeout;
        if (layer.writing()) {
            if (now - layer.last_write() >= limits_.timeout) {
                return fail(fmt::format(fmt::runtime(kWriteStalled),
                                        std::chrono::duration_cast<std::chrono::milliseconds>(limits_.timeout).count()));
            }
            next = layer.last_write() + limits_.timeout;
        }
        watchdog_.expires_at(next);
        watchdog_.async_wait([this](const error_code& ec) {
            if (!ec && !ended_) watch_writes();
        });
    }

    void start_read() {
        ws_.async_read(buffer_, [this](const error_code& ec, std::size_t) { on_read(ec); });
    }

    void on_read(const error_code& ec) {
        if (ended_ || closing_) return;
        if (bad_close_code_) return fail(ws_failure_text(websocket::error::bad_close_code));
        if (ec) {
            if (ec == websocket::error::closed) return finish(EndOfStream{});
            if (is_cut_off(ec)) return fail(std::string(kNoCloseFrame));
            return fail(ws_failure_text(ec));
        }
        signals_->arrivals.fetch_add(1, std::memory_order_relaxed);
        std::expected<std::string, FrameRefusal> text;
        if (ws_.got_text()) {
            text = beast::buffers_to_string(buffer_.data());
        } else {
            const auto data = buffer_.cdata();
            text = decode_binary_frame({static_cast<const unsigned char*>(data.data()), data.size()});
        }
        buffer_.consume(buffer_.size());
        if (text) {
            // Bounded by what the client has not taken yet: a stream nobody
            // polls fails, and its reconnect starts afresh, instead of growing.
            const std::size_t size = text->size();
            const std::size_t waiting = inbound_.queued_bytes();
            if (waiting > limits_.inbound_bytes || size > limits_.inbound_bytes - waiting)
                return fail(fmt::format(fmt::runtime(kNotPolled), limits_.inbound_bytes));
            if (!inbound_.send(std::move(*text), size)) return end_silently();
        } else if (text.error() == FrameRefusal::BadGzip) {
            return fail(std::string(kBadGzip));
        } else if (text.error() == FrameRefusal::TooLarge) {
            return fail(fmt::format(fmt::runtime(kInflatedTooLarge), kMaxMessageBytes));
        }
        // A binary frame that is not text is dropped; the stream goes on.
        if (stop_->load(std::memory_order_relaxed)) return pump_outbound();
        start_read();
    }

    // Runs on every outbound text, on the handle's close() and when the
    // handle goes, in any state of the connection. Texts queued before a
    // close() still go out while their pace lets them go at once; the first
    // that would have to wait is dropped with every one behind it, then the
    // close frame goes.
    void pump_outbound() {
        if (ended_ || closing_) return;
        const bool stopping = stop_->load(std::memory_order_relaxed);
        const bool going = stopping || outbound_.sender_gone();
        if (!connected_) {
            if (going) begin_close();
            return;
        }
        // From here the texts still queued, the close frame and the peer's
        // answer all have to fit in one timeout, whatever the peer does.
        if (going && !closing_deadline_) {
            closing_deadline_ = true;
            deadline_.expires_after(limits_.timeout);
            deadline_.async_wait([this](const error_code& ec) {
                if (!ec) end_silently();
            });
        }
        pump_ping();
        if (writing_) return;
        if (!held_) {
            auto next = outbound_.try_recv();
            if (!next.item) {
                if (next.disconnected || stopping) begin_close();
                return;
            }
            held_ = std::move(*next.item);
        }
        // A text goes at its planned time, and never sooner than the cap's
        // gap after the one that actually went before it: texts held back
        // (by the handshake, a late wake-up) leave spread by the gap, and
        // nothing later is delayed by them once they are out.
        const auto now = std::chrono::steady_clock::now();
        auto due = held_->pace.not_before;
        if (last_text_) due = std::max(due, *last_text_ + held_->pace.gap);
        if (now < due) {
            if (going) {
                // Its time will not come on this connection; sent now, it
                // and those behind it would go in one burst over the cap.
                held_.reset();
                return begin_close();
            }
            if (!pacing_) {
                pacing_ = true;
                pace_.expires_at(due);
                pace_.async_wait([this](const error_code& ec) {
                    pacing_ = false;
                    if (!ec && !ended_) pump_outbound();
                });
            }
            return;
        }
        writing_ = true;
        last_text_ = now;
        out_text_ = std::move(held_->text);
        held_.reset();
        ws_.text(true);
        ws_.async_write(asio::buffer(out_text_), [this](const error_code& ec, std::size_t) { on_write(ec); });
    }

    void on_write(const error_code& ec) {
        writing_ = false;
        if (ended_) return;
        // A text that cannot be sent ends the connection without a word: the
        // client learns of it when the inbound channel closes.
        if (ec) return end_silently();
        if (closing_) return send_close();
        pump_outbound();
    }

    // One ping in flight at a time (the stream takes one control frame at
    // once); it may go out between two texts.
    void pump_ping() {
        if (pinging_ || signals_->pings.load(std::memory_order_relaxed) == 0) return;
        signals_->pings.fetch_sub(1, std::memory_order_relaxed);
        pinging_ = true;
        ws_.async_ping({}, [this](const error_code& ec) {
            pinging_ = false;
            if (ended_) return;
            if (closing_) return send_close();
            // A ping that cannot go out (a close frame came first, a broken
            // socket) is left to the read, which reports how the
            // connection ended.
            if (!ec) pump_outbound();
        });
    }

    // The client asked to stop or went away: nothing more is handed over,
    // and a close frame (no status code) goes out once any write in flight
    // has finished.
    void begin_close() {
        if (closing_ || ended_) return;
        // Before the handshake there is no WebSocket to close.
        if (!connected_) return end_silently();
        closing_ = true;
        outbound_.release();
        inbound_.release();
        send_close();
    }

    // After any write or ping in flight: the stream takes a close frame
    // only then.
    void send_close() {
        if (close_sent_ || writing_ || pinging_) return;
        close_sent_ = true;
        // The peer's answer is waited for within the stream's timeout.
        ws_.async_close(websocket::close_reason{}, [this](const error_code&) { end_silently(); });
    }

    void fail(std::string text) { finish(ExchangeError::network(std::move(text))); }

    // The outbound end goes first, so a client that has seen the last item
    // finds send_text refused.
    void finish(InboundItem last) {
        if (ended_) return;
        outbound_.release();
        inbound_.send(std::move(last));
        end_silently();
    }

    void end_silently() {
        ended_ = true;
        outbound_.release();
        inbound_.release();
        error_code ignored;
        resolver_.cancel();
        deadline_.cancel();
        watchdog_.cancel();
        pace_.cancel();
        beast::get_lowest_layer(ws_).close(ignored);
    }

    asio::io_context& ioc_;
    websocket::stream<Layer> ws_;
    tcp::resolver resolver_;
    // The handshake's bound, then the closing's.
    asio::steady_timer deadline_;
    asio::steady_timer watchdog_;
    // Holds the next text back until its pace lets it go.
    asio::steady_timer pace_;
    WsLimits limits_;
    WsUrl url_;
    Inbound inbound_;
    Outbound outbound_;
    StopFlag stop_;
    Signals signals_;
    websocket::response_type response_;
    beast::flat_buffer buffer_;
    std::string out_text_;
    // Taken from the channel, waiting for its time.
    std::optional<PacedText> held_;
    // When the last text began to go out.
    std::optional<std::chrono::steady_clock::time_point> last_text_;
    bool connected_ = false;
    bool writing_ = false;
    bool pinging_ = false;
    bool pacing_ = false;
    bool closing_ = false;
    bool close_sent_ = false;
    bool closing_deadline_ = false;
    bool bad_close_code_ = false;
    bool ended_ = false;
};

template <class Layer>
void run_session(asio::io_context& ioc, ssl::context* tls, const WsLimits& limits, WsUrl url, Inbound& inbound,
                 Outbound& outbound, const StopFlag& stop, const Signals& signals) {
    Session<Layer> session(ioc, tls, limits, std::move(url), std::move(inbound), std::move(outbound), stop,
                           signals);
    session.start();
    ioc.run();
}

// The body of a connection thread. It owns its channel ends and its share of
// the stop flag; it logs nothing, since URLs and frames carry secrets.
// `roots` (PEM) replaces the compiled-in roots when given.
void ws_thread_main(std::string url, WsLimits limits, std::optional<std::string> roots, Inbound inbound,
                    Outbound outbound, StopFlag stop, Signals signals) noexcept {
    auto report = [&](std::string text) {
        outbound.release();
        inbound.send(ExchangeError::network(std::move(text)));
    };
    try {
        auto parsed = parse_ws_url(url);
        std::optional<asio::io_context> ioc;
        try {
            ioc.emplace(1);
        } catch (const boost::system::system_error& e) {
            return report(e.code().message());
        }
        if (!parsed) return report(fmt::format(fmt::runtime(kUrlError), parsed.error()));
        if (parsed->tls) {
            ssl::context tls(ssl::context::tls_client);
            if (roots) {
                X509_STORE* store = make_store(*roots);
                SSL_CTX_set1_cert_store(tls.native_handle(), store);
                X509_STORE_free(store);  // the context holds its own reference
            } else {
                SSL_CTX_set1_cert_store(tls.native_handle(), root_store());
            }
            run_session<TlsLayer>(*ioc, &tls, limits, std::move(*parsed), inbound, outbound, stop, signals);
        } else {
            run_session<TcpLayer>(*ioc, nullptr, limits, std::move(*parsed), inbound, outbound, stop, signals);
        }
    } catch (const std::exception& e) {
        // Nothing may escape a detached thread; the client sees the failure.
        report(e.what());
    }
}

}  // namespace

std::string ws_failure_text(const error_code& ec) {
    const auto& category = ec.category();
    if (category == asio::error::get_ssl_category() || category == ssl::error::get_stream_category())
        return fmt::format(fmt::runtime(kTlsError), ec.message());
    if (ec == asio::error::host_not_found || ec == asio::error::no_data) return std::string(kUnresolved);
    if (category == http::make_error_code(http::error::end_of_stream).category()) {
        if (ec == http::error::header_limit || ec == http::error::body_limit || ec == http::error::buffer_overflow)
            return fmt::format(fmt::runtime(kSpaceLimit), ec.message());
        return fmt::format(fmt::runtime(kHttpFormatError), ec.message());
    }
    if (category == websocket::make_error_code(websocket::error::closed).category()) {
        if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow)
            return fmt::format(fmt::runtime(kSpaceLimit), ec.message());
        if (ec == websocket::error::bad_frame_payload) return fmt::format(fmt::runtime(kUtf8Error), ec.message());
        return fmt::format(fmt::runtime(kProtocolError), ec.message());
    }
    return fmt::format(fmt::runtime(kIoError), ec.message());
}

Result<void> ThreadedWsStream::send_text(std::string_view text, Pace pace) {
    // Only this thread adds to the count, so it cannot grow past the check.
    // A thread that has ended leaves nothing queued.
    const std::size_t waiting = outbound_.queued_bytes();
    if (waiting > outbound_bytes_ || text.size() > outbound_bytes_ - waiting)
        return fail(ExchangeError::network(fmt::format(fmt::runtime(kOutboundFull), outbound_bytes_)));
    if (!outbound_.send(PacedText{std::string(text), pace}, text.size())) {
        return fail(ExchangeError::not_connected());
    }
    return {};
}

Result<std::optional<std::string>> ThreadedWsStream::try_recv() {
    // One lock per burst: every waiting item is taken at once and handed out
    // from here until none is left.
    if (taken_.empty()) {
        const bool disconnected = inbound_.try_recv_all(taken_);
        if (taken_.empty()) {
            if (disconnected) closed_ = true;
            return std::optional<std::string>{};
        }
    }
    InboundItem next = std::move(taken_.front().first);
    taken_.pop_front();
    return std::visit(
        [this](auto&& item) -> Result<std::optional<std::string>> {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return std::optional<std::string>(std::move(item));
            } else if constexpr (std::is_same_v<T, EndOfStream>) {
                closed_ = true;
                return std::optional<std::string>{};
            } else {
                closed_ = true;
                return fail(std::move(item));
            }
        },
        std::move(next));
}

bool ThreadedWsStream::is_open() const { return !closed_ && !stop_->load(std::memory_order_relaxed); }

Result<void> ThreadedWsStream::close() {
    stop_->store(true, std::memory_order_relaxed);
    // The thread acts on the flag now, whatever it is waiting for.
    outbound_.wake();
    return {};
}

bool ThreadedWsStream::is_established() const { return signals_->established.load(std::memory_order_acquire); }

Result<void> ThreadedWsStream::send_ping() {
    if (outbound_.receiver_gone()) return fail(ExchangeError::not_connected());
    signals_->pings.fetch_add(1, std::memory_order_relaxed);
    outbound_.wake();
    return {};
}

std::uint64_t ThreadedWsStream::arrivals() const { return signals_->arrivals.load(std::memory_order_relaxed); }

namespace {

std::unique_ptr<WsStream> start_connection(std::string_view url, const WsLimits& limits,
                                           std::optional<std::string> roots) {
    auto [inbound_tx, inbound_rx] = make_channel<InboundItem>();
    auto [outbound_tx, outbound_rx] = make_channel<PacedText>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto signals = std::make_shared<LinkSignals>();
    try {
        std::thread(ws_thread_main, std::string(url), limits, std::move(roots), std::move(inbound_tx),
                    std::move(outbound_rx), stop, signals)
            .detach();
    } catch (const std::system_error&) {
        throw BrokenInvariant("failed to spawn thread");
    }
    return std::make_unique<ThreadedWsStream>(std::move(inbound_rx), std::move(outbound_tx), std::move(stop),
                                              std::move(signals), limits.outbound_bytes);
}

}  // namespace

Result<std::unique_ptr<WsStream>> ThreadedWsConnector::connect(std::string_view url) {
    return start_connection(url, limits_, std::nullopt);
}

Result<std::unique_ptr<WsStream>> ThreadedWsConnector::connect_with_roots(std::string_view url,
                                                                          std::string_view roots_pem) {
    return start_connection(url, limits_, std::string(roots_pem));
}

}  // namespace tolvan::net
