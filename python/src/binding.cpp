#include "binding.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "pytext.hpp"

namespace tolvan_py {
namespace {

void type_error(const std::string& message) {
    Ref text = make_str(message);
    if (text) PyErr_SetObject(PyExc_TypeError, text.get());
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c' (the interpreter's own listing).
std::string name_list(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) {
            if (names.size() > 2) out.push_back(',');
            out.append(i + 1 == names.size() ? " and " : " ");
        }
        out.push_back('\'');
        out.append(names[i]);
        out.push_back('\'');
    }
    return out;
}

}  // namespace

bool Args::bind(PyObject* args, PyObject* kwargs) {
    const Py_ssize_t given = args != nullptr ? PyTuple_Size(args) : 0;
    if (given < 0) return false;
    const auto positional = static_cast<std::size_t>(given);
    if (positional > sig_.count) {
        const char* verb = positional == 1 ? "was" : "were";
        if (sig_.required == sig_.count) {
            type_error(fmt::format("{} takes {} positional arguments but {} {} given", sig_.function,
                                   sig_.count, positional, verb));
        } else {
            type_error(fmt::format("{} takes from {} to {} positional arguments but {} {} given",
                                   sig_.function, sig_.required, sig_.count, positional, verb));
        }
        return false;
    }
    for (std::size_t i = 0; i < positional; ++i) {
        objs_[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
        if (objs_[i] == nullptr) return false;
    }

    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            std::size_t index = sig_.count;
            if (PyUnicode_Check(key)) {
                for (std::size_t i = 0; i < sig_.count; ++i) {
                    if (PyUnicode_CompareWithASCIIString(key, sig_.params[i].name) == 0) {
                        index = i;
                        break;
                    }
                }
            }
            if (index == sig_.count) {
                Ref text(PyObject_Str(key));
                std::string name;
                if (!text || !utf8_of(text.get(), name)) return false;
                type_error(fmt::format("{} got an unexpected keyword argument '{}'", sig_.function, name));
                return false;
            }
            if (objs_[index] != nullptr) {
                type_error(fmt::format("{} got multiple values for argument '{}'", sig_.function,
                                       sig_.params[index].name));
                return false;
            }
            objs_[index] = value;
        }
    }

    std::vector<const char*> missing;
    for (std::size_t i = 0; i < sig_.required; ++i) {
        if (objs_[i] == nullptr) missing.push_back(sig_.params[i].name);
    }
    if (!missing.empty()) {
        type_error(fmt::format("{} missing {} required positional {}: {}", sig_.function, missing.size(),
                               missing.size() == 1 ? "argument" : "arguments", name_list(missing)));
        return false;
    }
    return true;
}

}  // namespace tolvan_py
