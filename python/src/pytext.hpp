// Texts across the boundary: C++ UTF-8 to str and back, and type names for
// refusal messages.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "ref.hpp"

namespace tolvan_py {

// A new str from UTF-8; malformed bytes (a venue's text) become U+FFFD
// instead of failing the whole result.
Ref make_str(std::string_view text);

// The UTF-8 text of a str (or str subclass). False with the interpreter's
// error pending for a str it cannot encode (lone surrogates).
bool utf8_of(PyObject* str, std::string& out);

// The `__name__` of the object's type, as refusal texts show it.
std::string type_name(PyObject* obj);

// The type's `__module__` and `__qualname__` equal the given texts.
bool type_is(PyTypeObject* type, std::string_view module, std::string_view name);

}  // namespace tolvan_py
