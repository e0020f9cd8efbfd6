// Module start-up: the one exported entry point and the single execution step
// that adds __version__ and the seven classes. Nothing else starts here.
#include <Python.h>

#include "classes.hpp"
#include "errors.hpp"
#include "ref.hpp"

namespace tolvan_py {
namespace {

constexpr const char* kVersion = "0.2.0";

// Appends the name to the module's __all__ (made on first use), then sets the
// attribute. Takes over `value`.
bool add_attribute(PyObject* module, const char* name, Ref value) {
    if (!value) return false;
    Ref all(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all = Ref(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
    }
    if (!PyList_Check(all.get())) {
        raise_not_instance(all.get(), "list");
        return false;
    }
    Ref text(PyUnicode_FromString(name));
    if (!text || PyList_Append(all.get(), text.get()) < 0) {
        PyErr_Clear();
        raise_fatal("could not append __name__ to __all__");
        return false;
    }
    return PyObject_SetAttrString(module, name, value.get()) == 0;
}

int module_exec(PyObject* module) {
    return guarded<int>(-1, [&]() -> int {
        if (!PyModule_Check(module)) {
            PyErr_SetString(PyExc_TypeError, "the execution slot was handed something other than a module");
            return -1;
        }
        if (!add_attribute(module, "__version__", Ref(PyUnicode_FromString(kVersion)))) return -1;
        for (ClassId id : kAllClasses) {
            PyTypeObject* type = type_object(id);
            if (type == nullptr) return -1;
            if (!add_attribute(module, class_spec(id).name, Ref::borrow(reinterpret_cast<PyObject*>(type)))) {
                return -1;
            }
        }
        return 0;
    });
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_tolvan_exchange",
    "The `_tolvan_exchange` extension module.",
    0,  // no per-module state
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace tolvan_py

PyMODINIT_FUNC PyInit__tolvan_exchange() { return PyModuleDef_Init(&tolvan_py::kModule); }
