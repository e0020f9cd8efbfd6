// Bitget's stream readers over hostile text: the push parser, which gives
// events, nothing, or a Deserialization error, never another failure; the
// records its private channels decode (see records.hpp); and the reading of
// a frame as the login's answer.
#include <string_view>
#include <vector>

#include "event.hpp"
#include "exchanges/bitget/frames.hpp"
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

void check_push(std::string_view text) {
    std::vector<Event> events;
    const auto parsed = bitget::parse_push(text, symbols(), events);
    check_parsed(parsed, events, "push");
}

void check_reply_id(std::string_view text) { (void)bitget::reply_id(text); }

}  // namespace
}  // namespace tolvan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvan;
    using namespace tolvan::fuzz;
    return check_all(data, size,
                     {check_record<bitget::RawOrder>, check_record<bitget::RawAsset>, check_push, check_reply_id});
}
