#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paper.hpp"

namespace tolvan {

// Readable failure output.
static void PrintTo(const Order& v, std::ostream* os) { *os << to_text(v); }

namespace {

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }
const Symbol& btc() {
    static const Symbol s = Symbol::make("BTC", "USDT");
    return s;
}

TradePrint trade(std::string_view price, Symbol symbol = btc()) {
    return TradePrint{std::move(symbol), dec(price), dec("0.5"), Side::Sell, 1700000000000};
}

OrderBookSnapshot book(std::vector<BookLevel> bids, std::vector<BookLevel> asks) {
    return OrderBookSnapshot{btc(), 7, std::move(bids), std::move(asks), 1700000000001};
}

BookLevel level(std::string_view price) { return BookLevel{dec(price), dec("1")}; }

OrderRequest market_buy(std::string_view qty) {
    OrderRequest r;
    r.symbol = btc();
    r.quantity = dec(qty);
    return r;
}

PaperAccount funded_paper() {
    PaperAccount paper;
    paper.set_slippage_bps(dec("10"));
    paper.set_taker_bps(dec("10"));
    EXPECT_TRUE(paper.with_balance("USDT", dec("1000")));
    return paper;
}

std::string error_text(const auto& result) {
    if (result.has_value()) return "<succeeded>";
    return result.error().to_string();
}

TEST(ReplayAccount, PlaysOneTapeEventPerPollFollowedByTradingEvents) {
    ReplayAccount replay({trade("100"), trade("101"), trade("102")}, funded_paper());
    EXPECT_EQ(error_text(replay.place_order(market_buy("1"))), "not found: no paper price set for BTC/USDT");

    EXPECT_EQ(replay.poll_events(), std::vector<Event>{trade("100")});
    EXPECT_EQ(replay.poll_events(), std::vector<Event>{trade("101")});
    const auto placed = replay.place_order(market_buy("1"));
    ASSERT_TRUE(placed.has_value()) << error_text(placed);
    EXPECT_EQ(placed->id, "paper-1");
    EXPECT_EQ(placed->average_price, dec("101.101"));
    const std::vector<Balance> after{{"BTC", dec("1"), Decimal()}, {"USDT", dec("898.797899"), Decimal()}};
    EXPECT_EQ(replay.balances(), after);

    EXPECT_EQ(replay.poll_events(), (std::vector<Event>{trade("102"), *placed, after}));
    EXPECT_EQ(replay.poll_events(), std::vector<Event>{});
    EXPECT_EQ(replay.poll_events(), std::vector<Event>{});
    EXPECT_EQ(replay.ticker(btc())->last, dec("102"));
}

TEST(ReplayAccount, TapeEventsMoveTheMark) {
    struct Case {
        std::string name;
        std::vector<Event> tape;
        std::optional<std::string> mark;  // absent: no mark for BTC/USDT
    };
    const Ticker ticker{btc(), dec("105"), dec("104"), dec("106"), dec("3"), 9};
    const Case cases[] = {
        {"trade price", {trade("100.5")}, "100.5"},
        {"ticker last", {trade("100"), ticker}, "105"},
        {"two-sided snapshot mid price", {book({level("100"), level("99")}, {level("102"), level("103")})},
         "101"},
        {"snapshot without asks keeps the mark", {trade("100"), book({level("90")}, {})}, "100"},
        {"snapshot without bids sets none", {book({}, {level("90")})}, std::nullopt},
        {"disconnect changes nothing", {trade("100"), Disconnected{}}, "100"},
        {"other events change nothing",
         {trade("100"), BookDelta{btc(), 1, 2, {level("5")}, {level("6")}, 3},
          Order{"x", std::nullopt, btc(), Side::Buy, OrderType::Limit, OrderStatus::New, dec("1"), Decimal(),
                dec("7"), std::nullopt},
          Subscribed{"trades"}, Reconnected{}},
         "100"},
        {"other markets keep their own mark", {trade("10", Symbol::make("ETH", "USDT"))}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplayAccount replay(c.tape, PaperAccount());
        for (const auto& entry : c.tape) EXPECT_EQ(replay.poll_events(), std::vector<Event>{entry});
        EXPECT_EQ(replay.poll_events(), std::vector<Event>{});
        const auto ticker_now = replay.ticker(btc());
        if (c.mark) {
            ASSERT_TRUE(ticker_now.has_value()) << error_text(ticker_now);
            EXPECT_EQ(ticker_now->last, dec(*c.mark));
        } else {
            EXPECT_EQ(error_text(ticker_now), "not found: no paper price set for BTC/USDT");
        }
    }
}

TEST(ReplayAccount, TradesThroughTheInnerAccount) {
    ReplayAccount replay({trade("100"), trade("80")}, funded_paper());
    replay.poll_events();
    const auto resting = replay.place_order([] {
        OrderRequest r = market_buy("2");
        r.order_type = OrderType::Limit;
        r.price = dec("90");
        return r;
    }());
    ASSERT_TRUE(resting.has_value()) << error_text(resting);

    // The mark passing the limit price fills nothing.
    EXPECT_EQ(replay.poll_events(), (std::vector<Event>{trade("80"), *resting}));
    EXPECT_EQ(replay.open_orders(btc()), std::vector<Order>{*resting});
    EXPECT_EQ(replay.query_order(btc(), "paper-1"), resting);
    EXPECT_EQ(replay.balances(), replay.paper().balances());
    EXPECT_EQ(replay.balances()->back(), (Balance{"USDT", dec("820"), dec("180")}));

    ASSERT_TRUE(replay.cancel_order(btc(), "paper-1"));
    EXPECT_EQ(error_text(replay.cancel_order(btc(), "paper-1")), "not found: no open paper order paper-1");
    EXPECT_EQ(replay.open_orders(std::nullopt), std::vector<Order>{});
    const auto events = replay.poll_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<Order>(events[0]).status, OrderStatus::Canceled);
    EXPECT_EQ(events[1], Event(std::vector<Balance>{{"USDT", dec("1000"), dec("0")}}));
}

TEST(ReplayAccount, MarketDataAndName) {
    ReplayAccount replay({}, PaperAccount());
    EXPECT_EQ(replay.name(), "replay");
    EXPECT_EQ(replay.paper().name(), "paper");
    EXPECT_EQ(replay.poll_events(), std::vector<Event>{});
    EXPECT_EQ(error_text(replay.klines(btc(), "1h", 3)), error_text(PaperAccount().klines(btc(), "1h", 3)));
    EXPECT_EQ(error_text(replay.order_book(btc(), 3)), error_text(PaperAccount().order_book(btc(), 3)));
    EXPECT_EQ(error_text(replay.order_book(btc(), 3)),
              "exchange error (code unsupported): paper exchange has no depth feed; pair it with a live "
              "or replay feed");
    EXPECT_TRUE(replay.subscribe_trades(btc()));
    EXPECT_TRUE(replay.subscribe_book(btc()));
    EXPECT_TRUE(replay.subscribe_ticker(btc()));
}


TEST(ReplayTape, GivesBackEveryEventItHolds) {
    const Symbol eth = Symbol::make("ETH", "USDT");
    const std::vector<Event> events = {
        trade("100"),
        trade("1.50", eth),
        Disconnected{},
        TradePrint{btc(), dec("0.0000000000000000000000000001"), dec("12.500"), Side::Buy, -3},
        Ticker{eth, dec("105"), dec("104"), dec("106"), dec("3"), 9},
        book({level("100")}, {level("101")}),
        trade("-0", eth),
        trade("79228162514264337593543950335"),
    };
    const ReplayTape tape(events);
    ASSERT_EQ(tape.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(to_text(events[i]));
        EXPECT_EQ(tape.at(i), events[i]);
        // The text form shows what equality does not: scales and signs of zero.
        EXPECT_EQ(to_text(tape.at(i)), to_text(events[i]));
    }
}

TEST(ReplayTape, TradesAddedOneByOneAreTheTradesGiven) {
    ReplayTape tape(3);
    const std::uint32_t btc_market = tape.market(btc());
    const std::uint32_t eth_market = tape.market(Symbol::make("ETH", "USDT"));
    EXPECT_NE(btc_market, eth_market);
    EXPECT_EQ(tape.market(btc()), btc_market);
    tape.add_trade(btc_market, dec("100"), dec("0.5"), Side::Sell, 1700000000000);
    tape.add(Disconnected{});
    tape.add_trade(eth_market, dec("10"), dec("0.5"), Side::Sell, 1700000000000);
    ASSERT_EQ(tape.size(), 3u);
    EXPECT_EQ(tape.at(0), Event(trade("100")));
    EXPECT_EQ(tape.at(1), Event(Disconnected{}));
    EXPECT_EQ(tape.at(2), Event(trade("10", Symbol::make("ETH", "USDT"))));

    ReplayAccount replay(std::move(tape), funded_paper());
    EXPECT_EQ(replay.poll_events(), std::vector<Event>{trade("100")});
    EXPECT_EQ(replay.ticker(btc())->last, dec("100"));
}

}  // namespace
}  // namespace tolvan
