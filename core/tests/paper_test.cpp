#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paper.hpp"

namespace tolvan {

// Readable failure output.
static void PrintTo(const Order& v, std::ostream* os) { *os << to_text(v); }
static void PrintTo(const Balance& v, std::ostream* os) { *os << to_text(v); }
static void PrintTo(const Ticker& v, std::ostream* os) { *os << to_text(v); }

namespace {

// The largest decimal: 2^96 - 1.
constexpr std::string_view kMax = "79228162514264337593543950335";

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }
Symbol sym(std::string_view base, std::string_view quote) { return Symbol::make(base, quote); }
Balance bal(std::string_view asset, std::string_view free, std::string_view locked = "0") {
    return Balance{std::string(asset), dec(free), dec(locked)};
}

OrderRequest market(Side side, std::string_view qty, Symbol symbol = sym("BTC", "USDT")) {
    OrderRequest r;
    r.symbol = std::move(symbol);
    r.side = side;
    r.quantity = dec(qty);
    r.order_type = OrderType::Market;
    return r;
}

OrderRequest limit(Side side, std::string_view qty, std::string_view price,
                   Symbol symbol = sym("BTC", "USDT")) {
    OrderRequest r = market(side, qty, std::move(symbol));
    r.order_type = OrderType::Limit;
    r.price = dec(price);
    return r;
}

template <class F>
OrderRequest with(OrderRequest r, F change) {
    change(r);
    return r;
}

struct Fixture {
    std::string mark = "100";
    std::string slippage_bps = "10";
    std::string taker_bps = "10";
    std::vector<Balance> seeds = {bal("BTC", "5"), bal("USDT", "1000")};
};

PaperAccount make_account(const Fixture& s) {
    PaperAccount account;
    account.set_slippage_bps(dec(s.slippage_bps));
    account.set_taker_bps(dec(s.taker_bps));
    account.set_price(sym("BTC", "USDT"), dec(s.mark));
    for (const auto& row : s.seeds) EXPECT_TRUE(account.with_balance(row.asset, row.free));
    return account;
}

std::string error_text(const auto& result) {
    if (result.has_value()) return "<succeeded>";
    return result.error().to_string();
}

// Compares everything a refused call could have touched: balances, orders,
// queued events, and the order counter, which shows in the next id handed out.
void expect_unchanged(PaperAccount before, PaperAccount after) {
    EXPECT_EQ(after.balances(), before.balances());
    EXPECT_EQ(after.open_orders(std::nullopt), before.open_orders(std::nullopt));
    EXPECT_EQ(after.poll_events(), before.poll_events());
    const OrderRequest probe = limit(Side::Buy, "1", "1", sym("PRB", "PRQ"));
    for (PaperAccount* account : {&before, &after}) {
        account->set_price(probe.symbol, dec("2"));
        ASSERT_TRUE(account->with_balance("PRQ", dec("1")));
    }
    const auto expected = before.place_order(probe);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(after.place_order(probe), expected);
}

TEST(PaperAccount, TakingOrdersFillAtTheMarkMovedBySlippage) {
    struct Case {
        std::string name;
        Fixture setup;
        OrderRequest request;
        std::string fill_price;
        std::vector<Balance> after;
    };
    const Fixture only_usdt{.seeds = {bal("USDT", "1000")}};
    const Case cases[] = {
        {"market buy pays slippage and the taker fee", only_usdt, market(Side::Buy, "2"), "100.1",
         {bal("BTC", "2"), bal("USDT", "799.5998")}},
        {"market sell receives the notional less the fee", {}, market(Side::Sell, "1"), "99.9",
         {bal("BTC", "4"), bal("USDT", "1099.8001")}},
        {"buy limit at the mark crosses and fills above its limit", {}, limit(Side::Buy, "1", "100"),
         "100.1", {bal("BTC", "6"), bal("USDT", "899.7999")}},
        {"sell limit at the mark crosses", {}, limit(Side::Sell, "1", "100"), "99.9",
         {bal("BTC", "4"), bal("USDT", "1099.8001")}},
        {"buy limit above the mark fills at the mark", {.slippage_bps = "0", .taker_bps = "0"},
         limit(Side::Buy, "1", "150"), "100", {bal("BTC", "6"), bal("USDT", "900")}},
        {"sell limit below the mark fills at the mark", {.slippage_bps = "0", .taker_bps = "0"},
         limit(Side::Sell, "2", "50"), "100", {bal("BTC", "3"), bal("USDT", "1200")}},
        {"funds exactly enough for cost and fee", {.seeds = {bal("USDT", "200.4002")}},
         market(Side::Buy, "2"), "100.1", {bal("BTC", "2"), bal("USDT", "0")}},
        {"selling the whole base row", {.seeds = {bal("BTC", "1")}}, market(Side::Sell, "1"), "99.9",
         {bal("BTC", "0"), bal("USDT", "99.8001")}},
        {"a market order keeps the price it was given", {.slippage_bps = "0", .taker_bps = "0"},
         with(market(Side::Buy, "1"), [](auto& r) { r.price = dec("5"); }), "100",
         {bal("BTC", "6"), bal("USDT", "900")}},
        {"fractions beyond 28 digits round", {.mark = "1", .slippage_bps = "0", .taker_bps = "0"},
         market(Side::Buy, "0.3333333333333333333333333333"), "1",
         {bal("BTC", "5.3333333333333333333333333333"), bal("USDT", "999.6666666666666666666666667")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaperAccount account = make_account(c.setup);
        OrderRequest request = c.request;
        request.client_order_id = "mine";
        const auto placed = account.place_order(request);
        ASSERT_TRUE(placed.has_value()) << error_text(placed);
        const Order expected{"paper-1", "mine", request.symbol, request.side, request.order_type,
                             OrderStatus::Filled, request.quantity, request.quantity, request.price,
                             dec(c.fill_price)};
        EXPECT_EQ(*placed, expected);
        EXPECT_EQ(account.query_order(request.symbol, "paper-1"), expected);
        EXPECT_EQ(account.balances(), c.after);
        EXPECT_EQ(account.open_orders(std::nullopt), std::vector<Order>{});
        EXPECT_EQ(account.poll_events(), (std::vector<Event>{expected, c.after}));
        EXPECT_EQ(account.poll_events(), std::vector<Event>{});
    }
}

TEST(PaperAccount, OneAssetOnBothSidesOfAMarket) {
    PaperAccount account = make_account({.slippage_bps = "0", .taker_bps = "0", .seeds = {bal("BTC", "10")}});
    account.set_price(sym("BTC", "BTC"), dec("2"));
    ASSERT_TRUE(account.place_order(market(Side::Buy, "1", sym("BTC", "BTC"))));
    EXPECT_EQ(account.balances(), std::vector<Balance>{bal("BTC", "9")});
    ASSERT_TRUE(account.place_order(limit(Side::Sell, "3", "5", sym("BTC", "BTC"))));
    EXPECT_EQ(account.balances(), std::vector<Balance>{bal("BTC", "6", "3")});
}

TEST(PaperAccount, RestingOrdersLockFundsUntilCancelled) {
    struct Case {
        std::string name;
        Fixture setup;
        OrderRequest request;
        std::vector<Balance> resting;
    };
    const Case cases[] = {
        {"buy below the mark locks quantity times price", {}, limit(Side::Buy, "2", "90"),
         {bal("BTC", "5"), bal("USDT", "820", "180")}},
        {"sell above the mark locks the base quantity", {}, limit(Side::Sell, "1.5", "110"),
         {bal("BTC", "3.5", "1.5"), bal("USDT", "1000")}},
        {"post-only that does not cross rests", {},
         with(limit(Side::Buy, "1", "99.99"), [](auto& r) { r.post_only = true; }),
         {bal("BTC", "5"), bal("USDT", "900.01", "99.99")}},
        {"the whole free amount may be locked", {.seeds = {bal("USDT", "990")}},
         limit(Side::Buy, "10", "99"), {bal("USDT", "0", "990")}},
        {"stop price plays no part in a limit order", {},
         with(limit(Side::Sell, "5", "101"), [](auto& r) { r.stop_price = dec("1"); }),
         {bal("BTC", "0", "5"), bal("USDT", "1000")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaperAccount account = make_account(c.setup);
        const auto before = account.balances();
        const auto placed = account.place_order(c.request);
        ASSERT_TRUE(placed.has_value()) << error_text(placed);
        Order expected{"paper-1", std::nullopt, c.request.symbol, c.request.side, OrderType::Limit,
                       OrderStatus::New, c.request.quantity, Decimal(), c.request.price, std::nullopt};
        EXPECT_EQ(*placed, expected);
        EXPECT_EQ(account.balances(), c.resting);
        EXPECT_EQ(account.open_orders(c.request.symbol), std::vector<Order>{expected});
        EXPECT_EQ(account.poll_events(), std::vector<Event>{expected});

        ASSERT_TRUE(account.cancel_order(c.request.symbol, "paper-1"));
        expected.status = OrderStatus::Canceled;
        EXPECT_EQ(account.balances(), before);
        EXPECT_EQ(account.poll_events(), (std::vector<Event>{expected, *before}));
        EXPECT_EQ(account.query_order(c.request.symbol, "paper-1"), expected);
        EXPECT_EQ(account.open_orders(std::nullopt), std::vector<Order>{});

        EXPECT_EQ(error_text(account.cancel_order(c.request.symbol, "paper-1")),
                  "not found: no open paper order paper-1");
        EXPECT_EQ(account.balances(), before);
        EXPECT_EQ(account.poll_events(), std::vector<Event>{});
    }
}

TEST(PaperAccount, NewMarksFillNothing) {
    PaperAccount account = make_account({});
    const auto placed = account.place_order(limit(Side::Buy, "1", "90"));
    ASSERT_TRUE(placed.has_value());
    account.poll_events();
    account.set_price(sym("BTC", "USDT"), dec("50"));
    EXPECT_EQ(account.poll_events(), std::vector<Event>{});
    EXPECT_EQ(account.open_orders(std::nullopt), std::vector<Order>{*placed});
}

TEST(PaperAccount, RefusalsReportTheFirstFailingCheckAndChangeNothing) {
    const std::string kOutOfRange = "invalid order: amount out of range";
    const std::string kInsufficient = "insufficient balance";
    const std::string kNotPositive = "invalid order: paper price for BTC/USDT is not positive";
    const std::string kPostOnly =
        "order rejected by exchange (code post_only): post-only order would take liquidity";
    const auto stop_limit = [](std::optional<std::string_view> price, std::optional<std::string_view> stop) {
        return with(market(Side::Buy, "1", sym("ETH", "USDT")), [&](auto& r) {
            r.order_type = OrderType::StopLimit;
            if (price) r.price = dec(*price);
            if (stop) r.stop_price = dec(*stop);
        });
    };
    const auto stop_market = [](std::optional<std::string_view> stop) {
        return with(market(Side::Buy, "1", sym("ETH", "USDT")), [&](auto& r) {
            r.order_type = OrderType::StopMarket;
            if (stop) r.stop_price = dec(*stop);
        });
    };
    const auto post_only = [](OrderRequest r) {
        r.post_only = true;
        return r;
    };
    const auto mark = [](std::string_view price) {
        return [p = std::string(price)](PaperAccount& a) { a.set_price(sym("BTC", "USDT"), dec(p)); };
    };
    const auto seed = [](std::string_view asset, std::string_view amount) {
        return [a = std::string(asset), n = std::string(amount)](PaperAccount& account) {
            ASSERT_TRUE(account.with_balance(a, dec(n)));
        };
    };
    const auto then = [](auto first, auto second) {
        return [=](PaperAccount& a) {
            first(a);
            second(a);
        };
    };
    struct Case {
        std::string name;
        std::function<void(PaperAccount&)> setup;
        OrderRequest request;
        std::string error;
    };
    // Fixture: BTC/USDT at 100, 10 bps slippage and fee, 5 BTC and 1000 USDT,
    // XRP/USDT at 1 with no XRP row, no mark for ETH/USDT.
    const Case cases[] = {
        {"zero quantity", {}, market(Side::Buy, "0"), "invalid order: quantity must be positive"},
        {"negative quantity before a missing price", {},
         with(limit(Side::Buy, "-1", "1", sym("ETH", "USDT")), [](auto& r) { r.price.reset(); }),
         "invalid order: quantity must be positive"},
        {"limit without price", {}, with(limit(Side::Buy, "1", "1"), [](auto& r) { r.price.reset(); }),
         "invalid order: limit order requires a price"},
        {"limit at price zero", {}, limit(Side::Buy, "1", "0"), "invalid order: price must be positive"},
        {"limit at a negative price", {}, limit(Side::Sell, "1", "-3"), "invalid order: price must be positive"},
        {"stop limit without either price names the limit price", {}, stop_limit({}, {}),
         "invalid order: limit order requires a price"},
        {"stop limit at price zero without stop price", {}, stop_limit("0", {}),
         "invalid order: price must be positive"},
        {"stop limit without stop price", {}, stop_limit("5", {}),
         "invalid order: stop order requires a stop price"},
        {"stop market without stop price", {}, stop_market({}),
         "invalid order: stop order requires a stop price"},
        {"stop market on an unpriced market", {}, stop_market("5"),
         "invalid order: paper exchange supports only market and limit orders"},
        {"stop limit with both prices", {}, stop_limit("5", "6"),
         "invalid order: paper exchange supports only market and limit orders"},
        {"market order on an unpriced market", {}, post_only(market(Side::Buy, "1", sym("eth", "usdt"))),
         "not found: no paper price set for ETH/USDT"},
        {"limit order on an unpriced market", {}, limit(Side::Sell, "1", "1", sym("ETH", "USDT")),
         "not found: no paper price set for ETH/USDT"},
        {"market buy at mark zero", mark("0"), market(Side::Buy, "3"), kNotPositive},
        {"market sell at mark zero", mark("0"), market(Side::Sell, "1"), kNotPositive},
        {"market buy at a negative mark", mark("-1"), market(Side::Buy, "100"), kNotPositive},
        {"market sell at a negative mark", mark("-1"), market(Side::Sell, "1"), kNotPositive},
        {"crossing limit at a negative mark", mark("-1"), limit(Side::Buy, "1", "5"), kNotPositive},
        {"post-only market order before funds", {}, post_only(market(Side::Buy, "1000")), kPostOnly},
        {"post-only limit that crosses", {}, post_only(limit(Side::Sell, "1", "99")), kPostOnly},
        {"buy short of the notional", {}, market(Side::Buy, "10"), kInsufficient},
        {"buy covering the notional but not the fee", {}, market(Side::Buy, "9.99"), kInsufficient},
        {"sell beyond the base row", {}, market(Side::Sell, "5.0000001"), kInsufficient},
        {"sell without a base row", {}, market(Side::Sell, "1", sym("XRP", "USDT")), kInsufficient},
        {"resting buy beyond free quote", {}, limit(Side::Buy, "11.12", "90"), kInsufficient},
        {"resting sell beyond free base", {}, limit(Side::Sell, "6", "110"), kInsufficient},
        {"locked funds do not count as free",
         [](PaperAccount& a) { ASSERT_TRUE(a.place_order(limit(Side::Sell, "5", "200"))); },
         market(Side::Sell, "0.1"), kInsufficient},
        {"notional out of range", then(mark("100000000000000000000"), seed("USDT", "79228162514264337593543949335")),
         market(Side::Buy, "10000000000"), kOutOfRange},
        {"fill price out of range",
         [](PaperAccount& a) {
             a.set_price(sym("BTC", "USDT"), dec("10000000000000000000000000000"));
             a.set_slippage_bps(dec("100000"));
         },
         market(Side::Buy, "1"), kOutOfRange},
        {"fee out of range",
         [](PaperAccount& a) {
             a.set_price(sym("BTC", "USDT"), dec("1000000000000000000000000000"));
             a.set_taker_bps(dec("1000000"));
         },
         market(Side::Buy, "1"), kOutOfRange},
        {"cost plus fee out of range",
         [](PaperAccount& a) {
             a.set_price(sym("BTC", "USDT"), dec("70000000000000000000000000000"));
             a.set_slippage_bps(dec("0"));
             a.set_taker_bps(dec("5000"));
         },
         market(Side::Buy, "1"), kOutOfRange},
        {"sell proceeds out of range",
         [](PaperAccount& a) {
             a.set_price(sym("BTC", "USDT"), dec("70000000000000000000000000000"));
             a.set_slippage_bps(dec("0"));
             a.set_taker_bps(dec("-5000"));
         },
         market(Side::Sell, "1"), kOutOfRange},
        {"base credit out of range", then(mark("1"), seed("BTC", "79228162514264337593543950330")),
         market(Side::Buy, "10"), kOutOfRange},
        {"quote credit out of range", seed("USDT", "79228162514264337593543949335"),
         market(Side::Sell, "1"), kOutOfRange},
        {"reserve out of range before missing funds", mark("1000000000000000000000"),
         limit(Side::Buy, "10000000000", "100000000000000000000", sym("BTC", "USDT")), kOutOfRange},
        {"missing base before a quote credit out of range", seed("USDT", "79228162514264337593543949335"),
         market(Side::Sell, "1", sym("XRP", "USDT")), kInsufficient},
        {"locked amount out of range",
         [](PaperAccount& a) {
             ASSERT_TRUE(a.with_balance("BTC", dec("79228162514264337593543950330")));
             ASSERT_TRUE(a.place_order(limit(Side::Sell, kMax, "200")));
             ASSERT_TRUE(a.with_balance("BTC", dec("1")));
         },
         limit(Side::Sell, "1", "200"), kOutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaperAccount account = make_account({});
        account.set_price(sym("XRP", "USDT"), dec("1"));
        if (c.setup) c.setup(account);
        if (HasFatalFailure()) return;
        account.poll_events();
        const PaperAccount before = account;
        EXPECT_EQ(error_text(account.place_order(c.request)), c.error);
        expect_unchanged(before, account);
    }
}

TEST(PaperAccount, IdsSortAsText) {
    PaperAccount account = make_account({.seeds = {bal("USDT", "100000")}});
    account.set_price(sym("ETH", "USDT"), dec("10"));
    for (int n = 1; n <= 11; ++n) {
        const bool eth = n % 2 == 1;
        const bool fill = n == 4;
        const auto request = fill ? market(Side::Buy, "1")
                                  : limit(Side::Buy, "1", "5", eth ? sym("ETH", "USDT") : sym("BTC", "USDT"));
        const auto placed = account.place_order(request);
        ASSERT_TRUE(placed.has_value()) << error_text(placed);
        EXPECT_EQ(placed->id, "paper-" + std::to_string(n));
    }
    const auto ids = [](const Result<std::vector<Order>>& orders) {
        std::vector<std::string> out;
        for (const auto& o : orders.value()) out.push_back(o.id);
        return out;
    };
    EXPECT_EQ(ids(account.open_orders(std::nullopt)),
              (std::vector<std::string>{"paper-1", "paper-10", "paper-11", "paper-2", "paper-3", "paper-5",
                                        "paper-6", "paper-7", "paper-8", "paper-9"}));
    EXPECT_EQ(ids(account.open_orders(sym("ETH", "USDT"))),
              (std::vector<std::string>{"paper-1", "paper-11", "paper-3", "paper-5", "paper-7", "paper-9"}));
    EXPECT_EQ(ids(account.open_orders(sym("XRP", "USDT"))), std::vector<std::string>{});
}

TEST(PaperAccount, FilledAndUnknownOrders) {
    PaperAccount account = make_account({});
    const auto filled = account.place_order(market(Side::Buy, "1"));
    ASSERT_TRUE(filled.has_value());
    account.poll_events();
    const PaperAccount before = account;

    EXPECT_EQ(error_text(account.cancel_order(sym("BTC", "USDT"), "paper-1")),
              "not found: no open paper order paper-1");
    EXPECT_EQ(error_text(account.cancel_order(sym("BTC", "USDT"), "paper-2")),
              "not found: no open paper order paper-2");
    EXPECT_EQ(error_text(account.query_order(sym("BTC", "USDT"), "paper-2")),
              "not found: no paper order paper-2");
    // The symbol argument does not select the order.
    const auto queried = account.query_order(sym("ETH", "EUR"), "paper-1");
    ASSERT_TRUE(queried.has_value());
    EXPECT_EQ(queried->status, OrderStatus::Filled);
    EXPECT_EQ(*queried, *filled);
    expect_unchanged(before, account);
}

TEST(PaperAccount, CancelWhoseReleaseWouldOverflowKeepsTheOrderOpen) {
    PaperAccount account = make_account({.slippage_bps = "0", .taker_bps = "0"});
    const auto resting = account.place_order(limit(Side::Buy, "2", "90"));
    ASSERT_TRUE(resting.has_value());
    // Free quote now sits at the top of the range, so 180 more cannot fit.
    ASSERT_TRUE(account.with_balance("USDT", dec("79228162514264337593543949515")));
    account.poll_events();
    const PaperAccount before = account;

    EXPECT_EQ(error_text(account.cancel_order(sym("BTC", "USDT"), "paper-1")),
              "invalid order: amount out of range");
    expect_unchanged(before, account);
    EXPECT_EQ(account.open_orders(std::nullopt), std::vector<Order>{*resting});

    // Once free funds shrink, the same order cancels and releases in full.
    ASSERT_TRUE(account.place_order(market(Side::Buy, "1.8")));
    ASSERT_TRUE(account.cancel_order(sym("BTC", "USDT"), "paper-1"));
    EXPECT_EQ(account.balances(), (std::vector<Balance>{bal("BTC", "6.8"), bal("USDT", kMax)}));
}

TEST(PaperAccount, SeedingBalances) {
    PaperAccount account;
    EXPECT_EQ(account.balances(), std::vector<Balance>{});
    ASSERT_TRUE(account.with_balance("usdt", dec("10")));
    ASSERT_TRUE(account.with_balance("USDT", dec("1.5")));
    ASSERT_TRUE(account.with_balance("USDT", dec("2.5")));
    ASSERT_TRUE(account.with_balance("BTC", dec("0")));
    EXPECT_EQ(account.balances(),
              (std::vector<Balance>{bal("BTC", "0"), bal("USDT", "4"), bal("usdt", "10")}));
    EXPECT_EQ(error_text(account.with_balance("USDT", dec(kMax))), "invalid order: amount out of range");
    EXPECT_EQ(account.balances(),
              (std::vector<Balance>{bal("BTC", "0"), bal("USDT", "4"), bal("usdt", "10")}));

    // Asset codes match byte for byte: the lower-case row funds nothing.
    account.set_price(sym("ETH", "usdt"), dec("1"));
    EXPECT_EQ(error_text(account.place_order(market(Side::Buy, "5", sym("ETH", "USDT")))),
              "insufficient balance");
    EXPECT_EQ(account.poll_events(), std::vector<Event>{});
}

TEST(PaperAccount, MarketDataIsTheMarkOnly) {
    PaperAccount account;
    EXPECT_EQ(account.name(), "paper");
    account.set_maker_bps(dec("2"));
    account.set_taker_bps(dec("7"));
    account.set_slippage_bps(dec("3"));
    EXPECT_EQ(account.maker_bps(), dec("2"));
    EXPECT_EQ(account.taker_bps(), dec("7"));
    EXPECT_EQ(account.slippage_bps(), dec("3"));

    const Symbol btc = sym("BTC", "USDT");
    EXPECT_EQ(error_text(account.ticker(btc)), "not found: no paper price set for BTC/USDT");
    for (const auto* price : {"100", "0", "-4.25"}) {
        account.set_price(btc, dec(price));
        EXPECT_EQ(account.ticker(btc), (Ticker{btc, dec(price), dec(price), dec(price), Decimal(), 0}));
    }
    EXPECT_EQ(error_text(account.klines(btc, "1m", 10)),
              "exchange error (code unsupported): paper exchange has no historical data; pair it with a "
              "live or replay feed");
    EXPECT_EQ(error_text(account.order_book(btc, 5)),
              "exchange error (code unsupported): paper exchange has no depth feed; pair it with a live "
              "or replay feed");
    EXPECT_TRUE(account.subscribe_trades(btc));
    EXPECT_TRUE(account.subscribe_book(btc));
    EXPECT_TRUE(account.subscribe_ticker(btc));
    EXPECT_EQ(account.poll_events(), std::vector<Event>{});
}


TEST(PaperAccount, OnlyTheIdsItHandedOutNameOrders) {
    PaperAccount account = make_account({});
    ASSERT_TRUE(account.place_order(limit(Side::Buy, "1", "50")));  // paper-1, resting
    ASSERT_TRUE(account.place_order(market(Side::Buy, "1")));       // paper-2, filled
    account.poll_events();
    const PaperAccount before = account;
    struct Case {
        std::string id;
        std::optional<OrderStatus> status;  // absent: no such order
    };
    const Case cases[] = {
        {"paper-1", OrderStatus::New},
        {"paper-2", OrderStatus::Filled},
        {"paper-3", std::nullopt},
        {"paper-0", std::nullopt},
        {"paper-01", std::nullopt},
        {"paper-", std::nullopt},
        {"paper-+1", std::nullopt},
        {"paper--1", std::nullopt},
        {"paper-1 ", std::nullopt},
        {" paper-1", std::nullopt},
        {"paper-1x", std::nullopt},
        {"Paper-1", std::nullopt},
        {"paper_1", std::nullopt},
        // One more than the largest 64-bit number: wraps to 1 if read unchecked.
        {"paper-18446744073709551617", std::nullopt},
        {"paper-99999999999999999999999", std::nullopt},
        {"1", std::nullopt},
        {"", std::nullopt},
    };
    const Symbol btc = sym("BTC", "USDT");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto queried = account.query_order(btc, c.id);
        if (c.status) {
            ASSERT_TRUE(queried.has_value()) << error_text(queried);
            EXPECT_EQ(queried->id, c.id);
            EXPECT_EQ(queried->status, *c.status);
        } else {
            EXPECT_EQ(error_text(queried), "not found: no paper order " + c.id);
        }
        if (c.status != OrderStatus::New) {
            EXPECT_EQ(error_text(account.cancel_order(btc, c.id)), "not found: no open paper order " + c.id);
        }
    }
    expect_unchanged(before, account);
    EXPECT_TRUE(account.cancel_order(btc, "paper-1"));
    EXPECT_EQ(account.open_orders(std::nullopt), std::vector<Order>{});
}

TEST(PaperAccount, NewRatesApplyFromTheNextFill) {
    PaperAccount account = make_account({.slippage_bps = "0", .taker_bps = "0"});
    struct Case {
        std::string slippage_bps;
        std::string taker_bps;
        Side side;
        std::string fill_price;
    };
    const Case cases[] = {
        {"0", "0", Side::Buy, "100"},
        {"10", "10", Side::Buy, "100.1"},
        {"10", "10", Side::Sell, "99.9"},
        {"0", "0", Side::Sell, "100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slippage_bps + " bps " + std::string(variant_name(c.side)));
        account.set_slippage_bps(dec(c.slippage_bps));
        account.set_taker_bps(dec(c.taker_bps));
        const auto placed = account.place_order(market(c.side, "1"));
        ASSERT_TRUE(placed.has_value()) << error_text(placed);
        EXPECT_EQ(placed->average_price, dec(c.fill_price));
    }
    // 1000 - 100 - (100.1 + 0.1001) + (99.9 - 0.0999) + 100
    EXPECT_EQ(account.balances(), (std::vector<Balance>{bal("BTC", "5"), bal("USDT", "999.6")}));
}

}  // namespace
}  // namespace tolvan
