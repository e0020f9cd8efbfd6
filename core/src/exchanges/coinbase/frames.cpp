// Market-data frames to events, in the pattern of the other frame parsers: a
// head record routes the frame by its "channel" and keeps "events" as a raw
// slice, which is then decoded straight into the channel's event records.
// Amounts are views into the frame. No dynamic json::Value is built.
// Frame shapes: https://docs.cdp.coinbase.com/coinbase-app/advanced-trade-apis/websocket/websocket-channels
#include "exchanges/coinbase/frames.hpp"

#include <string>
#include <utility>

#include "exchanges/coinbase/client.hpp"
#include "exchanges/helpers.hpp"
#include "json.hpp"
#include "rfc3339.hpp"

namespace tolvan::coinbase {
namespace {

// A member read as a list when it is an array, and as no elements when it is
// absent or anything else: the venue's "events", "trades", "updates" and
// "tickers".
template <class T>
struct ListOrNone {
    std::vector<T> items;
};

}  // namespace
}  // namespace tolvan::coinbase

template <class T>
struct tolvan::json::Codec<tolvan::coinbase::ListOrNone<T>> {
    static bool read(Reader& r, tolvan::coinbase::ListOrNone<T>& out) {
        if (r.next() != Next::Array) return r.skip();
        return Codec<std::vector<T>>::read(r, out.items);
    }
    static bool take(Value& v, tolvan::coinbase::ListOrNone<T>&, std::string& error) {
        return refuse_view(v, error);
    }
};

namespace tolvan::coinbase {
namespace {

using Amounts = std::pair<std::string_view, Decimal*>;
// The side of a book update that puts its level among the bids; any other
// side, or none, puts it among the asks.
constexpr std::string_view kBidSide = "bid";
// The book event that holds the whole book; any other type is a change.
constexpr std::string_view kSnapshotType = "snapshot";

// A time the venue wrote, in milliseconds; 0 when it is absent or not an
// RFC 3339 date-time.
std::int64_t millis_or_zero(const json::Lenient<std::string_view>& text) {
    return text ? rfc3339_millis(*text).value_or(0) : 0;
}

struct FrameHead {
    json::Lenient<std::string> channel;
    json::Lenient<std::string_view> timestamp;
    json::Raw events;

    static constexpr std::string_view json_name = "FrameHead";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&FrameHead::channel>("channel").or_default(),
        json::field<&FrameHead::timestamp>("timestamp").or_default(),
        json::field<&FrameHead::events>("events").or_default(),
    };
};

struct TradeElement {
    std::string product_id;
    std::string_view price;
    std::string_view size;
    std::string_view side;
    json::Lenient<std::string_view> time;

    static constexpr std::string_view json_name = "TradeElement";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&TradeElement::product_id>("product_id"),
        json::field<&TradeElement::price>("price"),
        json::field<&TradeElement::size>("size"),
        json::field<&TradeElement::side>("side"),
        json::field<&TradeElement::time>("time").or_default(),
    };
};

struct TradesEvent {
    ListOrNone<TradeElement> trades;

    static constexpr std::string_view json_name = "TradesEvent";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&TradesEvent::trades>("trades").or_default(),
    };
};

struct BookUpdate {
    json::Lenient<std::string_view> side;
    std::string_view price_level;
    std::string_view new_quantity;

    static constexpr std::string_view json_name = "BookUpdate";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&BookUpdate::side>("side").or_default(),
        json::field<&BookUpdate::price_level>("price_level"),
        json::field<&BookUpdate::new_quantity>("new_quantity"),
    };
};

struct BookEvent {
    json::Lenient<std::string_view> type;
    json::Lenient<std::string> product_id;
    ListOrNone<BookUpdate> updates;

    static constexpr std::string_view json_name = "BookEvent";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&BookEvent::type>("type").or_default(),
        json::field<&BookEvent::product_id>("product_id").or_default(),
        json::field<&BookEvent::updates>("updates").or_default(),
    };
};

// Only the price must be there; a missing or unreadable bid, ask or volume
// is 0.
struct TickerElement {
    std::string product_id;
    std::string_view price;
    json::Lenient<std::string_view> best_bid;
    json::Lenient<std::string_view> best_ask;
    json::Lenient<std::string_view> volume_24_h;

    static constexpr std::string_view json_name = "TickerElement";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&TickerElement::product_id>("product_id"),
        json::field<&TickerElement::price>("price"),
        json::field<&TickerElement::best_bid>("best_bid").or_default(),
        json::field<&TickerElement::best_ask>("best_ask").or_default(),
        json::field<&TickerElement::volume_24_h>("volume_24_h").or_default(),
    };
};

struct TickersEvent {
    ListOrNone<TickerElement> tickers;

    static constexpr std::string_view json_name = "TickersEvent";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&TickersEvent::tickers>("tickers").or_default(),
    };
};

// ---- Events ------------------------------------------------------------------------

// Trades carry their own time; book and ticker events the message's.
Result<void> append(const TradesEvent& event, std::int64_t, std::vector<Event>& events) {
    for (const TradeElement& e : event.trades.items) {
        TradePrint out;
        out.symbol = product_symbol(e.product_id);
        const Amounts amounts[] = {{e.price, &out.price}, {e.size, &out.quantity}};
        if (auto parsed = parse_decimals(amounts); !parsed) return parsed;
        auto side = parse_side(e.side);
        if (!side) return fail(std::move(side.error()));
        out.aggressor = *side;
        out.timestamp = millis_or_zero(e.time);
        events.emplace_back(std::move(out));
    }
    return {};
}

Result<void> append(const BookEvent& event, std::int64_t time_ms, std::vector<Event>& events) {
    std::vector<BookLevel> bids;
    std::vector<BookLevel> asks;
    for (const BookUpdate& update : event.updates.items) {
        BookLevel level;
        const Amounts amounts[] = {{update.price_level, &level.price}, {update.new_quantity, &level.quantity}};
        if (auto parsed = parse_decimals(amounts); !parsed) return parsed;
        (update.side == kBidSide ? bids : asks).push_back(level);
    }
    Symbol symbol = product_symbol(event.product_id.value_or(""));
    // The venue numbers no book updates: ids stay 0.
    if (event.type == kSnapshotType) {
        events.emplace_back(OrderBookSnapshot{std::move(symbol), 0, std::move(bids), std::move(asks), time_ms});
    } else {
        events.emplace_back(BookDelta{std::move(symbol), 0, 0, std::move(bids), std::move(asks), time_ms});
    }
    return {};
}

Result<void> append(const TickersEvent& event, std::int64_t time_ms, std::vector<Event>& events) {
    for (const TickerElement& e : event.tickers.items) {
        Ticker out;
        out.symbol = product_symbol(e.product_id);
        auto last = parse_decimal(e.price);
        if (!last) return fail(std::move(last.error()));
        out.last = *last;
        out.bid = tolvan::decimal_or_zero(e.best_bid.value_or(""));
        out.ask = tolvan::decimal_or_zero(e.best_ask.value_or(""));
        out.volume = tolvan::decimal_or_zero(e.volume_24_h.value_or(""));
        out.timestamp = time_ms;
        events.emplace_back(std::move(out));
    }
    return {};
}

// Every object of `events` decoded as the channel's event record and turned
// into its events; an element that is not an object is no event.
template <class ChannelEvent>
Result<void> read_events(std::string_view text, std::int64_t time_ms, std::vector<Event>& events) {
    auto decoded = json::to_result(json::decode<ListOrNone<json::Lenient<ChannelEvent>>>(text));
    if (!decoded) return fail(std::move(decoded.error()));
    for (const json::Lenient<ChannelEvent>& event : decoded->items) {
        if (!event) continue;
        if (auto appended = append(*event, time_ms, events); !appended) return appended;
    }
    return {};
}

struct ChannelReader {
    std::string_view channel;
    Result<void> (*read)(std::string_view events, std::int64_t time_ms, std::vector<Event>& out);
};

// Channels match exactly; the book is subscribed as "level2" and arrives as
// "l2_data".
constexpr ChannelReader kReaders[] = {
    {"market_trades", read_events<TradesEvent>},
    {"l2_data", read_events<BookEvent>},
    {"ticker", read_events<TickersEvent>},
};

}  // namespace

Result<void> read_stream_frame(std::string_view frame, const SymbolIndex&, std::vector<Event>& events) {
    auto head = json::to_result(json::decode<json::Lenient<FrameHead>>(frame));
    if (!head) return fail(std::move(head.error()));
    if (!*head || !(*head)->channel || !(*head)->events.present()) return {};
    for (const ChannelReader& reader : kReaders) {
        if (reader.channel == *(*head)->channel) {
            return reader.read((*head)->events.text, millis_or_zero((*head)->timestamp), events);
        }
    }
    return {};
}

}  // namespace tolvan::coinbase
