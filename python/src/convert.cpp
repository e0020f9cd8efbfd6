#include "convert.hpp"

#include <fmt/format.h>

#include <climits>

#include "errors.hpp"
#include "event.hpp"
#include "pytext.hpp"

namespace tolvan_py {
namespace {

using tolvan::Decimal;

// A str is a sequence of characters, never what a caller means by a list.
constexpr const char* kStrIsNotAList = "a str cannot be taken as a list; pass a list or tuple";

// decimal.Decimal is recognised by name, so the module never imports
// `decimal` itself; the type found is kept to skip the lookup next time.
bool is_decimal_type(PyTypeObject* type) {
    static PyObject* known = nullptr;
    if (known == reinterpret_cast<PyObject*>(type)) return true;
    if (!type_is(type, "decimal", "Decimal")) return false;
    if (known == nullptr) known = Ref::borrow(reinterpret_cast<PyObject*>(type)).release();
    return true;
}

bool parse_decimal_text(std::string_view text, Decimal& out) {
    auto parsed = Decimal::parse_any(text);
    if (!parsed) return false;
    out = *parsed;
    return true;
}

enum class IntOutcome { Done, Failed, BeyondInt128 };

// An int (or __index__ object) within the signed 128-bit range becomes a
// decimal with scale 0 when its magnitude fits the 96-bit coefficient. The
// limited API has no 128-bit conversion, so larger values are split into
// 64-bit halves with Python arithmetic.
IntOutcome int_to_decimal(PyObject* obj, Decimal& out) {
    Ref index = PyLong_Check(obj) ? Ref::borrow(obj) : Ref(PyNumber_Index(obj));
    if (!index) return IntOutcome::Failed;
    int overflow = 0;
    const long long small = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (small == -1 && PyErr_Occurred()) return IntOutcome::Failed;
    if (overflow == 0) {
        out = Decimal::from_i64(small);
        return IntOutcome::Done;
    }
    const bool negative = overflow < 0;
    Ref magnitude(PyNumber_Absolute(index.get()));
    Ref shift(PyLong_FromLong(64));
    Ref mask(PyLong_FromUnsignedLongLong(ULLONG_MAX));
    if (!magnitude || !shift || !mask) return IntOutcome::Failed;
    Ref high_obj(PyNumber_Rshift(magnitude.get(), shift.get()));
    Ref low_obj(PyNumber_And(magnitude.get(), mask.get()));
    if (!high_obj || !low_obj) return IntOutcome::Failed;
    const unsigned long long high = PyLong_AsUnsignedLongLong(high_obj.get());
    if (high == ULLONG_MAX && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return IntOutcome::Failed;
        PyErr_Clear();  // magnitude of 2^128 or more
        return IntOutcome::BeyondInt128;
    }
    const unsigned long long low = PyLong_AsUnsignedLongLong(low_obj.get());
    if (low == ULLONG_MAX && PyErr_Occurred()) return IntOutcome::Failed;
    if (high < (1ULL << 32)) {
        const auto coefficient = (static_cast<unsigned __int128>(high) << 64) | low;
        out = *Decimal::from_parts(coefficient, 0, negative);
        return IntOutcome::Done;
    }
    const bool in_int128 = high < (1ULL << 63) || (negative && high == (1ULL << 63) && low == 0);
    if (!in_int128) return IntOutcome::BeyondInt128;
    Ref digits(PyObject_Str(index.get()));
    std::string text;
    if (!digits || !utf8_of(digits.get(), text)) return IntOutcome::Failed;
    value_error_from_string(fmt::format("{} does not fit a decimal", text));
    return IntOutcome::Failed;
}

template <class T, class Convert>
bool extract_sequence(PyObject* seq, std::vector<T>& out, Convert convert) {
    if (PyUnicode_Check(seq)) {
        PyErr_SetString(PyExc_TypeError, kStrIsNotAList);
        return false;
    }
    if (!PySequence_Check(seq)) {
        raise_not_instance(seq, "Sequence");
        return false;
    }
    std::vector<T> items;
    const Py_ssize_t length = PySequence_Size(seq);
    if (length < 0) {
        PyErr_Clear();  // an unknown length only costs the reservation
    } else {
        items.reserve(static_cast<std::size_t>(length));
    }
    Ref iterator(PyObject_GetIter(seq));
    if (!iterator) return false;
    while (Ref item = Ref(PyIter_Next(iterator.get()))) {
        T value{};
        if (!convert(item.get(), value)) return false;
        items.push_back(std::move(value));
    }
    if (PyErr_Occurred()) return false;
    out = std::move(items);
    return true;
}

}  // namespace

bool extract_text(PyObject* obj, std::string& out) {
    if (!PyUnicode_Check(obj)) {
        raise_not_instance(obj, "str");
        return false;
    }
    return utf8_of(obj, out);
}

bool extract_optional_text(PyObject* obj, std::optional<std::string>& out) {
    if (obj == nullptr || obj == Py_None) {
        out.reset();
        return true;
    }
    std::string text;
    if (!extract_text(obj, text)) return false;
    out = std::move(text);
    return true;
}

bool extract_decimal(PyObject* obj, Decimal& out) {
    if (PyBool_Check(obj)) {
        value_error_from_str("expected a number, not a bool");
        return false;
    }
    if (PyFloat_Check(obj)) return float_to_decimal(PyFloat_AsDouble(obj), out);
    if (PyUnicode_Check(obj)) {
        std::string text;
        if (!utf8_of(obj, text)) return false;
        if (parse_decimal_text(text, out)) return true;
        value_error_from_string(fmt::format("{} is not a decimal number", tolvan::quoted(text)));
        return false;
    }
    if (PyIndex_Check(obj)) {
        switch (int_to_decimal(obj, out)) {
            case IntOutcome::Done: return true;
            case IntOutcome::Failed: return false;
            case IntOutcome::BeyondInt128: break;  // taken as a float below
        }
    } else if (is_decimal_type(Py_TYPE(obj))) {
        Ref str(PyObject_Str(obj));
        std::string text;
        if (!str || !utf8_of(str.get(), text)) return false;
        if (parse_decimal_text(text, out)) return true;
        decimal_not_finite_error(text);
        return false;
    }
    const double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) {
        // No float form at all (or an int too large for one): not a number
        // this conversion takes. Other errors (raised by __float__) pass.
        if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            value_error_from_str("expected a float, int, str or decimal.Decimal");
        }
        return false;
    }
    return float_to_decimal(value, out);
}

bool extract_optional_decimal(PyObject* obj, std::optional<Decimal>& out) {
    if (obj == nullptr || obj == Py_None) {
        out.reset();
        return true;
    }
    Decimal value;
    if (!extract_decimal(obj, value)) return false;
    out = value;
    return true;
}

bool extract_float(PyObject* obj, double& out) {
    const double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) return false;
    out = value;
    return true;
}

bool extract_optional_float(PyObject* obj, std::optional<double>& out) {
    if (obj == nullptr || obj == Py_None) {
        out.reset();
        return true;
    }
    double value = 0;
    if (!extract_float(obj, value)) return false;
    out = value;
    return true;
}

bool extract_count(PyObject* obj, std::uint32_t& out) {
    // Through __index__ only: a float must not pass as a count.
    Ref index = PyLong_Check(obj) ? Ref::borrow(obj) : Ref(PyNumber_Index(obj));
    if (!index) return false;
    const long long value = PyLong_AsLongLong(index.get());
    if (value == -1 && PyErr_Occurred()) return false;
    if (value < 0 || value > static_cast<long long>(UINT32_MAX)) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = static_cast<std::uint32_t>(value);
    return true;
}

bool extract_flag(PyObject* obj, bool& out) {
    if (PyBool_Check(obj)) {
        out = obj == Py_True;
        return true;
    }
    PyTypeObject* type = Py_TYPE(obj);
    if (type_is(type, "numpy", "bool_") || type_is(type, "numpy", "bool")) {
        const int truth = PyObject_IsTrue(obj);
        if (truth < 0) return false;
        out = truth == 1;
        return true;
    }
    raise_not_instance(obj, "bool");
    return false;
}

bool extract_order_request(PyObject* obj, Held<tolvan::OrderRequest>& out) {
    return out.acquire(obj, ClassId::OrderRequest, "OrderRequest");
}

bool extract_credentials(PyObject* obj, Held<tolvan::Credentials>& out) {
    return out.acquire(obj, ClassId::Credentials, "Credentials");
}

bool extract_request_list(PyObject* obj, std::vector<Held<tolvan::OrderRequest>>& out) {
    return extract_sequence(obj, out, extract_order_request);
}

bool extract_order_id_list(PyObject* obj, std::vector<std::string>& out) {
    return extract_sequence(obj, out, extract_text);
}

bool extract_tape(PyObject* obj, std::vector<double>& out) { return extract_sequence(obj, out, extract_float); }

bool extract_balances(PyObject* obj, BalanceSeed& out) {
    if (!PyDict_Check(obj)) {
        raise_not_instance(obj, "dict");
        return false;
    }
    const Py_ssize_t size = PyDict_Size(obj);
    BalanceSeed seed;
    seed.reserve(static_cast<std::size_t>(size));
    Py_ssize_t pos = 0;
    Py_ssize_t seen = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(obj, &pos, &key, &value)) {
        // A value's __float__ may change the dict and free these.
        Ref held_key = Ref::borrow(key);
        Ref held_value = Ref::borrow(value);
        if (++seen > size) {
            raise_fatal("dictionary keys changed during iteration");
            return false;
        }
        std::string asset;
        double amount = 0;
        if (!extract_text(held_key.get(), asset) || !extract_float(held_value.get(), amount)) return false;
        if (PyDict_Size(obj) != size) {
            raise_fatal("dictionary changed size during iteration");
            return false;
        }
        seed.emplace_back(std::move(asset), amount);
    }
    if (seen != size) {
        raise_fatal("dictionary keys changed during iteration");
        return false;
    }
    out = std::move(seed);
    return true;
}

bool parse_market(std::string_view text, tolvan::Symbol& out) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) {
        value_error_from_string(fmt::format("market must be 'BASE/QUOTE', got {}", tolvan::quoted(text)));
        return false;
    }
    out = tolvan::Symbol::make(text.substr(0, slash), text.substr(slash + 1));
    return true;
}

bool float_to_decimal(double value, Decimal& out) {
    auto converted = Decimal::from_double(value);
    if (!converted) {
        value_error_from_string(fmt::format("{} is not a finite number", tolvan::float_plain_text(value)));
        return false;
    }
    out = *converted;
    return true;
}

}  // namespace tolvan_py
