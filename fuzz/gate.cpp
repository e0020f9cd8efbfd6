// Gate's stream frame parser over hostile text: it gives events, nothing, or
// a Deserialization error, never another failure; and the reading of a
// WebSocket order reply's id and outcome.
#include <string_view>
#include <vector>

#include "event.hpp"
#include "exchanges/gate/frames.hpp"
#include "exchanges/gate/ws_wire.hpp"
#include "frames.hpp"
#include "json.hpp"
#include "support.hpp"

namespace tolvan::fuzz {
namespace {

const SymbolIndex& symbols() {
    static const SymbolIndex index = {{"BTC_USDT", Symbol::make("BTC", "USDT")}};
    return index;
}

void check_frame(std::string_view text) {
    std::vector<Event> events;
    const auto parsed = gate::parse_frame(text, symbols(), events);
    check_parsed(parsed, events, "frame");
}

void check_reply(std::string_view text) {
    (void)gate::reply_id(text);
    auto value = json::parse(text);
    if (!value) return;
    (void)gate::login_outcome(*value);
    (void)gate::ws_reply_outcome(json::Value(*value));
}

}  // namespace
}  // namespace tolvan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvan::fuzz;
    return check_all(data, size, {check_frame, check_reply});
}
