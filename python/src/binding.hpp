// Methods: parameter lists, binding of positional and keyword arguments with
// the interpreter's wording, and the trampolines that run every method body
// (thread check, borrow, C++ exception guard).
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>

#include "classes.hpp"
#include "errors.hpp"

namespace tolvan_py {

struct Param {
    const char* name;
    bool required;  // parameters with a default come after the required ones
};

inline constexpr std::size_t kMaxParams = 8;

// A method's parameter list; `function` is the name refusals show, "{}.{}()".
struct Signature {
    const char* function;
    const Param* params;
    std::size_t count;
    std::size_t required;

    template <std::size_t N>
    consteval Signature(const char* function_name, const Param (&list)[N])
        : function(function_name), params(list), count(N), required(0) {
        static_assert(N <= kMaxParams);
        while (required < N && list[required].required) ++required;
    }
};

// The arguments of one call, bound to their parameters. Objects are borrowed
// from the call's tuple and dict, which outlive the call.
class Args {
public:
    explicit Args(const Signature& signature) : sig_(signature) {}

    // False with the binding TypeError pending.
    bool bind(PyObject* args, PyObject* kwargs);

    // The argument, or null when it was omitted.
    PyObject* operator[](std::size_t i) const { return objs_[i]; }

    // Converts argument i; a refusal gets the note naming the parameter.
    // Optional conversions receive null for an omitted argument.
    template <class T>
    bool get(std::size_t i, bool (*convert)(PyObject*, T&), T& out) const {
        if (convert(objs_[i], out)) return true;
        add_argument_note(sig_.params[i].name);
        return false;
    }
    // As get, with `fallback` for an omitted argument.
    template <class T, class D>
    bool get_or(std::size_t i, bool (*convert)(PyObject*, T&), T& out, D fallback) const {
        if (objs_[i] == nullptr) {
            out = fallback;
            return true;
        }
        return get(i, convert, out);
    }

private:
    const Signature& sig_;
    std::array<PyObject*, kMaxParams> objs_{};
};

// Method bodies return a new reference, or null with a Python error pending.
// A broken invariant is thrown as tolvan::BrokenInvariant and ends up as the
// fatal-failure exception.

// A static method: Body(Args&).
template <const Signature& Sig, auto Body>
PyObject* static_method(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Args bound(Sig);
        if (!bound.bind(args, kwargs)) return nullptr;
        return Body(bound);
    });
}

// An instance method with parameters: Body(T&, Args&).
template <class T, ClassId Id, Use U, const Signature& Sig, auto Body>
PyObject* instance_method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Args bound(Sig);
        if (!bound.bind(args, kwargs)) return nullptr;
        auto& inst = instance_of<T>(self);
        if (!check_thread(Id, inst.owner_thread)) return nullptr;
        UseGuard use(inst.borrow, U);
        if (!use) return nullptr;
        return Body(inst.value, bound);
    });
}

// An instance method without parameters (the interpreter refuses arguments): Body(T&).
template <class T, ClassId Id, Use U, auto Body>
PyObject* noargs_method(PyObject* self, PyObject*) noexcept {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        auto& inst = instance_of<T>(self);
        if (!check_thread(Id, inst.owner_thread)) return nullptr;
        UseGuard use(inst.borrow, U);
        if (!use) return nullptr;
        return Body(inst.value);
    });
}

// Method table entries (the function pointer casts are what the
// interpreter's calling conventions expect).
template <class F>
inline PyCFunction as_cfunction(F* fn) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}
template <const Signature& Sig, auto Body>
inline PyMethodDef static_def(const char* name, const char* doc) {
    return {name, as_cfunction(&static_method<Sig, Body>), METH_VARARGS | METH_KEYWORDS | METH_STATIC, doc};
}
template <class T, ClassId Id, Use U, const Signature& Sig, auto Body>
inline PyMethodDef method_def(const char* name, const char* doc) {
    return {name, as_cfunction(&instance_method<T, Id, U, Sig, Body>), METH_VARARGS | METH_KEYWORDS, doc};
}
template <class T, ClassId Id, Use U, auto Body>
inline PyMethodDef noargs_def(const char* name, const char* doc) {
    return {name, as_cfunction(&noargs_method<T, Id, U, Body>), METH_NOARGS, doc};
}
inline constexpr PyMethodDef kEndOfMethods{nullptr, nullptr, 0, nullptr};

}  // namespace tolvan_py
