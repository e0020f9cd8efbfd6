#include "narrow.hpp"

#include "binding.hpp"
#include "classes.hpp"

namespace tolvan_py {
namespace {

// Method bodies take the handle (`UserDataHandle&` ...) and are listed with
// method_def / noargs_def / static_def (Use::Exclusive for every client call),
// in the order of the class's documentation, `connect` first.
PyMethodDef kUserDataMethods[] = {kEndOfMethods};
PyMethodDef kDerivativesMethods[] = {kEndOfMethods};
PyMethodDef kWsExecutionMethods[] = {kEndOfMethods};
PyMethodDef kAdvancedOrdersMethods[] = {kEndOfMethods};

}  // namespace

PyObject* make_user_data(UserDataHandle client) { return make_instance(ClassId::UserData, std::move(client)); }
PyObject* make_derivatives(DerivativesHandle client) {
    return make_instance(ClassId::Derivatives, std::move(client));
}
PyObject* make_ws_execution(WsExecutionHandle client) {
    return make_instance(ClassId::WsExecution, std::move(client));
}
PyObject* make_advanced_orders(AdvancedOrdersHandle client) {
    return make_instance(ClassId::AdvancedOrders, std::move(client));
}

const ClassSpec kUserDataClass{
    "UserData",
    "builtins.UserData",
    "_tolvan_exchange::PyUserData",
    "A live private user-data client. After `subscribe_user_data`, `poll_events`\n"
    "surfaces the account's own order and balance updates alongside the public\n"
    "market-data stream. Available on the eight trading venues.",
    static_cast<int>(sizeof(Instance<UserDataHandle>)),
    &dealloc_instance<UserDataHandle, ClassId::UserData>,
    nullptr,
    nullptr,
    kUserDataMethods,
};

const ClassSpec kDerivativesClass{
    "Derivatives",
    "builtins.Derivatives",
    "_tolvan_exchange::PyDerivatives",
    "A live derivatives (futures/perpetual) client: positions, leverage, margin\n"
    "mode and reduce-only close. Available on the eight venues with futures markets.",
    static_cast<int>(sizeof(Instance<DerivativesHandle>)),
    &dealloc_instance<DerivativesHandle, ClassId::Derivatives>,
    nullptr,
    nullptr,
    kDerivativesMethods,
};

const ClassSpec kWsExecutionClass{
    "WsExecution",
    "builtins.WsExecution",
    "_tolvan_exchange::PyWsExecution",
    "A live WebSocket order-API client: place and cancel orders over the venue's\n"
    "WebSocket order API. Native on Binance/Bybit/OKX/Gate/Kraken; on Bitget,\n"
    "KuCoin and HTX the methods raise (no WebSocket order-entry API \xe2\x80\x94 use REST).",
    static_cast<int>(sizeof(Instance<WsExecutionHandle>)),
    &dealloc_instance<WsExecutionHandle, ClassId::WsExecution>,
    nullptr,
    nullptr,
    kWsExecutionMethods,
};

const ClassSpec kAdvancedOrdersClass{
    "AdvancedOrders",
    "builtins.AdvancedOrders",
    "_tolvan_exchange::PyAdvancedOrders",
    "A live advanced-orders client: amend, batch place/cancel and OCO. Available\n"
    "on the eight trading venues (native where supported, else a documented error).",
    static_cast<int>(sizeof(Instance<AdvancedOrdersHandle>)),
    &dealloc_instance<AdvancedOrdersHandle, ClassId::AdvancedOrders>,
    nullptr,
    nullptr,
    kAdvancedOrdersMethods,
};

}  // namespace tolvan_py
