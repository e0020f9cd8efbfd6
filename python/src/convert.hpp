// Argument conversions: every Python value a method receives becomes a core
// value here, strictly; what is not accepted is refused with a fixed text.
//
// Each conversion writes its result and returns true, or returns false with a
// Python exception pending. Conversions used for optional parameters take a
// null object as "omitted".
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classes.hpp"
#include "decimal.hpp"
#include "model.hpp"

namespace tolvan_py {

bool extract_text(PyObject* obj, std::string& out);
// None or omitted: absent.
bool extract_optional_text(PyObject* obj, std::optional<std::string>& out);

// int, float, str or decimal.Decimal (not bool) as an exact decimal.
bool extract_decimal(PyObject* obj, tolvan::Decimal& out);
// None or omitted: absent.
bool extract_optional_decimal(PyObject* obj, std::optional<tolvan::Decimal>& out);

// Anything the interpreter turns into a float.
bool extract_float(PyObject* obj, double& out);
// None or omitted: absent.
bool extract_optional_float(PyObject* obj, std::optional<double>& out);

// An int (or __index__) within 0..4294967295.
bool extract_count(PyObject* obj, std::uint32_t& out);

// Exactly True or False (numpy's bool scalars through their truth value).
bool extract_flag(PyObject* obj, bool& out);

// Instances of the module's value classes, held for the call's length.
bool extract_order_request(PyObject* obj, Held<tolvan::OrderRequest>& out);
bool extract_credentials(PyObject* obj, Held<tolvan::Credentials>& out);

// Sequences other than str.
bool extract_request_list(PyObject* obj, std::vector<Held<tolvan::OrderRequest>>& out);
bool extract_order_id_list(PyObject* obj, std::vector<std::string>& out);
bool extract_tape(PyObject* obj, std::vector<double>& out);

// A dict of asset text to float, in the dict's order.
using BalanceSeed = std::vector<std::pair<std::string, double>>;
bool extract_balances(PyObject* obj, BalanceSeed& out);

// Checks run on texts after all arguments are converted (no argument note).
// (Option texts such as the margin mode are parsed by connect_options.hpp in
// the core, whose refusal texts go out through value_error_from_string.)
bool parse_market(std::string_view text, tolvan::Symbol& out);

// ValueError "{} is not a finite number" for NaN, the infinities and
// magnitudes beyond the decimal's range.
bool float_to_decimal(double value, tolvan::Decimal& out);

// The decimal as a Python float (never fails to convert; null only when the
// interpreter cannot allocate).
inline PyObject* decimal_to_float(const tolvan::Decimal& d) { return PyFloat_FromDouble(d.to_double()); }

}  // namespace tolvan_py
