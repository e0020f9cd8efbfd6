// Binance's parsers over hostile text: every reply record and list of
// records, decoded straight from text and from a dynamic value, and the
// stream frame parser.
//
// A record decoded from text decodes the same from the parsed value; the
// value path may accept only what text refuses for a repeated field, which
// a parsed object no longer shows. A frame gives an event, nothing, or a
// Deserialization error, never another failure.
#include <string>
#include <string_view>
#include <vector>

#include "event.hpp"
#include "exchanges/binance/frames.hpp"
#include "exchanges/binance/records.hpp"
#include "json.hpp"
#include "support.hpp"

namespace tolvan::fuzz {
namespace {

template <class T>
void check_decoders(std::string_view text, std::string_view name) {
    const auto direct = json::decode<T>(text);
    const auto parsed = json::parse(text);
    if (!direct) {
        check(direct.error().text.find(" at line ") != std::string::npos,
              fmt::format("{}: failure without position: {:?}", name, direct.error().text));
        if (!parsed) return;
        const auto via_value = json::from_value<T>(json::Value(*parsed));
        check(!via_value || direct.error().text.starts_with("duplicate field `"),
              fmt::format("{}: only the value path accepts; text path: {:?}", name, direct.error().text));
        return;
    }
    check(parsed.has_value(), fmt::format("{}: decoded text that is not JSON", name));
    const auto via_value = json::from_value<T>(json::Value(*parsed));
    if (!via_value) broken(fmt::format("{}: value path refuses: {:?}", name, via_value.error().text));
    check(*via_value == *direct, fmt::format("{}: the two paths decode differently", name));
}

template <class R>
void check_record(std::string_view text) {
    check_decoders<R>(text, R::json_name);
    check_decoders<std::vector<R>>(text, fmt::format("list of {}", R::json_name));
}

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
    const std::string_view text = text_of(data, size);
    check_record<binance::RawTicker>(text);
    check_record<binance::BinanceError>(text);
    check_record<binance::RawOrder>(text);
    check_record<binance::RawAccount>(text);
    check_record<binance::RawFuturesTicker>(text);
    check_record<binance::RawBookTicker>(text);
    check_record<binance::RawFuturesBalance>(text);
    check_record<binance::RawPosition>(text);
    check_record<binance::RawDepth>(text);
    check_frame(text);
    return 0;
}
