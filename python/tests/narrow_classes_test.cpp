// The four narrow client classes over recording fake clients, run in an
// embedded interpreter: each call reaches the client with the converted
// arguments, and every refused argument raises before the client is touched.
#include <gtest/gtest.h>

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "classes.hpp"
#include "narrow.hpp"
#include "pytext.hpp"
#include "support/interpreter.hpp"

namespace tolvan_py {
namespace {

using tolvan::Decimal;
using tolvan::ExchangeError;
using tolvan::Result;
using tolvan::Symbol;

Decimal dec(const char* text) { return *Decimal::parse(text); }
const Symbol kBtc = Symbol::make("BTC", "USDT");

tolvan::Order order(const char* id) {
    return tolvan::Order{id,        std::nullopt, kBtc,     tolvan::Side::Sell, tolvan::OrderType::Limit,
                         tolvan::OrderStatus::New, dec("1"), dec("0"), dec("100"), std::nullopt};
}
constexpr const char* kOrder7 =
    "{'id': '7', 'client_order_id': None, 'symbol': 'BTC/USDT', 'side': 'sell', 'status': 'new', "
    "'quantity': 1.0, 'filled_quantity': 0.0, 'price': 100.0, 'average_price': None}";

// What every fake shares with its test: the calls it received, in order, the
// failure every operation answers with when set, and whether it was dropped.
struct Record {
    std::vector<std::string> calls;
    std::optional<ExchangeError> failure;
    bool dropped = false;
};

std::string text(const std::optional<Symbol>& s) { return s ? s->to_string() : "all"; }
std::string text(const std::optional<Decimal>& d) { return d ? d->to_string() : "-"; }
std::string text(const tolvan::OrderRequest& r) {
    return r.symbol.to_string() + (r.side == tolvan::Side::Buy ? " buy " : " sell ") + r.quantity.to_string();
}

class Fake {
public:
    explicit Fake(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    ~Fake() { record_->dropped = true; }

protected:
    // Logs the call; the recorded failure, if any, is the answer.
    template <class T>
    Result<T> answer(std::string call, T value) {
        record_->calls.push_back(std::move(call));
        if (record_->failure) return tolvan::fail(*record_->failure);
        return value;
    }
    Result<void> answer(std::string call) {
        record_->calls.push_back(std::move(call));
        if (record_->failure) return tolvan::fail(*record_->failure);
        return {};
    }
    std::shared_ptr<Record> record_;
};

class FakeUserData final : public tolvan::UserDataClient, Fake {
public:
    using Fake::Fake;
    Result<tolvan::Ticker> ticker(const Symbol&) override { return tolvan::fail(ExchangeError::not_connected()); }
    Result<std::vector<tolvan::Candle>> klines(const Symbol&, std::string_view, std::uint32_t) override {
        return tolvan::fail(ExchangeError::not_connected());
    }
    Result<tolvan::OrderBookSnapshot> order_book(const Symbol&, std::uint32_t) override {
        return tolvan::fail(ExchangeError::not_connected());
    }
    Result<void> subscribe_trades(const Symbol&) override { return answer("subscribe_trades"); }
    Result<void> subscribe_book(const Symbol&) override { return answer("subscribe_book"); }
    Result<void> subscribe_ticker(const Symbol&) override { return answer("subscribe_ticker"); }
    std::vector<tolvan::Event> poll_events() override {
        record_->calls.push_back("poll_events");
        return std::exchange(events, {});
    }
    Result<void> subscribe_user_data() override { return answer("subscribe_user_data"); }
    Result<void> keepalive_user_data() override { return answer("keepalive_user_data"); }

    std::vector<tolvan::Event> events{order("7"), tolvan::Disconnected{}};
};

class FakeWsOrders final : public tolvan::WsOrderClient, Fake {
public:
    using Fake::Fake;
    Result<tolvan::Order> place_order_ws(const tolvan::OrderRequest& r) override {
        return answer("place_order_ws(" + text(r) + ")", order("7"));
    }
    Result<void> cancel_order_ws(const Symbol& s, std::string_view id) override {
        return answer("cancel_order_ws(" + s.to_string() + ", " + std::string(id) + ")");
    }
};

class FakeDerivatives final : public tolvan::DerivativesClient, Fake {
public:
    using Fake::Fake;
    Result<std::vector<tolvan::Position>> positions(const std::optional<Symbol>& s) override {
        return answer("positions(" + text(s) + ")",
                      std::vector<tolvan::Position>{{kBtc, tolvan::PositionSide::Short, dec("0.5"), dec("100"),
                                                     dec("101"), dec("10"), dec("-0.5"),
                                                     tolvan::MarginMode::Isolated}});
    }
    Result<void> set_leverage(const Symbol& s, std::uint32_t leverage) override {
        return answer("set_leverage(" + s.to_string() + ", " + std::to_string(leverage) + ")");
    }
    Result<void> set_margin_mode(const Symbol& s, tolvan::MarginMode mode) override {
        return answer("set_margin_mode(" + s.to_string() + ", " + std::string(tolvan::variant_name(mode)) + ")");
    }
    Result<tolvan::Order> close_position(const Symbol& s) override {
        return answer("close_position(" + s.to_string() + ")", order("7"));
    }
};

class FakeAdvanced final : public tolvan::AdvancedOrderClient, Fake {
public:
    using Fake::Fake;
    Result<tolvan::Order> amend_order(const Symbol& s, std::string_view id, const std::optional<Decimal>& price,
                                      const std::optional<Decimal>& quantity) override {
        return answer("amend_order(" + s.to_string() + ", " + std::string(id) + ", " + text(price) + ", " +
                          text(quantity) + ")",
                      order("7"));
    }
    // One placed leg and one refused leg per pair of requests.
    Result<std::vector<tolvan::BatchLeg>> place_batch(const std::vector<tolvan::OrderRequest>& requests) override {
        std::string call = "place_batch(";
        std::vector<tolvan::BatchLeg> legs;
        for (const auto& r : requests) {
            call += (legs.empty() ? "" : "; ") + text(r);
            legs.push_back(legs.size() % 2 == 0 ? tolvan::BatchLeg(order("7"))
                                                : tolvan::BatchLeg(tolvan::fail(ExchangeError::insufficient_balance())));
        }
        return answer(call + ")", std::move(legs));
    }
    Result<void> cancel_batch(const Symbol& s, const std::vector<std::string>& ids) override {
        std::string call = "cancel_batch(" + s.to_string() + ",";
        for (const auto& id : ids) call += " " + id;
        return answer(call + ")");
    }
    Result<std::vector<tolvan::Order>> place_oco(const tolvan::OcoRequest& r) override {
        return answer("place_oco(" + r.symbol.to_string() + ", " + std::string(tolvan::variant_name(r.side)) + ", " +
                          r.quantity.to_string() + ", " + r.price.to_string() + ", " + r.stop_price.to_string() +
                          ", " + text(r.stop_limit_price) + ", " + (r.list_client_order_id ? "id" : "no id") + ")",
                      std::vector<tolvan::Order>{order("7"), order("8")});
    }
};

// Evaluates `expression` with `c` bound to the client object and `OR` to the
// OrderRequest class: the result's repr, or the raised "TypeName: message".
std::string run(PyObject* client, const std::string& expression) {
    Ref globals(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals.get(), "c", client);
    PyDict_SetItemString(globals.get(), "OR",
                         reinterpret_cast<PyObject*>(type_object_or_fatal(ClassId::OrderRequest)));
    Ref value(PyRun_String(expression.c_str(), Py_eval_input, globals.get(), globals.get()));
    if (!value) return take_error();
    Ref shown(PyObject_Repr(value.get()));
    std::string out;
    utf8_of(shown.get(), out);
    return out;
}

struct Case {
    std::string expression;
    std::string outcome;             // repr of the result, or "TypeName: message"
    std::vector<std::string> calls;  // what reached the client; empty: nothing did
};

const ExchangeError kVenueDown = ExchangeError::venue("-1001", "internal error");

// Runs each case on a fresh client (so the call lists are per case).
template <class Client>
void run_cases(PyObject* (*wrap)(std::unique_ptr<Client>), const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto record = std::make_shared<Record>();
        if (c.outcome.starts_with("ValueError: exchange error (code -1001)")) record->failure = kVenueDown;
        Ref obj;
        if constexpr (std::is_same_v<Client, tolvan::UserDataClient>) {
            obj = Ref(wrap(std::make_unique<FakeUserData>(record)));
        } else if constexpr (std::is_same_v<Client, tolvan::WsOrderClient>) {
            obj = Ref(wrap(std::make_unique<FakeWsOrders>(record)));
        } else if constexpr (std::is_same_v<Client, tolvan::DerivativesClient>) {
            obj = Ref(wrap(std::make_unique<FakeDerivatives>(record)));
        } else {
            obj = Ref(wrap(std::make_unique<FakeAdvanced>(record)));
        }
        ASSERT_TRUE(obj);
        EXPECT_EQ(run(obj.get(), c.expression), c.outcome) << c.expression;
        EXPECT_EQ(record->calls, c.calls) << c.expression;
        obj = Ref();
        EXPECT_TRUE(record->dropped) << "dropping the object releases its client: " << c.expression;
    }
}

const std::string kFailure = "ValueError: exchange error (code -1001): internal error";
const std::string kBadMarket = "ValueError: market must be 'BASE/QUOTE', got \"BTCUSDT\"";
const std::string kNotStr = "TypeError: 'int' object is not an instance of 'str'";
const std::string kRange = "OverflowError: out of range integral type conversion attempted";
const std::string kStrAsList = "TypeError: a str cannot be taken as a list; pass a list or tuple";

TEST(UserData, StreamCallsAndEvents) {
    run_cases<tolvan::UserDataClient>(
        make_user_data,
        {
            {"c.subscribe_user_data()", "None", {"subscribe_user_data"}},
            {"c.keepalive_user_data()", "None", {"keepalive_user_data"}},
            {"c.keepalive_user_data()", kFailure, {"keepalive_user_data"}},
            {"[c.poll_events(), c.poll_events()]",
             std::string("[[{'type': 'order_update', 'order': ") + kOrder7 + "}, {'type': 'Disconnected'}], []]",
             {"poll_events", "poll_events"}},
        });
}

TEST(WsExecution, OrdersOverTheOrderApi) {
    run_cases<tolvan::WsOrderClient>(
        make_ws_execution,
        {
            {"c.place_order_ws(OR.limit_buy('btc/usdt', '0.5', 100))", kOrder7, {"place_order_ws(BTC/USDT buy 0.5)"}},
            {"c.place_order_ws(request=OR.market_sell('ETH/USDT', 2))", kOrder7, {"place_order_ws(ETH/USDT sell 2)"}},
            {"c.place_order_ws(OR.market_sell('ETH/USDT', 2))", kFailure, {"place_order_ws(ETH/USDT sell 2)"}},
            {"c.place_order_ws('BTC/USDT')", "TypeError: 'str' object is not an instance of 'OrderRequest'", {}},
            {"c.cancel_order_ws('BTC/USDT', '42')", "None", {"cancel_order_ws(BTC/USDT, 42)"}},
            {"c.cancel_order_ws('BTCUSDT', '42')", kBadMarket, {}},
            {"c.cancel_order_ws('BTCUSDT', 42)", kNotStr, {}},  // both texts are read before the parse
        });
}

TEST(Derivatives, ConversionsAndRefusals) {
    const std::string position =
        "[{'symbol': 'BTC/USDT', 'side': 'short', 'quantity': 0.5, 'entry_price': 100.0, 'mark_price': 101.0, "
        "'leverage': 10.0, 'unrealized_pnl': -0.5, 'margin_mode': 'isolated'}]";
    run_cases<tolvan::DerivativesClient>(
        make_derivatives,
        {
            {"c.positions()", position, {"positions(all)"}},
            {"c.positions(None)", position, {"positions(all)"}},
            {"c.positions('btc/usdt')", position, {"positions(BTC/USDT)"}},
            {"c.positions(market='BTC/USDT')", kFailure, {"positions(BTC/USDT)"}},
            {"c.positions('BTCUSDT')", kBadMarket, {}},
            {"c.positions(1)", kNotStr, {}},
            {"c.set_leverage('BTC/USDT', 0)", "None", {"set_leverage(BTC/USDT, 0)"}},
            {"c.set_leverage('BTC/USDT', 4294967295)", "None", {"set_leverage(BTC/USDT, 4294967295)"}},
            {"c.set_leverage('BTC/USDT', -1)", kRange, {}},
            {"c.set_leverage('BTC/USDT', 2**32)", kRange, {}},
            {"c.set_leverage('BTCUSDT', -1)", kRange, {}},  // the count is read before the market is parsed
            {"c.set_leverage('BTCUSDT', 5)", kBadMarket, {}},
            {"c.set_leverage('BTC/USDT', 2.0)", "TypeError: 'float' object cannot be interpreted as an integer", {}},
            {"c.set_margin_mode('BTC/USDT', 'isolated')", "None", {"set_margin_mode(BTC/USDT, Isolated)"}},
            {"c.set_margin_mode('BTC/USDT', mode='cross')", "None", {"set_margin_mode(BTC/USDT, Cross)"}},
            {"c.set_margin_mode('BTC/USDT', 'Cross')",
             "ValueError: margin_mode must be 'cross' or 'isolated', got \"Cross\"", {}},
            {"c.set_margin_mode('BTCUSDT', 'Cross')", kBadMarket, {}},
            {"c.set_margin_mode('BTC/USDT', 1)", kNotStr, {}},
            {"c.close_position('btc/usdt')", kOrder7, {"close_position(BTC/USDT)"}},
            {"c.close_position('BTCUSDT')", kBadMarket, {}},
        });
}

TEST(AdvancedOrders, ConversionsAndRefusals) {
    const std::string legs = std::string("[") + kOrder7 + ", {'error': 'insufficient balance'}]";
    run_cases<tolvan::AdvancedOrderClient>(
        make_advanced_orders,
        {
            // amend: optional floats, None or omitted leave the field alone
            {"c.amend_order('BTC/USDT', '42')", kOrder7, {"amend_order(BTC/USDT, 42, -, -)"}},
            {"c.amend_order('BTC/USDT', '42', None, None)", kOrder7, {"amend_order(BTC/USDT, 42, -, -)"}},
            {"c.amend_order('BTC/USDT', '42', 100.5, 2)", kOrder7, {"amend_order(BTC/USDT, 42, 100.5, 2)"}},
            {"c.amend_order('BTC/USDT', '42', new_quantity=0.1)", kOrder7, {"amend_order(BTC/USDT, 42, -, 0.1)"}},
            {"c.amend_order('BTC/USDT', '42', 0.1 + 0.2)", kOrder7, {"amend_order(BTC/USDT, 42, 0.3, -)"}},
            {"c.amend_order('BTC/USDT', '42', float('nan'))", "ValueError: NaN is not a finite number", {}},
            {"c.amend_order('BTC/USDT', '42', 1.0, float('-inf'))", "ValueError: -inf is not a finite number", {}},
            {"c.amend_order('BTCUSDT', '42', float('inf'))", "ValueError: inf is not a finite number", {}},
            {"c.amend_order('BTCUSDT', '42', 1.0)", kBadMarket, {}},
            {"c.amend_order('BTC/USDT', '42', '1.5')", "TypeError: must be real number, not str", {}},
            {"c.amend_order('BTC/USDT', 42)", kNotStr, {}},
            // batches: sequences other than str, in sequence order
            {"c.place_batch([OR.market_buy('BTC/USDT', 1), OR.limit_sell('ETH/USDT', '0.5', 2000)])", legs,
             {"place_batch(BTC/USDT buy 1; ETH/USDT sell 0.5)"}},
            {"c.place_batch((OR.market_buy('BTC/USDT', 1),))", std::string("[") + kOrder7 + "]",
             {"place_batch(BTC/USDT buy 1)"}},
            {"c.place_batch([])", "[]", {"place_batch()"}},
            {"c.place_batch([OR.market_buy('BTC/USDT', 1)])", kFailure, {"place_batch(BTC/USDT buy 1)"}},
            {"c.place_batch('abc')", kStrAsList, {}},
            {"c.place_batch([OR.market_buy('BTC/USDT', 1), 1])",
             "TypeError: 'int' object is not an instance of 'OrderRequest'", {}},
            {"c.cancel_batch('BTC/USDT', ['1', '2'])", "None", {"cancel_batch(BTC/USDT, 1 2)"}},
            {"c.cancel_batch('BTC/USDT', [])", "None", {"cancel_batch(BTC/USDT,)"}},
            {"c.cancel_batch('BTC/USDT', '123')", kStrAsList, {}},
            {"c.cancel_batch('BTCUSDT', ('1',))", kBadMarket, {}},
            {"c.cancel_batch('BTCUSDT', '123')", kStrAsList, {}},
            // OCO: numbers, then the market, then the side
            {"c.place_oco('BTC/USDT', 'sell', '0.5', 110, 90.5)",
             "[" + std::string(kOrder7) + ", " + std::string(kOrder7).replace(8, 1, "8") + "]",
             {"place_oco(BTC/USDT, Sell, 0.5, 110, 90.5, -, no id)"}},
            {"len(c.place_oco('btc/usdt', 'buy', 1, 100, 90, stop_limit_price='89.50'))", "2",
             {"place_oco(BTC/USDT, Buy, 1, 100, 90, 89.50, no id)"}},
            {"len(c.place_oco('BTC/USDT', 'buy', 1, 100, 90, None))", "2",
             {"place_oco(BTC/USDT, Buy, 1, 100, 90, -, no id)"}},
            {"c.place_oco('BTC/USDT', 'BUY', 1, 100, 90)", "ValueError: side must be 'buy' or 'sell', got \"BUY\"", {}},
            {"c.place_oco('bad', 'x', 1, 100, 90)", "ValueError: market must be 'BASE/QUOTE', got \"bad\"", {}},
            {"c.place_oco('bad', 'x', 1, 'abc', 90)", "ValueError: \"abc\" is not a decimal number", {}},
            {"c.place_oco('BTC/USDT', 'buy', True, 100, 90)", "ValueError: expected a number, not a bool", {}},
            {"c.place_oco('BTC/USDT', 'buy', 1, 100, 90, float('nan'))", "ValueError: NaN is not a finite number", {}},
        });
}

}  // namespace
}  // namespace tolvan_py
