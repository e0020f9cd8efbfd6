#include "ws_connector.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "root_certificates.hpp"
#include "utf8.hpp"

namespace tolvan::net {
namespace {

constexpr auto kCloseReplyWait = std::chrono::seconds(5);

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

// Our own descriptions of unusable URLs.
constexpr std::string_view kUrlNoScheme = "relative URL without a base";
constexpr std::string_view kUrlBadScheme = "URL scheme not supported";
constexpr std::string_view kUrlNoHost = "no host name in the URL";
constexpr std::string_view kUrlBadHost = "invalid host name";
constexpr std::string_view kUrlBadPort = "invalid port number";

// Largest message (and frame) accepted from a peer.
constexpr std::size_t kMaxMessageBytes = 16u << 20;

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;       // overlong
            else if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;       // overlong
            else if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
        } else {
            return false;
        }
        if (end - p <= extra) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int i = 2; i <= extra; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += extra + 1;
    }
    return true;
}

std::optional<std::string> gunzip(std::span<const unsigned char> payload) {
    z_stream zs{};
    // 16 + window bits: gzip wrapper only, with its CRC and length checked.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    std::string out;
    zs.next_in = const_cast<Bytef*>(payload.data());
    std::size_t fed = 0;
    int rc = Z_OK;
    char chunk[16384];
    while (rc == Z_OK) {
        if (zs.avail_in == 0 && fed < payload.size()) {
            // avail_in is 32-bit; feed large payloads in slices.
            const std::size_t n = std::min<std::size_t>(payload.size() - fed, 1u << 30);
            zs.next_in = const_cast<Bytef*>(payload.data() + fed);
            zs.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - zs.avail_out);
        // Input used up without the member's end: truncated.
        if (rc == Z_OK && zs.avail_in == 0 && fed == payload.size() && zs.avail_out != 0) rc = Z_BUF_ERROR;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

// ---------------------------------------------------------------------------
// URLs

struct WsUrl {
    bool tls = false;
    std::string host;         // as resolved: no brackets around IPv6
    std::string port;
    std::string host_header;  // as written in the URL, with the port if given
    std::string target;       // path and query
};

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '%';
}

std::expected<WsUrl, std::string_view> parse_ws_url(std::string_view url) {
    WsUrl out;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::unexpected(kUrlNoScheme);
    const auto scheme = url.substr(0, colon);
    if (equals_ignore_ascii_case(scheme, "wss")) out.tls = true;
    else if (!equals_ignore_ascii_case(scheme, "ws")) return std::unexpected(kUrlBadScheme);
    auto rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return std::unexpected(kUrlNoHost);
    rest.remove_prefix(2);

    const auto authority_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    // User information is never sent.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host, port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(kUrlBadHost);
        host = authority.substr(1, close - 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::unexpected(kUrlBadHost);
            port = after.substr(1);
        }
        if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
            return std::unexpected(kUrlBadHost);
    } else {
        const auto c = authority.find(':');
        host = authority.substr(0, c);
        if (c != std::string_view::npos) port = authority.substr(c + 1);
        for (char ch : host)
            if (!is_host_char(ch)) return std::unexpected(kUrlBadHost);
    }
    if (host.empty()) return std::unexpected(kUrlNoHost);
    const bool port_written = !port.empty();
    if (port_written) {
        unsigned value = 0;
        for (char ch : port) {
            if (ch < '0' || ch > '9') return std::unexpected(kUrlBadPort);
            value = value * 10 + static_cast<unsigned>(ch - '0');
            if (value > 65535) return std::unexpected(kUrlBadPort);
        }
        out.port = std::to_string(value);
    } else {
        out.port = out.tls ? "443" : "80";
    }
    out.host = std::string(host);
    out.host_header = authority.starts_with('[') ? fmt::format("[{}]", host) : std::string(host);
    if (port_written) out.host_header += ":" + out.port;

    // The fragment is never sent. Bytes that cannot appear in a request line
    // (controls, space, non-ASCII) are percent-encoded, so the URL can never
    // add header lines to the handshake.
    rest = rest.substr(0, rest.find('#'));
    if (rest.empty() || rest[0] != '/') out.target = "/";
    for (char ch : rest) {
        const auto b = static_cast<unsigned char>(ch);
        if (b <= 0x20 || b >= 0x7F) out.target += fmt::format("%{:02X}", b);
        else out.target += ch;
    }
    return out;
}

// ---------------------------------------------------------------------------
// TLS

// The compiled-in roots, parsed once and shared by every connection: an
// X509_STORE is reference counted and safe to share once built. Never freed,
// since detached connection threads may still use it at exit.
X509_STORE* root_store() {
    static X509_STORE* const store = [] {
        X509_STORE* s = X509_STORE_new();
        if (!s) return s;
        const auto pem = root_certificates_pem();
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        if (!bio) return s;
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(s, cert);
            X509_free(cert);
        }
        BIO_free(bio);
        ERR_clear_error();  // the end of the bundle reads as a PEM error
        return s;
    }();
    return store;
}

// ---------------------------------------------------------------------------
// The connection

using Outbound = ChannelReceiver<std::string>;
using Inbound = ChannelSender<InboundItem>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

bool is_normal_end(const error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof || ec == ssl::error::stream_truncated;
}

// One connection, driven by the thread's io_context. Every handler runs on
// that thread; the only cross-thread entry is the outbound waker, which
// posts to the io_context.
template <class Layer>
class Session {
public:
    Session(asio::io_context& ioc, ssl::context* tls, WsUrl url, Inbound inbound, Outbound outbound, StopFlag stop)
        : ioc_(ioc),
          ws_(make_stream(ioc, tls)),
          resolver_(ioc),
          url_(std::move(url)),
          inbound_(std::move(inbound)),
          outbound_(std::move(outbound)),
          stop_(std::move(stop)) {}

    void start() {
        outbound_.set_waker([this] { asio::post(ioc_, [this] { pump_outbound(); }); });
        resolver_.async_resolve(url_.host, url_.port,
                                [this](const error_code& ec, tcp::resolver::results_type results) {
                                    on_resolve(ec, std::move(results));
                                });
    }

private:
    static websocket::stream<Layer> make_stream(asio::io_context& ioc, ssl::context* tls) {
        if constexpr (std::is_same_v<Layer, tcp::socket>) {
            return websocket::stream<Layer>(ioc);
        } else {
            return websocket::stream<Layer>(ioc, *tls);
        }
    }

    void on_resolve(const error_code& ec, tcp::resolver::results_type results) {
        if (ec == asio::error::host_not_found || ec == asio::error::no_data || (!ec && results.empty()))
            return fail(std::string(kUnresolved));
        if (ec) return fail(ws_failure_text(ec));
        asio::async_connect(beast::get_lowest_layer(ws_), results,
                            [this](const error_code& ec, const tcp::endpoint&) { on_connect(ec); });
    }

    void on_connect(const error_code& ec) {
        if (ec) return fail(ws_failure_text(ec));
        if constexpr (std::is_same_v<Layer, tcp::socket>) {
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
                if (ec) return fail(tls_failure_text(ec));
                websocket_handshake();
            });
        }
    }

    std::string tls_failure_text(const error_code& ec) {
        if constexpr (std::is_same_v<Layer, tcp::socket>) {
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
            if (ec == websocket::error::upgrade_declined) {
                return fail(fmt::format(fmt::runtime(kHttpError),
                                        fmt::format("{} {}", response_.result_int(),
                                                    std::string(response_.reason()))));
            }
            if (ec) return fail(ws_failure_text(ec));
            response_ = {};
            connected_ = true;
            if (stop_->load(std::memory_order_relaxed)) return begin_close();
            start_read();
            pump_outbound();
        });
    }

    void start_read() {
        ws_.async_read(buffer_, [this](const error_code& ec, std::size_t) { on_read(ec); });
    }

    void on_read(const error_code& ec) {
        if (ended_ || closing_) return;
        if (ec) {
            if (is_normal_end(ec)) return finish(EndOfStream{});
            return fail(ws_failure_text(ec));
        }
        std::optional<std::string> text;
        if (ws_.got_text()) {
            text = beast::buffers_to_string(buffer_.data());
        } else {
            const auto data = buffer_.cdata();
            text = decode_binary_frame({static_cast<const unsigned char*>(data.data()), data.size()});
        }
        buffer_.consume(buffer_.size());
        if (text && !inbound_.send(std::move(*text))) return end_silently();
        if (stop_->load(std::memory_order_relaxed)) return begin_close();
        start_read();
    }

    void pump_outbound() {
        if (!connected_ || ended_ || closing_ || writing_) return;
        auto next = outbound_.try_recv();
        if (next.item) {
            writing_ = true;
            out_text_ = std::move(*next.item);
            ws_.text(true);
            ws_.async_write(asio::buffer(out_text_), [this](const error_code& ec, std::size_t) { on_write(ec); });
        } else if (next.disconnected) {
            begin_close();
        }
    }

    void on_write(const error_code& ec) {
        writing_ = false;
        if (ended_) return;
        // A text that cannot be sent ends the connection without a word: the
        // client learns of it when the inbound channel closes.
        if (ec) return end_silently();
        if (closing_) return send_close();
        if (stop_->load(std::memory_order_relaxed)) return begin_close();
        pump_outbound();
    }

    // The client asked to stop or went away: nothing more is handed over,
    // and a close frame (no status code) goes out once any write in flight
    // has finished.
    void begin_close() {
        if (closing_ || ended_) return;
        closing_ = true;
        outbound_.release();
        inbound_.release();
        if (!writing_) send_close();
    }

    void send_close() {
        if (close_sent_) return;
        close_sent_ = true;
        // The close frame goes out at once; the peer then gets a short while
        // to answer it, so a peer that never does cannot keep this thread
        // and its socket alive.
        auto limits = websocket::stream_base::timeout::suggested(beast::role_type::client);
        limits.handshake_timeout = kCloseReplyWait;
        ws_.set_option(limits);
        ws_.async_close(websocket::close_reason{}, [this](const error_code&) { end_silently(); });
    }

    void fail(std::string text) { finish(ExchangeError::network(std::move(text))); }

    // The outbound end goes first, so a client that has seen the last item
    // finds send_text refused.
    void finish(InboundItem last) {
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
        beast::get_lowest_layer(ws_).close(ignored);
    }

    asio::io_context& ioc_;
    websocket::stream<Layer> ws_;
    tcp::resolver resolver_;
    WsUrl url_;
    Inbound inbound_;
    Outbound outbound_;
    StopFlag stop_;
    websocket::response_type response_;
    beast::flat_buffer buffer_;
    std::string out_text_;
    bool connected_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool close_sent_ = false;
    bool ended_ = false;
};

template <class Layer>
void run_session(asio::io_context& ioc, ssl::context* tls, WsUrl url, Inbound& inbound, Outbound& outbound,
                 const StopFlag& stop) {
    Session<Layer> session(ioc, tls, std::move(url), std::move(inbound), std::move(outbound), stop);
    session.start();
    ioc.run();
}

// The body of a connection thread. It owns its channel ends and its share of
// the stop flag; it logs nothing, since URLs and frames carry secrets.
void ws_thread_main(std::string url, Inbound inbound, Outbound outbound, StopFlag stop) noexcept {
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
            SSL_CTX_set1_cert_store(tls.native_handle(), root_store());
            run_session<ssl::stream<tcp::socket>>(*ioc, &tls, std::move(*parsed), inbound, outbound, stop);
        } else {
            run_session<tcp::socket>(*ioc, nullptr, std::move(*parsed), inbound, outbound, stop);
        }
    } catch (const std::exception& e) {
        // Nothing may escape a detached thread; the client sees the failure.
        report(e.what());
    }
}

}  // namespace

std::optional<std::string> decode_binary_frame(std::span<const unsigned char> payload) {
    if (payload.size() >= 2 && payload[0] == 0x1F && payload[1] == 0x8B) {
        auto text = gunzip(payload);
        if (!text || !valid_utf8(*text)) return std::nullopt;
        return text;
    }
    std::string_view view(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (!valid_utf8(view)) return std::nullopt;
    return std::string(view);
}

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

Result<void> ThreadedWsStream::send_text(std::string_view text) {
    if (!outbound_.send(std::string(text))) return fail(ExchangeError::not_connected());
    return {};
}

Result<std::optional<std::string>> ThreadedWsStream::try_recv() {
    auto next = inbound_.try_recv();
    if (!next.item) {
        if (next.disconnected) closed_ = true;
        return std::optional<std::string>{};
    }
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
        std::move(*next.item));
}

bool ThreadedWsStream::is_open() const { return !closed_ && !stop_->load(std::memory_order_relaxed); }

Result<void> ThreadedWsStream::close() {
    stop_->store(true, std::memory_order_relaxed);
    return {};
}

Result<std::unique_ptr<WsStream>> ThreadedWsConnector::connect(std::string_view url) {
    auto [inbound_tx, inbound_rx] = make_channel<InboundItem>();
    auto [outbound_tx, outbound_rx] = make_channel<std::string>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread(ws_thread_main, std::string(url), std::move(inbound_tx), std::move(outbound_rx), stop).detach();
    } catch (const std::system_error&) {
        throw BrokenInvariant("failed to spawn thread");
    }
    return std::make_unique<ThreadedWsStream>(std::move(inbound_rx), std::move(outbound_tx), std::move(stop));
}

}  // namespace tolvan::net
