// Kraken stream frames to events. Frames are read as dynamic values: spot
// v2 and Futures v1 frames share no head, figures come as JSON numbers or
// texts, and the decimal readers of the REST replies serve both.
#include "exchanges/kraken/frames.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "exchanges/helpers.hpp"
#include "exchanges/kraken/client.hpp"
#include "exchanges/kraken/readers.hpp"
#include "rfc3339.hpp"

namespace tolvan::kraken {
namespace {

constexpr std::string_view kMissingWsSymbol = "missing ws symbol";
constexpr auto kBadWsSymbol = "bad ws symbol {}";
constexpr std::string_view kMissingLevels = "missing depth levels";
constexpr std::string_view kMissingAsset = "missing balance asset";
constexpr std::string_view kMissingOrderId = "missing order_id";
constexpr std::string_view kMissingDirection = "missing order direction";

using Events = std::vector<Event>;

// ---- Member readers ---------------------------------------------------------------

// A required figure that may fail quietly: zero.
Decimal defaulted_decimal(const json::Value& value, std::string_view key) {
    auto read = decimal_field(value, key);
    return read ? *read : Decimal();
}

// A figure that may be absent: a JSON number or text that reads as a
// decimal, else none.
std::optional<Decimal> optional_decimal(const json::Value& value, std::string_view key) {
    const json::Value* member = value.get(key);
    if (member == nullptr || !(member->is_number() || member->is_string())) return std::nullopt;
    auto read = decimal_value(*member);
    if (!read) return std::nullopt;
    return *read;
}

std::optional<Decimal> positive_price(const json::Value& value, std::string_view key) {
    auto read = decimal_field(value, key);
    if (!read || !read->is_positive()) return std::nullopt;
    return *read;
}

// Milliseconds as a JSON integer; anything else (a fraction, a text, an
// integer beyond the signed range) is 0.
std::int64_t time_ms(const json::Value& value, std::string_view key) {
    const json::Value* member = value.get(key);
    return member != nullptr ? member->as_i64().value_or(0) : 0;
}

// A v2 item's RFC 3339 "timestamp" in milliseconds; 0 when absent or
// unreadable.
std::int64_t v2_time(const json::Value& item) {
    return rfc3339_millis(text_member(item, "timestamp")).value_or(0);
}

std::uint64_t sequence(const json::Value& value, std::string_view key) {
    const json::Value* member = value.get(key);
    return member != nullptr ? member->as_u64().value_or(0) : 0;
}

const json::Value* text_of(const json::Value& value, std::string_view key) {
    const json::Value* member = value.get(key);
    return member != nullptr && member->is_string() ? member : nullptr;
}

// ---- Spot v2 ---------------------------------------------------------------------

Result<Symbol> ws_symbol(const json::Value& item) {
    const json::Value* symbol = text_of(item, "symbol");
    if (symbol == nullptr) return fail(malformed_reply(kMissingWsSymbol));
    auto parsed = Symbol::parse(*symbol->as_str());
    if (!parsed) return fail(ExchangeError::deserialization(fmt::format(kBadWsSymbol, *symbol->as_str())));
    return std::move(*parsed);
}

Result<std::vector<BookLevel>> spot_levels(const json::Value& item, std::string_view key) {
    const json::Value* member = item.get(key);
    const json::Array* levels = member != nullptr ? member->as_array() : nullptr;
    if (levels == nullptr) return fail(malformed_reply(kMissingLevels));
    std::vector<BookLevel> out;
    out.reserve(levels->size());
    for (const json::Value& level : *levels) {
        auto price = decimal_field(level, "price");
        if (!price) return fail(std::move(price.error()));
        auto quantity = decimal_field(level, "qty");
        if (!quantity) return fail(std::move(quantity.error()));
        out.push_back(BookLevel{*price, *quantity});
    }
    return out;
}

Result<void> spot_ticker(const json::Value& item, Events& events) {
    auto symbol = ws_symbol(item);
    if (!symbol) return fail(std::move(symbol.error()));
    auto last = decimal_field(item, "last");
    if (!last) return fail(std::move(last.error()));
    events.emplace_back(Ticker{std::move(*symbol), *last, defaulted_decimal(item, "bid"), defaulted_decimal(item, "ask"),
                               defaulted_decimal(item, "volume"), v2_time(item)});
    return {};
}

Result<void> spot_trade(const json::Value& item, Events& events) {
    auto symbol = ws_symbol(item);
    if (!symbol) return fail(std::move(symbol.error()));
    auto price = decimal_field(item, "price");
    if (!price) return fail(std::move(price.error()));
    auto quantity = decimal_field(item, "qty");
    if (!quantity) return fail(std::move(quantity.error()));
    auto side = side_of(text_member(item, "side"));
    if (!side) return fail(std::move(side.error()));
    events.emplace_back(TradePrint{std::move(*symbol), *price, *quantity, *side, v2_time(item)});
    return {};
}

Result<void> spot_book(const json::Value& item, bool snapshot, Events& events) {
    auto symbol = ws_symbol(item);
    if (!symbol) return fail(std::move(symbol.error()));
    auto bids = spot_levels(item, "bids");
    if (!bids) return fail(std::move(bids.error()));
    auto asks = spot_levels(item, "asks");
    if (!asks) return fail(std::move(asks.error()));
    // v2 books carry no update ids.
    const std::int64_t time = v2_time(item);
    if (snapshot) {
        events.emplace_back(OrderBookSnapshot{std::move(*symbol), 0, std::move(*bids), std::move(*asks), time});
    } else {
        events.emplace_back(BookDelta{std::move(*symbol), 0, 0, std::move(*bids), std::move(*asks), time});
    }
    return {};
}

OrderStatus execution_status(std::string_view text) {
    if (text == "partially_filled") return OrderStatus::PartiallyFilled;
    if (text == "filled") return OrderStatus::Filled;
    if (text == "canceled" || text == "cancelled") return OrderStatus::Canceled;
    if (text == "expired") return OrderStatus::Expired;
    return OrderStatus::New;
}

// One executions item. Items without a side or an order type text (trade
// reports of some kinds, restatements) tell no order state: skipped.
Result<void> spot_execution(const json::Value& item, Events& events) {
    const json::Value* side_text = text_of(item, "side");
    const json::Value* type_text = text_of(item, "order_type");
    if (side_text == nullptr || type_text == nullptr) return {};
    const json::Value* id = text_of(item, "order_id");
    if (id == nullptr) return fail(malformed_reply(kMissingOrderId));
    Order order;
    order.id = std::string(*id->as_str());
    order.status = execution_status(text_member(item, "order_status"));
    if (const std::string_view client_id = text_member(item, "cl_ord_id"); !client_id.empty()) {
        order.client_order_id = std::string(client_id);
    }
    auto symbol = ws_symbol(item);
    if (!symbol) return fail(std::move(symbol.error()));
    order.symbol = std::move(*symbol);
    auto side = side_of(*side_text->as_str());
    if (!side) return fail(std::move(side.error()));
    order.side = *side;
    auto type = spot_order_type_of(*type_text->as_str());
    if (!type) return fail(std::move(type.error()));
    order.order_type = *type;
    order.quantity = defaulted_decimal(item, "order_qty");
    order.filled_quantity = defaulted_decimal(item, "cum_qty");
    order.price = positive_price(item, "limit_price");
    order.average_price = positive_price(item, "avg_price");
    events.emplace_back(std::move(order));
    return {};
}

// A snapshot item's "balance" totals every wallet (spot and earn); what can
// trade, and what BalanceEx reports, is the spot wallet, so an item that
// lists its wallets gives the spot wallet's balance (zero when it has none).
// Update items list no wallets and give their "balance".
Result<void> spot_balance(const json::Value& item, std::vector<Balance>& balances) {
    const json::Value* asset = text_of(item, "asset");
    if (asset == nullptr) return fail(malformed_reply(kMissingAsset));
    Result<Decimal> free = Decimal();
    if (const json::Array* wallets = item["wallets"].as_array()) {
        for (const json::Value& wallet : *wallets) {
            if (text_member(wallet, "type") == "spot") {
                free = decimal_field(wallet, "balance");
                break;
            }
        }
    } else {
        free = decimal_field(item, "balance");
    }
    if (!free) return fail(std::move(free.error()));
    balances.push_back(Balance{std::string(*asset->as_str()), *free, Decimal()});
    return {};
}

// Every item through `read`; the first failure ends the frame.
template <class Read>
Result<void> each_item(const json::Array& items, Read read) {
    for (const json::Value& item : items) {
        if (auto done = read(item); !done) return done;
    }
    return {};
}

Result<void> spot_frame(const json::Value& frame, Events& events) {
    const json::Value* channel_text = text_of(frame, "channel");
    if (channel_text == nullptr) return {};
    const std::string_view channel = *channel_text->as_str();
    static const json::Array kNoItems;
    const json::Value* data = frame.get("data");
    const json::Array& items = data != nullptr && data->is_array() ? *data->as_array() : kNoItems;
    if (channel == "ticker") return each_item(items, [&](const json::Value& i) { return spot_ticker(i, events); });
    if (channel == "trade") return each_item(items, [&](const json::Value& i) { return spot_trade(i, events); });
    if (channel == "book") {
        const bool snapshot = text_member(frame, "type") == "snapshot";
        return each_item(items, [&](const json::Value& i) { return spot_book(i, snapshot, events); });
    }
    if (channel == "executions") {
        return each_item(items, [&](const json::Value& i) { return spot_execution(i, events); });
    }
    if (channel == "balances") {
        std::vector<Balance> balances;
        auto read = each_item(items, [&](const json::Value& i) { return spot_balance(i, balances); });
        if (!read) return read;
        events.emplace_back(std::move(balances));
    }
    return {};
}

// ---- Futures v1 ---------------------------------------------------------------------

std::vector<BookLevel> futures_levels(const json::Value& frame, std::string_view key) {
    std::vector<BookLevel> out;
    const json::Value* member = frame.get(key);
    const json::Array* levels = member != nullptr ? member->as_array() : nullptr;
    if (levels == nullptr) return out;
    out.reserve(levels->size());
    for (const json::Value& level : *levels) {
        auto price = optional_decimal(level, "price");
        auto quantity = optional_decimal(level, "qty");
        if (price && quantity) out.push_back(BookLevel{*price, *quantity});
    }
    return out;
}

std::optional<TradePrint> futures_trade(const json::Value& trade, const Symbol& symbol) {
    auto price = optional_decimal(trade, "price");
    auto quantity = optional_decimal(trade, "qty");
    if (!price || !quantity) return std::nullopt;
    auto side = side_of(text_member(trade, "side"));
    if (!side) return std::nullopt;
    return TradePrint{symbol, *price, *quantity, *side, time_ms(trade, "time")};
}

void futures_market_frame(const json::Value& frame, std::string_view feed, const Symbol& symbol, Events& events) {
    if (feed == "book") {
        auto price = optional_decimal(frame, "price");
        auto quantity = optional_decimal(frame, "qty");
        if (!price || !quantity) return;
        const std::string_view side = text_member(frame, "side");
        if (side != "buy" && side != "sell") return;
        std::vector<BookLevel> level{BookLevel{*price, *quantity}};
        const std::uint64_t seq = sequence(frame, "seq");
        BookDelta delta{symbol, seq, seq, {}, {}, time_ms(frame, "timestamp")};
        (side == "buy" ? delta.bids : delta.asks) = std::move(level);
        events.emplace_back(std::move(delta));
    } else if (feed == "book_snapshot") {
        events.emplace_back(OrderBookSnapshot{symbol, sequence(frame, "seq"), futures_levels(frame, "bids"),
                                              futures_levels(frame, "asks"), time_ms(frame, "timestamp")});
    } else if (feed == "trade") {
        if (auto trade = futures_trade(frame, symbol)) events.emplace_back(std::move(*trade));
    } else if (feed == "trade_snapshot") {
        const json::Value* trades = frame.get("trades");
        if (trades == nullptr || !trades->is_array()) return;
        for (const json::Value& element : *trades->as_array()) {
            if (auto trade = futures_trade(element, symbol)) events.emplace_back(std::move(*trade));
        }
    } else if (feed == "ticker") {
        auto last = optional_decimal(frame, "last");
        if (!last) return;
        events.emplace_back(Ticker{symbol, *last, optional_decimal(frame, "bid").value_or(Decimal()),
                                   optional_decimal(frame, "ask").value_or(Decimal()),
                                   optional_decimal(frame, "volume").value_or(Decimal()), time_ms(frame, "time")});
    }
}

// A cancel delta's reasons that are not cancels ("open_orders" page:
// is_cancel covers a full fill and a rejected post-only order too).
constexpr std::string_view kFullFill = "full_fill";
constexpr std::string_view kPostOnlyRejected = "post_order_failed_because_it_would_filled";
constexpr std::string_view kStopTriggered = "stop_order_triggered";

// An open_orders delta's status: the quantities' unless is_cancel says the
// order left the book, then by its reason; a cancel keeps what was filled.
OrderStatus delta_status(const Order& order, bool is_cancel, std::string_view reason) {
    if (!is_cancel || reason == kStopTriggered) return order.status;
    if (reason == kFullFill) return OrderStatus::Filled;
    if (reason == kPostOnlyRejected) return OrderStatus::Rejected;
    return OrderStatus::Canceled;
}

// The private feeds: their frames fail whole, so that a half-read snapshot
// never passes for the account's state. Balances are the multi-collateral
// (flex) wallet's, which REST balances read too; a frame without it (a
// holding-wallet delta) tells nothing about that wallet.
Result<void> futures_private_frame(const json::Value& frame, std::string_view feed, Events& events) {
    if (feed == "balances" || feed == "balances_snapshot") {
        const json::Object* currencies = frame["flex_futures"]["currencies"].as_object();
        if (currencies == nullptr) return {};
        std::vector<Balance> balances;
        balances.reserve(currencies->size());
        for (const json::Member& member : *currencies) balances.push_back(flex_balance(member.key, member.value));
        events.emplace_back(std::move(balances));
    } else if (feed == "open_orders") {
        const json::Value* order = frame.get("order");
        if (order == nullptr) return {};
        auto read = futures_feed_order(*order);
        if (!read) return fail(std::move(read.error()));
        const bool is_cancel = frame["is_cancel"].as_bool() == std::optional<bool>(true);
        read->status = delta_status(*read, is_cancel, text_member(frame, "reason"));
        events.emplace_back(std::move(*read));
    } else if (feed == "open_orders_snapshot") {
        const json::Value* orders = frame.get("orders");
        if (orders == nullptr || !orders->is_array()) return {};
        for (const json::Value& order : *orders->as_array()) {
            auto read = futures_feed_order(order);
            if (!read) return fail(std::move(read.error()));
            events.emplace_back(std::move(*read));
        }
    }
    return {};
}

bool is_private_feed(std::string_view feed) {
    return feed == "balances" || feed == "balances_snapshot" || feed == "open_orders" ||
           feed == "open_orders_snapshot";
}

Result<void> futures_frame(const json::Value& frame, std::string_view feed, const SymbolIndex& symbols,
                           Events& events) {
    if (is_private_feed(feed)) return futures_private_frame(frame, feed, events);
    const json::Value* product = text_of(frame, "product_id");
    if (product == nullptr) return {};
    const auto found = symbols.find(*product->as_str());
    if (found == symbols.end()) return {};
    futures_market_frame(frame, feed, found->second, events);
    return {};
}

}  // namespace

Result<Order> futures_feed_order(const json::Value& order) {
    const std::optional<std::uint64_t> direction = order["direction"].as_u64();
    if (direction != 0U && direction != 1U) return fail(malformed_reply(kMissingDirection));
    Order out;
    out.side = direction == 0U ? Side::Buy : Side::Sell;
    out.quantity = defaulted_decimal(order, "qty");
    out.filled_quantity = defaulted_decimal(order, "filled");
    out.price = positive_price(order, "limit_price");
    out.order_type = order_type_from_text(text_member(order, "type"), out.price);
    // PF_XBTUSD, FI_XBTUSD_210625: the pair sits between the first two "_".
    std::string_view pair = text_member(order, "instrument");
    if (const auto first = pair.find('_'); first != std::string_view::npos) pair.remove_prefix(first + 1);
    if (const auto next = pair.find('_'); next != std::string_view::npos) pair = pair.substr(0, next);
    out.symbol = pair_to_market(pair);
    if (const std::string_view client_id = text_member(order, "cli_ord_id"); !client_id.empty()) {
        out.client_order_id = std::string(client_id);
    }
    out.id = std::string(text_member(order, "order_id"));
    out.status = status_by_fill(out.filled_quantity, out.quantity);
    return out;
}

Result<void> parse_frame(std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events) {
    auto value = json::to_result(json::parse(frame));
    if (!value) return fail(std::move(value.error()));
    if (const json::Value* feed = text_of(*value, "feed")) {
        return futures_frame(*value, *feed->as_str(), symbols, events);
    }
    return spot_frame(*value, events);
}

}  // namespace tolvan::kraken
