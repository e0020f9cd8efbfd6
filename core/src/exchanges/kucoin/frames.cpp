// Stream frames to events. Frames are read as dynamic values: the venue
// sends the same member as a text on one topic and a number on another
// (sizes, sequences), and the readers below judge each by its JSON kind.
#include "exchanges/kucoin/frames.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <utility>

#include "exchanges/helpers.hpp"
#include "exchanges/kucoin/client.hpp"
#include "utf8.hpp"

namespace tolvan::kucoin {
namespace {

constexpr std::string_view kMessage = "message";
constexpr auto kMissingText = "missing string field {}";
constexpr std::string_view kMissingLevels = "missing depth levels";
// The venue's nanosecond times ("time" of spot trades, "ts" of futures
// trades and tickers) to milliseconds.
constexpr std::int64_t kNanosPerMilli = 1'000'000;
// The trade account's relation events: "trade.hold", "trade.setted", ...
constexpr std::string_view kTradeAccountEvent = "trade.";
// The wallet topic's one subject that carries balances; the older subjects
// (orderMargin.change, availableBalance.change, withdrawHold.change) carry
// single margin figures as numbers and are deprecated
// (https://www.kucoin.com/docs/websocket/futures-trading/private-channels/account-balance-events).
constexpr std::string_view kWalletSubject = "walletBalance.change";

// ---- Field readers (members of "data") ---------------------------------------

Result<std::string_view> required_text(const json::Value& data, std::string_view name) {
    if (auto text = data[name].as_str()) return *text;
    return fail(ExchangeError::deserialization(fmt::format(kMissingText, quoted(name))));
}

std::string_view text_or_empty(const json::Value& data, std::string_view name) {
    return data[name].as_str().value_or(std::string_view());
}

Result<Decimal> required_decimal(const json::Value& data, std::string_view name) {
    auto text = required_text(data, name);
    if (!text) return fail(std::move(text.error()));
    return parse_decimal(*text);
}

Decimal lenient_decimal(const json::Value& data, std::string_view name) {
    return decimal_or_zero(text_or_empty(data, name));
}

// A JSON integer within the signed 64-bit range; anything else is 0.
std::int64_t integer(const json::Value& data, std::string_view name) { return data[name].as_i64().value_or(0); }

// Futures contract counts: a text, or an integer within the signed range;
// anything else (a float, a larger integer, nothing) is zero.
Decimal number_or_text(const json::Value& data, std::string_view name) {
    const json::Value& value = data[name];
    if (auto text = value.as_str()) return parse_decimal(*text).value_or(Decimal{});
    if (auto number = value.as_i64()) return Decimal::from_i64(*number);
    return Decimal{};
}

Result<Side> side(const json::Value& data) {
    auto text = required_text(data, "side");
    if (!text) return fail(std::move(text.error()));
    return kucoin_side(*text);
}

// "sequenceEnd" arrives as a number or as its digits.
std::uint64_t sequence_end(const json::Value& data) {
    const json::Value& value = data["sequenceEnd"];
    if (auto number = value.as_u64()) return *number;
    if (auto text = value.as_str()) return read_u64_or_zero(*text);
    return 0;
}

// The magnitude of a signed sequence, without overflow at the minimum.
std::uint64_t magnitude(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    return value < 0 ? 0 - bits : bits;
}

// ---- Market topics --------------------------------------------------------------

Result<std::optional<Event>> spot_trade(const json::Value& data, Symbol symbol) {
    TradePrint out;
    auto price = required_decimal(data, "price");
    if (!price) return fail(std::move(price.error()));
    auto quantity = required_decimal(data, "size");
    if (!quantity) return fail(std::move(quantity.error()));
    auto aggressor = side(data);
    if (!aggressor) return fail(std::move(aggressor.error()));
    out.price = *price;
    out.quantity = *quantity;
    out.aggressor = *aggressor;
    out.timestamp = read_i64_text(text_or_empty(data, "time")).value_or(0) / kNanosPerMilli;
    out.symbol = std::move(symbol);
    return Event(std::move(out));
}

Result<std::optional<Event>> spot_ticker(const json::Value& data, Symbol symbol) {
    auto last = required_decimal(data, "price");
    if (!last) return fail(std::move(last.error()));
    return Event(Ticker{
        .symbol = std::move(symbol),
        .last = *last,
        .bid = lenient_decimal(data, "bestBid"),
        .ask = lenient_decimal(data, "bestAsk"),
        .volume = lenient_decimal(data, "size"),
        .timestamp = integer(data, "time"),
    });
}

Result<std::optional<Event>> spot_book(const json::Value& data, Symbol symbol) {
    const json::Value& changes = data["changes"];
    const json::Array* bid_levels = changes["bids"].as_array();
    const json::Array* ask_levels = changes["asks"].as_array();
    if (bid_levels == nullptr || ask_levels == nullptr) {
        return fail(ExchangeError::deserialization(std::string(kMissingLevels)));
    }
    auto bids = parse_depth_levels(*bid_levels);
    if (!bids) return fail(std::move(bids.error()));
    auto asks = parse_depth_levels(*ask_levels);
    if (!asks) return fail(std::move(asks.error()));
    const std::uint64_t sequence = sequence_end(data);
    return Event(BookDelta{std::move(symbol), sequence, sequence, std::move(*bids), std::move(*asks),
                           integer(data, "time")});
}

Result<std::optional<Event>> futures_trade(const json::Value& data, Symbol symbol) {
    auto price = required_decimal(data, "price");
    if (!price) return fail(std::move(price.error()));
    const Decimal quantity = Decimal::from_i64(integer(data, "size"));
    auto aggressor = side(data);
    if (!aggressor) return fail(std::move(aggressor.error()));
    return Event(TradePrint{
        .symbol = std::move(symbol),
        .price = *price,
        .quantity = quantity,
        .aggressor = *aggressor,
        .timestamp = integer(data, "ts") / kNanosPerMilli,
    });
}

Result<std::optional<Event>> futures_ticker(const json::Value& data, Symbol symbol) {
    auto last = required_decimal(data, "price");
    if (!last) return fail(std::move(last.error()));
    // The venue's ticker carries the last trade's size, not a volume.
    return Event(Ticker{
        .symbol = std::move(symbol),
        .last = *last,
        .bid = lenient_decimal(data, "bestBidPrice"),
        .ask = lenient_decimal(data, "bestAskPrice"),
        .volume = Decimal{},
        .timestamp = integer(data, "ts") / kNanosPerMilli,
    });
}

// "change" is "price,side,size": one level of one side.
Result<std::optional<Event>> futures_book(const json::Value& data, Symbol symbol) {
    const std::string_view change = text_or_empty(data, "change");
    std::string_view pieces[3];
    std::size_t count = 0;
    for (std::size_t start = 0; count < 3;) {
        const std::size_t comma = change.find(',', start);
        pieces[count++] = trim_whitespace(change.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (count < 3) return std::nullopt;
    auto price = parse_decimal(pieces[0]);
    auto quantity = parse_decimal(pieces[2]);
    const bool buy = pieces[1] == "buy";
    if (!price || !quantity || (!buy && pieces[1] != "sell")) return std::nullopt;
    const std::uint64_t sequence = magnitude(integer(data, "sequence"));
    BookDelta out{std::move(symbol), sequence, sequence, {}, {}, integer(data, "timestamp")};
    (buy ? out.bids : out.asks).push_back(BookLevel{*price, *quantity});
    return Event(std::move(out));
}

// ---- Private topics -----------------------------------------------------------------

Result<std::optional<Event>> balance(const json::Value& data, std::string_view free_name,
                                     std::string_view locked_name) {
    auto asset = required_text(data, "currency");
    if (!asset) return fail(std::move(asset.error()));
    return Event(std::vector<Balance>{
        Balance{std::string(*asset), lenient_decimal(data, free_name), lenient_decimal(data, locked_name)}});
}

// The topic reports every account of the user (main, trade, trade_hf,
// margin, ...), named by the first part of "relationEvent"
// (https://www.kucoin.com/docs-new/3470075w0); balances() reads the trade
// account, so only its changes are its balances.
Result<std::optional<Event>> spot_balance(const json::Value& data, Symbol) {
    if (!text_or_empty(data, "relationEvent").starts_with(kTradeAccountEvent)) return std::nullopt;
    return balance(data, "available", "hold");
}

Result<std::optional<Event>> futures_balance(const json::Value& data, Symbol) {
    return balance(data, "availableBalance", "holdBalance");
}

Result<std::optional<Event>> as_event(Result<Order> order) {
    if (!order) return fail(std::move(order.error()));
    return Event(std::move(*order));
}

Result<std::optional<Event>> spot_order(const json::Value& data, Symbol) {
    return as_event(kucoin_spot_order_update(data));
}

Result<std::optional<Event>> futures_order(const json::Value& data, Symbol) {
    return as_event(kucoin_futures_order_update(data));
}

// ---- Order pushes ---------------------------------------------------------------------

std::optional<std::string> client_order_id(const json::Value& data) {
    std::string_view text = text_or_empty(data, "clientOid");
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// The members both order pushes read alike, from "side" on, into `order`.
Result<void> order_body(const json::Value& data, Order& order) {
    auto order_side = side(data);
    if (!order_side) return fail(std::move(order_side.error()));
    auto type_text = required_text(data, "orderType");
    if (!type_text) return fail(std::move(type_text.error()));
    auto type = kucoin_order_type(*type_text);
    if (!type) return fail(std::move(type.error()));
    order.side = *order_side;
    order.order_type = *type;
    return {};
}

// ---- Dispatch -------------------------------------------------------------------------

using TopicReader = Result<std::optional<Event>> (*)(const json::Value& data, Symbol symbol);

struct Topic {
    std::string_view text;
    // Market topics are the text and ":" and a venue symbol; private
    // topics are the whole text.
    bool market;
    TopicReader read;
    // The frame's "subject" the topic is read under; empty for any.
    std::string_view subject = {};
};

constexpr Topic kTopics[] = {
    {"/market/match:", true, spot_trade},
    {"/market/ticker:", true, spot_ticker},
    {"/market/level2:", true, spot_book},
    {"/contractMarket/execution:", true, futures_trade},
    {"/contractMarket/ticker:", true, futures_ticker},
    {"/contractMarket/level2:", true, futures_book},
    {"/account/balance", false, spot_balance},
    {"/contractAccount/wallet", false, futures_balance, kWalletSubject},
    {"/spotMarket/tradeOrders", false, spot_order},
    {"/contractMarket/tradeOrders", false, futures_order},
};

Symbol resolve_symbol(std::string_view topic, const SymbolIndex& symbols) {
    const std::size_t colon = topic.rfind(':');
    const std::string_view venue = colon == std::string_view::npos ? topic : topic.substr(colon + 1);
    if (auto found = symbols.find(venue); found != symbols.end()) return found->second;
    return symbol_from_spot(venue);
}

}  // namespace

Result<std::optional<Event>> kucoin_dispatch_message(std::string_view text, const SymbolIndex& symbols) {
    auto parsed = json::parse(text);
    if (!parsed) return fail(json::to_exchange_error(std::move(parsed.error())));
    const json::Value& frame = *parsed;
    if (frame["type"].as_str() != std::optional<std::string_view>(kMessage)) return std::nullopt;
    const std::optional<std::string_view> topic = frame["topic"].as_str();
    if (!topic) return std::nullopt;
    for (const Topic& entry : kTopics) {
        const bool matches = entry.market ? topic->starts_with(entry.text) : *topic == entry.text;
        if (!matches) continue;
        if (!entry.subject.empty() && frame["subject"].as_str() != std::optional(entry.subject)) return std::nullopt;
        Symbol symbol = entry.market ? resolve_symbol(*topic, symbols) : Symbol{};
        return entry.read(frame["data"], std::move(symbol));
    }
    return std::nullopt;
}

Result<void> read_stream_frame(std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events) {
    auto event = kucoin_dispatch_message(frame, symbols);
    if (!event) return fail(std::move(event.error()));
    if (*event) events.push_back(std::move(**event));
    return {};
}

Result<Order> kucoin_spot_order_update(const json::Value& data) {
    Order order;
    auto symbol = required_text(data, "symbol");
    if (!symbol) return fail(std::move(symbol.error()));
    order.symbol = symbol_from_spot(*symbol);
    order.client_order_id = client_order_id(data);
    auto id = required_text(data, "orderId");
    if (!id) return fail(std::move(id.error()));
    order.id = std::string(*id);
    if (auto body = order_body(data, order); !body) return fail(std::move(body.error()));
    auto quantity = required_decimal(data, "size");
    if (!quantity) return fail(std::move(quantity.error()));
    order.quantity = *quantity;
    order.filled_quantity = lenient_decimal(data, "filledSize");
    order.status = kucoin_stream_status(text_or_empty(data, "status"), text_or_empty(data, "type"),
                                        order.filled_quantity, order.quantity);
    order.price = positive_decimal(text_or_empty(data, "price"));
    return order;
}

Result<Order> kucoin_futures_order_update(const json::Value& data) {
    Order order;
    order.client_order_id = client_order_id(data);
    auto id = required_text(data, "orderId");
    if (!id) return fail(std::move(id.error()));
    order.id = std::string(*id);
    auto symbol = required_text(data, "symbol");
    if (!symbol) return fail(std::move(symbol.error()));
    order.symbol = symbol_from_contract(*symbol);
    if (auto body = order_body(data, order); !body) return fail(std::move(body.error()));
    order.quantity = number_or_text(data, "size");
    order.filled_quantity = number_or_text(data, "filledSize");
    order.status = kucoin_stream_status(text_or_empty(data, "status"), text_or_empty(data, "type"),
                                        order.filled_quantity, order.quantity);
    order.price = positive_decimal(text_or_empty(data, "price"));
    return order;
}

// Both markets push the same status and type texts
// (https://www.kucoin.com/docs/websocket/spot-trading/private-channels/private-order-change-v2,
// https://www.kucoin.com/docs/websocket/futures-trading/private-channels/trade-orders).
// "match" is a fill of either role, whole or in part (a maker's fills arrive
// with status "open"), so only the amounts say how much is filled; "update"
// on a done order is the rest of it cancelled.
OrderStatus kucoin_stream_status(std::string_view status, std::string_view type, const Decimal& filled,
                                 const Decimal& size) {
    if (type == "canceled") return OrderStatus::Canceled;
    if (status == "done" && type == "update") return OrderStatus::Canceled;
    if (status == "done" && type == "filled") return OrderStatus::Filled;
    return status_by_fill(filled, size);
}

}  // namespace tolvan::kucoin
