#include "exchange.hpp"

#include <string>
#include <vector>

#include "binding.hpp"
#include "classes.hpp"
#include "convert.hpp"
#include "live.hpp"
#include "results.hpp"

namespace tolvan_py {
namespace {

using tolvan::Decimal;
using tolvan::PaperAccount;
using tolvan::Symbol;

tolvan::ExchangeClient& client_of(ExchangeBackend& backend) {
    return std::visit(
        [](auto& b) -> tolvan::ExchangeClient& {
            if constexpr (std::is_same_v<std::decay_t<decltype(b)>, std::unique_ptr<tolvan::ExchangeClient>>) {
                return *b;
            } else {
                return b;
            }
        },
        backend);
}

// ---- static constructors ----

struct PaperSettings {
    BalanceSeed balances;
    double maker_bps = 0.0;
    double taker_bps = 0.0;
    double slippage_bps = 0.0;
};

bool get_paper_settings(Args& a, std::size_t first, PaperSettings& s) {
    return a.get(first, extract_balances, s.balances) && a.get_or(first + 1, extract_float, s.maker_bps, 0.0) &&
           a.get_or(first + 2, extract_float, s.taker_bps, 0.0) &&
           a.get_or(first + 3, extract_float, s.slippage_bps, 0.0);
}

// Fees first, then balances: the first float without a decimal form decides
// the error.
bool build_paper(const PaperSettings& s, PaperAccount& account) {
    Decimal maker, taker, slippage;
    if (!float_to_decimal(s.maker_bps, maker) || !float_to_decimal(s.taker_bps, taker) ||
        !float_to_decimal(s.slippage_bps, slippage)) {
        return false;
    }
    account.set_maker_bps(maker);
    account.set_taker_bps(taker);
    account.set_slippage_bps(slippage);
    for (const auto& [asset, amount] : s.balances) {
        Decimal value;
        if (!float_to_decimal(amount, value)) return false;
        if (auto credited = account.with_balance(asset, value); !credited) {
            raise_exchange_error(credited.error());
            return false;
        }
    }
    return true;
}

PyObject* paper(Args& a) {
    PaperSettings settings;
    if (!get_paper_settings(a, 0, settings)) return nullptr;
    PaperAccount account;
    if (!build_paper(settings, account)) return nullptr;
    return make_exchange(ExchangeBackend(std::in_place_index<0>, std::move(account)));
}

PyObject* replay_trades(Args& a) {
    std::string market;
    std::vector<double> tape;
    PaperSettings settings;
    if (!a.get(0, extract_text, market) || !a.get(1, extract_tape, tape) || !get_paper_settings(a, 2, settings)) {
        return nullptr;
    }
    Symbol symbol;
    if (!parse_market(market, symbol)) return nullptr;
    PaperAccount account;
    if (!build_paper(settings, account)) return nullptr;
    // One buy of quantity 1 per price; the timestamp is the position in the tape.
    tolvan::ReplayTape events(tape.size());
    const std::uint32_t tape_market = events.market(symbol);
    const Decimal one = Decimal::from_u64(1);
    for (std::size_t i = 0; i < tape.size(); ++i) {
        Decimal price;
        if (!float_to_decimal(tape[i], price)) return nullptr;
        events.add_trade(tape_market, price, one, tolvan::Side::Buy, static_cast<std::int64_t>(i));
    }
    return make_exchange(
        ExchangeBackend(std::in_place_index<1>, tolvan::ReplayAccount(std::move(events), std::move(account))));
}

PyObject* connect(Args& a) {
    std::string name, market, margin_mode, position_mode;
    Held<tolvan::Credentials> credentials;
    bool testnet = false;
    if (!a.get(0, extract_text, name) || !a.get(1, extract_credentials, credentials) ||
        !a.get_or(2, extract_flag, testnet, false) || !a.get_or(3, extract_text, market, "spot") ||
        !a.get_or(4, extract_text, margin_mode, "cross") || !a.get_or(5, extract_text, position_mode, "one_way")) {
        return nullptr;
    }
    tolvan::ConnectOptions options;
    if (!parse_options(testnet, market, margin_mode, position_mode, options)) return nullptr;
    auto client = connect_client(tolvan::build_venue_client, name, credentials, options);
    if (!client) return nullptr;
    return make_exchange(ExchangeBackend(std::in_place_index<2>, std::move(client)));
}

// ---- instance methods ----

PyObject* name(ExchangeBackend& b) {
    switch (b.index()) {
        case 0: return PyUnicode_FromString("paper");
        case 1: return PyUnicode_FromString("replay");
        default: {
            const std::string_view n = client_of(b).name();
            return PyUnicode_FromStringAndSize(n.data(), static_cast<Py_ssize_t>(n.size()));
        }
    }
}

PyObject* set_price(ExchangeBackend& b, Args& a) {
    std::string market;
    double price = 0;
    if (!a.get(0, extract_text, market) || !a.get(1, extract_float, price)) return nullptr;
    auto* account = std::get_if<PaperAccount>(&b);
    if (account == nullptr) {
        value_error_from_str("set_price is only supported on a paper exchange");
        return nullptr;
    }
    Symbol symbol;
    Decimal mark;
    if (!parse_market(market, symbol) || !float_to_decimal(price, mark)) return nullptr;
    account->set_price(symbol, mark);
    Py_RETURN_NONE;
}

PyObject* place_order(ExchangeBackend& b, Args& a) {
    Held<tolvan::OrderRequest> request;
    if (!a.get(0, extract_order_request, request)) return nullptr;
    return result_to_python(client_of(b).place_order(request.get()), placed_order_to_dict);
}

// market, order_id -> the operation's result (None when it has none).
template <auto Operation, auto... Convert>
PyObject* by_order_id(ExchangeBackend& b, Args& a) {
    std::string market, order_id;
    Symbol symbol;
    if (!a.get(0, extract_text, market) || !a.get(1, extract_text, order_id) || !parse_market(market, symbol)) {
        return nullptr;
    }
    return result_to_python((client_of(b).*Operation)(symbol, order_id), Convert...);
}

// market -> the operation's result (None when it has none).
template <auto Operation, auto... Convert>
PyObject* by_market(ExchangeBackend& b, Args& a) {
    std::string market;
    Symbol symbol;
    if (!a.get(0, extract_text, market) || !parse_market(market, symbol)) return nullptr;
    return result_to_python((client_of(b).*Operation)(symbol), Convert...);
}

PyObject* balances(ExchangeBackend& b) { return result_to_python(client_of(b).balances(), balances_to_dict); }

PyObject* klines(ExchangeBackend& b, Args& a) {
    std::string market, interval;
    std::uint32_t limit = 0;
    Symbol symbol;
    if (!a.get(0, extract_text, market) || !a.get(1, extract_text, interval) || !a.get(2, extract_count, limit) ||
        !parse_market(market, symbol)) {
        return nullptr;
    }
    return result_to_python(client_of(b).klines(symbol, interval, limit),
                            [](const auto& candles) { return list_of(candles, kline_to_dict); });
}

PyObject* order_book(ExchangeBackend& b, Args& a) {
    std::string market;
    std::uint32_t depth = 0;
    Symbol symbol;
    if (!a.get(0, extract_text, market) || !a.get(1, extract_count, depth) || !parse_market(market, symbol)) {
        return nullptr;
    }
    return result_to_python(client_of(b).order_book(symbol, depth), order_book_to_dict);
}

PyObject* open_orders(ExchangeBackend& b, Args& a) {
    std::optional<std::string> market;
    if (!a.get(0, extract_optional_text, market)) return nullptr;
    std::optional<Symbol> symbol;
    if (market) {
        symbol.emplace();
        if (!parse_market(*market, *symbol)) return nullptr;
    }
    return result_to_python(client_of(b).open_orders(symbol),
                            [](const auto& orders) { return list_of(orders, order_to_dict); });
}

PyObject* poll_events(ExchangeBackend& b) { return list_of(client_of(b).poll_events(), event_to_dict); }

constexpr Param kPaperParams[] = {
    {"balances", true}, {"maker_bps", false}, {"taker_bps", false}, {"slippage_bps", false}};
constexpr Param kReplayParams[] = {{"market", true},     {"tape", true},      {"balances", true},
                                   {"maker_bps", false}, {"taker_bps", false}, {"slippage_bps", false}};
constexpr Param kConnectParams[] = {{"name", true},         {"credentials", true},
                                    {"testnet", false},      {"market", false},
                                    {"margin_mode", false},  {"position_mode", false}};
constexpr Param kSetPriceParams[] = {{"market", true}, {"price", true}};
constexpr Param kRequestParams[] = {{"request", true}};
constexpr Param kOrderIdParams[] = {{"market", true}, {"order_id", true}};
constexpr Param kMarketParams[] = {{"market", true}};
constexpr Param kKlinesParams[] = {{"market", true}, {"interval", true}, {"limit", true}};
constexpr Param kOrderBookParams[] = {{"market", true}, {"depth", true}};
constexpr Param kOpenOrdersParams[] = {{"market", false}};

constexpr Signature kPaper{"Exchange.paper()", kPaperParams};
constexpr Signature kReplayTrades{"Exchange.replay_trades()", kReplayParams};
constexpr Signature kConnect{"Exchange.connect()", kConnectParams};
constexpr Signature kSetPrice{"Exchange.set_price()", kSetPriceParams};
constexpr Signature kPlaceOrder{"Exchange.place_order()", kRequestParams};
constexpr Signature kCancelOrder{"Exchange.cancel_order()", kOrderIdParams};
constexpr Signature kTicker{"Exchange.ticker()", kMarketParams};
constexpr Signature kSubscribeTrades{"Exchange.subscribe_trades()", kMarketParams};
constexpr Signature kSubscribeBook{"Exchange.subscribe_book()", kMarketParams};
constexpr Signature kSubscribeTicker{"Exchange.subscribe_ticker()", kMarketParams};
constexpr Signature kKlines{"Exchange.klines()", kKlinesParams};
constexpr Signature kOrderBook{"Exchange.order_book()", kOrderBookParams};
constexpr Signature kQueryOrder{"Exchange.query_order()", kOrderIdParams};
constexpr Signature kOpenOrders{"Exchange.open_orders()", kOpenOrdersParams};

// Every method but `name` takes the backend exclusively.
template <const Signature& Sig, auto Body>
PyMethodDef method(const char* name, const char* doc) {
    return method_def<ExchangeBackend, ClassId::Exchange, Use::Exclusive, Sig, Body>(name, doc);
}
template <auto Body, Use U = Use::Exclusive>
PyMethodDef noargs(const char* name, const char* doc) {
    return noargs_def<ExchangeBackend, ClassId::Exchange, U, Body>(name, doc);
}

using tolvan::ExchangeClient;

PyMethodDef kExchangeMethods[] = {
    static_def<kPaper, paper>(
        "paper",
        "paper(balances, maker_bps=0.0, taker_bps=0.0, slippage_bps=0.0)\n--\n\n"
        "An offline paper account seeded from `balances` (asset -> amount), with\n"
        "optional maker/taker fees and slippage in basis points."),
    static_def<kReplayTrades, replay_trades>(
        "replay_trades",
        "replay_trades(market, tape, balances, maker_bps=0.0, taker_bps=0.0, slippage_bps=0.0)\n--\n\n"
        "A replay account driven by a recorded price `tape` of `market` trades,\n"
        "filling against a paper book seeded from `balances`."),
    static_def<kConnect, connect>(
        "connect",
        "connect(name, credentials, testnet=False, market=\"spot\", margin_mode=\"cross\", "
        "position_mode=\"one_way\")\n--\n\n"
        "A live client for the venue `name`, authenticated with `credentials`.\n"
        "See the module documentation for the ten supported venues."),
    noargs<name, Use::Shared>(
        "name", "name($self)\n--\n\nThe venue's lowercase identifier (`\"paper\"`, `\"replay\"`, `\"binance\"`, ...)."),
    method<kSetPrice, set_price>(
        "set_price",
        "set_price($self, market, price)\n--\n\n"
        "Set the mark price a paper account fills against (paper backend only)."),
    method<kPlaceOrder, place_order>(
        "place_order",
        "place_order($self, request)\n--\n\nPlace an order; returns the resulting order as a dict. On HTX linear "
        "swaps the quantity is a number of contracts, rounded to a whole number (halves to even); no contract size "
        "is applied."),
    method<kCancelOrder, by_order_id<&ExchangeClient::cancel_order>>(
        "cancel_order", "cancel_order($self, market, order_id)\n--\n\nCancel an open order by venue id."),
    method<kTicker, by_market<&ExchangeClient::ticker, ticker_to_dict>>(
        "ticker", "ticker($self, market)\n--\n\nThe current ticker for `market` as a dict."),
    noargs<balances>("balances", "balances($self)\n--\n\nAccount balances as an `asset -> free amount` dict."),
    method<kSubscribeTrades, by_market<&ExchangeClient::subscribe_trades>>(
        "subscribe_trades",
        "subscribe_trades($self, market)\n--\n\nSubscribe to the public trade stream for `market`."),
    method<kSubscribeBook, by_market<&ExchangeClient::subscribe_book>>(
        "subscribe_book", "subscribe_book($self, market)\n--\n\nSubscribe to the order-book stream for `market`."),
    method<kSubscribeTicker, by_market<&ExchangeClient::subscribe_ticker>>(
        "subscribe_ticker", "subscribe_ticker($self, market)\n--\n\nSubscribe to the ticker stream for `market`."),
    method<kKlines, klines>(
        "klines",
        "klines($self, market, interval, limit)\n--\n\n"
        "Up to `limit` historical candles for `market` at `interval`; each a dict\n"
        "with `open`/`high`/`low`/`close`/`volume`/`timestamp`."),
    method<kOrderBook, order_book>(
        "order_book",
        "order_book($self, market, depth)\n--\n\n"
        "Order-book snapshot for `market` (up to `depth` levels per side) as a dict\n"
        "with `symbol`, `last_update_id`, and `bids`/`asks` lists of `{price, quantity}`."),
    method<kQueryOrder, by_order_id<&ExchangeClient::query_order, order_to_dict>>(
        "query_order",
        "query_order($self, market, order_id)\n--\n\nLook up a single order by venue id; returns the order as a dict."),
    method<kOpenOrders, open_orders>(
        "open_orders",
        "open_orders($self, market=None)\n--\n\nOpen orders, optionally filtered to one `market`; each as a dict."),
    noargs<poll_events>("poll_events",
                        "poll_events($self)\n--\n\nDrain all events buffered since the last call, each as a dict."),
    kEndOfMethods,
};

}  // namespace

PyObject* make_exchange(ExchangeBackend backend) { return make_instance(ClassId::Exchange, std::move(backend)); }

const ClassSpec kExchangeClass{
    "Exchange",
    "builtins.Exchange",
    "_tolvan_exchange::PyExchange",
    "A unified exchange client over the synchronous, pull-based API.\n\n"
    "Construct one with [`paper`](PyExchange::paper),\n"
    "[`replay_trades`](PyExchange::replay_trades) or [`connect`](PyExchange::connect);\n"
    "the methods are identical whichever backend you chose.",
    static_cast<int>(sizeof(Instance<ExchangeBackend>)),
    &dealloc_instance<ExchangeBackend, ClassId::Exchange>,
    nullptr,
    nullptr,
    kExchangeMethods,
};

}  // namespace tolvan_py
