// Core records as Python values: fresh dicts, lists, floats, ints and strs.
// Every result a backend returns crosses into Python through these.
// Each returns a new reference, or null with the interpreter's error pending.
#pragma once

#include <Python.h>

#include <vector>

#include "interfaces.hpp"
#include "errors.hpp"

namespace tolvan_py {

PyObject* order_to_dict(const tolvan::Order& order);
// order_to_dict for the order a placement returns. Its update event usually
// follows in the next poll: that event's dict is then a copy of this one
// instead of being built again.
PyObject* placed_order_to_dict(const tolvan::Order& order);
PyObject* ticker_to_dict(const tolvan::Ticker& ticker);
PyObject* order_book_to_dict(const tolvan::OrderBookSnapshot& book);
PyObject* book_level_to_dict(const tolvan::BookLevel& level);
PyObject* kline_to_dict(const tolvan::Candle& candle);
PyObject* position_to_dict(const tolvan::Position& position);
PyObject* balances_to_dict(const std::vector<tolvan::Balance>& rows);
PyObject* event_to_dict(const tolvan::Event& event);
PyObject* batch_leg_to_dict(const tolvan::BatchLeg& leg);

// A new list with one converted element per record, in order.
template <class T, class Convert>
PyObject* list_of(const std::vector<T>& records, Convert convert) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(records.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < records.size(); ++i) {
        PyObject* item = convert(records[i]);
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return list;
}

// A backend's outcome as the method's result: the error as ValueError, a
// value through `convert`, nothing as None.
template <class T, class Convert>
PyObject* result_to_python(const tolvan::Result<T>& result, Convert convert) {
    if (!result) {
        raise_exchange_error(result.error());
        return nullptr;
    }
    return convert(*result);
}
PyObject* result_to_python(const tolvan::Result<void>& result);

}  // namespace tolvan_py
