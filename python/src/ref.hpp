// Owned and borrowed Python references. Every reference the module keeps in a
// C++ variable lives in one of these, so no path leaks it or drops it twice.
#pragma once

#include <Python.h>

#include <utility>

namespace tolvan_py {

// A strong reference, given back when the wrapper goes.
class Ref {
public:
    Ref() = default;
    // Takes over a new reference (which may be null after a failed call).
    explicit Ref(PyObject* owned) noexcept : p_(owned) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            PyObject* old = std::exchange(p_, std::exchange(other.p_, nullptr));
            Py_XDECREF(old);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    // Adds a strong reference to an object the caller only borrows.
    static Ref borrow(PyObject* borrowed) noexcept {
        Py_XINCREF(borrowed);
        return Ref(borrowed);
    }

    PyObject* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Hands the reference to the caller (a return value or a stealing call).
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }

private:
    PyObject* p_ = nullptr;
};

// A reference someone else keeps alive for as long as this view is used
// (the call's argument tuple, a dict during a walk).
class Borrowed {
public:
    Borrowed() = default;
    explicit Borrowed(PyObject* p) noexcept : p_(p) {}
    PyObject* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

}  // namespace tolvan_py
