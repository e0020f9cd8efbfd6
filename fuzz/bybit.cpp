// Bybit's parsers over hostile text: its reply records, the stream frame
// parser, which gives events, nothing, or a Deserialization error, never
// another failure, read over a ticker memory (a linear one and a spot one
// holding the tops of the books) that a refused frame leaves as it was, and
// the reading of a WebSocket frame's reply id.
#include <string_view>
#include <vector>

#include "event.hpp"
#include "exchanges/bybit/frames.hpp"
#include "exchanges/bybit/records.hpp"
#include "exchanges/bybit/ws_wire.hpp"
#include "frames.hpp"
#include "records.hpp"
#include "support.hpp"

namespace tolvan::fuzz {
namespace {

const SymbolIndex& symbols() {
    static const SymbolIndex index = {{"BTCUSDT", Symbol::make("BTC", "USDT")}};
    return index;
}

void check_frame(std::string_view text) {
    // Read twice over one memory, so that a delta meets a stored ticker (and
    // on spot a ticker meets the top of its book); as a linear client and as
    // a spot one.
    for (bool spot : {false, true}) {
        bybit::TickerMemory tickers;
        if (spot) tickers.quotes.emplace();
        for (int pass = 0; pass < 2; ++pass) {
            const bybit::TickerMemory before = tickers;
            std::vector<Event> events;
            const auto parsed = bybit::parse_frame(text, symbols(), tickers, events);
            check_parsed(parsed, events, "frame");
            if (!parsed) {
                check(tickers == before, "a refused frame changed the tickers");
                break;
            }
        }
    }
}

void check_reply_id(std::string_view text) {
    (void)bybit::reply_id(text, bybit::kTradeIdKey, "1700000000000-", 1);
    (void)bybit::reply_id(text, bybit::kPrivateIdKey, "", std::nullopt);
}

}  // namespace
}  // namespace tolvan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvan;
    using namespace tolvan::fuzz;
    return check_all(data, size,
                     {check_record<bybit::RawTicker>, check_record<bybit::RawDepth>,
                      check_record<bybit::CreateResult>, check_record<bybit::RawOrder>,
                      check_record<bybit::WalletAccount>, check_frame, check_reply_id});
}
