#include "support/interpreter.hpp"

#include <gtest/gtest.h>

#include <Python.h>

#include "pytext.hpp"
#include "ref.hpp"

namespace tolvan_py {
namespace {

class Interpreter : public ::testing::Environment {
public:
    void SetUp() override { Py_InitializeEx(0); }
};
const auto* const kInterpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

}  // namespace

std::string take_error() {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    Ref t(type), v(value), b(tb);
    if (!t) return "<none>";
    Ref name(PyObject_GetAttrString(t.get(), "__name__"));
    Ref message(PyObject_Str(v.get()));
    std::string n, m;
    utf8_of(name.get(), n);
    utf8_of(message.get(), m);
    return n + ": " + m;
}

}  // namespace tolvan_py
