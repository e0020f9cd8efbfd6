// Bybit market data, wallet and position records turned into the shared
// records: kline rows and their texts, candle order, tickers, books, free
// balances and positions.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exchanges/bybit/convert.hpp"
#include "support/fakes.hpp"

namespace tolvan::bybit {
namespace {

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

TEST(BybitKlines, EachRowGivesItsCandleOrItsError) {
    struct Case {
        std::string_view name;
        std::vector<std::string> row;
        std::string expected;  // "ts o h l c v" or the error text
    };
    const Case cases[] = {
        {"seven texts, the seventh ignored", {"1670608800000", "17071", "17073", "17027", "17055.5", "268611", "15.7"},
         "1670608800000 17071 17073 17027 17055.5 268611"},
        {"six texts", {"0", "1", "1", "1", "1", "0"}, "0 1 1 1 1 0"},
        {"leading plus", {"+5", "1", "2", "0.5", "1.5", "3"}, "5 1 2 0.5 1.5 3"},
        {"negative start", {"-5", "1", "1", "1", "1", "1"}, "-5 1 1 1 1 1"},
        {"exponents and signs in numbers", {"1", "1e1", "+2E1", "5", "1.0e1", "0"}, "1 10 20 5 10 0"},
        {"five texts", {"1", "1", "1", "1", "1"}, "deserialization error: kline row too short"},
        {"empty row", {}, "deserialization error: kline row too short"},
        {"empty start", {"", "1", "1", "1", "1", "1"},
         "deserialization error: kline start not an integer: cannot parse integer from empty string"},
        {"start with a point", {"1.0", "1", "1", "1", "1", "1"},
         "deserialization error: kline start not an integer: invalid digit found in string"},
        {"start with an exponent", {"1e3", "1", "1", "1", "1", "1"},
         "deserialization error: kline start not an integer: invalid digit found in string"},
        {"start with blanks", {" 1", "1", "1", "1", "1", "1"},
         "deserialization error: kline start not an integer: invalid digit found in string"},
        {"a sign alone", {"-", "1", "1", "1", "1", "1"},
         "deserialization error: kline start not an integer: invalid digit found in string"},
        {"two signs", {"+-1", "1", "1", "1", "1", "1"},
         "deserialization error: kline start not an integer: invalid digit found in string"},
        {"largest start", {"9223372036854775807", "1", "1", "1", "1", "1"}, "9223372036854775807 1 1 1 1 1"},
        {"smallest start", {"-9223372036854775808", "1", "1", "1", "1", "1"}, "-9223372036854775808 1 1 1 1 1"},
        {"start too large", {"9223372036854775808", "1", "1", "1", "1", "1"},
         "deserialization error: kline start not an integer: number too large to fit in target type"},
        {"start too small", {"-9223372036854775809", "1", "1", "1", "1", "1"},
         "deserialization error: kline start not an integer: number too small to fit in target type"},
        {"empty number", {"1", "1", "", "1", "1", "1"},
         "deserialization error: kline field not a number: cannot parse float from empty string"},
        {"bad number", {"1", "1", "1", "x", "1", "1"}, "deserialization error: kline field not a number: invalid float literal"},
        {"the first bad position is reported", {"1", "1", "1", "1", "y", "x"},
         "deserialization error: kline field not a number: invalid float literal"},
        {"blank around a number", {"1", "1 ", "1", "1", "1", "1"},
         "deserialization error: kline field not a number: invalid float literal"},
        // The candle checks, in their order.
        {"high below low", {"1", "1", "1", "2", "1", "1"}, "deserialization error: invalid candle: high must be >= low"},
        {"negative volume", {"1", "1", "1", "1", "1", "-1"},
         "deserialization error: invalid candle: volume must be non-negative"},
        {"nan open", {"1", "nan", "1", "1", "1", "1"},
         "deserialization error: invalid candle: open, high, low, close must all be finite"},
        {"inf close", {"1", "1", "1", "1", "INF", "1"},
         "deserialization error: invalid candle: open, high, low, close must all be finite"},
        {"infinite volume", {"1", "1", "1", "1", "1", "infinity"},
         "deserialization error: invalid candle: volume must be finite"},
        {"open above high", {"1", "3", "2", "1", "1", "1"},
         "deserialization error: invalid candle: high must be >= open and >= close"},
        {"close below low", {"1", "1", "2", "1", "0.5", "1"},
         "deserialization error: invalid candle: low must be <= open and <= close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto candle = kline_row(c.row);
        if (!candle) {
            EXPECT_EQ(candle.error().to_string(), c.expected);
            continue;
        }
        EXPECT_EQ(fmt::format("{} {} {} {} {} {}", candle->timestamp(), candle->open(), candle->high(), candle->low(),
                              candle->close(), candle->volume()),
                  c.expected);
    }
}

TEST(BybitKlines, NewestFirstRowsComeBackOldestFirstAndOneBadRowFailsAll) {
    const KlineList rows{{{"1000", "1", "1", "1", "1", "1"}, {"999", "2", "2", "2", "2", "2"}, {"998", "3", "3", "3", "3", "3"}}};
    auto candles = candles_from(rows);
    ASSERT_TRUE(candles);
    ASSERT_EQ(candles->size(), 3u);
    EXPECT_EQ((*candles)[0].timestamp(), 998);
    EXPECT_EQ((*candles)[1].timestamp(), 999);
    EXPECT_EQ((*candles)[2].timestamp(), 1000);
    EXPECT_EQ((*candles)[0].open(), 3);

    EXPECT_EQ(candles_from(KlineList{})->size(), 0u);
    auto bad = candles_from(KlineList{{{"1", "1", "1", "1", "1", "1"}, {"2"}}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "deserialization error: kline row too short");
}

TEST(BybitTickers, TheFirstEntryGivesTheTickerWithoutTime) {
    const Symbol btc = Symbol::make("BTC", "USDT");
    auto ticker = ticker_from(TickerList{{{"20533.13", "20517.96", "20527.77", "11801.27771"}, {"1", "1", "1", "1"}}}, btc);
    ASSERT_TRUE(ticker);
    EXPECT_EQ(*ticker, (Ticker{btc, dec("20533.13"), dec("20517.96"), dec("20527.77"), dec("11801.27771"), 0}));

    auto none = ticker_from(TickerList{}, btc);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), ExchangeError::not_found("no ticker for BTC/USDT"));

    // The texts are read in order: last, bid, ask, volume.
    auto bad = ticker_from(TickerList{{{"1", "x", "y", "1"}}}, btc);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character");
}

TEST(BybitBooks, LevelsKeepTheirOrderAndBidsAreReadFirst) {
    const Symbol btc = Symbol::make("BTC", "USDT");
    auto book = book_from(RawDepth{5277055, 1672765737733, {{"16638.27", "0.305749"}, {"16639", "1"}}, {{"16638.64", "0.008479"}}}, btc);
    ASSERT_TRUE(book);
    EXPECT_EQ(book->symbol, btc);
    EXPECT_EQ(book->last_update_id, 5277055u);
    EXPECT_EQ(book->timestamp, 1672765737733);
    EXPECT_EQ(book->bids, (std::vector<BookLevel>{{dec("16638.27"), dec("0.305749")}, {dec("16639"), dec("1")}}));
    EXPECT_EQ(book->asks, (std::vector<BookLevel>{{dec("16638.64"), dec("0.008479")}}));

    auto bad_bid = book_from(RawDepth{1, 0, {{"x", "1"}}, {{"y", "1"}}}, btc);
    ASSERT_FALSE(bad_bid);
    EXPECT_EQ(bad_bid.error().to_string(), "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character");
    auto bad_ask = book_from(RawDepth{1, 0, {{"1", "1"}}, {{"1", ""}}}, btc);
    ASSERT_FALSE(bad_ask);
    EXPECT_EQ(bad_ask.error().to_string(), "deserialization error: invalid decimal \"\": Invalid decimal: empty");
}

TEST(BybitBalances, FreeIsTheWalletBalanceLessWhatIsLocked) {
    struct Case {
        std::string_view name;
        CoinBalance coin;
        std::string_view free;
        std::string_view locked;
    };
    const Case cases[] = {
        {"some locked", {"USDT", "", "20", "100.5"}, "80.5", "20"},
        {"nothing locked", {"BTC", "0.805994", "0", "0.805994"}, "0.805994", "0"},
        // The deprecated field is no longer read.
        {"availableToWithdraw ignored", {"BTC", "7", "", "1"}, "1", "0"},
        {"lock beyond the balance reads nothing free", {"ETH", "", "2", "1"}, "0", "2"},
        {"unreadable texts read as zero", {"SOL", "", "x", "null"}, "0", "0"},
        {"blank texts", {"SOL", "", " 1 ", " 3 "}, "2", "1"},
        {"lower-case asset kept", {"usdc", "", "", ""}, "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto balances = balances_from(WalletBalance{{WalletAccount{{c.coin}}}});
        ASSERT_TRUE(balances);
        ASSERT_EQ(balances->size(), 1u);
        EXPECT_EQ((*balances)[0].asset, c.coin.coin);
        EXPECT_EQ((*balances)[0].free, dec(c.free));
        EXPECT_EQ((*balances)[0].locked, dec(c.locked));
    }
}

TEST(BybitBalances, OnlyTheFirstAccountCountsAndThereMustBeOne) {
    auto balances = balances_from(WalletBalance{{WalletAccount{{{"BTC", "", "", "1"}, {"USDT", "", "", "0"}}},
                                                 WalletAccount{{{"ETH", "", "", "5"}}}}});
    ASSERT_TRUE(balances);
    ASSERT_EQ(balances->size(), 2u);
    EXPECT_EQ((*balances)[0].asset, "BTC");
    EXPECT_EQ((*balances)[1].asset, "USDT");
    EXPECT_EQ(balances_from(WalletBalance{{WalletAccount{}}})->size(), 0u);
    auto none = balances_from(WalletBalance{});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), ExchangeError::not_found("no wallet account"));
}

TEST(BybitPositions, EntriesBecomePositionsAndEmptyOnesAreSkipped) {
    const auto raw = [](std::string_view side, std::string_view size, std::string_view leverage = "10",
                        std::int64_t trade_mode = 0) {
        return RawBybitPosition{"BTCUSDT",  std::string(side), std::string(size), "27464.5", "28224.50",
                                std::string(leverage), "-0.29", trade_mode};
    };
    struct Case {
        std::string_view name;
        std::vector<RawBybitPosition> list;
        MarginMode account;
        std::string expected;  // "symbol side qty leverage mode;" per position, or the error
    };
    const Case cases[] = {
        {"long cross", {raw("Buy", "0.5")}, MarginMode::Cross, "BTC/USDT Long 0.5 10 Cross;"},
        {"short, in an isolated account", {raw("Sell", "300")}, MarginMode::Isolated,
         "BTC/USDT Short 300 10 Isolated;"},
        // "tradeMode" is deprecated, always 0 on unified accounts: the account decides.
        {"tradeMode is not read", {raw("Sell", "300", "10", 1)}, MarginMode::Cross, "BTC/USDT Short 300 10 Cross;"},
        {"portfolio margin reports no leverage: 0, unknown", {raw("Buy", "1", ""), raw("Buy", "2", " ")},
         MarginMode::Cross, "BTC/USDT Long 1 0 Cross;BTC/USDT Long 2 0 Cross;"},
        {"a leverage that is no decimal fails", {raw("Buy", "1", "x")}, MarginMode::Cross,
         "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character"},
        {"empty side is long", {raw("", "1")}, MarginMode::Cross, "BTC/USDT Long 1 10 Cross;"},
        {"zero sizes skipped", {raw("Buy", "0"), raw("Sell", "0.000"), raw("Sell", "-0"), raw("Buy", "2")},
         MarginMode::Cross, "BTC/USDT Long 2 10 Cross;"},
        {"only empty positions", {raw("", "0")}, MarginMode::Isolated, ""},
        {"the venue's order kept", {raw("Sell", "1"), raw("Buy", "1.0")}, MarginMode::Cross,
         "BTC/USDT Short 1 10 Cross;BTC/USDT Long 1.0 10 Cross;"},
        {"unreadable size", {raw("Buy", "")}, MarginMode::Cross,
         "deserialization error: invalid decimal \"\": Invalid decimal: empty"},
        {"an empty mark price fails the whole list",
         {raw("Buy", "1"), RawBybitPosition{"ETHUSDT", "Buy", "1", "1", "", "1", "1", 0}}, MarginMode::Cross,
         "deserialization error: invalid decimal \"\": Invalid decimal: empty"},
        // An empty position is skipped before its other texts are read.
        {"zero size with empty texts", {RawBybitPosition{"X", "", "0", "", "", "", "", 0}}, MarginMode::Cross, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto positions = positions_from(PositionList{c.list}, c.account);
        if (!positions) {
            EXPECT_EQ(positions.error().to_string(), c.expected);
            continue;
        }
        std::string text;
        for (const Position& p : *positions) {
            text += fmt::format("{} {} {} {} {};", p.symbol.to_string(), variant_name(p.side), p.quantity.to_string(),
                                p.leverage.to_string(), variant_name(p.margin_mode));
        }
        EXPECT_EQ(text, c.expected);
    }
}

TEST(BybitPositions, EveryFigureIsRead) {
    auto position =
        position_from_raw(RawBybitPosition{"ETHUSDC", "Sell", "-1.50", "1600", "1700.5", "5.00", "-150.75", 0},
                          MarginMode::Isolated);
    ASSERT_TRUE(position);
    ASSERT_TRUE(*position);
    EXPECT_EQ(**position, (Position{Symbol::make("ETH", "USDC"), PositionSide::Short, dec("-1.50"), dec("1600"),
                                    dec("1700.5"), dec("5.00"), dec("-150.75"), MarginMode::Isolated}));
}

TEST(BybitPositions, OnlyAnIsolatedMarginAccountHoldsIsolatedPositions) {
    const std::pair<std::string_view, MarginMode> cases[] = {
        {"ISOLATED_MARGIN", MarginMode::Isolated},
        {"REGULAR_MARGIN", MarginMode::Cross},
        {"PORTFOLIO_MARGIN", MarginMode::Cross},
        {"isolated_margin", MarginMode::Cross},
        {"", MarginMode::Cross},
    };
    for (const auto& [text, mode] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(account_margin_mode(AccountInfo{std::string(text)}), mode);
    }
}

}  // namespace
}  // namespace tolvan::bybit
