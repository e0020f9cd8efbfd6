// Coinbase's readers over hostile text: replies of any status, the order,
// book level, candle and account records and the market-data frame parser
// (each gives a record, events or nothing, or a Deserialization error, never
// another failure), and the private key reader (a key it accepts can always
// sign).
#include <optional>
#include <string_view>
#include <vector>

#include "event.hpp"
#include "exchanges/coinbase/client.hpp"
#include "exchanges/coinbase/frames.hpp"
#include "json.hpp"
#include "signing.hpp"
#include "support.hpp"

namespace tolvan::fuzz {
namespace {

template <class T>
void check_decoded(const Result<T>& decoded, std::string_view what) {
    if (!decoded) {
        check(decoded.error().kind() == ExchangeError::Kind::Deserialization,
              fmt::format("{} failed as {:?}", what, decoded.error().to_string()));
    }
}

void check_records(std::string_view text) {
    const auto value = json::parse(text);
    if (!value) return;
    check_decoded(coinbase::parse_order(*value, Symbol::make("BTC", "USD")), "order");
    check_decoded(coinbase::order_row(*value, std::nullopt), "order row");
    check_decoded(coinbase::book_level(*value), "book level");
    check_decoded(coinbase::candle(*value), "candle");
    check_decoded(coinbase::balance_row(*value), "balance");
}

void check_replies(std::string_view text) {
    for (std::uint16_t status : {200, 400, 401, 404, 429, 503}) {
        HttpResponse reply;
        reply.status = status;
        reply.body = std::string(text);
        const auto read = coinbase::read_response(reply);
        if (status == 200) check_decoded(read, "a 200 reply");
        if (status != 200) check(!read.has_value(), "an error status read as a value");
    }
}

void check_frame(std::string_view text) {
    std::vector<Event> events;
    const auto parsed = coinbase::read_stream_frame(text, {}, events);
    if (!parsed) {
        check(parsed.error().kind() == ExchangeError::Kind::Deserialization,
              fmt::format("frame failed as {:?}", parsed.error().to_string()));
        return;
    }
    for (const Event& event : events) (void)to_text(event);
}

void check_key(std::string_view text) {
    const std::optional<P256PrivateKey> key = read_p256_private_key(text);
    if (key) check(es256_sign(key->scalar(), "m").has_value(), "an accepted key cannot sign");
}

}  // namespace
}  // namespace tolvan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvan::fuzz;
    return check_all(data, size, {check_records, check_replies, check_frame, check_key});
}
