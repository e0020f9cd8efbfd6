// Stream frames to events: the shared push router (push_frames.hpp) hands
// each channel the raw "data" array, decoded straight into a list of the
// channel's element records. Amounts are views into the frame; times are read
// leniently (an odd one is 0). No dynamic json::Value is built.
#include "exchanges/okx/frames.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "exchanges/helpers.hpp"
#include "exchanges/okx/orders.hpp"
#include "exchanges/okx/records.hpp"
#include "exchanges/push_frames.hpp"
#include "json.hpp"

namespace tolvan::okx {
namespace {

using Amounts = std::pair<std::string_view, Decimal*>;
using Time = json::Lenient<std::string_view>;

// ---- Records --------------------------------------------------------------------

struct TradeElement {
    std::string instId;
    std::string_view px;
    std::string_view sz;
    std::string side;
    Time ts;

    static constexpr std::string_view json_name = "TradeElement";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&TradeElement::instId>("instId"),
        json::field<&TradeElement::px>("px"),
        json::field<&TradeElement::sz>("sz"),
        json::field<&TradeElement::side>("side"),
        json::field<&TradeElement::ts>("ts").or_default(),
    };
};

// Only "last" must be there; a missing or unreadable bid, ask or volume is 0.
struct TickerElement {
    std::string instId;
    std::string_view last;
    json::Lenient<std::string_view> bidPx;
    json::Lenient<std::string_view> askPx;
    json::Lenient<std::string_view> vol24h;
    Time ts;

    static constexpr std::string_view json_name = "TickerElement";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&TickerElement::instId>("instId"),
        json::field<&TickerElement::last>("last"),
        json::field<&TickerElement::bidPx>("bidPx").or_default(),
        json::field<&TickerElement::askPx>("askPx").or_default(),
        json::field<&TickerElement::vol24h>("vol24h").or_default(),
        json::field<&TickerElement::ts>("ts").or_default(),
    };
};

// Levels are [price, size, "0", order count]; the first two are read.
// "seqId" numbers the message and "prevSeqId" the one before it (-1 on a
// snapshot); both are integers, read leniently like the time.
struct BookElement {
    std::vector<LevelText> bids;
    std::vector<LevelText> asks;
    Time ts;
    json::Lenient<std::uint64_t> seqId;
    json::Lenient<std::int64_t> prevSeqId;

    static constexpr std::string_view json_name = "BookElement";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&BookElement::bids>("bids"),
        json::field<&BookElement::asks>("asks"),
        json::field<&BookElement::ts>("ts").or_default(),
        json::field<&BookElement::seqId>("seqId").or_default(),
        json::field<&BookElement::prevSeqId>("prevSeqId").or_default(),
    };
};

// ---- Elements to events ---------------------------------------------------------

// A market channel names its instrument as subscribed; one never subscribed
// is read from the id itself.
Symbol stream_symbol(std::string_view inst_id, const SymbolIndex& symbols) {
    if (auto found = symbols.find(inst_id); found != symbols.end()) return found->second;
    return symbol_from_inst_id(inst_id);
}

std::int64_t signed_time(const Time& ts) { return ts ? read_i64_text(*ts).value_or(0) : 0; }

Result<Event> to_event(const TradeElement& e, const PushContext& context) {
    TradePrint out;
    out.symbol = stream_symbol(e.instId, context.symbols);
    const Amounts amounts[] = {{e.px, &out.price}, {e.sz, &out.quantity}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    auto side = parse_side(e.side);
    if (!side) return fail(std::move(side.error()));
    out.aggressor = *side;
    out.timestamp = signed_time(e.ts);
    return out;
}

Result<Event> to_event(const TickerElement& e, const PushContext& context) {
    Ticker out;
    out.symbol = stream_symbol(e.instId, context.symbols);
    auto last = parse_decimal(e.last);
    if (!last) return fail(std::move(last.error()));
    out.last = *last;
    out.bid = decimal_or_zero(e.bidPx.value_or(""));
    out.ask = decimal_or_zero(e.askPx.value_or(""));
    out.volume = decimal_or_zero(e.vol24h.value_or(""));
    out.timestamp = signed_time(e.ts);
    return out;
}

// The ids follow the venue's sequence: a snapshot is at its seqId; an update
// runs from the message after prevSeqId to its own seqId, so a caller sees a
// gap (first id past the last one held plus one), a keepalive with no change
// (final id one below the first) and a sequence reset (final id further
// below). A missing or unreadable id is 0. The time is the message's own.
Result<Event> to_event(const BookElement& e, const PushContext& context) {
    const std::int64_t time = book_stamp(e.ts.value_or("")).timestamp;
    const std::uint64_t seq = e.seqId.value_or(0);
    auto bids = parse_level_texts(e.bids);
    if (!bids) return fail(std::move(bids.error()));
    auto asks = parse_level_texts(e.asks);
    if (!asks) return fail(std::move(asks.error()));
    Symbol symbol = stream_symbol(context.inst_id, context.symbols);
    if (context.snapshot) return OrderBookSnapshot{std::move(symbol), seq, std::move(*bids), std::move(*asks), time};
    const std::int64_t prev = e.prevSeqId.value_or(-1);
    const std::uint64_t first = prev >= 0 ? static_cast<std::uint64_t>(prev) + 1 : 0;
    return BookDelta{std::move(symbol), first, seq, std::move(*bids), std::move(*asks), time};
}

// Order updates name their instrument themselves; the subscription index
// does not cover the private channel. An order of a type the pages do not
// list is left out alone.
Result<std::optional<Event>> to_event(const RawOrder& e, const PushContext&) {
    if (!is_listed_order_type(e.ordType)) return std::optional<Event>();
    auto order = order_from_raw(symbol_from_inst_id(e.instId), e);
    if (!order) return fail(std::move(order.error()));
    return std::optional<Event>(std::move(*order));
}

Result<Event> to_event(const RawBalance& e, const PushContext&) {
    std::vector<Balance> out;
    out.reserve(e.details.size());
    for (const CoinDetail& detail : e.details) {
        out.push_back(Balance{detail.ccy, decimal_or_zero(detail.availBal), decimal_or_zero(detail.frozenBal)});
    }
    return out;
}

template <class Element>
Result<void> read_elements(std::string_view data, const PushContext& context, std::vector<Event>& events) {
    return read_push_elements<Element>(data, events, [&](const Element& e) { return to_event(e, context); });
}

// Channels match exactly, letter case included; any other gives no event.
constexpr PushChannel kChannels[] = {
    {"trades", read_elements<TradeElement>},   {"tickers", read_elements<TickerElement>},
    {"books", read_elements<BookElement>},     {"orders", read_elements<RawOrder>},
    {"account", read_elements<RawBalance>},
};

}  // namespace

Result<void> parse_frame(std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events) {
    return route_push(frame, symbols, kChannels, events);
}

}  // namespace tolvan::okx
