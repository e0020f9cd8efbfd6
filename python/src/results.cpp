#include "results.hpp"

#include <string>
#include <unordered_map>

#include "convert.hpp"
#include "pytext.hpp"
#include "ref.hpp"

namespace tolvan_py {
namespace {

// Dict keys and fixed words, made and interned once: result conversion is
// on the hot path of poll_events.
enum class Word : unsigned {
    type, symbol, price, quantity, side, timestamp, last, order, balances, channel,
    id, client_order_id, status, filled_quantity, average_price, bid, ask, volume,
    last_update_id, bids, asks, open, high, low, close, entry_price, mark_price,
    leverage, unrealized_pnl, margin_mode, error,
    trade, ticker, order_update, balance_update, subscribed,
    buy, sell, new_, partially_filled, filled, canceled, rejected, expired,
    long_, short_, cross, isolated,
    count_
};

constexpr const char* kWordTexts[] = {
    "type", "symbol", "price", "quantity", "side", "timestamp", "last", "order", "balances", "channel",
    "id", "client_order_id", "status", "filled_quantity", "average_price", "bid", "ask", "volume",
    "last_update_id", "bids", "asks", "open", "high", "low", "close", "entry_price", "mark_price",
    "leverage", "unrealized_pnl", "margin_mode", "error",
    "trade", "ticker", "order_update", "balance_update", "subscribed",
    "buy", "sell", "new", "partially_filled", "filled", "canceled", "rejected", "expired",
    "long", "short", "cross", "isolated",
};
static_assert(sizeof(kWordTexts) / sizeof(kWordTexts[0]) == static_cast<unsigned>(Word::count_));

// Borrowed; kept for the process's life. Null with an error pending only
// when the interpreter cannot allocate.
PyObject* word(Word w) {
    static PyObject* cache[static_cast<unsigned>(Word::count_)] = {};
    PyObject*& slot = cache[static_cast<unsigned>(w)];
    if (slot == nullptr) slot = PyUnicode_InternFromString(kWordTexts[static_cast<unsigned>(w)]);
    return slot;
}

// A new reference to a fixed word (for values).
PyObject* word_value(Word w) {
    PyObject* s = word(w);
    Py_XINCREF(s);
    return s;
}

Word side_word(tolvan::Side s) { return s == tolvan::Side::Buy ? Word::buy : Word::sell; }

Word status_word(tolvan::OrderStatus s) {
    switch (s) {
        case tolvan::OrderStatus::New: return Word::new_;
        case tolvan::OrderStatus::PartiallyFilled: return Word::partially_filled;
        case tolvan::OrderStatus::Filled: return Word::filled;
        case tolvan::OrderStatus::Canceled: return Word::canceled;
        case tolvan::OrderStatus::Rejected: return Word::rejected;
        case tolvan::OrderStatus::Expired: return Word::expired;
    }
    throw tolvan::BrokenInvariant("order status outside its variants");
}

PyObject* symbol_str(const tolvan::Symbol& s) { return make_str(s.to_string()).release(); }

PyObject* optional_decimal(const std::optional<tolvan::Decimal>& d) {
    if (!d) Py_RETURN_NONE;
    return decimal_to_float(*d);
}

// The key lists of the result dicts, in their order.
constexpr Word kOrderKeys[] = {Word::id,       Word::client_order_id, Word::symbol,
                               Word::side,     Word::status,          Word::quantity,
                               Word::filled_quantity, Word::price,     Word::average_price};
constexpr Word kTickerKeys[] = {Word::symbol, Word::last, Word::bid, Word::ask, Word::volume, Word::timestamp};
constexpr Word kLevelKeys[] = {Word::price, Word::quantity};
constexpr Word kBookKeys[] = {Word::symbol, Word::last_update_id, Word::bids, Word::asks};
constexpr Word kKlineKeys[] = {Word::open, Word::high, Word::low, Word::close, Word::volume, Word::timestamp};
constexpr Word kPositionKeys[] = {Word::symbol,     Word::side,     Word::quantity,       Word::entry_price,
                                  Word::mark_price, Word::leverage, Word::unrealized_pnl, Word::margin_mode};
constexpr Word kTradeEventKeys[] = {Word::type, Word::symbol, Word::price, Word::quantity, Word::side, Word::timestamp};
constexpr Word kTickerEventKeys[] = {Word::type, Word::symbol, Word::last};
constexpr Word kOrderEventKeys[] = {Word::type, Word::order};
constexpr Word kBalanceEventKeys[] = {Word::type, Word::balances};
constexpr Word kSubscribedEventKeys[] = {Word::type, Word::channel};
constexpr Word kTextEventKeys[] = {Word::type};
constexpr Word kErrorLegKeys[] = {Word::error};

struct Shape {
    const Word* keys;
    std::size_t count;
    template <std::size_t N>
    constexpr Shape(const Word (&list)[N]) : keys(list), count(N) {}
};

enum class ShapeId : unsigned {
    order, ticker, level, book, kline, position,
    trade_event, ticker_event, order_event, balance_event, subscribed_event, text_event, error_leg,
    count_
};
constexpr Shape kShapes[] = {
    kOrderKeys, kTickerKeys, kLevelKeys, kBookKeys, kKlineKeys, kPositionKeys,
    kTradeEventKeys, kTickerEventKeys, kOrderEventKeys, kBalanceEventKeys, kSubscribedEventKeys, kTextEventKeys,
    kErrorLegKeys,
};
static_assert(sizeof(kShapes) / sizeof(kShapes[0]) == static_cast<unsigned>(ShapeId::count_));

// A dict holding the shape's keys in order (values None), made once. Copying
// it and replacing the values is much cheaper than growing a dict key by key.
PyObject* template_of(ShapeId id) {
    static PyObject* cache[static_cast<unsigned>(ShapeId::count_)] = {};
    PyObject*& slot = cache[static_cast<unsigned>(id)];
    if (slot != nullptr) return slot;
    const Shape& shape = kShapes[static_cast<unsigned>(id)];
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (std::size_t i = 0; i < shape.count; ++i) {
        PyObject* key = word(shape.keys[i]);
        if (key == nullptr || PyDict_SetItem(dict.get(), key, Py_None) < 0) return nullptr;
    }
    slot = dict.release();
    return slot;
}

// Fills one dict of a shape with its values in key order; the first failure
// sticks and the partial dict is released.
class DictBuilder {
public:
    explicit DictBuilder(ShapeId id) : shape_(kShapes[static_cast<unsigned>(id)]) {
        PyObject* model = template_of(id);
        if (model != nullptr) dict_ = Ref(PyDict_Copy(model));
    }
    // Takes over `value` (a new reference or null) for the next key.
    DictBuilder& add(PyObject* value) {
        Ref owned(value);
        const std::size_t index = next_++;
        if (!dict_) return *this;
        if (!owned || PyDict_SetItem(dict_.get(), word(shape_.keys[index]), owned.get()) < 0) dict_ = Ref();
        return *this;
    }
    PyObject* finish() {
        if (next_ != shape_.count) throw tolvan::BrokenInvariant("a result dict was given the wrong number of values");
        return dict_.release();
    }

private:
    const Shape& shape_;
    Ref dict_;
    std::size_t next_ = 0;
};

}  // namespace

PyObject* order_to_dict(const tolvan::Order& o) {
    PyObject* client_id = nullptr;
    if (o.client_order_id) {
        client_id = make_str(*o.client_order_id).release();
    } else {
        client_id = Py_None;
        Py_INCREF(client_id);
    }
    return DictBuilder(ShapeId::order)
        .add(make_str(o.id).release())
        .add(client_id)
        .add(symbol_str(o.symbol))
        .add(word_value(side_word(o.side)))
        .add(word_value(status_word(o.status)))
        .add(decimal_to_float(o.quantity))
        .add(decimal_to_float(o.filled_quantity))
        .add(optional_decimal(o.price))
        .add(optional_decimal(o.average_price))
        .finish();
}

PyObject* ticker_to_dict(const tolvan::Ticker& t) {
    return DictBuilder(ShapeId::ticker)
        .add(symbol_str(t.symbol))
        .add(decimal_to_float(t.last))
        .add(decimal_to_float(t.bid))
        .add(decimal_to_float(t.ask))
        .add(decimal_to_float(t.volume))
        .add(PyLong_FromLongLong(t.timestamp))
        .finish();
}

PyObject* book_level_to_dict(const tolvan::BookLevel& l) {
    return DictBuilder(ShapeId::level)
        .add(decimal_to_float(l.price))
        .add(decimal_to_float(l.quantity))
        .finish();
}

PyObject* order_book_to_dict(const tolvan::OrderBookSnapshot& b) {
    return DictBuilder(ShapeId::book)
        .add(symbol_str(b.symbol))
        .add(PyLong_FromUnsignedLongLong(b.last_update_id))
        .add(list_of(b.bids, book_level_to_dict))
        .add(list_of(b.asks, book_level_to_dict))
        .finish();
}

PyObject* kline_to_dict(const tolvan::Candle& c) {
    return DictBuilder(ShapeId::kline)
        .add(PyFloat_FromDouble(c.open()))
        .add(PyFloat_FromDouble(c.high()))
        .add(PyFloat_FromDouble(c.low()))
        .add(PyFloat_FromDouble(c.close()))
        .add(PyFloat_FromDouble(c.volume()))
        .add(PyLong_FromLongLong(c.timestamp()))
        .finish();
}

PyObject* position_to_dict(const tolvan::Position& p) {
    return DictBuilder(ShapeId::position)
        .add(symbol_str(p.symbol))
        .add(word_value(p.side == tolvan::PositionSide::Long ? Word::long_ : Word::short_))
        .add(decimal_to_float(p.quantity))
        .add(decimal_to_float(p.entry_price))
        .add(decimal_to_float(p.mark_price))
        .add(decimal_to_float(p.leverage))
        .add(decimal_to_float(p.unrealized_pnl))
        .add(word_value(p.margin_mode == tolvan::MarginMode::Cross ? Word::cross : Word::isolated))
        .finish();
}

PyObject* balances_to_dict(const std::vector<tolvan::Balance>& rows) {
    // A later row of the same asset wins; the dict follows the map's order.
    std::unordered_map<std::string_view, double> free_by_asset;
    free_by_asset.reserve(rows.size());
    for (const auto& row : rows) free_by_asset.insert_or_assign(row.asset, row.free.to_double());
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [asset, amount] : free_by_asset) {
        Ref key = make_str(asset);
        Ref value(PyFloat_FromDouble(amount));
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* event_to_dict(const tolvan::Event& event) {
    if (const auto* t = std::get_if<tolvan::TradePrint>(&event)) {
        return DictBuilder(ShapeId::trade_event)
            .add(word_value(Word::trade))
            .add(symbol_str(t->symbol))
            .add(decimal_to_float(t->price))
            .add(decimal_to_float(t->quantity))
            .add(word_value(side_word(t->aggressor)))
            .add(PyLong_FromLongLong(t->timestamp))
            .finish();
    }
    if (const auto* t = std::get_if<tolvan::Ticker>(&event)) {
        return DictBuilder(ShapeId::ticker_event)
            .add(word_value(Word::ticker))
            .add(symbol_str(t->symbol))
            .add(decimal_to_float(t->last))
            .finish();
    }
    if (const auto* o = std::get_if<tolvan::Order>(&event)) {
        return DictBuilder(ShapeId::order_event)
            .add(word_value(Word::order_update))
            .add(order_to_dict(*o))
            .finish();
    }
    if (const auto* rows = std::get_if<std::vector<tolvan::Balance>>(&event)) {
        return DictBuilder(ShapeId::balance_event)
            .add(word_value(Word::balance_update))
            .add(balances_to_dict(*rows))
            .finish();
    }
    if (const auto* s = std::get_if<tolvan::Subscribed>(&event)) {
        return DictBuilder(ShapeId::subscribed_event)
            .add(word_value(Word::subscribed))
            .add(make_str(s->channel).release())
            .finish();
    }
    // Book events, connection changes and derivatives ticks go out as their text form.
    return DictBuilder(ShapeId::text_event).add(make_str(tolvan::to_text(event)).release()).finish();
}

PyObject* batch_leg_to_dict(const tolvan::BatchLeg& leg) {
    if (leg) return order_to_dict(*leg);
    return DictBuilder(ShapeId::error_leg).add(make_str(leg.error().to_string()).release()).finish();
}

PyObject* result_to_python(const tolvan::Result<void>& result) {
    if (!result) {
        raise_exchange_error(result.error());
        return nullptr;
    }
    Py_RETURN_NONE;
}

}  // namespace tolvan_py
