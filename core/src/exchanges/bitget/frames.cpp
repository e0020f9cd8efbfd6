// Stream frames to events: the shared push router (push_frames.hpp) hands
// each channel the raw "data" array, decoded straight into a list of the
// channel's element records. Amounts are views into the frame; times are
// read leniently (an odd one is 0). No dynamic json::Value is built.
#include "exchanges/bitget/frames.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "exchanges/bitget/orders.hpp"
#include "exchanges/bitget/records.hpp"
#include "exchanges/code_envelope.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/push_frames.hpp"
#include "json.hpp"
#include "utf8.hpp"

namespace tolvan::bitget {
namespace {

constexpr std::string_view kVerifyPath = "/user/verify";

using Amounts = std::pair<std::string_view, Decimal*>;

// "ts" as the venue sends it: a text on most channels, a JSON integer in the
// futures ticker push its documentation shows ("Websocket" page of demo
// trading). Either way the number's text, a view into the frame; anything
// else is absent.
struct TimeText {
    std::optional<std::string_view> text;
};

}  // namespace
}  // namespace tolvan::bitget

template <>
struct tolvan::json::Codec<tolvan::bitget::TimeText> {
    static bool read(Reader& r, bitget::TimeText& out) {
        switch (r.next()) {
            case Next::String: return r.read_plain_string(out.text.emplace());
            case Next::Number: return r.read_raw(out.text.emplace());
            default: return r.skip();
        }
    }
    static bool take(Value& v, bitget::TimeText&, std::string& error) { return refuse_view(v, error); }
};

namespace tolvan::bitget {
namespace {

// ---- Records --------------------------------------------------------------------

struct TradeElement {
    std::string_view price;
    std::string_view size;
    std::string side;
    TimeText ts;

    static constexpr std::string_view json_name = "TradeElement";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&TradeElement::price>("price"),
        json::field<&TradeElement::size>("size"),
        json::field<&TradeElement::side>("side"),
        json::field<&TradeElement::ts>("ts").or_default(),
    };
};

// Only "lastPr" must be there; a missing or unreadable bid, ask or volume is 0.
struct TickerElement {
    std::string_view lastPr;
    json::Lenient<std::string_view> bidPr;
    json::Lenient<std::string_view> askPr;
    json::Lenient<std::string_view> baseVolume;
    TimeText ts;

    static constexpr std::string_view json_name = "TickerElement";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&TickerElement::lastPr>("lastPr"),
        json::field<&TickerElement::bidPr>("bidPr").or_default(),
        json::field<&TickerElement::askPr>("askPr").or_default(),
        json::field<&TickerElement::baseVolume>("baseVolume").or_default(),
        json::field<&TickerElement::ts>("ts").or_default(),
    };
};

// Levels are [price, size]; later elements are ignored.
struct BookElement {
    std::vector<LevelText> bids;
    std::vector<LevelText> asks;
    TimeText ts;

    static constexpr std::string_view json_name = "BookElement";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&BookElement::bids>("bids"),
        json::field<&BookElement::asks>("asks"),
        json::field<&BookElement::ts>("ts").or_default(),
    };
};

// ---- Elements to events ---------------------------------------------------------

// A market channel names its instrument as subscribed; one never subscribed
// is a base without a quote.
Symbol stream_symbol(const PushContext& context) {
    // Subscribed ids are upper case; the venue may write one in lower case.
    const std::string inst_id = ascii_upper(context.inst_id);
    if (auto found = context.symbols.find(inst_id); found != context.symbols.end()) return found->second;
    return Symbol::make(inst_id, "");
}

std::int64_t signed_time(const TimeText& ts) { return ts.text ? read_i64_text(*ts.text).value_or(0) : 0; }

Result<Event> to_event(const TradeElement& e, const PushContext& context) {
    TradePrint out;
    out.symbol = stream_symbol(context);
    const Amounts amounts[] = {{e.price, &out.price}, {e.size, &out.quantity}};
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    auto side = side_from_text(e.side);
    if (!side) return fail(std::move(side.error()));
    out.aggressor = *side;
    out.timestamp = signed_time(e.ts);
    return out;
}

Result<Event> to_event(const TickerElement& e, const PushContext& context) {
    Ticker out;
    out.symbol = stream_symbol(context);
    auto last = parse_decimal(e.lastPr);
    if (!last) return fail(std::move(last.error()));
    out.last = *last;
    out.bid = decimal_or_zero(e.bidPr.value_or(""));
    out.ask = decimal_or_zero(e.askPr.value_or(""));
    out.volume = decimal_or_zero(e.baseVolume.value_or(""));
    out.timestamp = signed_time(e.ts);
    return out;
}

// A snapshot, or an update whose first and final ids are both its time: the
// venue's "seq" is not what the shared records carry.
Result<Event> to_event(const BookElement& e, const PushContext& context) {
    const BookStamp stamp = book_stamp(e.ts.text.value_or(""));
    auto bids = parse_level_texts(e.bids);
    if (!bids) return fail(std::move(bids.error()));
    auto asks = parse_level_texts(e.asks);
    if (!asks) return fail(std::move(asks.error()));
    Symbol symbol = stream_symbol(context);
    if (context.snapshot) {
        return OrderBookSnapshot{std::move(symbol), stamp.update_id, std::move(*bids), std::move(*asks),
                                 stamp.timestamp};
    }
    return BookDelta{std::move(symbol), stamp.update_id, stamp.update_id, std::move(*bids), std::move(*asks),
                     stamp.timestamp};
}

// Order updates name their instrument themselves; the subscription index
// does not cover the private channel. The push's instrument type tells a
// spot order, whose market buy is sized in the quote asset.
Result<Event> to_event(const RawOrder& e, const PushContext& context) {
    auto order = open_order_row(std::nullopt, e, context.inst_type == kSpotInstType ? OrderSource::Spot
                                                                                     : OrderSource::Futures);
    if (!order) return fail(std::move(order.error()));
    return std::move(*order);
}

template <class Element>
Result<void> read_elements(std::string_view data, const PushContext& context, std::vector<Event>& events) {
    return read_push_elements<Element>(data, events, [&](const Element& e) { return to_event(e, context); });
}

// The whole push is one balance update, one balance per coin; a push
// without coins is an update with none.
Result<void> read_account(std::string_view data, const PushContext&, std::vector<Event>& events) {
    auto assets = json::to_result(json::decode<std::vector<RawAsset>>(data));
    if (!assets) return fail(std::move(assets.error()));
    std::vector<Balance> balances;
    balances.reserve(assets->size());
    for (const RawAsset& asset : *assets) balances.push_back(balance_from_asset(asset));
    events.emplace_back(std::move(balances));
    return {};
}

// Channels match exactly, letter case included; any other gives no event.
constexpr PushChannel kChannels[] = {
    {"trade", read_elements<TradeElement>}, {"books", read_elements<BookElement>},
    {"ticker", read_elements<TickerElement>}, {"orders", read_elements<RawOrder>},
    {"account", read_account},
};

json::Object channel_arg(std::string_view inst_type, std::string_view channel) {
    json::Object arg;
    arg.set("channel", channel);
    arg.set("instType", inst_type);
    return arg;
}

std::string subscribe_args(json::Array args) {
    return json::object({{"args", json::Value(std::move(args))}, {"op", "subscribe"}}).dump();
}

}  // namespace

Result<void> parse_push(std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events) {
    return route_push(frame, symbols, kChannels, events);
}

std::string subscribe_text(std::string_view inst_type, const std::vector<Listed>& entries) {
    json::Array args;
    args.reserve(entries.size());
    for (const Listed& entry : entries) {
        json::Object arg = channel_arg(inst_type, entry.group);
        arg.set("instId", entry.item);
        args.emplace_back(std::move(arg));
    }
    return subscribe_args(std::move(args));
}

std::string user_data_subscribe_text(std::string_view inst_type) {
    json::Object orders = channel_arg(inst_type, "orders");
    orders.set("instId", "default");
    json::Object account = channel_arg(inst_type, "account");
    account.set("coin", "default");
    return subscribe_args(json::Array{json::Value(std::move(orders)), json::Value(std::move(account))});
}

std::string login_text(const Credentials& credentials, std::uint64_t now_ms) {
    return login_frame(credentials, now_ms, kVerifyPath);
}

std::optional<std::string> reply_id(std::string_view frame) { return login_answer_id(frame); }

}  // namespace tolvan::bitget
