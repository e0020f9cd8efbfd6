// Stream frames to events: trades, 24-hour tickers, book differences, order
// updates and balance updates.
//
// How a frame becomes an event (every venue's frame parser follows this):
//  1. A head record decoded from the whole frame picks out what routes it
//     (here the event type "e") and keeps the payload as a json::Raw slice
//     of the frame, unparsed.
//  2. The routing picks the record of the payload's kind, and json::decode
//     reads the slice straight into it. Amounts are std::string_view members
//     (views into the frame: the record must not outlive it); members the
//     venue sends loosely (times, ids, flags) are json::Lenient, so an odd
//     value reads as absent instead of failing the frame.
//  3. One parse_decimals table per kind turns the amounts into decimals, and
//     the event is built from the record.
// Where the routing member leads the frame (Binance's plain streams put "e"
// first), json::leading_text reads it and json::decode_unless reads the whole
// frame into its kind's record in one pass; a frame that turns out to hold a
// wrapper's member, or fails, goes through steps 1 to 3, which settle it.
// No dynamic json::Value is built. A frame that cannot be read fails with the
// record decoder's or parse_decimal's text; poll_events drops it.
#include "exchanges/binance/frames.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "exchanges/binance/client.hpp"
#include "exchanges/binance/orders.hpp"
#include "exchanges/binance/records.hpp"
#include "exchanges/helpers.hpp"
#include "json.hpp"

namespace tolvan::binance {
namespace {

constexpr std::string_view kMissingOrderId = "missing order id 'i'";

using Amounts = std::pair<std::string_view, Decimal*>;

// What a frame is read against: the subscribed symbols and, on USD-M, the
// book tickers that complete its 24-hour tickers.
struct Context {
    const SymbolIndex& index;
    TickerBooks* books;
};

// ---- Records --------------------------------------------------------------------

// What routes a frame. The payload is the frame itself, or its "data"
// (combined streams) or its "event" (account events on the WebSocket API),
// whatever their kind.
struct FrameHead {
    json::Lenient<std::string> e;
    json::Raw data;
    json::Raw event;

    static constexpr std::string_view json_name = "FrameHead";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&FrameHead::e>("e").or_default(),
        json::field<&FrameHead::data>("data").or_default(),
        json::field<&FrameHead::event>("event").or_default(),
    };
};

// The event type of a payload met inside a wrapper.
struct EventType {
    json::Lenient<std::string> e;

    static constexpr std::string_view json_name = "EventType";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&EventType::e>("e").or_default(),
    };
};

struct TradeFrame {
    std::string s;
    std::string_view p;
    std::string_view q;
    json::Lenient<std::int64_t> T;
    json::Lenient<bool> m;  // the buyer was the maker

    static constexpr std::string_view json_name = "TradeFrame";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&TradeFrame::s>("s"),
        json::field<&TradeFrame::p>("p"),
        json::field<&TradeFrame::q>("q"),
        json::field<&TradeFrame::T>("T").or_default(),
        json::field<&TradeFrame::m>("m").or_default(),
    };
};

struct TickerFrame {
    std::string s;
    std::string_view c;
    std::string_view b;
    std::string_view a;
    std::string_view v;
    json::Lenient<std::int64_t> E;

    static constexpr std::string_view json_name = "TickerFrame";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&TickerFrame::s>("s"),
        json::field<&TickerFrame::c>("c"),
        json::field<&TickerFrame::b>("b"),
        json::field<&TickerFrame::a>("a"),
        json::field<&TickerFrame::v>("v"),
        json::field<&TickerFrame::E>("E").or_default(),
    };
};

// USD-M's 24-hour ticker: no best bid or ask.
struct FuturesTickerFrame {
    std::string s;
    std::string_view c;
    std::string_view v;
    json::Lenient<std::int64_t> E;

    static constexpr std::string_view json_name = "FuturesTickerFrame";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&FuturesTickerFrame::s>("s"),
        json::field<&FuturesTickerFrame::c>("c"),
        json::field<&FuturesTickerFrame::v>("v"),
        json::field<&FuturesTickerFrame::E>("E").or_default(),
    };
};

// USD-M's book ticker: the best bid and ask of one symbol.
struct BookTickerFrame {
    std::string s;
    std::string_view b;
    std::string_view a;

    static constexpr std::string_view json_name = "BookTickerFrame";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&BookTickerFrame::s>("s"),
        json::field<&BookTickerFrame::b>("b"),
        json::field<&BookTickerFrame::a>("a"),
    };
};

struct DepthFrame {
    std::string s;
    json::Lenient<std::uint64_t> U;
    json::Lenient<std::uint64_t> u;
    std::vector<LevelText> b;
    std::vector<LevelText> a;
    json::Lenient<std::int64_t> E;

    static constexpr std::string_view json_name = "DepthFrame";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&DepthFrame::s>("s"),
        json::field<&DepthFrame::U>("U").or_default(),
        json::field<&DepthFrame::u>("u").or_default(),
        json::field<&DepthFrame::b>("b"),
        json::field<&DepthFrame::a>("a"),
        json::field<&DepthFrame::E>("E").or_default(),
    };
};

// An order update: spot's executionReport, or the "o" object of USD-M's
// ORDER_TRADE_UPDATE. The two differ in how the average price is given:
// USD-M sends it ("ap"), spot sends the quote amount filled ("Z").
template <bool Futures>
struct OrderFrame {
    std::string s;
    std::string_view z;
    json::Lenient<std::string_view> Z;
    std::string_view ap;
    std::string_view p;
    json::Lenient<std::int64_t> i;
    json::Lenient<std::string> c;
    std::string S;
    std::string o;
    std::string X;
    std::string_view q;

    static constexpr std::string_view json_name = Futures ? "FuturesOrderFrame" : "OrderFrame";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&OrderFrame::s>("s"),
        json::field<&OrderFrame::z>("z"),
        Futures ? json::field<&OrderFrame::ap>("ap") : json::field<&OrderFrame::Z>("Z").or_default(),
        json::field<&OrderFrame::p>("p"),
        json::field<&OrderFrame::i>("i").or_default(),
        json::field<&OrderFrame::c>("c").or_default(),
        json::field<&OrderFrame::S>("S"),
        json::field<&OrderFrame::o>("o"),
        json::field<&OrderFrame::X>("X"),
        json::field<&OrderFrame::q>("q"),
    };
};

struct FuturesOrderEvent {
    OrderFrame<true> o;

    static constexpr std::string_view json_name = "FuturesOrderEvent";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&FuturesOrderEvent::o>("o"),
    };
};

// USD-M's ALGO_UPDATE ("Event: Algo Order Update"): a conditional order of
// the algo-order service, read as the algo endpoints' replies are, with the
// executed amounts of the order it became once it is on the book.
struct AlgoFrame {
    std::string s;
    json::Lenient<std::string> caid;
    std::uint64_t aid = 0;
    std::string o;
    std::string S;
    std::string q;
    std::string X;
    json::Lenient<std::string> p;
    json::Lenient<std::string> ap;
    json::Lenient<std::string> aq;

    static constexpr std::string_view json_name = "AlgoFrame";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&AlgoFrame::s>("s"),
        json::field<&AlgoFrame::caid>("caid").or_default(),
        json::field<&AlgoFrame::aid>("aid"),
        json::field<&AlgoFrame::o>("o"),
        json::field<&AlgoFrame::S>("S"),
        json::field<&AlgoFrame::q>("q"),
        json::field<&AlgoFrame::X>("X"),
        json::field<&AlgoFrame::p>("p").or_default(),
        json::field<&AlgoFrame::ap>("ap").or_default(),
        json::field<&AlgoFrame::aq>("aq").or_default(),
    };
};

struct AlgoEvent {
    AlgoFrame o;

    static constexpr std::string_view json_name = "AlgoEvent";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&AlgoEvent::o>("o"),
    };
};

// Balance lists: each element gives its asset and its amounts table.
struct SpotBalance {
    std::string a;
    std::string_view f;
    std::string_view l;

    std::array<Amounts, 2> amounts(Balance& out) const { return {{{l, &out.locked}, {f, &out.free}}}; }

    static constexpr std::string_view json_name = "SpotBalance";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&SpotBalance::a>("a"),
        json::field<&SpotBalance::f>("f"),
        json::field<&SpotBalance::l>("l"),
    };
};

// USD-M reports the wallet balance only; nothing is locked.
struct FuturesBalance {
    std::string a;
    std::string_view wb;

    std::array<Amounts, 1> amounts(Balance& out) const { return {{{wb, &out.free}}}; }

    static constexpr std::string_view json_name = "FuturesBalance";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&FuturesBalance::a>("a"),
        json::field<&FuturesBalance::wb>("wb"),
    };
};

template <class Element>
struct BalanceList {
    std::vector<Element> B;

    static constexpr std::string_view json_name = "BalanceList";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&BalanceList::B>("B"),
    };
};

// USD-M's ACCOUNT_UPDATE holds its balances in "a".
struct FuturesAccountEvent {
    BalanceList<FuturesBalance> a;

    static constexpr std::string_view json_name = "FuturesAccountEvent";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&FuturesAccountEvent::a>("a"),
    };
};

// ---- Records to events ---------------------------------------------------------

// A market stream names its symbol as subscribed; one never subscribed
// keeps the whole text as its base.
Symbol market_symbol(std::string_view text, const SymbolIndex& index) {
    if (auto found = index.find(text); found != index.end()) return found->second;
    return Symbol::make(text, "");
}

Result<Event> to_event(const TradeFrame& f, const Context& ctx) {
    TradePrint out;
    const Amounts amounts[] = {{f.p, &out.price}, {f.q, &out.quantity}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    out.symbol = market_symbol(f.s, ctx.index);
    // The buyer was the maker: the seller took.
    out.aggressor = f.m.value_or(false) ? Side::Sell : Side::Buy;
    out.timestamp = f.T.value_or(0);
    return out;
}

Result<std::optional<Event>> to_event(const TickerFrame& f, const Context& ctx) {
    Ticker out;
    const Amounts amounts[] = {{f.c, &out.last}, {f.b, &out.bid}, {f.a, &out.ask}, {f.v, &out.volume}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    out.symbol = market_symbol(f.s, ctx.index);
    out.timestamp = f.E.value_or(0);
    return std::optional<Event>(std::move(out));
}

Result<std::optional<Event>> to_event(const FuturesTickerFrame& f, const Context& ctx) {
    Ticker out;
    const Amounts amounts[] = {{f.c, &out.last}, {f.v, &out.volume}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    out.symbol = market_symbol(f.s, ctx.index);
    out.timestamp = f.E.value_or(0);
    std::optional<Ticker> whole = ctx.books->ticker(f.s, std::move(out));
    if (!whole) return std::optional<Event>();
    return std::optional<Event>(std::move(*whole));
}

Result<std::optional<Event>> to_event(const BookTickerFrame& f, const Context& ctx) {
    Decimal bid;
    Decimal ask;
    const Amounts amounts[] = {{f.b, &bid}, {f.a, &ask}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    std::optional<Ticker> whole = ctx.books->book(f.s, bid, ask);
    if (!whole) return std::optional<Event>();
    return std::optional<Event>(std::move(*whole));
}

Result<Event> to_event(const DepthFrame& f, const Context& ctx) {
    BookDelta out;
    auto bids = parse_level_texts(f.b);
    if (!bids) return fail(std::move(bids.error()));
    auto asks = parse_level_texts(f.a);
    if (!asks) return fail(std::move(asks.error()));
    out.symbol = market_symbol(f.s, ctx.index);
    out.first_update_id = f.U.value_or(0);
    out.final_update_id = f.u.value_or(0);
    out.bids = std::move(*bids);
    out.asks = std::move(*asks);
    out.timestamp = f.E.value_or(0);
    return out;
}

// Order updates name their symbol in the venue's form, split by its quote
// suffix; the subscription index does not cover account streams.
template <bool Futures>
Result<Event> to_event(const OrderFrame<Futures>& f, const Context&) {
    Order out;
    Decimal price;
    const Amounts amounts[] = {{f.z, &out.filled_quantity}, {f.p, &price}, {f.q, &out.quantity}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    if (price.is_positive()) out.price = price;

    if constexpr (Futures) {
        // An unreadable average is as good as none.
        auto average = parse_decimal(f.ap);
        if (average && average->is_positive()) out.average_price = *average;
    } else {
        // The quote amount filled over the quantity filled; a quotient
        // beyond the decimal range gives no average rather than a wrong one.
        Decimal quote;
        if (f.Z) {
            auto parsed = parse_decimal(*f.Z);
            if (!parsed) return fail(std::move(parsed.error()));
            quote = *parsed;
        }
        if (quote.is_positive() && out.filled_quantity.is_positive()) {
            out.average_price = quote.checked_div(out.filled_quantity);
        }
    }

    if (!f.i) return fail(ExchangeError::deserialization(std::string(kMissingOrderId)));
    out.id = fmt::format("{}", *f.i);
    if (f.c && !f.c->empty()) out.client_order_id = *f.c;

    auto side = parse_side(f.S);
    if (!side) return fail(std::move(side.error()));
    auto type = parse_order_type(f.o, Futures ? MarketKind::UsdMFutures : MarketKind::Spot);
    if (!type) return fail(std::move(type.error()));
    auto status = parse_status(f.X);
    if (!status) return fail(std::move(status.error()));
    out.symbol = parse_symbol(f.s);
    out.side = *side;
    out.order_type = *type;
    out.status = *status;
    return out;
}

Result<Event> to_event(const FuturesOrderEvent& f, const Context& ctx) { return to_event(f.o, ctx); }

Result<Event> to_event(const AlgoEvent& f, const Context&) {
    const AlgoFrame& a = f.o;
    const RawAlgoOrder raw{.algoId = a.aid,
                           .clientAlgoId = a.caid.value_or(""),
                           .orderType = a.o,
                           .symbol = a.s,
                           .side = a.S,
                           .quantity = a.q,
                           .algoStatus = a.X,
                           .price = a.p.value_or(""),
                           .actualOrderId = {}};
    // aq and ap: what the order it became on the book has executed, sent
    // once it is there.
    std::optional<AlgoFill> fill;
    if (a.aq) {
        auto executed = parse_decimal(*a.aq);
        if (!executed) return fail(std::move(executed.error()));
        fill = AlgoFill{*executed, std::nullopt};
        if (a.ap) {
            auto average = parse_decimal(*a.ap);
            if (!average) return fail(std::move(average.error()));
            fill->average = *average;
        }
    }
    auto order = algo_order_from_raw(raw, parse_symbol(a.s), fill);
    if (!order) return fail(std::move(order.error()));
    return std::move(*order);
}

// The whole list or nothing: the first element that fails fails the frame.
template <class Element>
Result<Event> to_event(const BalanceList<Element>& list, const Context&) {
    std::vector<Balance> out;
    out.reserve(list.B.size());
    for (const Element& element : list.B) {
        Balance& balance = out.emplace_back();
        balance.asset = element.a;
        if (auto parsed = parse_decimals(element.amounts(balance)); !parsed) return fail(std::move(parsed.error()));
    }
    return out;
}

Result<Event> to_event(const FuturesAccountEvent& f, const Context& ctx) { return to_event(f.a, ctx); }

// Every kind's event, or none where a kind may give none (a ticker still
// waiting for its book).
Result<std::optional<Event>> maybe(Result<Event>&& event) {
    if (!event) return fail(std::move(event.error()));
    return std::optional<Event>(std::move(*event));
}
Result<std::optional<Event>> maybe(Result<std::optional<Event>>&& event) { return std::move(event); }

// The payload decoded as the record of its kind, then turned into its event.
template <class Frame>
Result<std::optional<Event>> read_payload(std::string_view payload, const Context& ctx) {
    auto frame = decode_record<Frame>(payload);
    if (!frame) return fail(std::move(frame.error()));
    return maybe(to_event(*frame, ctx));
}

// The members that make a frame a wrapper, whose payload they hold.
constexpr std::string_view kWrappers[] = {"data", "event"};

// The whole frame as the record of its kind, in one pass; nothing when it
// turns out to be a wrapper or fails, which the general path then settles.
template <class Frame>
std::optional<Result<std::optional<Event>>> read_whole(std::string_view text, const Context& ctx) {
    auto frame = json::decode_unless<Frame>(text, kWrappers);
    if (!frame || !*frame) return std::nullopt;
    auto event = maybe(to_event(**frame, ctx));
    if (!event) return std::nullopt;
    return event;
}

// ---- Routing -----------------------------------------------------------------------

struct KindReader {
    std::string_view type;
    Result<std::optional<Event>> (*read)(std::string_view payload, const Context& ctx);
    std::optional<Result<std::optional<Event>>> (*read_whole)(std::string_view text, const Context& ctx);
};

template <class Frame>
constexpr KindReader kind(std::string_view type) {
    return KindReader{type, read_payload<Frame>, read_whole<Frame>};
}

// Event types match exactly, letter case included; any other gives no event.
constexpr KindReader kReaders[] = {
    kind<TradeFrame>("trade"),
    // USD-M documents aggregate trades only; each reads as one trade.
    kind<TradeFrame>("aggTrade"),
    kind<TickerFrame>("24hrTicker"),
    kind<DepthFrame>("depthUpdate"),
    kind<OrderFrame<false>>("executionReport"),
    kind<FuturesOrderEvent>("ORDER_TRADE_UPDATE"),
    kind<AlgoEvent>("ALGO_UPDATE"),
    kind<BalanceList<SpotBalance>>("outboundAccountPosition"),
    kind<FuturesAccountEvent>("ACCOUNT_UPDATE"),
};

// Where book tickers complete the 24-hour tickers (USD-M), these come first.
constexpr KindReader kBookedReaders[] = {
    kind<FuturesTickerFrame>("24hrTicker"),
    kind<BookTickerFrame>("bookTicker"),
};

const KindReader* find_kind(std::string_view type, const Context& ctx) {
    if (ctx.books != nullptr) {
        for (const KindReader& reader : kBookedReaders) {
            if (reader.type == type) return &reader;
        }
    }
    for (const KindReader& reader : kReaders) {
        if (reader.type == type) return &reader;
    }
    return nullptr;
}

// The general path: the head record finds the payload and its type.
Result<std::optional<Event>> read_routed(std::string_view text, const Context& ctx) {
    auto head = json::to_result(json::decode<json::Lenient<FrameHead>>(text));
    if (!head) return fail(std::move(head.error()));
    // Only an object routes.
    if (!*head) return std::optional<Event>();

    std::string_view payload = text;
    std::optional<std::string> type = std::move((*head)->e);
    const json::Raw& wrapped = (*head)->data.present() ? (*head)->data : (*head)->event;
    if (wrapped.present()) {
        payload = wrapped.text;
        auto inner = json::to_result(json::decode<json::Lenient<EventType>>(payload));
        if (!inner) return fail(std::move(inner.error()));
        type.reset();
        if (*inner) type = std::move((*inner)->e);
    }
    const KindReader* kind = type ? find_kind(*type, ctx) : nullptr;
    if (kind == nullptr) return std::optional<Event>();
    return kind->read(payload, ctx);
}

}  // namespace

Result<std::optional<Event>> parse_stream_frame(std::string_view text, const SymbolIndex& index, TickerBooks* books) {
    const Context ctx{index, books};
    // Plain streams lead with their event type, so such a frame is read once,
    // straight into the record of its kind.
    if (auto type = json::leading_text(text, "e")) {
        if (const KindReader* kind = find_kind(*type, ctx)) {
            if (auto event = kind->read_whole(text, ctx)) return std::move(*event);
        }
    }
    return read_routed(text, ctx);
}

}  // namespace tolvan::binance
