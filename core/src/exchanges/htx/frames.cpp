// Frames of the market streams (https://huobiapi.github.io/docs/spot/v1/en/#websocket-market-data,
// https://huobiapi.github.io/docs/usdt_swap/v1/en/#websocket-market-interface), the spot
// account and order stream (#websocket-asset-and-order) and the swap notification stream
// (https://huobiapi.github.io/docs/usdt_swap/v1/en/#websocket-orders-and-user-data-interface).
// The venue writes numbers as JSON numbers or as texts, in no fixed way, so
// frames are read as dynamic values through the adapter's lenient number
// readers.
#include "exchanges/htx/frames.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "exchanges/htx/client.hpp"

namespace tolvan::htx {
namespace {

constexpr std::string_view kMissingLevels = "missing depth levels";
constexpr std::string_view kMissingSymbol = "missing order symbol";
constexpr std::string_view kMissingType = "missing order type";
constexpr std::string_view kMissingStatus = "missing orderStatus";
constexpr std::string_view kMissingOrderId = "missing orderId";
constexpr std::string_view kMissingCurrency = "missing balance currency";
constexpr std::string_view kMissingClientOrderId = "missing clientOrderId";
constexpr std::string_view kMissingOrderSide = "missing orderSide";

// https://huobiapi.github.io/docs/spot/v1/en/#subscribe-order-updates: a
// conditional order's failed trigger and its cancellation before triggering.
constexpr std::string_view kTriggerFailed = "trigger";
constexpr std::string_view kConditionalDeleted = "deletion";

constexpr std::string_view kOrdersPush = "orders#";
constexpr std::string_view kAccountsPush = "accounts.update";
constexpr std::string_view kSwapOrders = "orders_cross";
constexpr std::string_view kSwapAccounts = "accounts_cross";

ExchangeError missing(std::string_view text) { return ExchangeError::deserialization(std::string(text)); }

bool member_is(const json::Value& object, std::string_view key, std::string_view text) {
    const json::Value* member = object.get(key);
    return member != nullptr && member->as_str() == std::optional<std::string_view>(text);
}

// Times: a JSON integer in the signed range, else 0.
std::int64_t time_of(const json::Value* value) { return value == nullptr ? 0 : value->as_i64().value_or(0); }

// A JSON value or null, for echoing.
json::Value echoed(const json::Value* value) { return value == nullptr ? json::Value() : *value; }

Symbol channel_symbol(const SymbolIndex& symbols, std::string_view venue) {
    if (auto found = symbols.find(venue); found != symbols.end()) return found->second;
    return Symbol::make(venue, "");
}

// ---- Market topics -------------------------------------------------------------------

Result<TradePrint> trade_print(const json::Value& element, const Symbol& symbol) {
    auto price = required_decimal(element, "price");
    if (!price) return fail(std::move(price.error()));
    auto quantity = required_decimal(element, "amount");
    if (!quantity) return fail(std::move(quantity.error()));
    auto side = side_from_text(text_member(element, "direction"));
    if (!side) return fail(std::move(side.error()));
    return TradePrint{symbol, *price, *quantity, *side, time_of(element.get("ts"))};
}

Result<void> read_trades(const json::Value& tick, const Symbol& symbol, std::vector<Event>& events) {
    const json::Array* trades = tick["data"].as_array();
    if (trades == nullptr) return {};
    for (const json::Value& element : *trades) {
        auto trade = trade_print(element, symbol);
        if (!trade) return fail(std::move(trade.error()));
        events.emplace_back(std::move(*trade));
    }
    return {};
}

Result<std::vector<BookLevel>> book_side(const json::Value& tick, std::string_view key) {
    const json::Value& side = tick[key];
    if (!side.is_array()) return fail(missing(kMissingLevels));
    return book_levels(side);
}

// Both markets push the whole book on the step0 topic (spot: the 150 best
// levels "in snapshot mode" each second; swap: its 150 levels each time), so
// each frame replaces the book: a snapshot, never a delta.
Result<void> read_depth(const json::Value& tick, const Symbol& symbol, std::vector<Event>& events) {
    auto bids = book_side(tick, "bids");
    if (!bids) return fail(std::move(bids.error()));
    auto asks = book_side(tick, "asks");
    if (!asks) return fail(std::move(asks.error()));
    const std::uint64_t version = tick["version"].as_u64().value_or(0);
    events.emplace_back(
        OrderBookSnapshot{symbol, version, std::move(*bids), std::move(*asks), time_of(tick.get("ts"))});
    return {};
}

Result<void> read_ticker(const json::Value& frame, const json::Value& tick, const Symbol& symbol,
                         std::vector<Event>& events) {
    Ticker ticker;
    ticker.symbol = symbol;
    std::optional<Decimal> last;
    if (const json::Value* price = tick.get("lastPrice")) {
        if (auto read = decimal_from_json(*price)) last = *read;
    }
    if (!last) {
        auto close = required_decimal(tick, "close");
        if (!close) return fail(std::move(close.error()));
        last = *close;
    }
    ticker.last = *last;
    ticker.bid = decimal_or_zero(tick.get("bid"));
    ticker.ask = decimal_or_zero(tick.get("ask"));
    ticker.volume = decimal_or_zero(tick.get("vol"));
    ticker.timestamp = time_of(frame.get("ts"));
    events.emplace_back(std::move(ticker));
    return {};
}

// The first element of [price, size] when it is a number; else 0.
Decimal head_number(const json::Value& tick, std::string_view key) {
    const json::Value* head = tick[key].at(0);
    if (head == nullptr || !head->is_number()) return Decimal();
    return decimal_or_zero(head);
}

Result<void> read_detail(const json::Value& frame, const json::Value& tick, const Symbol& symbol,
                         std::vector<Event>& events) {
    auto last = required_decimal(tick, "close");
    if (!last) return fail(std::move(last.error()));
    events.emplace_back(Ticker{symbol, *last, head_number(tick, "bid"), head_number(tick, "ask"),
                               decimal_or_zero(tick.get("amount")), time_of(frame.get("ts"))});
    return {};
}

Result<void> read_market(const json::Value& frame, std::string_view channel, const SymbolIndex& symbols,
                         std::vector<Event>& events) {
    // market.{symbol}.{kind}[.{more}]
    const std::size_t first = channel.find('.');
    if (first == std::string_view::npos) return {};
    const std::size_t second = channel.find('.', first + 1);
    if (second == std::string_view::npos) return {};
    const std::string_view venue = channel.substr(first + 1, second - first - 1);
    const std::string_view rest = channel.substr(second + 1);
    const std::string_view kind = rest.substr(0, rest.find('.'));
    const json::Value& tick = frame["tick"];
    const Symbol symbol = channel_symbol(symbols, venue);
    if (kind == "trade") return read_trades(tick, symbol, events);
    if (kind == "depth") return read_depth(tick, symbol, events);
    if (kind == "ticker") return read_ticker(frame, tick, symbol, events);
    if (kind == "detail") return read_detail(frame, tick, symbol, events);
    return {};
}

// ---- Private pushes ----------------------------------------------------------------------

// A conditional order's trigger failure or deletion: it never became an
// order, so it has no order id, type or amounts of its own.
Result<Order> conditional_update(const json::Value& data, bool rejected, const ConditionalKinds& conditional) {
    const json::Value* symbol = data.get("symbol");
    if (symbol == nullptr || !symbol->is_string()) return fail(missing(kMissingSymbol));
    const std::string_view client = text_member(data, "clientOrderId");
    if (client.empty()) return fail(missing(kMissingClientOrderId));
    const json::Value* side_text = data.get("orderSide");
    if (side_text == nullptr || !side_text->is_string()) return fail(missing(kMissingOrderSide));
    auto side = side_from_text(*side_text->as_str());
    if (!side) return fail(std::move(side.error()));
    Order out;
    out.id = std::string(client);
    out.client_order_id = std::string(client);
    out.symbol = spot_symbol_from_venue(*symbol->as_str());
    out.side = *side;
    const auto placed = conditional.find(client);
    out.order_type = placed != conditional.end() ? placed->second : OrderType::StopMarket;
    out.status = rejected ? OrderStatus::Rejected : OrderStatus::Canceled;
    return out;
}

Result<void> read_spot_push(const json::Value& frame, const ConditionalKinds& conditional,
                            std::vector<Event>& events) {
    const std::string_view channel = text_member(frame, "ch");
    const json::Value& data = frame["data"];
    if (channel.starts_with(kOrdersPush)) {
        auto order = spot_order_update(data, conditional);
        if (!order) return fail(std::move(order.error()));
        events.emplace_back(std::move(*order));
    } else if (channel.starts_with(kAccountsPush)) {
        auto balance = spot_balance_update(data);
        if (!balance) return fail(std::move(balance.error()));
        events.emplace_back(std::vector<Balance>{std::move(*balance)});
    }
    return {};
}

void read_notification(const json::Value& frame, std::vector<Event>& events) {
    const json::Value* topic = frame.get("topic");
    if (topic == nullptr || !topic->is_string()) return;
    const std::string_view head = topic->as_str()->substr(0, topic->as_str()->find('.'));
    if (head == kSwapAccounts) {
        std::vector<Balance> balances;
        if (const json::Array* data = frame["data"].as_array()) {
            for (const json::Value& element : *data) {
                if (auto balance = swap_balance(element)) balances.push_back(std::move(*balance));
            }
        }
        if (!balances.empty()) events.emplace_back(std::move(balances));
    } else if (head == kSwapOrders) {
        if (auto order = swap_order_update(frame)) events.emplace_back(std::move(*order));
    }
}

}  // namespace

std::optional<std::string> ping_reply(std::string_view frame) {
    // Every frame passes here first: most are no ping, and need no parse.
    if (frame.find("ping") == std::string_view::npos) return std::nullopt;
    auto parsed = json::parse(frame);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Value& value = *parsed;
    if (const json::Value* ping = value.get("ping")) return json::object({{"pong", *ping}}).dump();
    if (member_is(value, "op", "ping")) return json::object({{"op", "pong"}, {"ts", echoed(value.get("ts"))}}).dump();
    if (member_is(value, "action", "ping")) {
        return json::object({{"action", "pong"}, {"data", json::object({{"ts", echoed(value["data"].get("ts"))}})}})
            .dump();
    }
    return std::nullopt;
}

Result<void> parse_frame(std::string_view text, const SymbolIndex& symbols, std::vector<Event>& events) {
    return parse_frame(text, symbols, ConditionalKinds{}, events);
}

Result<void> parse_frame(std::string_view text, const SymbolIndex& symbols, const ConditionalKinds& conditional,
                         std::vector<Event>& events) {
    auto parsed = json::to_result(json::parse(text));
    if (!parsed) return fail(std::move(parsed.error()));
    const json::Value& frame = *parsed;
    if (member_is(frame, "op", "notify")) {
        read_notification(frame, events);
        return {};
    }
    if (member_is(frame, "action", "push")) return read_spot_push(frame, conditional, events);
    const json::Value* channel = frame.get("ch");
    if (channel == nullptr || !channel->is_string()) return {};
    return read_market(frame, *channel->as_str(), symbols, events);
}

Result<Order> spot_order_update(const json::Value& data, const ConditionalKinds& conditional) {
    const std::string_view event = text_member(data, "eventType");
    if (event == kTriggerFailed || event == kConditionalDeleted) {
        return conditional_update(data, event == kTriggerFailed, conditional);
    }
    const json::Value* symbol = data.get("symbol");
    if (symbol == nullptr || !symbol->is_string()) return fail(missing(kMissingSymbol));
    const json::Value* type = data.get("type");
    if (type == nullptr || !type->is_string()) return fail(missing(kMissingType));
    const json::Value* state = data.get("orderStatus");
    if (state == nullptr || !state->is_string()) return fail(missing(kMissingStatus));
    const json::Value* id = data.get("orderId");
    if (id == nullptr || !(id->is_string() || id->is_number())) return fail(missing(kMissingOrderId));
    Order out;
    out.id = id->is_string() ? std::string(*id->as_str()) : id->dump();
    if (std::string_view client = text_member(data, "clientOrderId"); !client.empty()) {
        out.client_order_id = std::string(client);
    }
    out.symbol = spot_symbol_from_venue(*symbol->as_str());
    auto side = side_from_text(*type->as_str());
    if (!side) return fail(std::move(side.error()));
    auto kind = spot_order_kind(*type->as_str());
    if (!kind) return fail(std::move(kind.error()));
    auto status = spot_order_status(*state->as_str());
    if (!status) return fail(std::move(status.error()));
    out.side = *side;
    out.order_type = *kind;
    out.status = *status;
    out.quantity = decimal_or_zero(data.get("orderSize"));
    out.filled_quantity = decimal_or_zero(data.get("execAmt"));
    out.price = positive_decimal(data.get("orderPrice"));
    // The price of the push's own fill: the venue sends no running average.
    out.average_price = positive_decimal(data.get("tradePrice"));
    return out;
}

Result<Balance> spot_balance_update(const json::Value& data) {
    const json::Value* currency = data.get("currency");
    if (currency == nullptr || !currency->is_string()) return fail(missing(kMissingCurrency));
    const auto read = [&](std::string_view key) -> std::optional<Decimal> {
        const json::Value* member = data.get(key);
        if (member == nullptr) return std::nullopt;
        auto value = decimal_from_json(*member);
        return value ? std::optional<Decimal>(*value) : std::nullopt;
    };
    const std::optional<Decimal> available = read("available");
    const std::optional<Decimal> balance = read("balance");
    Balance out{std::string(*currency->as_str()), available.value_or(balance.value_or(Decimal())), Decimal()};
    if (available && balance) {
        if (auto held = balance->checked_sub(*available); held && held->is_positive()) out.locked = *held;
    }
    return out;
}

std::optional<Order> swap_order_update(const json::Value& frame) {
    const std::string_view code = text_member(frame, "contract_code");
    const json::Value* direction = frame.get("direction");
    if (!frame["contract_code"].is_string() || direction == nullptr || !direction->is_string()) return std::nullopt;
    const bool has_id = frame["order_id_str"].is_string() || frame["order_id"].as_i64().has_value();
    if (!has_id) return std::nullopt;
    // The REST order record has the same members; only the client order id
    // is read here besides.
    auto order = swap_order_from_json(symbol_from_contract(code), frame);
    if (!order) return std::nullopt;
    const json::Value& client = frame["client_order_id"];
    if (client.is_string()) {
        order->client_order_id = std::string(*client.as_str());
    } else if (client.is_integer()) {
        order->client_order_id = client.dump();
    }
    return std::move(*order);
}

std::optional<Balance> swap_balance(const json::Value& element) {
    const json::Value* asset = element.get("margin_asset");
    if (asset == nullptr || !asset->is_string()) return std::nullopt;
    return swap_account_balance(std::string(*asset->as_str()), element);
}

}  // namespace tolvan::htx
