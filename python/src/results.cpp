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

// Fills one dict in key order; the first failure sticks and the partial dict
// is released.
class DictBuilder {
public:
    DictBuilder() : dict_(PyDict_New()) {}
    // Takes over `value` (a new reference or null).
    DictBuilder& set(Word key, PyObject* value) {
        Ref owned(value);
        if (!dict_) return *this;
        PyObject* k = word(key);
        if (!owned || k == nullptr || PyDict_SetItem(dict_.get(), k, owned.get()) < 0) dict_ = Ref();
        return *this;
    }
    PyObject* finish() { return dict_.release(); }

private:
    Ref dict_;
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
    return DictBuilder()
        .set(Word::id, make_str(o.id).release())
        .set(Word::client_order_id, client_id)
        .set(Word::symbol, symbol_str(o.symbol))
        .set(Word::side, word_value(side_word(o.side)))
        .set(Word::status, word_value(status_word(o.status)))
        .set(Word::quantity, decimal_to_float(o.quantity))
        .set(Word::filled_quantity, decimal_to_float(o.filled_quantity))
        .set(Word::price, optional_decimal(o.price))
        .set(Word::average_price, optional_decimal(o.average_price))
        .finish();
}

PyObject* ticker_to_dict(const tolvan::Ticker& t) {
    return DictBuilder()
        .set(Word::symbol, symbol_str(t.symbol))
        .set(Word::last, decimal_to_float(t.last))
        .set(Word::bid, decimal_to_float(t.bid))
        .set(Word::ask, decimal_to_float(t.ask))
        .set(Word::volume, decimal_to_float(t.volume))
        .set(Word::timestamp, PyLong_FromLongLong(t.timestamp))
        .finish();
}

PyObject* book_level_to_dict(const tolvan::BookLevel& l) {
    return DictBuilder()
        .set(Word::price, decimal_to_float(l.price))
        .set(Word::quantity, decimal_to_float(l.quantity))
        .finish();
}

PyObject* order_book_to_dict(const tolvan::OrderBookSnapshot& b) {
    return DictBuilder()
        .set(Word::symbol, symbol_str(b.symbol))
        .set(Word::last_update_id, PyLong_FromUnsignedLongLong(b.last_update_id))
        .set(Word::bids, list_of(b.bids, book_level_to_dict))
        .set(Word::asks, list_of(b.asks, book_level_to_dict))
        .finish();
}

PyObject* kline_to_dict(const tolvan::Candle& c) {
    return DictBuilder()
        .set(Word::open, PyFloat_FromDouble(c.open()))
        .set(Word::high, PyFloat_FromDouble(c.high()))
        .set(Word::low, PyFloat_FromDouble(c.low()))
        .set(Word::close, PyFloat_FromDouble(c.close()))
        .set(Word::volume, PyFloat_FromDouble(c.volume()))
        .set(Word::timestamp, PyLong_FromLongLong(c.timestamp()))
        .finish();
}

PyObject* position_to_dict(const tolvan::Position& p) {
    return DictBuilder()
        .set(Word::symbol, symbol_str(p.symbol))
        .set(Word::side, word_value(p.side == tolvan::PositionSide::Long ? Word::long_ : Word::short_))
        .set(Word::quantity, decimal_to_float(p.quantity))
        .set(Word::entry_price, decimal_to_float(p.entry_price))
        .set(Word::mark_price, decimal_to_float(p.mark_price))
        .set(Word::leverage, decimal_to_float(p.leverage))
        .set(Word::unrealized_pnl, decimal_to_float(p.unrealized_pnl))
        .set(Word::margin_mode,
             word_value(p.margin_mode == tolvan::MarginMode::Cross ? Word::cross : Word::isolated))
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
        return DictBuilder()
            .set(Word::type, word_value(Word::trade))
            .set(Word::symbol, symbol_str(t->symbol))
            .set(Word::price, decimal_to_float(t->price))
            .set(Word::quantity, decimal_to_float(t->quantity))
            .set(Word::side, word_value(side_word(t->aggressor)))
            .set(Word::timestamp, PyLong_FromLongLong(t->timestamp))
            .finish();
    }
    if (const auto* t = std::get_if<tolvan::Ticker>(&event)) {
        return DictBuilder()
            .set(Word::type, word_value(Word::ticker))
            .set(Word::symbol, symbol_str(t->symbol))
            .set(Word::last, decimal_to_float(t->last))
            .finish();
    }
    if (const auto* o = std::get_if<tolvan::Order>(&event)) {
        return DictBuilder()
            .set(Word::type, word_value(Word::order_update))
            .set(Word::order, order_to_dict(*o))
            .finish();
    }
    if (const auto* rows = std::get_if<std::vector<tolvan::Balance>>(&event)) {
        return DictBuilder()
            .set(Word::type, word_value(Word::balance_update))
            .set(Word::balances, balances_to_dict(*rows))
            .finish();
    }
    if (const auto* s = std::get_if<tolvan::Subscribed>(&event)) {
        return DictBuilder()
            .set(Word::type, word_value(Word::subscribed))
            .set(Word::channel, make_str(s->channel).release())
            .finish();
    }
    // Book events, connection changes and derivatives ticks go out as their text form.
    return DictBuilder().set(Word::type, make_str(tolvan::to_text(event)).release()).finish();
}

PyObject* batch_leg_to_dict(const tolvan::BatchLeg& leg) {
    if (leg) return order_to_dict(*leg);
    return DictBuilder().set(Word::error, make_str(leg.error().to_string()).release()).finish();
}

PyObject* result_to_python(const tolvan::Result<void>& result) {
    if (!result) {
        raise_exchange_error(result.error());
        return nullptr;
    }
    Py_RETURN_NONE;
}

}  // namespace tolvan_py
