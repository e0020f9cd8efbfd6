// The unified Exchange class over a paper account, a replay account or a
// live venue client.
#pragma once

#include <Python.h>

#include <memory>
#include <variant>

#include "interfaces.hpp"
#include "paper.hpp"

namespace tolvan_py {

// Held inline in the Python object; chosen at construction, never replaced.
using ExchangeBackend =
    std::variant<tolvan::PaperAccount, tolvan::ReplayAccount, std::unique_ptr<tolvan::ExchangeClient>>;

// A new Exchange over the backend (for the static constructors, including
// the live one built by the venue factories). Null with an error pending.
PyObject* make_exchange(ExchangeBackend backend);

}  // namespace tolvan_py
