// Stream frames to events: trades, 24-hour tickers, book differences, order
// updates and balance updates.
#include "exchanges/binance/frames.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "exchanges/binance/client.hpp"
#include "exchanges/binance/orders.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::binance {
namespace {

constexpr auto kMissingString = "missing string field {}";
constexpr std::string_view kMissingLevels = "missing depth levels";
constexpr std::string_view kMissingBalances = "missing balances 'B'";
constexpr std::string_view kMissingAccount = "missing account payload 'a'";
constexpr std::string_view kMissingOrder = "missing order payload 'o'";
constexpr std::string_view kMissingOrderId = "missing order id 'i'";

ExchangeError deserialization(std::string_view text) { return ExchangeError::deserialization(std::string(text)); }

// ---- Lenient and strict member readers ---------------------------------------

Result<std::string_view> required_text(const json::Value& object, std::string_view name) {
    const json::Value* member = object.get(name);
    if (member != nullptr) {
        if (auto text = member->as_str()) return *text;
    }
    return fail(ExchangeError::deserialization(fmt::format(kMissingString, name)));
}

Result<Decimal> decimal(const json::Value& object, std::string_view name) {
    auto text = required_text(object, name);
    if (!text) return fail(std::move(text.error()));
    return parse_decimal(*text);
}

// Milliseconds; anything but an integer within the signed range reads as 0.
std::int64_t timestamp(const json::Value& object, std::string_view name) {
    const json::Value* member = object.get(name);
    if (member == nullptr) return 0;
    return member->as_i64().value_or(0);
}

// Anything but a non-negative integer reads as 0.
std::uint64_t update_id(const json::Value& object, std::string_view name) {
    const json::Value* member = object.get(name);
    if (member == nullptr) return 0;
    return member->as_u64().value_or(0);
}

// A market stream names its symbol as subscribed; one never subscribed
// keeps the whole text as its base.
Result<Symbol> market_symbol(const json::Value& object, const SymbolIndex& index) {
    auto text = required_text(object, "s");
    if (!text) return fail(std::move(text.error()));
    if (auto found = index.find(*text); found != index.end()) return found->second;
    return Symbol::make(*text, "");
}

Result<std::vector<BookLevel>> levels(const json::Value& object, std::string_view name) {
    const json::Value* member = object.get(name);
    const json::Array* list = member != nullptr ? member->as_array() : nullptr;
    if (list == nullptr) return fail(deserialization(kMissingLevels));
    return parse_depth_levels(*list);
}

// ---- One reader per event kind -------------------------------------------------

Result<Event> trade(const json::Value& p, const SymbolIndex& index) {
    // The buyer was the maker: the seller took.
    const json::Value* maker = p.get("m");
    const bool seller_took = maker != nullptr && maker->as_bool() == true;
    auto symbol = market_symbol(p, index);
    if (!symbol) return fail(std::move(symbol.error()));
    auto price = decimal(p, "p");
    if (!price) return fail(std::move(price.error()));
    auto quantity = decimal(p, "q");
    if (!quantity) return fail(std::move(quantity.error()));
    return TradePrint{
        .symbol = std::move(*symbol),
        .price = *price,
        .quantity = *quantity,
        .aggressor = seller_took ? Side::Sell : Side::Buy,
        .timestamp = timestamp(p, "T"),
    };
}

Result<Event> ticker(const json::Value& p, const SymbolIndex& index) {
    auto symbol = market_symbol(p, index);
    if (!symbol) return fail(std::move(symbol.error()));
    Ticker out;
    out.symbol = std::move(*symbol);
    const std::pair<std::string_view, Decimal*> amounts[] = {
        {"c", &out.last}, {"b", &out.bid}, {"a", &out.ask}, {"v", &out.volume}};
    for (const auto& [name, target] : amounts) {
        auto value = decimal(p, name);
        if (!value) return fail(std::move(value.error()));
        *target = *value;
    }
    out.timestamp = timestamp(p, "E");
    return out;
}

Result<Event> depth_update(const json::Value& p, const SymbolIndex& index) {
    auto symbol = market_symbol(p, index);
    if (!symbol) return fail(std::move(symbol.error()));
    BookDelta delta;
    delta.symbol = std::move(*symbol);
    delta.first_update_id = update_id(p, "U");
    delta.final_update_id = update_id(p, "u");
    auto bids = levels(p, "b");
    if (!bids) return fail(std::move(bids.error()));
    auto asks = levels(p, "a");
    if (!asks) return fail(std::move(asks.error()));
    delta.bids = std::move(*bids);
    delta.asks = std::move(*asks);
    delta.timestamp = timestamp(p, "E");
    return delta;
}

Result<Event> order_update(const json::Value& order, bool futures) {
    auto text = required_text(order, "s");
    if (!text) return fail(std::move(text.error()));
    auto parsed = parse_order_update(parse_symbol(*text), order, futures);
    if (!parsed) return fail(std::move(parsed.error()));
    return std::move(*parsed);
}

// `locked` names the locked member; without one the locked amount is zero.
Result<Event> balances(const json::Value* holder, std::string_view free_name, std::optional<std::string_view> locked) {
    const json::Value* list_value = holder != nullptr ? holder->get("B") : nullptr;
    const json::Array* list = list_value != nullptr ? list_value->as_array() : nullptr;
    if (list == nullptr) return fail(deserialization(kMissingBalances));
    std::vector<Balance> out;
    out.reserve(list->size());
    for (const json::Value& element : *list) {
        Balance balance;
        if (locked) {
            auto amount = decimal(element, *locked);
            if (!amount) return fail(std::move(amount.error()));
            balance.locked = *amount;
        }
        auto asset = required_text(element, "a");
        if (!asset) return fail(std::move(asset.error()));
        balance.asset = std::string(*asset);
        auto free = decimal(element, free_name);
        if (!free) return fail(std::move(free.error()));
        balance.free = *free;
        out.push_back(std::move(balance));
    }
    return out;
}

Result<std::optional<Event>> some(Result<Event>&& event) {
    if (!event) return fail(std::move(event.error()));
    return std::optional<Event>(std::move(*event));
}

}  // namespace

Result<Order> parse_order_update(const Symbol& symbol, const json::Value& update, bool futures) {
    auto filled = decimal(update, "z");
    if (!filled) return fail(std::move(filled.error()));

    std::optional<Decimal> average;
    if (futures) {
        auto text = required_text(update, "ap");
        if (!text) return fail(std::move(text.error()));
        // An unreadable average is as good as none.
        auto value = parse_decimal(*text);
        if (value && value->is_positive()) average = *value;
    } else {
        // Spot reports the quote amount filled; its average is that over the
        // quantity filled.
        Decimal quote;
        const json::Value* member = update.get("Z");
        if (member != nullptr && member->is_string()) {
            auto value = parse_decimal(*member->as_str());
            if (!value) return fail(std::move(value.error()));
            quote = *value;
        }
        // A quotient beyond the decimal range gives no average rather than a wrong one.
        if (quote.is_positive() && filled->is_positive()) average = quote.checked_div(*filled);
    }

    auto price = decimal(update, "p");
    if (!price) return fail(std::move(price.error()));

    const json::Value* id = update.get("i");
    const std::optional<std::int64_t> id_value = id != nullptr ? id->as_i64() : std::nullopt;
    if (!id_value) return fail(deserialization(kMissingOrderId));

    std::optional<std::string> client_order_id;
    if (const json::Value* c = update.get("c"); c != nullptr) {
        if (auto text = c->as_str(); text && !text->empty()) client_order_id = std::string(*text);
    }

    auto side_text = required_text(update, "S");
    if (!side_text) return fail(std::move(side_text.error()));
    auto side = parse_side(*side_text);
    if (!side) return fail(std::move(side.error()));
    auto type_text = required_text(update, "o");
    if (!type_text) return fail(std::move(type_text.error()));
    auto type = parse_order_type(*type_text, futures ? MarketKind::UsdMFutures : MarketKind::Spot);
    if (!type) return fail(std::move(type.error()));
    auto status_text = required_text(update, "X");
    if (!status_text) return fail(std::move(status_text.error()));
    auto status = parse_status(*status_text);
    if (!status) return fail(std::move(status.error()));

    auto quantity = decimal(update, "q");
    if (!quantity) return fail(std::move(quantity.error()));

    return Order{
        .id = fmt::format("{}", *id_value),
        .client_order_id = std::move(client_order_id),
        .symbol = symbol,
        .side = *side,
        .order_type = *type,
        .status = *status,
        .quantity = *quantity,
        .filled_quantity = *filled,
        .price = price->is_positive() ? std::optional<Decimal>(*price) : std::nullopt,
        .average_price = average,
    };
}

Result<std::optional<Event>> parse_stream_frame(std::string_view text, const SymbolIndex& index) {
    auto document = json::parse(text);
    if (!document) return fail(json::to_exchange_error(std::move(document.error())));

    // Combined streams wrap the payload in "data"; account events on the
    // WebSocket API wrap it in "event".
    const json::Value* payload = &*document;
    if (const json::Value* data = document->get("data"); data != nullptr) {
        payload = data;
    } else if (const json::Value* event = document->get("event"); event != nullptr) {
        payload = event;
    }

    const json::Value* kind_value = payload->get("e");
    const std::optional<std::string_view> kind = kind_value != nullptr ? kind_value->as_str() : std::nullopt;
    if (!kind) return std::optional<Event>();

    if (*kind == "trade") return some(trade(*payload, index));
    if (*kind == "24hrTicker") return some(ticker(*payload, index));
    if (*kind == "depthUpdate") return some(depth_update(*payload, index));
    if (*kind == "executionReport") return some(order_update(*payload, false));
    if (*kind == "ORDER_TRADE_UPDATE") {
        const json::Value* order = payload->get("o");
        if (order == nullptr) return fail(deserialization(kMissingOrder));
        return some(order_update(*order, true));
    }
    if (*kind == "outboundAccountPosition") return some(balances(payload, "f", "l"));
    if (*kind == "ACCOUNT_UPDATE") {
        const json::Value* account = payload->get("a");
        if (account == nullptr) return fail(deserialization(kMissingAccount));
        return some(balances(account, "wb", std::nullopt));
    }
    return std::optional<Event>();
}

}  // namespace tolvan::binance
