// The two value classes: Credentials and OrderRequest. Both are immutable
// from Python and carry no thread binding.
#include <fmt/format.h>

#include <string>

#include "binding.hpp"
#include "classes.hpp"
#include "convert.hpp"
#include "event.hpp"
#include "pytext.hpp"
#include "utf8.hpp"

namespace tolvan_py {
namespace {

using tolvan::Credentials;
using tolvan::OrderRequest;

// ---- Credentials ----

// The caller's secrets pass through these temporaries on their way into the
// record; they are zeroed like the record's own texts.
void wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.capacity(); ++i) p[i] = 0;
    s.clear();
}
void wipe(std::optional<std::string>& s) {
    if (s) wipe(*s);
}

constexpr Param kCredentialsParams[] = {
    {"api_key", true}, {"api_secret", true}, {"passphrase", false}, {"private_key", false}};
constexpr Signature kCredentialsNew{"Credentials.__new__()", kCredentialsParams};

PyObject* credentials_body(Args& a) {
    std::string key, secret;
    std::optional<std::string> passphrase, private_key;
    const bool ok = a.get(0, extract_text, key) && a.get(1, extract_text, secret) &&
                    a.get(2, extract_optional_text, passphrase) && a.get(3, extract_optional_text, private_key);
    PyObject* result = nullptr;
    if (ok) {
        Credentials record;
        record.api_key = tolvan::SecretText(key);
        record.api_secret = tolvan::SecretText(secret);
        if (passphrase) record.passphrase = tolvan::SecretText(*passphrase);
        if (private_key) record.private_key = tolvan::SecretText(*private_key);
        result = make_instance(ClassId::Credentials, std::move(record));
    }
    wipe(key);
    wipe(secret);
    wipe(passphrase);
    wipe(private_key);
    return result;
}

PyObject* credentials_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return static_method<kCredentialsNew, credentials_body>(nullptr, args, kwargs);
}

// ---- OrderRequest ----

PyObject* wrap(OrderRequest request) { return make_instance(ClassId::OrderRequest, std::move(request)); }

// The four constructors share one shape: market, quantity and (limits) price.
template <tolvan::Side S, tolvan::OrderType T>
PyObject* new_order(Args& a) {
    std::string market;
    OrderRequest r;
    if (!a.get(0, extract_text, market) || !a.get(1, extract_decimal, r.quantity)) return nullptr;
    if constexpr (T == tolvan::OrderType::Limit) {
        tolvan::Decimal price;
        if (!a.get(2, extract_decimal, price)) return nullptr;
        r.price = price;
    }
    if (!parse_market(market, r.symbol)) return nullptr;
    r.side = S;
    r.order_type = T;
    return wrap(std::move(r));
}

PyObject* with_stop_price(const OrderRequest& self, Args& a) {
    tolvan::Decimal stop;
    if (!a.get(0, extract_decimal, stop)) return nullptr;
    OrderRequest r = self;
    r.stop_price = stop;
    if (r.order_type == tolvan::OrderType::Market) r.order_type = tolvan::OrderType::StopMarket;
    if (r.order_type == tolvan::OrderType::Limit) r.order_type = tolvan::OrderType::StopLimit;
    return wrap(std::move(r));
}

PyObject* with_time_in_force(const OrderRequest& self, Args& a) {
    std::string text;
    if (!a.get(0, extract_text, text)) return nullptr;
    text = tolvan::ascii_upper(text);
    OrderRequest r = self;
    if (text == "GTC") {
        r.time_in_force = tolvan::TimeInForce::Gtc;
    } else if (text == "IOC") {
        r.time_in_force = tolvan::TimeInForce::Ioc;
    } else if (text == "FOK") {
        r.time_in_force = tolvan::TimeInForce::Fok;
    } else {
        value_error_from_string(
            fmt::format("unknown time-in-force {}; expected GTC, IOC or FOK", tolvan::quoted(text)));
        return nullptr;
    }
    return wrap(std::move(r));
}

PyObject* with_client_order_id(const OrderRequest& self, Args& a) {
    std::string id;
    if (!a.get(0, extract_text, id)) return nullptr;
    OrderRequest r = self;
    r.client_order_id = std::move(id);
    return wrap(std::move(r));
}

PyObject* reduce_only(const OrderRequest& self) {
    OrderRequest r = self;
    r.reduce_only = true;
    return wrap(std::move(r));
}

PyObject* post_only(const OrderRequest& self) {
    OrderRequest r = self;
    r.post_only = true;
    return wrap(std::move(r));
}

PyObject* with_stp(const OrderRequest& self, Args& a) {
    std::string text;
    if (!a.get(0, extract_text, text)) return nullptr;
    text = tolvan::ascii_lower(text);
    OrderRequest r = self;
    if (text == "none") {
        r.stp = tolvan::SelfTradePrevention::None;
    } else if (text == "expire_maker") {
        r.stp = tolvan::SelfTradePrevention::ExpireMaker;
    } else if (text == "expire_taker") {
        r.stp = tolvan::SelfTradePrevention::ExpireTaker;
    } else if (text == "expire_both") {
        r.stp = tolvan::SelfTradePrevention::ExpireBoth;
    } else {
        value_error_from_string(fmt::format(
            "unknown self-trade-prevention policy {}; expected none, expire_maker, expire_taker or expire_both",
            tolvan::quoted(text)));
        return nullptr;
    }
    return wrap(std::move(r));
}

std::string_view side_text(tolvan::Side v) { return v == tolvan::Side::Buy ? "buy" : "sell"; }

std::string_view type_text(tolvan::OrderType v) {
    switch (v) {
        case tolvan::OrderType::Market: return "market";
        case tolvan::OrderType::Limit: return "limit";
        case tolvan::OrderType::StopMarket: return "stop_market";
        case tolvan::OrderType::StopLimit: return "stop_limit";
    }
    return {};
}

std::string_view tif_text(tolvan::TimeInForce v) {
    switch (v) {
        case tolvan::TimeInForce::Gtc: return "GTC";
        case tolvan::TimeInForce::Ioc: return "IOC";
        case tolvan::TimeInForce::Fok: return "FOK";
    }
    return {};
}

std::string_view stp_text(tolvan::SelfTradePrevention v) {
    switch (v) {
        case tolvan::SelfTradePrevention::None: return "none";
        case tolvan::SelfTradePrevention::ExpireMaker: return "expire_maker";
        case tolvan::SelfTradePrevention::ExpireTaker: return "expire_taker";
        case tolvan::SelfTradePrevention::ExpireBoth: return "expire_both";
    }
    return {};
}

std::string optional_decimal_text(const std::optional<tolvan::Decimal>& d) {
    return d ? d->to_string() : std::string("None");
}

std::string client_id_text(const std::optional<std::string>& id) {
    if (!id) return "None";
    std::string out = "Some(";
    tolvan::append_quoted(out, *id);
    out.push_back(')');
    return out;
}

PyObject* order_request_text(const OrderRequest& r) {
    const std::string text = fmt::format(
        "OrderRequest(market={}, side={}, type={}, quantity={}, price={}, stop_price={}, time_in_force={}, "
        "client_order_id={}, reduce_only={}, post_only={}, stp={})",
        r.symbol.to_string(), side_text(r.side), type_text(r.order_type), r.quantity.to_string(),
        optional_decimal_text(r.price), optional_decimal_text(r.stop_price), tif_text(r.time_in_force),
        client_id_text(r.client_order_id), r.reduce_only, r.post_only, stp_text(r.stp));
    return make_str(text).release();
}

PyObject* order_request_repr(PyObject* self) {
    return noargs_method<OrderRequest, ClassId::OrderRequest, Use::Shared, order_request_text>(self, nullptr);
}

constexpr Param kMarketParams[] = {{"market", true}, {"quantity", true}};
constexpr Param kLimitParams[] = {{"market", true}, {"quantity", true}, {"price", true}};
constexpr Param kStopPriceParams[] = {{"stop_price", true}};
constexpr Param kTifParams[] = {{"tif", true}};
constexpr Param kIdParams[] = {{"id", true}};
constexpr Param kStpParams[] = {{"stp", true}};
constexpr Signature kMarketBuy{"OrderRequest.market_buy()", kMarketParams};
constexpr Signature kMarketSell{"OrderRequest.market_sell()", kMarketParams};
constexpr Signature kLimitBuy{"OrderRequest.limit_buy()", kLimitParams};
constexpr Signature kLimitSell{"OrderRequest.limit_sell()", kLimitParams};
constexpr Signature kWithStopPrice{"OrderRequest.with_stop_price()", kStopPriceParams};
constexpr Signature kWithTif{"OrderRequest.with_time_in_force()", kTifParams};
constexpr Signature kWithClientId{"OrderRequest.with_client_order_id()", kIdParams};
constexpr Signature kWithStp{"OrderRequest.with_stp()", kStpParams};

template <const Signature& Sig, auto Body>
PyMethodDef builder(const char* name, const char* doc) {
    return method_def<OrderRequest, ClassId::OrderRequest, Use::Shared, Sig, Body>(name, doc);
}
template <auto Body>
PyMethodDef flag_builder(const char* name, const char* doc) {
    return noargs_def<OrderRequest, ClassId::OrderRequest, Use::Shared, Body>(name, doc);
}

PyMethodDef kOrderRequestMethods[] = {
    static_def<kMarketBuy, new_order<tolvan::Side::Buy, tolvan::OrderType::Market>>(
        "market_buy", "market_buy(market, quantity)\n--\n\n"),
    static_def<kMarketSell, new_order<tolvan::Side::Sell, tolvan::OrderType::Market>>(
        "market_sell", "market_sell(market, quantity)\n--\n\n"),
    static_def<kLimitBuy, new_order<tolvan::Side::Buy, tolvan::OrderType::Limit>>(
        "limit_buy", "limit_buy(market, quantity, price)\n--\n\n"),
    static_def<kLimitSell, new_order<tolvan::Side::Sell, tolvan::OrderType::Limit>>(
        "limit_sell", "limit_sell(market, quantity, price)\n--\n\n"),
    builder<kWithStopPrice, with_stop_price>(
        "with_stop_price",
        "with_stop_price($self, stop_price)\n--\n\n"
        "Rest until the market reaches `stop_price`, then fire.\n\n"
        "This is what turns a market order into a stop-loss and a limit order into\n"
        "a stop-limit. Without it the four constructors above were the whole\n"
        "surface, so a stop order -- the one the core has carried since #190 --\n"
        "could not be expressed from Python at all."),
    builder<kWithTif, with_time_in_force>(
        "with_time_in_force",
        "with_time_in_force($self, tif)\n--\n\n"
        "`\"GTC\"` (rest until cancelled), `\"IOC\"` (fill what is possible now,\n"
        "cancel the rest) or `\"FOK\"` (fill entirely now or not at all).\n\n"
        "Case-insensitive. Raises `ValueError` on anything else rather than\n"
        "falling back to GTC, because a silent fallback is exactly the defect\n"
        "#195 fixed inside the core."),
    builder<kWithClientId, with_client_order_id>(
        "with_client_order_id",
        "with_client_order_id($self, id)\n--\n\n"
        "Attach a client order id, so a retried placement is recognised by the\n"
        "venue as the same order rather than placed twice."),
    flag_builder<reduce_only>("reduce_only",
                              "reduce_only($self)\n--\n\nClose-only: the order may not increase a position."),
    flag_builder<post_only>(
        "post_only", "post_only($self)\n--\n\nMaker-only: the order is cancelled rather than crossing the spread."),
    builder<kWithStp, with_stp>(
        "with_stp",
        "with_stp($self, stp)\n--\n\n"
        "Self-trade prevention: `\"none\"`, `\"expire_maker\"`, `\"expire_taker\"` or\n"
        "`\"expire_both\"`. Case-insensitive; raises `ValueError` on anything else."),
    kEndOfMethods,
};

}  // namespace

const ClassSpec kCredentialsClass{
    "Credentials",
    "builtins.Credentials",
    nullptr,
    "Credentials(api_key, api_secret, passphrase=None, private_key=None)\n--\n\nAPI credentials for a venue.",
    static_cast<int>(sizeof(Instance<Credentials>)),
    &dealloc_instance<Credentials, ClassId::Credentials>,
    &credentials_new,
    nullptr,
    nullptr,
};

const ClassSpec kOrderRequestClass{
    "OrderRequest",
    "builtins.OrderRequest",
    nullptr,
    "An order request, built with the market/limit constructors.",
    static_cast<int>(sizeof(Instance<OrderRequest>)),
    &dealloc_instance<OrderRequest, ClassId::OrderRequest>,
    nullptr,
    &order_request_repr,
    kOrderRequestMethods,
};

}  // namespace tolvan_py
