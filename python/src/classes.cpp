#include "classes.hpp"

#include <fmt/format.h>

#include <vector>

#include "pytext.hpp"

namespace tolvan_py {
namespace {

constexpr const ClassSpec* kSpecs[] = {
    &kCredentialsClass, &kOrderRequestClass, &kExchangeClass,     &kDerivativesClass,
    &kAdvancedOrdersClass, &kUserDataClass, &kWsExecutionClass,
};
constexpr std::size_t kClassCount = sizeof(kSpecs) / sizeof(kSpecs[0]);

// Created once per process, never released.
PyTypeObject* g_types[kClassCount] = {};

// Classes made only through their static constructors refuse a direct call
// with the interpreter's own wording for such types.
PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
    auto* t = reinterpret_cast<PyObject*>(type);
    Ref module(PyObject_GetAttrString(t, "__module__"));
    if (!module) return nullptr;
    Ref qualname(PyObject_GetAttrString(t, "__qualname__"));
    if (!qualname) return nullptr;
    PyErr_Format(PyExc_TypeError, "cannot create '%U.%U' instances", module.get(), qualname.get());
    return nullptr;
}

PyTypeObject* create_type(const ClassSpec& spec) {
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(spec.dealloc)});
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.construct ? spec.construct : &refuse_new)});
    if (spec.repr != nullptr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec.repr)});
    if (spec.methods != nullptr) slots.push_back({Py_tp_methods, spec.methods});
    slots.push_back({0, nullptr});
    // No base-type flag: the classes cannot be subclassed from Python.
    PyType_Spec type_spec{spec.type_name, spec.basicsize, 0, Py_TPFLAGS_DEFAULT, slots.data()};
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
}

}  // namespace

const ClassSpec& class_spec(ClassId id) { return *kSpecs[static_cast<unsigned>(id)]; }

PyTypeObject* type_object(ClassId id) {
    PyTypeObject*& slot = g_types[static_cast<unsigned>(id)];
    if (slot == nullptr) slot = create_type(class_spec(id));
    return slot;
}

PyTypeObject* type_object_or_fatal(ClassId id) {
    PyTypeObject* type = type_object(id);
    if (type == nullptr) {
        PyErr_Clear();
        raise_fatal(fmt::format("failed to create type object for `{}`", class_spec(id).name));
    }
    return type;
}

UseGuard::UseGuard(BorrowFlag& flag, Use use) : use_(use) {
    if (use == Use::Shared ? flag.try_shared() : flag.try_exclusive()) {
        flag_ = &flag;
        return;
    }
    PyErr_SetString(PyExc_RuntimeError,
                    use == Use::Shared ? "Already mutably borrowed" : "Already borrowed");
}

void UseGuard::release() noexcept {
    if (flag_ == nullptr) return;
    if (use_ == Use::Shared) {
        flag_->release_shared();
    } else {
        flag_->release_exclusive();
    }
    flag_ = nullptr;
}

// The operating system reuses thread identities once a thread has ended; a
// counter drawn once per thread never repeats, so an object made on a thread
// that has since finished is refused everywhere else.
std::uint64_t current_thread() noexcept {
    static std::atomic<std::uint64_t> next{1};
    thread_local const std::uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
    return id;
}

bool check_thread(ClassId id, std::uint64_t owner_thread) {
    const char* internal = class_spec(id).internal_name;
    if (internal == nullptr) return true;
    const std::uint64_t here = current_thread();
    if (here == owner_thread) return true;
    raise_fatal(fmt::format(
        "assertion failed: {} is unsendable, but sent to another thread (made on thread {}, called "
        "from thread {})",
        internal, owner_thread, here));
    return false;
}

void report_foreign_drop(ClassId id, PyTypeObject* type) {
    // Deallocation can run while another exception is being raised.
    PyObject* saved_type = nullptr;
    PyObject* saved_value = nullptr;
    PyObject* saved_tb = nullptr;
    PyErr_Fetch(&saved_type, &saved_value, &saved_tb);
    const std::string message =
        fmt::format("{} is unsendable, but is being dropped on another thread", class_spec(id).internal_name);
    PyErr_SetString(PyExc_RuntimeError, message.c_str());
    // The type, not the dying instance, goes to the hook: a hook that keeps
    // its argument must not resurrect an object in mid-deallocation.
    PyErr_WriteUnraisable(reinterpret_cast<PyObject*>(type));
    PyErr_Restore(saved_type, saved_value, saved_tb);
}

void free_instance(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);  // instances of heap types hold their type
}

}  // namespace tolvan_py
