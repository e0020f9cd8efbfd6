// Gate frames to events. A frame is parsed once into a JSON value and read in
// place; its envelope ("event" "update", "channel", "result") routes it to
// the channel's reader. Market readers skip what they cannot use where Gate
// sends lists (futures); order and balance readers take a frame whole or not
// at all, so no partial account picture reaches the caller.
#include "exchanges/gate/frames.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "exchanges/gate/client.hpp"
#include "exchanges/gate/orders.hpp"
#include "exchanges/gate/records.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::gate {
namespace {

constexpr auto kMissingString = "missing string field {}";
constexpr auto kUnknownSide = "unknown side {}";
constexpr std::string_view kMissingLevels = "missing depth levels";
constexpr std::string_view kNoFuturesSize = "futures order has no size";
constexpr std::string_view kNoFuturesId = "futures order has no id";
constexpr std::string_view kBalanceOutOfRange = "balance amounts out of range";

using Value = json::Value;

// ---- Field readers ------------------------------------------------------------------

Result<std::string_view> required_str(const Value& v, std::string_view name) {
    if (auto text = v[name].as_str()) return *text;
    return fail(ExchangeError::deserialization(fmt::format(kMissingString, name)));
}

std::string_view str_or_empty(const Value& v, std::string_view name) { return v[name].as_str().value_or(""); }

std::optional<Decimal> optional_decimal(const Value& v, std::string_view name) {
    auto text = v[name].as_str();
    if (!text) return std::nullopt;
    auto parsed = parse_decimal(*text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// A decimal Gate sends as a text or as a JSON integer ("size" of futures
// trades and book levels): the integer is read as its decimal digits.
std::optional<Decimal> text_or_integer_decimal(const Value& member) {
    std::string digits;
    std::string_view text;
    if (auto s = member.as_str()) {
        text = *s;
    } else if (auto n = member.as_i64()) {
        digits = std::to_string(*n);
        text = digits;
    } else {
        return std::nullopt;
    }
    auto parsed = parse_decimal(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// Any text or number; zero for anything unreadable.
Decimal decimal_any_or_zero(const Value& v, std::string_view name) {
    const Value& member = v[name];
    if (auto text = member.as_str()) return parse_decimal(*text).value_or(Decimal());
    if (member.is_number()) return parse_decimal(member.dump()).value_or(Decimal());
    return Decimal();
}

// A price that may be absent, sent as a text or a number (the futures order
// push writes its prices as numbers): none when missing, unreadable or not
// above zero.
std::optional<Decimal> positive_price(const Value& v, std::string_view name) {
    const Value& member = v[name];
    if (member.is_number()) return positive_decimal(member.dump());
    return positive_decimal(member.as_str().value_or(""));
}

// A JSON non-negative integer or a text of digits; 0 otherwise.
std::uint64_t unsigned_or_zero(const Value& v, std::string_view name) {
    const Value& member = v[name];
    if (auto n = member.as_u64()) return *n;
    if (auto text = member.as_str()) return read_u64_or_zero(*text);
    return 0;
}

std::int64_t integer_time(const Value& v, std::string_view name) { return v[name].as_i64().value_or(0); }

// As integer_time, and a text of an integer too. Gate writes the spot trade
// time as milliseconds with a fraction ("1606292218213.4578"): its integer
// part is read from the text, never through a float.
std::int64_t text_time(const Value& v, std::string_view name) {
    const Value& member = v[name];
    if (auto n = member.as_i64()) return *n;
    auto text = member.as_str();
    if (!text) return 0;
    std::string_view whole = *text;
    if (const std::size_t dot = whole.find('.'); dot != std::string_view::npos) {
        const std::string_view fraction = whole.substr(dot + 1);
        if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string_view::npos) return 0;
        whole = whole.substr(0, dot);
    }
    return read_i64_text(whole).value_or(0);
}

// ---- Symbols ----------------------------------------------------------------------------

Symbol lookup_symbol(std::string_view venue, const SymbolIndex& symbols) {
    if (auto found = symbols.find(venue); found != symbols.end()) return found->second;
    return Symbol::make(venue, "");
}

// Split at the first underscore; one that starts or ends the text splits
// nothing.
Symbol pair_symbol(std::string_view text) {
    const std::size_t split = text.find('_');
    if (split == std::string_view::npos || split == 0 || split + 1 == text.size()) return Symbol::make(text, "");
    return Symbol::make(text.substr(0, split), text.substr(split + 1));
}

// ---- Book levels --------------------------------------------------------------------------

Result<std::vector<BookLevel>> spot_levels(const Value& v, std::string_view name) {
    const json::Array* levels = v[name].as_array();
    if (levels == nullptr) return fail(ExchangeError::deserialization(std::string(kMissingLevels)));
    return parse_depth_levels(std::span<const Value>(*levels));
}

std::vector<BookLevel> futures_levels(const Value& v, std::string_view name) {
    std::vector<BookLevel> out;
    const json::Array* levels = v[name].as_array();
    if (levels == nullptr) return out;
    for (const Value& level : *levels) {
        if (!level.is_object()) continue;
        auto price_text = level["p"].as_str();
        if (!price_text) continue;
        auto price = parse_decimal(*price_text);
        auto size = text_or_integer_decimal(level["s"]);
        if (!price || !size) continue;
        out.push_back(BookLevel{*price, *size});
    }
    return out;
}

// ---- Channels ------------------------------------------------------------------------------

using Events = std::vector<Event>;

Result<void> spot_trade(const Value& r, const SymbolIndex& symbols, Events& events) {
    auto pair = required_str(r, "currency_pair");
    if (!pair) return fail(std::move(pair.error()));
    TradePrint out;
    out.symbol = lookup_symbol(*pair, symbols);
    for (auto [name, target] : {std::pair{"price", &out.price}, std::pair{"amount", &out.quantity}}) {
        auto text = required_str(r, name);
        if (!text) return fail(std::move(text.error()));
        auto parsed = parse_decimal(*text);
        if (!parsed) return fail(std::move(parsed.error()));
        *target = *parsed;
    }
    auto side = required_str(r, "side");
    if (!side) return fail(std::move(side.error()));
    if (*side == "buy") {
        out.aggressor = Side::Buy;
    } else if (*side == "sell") {
        out.aggressor = Side::Sell;
    } else {
        return fail(ExchangeError::deserialization(fmt::format(kUnknownSide, *side)));
    }
    out.timestamp = text_time(r, "create_time_ms");
    events.emplace_back(std::move(out));
    return {};
}

// The spot ticker carries no time.
Result<void> spot_ticker(const Value& r, const SymbolIndex& symbols, Events& events) {
    auto pair = required_str(r, "currency_pair");
    if (!pair) return fail(std::move(pair.error()));
    auto last_text = required_str(r, "last");
    if (!last_text) return fail(std::move(last_text.error()));
    auto last = parse_decimal(*last_text);
    if (!last) return fail(std::move(last.error()));
    events.emplace_back(Ticker{lookup_symbol(*pair, symbols), *last, decimal_or_zero(str_or_empty(r, "highest_bid")),
                               decimal_or_zero(str_or_empty(r, "lowest_ask")),
                               decimal_or_zero(str_or_empty(r, "base_volume")), 0});
    return {};
}

// Both ids are the frame's last update id `u`.
Result<void> spot_book(const Value& r, const SymbolIndex& symbols, Events& events) {
    const std::uint64_t u = unsigned_or_zero(r, "u");
    Symbol symbol = lookup_symbol(str_or_empty(r, "s"), symbols);
    auto bids = spot_levels(r, "b");
    if (!bids) return fail(std::move(bids.error()));
    auto asks = spot_levels(r, "a");
    if (!asks) return fail(std::move(asks.error()));
    const std::uint64_t t = unsigned_or_zero(r, "t");
    const std::int64_t timestamp =
        t <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(t) : 0;
    events.emplace_back(BookDelta{std::move(symbol), u, u, std::move(*bids), std::move(*asks), timestamp});
    return {};
}

Result<void> futures_book(const Value& r, const SymbolIndex& symbols, Events& events) {
    auto contract = r["s"].as_str();
    if (!contract) return {};
    events.emplace_back(BookDelta{lookup_symbol(*contract, symbols), r["U"].as_u64().value_or(0),
                                  r["u"].as_u64().value_or(0), futures_levels(r, "b"), futures_levels(r, "a"),
                                  integer_time(r, "t")});
    return {};
}

// A negative size is a sell.
Result<void> futures_trades(const Value& r, const SymbolIndex& symbols, Events& events) {
    const json::Array* elements = r.as_array();
    if (elements == nullptr) return {};
    for (const Value& e : *elements) {
        auto size = text_or_integer_decimal(e["size"]);
        auto contract = e["contract"].as_str();
        auto price = optional_decimal(e, "price");
        if (!size || !contract || !price) continue;
        events.emplace_back(TradePrint{lookup_symbol(*contract, symbols), *price, size->abs(),
                                       size->is_negative() ? Side::Sell : Side::Buy, integer_time(e, "create_time_ms")});
    }
    return {};
}

// Futures tickers carry no bid and no ask.
Result<void> futures_tickers(const Value& r, const SymbolIndex& symbols, Events& events) {
    const json::Array* elements = r.as_array();
    if (elements == nullptr) return {};
    for (const Value& e : *elements) {
        auto contract = e["contract"].as_str();
        if (!contract) continue;
        auto last = optional_decimal(e, "last");
        if (!last) continue;
        events.emplace_back(Ticker{lookup_symbol(*contract, symbols), *last, Decimal(), Decimal(),
                                   optional_decimal(e, "volume_24h_base").value_or(Decimal()),
                                   integer_time(e, "t")});
    }
    return {};
}

Result<const json::Array*> result_array(const Value& r, std::string_view channel) {
    if (const json::Array* elements = r.as_array()) return elements;
    return fail(ExchangeError::deserialization(fmt::format("{} result not an array", channel)));
}

// Gate's spot order pushes name the change in `event` ("put", "update",
// "finish") and how it ended in `finish_as`, with no `status`: the status
// the order records read is derived from them.
void add_spot_status(Value& order) {
    json::Object* members = order.as_object();
    if (members == nullptr || members->contains("status")) return;
    const auto event = order["event"].as_str();
    if (!event) return;
    if (*event == "put" || *event == "update") {
        members->set("status", "open");
    } else if (*event == "finish") {
        members->set("status", order["finish_as"].as_str() == std::optional<std::string_view>("filled") ? "closed"
                                                                                                        : "cancelled");
    }
}

Result<void> spot_orders(const Value& r, const SymbolIndex&, Events& events) {
    auto elements = result_array(r, "spot.orders");
    if (!elements) return fail(std::move(elements.error()));
    for (const Value& e : **elements) {
        auto pair = required_str(e, "currency_pair");
        if (!pair) return fail(std::move(pair.error()));
        Value copy = e;
        add_spot_status(copy);
        auto order = order_from_reply(std::move(copy), pair_symbol(*pair));
        if (!order) return fail(std::move(order.error()));
        events.emplace_back(std::move(*order));
    }
    return {};
}

Result<void> futures_orders(const Value& r, const SymbolIndex&, Events& events) {
    auto elements = result_array(r, "futures.orders");
    if (!elements) return fail(std::move(elements.error()));
    for (const Value& e : **elements) {
        auto order = futures_order_from_value(e);
        if (!order) return fail(std::move(order.error()));
        events.emplace_back(std::move(*order));
    }
    return {};
}

Result<void> spot_balances(const Value& r, const SymbolIndex&, Events& events) {
    auto elements = result_array(r, "spot.balances");
    if (!elements) return fail(std::move(elements.error()));
    std::vector<Balance> balances;
    balances.reserve((*elements)->size());
    for (const Value& e : **elements) {
        const Decimal total = decimal_or_zero(str_or_empty(e, "total"));
        const Decimal available = decimal_or_zero(str_or_empty(e, "available"));
        auto currency = required_str(e, "currency");
        if (!currency) return fail(std::move(currency.error()));
        const std::optional<Decimal> held = total.checked_sub(available);
        if (!held) return fail(ExchangeError::deserialization(std::string(kBalanceOutOfRange)));
        balances.push_back(Balance{std::string(*currency), available, held->is_negative() ? Decimal() : *held});
    }
    events.emplace_back(std::move(balances));
    return {};
}

Result<void> futures_balances(const Value& r, const SymbolIndex&, Events& events) {
    auto elements = result_array(r, "futures.balances");
    if (!elements) return fail(std::move(elements.error()));
    std::vector<Balance> balances;
    balances.reserve((*elements)->size());
    for (const Value& e : **elements) {
        auto currency = required_str(e, "currency");
        if (!currency) return fail(std::move(currency.error()));
        balances.push_back(Balance{std::string(*currency), decimal_any_or_zero(e, "balance"), Decimal()});
    }
    events.emplace_back(std::move(balances));
    return {};
}

struct ChannelReader {
    std::string_view channel;
    Result<void> (*read)(const Value& result, const SymbolIndex& symbols, Events& events);
};

// Channels match exactly; any other gives no event.
constexpr ChannelReader kReaders[] = {
    {"spot.trades", spot_trade},
    {"spot.tickers", spot_ticker},
    {"spot.order_book_update", spot_book},
    {"futures.trades", futures_trades},
    {"futures.tickers", futures_tickers},
    {"futures.order_book_update", futures_book},
    {"spot.orders", spot_orders},
    {"futures.orders", futures_orders},
    {"spot.balances", spot_balances},
    {"futures.balances", futures_balances},
};

}  // namespace

Result<Order> futures_order_from_value(const Value& value) {
    auto size = value["size"].as_i64();
    if (!size) return fail(ExchangeError::deserialization(std::string(kNoFuturesSize)));
    const std::uint64_t magnitude =
        *size < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(*size) : static_cast<std::uint64_t>(*size);
    Order order;
    order.quantity = Decimal::from_u64(magnitude);
    const Decimal left = decimal_any_or_zero(value, "left").abs();
    order.price = positive_price(value, "price");
    const std::string_view text = str_or_empty(value, "text");
    const Value* id = value.get("id");
    if (id == nullptr) return fail(ExchangeError::deserialization(std::string(kNoFuturesId)));
    auto id_text = id->as_str();
    order.id = id_text ? std::string(*id_text) : id->dump();
    if (text.starts_with("t-")) order.client_order_id = std::string(text);
    auto contract = required_str(value, "contract");
    if (!contract) return fail(std::move(contract.error()));
    order.symbol = pair_symbol(*contract);
    const std::optional<Decimal> filled = order.quantity.checked_sub(left);
    order.filled_quantity = filled && !filled->is_negative() ? *filled : Decimal();
    if (value["status"].as_str() == std::optional<std::string_view>("finished")) {
        order.status = value["finish_as"].as_str() == std::optional<std::string_view>("filled") ? OrderStatus::Filled
                                                                                                : OrderStatus::Canceled;
    } else {
        order.status = order.filled_quantity.is_positive() ? OrderStatus::PartiallyFilled : OrderStatus::New;
    }
    order.average_price = positive_price(value, "fill_price");
    order.side = *size < 0 ? Side::Sell : Side::Buy;
    order.order_type = order.price ? OrderType::Limit : OrderType::Market;
    return order;
}

Result<void> parse_frame(std::string_view frame, const SymbolIndex& symbols, std::vector<Event>& events) {
    auto parsed = json::to_result(json::parse(frame));
    if (!parsed) return fail(std::move(parsed.error()));
    const Value& v = *parsed;
    if (v["event"].as_str() != std::optional<std::string_view>("update")) return {};
    auto channel = v["channel"].as_str();
    if (!channel) return {};
    for (const ChannelReader& reader : kReaders) {
        if (reader.channel == *channel) return reader.read(v["result"], symbols, events);
    }
    return {};
}

}  // namespace tolvan::gate
