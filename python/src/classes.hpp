// The frame every class of the module shares: type objects made from
// type specs (PyType_Spec) on first need, instance layout, the borrow counter, the
// binding of client objects to their creating thread, and deallocation.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "errors.hpp"
#include "ref.hpp"

namespace tolvan_py {

// In the order the module registers them.
enum class ClassId : unsigned {
    Credentials,
    OrderRequest,
    Exchange,
    Derivatives,
    AdvancedOrders,
    UserData,
    WsExecution,
};
inline constexpr ClassId kAllClasses[] = {
    ClassId::Credentials, ClassId::OrderRequest, ClassId::Exchange,    ClassId::Derivatives,
    ClassId::AdvancedOrders, ClassId::UserData, ClassId::WsExecution,
};

// What a class's own source file supplies to make its type object.
struct ClassSpec {
    const char* name;           // "Exchange"
    const char* type_name;      // "builtins.Exchange": no module, so __module__ is builtins
    const char* internal_name;  // thread-bound classes: "_tolvan_exchange::PyExchange"; else null
    const char* doc;
    int basicsize;
    destructor dealloc;
    newfunc construct;  // null: calling the class is refused
    reprfunc repr;      // null: the default text form
    PyMethodDef* methods;
};

// Each defined next to its class.
extern const ClassSpec kCredentialsClass;
extern const ClassSpec kOrderRequestClass;
extern const ClassSpec kExchangeClass;
extern const ClassSpec kDerivativesClass;
extern const ClassSpec kAdvancedOrdersClass;
extern const ClassSpec kUserDataClass;
extern const ClassSpec kWsExecutionClass;

const ClassSpec& class_spec(ClassId id);

// The class's type object, made on first need and kept for the process's
// life (borrowed). Null with the creation error pending.
PyTypeObject* type_object(ClassId id);
// The same, for a need inside a call: a creation failure becomes the fatal
// "failed to create type object for `{}`".
PyTypeObject* type_object_or_fatal(ClassId id);

// Zero when free, a count of shared uses, or -1 for the one exclusive use.
// Atomic although the interpreter lock serialises calls: it guards against a
// method re-entered through Python code run during a conversion.
class BorrowFlag {
public:
    bool try_shared() noexcept {
        std::int32_t s = state_.load(std::memory_order_relaxed);
        while (s >= 0) {
            if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire)) return true;
        }
        return false;
    }
    void release_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }
    bool try_exclusive() noexcept {
        std::int32_t expected = 0;
        return state_.compare_exchange_strong(expected, -1, std::memory_order_acquire);
    }
    void release_exclusive() noexcept { state_.store(0, std::memory_order_release); }

private:
    std::atomic<std::int32_t> state_{0};
};

enum class Use { Shared, Exclusive };

// One use of an instance for the length of a call. An empty guard means the
// counter refused, with the RuntimeError pending.
class UseGuard {
public:
    UseGuard() = default;
    UseGuard(BorrowFlag& flag, Use use);
    UseGuard(const UseGuard&) = delete;
    UseGuard& operator=(const UseGuard&) = delete;
    UseGuard(UseGuard&& other) noexcept
        : flag_(std::exchange(other.flag_, nullptr)), use_(other.use_) {}
    UseGuard& operator=(UseGuard&& other) noexcept {
        if (this != &other) {
            release();
            flag_ = std::exchange(other.flag_, nullptr);
            use_ = other.use_;
        }
        return *this;
    }
    ~UseGuard() { release(); }
    explicit operator bool() const noexcept { return flag_ != nullptr; }

private:
    void release() noexcept;
    BorrowFlag* flag_ = nullptr;
    Use use_ = Use::Shared;
};

// Memory layout of every instance. The value lives inline; it is built with
// placement new after the type's allocator zeroed the object.
template <class T>
struct Instance {
    PyObject_HEAD
    BorrowFlag borrow;
    std::uint64_t owner_thread;  // the creating thread (checked for client classes)
    T value;
};

template <class T>
Instance<T>& instance_of(PyObject* self) {
    return *reinterpret_cast<Instance<T>*>(self);
}

// This thread's identity, unique for the life of the process.
std::uint64_t current_thread() noexcept;

// False, with the fatal-failure exception pending, when a thread-bound
// instance is used from a thread other than its creator.
bool check_thread(ClassId id, std::uint64_t owner_thread);

// Reports the drop of a thread-bound instance on a foreign thread through the
// unraisable hook; the value is then deliberately left unreleased.
void report_foreign_drop(ClassId id, PyTypeObject* type);

// Gives back an instance's memory and the reference it held on its type.
void free_instance(PyObject* self) noexcept;

// A new instance of the class holding `value`; null with an error pending.
template <class T>
PyObject* make_instance(ClassId id, T&& value) {
    using V = std::remove_cvref_t<T>;
    PyTypeObject* type = type_object_or_fatal(id);
    if (type == nullptr) return nullptr;
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (self == nullptr) return nullptr;
    auto& inst = instance_of<V>(self);
    new (&inst.borrow) BorrowFlag();
    inst.owner_thread = current_thread();
    try {
        new (&inst.value) V(std::forward<T>(value));
    } catch (...) {
        free_instance(self);  // no value to release
        throw;
    }
    return self;
}

// The deallocation slot of a class holding a T.
template <class T, ClassId Id>
void dealloc_instance(PyObject* self) noexcept {
    auto& inst = instance_of<T>(self);
    if (class_spec(Id).internal_name != nullptr && inst.owner_thread != current_thread()) {
        report_foreign_drop(Id, Py_TYPE(self));
    } else {
        inst.value.~T();
    }
    inst.borrow.~BorrowFlag();
    free_instance(self);
}

// A shared use of another instance, held for the length of a call (an
// OrderRequest or Credentials argument). Keeps the object alive meanwhile.
template <class T>
class Held {
public:
    Held() = default;
    // False with the downcast TypeError or the borrow error pending.
    bool acquire(PyObject* obj, ClassId id, const char* class_name) {
        PyTypeObject* type = type_object_or_fatal(id);
        if (type == nullptr) return false;
        if (Py_TYPE(obj) != type) {
            raise_not_instance(obj, class_name);
            return false;
        }
        UseGuard use(instance_of<T>(obj).borrow, Use::Shared);
        if (!use) return false;
        obj_ = Ref::borrow(obj);
        use_ = std::move(use);
        return true;
    }
    const T& get() const { return instance_of<T>(obj_.get()).value; }

private:
    Ref obj_;        // declared first: the use is given back before the reference
    UseGuard use_;
};

}  // namespace tolvan_py
