// OKX's parsers over hostile text: every reply record and list of records
// (see records.hpp), the stream frame parser, which gives events, nothing,
// or a Deserialization error, never another failure, and the reading of a
// WebSocket frame's reply id.
#include <string_view>
#include <vector>

#include "event.hpp"
#include "exchanges/okx/frames.hpp"
#include "exchanges/okx/records.hpp"
#include "exchanges/okx/ws_wire.hpp"
#include "frames.hpp"
#include "records.hpp"
#include "support.hpp"

namespace tolvan::fuzz {
namespace {

const SymbolIndex& symbols() {
    static const SymbolIndex index = {
        {"BTC-USDT", Symbol::make("BTC", "USDT")},
        {"BTC-USDT-SWAP", Symbol::make("BTC", "USDT")},
    };
    return index;
}

void check_frame(std::string_view text) {
    std::vector<Event> events;
    const auto parsed = okx::parse_frame(text, symbols(), events);
    check_parsed(parsed, events, "frame");
}

void check_reply_id(std::string_view text) { (void)okx::reply_id(text); }

}  // namespace
}  // namespace tolvan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvan;
    using namespace tolvan::fuzz;
    return check_all(data, size,
                     {check_record<okx::Envelope>, check_record<okx::RawTicker>, check_record<okx::RawDepth>,
                      check_record<okx::RawBalance>, check_record<okx::PlaceResult>, check_record<okx::RawOrder>,
                      check_record<okx::AlgoResult>, check_record<okx::RawOkxPosition>, check_frame,
                      check_reply_id});
}
