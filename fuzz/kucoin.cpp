// KuCoin's readers over hostile text: every reply record and list of records
// (see records.hpp), the reply envelope, the candle rows of both markets and
// the stream frame decoder, which give a result or a Deserialization error,
// never another failure.
#include <string>
#include <string_view>
#include <vector>

#include "event.hpp"
#include "exchanges/kucoin/client.hpp"
#include "exchanges/kucoin/frames.hpp"
#include "exchanges/kucoin/market_data.hpp"
#include "exchanges/kucoin/records.hpp"
#include "frames.hpp"
#include "records.hpp"
#include "support.hpp"

namespace tolvan::fuzz {
namespace {

void check_deserialization(const ExchangeError& error, std::string_view what) {
    check(error.kind() == ExchangeError::Kind::Deserialization,
          fmt::format("{} failed as {:?}", what, error.to_string()));
}

// Any body is data, a venue error for its code, or Deserialization.
void check_envelope(std::string_view text) {
    const auto data = kucoin::kucoin_decode_envelope(text);
    if (!data) (void)data.error().to_string();
}

void check_candles(std::string_view text) {
    if (auto rows = json::decode<std::vector<std::vector<std::string>>>(text)) {
        for (const auto& row : *rows) {
            if (auto candle = kucoin::spot_candle_row(row); !candle) check_deserialization(candle.error(), "spot row");
        }
    }
    if (auto rows = json::decode<std::vector<std::vector<json::Value>>>(text)) {
        for (const auto& row : *rows) {
            if (auto candle = kucoin::futures_candle_row(row); !candle) {
                check_deserialization(candle.error(), "futures row");
            }
        }
    }
}

// The readers of order records into orders, on a record the decoder took.
void check_orders(std::string_view text) {
    const Symbol btc = Symbol::make("BTC", "USDT");
    if (auto raw = json::decode<kucoin::RawOrder>(text)) {
        if (auto order = kucoin::kucoin_parse_order(btc, *raw); !order) check_deserialization(order.error(), "order");
    }
    if (auto raw = json::decode<kucoin::RawFuturesOrder>(text)) {
        if (auto order = kucoin::kucoin_parse_order(btc, *raw); !order) check_deserialization(order.error(), "order");
    }
    if (auto raw = json::decode<kucoin::RawKuPosition>(text)) (void)kucoin::kucoin_position_from_raw(*raw);
}

const SymbolIndex& symbols() {
    static const SymbolIndex index = {
        {"BTC-USDT", Symbol::make("BTC", "USDT")},
        {"XBTUSDTM", Symbol::make("BTC", "USDT")},
    };
    return index;
}

void check_frame(std::string_view text) {
    std::vector<Event> events;
    const auto parsed = kucoin::read_stream_frame(text, symbols(), events);
    check_parsed(parsed, events, "frame");
}

}  // namespace
}  // namespace tolvan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvan;
    using namespace tolvan::fuzz;
    return check_all(data, size,
                     {check_record<kucoin::PlaceResult>, check_record<kucoin::RawOrder>,
                      check_record<kucoin::RawFuturesOrder>, check_record<kucoin::OrderPage>,
                      check_record<kucoin::FuturesOrderPage>, check_record<kucoin::RawAccount>,
                      check_record<kucoin::RawFuturesAccount>, check_record<kucoin::RawStats>,
                      check_record<kucoin::RawDepth>, check_record<kucoin::MultiBatch>,
                      check_record<kucoin::MultiResult>, check_record<kucoin::RawKuPosition>,
                      check_record<kucoin::BulletToken>, check_record<kucoin::RawFuturesTicker>, check_envelope,
                      check_candles, check_orders, check_frame});
}
