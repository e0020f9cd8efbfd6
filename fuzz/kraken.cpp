// Kraken's reply readers over hostile text: a reply that parses as JSON is
// read whole and element by element by every reader (candles, book levels,
// both order readers, positions, the order objects of the Futures feeds),
// each giving its record or a Deserialization error, never another failure;
// any text as an interval is Kraken's own or Venue "unsupported"; the stream
// frame parser gives events, nothing, or a Deserialization error; the
// WebSocket reply ids and order reply outcomes are read without failing.
#include <string_view>
#include <vector>

#include "event.hpp"
#include "exchanges/kraken/frames.hpp"
#include "exchanges/kraken/readers.hpp"
#include "exchanges/kraken/ws_wire.hpp"
#include "frames.hpp"
#include "json.hpp"
#include "support.hpp"

namespace tolvan::fuzz {
namespace {

template <class T>
void expect_read(const Result<T>& read, std::string_view reader) {
    if (read) return;
    check(read.error().kind() == ExchangeError::Kind::Deserialization,
          fmt::format("{} failed as {:?}", reader, read.error().to_string()));
}

void read_one(const json::Value& value) {
    const Symbol market = Symbol::make("BTC", "USD");
    expect_read(kraken::ohlc_candle(value), "ohlc_candle");
    expect_read(kraken::chart_candle(value), "chart_candle");
    expect_read(kraken::rest_level(value), "rest_level");
    expect_read(kraken::parse_spot_order(market, "O1", value), "parse_spot_order");
    expect_read(kraken::parse_futures_order(market, "F1", value), "parse_futures_order");
    expect_read(kraken::futures_position(value, 1), "futures_position");
    expect_read(kraken::futures_feed_order(value), "futures_feed_order");
    (void)kraken::order_reply_outcome(json::Value(value));
}

void check_readers(std::string_view text) {
    const auto parsed = json::parse(text);
    if (!parsed) return;
    read_one(*parsed);
    if (const json::Array* elements = parsed->as_array()) {
        for (const json::Value& element : *elements) read_one(element);
    }
    if (const json::Object* members = parsed->as_object()) {
        for (const json::Member& member : *members) read_one(member.value);
    }
}

void check_interval(std::string_view text) {
    for (const auto& mapped : {kraken::spot_interval(text), kraken::futures_resolution(text)}) {
        if (mapped) continue;
        check(mapped.error().kind() == ExchangeError::Kind::Venue && mapped.error().code() == "unsupported",
              fmt::format("interval failed as {:?}", mapped.error().to_string()));
    }
}

const SymbolIndex& symbols() {
    static const SymbolIndex index = {{"PF_XBTUSD", Symbol::make("BTC", "USD")}};
    return index;
}

void check_frame(std::string_view text) {
    std::vector<Event> events;
    check_parsed(kraken::parse_frame(text, symbols(), events), events, "frame");
}

void check_reply_ids(std::string_view text) {
    (void)kraken::order_reply_id(text);
    (void)kraken::futures_private_reply_id(text);
}

}  // namespace
}  // namespace tolvan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvan::fuzz;
    return check_all(data, size, {check_readers, check_interval, check_frame, check_reply_ids});
}
