#include "errors.hpp"

#include <fmt/format.h>

#include "event.hpp"
#include "pytext.hpp"
#include "ref.hpp"

namespace tolvan_py {
namespace {

void set_with_text(PyObject* type, std::string_view message) {
    Ref text = make_str(message);
    if (!text) return;  // the str's own error (memory) stays pending
    PyErr_SetObject(type, text.get());
}

}  // namespace

PyObject* fatal_exception_type() {
    // Types live until the process ends; so does this class.
    static PyObject* type = nullptr;
    if (type == nullptr) {
        type = PyErr_NewExceptionWithDoc(
            "tolvan_exchange.PanicException",
            "A broken invariant inside the extension module. Derived from BaseException,\n"
            "so `except Exception` does not catch it.",
            PyExc_BaseException, nullptr);
    }
    return type;
}

void raise_fatal(std::string_view message) {
    PyObject* type = fatal_exception_type();
    if (type == nullptr) return;
    set_with_text(type, message);
}

void value_error_from_string(const std::string& message) { set_with_text(PyExc_ValueError, message); }

void value_error_from_str(const char* message) { set_with_text(PyExc_ValueError, message); }

void decimal_not_finite_error(std::string_view text) {
    value_error_from_string(fmt::format("{} is not a finite decimal", tolvan::quoted(text)));
}

void raise_exchange_error(const tolvan::ExchangeError& error) { value_error_from_string(error.to_string()); }

void raise_not_instance(PyObject* obj, const char* expected) {
    set_with_text(PyExc_TypeError,
                  fmt::format("'{}' object is not an instance of '{}'", type_name(obj), expected));
}

void add_argument_note(const char* parameter) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return;
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr && PyObject_HasAttrString(value, "add_note")) {
        Ref note = make_str(fmt::format("while processing '{}'", parameter));
        Ref outcome(note ? PyObject_CallMethod(value, "add_note", "O", note.get()) : nullptr);
        // A note that cannot be attached must not replace the real error.
        if (!outcome) PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
}

}  // namespace tolvan_py
