// Public market streams and the private account stream.
//
// The public connection is a route of the client's stream hub, which opens
// it with the first subscription, replays every subscription on a new
// connection and pings it when quiet. The private connection is a
// WsRequester whose login is answered before the subscription goes out; a
// route of the hub on it holds the subscription, restores it (a fresh login,
// then the subscription) after every loss, pings it and hands its pushes to
// the hub's parser.
#include "exchanges/bitget/client.hpp"
#include "exchanges/bitget/frames.hpp"
#include "exchanges/code_envelope.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::bitget {
namespace {

constexpr std::string_view kTradeChannel = "trade";
constexpr std::string_view kBookChannel = "books";
constexpr std::string_view kTickerChannel = "ticker";

// "The total length of multiple channels cannot exceed 4096 bytes"
// ("Websocket API" introduction, Subscribe): no subscribe text is longer.
constexpr std::size_t kMaxSubscribeBytes = 4096;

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

ListForm BitgetClient::public_list_form() const {
    // The subscriptions waiting as one leaves go in its "args", channels
    // mixed, as long as the text stays within the venue's length.
    return ListForm{
        .write = [this](const std::vector<Listed>& entries) -> Result<std::string> {
            return subscribe_text(inst_type(), entries);
        },
        .max_bytes = kMaxSubscribeBytes,
    };
}

Result<void> BitgetClient::subscribe_public(const Symbol& symbol, std::string_view channel) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    const std::string id = instrument_id(symbol);
    if (auto sent = streams_.subscribe(ws_connector_.get(), public_route_, Listed{std::string(channel), id}); !sent) {
        return sent;
    }
    streams_.add_symbol(id, symbol);
    return {};
}

// Public frames, then private ones; then the restores of lost connections.
std::vector<Event> BitgetClient::poll_events() { return streams_.poll(ws_connector_.get()); }

// ---- Private stream -------------------------------------------------------------------

Result<void> BitgetClient::subscribe_user_data() {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    // Refused before anything is opened.
    if (auto login = login_message(); !login) return fail(std::move(login.error()));
    // A live subscription is kept, a lost one restored now. Not awaited: the
    // venue's acknowledgement reaches the parser, which gives nothing for it.
    return streams_.subscribe_once(ws_connector_.get(), private_route_, user_data_subscribe_text(inst_type()));
}

Result<void> BitgetClient::keepalive_user_data() {
    return streams_.keepalive(private_route_, kPing);
}

}  // namespace tolvan::bitget
