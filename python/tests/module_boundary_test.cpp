// The conversions and result dictionaries that no offline method reaches yet
// (flags, id and request lists, every event variant, books, candles,
// positions, batch legs), run in an embedded interpreter.
#include <gtest/gtest.h>

#include <Python.h>

#include <string>
#include <vector>

#include "convert.hpp"
#include "pytext.hpp"
#include "results.hpp"
#include "support/interpreter.hpp"

namespace tolvan_py {
namespace {

using tolvan::Decimal;

Decimal dec(const char* text) { return *Decimal::parse(text); }

Ref eval(const std::string& expression) {
    Ref globals(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    Ref value(PyRun_String(expression.c_str(), Py_eval_input, globals.get(), globals.get()));
    if (!value) PyErr_Print();
    return value;
}

std::string repr(PyObject* obj) {
    Ref text(PyObject_Repr(obj));
    std::string out;
    EXPECT_TRUE(text && utf8_of(text.get(), out));
    return out;
}

// The items of a dict in their order, as Python prints them.
std::string items(PyObject* owned_dict) {
    Ref dict(owned_dict);
    if (!dict) {
        PyErr_Print();
        return "<error>";
    }
    Ref list(PySequence_List(Ref(PyObject_CallMethod(dict.get(), "items", nullptr)).get()));
    return repr(list.get());
}

TEST(Flags, OnlyBoolsPass) {
    struct Case {
        const char* expression;
        const char* outcome;  // "true", "false" or the error
    };
    const Case cases[] = {
        {"True", "true"},
        {"False", "false"},
        {"1", "TypeError: 'int' object is not an instance of 'bool'"},
        {"0", "TypeError: 'int' object is not an instance of 'bool'"},
        {"None", "TypeError: 'NoneType' object is not an instance of 'bool'"},
        {"'true'", "TypeError: 'str' object is not an instance of 'bool'"},
    };
    for (const auto& c : cases) {
        Ref obj = eval(c.expression);
        bool flag = false;
        const std::string got = extract_flag(obj.get(), flag) ? (flag ? "true" : "false") : take_error();
        EXPECT_EQ(got, c.outcome) << c.expression;
    }
}

TEST(Flags, NumpyBoolScalarsPassThroughTheirTruth) {
    Ref numpy(PyImport_ImportModule("numpy"));
    if (!numpy) {
        PyErr_Clear();
        GTEST_SKIP() << "numpy is not installed";
    }
    Ref yes(PyObject_CallMethod(numpy.get(), "bool_", "i", 1));
    Ref no(PyObject_CallMethod(numpy.get(), "bool_", "i", 0));
    Ref integer(PyObject_CallMethod(numpy.get(), "int64", "i", 1));
    bool flag = false;
    EXPECT_TRUE(extract_flag(yes.get(), flag) && flag);
    EXPECT_TRUE(extract_flag(no.get(), flag) && !flag);
    EXPECT_FALSE(extract_flag(integer.get(), flag));
    EXPECT_EQ(take_error(), "TypeError: 'int64' object is not an instance of 'bool'");
}

TEST(Sequences, OrderIdLists) {
    struct Case {
        const char* expression;
        std::vector<std::string> ids;
        const char* error;
    };
    const Case cases[] = {
        {"['a', 'b']", {"a", "b"}, nullptr},
        {"('x',)", {"x"}, nullptr},
        {"[]", {}, nullptr},
        {"'123'", {}, "TypeError: a str cannot be taken as a list; pass a list or tuple"},
        {"['a', 1]", {}, "TypeError: 'int' object is not an instance of 'str'"},
        {"{'a': 1}", {}, "TypeError: 'dict' object is not an instance of 'Sequence'"},
    };
    for (const auto& c : cases) {
        Ref obj = eval(c.expression);
        std::vector<std::string> ids{"left over"};
        if (c.error == nullptr) {
            ASSERT_TRUE(extract_order_id_list(obj.get(), ids)) << c.expression;
            EXPECT_EQ(ids, c.ids);
        } else {
            EXPECT_FALSE(extract_order_id_list(obj.get(), ids)) << c.expression;
            EXPECT_EQ(take_error(), c.error);
            EXPECT_EQ(ids, std::vector<std::string>{"left over"});  // nothing half-built
        }
    }
}

tolvan::OrderRequest limit(const char* qty) {
    tolvan::OrderRequest r;
    r.symbol = tolvan::Symbol::make("btc", "usdt");
    r.quantity = dec(qty);
    r.order_type = tolvan::OrderType::Limit;
    r.price = dec("100");
    return r;
}

TEST(Sequences, RequestListsHoldEachRequestForTheCall) {
    Ref first(make_instance(ClassId::OrderRequest, limit("1")));
    Ref second(make_instance(ClassId::OrderRequest, limit("2")));
    ASSERT_TRUE(first && second);
    Ref list(PyList_New(0));
    PyList_Append(list.get(), first.get());
    PyList_Append(list.get(), second.get());
    const Py_ssize_t refs_before = Py_REFCNT(first.get());
    {
        std::vector<Held<tolvan::OrderRequest>> held;
        ASSERT_TRUE(extract_request_list(list.get(), held));
        ASSERT_EQ(held.size(), 2u);
        EXPECT_EQ(held[0].get(), limit("1"));
        EXPECT_EQ(held[1].get(), limit("2"));
        EXPECT_EQ(Py_REFCNT(first.get()), refs_before + 1);  // kept alive while held
    }
    EXPECT_EQ(Py_REFCNT(first.get()), refs_before);

    Ref text = eval("'not a request'");
    PyList_Append(list.get(), text.get());
    std::vector<Held<tolvan::OrderRequest>> held;
    EXPECT_FALSE(extract_request_list(list.get(), held));
    EXPECT_EQ(take_error(), "TypeError: 'str' object is not an instance of 'OrderRequest'");
    EXPECT_EQ(Py_REFCNT(first.get()), refs_before);  // the partial list let go
}

TEST(Instances, CredentialsAndRequestsAreNotInterchangeable) {
    Ref request(make_instance(ClassId::OrderRequest, limit("1")));
    tolvan::Credentials record;
    record.api_key = tolvan::SecretText("key");
    Ref credentials(make_instance(ClassId::Credentials, std::move(record)));
    Held<tolvan::Credentials> held_credentials;
    ASSERT_TRUE(extract_credentials(credentials.get(), held_credentials));
    EXPECT_EQ(held_credentials.get().api_key.view(), "key");
    Held<tolvan::Credentials> wrong;
    EXPECT_FALSE(extract_credentials(request.get(), wrong));
    EXPECT_EQ(take_error(), "TypeError: 'OrderRequest' object is not an instance of 'Credentials'");
}

TEST(Optionals, NoneAndOmittedAreAbsent) {
    Ref none = eval("None");
    Ref number = eval("1.5");
    Ref text = eval("'1.5'");
    std::optional<double> f = 9.0;
    EXPECT_TRUE(extract_optional_float(nullptr, f) && !f);
    f = 9.0;
    EXPECT_TRUE(extract_optional_float(none.get(), f) && !f);
    EXPECT_TRUE(extract_optional_float(number.get(), f) && f == 1.5);
    EXPECT_FALSE(extract_optional_float(text.get(), f));
    EXPECT_NE(take_error().find("TypeError"), std::string::npos);

    std::optional<Decimal> d = dec("9");
    EXPECT_TRUE(extract_optional_decimal(none.get(), d) && !d);
    EXPECT_TRUE(extract_optional_decimal(text.get(), d) && d->to_string() == "1.5");
}

const tolvan::Symbol kBtc = tolvan::Symbol::make("BTC", "USDT");

tolvan::Order order() {
    return tolvan::Order{"paper-1", std::nullopt, kBtc, tolvan::Side::Buy, tolvan::OrderType::Market,
                         tolvan::OrderStatus::Filled, dec("1"), dec("1"), std::nullopt, dec("100.1")};
}

constexpr const char* kOrderItems =
    "[('id', 'paper-1'), ('client_order_id', None), ('symbol', 'BTC/USDT'), ('side', 'buy'), "
    "('status', 'filled'), ('quantity', 1.0), ('filled_quantity', 1.0), ('price', None), "
    "('average_price', 100.1)]";

TEST(Results, EventsOfEveryVariant) {
    using namespace tolvan;
    struct Case {
        Event event;
        std::string items;
    };
    const std::vector<Case> cases = {
        {TradePrint{kBtc, dec("100.5"), dec("0.25"), Side::Sell, -5},
         "[('type', 'trade'), ('symbol', 'BTC/USDT'), ('price', 100.5), ('quantity', 0.25), ('side', 'sell'), "
         "('timestamp', -5)]"},
        {Ticker{kBtc, dec("101"), dec("100"), dec("102"), dec("7"), 9},
         "[('type', 'ticker'), ('symbol', 'BTC/USDT'), ('last', 101.0)]"},
        {OrderBookSnapshot{kBtc, 42, {BookLevel{dec("100.5"), dec("2")}}, {}, 5},
         "[('type', 'BookSnapshot(OrderBookSnapshot { symbol: Symbol { base: \"BTC\", quote: \"USDT\" }, "
         "last_update_id: 42, bids: [BookLevel { price: 100.5, quantity: 2 }], asks: [], timestamp: 5 })')]"},
        {BookDelta{kBtc, 7, 9, {}, {BookLevel{dec("101"), dec("0")}}, 5},
         "[('type', 'BookDelta(BookDelta { symbol: Symbol { base: \"BTC\", quote: \"USDT\" }, first_update_id: 7, "
         "final_update_id: 9, bids: [], asks: [BookLevel { price: 101, quantity: 0 }], timestamp: 5 })')]"},
        {order(), std::string("[('type', 'order_update'), ('order', {") +
                      "'id': 'paper-1', 'client_order_id': None, 'symbol': 'BTC/USDT', 'side': 'buy', "
                      "'status': 'filled', 'quantity': 1.0, 'filled_quantity': 1.0, 'price': None, "
                      "'average_price': 100.1})]"},
        {std::vector<Balance>{Balance{"BTC", dec("1"), dec("0.5")}, Balance{"BTC", dec("2"), dec("0")}},
         "[('type', 'balance_update'), ('balances', {'BTC': 2.0})]"},
        {Subscribed{"trades"}, "[('type', 'subscribed'), ('channel', 'trades')]"},
        {Disconnected{}, "[('type', 'Disconnected')]"},
        {Reconnected{}, "[('type', 'Reconnected')]"},
        {DerivativesEvent{FundingRate{kBtc, dec("0.0001"), dec("100"), 5}},
         "[('type', 'Derivatives(Funding(FundingRate { symbol: Symbol { base: \"BTC\", quote: \"USDT\" }, "
         "rate: 0.0001, mark_price: 100, timestamp: 5 }))')]"},
    };
    for (const auto& c : cases) EXPECT_EQ(items(event_to_dict(c.event)), c.items);
}

TEST(Results, OrdersAndStatuses) {
    EXPECT_EQ(items(order_to_dict(order())), kOrderItems);
    const std::pair<tolvan::OrderStatus, const char*> statuses[] = {
        {tolvan::OrderStatus::New, "new"},         {tolvan::OrderStatus::PartiallyFilled, "partially_filled"},
        {tolvan::OrderStatus::Filled, "filled"},   {tolvan::OrderStatus::Canceled, "canceled"},
        {tolvan::OrderStatus::Rejected, "rejected"}, {tolvan::OrderStatus::Expired, "expired"},
    };
    for (const auto& [status, word] : statuses) {
        auto o = order();
        o.status = status;
        o.side = tolvan::Side::Sell;
        o.client_order_id = "c\"1";
        o.price = dec("-0.10");
        Ref dict(order_to_dict(o));
        EXPECT_EQ(repr(PyDict_GetItemString(dict.get(), "status")), std::string("'") + word + "'");
        EXPECT_EQ(repr(PyDict_GetItemString(dict.get(), "side")), "'sell'");
        EXPECT_EQ(repr(PyDict_GetItemString(dict.get(), "client_order_id")), "'c\"1'");
        EXPECT_EQ(repr(PyDict_GetItemString(dict.get(), "price")), "-0.1");
    }
}

TEST(Results, BooksCandlesPositionsAndLegs) {
    tolvan::OrderBookSnapshot empty{kBtc, UINT64_MAX, {}, {}, 1};
    EXPECT_EQ(items(order_book_to_dict(empty)),
              "[('symbol', 'BTC/USDT'), ('last_update_id', 18446744073709551615), ('bids', []), ('asks', [])]");
    tolvan::OrderBookSnapshot book{kBtc, 3, {{dec("99"), dec("1.5")}, {dec("98"), dec("2")}}, {{dec("101"), dec("0.1")}}, 1};
    EXPECT_EQ(items(order_book_to_dict(book)),
              "[('symbol', 'BTC/USDT'), ('last_update_id', 3), ('bids', [{'price': 99.0, 'quantity': 1.5}, "
              "{'price': 98.0, 'quantity': 2.0}]), ('asks', [{'price': 101.0, 'quantity': 0.1}])]");

    auto candle = tolvan::Candle::make(60000, 1.5, 2.25, 1.0, 2.0, 10.0);
    ASSERT_TRUE(candle);
    EXPECT_EQ(items(kline_to_dict(*candle)),
              "[('open', 1.5), ('high', 2.25), ('low', 1.0), ('close', 2.0), ('volume', 10.0), ('timestamp', 60000)]");

    tolvan::Position position{kBtc, tolvan::PositionSide::Short, dec("0.5"), dec("100"), dec("101"), dec("10"),
                              dec("-0.5"), tolvan::MarginMode::Isolated};
    EXPECT_EQ(items(position_to_dict(position)),
              "[('symbol', 'BTC/USDT'), ('side', 'short'), ('quantity', 0.5), ('entry_price', 100.0), "
              "('mark_price', 101.0), ('leverage', 10.0), ('unrealized_pnl', -0.5), ('margin_mode', 'isolated')]");

    EXPECT_EQ(items(batch_leg_to_dict(tolvan::BatchLeg(order()))), kOrderItems);
    EXPECT_EQ(items(batch_leg_to_dict(tolvan::BatchLeg(tolvan::fail(tolvan::ExchangeError::insufficient_balance())))),
              "[('error', 'insufficient balance')]");
}

TEST(Results, ListsKeepTheBackendsOrder) {
    std::vector<tolvan::Order> orders{order(), order()};
    orders[1].id = "paper-0";
    Ref list(list_of(orders, order_to_dict));
    ASSERT_TRUE(list);
    EXPECT_EQ(PyList_Size(list.get()), 2);
    EXPECT_EQ(repr(PyDict_GetItemString(PyList_GetItem(list.get(), 1), "id")), "'paper-0'");
    Ref empty(list_of(std::vector<tolvan::Order>{}, order_to_dict));
    EXPECT_EQ(repr(empty.get()), "[]");
}

}  // namespace
}  // namespace tolvan_py
