// Binance's parsers over hostile text: every reply record and list of
// records (see records.hpp), and the stream frame parser, which gives an
// event, nothing, or a Deserialization error, never another failure.
#include <string_view>

#include "event.hpp"
#include "exchanges/binance/frames.hpp"
#include "exchanges/binance/records.hpp"
#include "records.hpp"
#include "support.hpp"

namespace tolvan::fuzz {
namespace {

const binance::SymbolIndex& symbols() {
    static const binance::SymbolIndex index = {
        {"BTCUSDT", Symbol::make("BTC", "USDT")},
        {"ETHBTC", Symbol::make("ETH", "BTC")},
    };
    return index;
}

void check_frame(std::string_view text) {
    const auto event = binance::parse_stream_frame(text, symbols());
    if (!event) {
        check(event.error().kind() == ExchangeError::Kind::Deserialization,
              fmt::format("frame failed as {:?}", event.error().to_string()));
        return;
    }
    if (*event) (void)to_text(**event);
}

}  // namespace
}  // namespace tolvan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvan;
    using namespace tolvan::fuzz;
    return check_all(data, size,
                     {check_record<binance::RawTicker>, check_record<binance::BinanceError>,
                      check_record<binance::RawOrder>, check_record<binance::RawAccount>,
                      check_record<binance::RawFuturesTicker>, check_record<binance::RawBookTicker>,
                      check_record<binance::RawFuturesBalance>, check_record<binance::RawPosition>,
                      check_record<binance::RawDepth>, check_frame});
}
