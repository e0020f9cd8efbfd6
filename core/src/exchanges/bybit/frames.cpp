// Stream frames to events, in the pattern of the other venues' parsers: a
// head record routes the frame by its "topic" and keeps "data" as a raw
// slice, which is then decoded straight into the topic's records. Amounts
// are views into the frame; times and update ids are read leniently (an odd
// one is 0). No dynamic json::Value is built.
#include "exchanges/bybit/frames.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "exchanges/bybit/convert.hpp"
#include "exchanges/bybit/orders.hpp"
#include "exchanges/bybit/records.hpp"
#include "exchanges/bybit/venue.hpp"
#include "exchanges/helpers.hpp"
#include "json.hpp"

namespace tolvan::bybit {
namespace {

constexpr auto kMissingString = "missing string field {}";
constexpr std::string_view kTradesNotArray = "trade data not an array";
constexpr std::string_view kOrdersNotArray = "order data not an array";
constexpr std::string_view kWalletNotArray = "wallet data not an array";
constexpr std::string_view kMissingLevels = "missing depth levels";

constexpr std::string_view kTradePrefix = "publicTrade.";
constexpr std::string_view kTickerPrefix = "tickers.";
constexpr std::string_view kBookPrefix = "orderbook.";
// The top level alone, which spot tickers take their bid and ask from.
constexpr std::string_view kTopPrefix = "orderbook.1.";
constexpr std::string_view kOrderTopic = "order";
constexpr std::string_view kWalletTopic = "wallet";
constexpr std::string_view kSnapshot = "snapshot";

using Text = json::Lenient<std::string>;
// Digits only: a view into the frame.
using Amount = json::Lenient<std::string_view>;
using Time = json::Lenient<std::int64_t>;

// ---- Records --------------------------------------------------------------------

struct FrameHead {
    Text topic;
    Text type;
    Time ts;
    json::Raw data;

    static constexpr std::string_view json_name = "FrameHead";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&FrameHead::topic>("topic").or_default(),
        json::field<&FrameHead::type>("type").or_default(),
        json::field<&FrameHead::ts>("ts").or_default(),
        json::field<&FrameHead::data>("data").or_default(),
    };
};

struct TradeElement {
    Text s;
    Amount p;
    Amount v;
    Text S;
    Time T;

    static constexpr std::string_view json_name = "TradeElement";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&TradeElement::s>("s").or_default(),     json::field<&TradeElement::p>("p").or_default(),
        json::field<&TradeElement::v>("v").or_default(),     json::field<&TradeElement::S>("S").or_default(),
        json::field<&TradeElement::T>("T").or_default(),
    };
};

// A snapshot carries every field; a delta only those that changed.
struct TickerData {
    Text symbol;
    Amount lastPrice;
    Amount bid1Price;
    Amount ask1Price;
    Amount volume24h;

    static constexpr std::string_view json_name = "TickerData";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&TickerData::symbol>("symbol").or_default(),
        json::field<&TickerData::lastPrice>("lastPrice").or_default(),
        json::field<&TickerData::bid1Price>("bid1Price").or_default(),
        json::field<&TickerData::ask1Price>("ask1Price").or_default(),
        json::field<&TickerData::volume24h>("volume24h").or_default(),
    };
};

// Levels are [price, size]; sides are kept raw until checked to be arrays.
struct BookData {
    Text s;
    json::Lenient<std::uint64_t> u;
    json::Raw b;
    json::Raw a;

    static constexpr std::string_view json_name = "BookData";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&BookData::s>("s").or_default(),
        json::field<&BookData::u>("u").or_default(),
        json::field<&BookData::b>("b").or_default(),
        json::field<&BookData::a>("a").or_default(),
    };
};

// ---- Readers --------------------------------------------------------------------

ExchangeError deserialization(std::string text) { return ExchangeError::deserialization(std::move(text)); }

template <class T>
Result<std::string_view> required(const json::Lenient<T>& field, std::string_view key) {
    if (!field) return fail(deserialization(fmt::format(kMissingString, key)));
    return std::string_view(*field);
}

bool is_array(const json::Raw& raw) { return raw.present() && raw.text.front() == '['; }

template <class T>
Result<T> decode(std::string_view text) {
    return json::to_result(json::decode<T>(text));
}

// A market topic names its symbol as subscribed; one never subscribed is
// the whole text as base, with no quote.
Symbol stream_symbol(std::string_view text, const SymbolIndex& symbols) {
    if (auto found = symbols.find(text); found != symbols.end()) return found->second;
    return Symbol::make(text, "");
}

Result<Decimal> required_decimal(const Amount& field, std::string_view key) {
    auto text = required(field, key);
    if (!text) return fail(std::move(text.error()));
    return parse_decimal(*text);
}

Result<std::vector<BookLevel>> book_side(const json::Raw& side) {
    if (!is_array(side)) return fail(deserialization(std::string(kMissingLevels)));
    auto levels = decode<std::vector<LevelText>>(side.text);
    if (!levels) return fail(std::move(levels.error()));
    return parse_level_texts(*levels);
}

// The frame's parts a handler needs besides its data.
struct Frame {
    const FrameHead& head;
    const SymbolIndex& symbols;
    TickerMemory& tickers;

    std::int64_t time() const { return head.ts.value_or(0); }
    bool snapshot() const { return head.type == std::optional<std::string>(kSnapshot); }
};

Result<Event> trade_event(const TradeElement& e, const Frame& frame) {
    TradePrint out;
    auto symbol = required(e.s, "s");
    if (!symbol) return fail(std::move(symbol.error()));
    out.symbol = stream_symbol(*symbol, frame.symbols);
    auto price = required_decimal(e.p, "p");
    if (!price) return fail(std::move(price.error()));
    out.price = *price;
    auto quantity = required_decimal(e.v, "v");
    if (!quantity) return fail(std::move(quantity.error()));
    out.quantity = *quantity;
    auto side_text = required(e.S, "S");
    if (!side_text) return fail(std::move(side_text.error()));
    auto side = parse_side(*side_text);
    if (!side) return fail(std::move(side.error()));
    out.aggressor = *side;
    out.timestamp = e.T.value_or(0);
    return out;
}

Result<Event> order_event(const RawOrder& raw, const Frame&) {
    auto order = order_from_raw(parse_symbol(raw.symbol), raw);
    if (!order) return fail(std::move(order.error()));
    return std::move(*order);
}

Result<Event> balance_event(const WalletAccount& account, const Frame&) {
    return Event(account_balances(account));
}

// Every element of `data`, which must be an array, decoded as the topic's
// record and turned into its event; the first failure ends the frame.
template <class Element>
Result<void> read_elements(const Frame& frame, std::string_view not_array,
                           Result<Event> (*to_event)(const Element&, const Frame&), std::vector<Event>& events) {
    if (!is_array(frame.head.data)) return fail(deserialization(std::string(not_array)));
    auto elements = decode<std::vector<Element>>(frame.head.data.text);
    if (!elements) return fail(std::move(elements.error()));
    for (const Element& element : *elements) {
        auto event = to_event(element, frame);
        if (!event) return fail(std::move(event.error()));
        events.push_back(std::move(*event));
    }
    return {};
}

// The frame's "data" object as the record R; one with no members when
// "data" is absent or no object, so that its fields read as missing.
template <class R>
Result<R> data_object(const Frame& frame) {
    auto data = decode<json::Lenient<R>>(frame.head.data.present() ? frame.head.data.text : "null");
    if (!data) return fail(std::move(data.error()));
    return *data ? std::move(**data) : R{};
}

// A snapshot, or a delta with nothing before it, is read whole: its last
// price must be there, a missing bid, ask or volume is 0. A delta over a
// stored ticker changes the fields it carries, and the time.
Result<void> read_ticker(const Frame& frame, std::vector<Event>& events) {
    auto data = data_object<TickerData>(frame);
    if (!data) return fail(std::move(data.error()));
    const TickerData& d = *data;
    auto symbol = required(d.symbol, "symbol");
    if (!symbol) return fail(std::move(symbol.error()));
    std::map<std::string, Ticker, std::less<>>& last = frame.tickers.last;
    const auto stored = last.find(*symbol);
    const bool whole = frame.snapshot() || stored == last.end();
    Ticker out = whole ? Ticker{} : stored->second;
    out.symbol = stream_symbol(*symbol, frame.symbols);
    if (whole || d.lastPrice) {
        auto last = required_decimal(d.lastPrice, "lastPrice");
        if (!last) return fail(std::move(last.error()));
        out.last = *last;
    }
    const std::pair<const Amount*, Decimal*> lenient[] = {
        {&d.bid1Price, &out.bid}, {&d.ask1Price, &out.ask}, {&d.volume24h, &out.volume}};
    for (const auto& [field, target] : lenient) {
        if (whole || *field) *target = decimal_or_zero(field->value_or(""));
    }
    out.timestamp = frame.time();
    last.insert_or_assign(std::string(*symbol), out);
    if (frame.tickers.quotes) {
        std::optional<Ticker> quoted = frame.tickers.quotes->ticker(*symbol, std::move(out));
        if (quoted) events.emplace_back(std::move(*quoted));
        return {};
    }
    events.emplace_back(std::move(out));
    return {};
}

// The price of the side's live level: the top level alone is pushed, and a
// level of size zero is one taken away. None when the side has no live level.
std::optional<Decimal> top_price(const std::vector<BookLevel>& side) {
    for (const BookLevel& level : side) {
        if (!level.quantity.is_zero()) return level.price;
    }
    return std::nullopt;
}

// The best bid and ask of an "orderbook.1." frame, for the spot tickers; a
// ticker held for them comes out now.
Result<void> read_top(const Frame& frame, std::vector<Event>& events) {
    auto data = data_object<BookData>(frame);
    if (!data) return fail(std::move(data.error()));
    const BookData& d = *data;
    auto symbol = required(d.s, "s");
    if (!symbol) return fail(std::move(symbol.error()));
    auto bids = book_side(d.b);
    if (!bids) return fail(std::move(bids.error()));
    auto asks = book_side(d.a);
    if (!asks) return fail(std::move(asks.error()));
    std::optional<Ticker> quoted = frame.tickers.quotes->book(*symbol, top_price(*bids), top_price(*asks));
    if (quoted) events.emplace_back(std::move(*quoted));
    return {};
}

// One snapshot or delta whose first and final ids are both "u".
Result<void> read_book(const Frame& frame, std::vector<Event>& events) {
    auto data = data_object<BookData>(frame);
    if (!data) return fail(std::move(data.error()));
    const BookData& d = *data;
    auto symbol_text = required(d.s, "s");
    if (!symbol_text) return fail(std::move(symbol_text.error()));
    Symbol symbol = stream_symbol(*symbol_text, frame.symbols);
    const std::uint64_t id = d.u.value_or(0);
    auto bids = book_side(d.b);
    if (!bids) return fail(std::move(bids.error()));
    auto asks = book_side(d.a);
    if (!asks) return fail(std::move(asks.error()));
    if (frame.snapshot()) {
        events.emplace_back(OrderBookSnapshot{std::move(symbol), id, std::move(*bids), std::move(*asks), frame.time()});
    } else {
        events.emplace_back(BookDelta{std::move(symbol), id, id, std::move(*bids), std::move(*asks), frame.time()});
    }
    return {};
}

}  // namespace

void TickerMemory::clear() {
    last.clear();
    if (quotes) quotes->clear();
}

Result<void> parse_frame(std::string_view frame, const SymbolIndex& symbols, TickerMemory& tickers,
                         std::vector<Event>& events) {
    auto head = decode<json::Lenient<FrameHead>>(frame);
    if (!head) return fail(std::move(head.error()));
    if (!*head || !(*head)->topic) return {};
    const Frame context{**head, symbols, tickers};
    // Exact bytes, letter case included; the text behind a prefix is not
    // read: the symbol comes from the data.
    const std::string_view topic = *(*head)->topic;
    if (topic.starts_with(kTradePrefix)) {
        return read_elements<TradeElement>(context, kTradesNotArray, trade_event, events);
    }
    if (topic.starts_with(kTickerPrefix)) return read_ticker(context, events);
    if (topic.starts_with(kTopPrefix) && tickers.quotes) return read_top(context, events);
    if (topic.starts_with(kBookPrefix)) return read_book(context, events);
    if (topic == kOrderTopic) return read_elements<RawOrder>(context, kOrdersNotArray, order_event, events);
    if (topic == kWalletTopic) return read_elements<WalletAccount>(context, kWalletNotArray, balance_event, events);
    return {};
}

}  // namespace tolvan::bybit
