// Bitget's readers over hostile text: every REST and push record and list of
// records (see records.hpp), the reply envelope, the conversions of records
// into tickers, books, orders and positions, the push parser, which gives
// events, nothing, or a Deserialization error, never another failure, and
// the reading of a frame as the login's answer.
#include <optional>
#include <string_view>
#include <vector>

#include "event.hpp"
#include "exchanges/bitget/client.hpp"
#include "exchanges/bitget/frames.hpp"
#include "exchanges/bitget/market_data.hpp"
#include "exchanges/bitget/orders.hpp"
#include "exchanges/bitget/records.hpp"
#include "frames.hpp"
#include "records.hpp"
#include "support.hpp"

namespace tolvan::fuzz {
namespace {

const SymbolIndex& symbols() {
    static const SymbolIndex index = {
        {"BTCUSDT", Symbol::make("BTC", "USDT")},
        {"ETHUSDT", Symbol::make("ETH", "USDT")},
    };
    return index;
}

template <class T>
void check_result(const Result<T>& result, std::string_view what) {
    if (result) return;
    check(result.error().kind() == ExchangeError::Kind::Deserialization,
          fmt::format("{} failed as {:?}", what, result.error().to_string()));
}

void check_push(std::string_view text) {
    std::vector<Event> events;
    const auto parsed = bitget::parse_push(text, symbols(), events);
    check_parsed(parsed, events, "push");
}

void check_reply_id(std::string_view text) { (void)bitget::reply_id(text); }

// Any body is its data, the venue's refusal or Deserialization.
void check_envelope(std::string_view text) {
    if (auto data = bitget::decode_envelope(text); !data) (void)data.error().to_string();
}

// The records the adapter reads, turned into the model's values.
void check_conversions(std::string_view text) {
    const Symbol btc = Symbol::make("BTC", "USDT");
    if (auto raw = json::decode<bitget::RawTicker>(text)) check_result(bitget::ticker_from_raw(btc, *raw), "ticker");
    if (auto raw = json::decode<bitget::RawDepth>(text)) check_result(bitget::book_from_raw(btc, *raw), "book");
    if (auto raw = json::decode<bitget::RawMixDepth>(text)) check_result(bitget::book_from_raw(btc, *raw), "mix book");
    if (auto raw = json::decode<bitget::RawOrder>(text)) {
        for (const auto source : {bitget::OrderSource::Futures, bitget::OrderSource::Spot,
                                  bitget::OrderSource::SpotUnfilled}) {
            check_result(bitget::order_from_raw(btc, *raw, source), "order");
            check_result(bitget::open_order_row(std::nullopt, *raw, source), "open order row");
            check_result(bitget::open_order_row(btc, *raw, source), "open order row of a market");
        }
    }
    if (auto raw = json::decode<bitget::RawAsset>(text)) (void)bitget::balance_from_asset(*raw);
    if (auto raw = json::decode<bitget::RawBitgetPosition>(text)) {
        check_result(bitget::position_from_raw(*raw), "position");
    }
}

}  // namespace
}  // namespace tolvan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvan;
    using namespace tolvan::fuzz;
    return check_all(
        data, size,
        {check_record<bitget::Envelope>, check_record<bitget::EnvelopeHead>, check_record<bitget::RawDepth>,
         check_record<bitget::RawMixDepth>, check_record<bitget::RawTicker>, check_record<bitget::PlaceResult>,
         check_record<bitget::RawOrder>, check_record<bitget::RawMixPending>, check_record<bitget::RawAsset>,
         check_record<bitget::RawMixAccount>, check_record<bitget::RawBitgetPosition>,
         check_record<bitget::BatchSuccess>, check_record<bitget::BatchFailure>,
         check_record<bitget::BatchOrdersResult>, check_envelope, check_conversions, check_push, check_reply_id});
}
