// Public market streams and the private account stream.
//
// The public connection is a route of the client's stream hub, which opens
// it with the first subscription, replays every subscription on a new
// connection and pings it when quiet. The private connection is a
// WsRequester whose opening step is the login, answered before the
// subscription goes out; each subscribe_user_data opens a new one, which
// replaces the held one only once logged in and subscribed. Its pushes
// reach the hub's parser through a route on it, which also pings it.
#include "exchanges/bitget/client.hpp"
#include "exchanges/bitget/frames.hpp"
#include "exchanges/code_envelope.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::bitget {
namespace {

constexpr std::string_view kTradeChannel = "trade";
constexpr std::string_view kBookChannel = "books";
constexpr std::string_view kTickerChannel = "ticker";

}  // namespace

std::string_view BitgetClient::inst_type() const { return profile_->futures ? kProductType : kSpotInstType; }

// ---- Login ---------------------------------------------------------------------

Result<std::string> BitgetClient::login_message() const {
    const Credentials* credentials = rest_.credentials();
    if (credentials == nullptr) return fail(ExchangeError::invalid_credentials(kUserDataNeedsCredentials));
    if (!credentials->passphrase) return fail(ExchangeError::invalid_credentials(kNeedsPassphrase));
    return login_text(*credentials, rest_.now());
}


// ---- Public streams -----------------------------------------------------------------

Result<void> BitgetClient::subscribe_trades(const Symbol& symbol) { return subscribe_public(symbol, kTradeChannel); }
Result<void> BitgetClient::subscribe_book(const Symbol& symbol) { return subscribe_public(symbol, kBookChannel); }
Result<void> BitgetClient::subscribe_ticker(const Symbol& symbol) { return subscribe_public(symbol, kTickerChannel); }

Result<void> BitgetClient::subscribe_public(const Symbol& symbol, std::string_view channel) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    const std::string id = instrument_id(symbol);
    if (auto sent = streams_.subscribe(ws_connector_.get(), public_route_, subscribe_text(inst_type(), channel, id));
        !sent) {
        return sent;
    }
    streams_.add_symbol(id, symbol);
    return {};
}

// Public frames, then private ones; the private stream's loss and restore,
// then the public connection's.
std::vector<Event> BitgetClient::poll_events() {
    std::vector<Event> events;
    streams_.drain(events);
    restore_user_data(events);
    streams_.restore(ws_connector_.get(), events);
    return events;
}

// ---- Private stream -------------------------------------------------------------------

Result<void> BitgetClient::subscribe_user_data() {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    // Refused before anything is opened.
    if (auto login = login_message(); !login) return fail(std::move(login.error()));
    if (auto opened = private_stream_.open_fresh(ws_connector_.get()); !opened) return opened;
    // Not awaited: the venue's acknowledgement reaches the parser, which
    // gives nothing for it.
    if (auto sent = private_stream_.send(nullptr, user_data_subscribe_text(inst_type())); !sent) return sent;
    user_data_connection_ = private_stream_.generation();
    // The hub takes up the new connection for its heartbeats; one that ended
    // meanwhile is the next poll's to restore.
    (void)streams_.open(nullptr, private_route_);
    return {};
}

Result<void> BitgetClient::keepalive_user_data() {
    if (!user_data_connection_) return {};
    // No connector: an ended connection is the restore's to replace.
    return private_stream_.send(nullptr, kPing);
}

void BitgetClient::restore_user_data(std::vector<Event>& events) {
    // One attempt per loss: after a failure the stream stays closed until
    // the next subscribe_user_data.
    user_data_restore_.poll(private_stream_, user_data_connection_, events, [this] { return subscribe_user_data(); });
}

}  // namespace tolvan::bitget
