#include "pytext.hpp"

namespace tolvan_py {
namespace {

bool attr_text(PyObject* obj, const char* attr, std::string& out) {
    Ref value(PyObject_GetAttrString(obj, attr));
    if (!value || !PyUnicode_Check(value.get())) {
        PyErr_Clear();
        return false;
    }
    if (!utf8_of(value.get(), out)) {
        PyErr_Clear();
        return false;
    }
    return true;
}

}  // namespace

Ref make_str(std::string_view text) {
    return Ref(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

bool utf8_of(PyObject* str, std::string& out) {
    Ref bytes(PyUnicode_AsUTF8String(str));
    if (!bytes) return false;
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) return false;
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

std::string type_name(PyObject* obj) {
    std::string name;
    if (attr_text(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__", name)) return name;
    return std::string(1, '?');
}

bool type_is(PyTypeObject* type, std::string_view module, std::string_view name) {
    auto* t = reinterpret_cast<PyObject*>(type);
    std::string text;
    if (!attr_text(t, "__qualname__", text) || text != name) return false;
    return attr_text(t, "__module__", text) && text == module;
}

}  // namespace tolvan_py
