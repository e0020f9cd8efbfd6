#include "narrow.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "binding.hpp"
#include "classes.hpp"
#include "convert.hpp"
#include "event.hpp"
#include "live.hpp"
#include "results.hpp"

namespace tolvan_py {
namespace {

using tolvan::Decimal;
using tolvan::Symbol;

// ---- connect ----

// name, credentials, testnet=False, futures=False: always one-way and cross.
template <class Interface, Factory<Interface> Build, PyObject* (*Wrap)(std::unique_ptr<Interface>)>
PyObject* connect_with_flags(Args& a) {
    std::string name;
    Held<tolvan::Credentials> credentials;
    bool testnet = false;
    bool futures = false;
    if (!a.get(0, extract_text, name) || !a.get(1, extract_credentials, credentials) ||
        !a.get_or(2, extract_flag, testnet, false) || !a.get_or(3, extract_flag, futures, false)) {
        return nullptr;
    }
    auto client = connect_client(Build, name, credentials, tolvan::connect_options_from_flags(testnet, futures));
    return client ? Wrap(std::move(client)) : nullptr;
}

// The derivatives market is always USD-M futures.
PyObject* connect_derivatives(Args& a) {
    std::string name, margin_mode, position_mode;
    Held<tolvan::Credentials> credentials;
    bool testnet = false;
    if (!a.get(0, extract_text, name) || !a.get(1, extract_credentials, credentials) ||
        !a.get_or(2, extract_flag, testnet, false) || !a.get_or(3, extract_text, margin_mode, "cross") ||
        !a.get_or(4, extract_text, position_mode, "one_way")) {
        return nullptr;
    }
    tolvan::ConnectOptions options;
    if (!parse_options(testnet, "usdm_futures", margin_mode, position_mode, options)) return nullptr;
    auto client = connect_client(tolvan::build_derivatives_client, name, credentials, options);
    return client ? make_derivatives(std::move(client)) : nullptr;
}

// ---- shared argument steps ----
// Market texts are read with the other arguments and parsed after all of
// them: a mistyped argument is reported before a malformed market.

bool float_to_optional_decimal(const std::optional<double>& value, std::optional<Decimal>& out) {
    out.reset();
    if (!value) return true;
    out.emplace();
    return float_to_decimal(*value, *out);
}

// Exactly "buy" or "sell": an order side is never guessed from other spellings.
bool parse_side(const std::string& text, tolvan::Side& out) {
    if (text == "buy") {
        out = tolvan::Side::Buy;
    } else if (text == "sell") {
        out = tolvan::Side::Sell;
    } else {
        value_error_from_string(fmt::format("side must be 'buy' or 'sell', got {}", tolvan::quoted(text)));
        return false;
    }
    return true;
}

// ---- UserData ----

PyObject* subscribe_user_data(UserDataHandle& c) { return result_to_python(c->subscribe_user_data()); }
PyObject* keepalive_user_data(UserDataHandle& c) { return result_to_python(c->keepalive_user_data()); }
PyObject* poll_user_events(UserDataHandle& c) { return list_of(c->poll_events(), event_to_dict); }

// ---- WsExecution ----

PyObject* place_order_ws(WsExecutionHandle& c, Args& a) {
    Held<tolvan::OrderRequest> request;
    if (!a.get(0, extract_order_request, request)) return nullptr;
    return result_to_python(c->place_order_ws(request.get()), order_to_dict);
}

PyObject* cancel_order_ws(WsExecutionHandle& c, Args& a) {
    std::string market, order_id;
    Symbol symbol;
    if (!a.get(0, extract_text, market) || !a.get(1, extract_text, order_id) || !parse_market(market, symbol)) {
        return nullptr;
    }
    return result_to_python(c->cancel_order_ws(symbol, order_id));
}

// ---- Derivatives ----

PyObject* positions(DerivativesHandle& c, Args& a) {
    std::optional<std::string> market;
    if (!a.get(0, extract_optional_text, market)) return nullptr;
    std::optional<Symbol> symbol;
    if (market) {
        symbol.emplace();
        if (!parse_market(*market, *symbol)) return nullptr;
    }
    return result_to_python(c->positions(symbol),
                            [](const auto& rows) { return list_of(rows, position_to_dict); });
}

PyObject* set_leverage(DerivativesHandle& c, Args& a) {
    std::string market;
    std::uint32_t leverage = 0;
    Symbol symbol;
    if (!a.get(0, extract_text, market) || !a.get(1, extract_count, leverage) || !parse_market(market, symbol)) {
        return nullptr;
    }
    return result_to_python(c->set_leverage(symbol, leverage));
}

PyObject* set_margin_mode(DerivativesHandle& c, Args& a) {
    std::string market, mode_text;
    Symbol symbol;
    if (!a.get(0, extract_text, market) || !a.get(1, extract_text, mode_text) || !parse_market(market, symbol)) {
        return nullptr;
    }
    auto mode = tolvan::parse_margin_mode(mode_text);
    if (!mode) {
        value_error_from_string(mode.error());
        return nullptr;
    }
    return result_to_python(c->set_margin_mode(symbol, *mode));
}

PyObject* close_position(DerivativesHandle& c, Args& a) {
    std::string market;
    Symbol symbol;
    if (!a.get(0, extract_text, market) || !parse_market(market, symbol)) return nullptr;
    return result_to_python(c->close_position(symbol), order_to_dict);
}

// ---- AdvancedOrders ----

PyObject* amend_order(AdvancedOrdersHandle& c, Args& a) {
    std::string market, order_id;
    std::optional<double> new_price, new_quantity;
    if (!a.get(0, extract_text, market) || !a.get(1, extract_text, order_id) ||
        !a.get(2, extract_optional_float, new_price) || !a.get(3, extract_optional_float, new_quantity)) {
        return nullptr;
    }
    std::optional<Decimal> price, quantity;
    Symbol symbol;
    if (!float_to_optional_decimal(new_price, price) || !float_to_optional_decimal(new_quantity, quantity) ||
        !parse_market(market, symbol)) {
        return nullptr;
    }
    return result_to_python(c->amend_order(symbol, order_id, price, quantity), order_to_dict);
}

PyObject* place_batch(AdvancedOrdersHandle& c, Args& a) {
    std::vector<Held<tolvan::OrderRequest>> held;
    if (!a.get(0, extract_request_list, held)) return nullptr;
    std::vector<tolvan::OrderRequest> requests;
    requests.reserve(held.size());
    for (const auto& request : held) requests.push_back(request.get());
    return result_to_python(c->place_batch(requests),
                            [](const auto& legs) { return list_of(legs, batch_leg_to_dict); });
}

PyObject* cancel_batch(AdvancedOrdersHandle& c, Args& a) {
    std::string market;
    std::vector<std::string> order_ids;
    Symbol symbol;
    if (!a.get(0, extract_text, market) || !a.get(1, extract_order_id_list, order_ids) ||
        !parse_market(market, symbol)) {
        return nullptr;
    }
    return result_to_python(c->cancel_batch(symbol, order_ids));
}

PyObject* place_oco(AdvancedOrdersHandle& c, Args& a) {
    std::string market, side_text;
    tolvan::OcoRequest oco;
    if (!a.get(0, extract_text, market) || !a.get(1, extract_text, side_text) ||
        !a.get(2, extract_decimal, oco.quantity) || !a.get(3, extract_decimal, oco.price) ||
        !a.get(4, extract_decimal, oco.stop_price) || !a.get(5, extract_optional_decimal, oco.stop_limit_price) ||
        !parse_market(market, oco.symbol) || !parse_side(side_text, oco.side)) {
        return nullptr;
    }
    return result_to_python(c->place_oco(oco), [](const auto& orders) { return list_of(orders, order_to_dict); });
}

// ---- method tables ----

constexpr Param kFlagConnectParams[] = {
    {"name", true}, {"credentials", true}, {"testnet", false}, {"futures", false}};
constexpr Param kDerivativesConnectParams[] = {{"name", true},
                                               {"credentials", true},
                                               {"testnet", false},
                                               {"margin_mode", false},
                                               {"position_mode", false}};
constexpr Param kRequestParams[] = {{"request", true}};
constexpr Param kOrderIdParams[] = {{"market", true}, {"order_id", true}};
constexpr Param kMarketParams[] = {{"market", true}};
constexpr Param kOptionalMarketParams[] = {{"market", false}};
constexpr Param kLeverageParams[] = {{"market", true}, {"leverage", true}};
constexpr Param kMarginModeParams[] = {{"market", true}, {"mode", true}};
constexpr Param kAmendParams[] = {
    {"market", true}, {"order_id", true}, {"new_price", false}, {"new_quantity", false}};
constexpr Param kRequestsParams[] = {{"requests", true}};
constexpr Param kCancelBatchParams[] = {{"market", true}, {"order_ids", true}};
constexpr Param kOcoParams[] = {{"market", true},     {"side", true},       {"quantity", true},
                                {"price", true},      {"stop_price", true}, {"stop_limit_price", false}};

constexpr Signature kUserDataConnect{"UserData.connect()", kFlagConnectParams};
constexpr Signature kWsExecutionConnect{"WsExecution.connect()", kFlagConnectParams};
constexpr Signature kPlaceOrderWs{"WsExecution.place_order_ws()", kRequestParams};
constexpr Signature kCancelOrderWs{"WsExecution.cancel_order_ws()", kOrderIdParams};
constexpr Signature kDerivativesConnect{"Derivatives.connect()", kDerivativesConnectParams};
constexpr Signature kPositions{"Derivatives.positions()", kOptionalMarketParams};
constexpr Signature kSetLeverage{"Derivatives.set_leverage()", kLeverageParams};
constexpr Signature kSetMarginMode{"Derivatives.set_margin_mode()", kMarginModeParams};
constexpr Signature kClosePosition{"Derivatives.close_position()", kMarketParams};
constexpr Signature kAdvancedOrdersConnect{"AdvancedOrders.connect()", kFlagConnectParams};
constexpr Signature kAmendOrder{"AdvancedOrders.amend_order()", kAmendParams};
constexpr Signature kPlaceBatch{"AdvancedOrders.place_batch()", kRequestsParams};
constexpr Signature kCancelBatch{"AdvancedOrders.cancel_batch()", kCancelBatchParams};
constexpr Signature kPlaceOco{"AdvancedOrders.place_oco()", kOcoParams};

// Every client call takes the object exclusively.
template <class Handle, ClassId Id, const Signature& Sig, auto Body>
PyMethodDef method(const char* name, const char* doc) {
    return method_def<Handle, Id, Use::Exclusive, Sig, Body>(name, doc);
}
template <class Handle, ClassId Id, auto Body>
PyMethodDef noargs(const char* name, const char* doc) {
    return noargs_def<Handle, Id, Use::Exclusive, Body>(name, doc);
}

using tolvan::AdvancedOrderClient;
using tolvan::DerivativesClient;
using tolvan::UserDataClient;
using tolvan::WsOrderClient;

PyMethodDef kUserDataMethods[] = {
    static_def<kUserDataConnect,
               connect_with_flags<UserDataClient, tolvan::build_user_data_client, make_user_data>>(
        "connect",
        "connect(name, credentials, testnet=False, futures=False)\n--\n\n"
        "Connect a user-data client for `name`. `futures` selects the USD\xe2\x93\x88-M\n"
        "futures market. Raises for a venue without a private user-data stream."),
    noargs<UserDataHandle, ClassId::UserData, subscribe_user_data>(
        "subscribe_user_data",
        "subscribe_user_data($self)\n--\n\n"
        "Open the private user-data stream. Afterwards `poll_events` also drains the\n"
        "account's own order/balance events."),
    noargs<UserDataHandle, ClassId::UserData, keepalive_user_data>(
        "keepalive_user_data",
        "keepalive_user_data($self)\n--\n\n"
        "Keep the private stream alive (refresh the venue session / send a\n"
        "heartbeat) so it is not dropped for inactivity; call this periodically. A\n"
        "dropped stream is also recovered automatically on the next `poll_events`."),
    noargs<UserDataHandle, ClassId::UserData, poll_user_events>(
        "poll_events", "poll_events($self)\n--\n\nDrain all events buffered since the last call, each as a dict."),
    kEndOfMethods,
};

PyMethodDef kDerivativesMethods[] = {
    static_def<kDerivativesConnect, connect_derivatives>(
        "connect",
        "connect(name, credentials, testnet=False, margin_mode=\"cross\", position_mode=\"one_way\")\n--\n\n"
        "Connect a USD\xe2\x93\x88-M futures client for `name`. Raises for a spot-only venue."),
    method<DerivativesHandle, ClassId::Derivatives, kPositions, positions>(
        "positions",
        "positions($self, market=None)\n--\n\n"
        "Open positions, optionally filtered to one `market`; each as a dict."),
    method<DerivativesHandle, ClassId::Derivatives, kSetLeverage, set_leverage>(
        "set_leverage", "set_leverage($self, market, leverage)\n--\n\nSet the leverage for `market`."),
    method<DerivativesHandle, ClassId::Derivatives, kSetMarginMode, set_margin_mode>(
        "set_margin_mode",
        "set_margin_mode($self, market, mode)\n--\n\n"
        "Set the margin mode for `market` (`\"cross\"` or `\"isolated\"`)."),
    method<DerivativesHandle, ClassId::Derivatives, kClosePosition, close_position>(
        "close_position",
        "close_position($self, market)\n--\n\n"
        "Flatten the open position in `market` with a reduce-only market order."),
    kEndOfMethods,
};

PyMethodDef kWsExecutionMethods[] = {
    static_def<kWsExecutionConnect,
               connect_with_flags<WsOrderClient, tolvan::build_ws_order_client, make_ws_execution>>(
        "connect",
        "connect(name, credentials, testnet=False, futures=False)\n--\n\n"
        "Connect a WebSocket order-API client for `name`. `futures` selects the\n"
        "USD\xe2\x93\x88-M futures market. Raises for a venue without a WebSocket order API."),
    method<WsExecutionHandle, ClassId::WsExecution, kPlaceOrderWs, place_order_ws>(
        "place_order_ws",
        "place_order_ws($self, request)\n--\n\n"
        "Place an order over the WebSocket order API; returns the order as a dict."),
    method<WsExecutionHandle, ClassId::WsExecution, kCancelOrderWs, cancel_order_ws>(
        "cancel_order_ws",
        "cancel_order_ws($self, market, order_id)\n--\n\n"
        "Cancel an order over the WebSocket order API by venue id."),
    kEndOfMethods,
};

PyMethodDef kAdvancedOrdersMethods[] = {
    static_def<kAdvancedOrdersConnect,
               connect_with_flags<AdvancedOrderClient, tolvan::build_advanced_order_client, make_advanced_orders>>(
        "connect",
        "connect(name, credentials, testnet=False, futures=False)\n--\n\n"
        "Connect an advanced-orders client for `name`. `futures` selects the\n"
        "USD\xe2\x93\x88-M futures market. Raises for a venue without an advanced-order surface."),
    method<AdvancedOrdersHandle, ClassId::AdvancedOrders, kAmendOrder, amend_order>(
        "amend_order",
        "amend_order($self, market, order_id, new_price=None, new_quantity=None)\n--\n\n"
        "Amend a resting order's price and/or quantity in place; `None` leaves that\n"
        "field unchanged. Returns the refreshed order as a dict."),
    method<AdvancedOrdersHandle, ClassId::AdvancedOrders, kPlaceBatch, place_batch>(
        "place_batch",
        "place_batch($self, requests)\n--\n\n"
        "Place several orders in one request; returns a list where each element is\n"
        "the order dict, or `{\"error\": ...}` for a rejected leg."),
    method<AdvancedOrdersHandle, ClassId::AdvancedOrders, kCancelBatch, cancel_batch>(
        "cancel_batch",
        "cancel_batch($self, market, order_ids)\n--\n\nCancel several orders on `market` in one request."),
    method<AdvancedOrdersHandle, ClassId::AdvancedOrders, kPlaceOco, place_oco>(
        "place_oco",
        "place_oco($self, market, side, quantity, price, stop_price, stop_limit_price=None)\n--\n\n"
        "Place a one-cancels-other bracket (take-profit `price` + `stop_price`\n"
        "trigger, optional `stop_limit_price`); returns the resulting order legs."),
    kEndOfMethods,
};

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
