#include "results.hpp"

#include <array>
#include <string>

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

// Market and asset texts recur in nearly every result: each is made into a
// str once and shared afterwards (a str is immutable, so sharing is not
// observable). A few slots, reused in turn, bound what is kept whatever
// texts pass through. Calls hold the interpreter lock, so one cache serves.
class StrCache {
public:
    // A new reference to the str of `text`, made by `make` on a miss; null
    // with an error pending when making it fails.
    template <class Matches, class Make>
    PyObject* get(Matches matches, Make make) {
        for (Slot& slot : slots_) {
            if (slot.str != nullptr && matches(slot.text)) {
                Py_INCREF(slot.str);
                return slot.str;
            }
        }
        std::string text;
        Ref made = make(text);
        if (!made) return nullptr;
        Slot& slot = slots_[next_];
        next_ = (next_ + 1) % slots_.size();
        Py_XDECREF(slot.str);
        slot.text = std::move(text);
        slot.str = made.get();
        Py_INCREF(slot.str);
        return made.release();
    }

private:
    struct Slot {
        std::string text;
        PyObject* str = nullptr;
    };
    std::array<Slot, 8> slots_;
    std::size_t next_ = 0;
};

PyObject* symbol_str(const tolvan::Symbol& s) {
    static StrCache cache;
    return cache.get(
        [&](const std::string& text) {
            // "BASE/QUOTE" without building it.
            return text.size() == s.base.size() + 1 + s.quote.size() && text.starts_with(s.base) &&
                   text[s.base.size()] == '/' && text.ends_with(s.quote);
        },
        [&](std::string& text) {
            text = s.to_string();
            return make_str(text);
        });
}

PyObject* asset_str(const std::string& asset) {
    static StrCache cache;
    return cache.get([&](const std::string& text) { return text == asset; },
                     [&](std::string& text) {
                         text = asset;
                         return make_str(text);
                     });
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

// A shape's keys, and the value its first key always has (an event's type
// word; count_ for None).
struct Shape {
    const Word* keys;
    std::size_t count;
    Word first_value = Word::count_;
    template <std::size_t N>
    constexpr Shape(const Word (&list)[N], Word first = Word::count_) : keys(list), count(N), first_value(first) {}
};

enum class ShapeId : unsigned {
    order, ticker, level, book, kline, position,
    trade_event, ticker_event, order_event, balance_event, subscribed_event, text_event, error_leg,
    count_
};
constexpr Shape kShapes[] = {
    kOrderKeys, kTickerKeys, kLevelKeys, kBookKeys, kKlineKeys, kPositionKeys,
    {kTradeEventKeys, Word::trade}, {kTickerEventKeys, Word::ticker}, {kOrderEventKeys, Word::order_update},
    {kBalanceEventKeys, Word::balance_update}, {kSubscribedEventKeys, Word::subscribed}, kTextEventKeys,
    kErrorLegKeys,
};
static_assert(sizeof(kShapes) / sizeof(kShapes[0]) == static_cast<unsigned>(ShapeId::count_));

// A dict holding the shape's keys in order (values None, or the fixed first
// value), made once. Copying it and replacing the values is much cheaper than
// growing a dict key by key, and a value the template already holds need not
// be stored at all.
PyObject* template_of(ShapeId id) {
    static PyObject* cache[static_cast<unsigned>(ShapeId::count_)] = {};
    PyObject*& slot = cache[static_cast<unsigned>(id)];
    if (slot != nullptr) return slot;
    const Shape& shape = kShapes[static_cast<unsigned>(id)];
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (std::size_t i = 0; i < shape.count; ++i) {
        PyObject* key = word(shape.keys[i]);
        PyObject* value = i == 0 && shape.first_value != Word::count_ ? word(shape.first_value) : Py_None;
        if (key == nullptr || value == nullptr || PyDict_SetItem(dict.get(), key, value) < 0) return nullptr;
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
    // The next key keeps the template's value (None, or the fixed first value).
    DictBuilder& keep() {
        ++next_;
        return *this;
    }
    // The optional value, or the template's None.
    template <class T, class Convert>
    DictBuilder& add_optional(const std::optional<T>& value, Convert convert) {
        return value ? add(convert(*value)) : keep();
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

PyObject* text_str(const std::string& text) { return make_str(text).release(); }

PyObject* order_to_dict(const tolvan::Order& o) {
    return DictBuilder(ShapeId::order)
        .add(text_str(o.id))
        .add_optional(o.client_order_id, text_str)
        .add(symbol_str(o.symbol))
        .add(word_value(side_word(o.side)))
        .add(word_value(status_word(o.status)))
        .add(decimal_to_float(o.quantity))
        .add(decimal_to_float(o.filled_quantity))
        .add_optional(o.price, decimal_to_float)
        .add_optional(o.average_price, decimal_to_float)
        .finish();
}

namespace {

// Same exported values: the same texts and words, and decimals of the same
// coefficient, scale and sign (so the same floats).
bool same_decimal(const tolvan::Decimal& a, const tolvan::Decimal& b) {
    return a.coefficient() == b.coefficient() && a.scale() == b.scale() &&
           a.is_sign_negative() == b.is_sign_negative();
}
bool same_decimal(const std::optional<tolvan::Decimal>& a, const std::optional<tolvan::Decimal>& b) {
    return a.has_value() == b.has_value() && (!a || same_decimal(*a, *b));
}
bool same_dict(const tolvan::Order& a, const tolvan::Order& b) {
    return a.id == b.id && a.status == b.status && a.client_order_id == b.client_order_id && a.symbol == b.symbol &&
           a.side == b.side && same_decimal(a.quantity, b.quantity) &&
           same_decimal(a.filled_quantity, b.filled_quantity) && same_decimal(a.price, b.price) &&
           same_decimal(a.average_price, b.average_price);
}

// The dict of the last placed order, kept (as a private copy nobody else
// holds) until an update event of an order with the same values takes it.
// Matching on the values makes it right whichever client the event comes
// from; calls hold the interpreter lock, so one slot serves.
class PlacedOrderMemo {
public:
    void keep(const tolvan::Order& order, PyObject* dict) {
        Ref copy(PyDict_Copy(dict));
        if (!copy) {
            PyErr_Clear();  // only a lost shortcut
            return;
        }
        order_ = order;
        dict_ = std::move(copy);
    }
    // The kept dict when it shows this order (handed over once), else null.
    PyObject* take(const tolvan::Order& order) {
        if (!dict_ || !same_dict(order_, order)) return nullptr;
        return dict_.release();
    }

private:
    tolvan::Order order_;
    Ref dict_;
};

PlacedOrderMemo& placed_order_memo() {
    static PlacedOrderMemo* memo = new PlacedOrderMemo();  // never destroyed: it may outlive the interpreter
    return *memo;
}

}  // namespace

PyObject* placed_order_to_dict(const tolvan::Order& order) {
    PyObject* dict = order_to_dict(order);
    if (dict != nullptr) placed_order_memo().keep(order, dict);
    return dict;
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
    // Storing in row order lets a later row of the same asset win; the key
    // order carries no meaning.
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& row : rows) {
        Ref key(asset_str(row.asset));
        Ref value(decimal_to_float(row.free));
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* event_to_dict(const tolvan::Event& event) {
    if (const auto* t = std::get_if<tolvan::TradePrint>(&event)) {
        return DictBuilder(ShapeId::trade_event)
            .keep()
            .add(symbol_str(t->symbol))
            .add(decimal_to_float(t->price))
            .add(decimal_to_float(t->quantity))
            .add(word_value(side_word(t->aggressor)))
            .add(PyLong_FromLongLong(t->timestamp))
            .finish();
    }
    if (const auto* t = std::get_if<tolvan::Ticker>(&event)) {
        return DictBuilder(ShapeId::ticker_event)
            .keep()
            .add(symbol_str(t->symbol))
            .add(decimal_to_float(t->last))
            .finish();
    }
    if (const auto* o = std::get_if<tolvan::Order>(&event)) {
        PyObject* order = placed_order_memo().take(*o);
        return DictBuilder(ShapeId::order_event)
            .keep()
            .add(order != nullptr ? order : order_to_dict(*o))
            .finish();
    }
    if (const auto* rows = std::get_if<std::vector<tolvan::Balance>>(&event)) {
        return DictBuilder(ShapeId::balance_event)
            .keep()
            .add(balances_to_dict(*rows))
            .finish();
    }
    if (const auto* s = std::get_if<tolvan::Subscribed>(&event)) {
        return DictBuilder(ShapeId::subscribed_event)
            .keep()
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
