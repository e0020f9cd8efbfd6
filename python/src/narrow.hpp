// The four narrow client classes. Each instance owns one client interface
// made by a venue factory; the `connect` constructors and the methods fill
// the method tables in narrow.cpp.
#pragma once

#include <Python.h>

#include <memory>

#include "interfaces.hpp"

namespace tolvan_py {

using UserDataHandle = std::unique_ptr<tolvan::UserDataClient>;
using DerivativesHandle = std::unique_ptr<tolvan::DerivativesClient>;
using WsExecutionHandle = std::unique_ptr<tolvan::WsOrderClient>;
using AdvancedOrdersHandle = std::unique_ptr<tolvan::AdvancedOrderClient>;

// New instances over a factory's client; null with an error pending.
PyObject* make_user_data(UserDataHandle client);
PyObject* make_derivatives(DerivativesHandle client);
PyObject* make_ws_execution(WsExecutionHandle client);
PyObject* make_advanced_orders(AdvancedOrdersHandle client);

}  // namespace tolvan_py
