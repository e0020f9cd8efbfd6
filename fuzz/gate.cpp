// Gate's readers over hostile text: every REST record and list of records
// (see records.hpp), the error body and the error a refused reply becomes,
// the conversions of records into orders, candles, book levels and
// positions, the stream frame parser, and the reading of a WebSocket order
// reply's id and outcome. Each gives a result or a Deserialization error,
// never another failure.
#include <string>
#include <string_view>
#include <vector>

#include "event.hpp"
#include "exchanges/gate/client.hpp"
#include "exchanges/gate/frames.hpp"
#include "exchanges/gate/orders.hpp"
#include "exchanges/gate/records.hpp"
#include "exchanges/gate/ws_wire.hpp"
#include "frames.hpp"
#include "json.hpp"
#include "records.hpp"
#include "support.hpp"

namespace tolvan::fuzz {
namespace {

const SymbolIndex& symbols() {
    static const SymbolIndex index = {{"BTC_USDT", Symbol::make("BTC", "USDT")}};
    return index;
}

template <class T>
void check_result(const Result<T>& result, std::string_view what) {
    if (result) return;
    check(result.error().kind() == ExchangeError::Kind::Deserialization,
          fmt::format("{} failed as {:?}", what, result.error().to_string()));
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
    if (auto order = gate::futures_order_from_value(*value); !order) check_result(order, "futures order value");
}

// Any body of a refused request is an error with a text; the error body,
// read from its text, is the record or a failure with its position.
void check_error(std::string_view text) {
    if (auto body = gate::decode_error_body(text); !body) {
        check_result(body, "error body");
        check(body.error().to_string().find(" at line ") != std::string::npos, "error body failure without position");
    }
    for (std::uint16_t status : {400, 401, 429}) {
        HttpResponse response;
        response.status = status;
        response.body = std::string(text);
        response.headers = {{"retry-after", "1"}};
        (void)gate::error_from_response(response).to_string();
    }
}

// The records the adapter reads, turned into the model's values.
void check_conversions(std::string_view text) {
    const Symbol btc = Symbol::make("BTC", "USDT");
    if (auto raw = json::decode<gate::RawOrder>(text)) check_result(gate::parse_order(*raw, btc), "spot order");
    if (auto raw = json::decode<gate::RawFuturesOrder>(text)) {
        check_result(gate::parse_futures_order(*raw, btc), "futures order");
    }
    if (auto raw = json::decode<gate::RawFuturesCandle>(text)) check_result(gate::futures_candle(*raw), "candle");
    if (auto raw = json::decode<gate::RawFuturesLevel>(text)) check_result(gate::futures_level(*raw), "level");
    if (auto raw = json::decode<gate::RawFuturesPosition>(text)) (void)gate::position_of(*raw);
    if (auto rows = json::decode<std::vector<std::vector<std::string>>>(text)) {
        for (const auto& row : *rows) check_result(gate::spot_candle(row), "spot candle row");
    }
    if (auto value = json::parse(text)) {
        check_result(gate::order_from_reply(json::Value(*value), btc), "spot order reply");
        check_result(gate::futures_order_from_reply(json::Value(*value), btc), "futures order reply");
    }
}

}  // namespace
}  // namespace tolvan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvan;
    using namespace tolvan::fuzz;
    return check_all(data, size,
                     {check_record<gate::RawDepth>, check_record<gate::RawOrder>, check_record<gate::RawAccount>,
                      check_record<gate::RawTicker>, check_record<gate::GateError>,
                      check_record<gate::RawFuturesTicker>, check_record<gate::RawFuturesCandle>,
                      check_record<gate::RawFuturesLevel>, check_record<gate::RawFuturesDepth>,
                      check_record<gate::RawFuturesOrder>, check_record<gate::RawFuturesAccount>,
                      check_record<gate::RawFuturesPosition>, check_error, check_conversions, check_frame,
                      check_reply});
}
