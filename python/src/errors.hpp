// The one mapping of failures to Python exceptions, and the guard that keeps
// C++ exceptions from crossing into the interpreter.
#pragma once

#include <Python.h>

#include <exception>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tolvan_py {

// The exception class for broken invariants: derived from BaseException so
// that `except Exception` does not swallow it. Made once per process;
// borrowed; null (with an error pending) only when it cannot be made.
PyObject* fatal_exception_type();

// Sets the fatal-failure exception with the message.
void raise_fatal(std::string_view message);

// ValueError whose single argument is the message.
void value_error_from_string(const std::string& message);
void value_error_from_str(const char* message);
// "{} is not a finite decimal" with the text in quoted form.
void decimal_not_finite_error(std::string_view text);
// An ExchangeError reaches Python as ValueError with its text.
void raise_exchange_error(const tolvan::ExchangeError& error);

// TypeError "'{}' object is not an instance of '{}'".
void raise_not_instance(PyObject* obj, const char* expected);

// Attaches "while processing '{}'" to the pending exception where the
// interpreter has exception notes (3.11 on); elsewhere it goes out as it is.
void add_argument_note(const char* parameter);

// Runs one entry point. A C++ exception (a broken invariant, or anything the
// standard library throws) ends the call with the fatal-failure exception.
template <class R, class F>
R guarded(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (const tolvan::BrokenInvariant& e) {
        raise_fatal(e.what());
    } catch (const std::exception& e) {
        raise_fatal(e.what());
    } catch (...) {
        raise_fatal("unknown C++ exception");
    }
    return failure;
}

}  // namespace tolvan_py
