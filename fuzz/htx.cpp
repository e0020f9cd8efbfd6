// HTX's readers over hostile text: the reply envelope, and every reader of
// a reply's members (numbers, candles, book levels, orders of both markets,
// positions, stream pushes), applied to the parsed value and to each of its
// members and elements; and the stream frame parser, which gives events,
// nothing, or a Deserialization error, with the ping answer and the login
// answer's id beside it. Each gives its value or a Deserialization error,
// never another failure.
#include <string_view>

#include "event.hpp"
#include "exchanges/htx/client.hpp"
#include "exchanges/htx/frames.hpp"
#include "json.hpp"
#include "support.hpp"

namespace tolvan::fuzz {
namespace {

template <class T>
void expect_decoding(const Result<T>& result, std::string_view reader) {
    if (result) return;
    check(result.error().kind() == ExchangeError::Kind::Deserialization,
          fmt::format("{} failed as {:?}", reader, result.error().to_string()));
}

void read_value(const json::Value& value) {
    const Symbol symbol = Symbol::make("BTC", "USDT");
    expect_decoding(htx::decimal_from_json(value), "decimal");
    expect_decoding(htx::required_decimal(value, "close"), "required decimal");
    expect_decoding(htx::book_levels(value), "book levels");
    expect_decoding(htx::candle_from_json(value), "candle");
    expect_decoding(htx::spot_order_from_json(symbol, value), "spot order");
    expect_decoding(htx::swap_order_from_json(symbol, value), "swap order");
    expect_decoding(htx::position_from_json(value), "position");
    expect_decoding(htx::spot_order_update(value), "spot order push");
    expect_decoding(htx::spot_balance_update(value), "spot balance push");
    (void)htx::swap_order_update(value);
    (void)htx::swap_balance(value);
    (void)htx::decimal_or_zero(&value);
    (void)htx::positive_decimal(&value);
    (void)htx::id_text(&value);
    (void)htx::swap_order_status(&value, Decimal{});
}

void check_replies(std::string_view text) {
    expect_decoding(htx::htx_judge(text), "envelope");
    auto parsed = json::parse(text);
    if (!parsed) return;
    read_value(*parsed);
    // One level down: the "data" and "tick" members, list elements.
    for (std::string_view key : {"data", "tick"}) {
        const json::Value* member = parsed->get(key);
        if (member == nullptr) continue;
        read_value(*member);
        if (const json::Array* items = member->as_array()) {
            for (const json::Value& item : *items) read_value(item);
        }
        for (std::string_view side : {"bids", "asks", "list", "orders"}) {
            if (const json::Value* inner = member->get(side)) read_value(*inner);
        }
    }
}

const SymbolIndex& symbols() {
    static const SymbolIndex index = {
        {"btcusdt", Symbol::make("BTC", "USDT")},
        {"BTC-USDT", Symbol::make("BTC", "USDT")},
    };
    return index;
}

void check_frame(std::string_view text) {
    std::vector<Event> events;
    const auto parsed = htx::parse_frame(text, symbols(), events);
    if (!parsed) {
        check(parsed.error().kind() == ExchangeError::Kind::Deserialization,
              fmt::format("frame failed as {:?}", parsed.error().to_string()));
        return;
    }
    for (const Event& event : events) (void)to_text(event);
    // An answer is always JSON.
    if (auto pong = htx::ping_reply(text)) check(json::parse(*pong).has_value(), "a pong that is not JSON");
    (void)htx::login_reply_id(text);
}

}  // namespace
}  // namespace tolvan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvan::fuzz;
    return check_all(data, size, {check_replies, check_frame});
}
