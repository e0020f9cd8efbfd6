// Upbit's public stream through the fake connector: requests that name the
// whole set, the frames as events, draining order, reconnection and replay.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchanges/upbit/client.hpp"
#include "support/fakes.hpp"
#include "support/upbit_rest.hpp"
#include "support/frame_results.hpp"

namespace tolvan {
namespace {

using testing::FakeWsConnector;

using testing::texts;

// Four texts a second and 99 a minute per connection, spread evenly: one
// every 60000/99 ms, rounded up.
constexpr std::chrono::milliseconds kGap{607};

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

// What an Upbit connection carries once `requests` have reached it: each
// request replaces the whole set, so the last one read is what holds. Each
// stream as "type code", a trade asked for without its snapshot as
// "trade(realtime) code", in request order. A text that is no request (PING)
// changes nothing; a request of a form the venue refuses fails the test.
std::vector<std::string> carried(const std::vector<std::string>& requests) {
    std::vector<std::string> set;
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        auto parsed = json::parse(request);
        if (!parsed || parsed->as_array() == nullptr) continue;
        const json::Array& parts = *parsed->as_array();
        if (parts.size() < 3) {
            ADD_FAILURE() << "a request is a ticket, types and a format";
            continue;
        }
        const std::string_view ticket = parts.front()["ticket"].as_str().value_or("");
        EXPECT_TRUE(ticket.size() == 36 && ticket[14] == '4' && std::string_view("89ab").find(ticket[19]) != std::string_view::npos)
            << "a version 4 UUID";
        EXPECT_EQ(parts.back(), json::object({{"format", "DEFAULT"}}));
        std::vector<std::string> types;
        set.clear();
        for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
            const std::string type(parts[i]["type"].as_str().value_or(""));
            EXPECT_EQ(std::count(types.begin(), types.end(), type), 0) << "each type once";
            types.push_back(type);
            const bool realtime = parts[i]["is_only_realtime"] == json::Value(true);
            const json::Array* codes = parts[i]["codes"].as_array();
            if (codes == nullptr) {
                ADD_FAILURE() << "no codes";
                continue;
            }
            for (const json::Value& code : *codes) {
                set.push_back(fmt::format("{}{} {}", type, realtime ? "(realtime)" : "", code.as_str().value_or("")));
            }
        }
    }
    return set;
}

std::optional<std::string> frame_event(std::string_view frame) {
    std::vector<Event> events;
    upbit::StreamQuotes quotes;
    auto read = upbit::read_stream_frame(frame, quotes, events);
    if (!read) return std::nullopt;
    EXPECT_LE(events.size(), 1u);
    return events.empty() ? std::string("none") : to_text(events.front());
}

class UpbitStreams : public testing::UpbitRestTest {
protected:
    upbit::UpbitClient& connected() {
        upbit::UpbitClient& upbit = client();
        upbit.with_ws_connector(ws.connector());
        ws.set_steady(steady.steady());
        return upbit;
    }
    // `connection` was handed `expected`, to go out at least a gap apart.
    static void expect_sent(const testing::FakeWsConnection& connection, const std::vector<std::string>& expected) {
        EXPECT_EQ(connection.sent(), expected);
        const auto wire = connection.wire_times();
        ASSERT_EQ(wire.size(), expected.size());
        for (std::size_t i = 1; i < wire.size(); ++i) EXPECT_GE(wire[i] - wire[i - 1], kGap) << i;
    }
    // Polls every 50 ms for `span`, expecting no events.
    void poll_for(upbit::UpbitClient& upbit, std::chrono::milliseconds span) {
        for (std::chrono::milliseconds passed{0}; passed < span; passed += kPoll) {
            steady.pass(kPoll);
            EXPECT_TRUE(upbit.poll_events().empty());
        }
    }

    static constexpr std::chrono::milliseconds kPoll{50};

    FakeWsConnector ws;
};

TEST_F(UpbitStreams, EveryRequestNamesTheWholeSetOnOneConnection) {
    upbit::UpbitClient& upbit = connected();
    ASSERT_TRUE(upbit.subscribe_trades(btc_krw));
    ASSERT_TRUE(upbit.subscribe_book(btc_krw));
    ASSERT_TRUE(upbit.subscribe_ticker(Symbol::make("ETH", "BTC")));
    // A stream the connection carries already is not asked for again.
    ASSERT_TRUE(upbit.subscribe_ticker(Symbol::make("ETH", "BTC")));
    ASSERT_TRUE(upbit.subscribe_trades(btc_krw));

    EXPECT_EQ(ws.connect_urls(), std::vector<std::string>{"wss://api.upbit.com/websocket/v1"});
    // Each request names everything held so far, each type once; trades
    // come without the snapshot of the last one. A ticker brings its
    // market's book beside it, for its quotes.
    const std::string ticket = R"({"ticket":"01234567-89ab-4def-8123-456789abcdef"})";
    const std::string trade = R"({"codes":["KRW-BTC"],"is_only_realtime":true,"type":"trade"})";
    const std::string format = R"({"format":"DEFAULT"})";
    const std::string whole = fmt::format(
        R"([{},{},{{"codes":["KRW-BTC","BTC-ETH"],"type":"orderbook"}},{{"codes":["BTC-ETH"],"type":"ticker"}},{}])",
        ticket, trade, format);
    const std::vector<std::string> sent = {
        fmt::format("[{},{},{}]", ticket, trade, format),
        fmt::format(R"([{},{},{{"codes":["KRW-BTC"],"type":"orderbook"}},{}])", ticket, trade, format),
        fmt::format(R"([{},{},{{"codes":["KRW-BTC"],"type":"orderbook"}},{{"codes":["BTC-ETH"],"type":"ticker"}},{}])",
                    ticket, trade, format),
        whole,
    };
    // Spread under the venue's caps.
    expect_sent(*ws.last(), sent);

    // Frames name their own market; garbage, status replies and other kinds
    // do not stop the drain. A ticker waits for its market's first book.
    for (std::string_view frame :
         {R"({"type":"trade","code":"KRW-BTC","trade_price":1,"trade_volume":2,"ask_bid":"ASK","trade_timestamp":3})",
          "not json", R"({"status":"UP"})", R"({"type":"candle.1m","code":"KRW-BTC"})",
          R"({"type":"ticker","code":"KRW-ETH","trade_price":4,"acc_trade_volume_24h":5,"trade_timestamp":6})",
          R"({"type":"orderbook","code":"KRW-ETH","timestamp":7,"orderbook_units":[{"ask_price":4.5,"bid_price":3.5,"ask_size":1,"bid_size":2}]})"}) {
        ws.last()->push_text(std::string(frame));
    }
    const Symbol eth_krw = Symbol::make("ETH", "KRW");
    const std::vector<std::string> events = {
        to_text(Event(TradePrint{btc_krw, dec("1"), dec("2"), Side::Sell, 3})),
        to_text(Event(OrderBookSnapshot{eth_krw, 0, {{dec("3.5"), dec("2")}}, {{dec("4.5"), dec("1")}}, 7})),
        to_text(Event(Ticker{eth_krw, dec("4"), dec("3.5"), dec("4.5"), dec("5"), 6})),
    };
    EXPECT_EQ(texts(upbit.poll_events()), events);
    EXPECT_TRUE(upbit.poll_events().empty());

    // After the connection closes, one request names everything again.
    ws.last()->push_text(R"({"type":"trade","code":"KRW-BTC","trade_price":1,"trade_volume":2,"trade_timestamp":3})");
    ws.last()->push_end();
    EXPECT_EQ(texts(upbit.poll_events()),
              (std::vector<std::string>{to_text(Event(TradePrint{btc_krw, dec("1"), dec("2"), Side::Buy, 3})),
                                        "Disconnected", "Reconnected"}));
    ASSERT_EQ(ws.connections().size(), 2u);
    expect_sent(*ws.last(), {whole});
}

// The venue keeps only the last request's set: no request drops a stream an
// earlier one asked for, a stream held sends nothing, a burst takes a few
// requests, and a new connection gets the whole set in one.
TEST_F(UpbitStreams, TheVenueKeepsEveryStreamThroughRepeatsBurstsAndLosses) {
    upbit::UpbitClient& upbit = connected();
    const auto market = [](int i) { return Symbol::make(fmt::format("C{}", i), "KRW"); };
    ASSERT_TRUE(upbit.subscribe_ticker(market(1)));
    ASSERT_TRUE(upbit.subscribe_book(market(2)));
    ASSERT_TRUE(upbit.subscribe_trades(market(3)));
    std::vector<std::string> expected = {"ticker KRW-C1", "orderbook KRW-C1", "orderbook KRW-C2",
                                         "trade(realtime) KRW-C3"};
    const auto ordered = [](std::vector<std::string> set) {
        std::stable_sort(set.begin(), set.end(), [](const std::string& a, const std::string& b) {
            return a.substr(0, a.find(' ')) < b.substr(0, b.find(' '));
        });
        return set;
    };
    poll_for(upbit, std::chrono::seconds(3));
    EXPECT_EQ(ordered(carried(ws.last()->sent_by_now())), ordered(expected));
    // Each request keeps what the one before it carried.
    const std::vector<std::string> first = ws.last()->sent();
    for (std::size_t i = 1; i < first.size(); ++i) {
        const auto before = carried({first[i - 1]});
        const auto after = carried({first[i]});
        for (const std::string& stream : before) {
            EXPECT_NE(std::find(after.begin(), after.end(), stream), after.end()) << stream << " dropped by " << i;
        }
    }

    struct Step {
        std::string_view name;
        std::function<void()> subscribe;
        std::size_t most_requests;  // at most this many new requests
    };
    const Step steps[] = {
        {"streams held send nothing",
         [&] {
             ASSERT_TRUE(upbit.subscribe_ticker(market(1)));
             ASSERT_TRUE(upbit.subscribe_book(market(1)));
             ASSERT_TRUE(upbit.subscribe_book(market(2)));
             ASSERT_TRUE(upbit.subscribe_trades(market(3)));
         },
         0},
        {"150 calls in a row",
         [&] {
             for (int i = 10; i < 60; ++i) {
                 ASSERT_TRUE(upbit.subscribe_trades(market(i)));
                 ASSERT_TRUE(upbit.subscribe_book(market(i)));
                 ASSERT_TRUE(upbit.subscribe_ticker(market(i)));
                 const std::string code = fmt::format("KRW-C{}", i);
                 expected.push_back("trade(realtime) " + code);
                 expected.push_back("orderbook " + code);
                 expected.push_back("ticker " + code);
             }
         },
         5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t before = ws.last()->sent().size();
        step.subscribe();
        poll_for(upbit, std::chrono::seconds(10));
        EXPECT_LE(ws.last()->sent().size() - before, step.most_requests);
        EXPECT_EQ(ws.last()->sent_by_now(), ws.last()->sent());
        EXPECT_EQ(ordered(carried(ws.last()->sent())), ordered(expected));
    }

    ws.last()->push_end();
    EXPECT_EQ(texts(upbit.poll_events()), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    poll_for(upbit, std::chrono::seconds(10));
    ASSERT_EQ(ws.connections().size(), 2u);
    EXPECT_EQ(ws.last()->sent().size(), 1u) << "the replay is one request";
    EXPECT_EQ(ordered(carried(ws.last()->sent())), ordered(expected));
}

// The ticker channel carries no quotes: they come from the last book frame
// of the ticker's market, never from its last price; the book subscribed
// for them alone gives no book events.
TEST_F(UpbitStreams, TickersTakeTheirQuotesFromTheBookBesideThem) {
    upbit::UpbitClient& upbit = connected();
    const Symbol eth_krw = Symbol::make("ETH", "KRW");
    ASSERT_TRUE(upbit.subscribe_ticker(btc_krw));
    ASSERT_TRUE(upbit.subscribe_ticker(eth_krw));
    ASSERT_TRUE(upbit.subscribe_book(eth_krw));
    const auto book = [](std::string_view code, std::string_view bid, std::string_view ask) {
        return fmt::format(
            R"({{"type":"orderbook","code":"{}","timestamp":1,"orderbook_units":[{{"ask_price":{},"bid_price":{},"ask_size":1,"bid_size":1}}]}})",
            code, ask, bid);
    };
    const auto ticker_frame = [](std::string_view code, int price) {
        return fmt::format(R"({{"type":"ticker","code":"{}","trade_price":{},"trade_timestamp":{}}})", code, price,
                           price);
    };
    const auto ticker = [](const Symbol& symbol, int price, std::string_view bid, std::string_view ask) {
        const Decimal last = Decimal::from_i64(price);
        return to_text(Event(Ticker{symbol, last, dec(bid), dec(ask), Decimal(), price}));
    };
    struct Step {
        std::string_view name;
        std::vector<std::string> frames;
        std::vector<std::string> events;
    };
    const Step steps[] = {
        {"a ticker before any book waits", {ticker_frame("KRW-BTC", 100)}, {}},
        {"the first book releases it, and gives no book event", {book("KRW-BTC", "99", "101")},
         {ticker(btc_krw, 100, "99", "101")}},
        {"the latest waiting ticker is the one released",
         {ticker_frame("KRW-ETH", 5), ticker_frame("KRW-ETH", 6), book("KRW-ETH", "5.5", "6.5")},
         {to_text(Event(OrderBookSnapshot{eth_krw, 0, {{dec("5.5"), dec("1")}}, {{dec("6.5"), dec("1")}}, 1})),
          ticker(eth_krw, 6, "5.5", "6.5")}},
        {"later tickers take the last book's top",
         {book("KRW-BTC", "98", "102"), ticker_frame("KRW-BTC", 101), ticker_frame("KRW-BTC", 102)},
         {ticker(btc_krw, 101, "98", "102"), ticker(btc_krw, 102, "98", "102")}},
        {"a book side without levels quotes 0",
         {R"({"type":"orderbook","code":"KRW-BTC","orderbook_units":[]})", ticker_frame("KRW-BTC", 103)},
         {ticker(btc_krw, 103, "0", "0")}},
        {"a book that does not read changes no quote",
         {R"({"type":"orderbook","code":"KRW-BTC","orderbook_units":[{"ask_price":1}]})", book("KRW-BTC", "1", "2"),
          ticker_frame("KRW-BTC", 104)},
         {ticker(btc_krw, 104, "1", "2")}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (const std::string& frame : step.frames) ws.last()->push_text(frame);
        EXPECT_EQ(texts(upbit.poll_events()), step.events);
    }
}

TEST_F(UpbitStreams, FailuresRecordNothing) {
    upbit::UpbitClient& upbit = client();
    EXPECT_EQ(upbit.subscribe_trades(btc_krw), fail(ExchangeError::not_connected()));
    EXPECT_TRUE(upbit.poll_events().empty());

    upbit.with_ws_connector(ws.connector());
    ws.fail_connects(ExchangeError::network("refused"));
    EXPECT_EQ(upbit.subscribe_trades(btc_krw), fail(ExchangeError::network("refused")));
    ws.fail_connects(std::nullopt);

    // A send that fails is reported and not kept for replay.
    ws.prepare()->end_after_sends(0);
    EXPECT_EQ(upbit.subscribe_trades(btc_krw), fail(ExchangeError::not_connected()));
    ASSERT_TRUE(upbit.subscribe_book(btc_krw));
    EXPECT_EQ(ws.last()->sent(), std::vector<std::string>{R"([{"ticket":"01234567-89ab-4def-8123-456789abcdef"},{"codes":["KRW-BTC"],"type":"orderbook"},{"format":"DEFAULT"}])"});
    EXPECT_TRUE(script.received().empty()) << "streams sign nothing";
}

TEST_F(UpbitStreams, AQuietConnectionIsKeptOpenWithPing) {
    upbit::UpbitClient& upbit = connected();
    ASSERT_TRUE(upbit.subscribe_trades(btc_krw));
    const std::string subscription = ws.last()->sent().at(0);
    struct Step {
        std::chrono::milliseconds after;  // since the last step
        std::vector<std::string> sent;    // everything sent so far
    };
    using std::chrono::milliseconds;
    // Nothing arrives: PING after 30 s of quiet, and no second one until
    // something has been heard.
    const Step steps[] = {
        {milliseconds(29'999), {subscription}},
        {milliseconds(1), {subscription, "PING"}},
        {milliseconds(20'000), {subscription, "PING"}},
    };
    for (const Step& step : steps) {
        steady.pass(step.after);
        EXPECT_TRUE(upbit.poll_events().empty());
        EXPECT_EQ(ws.last()->sent(), step.sent);
    }
    // The venue's answer to a ping is no event; the next quiet spell gets
    // its own PING.
    ws.last()->push_text(R"({"status":"UP"})");
    EXPECT_TRUE(upbit.poll_events().empty());
    steady.pass(milliseconds(30'000));
    EXPECT_TRUE(upbit.poll_events().empty());
    EXPECT_EQ(ws.last()->sent(), (std::vector<std::string>{subscription, "PING", "PING"}));
}

TEST(UpbitFrames, EachKindAndItsFailures) {
    struct Case {
        std::string_view name;
        std::string_view frame;
        std::optional<std::string> event;  // its text; "none": no event; nullopt: refused
    };
    const Symbol btc_krw = Symbol::make("BTC", "KRW");
    const auto trade = [&](Side aggressor) {
        return to_text(Event(TradePrint{btc_krw, dec("8629000.0"), dec("0.0105675"), aggressor, 1524046049000}));
    };
    const Case cases[] = {
        {"a trade sold into", R"({"type":"trade","code":"KRW-BTC","trade_price":8629000.0,"trade_volume":0.0105675,"ask_bid":"ASK","trade_timestamp":1524046049000})",
         trade(Side::Sell)},
        {"a trade bought", R"({"type":"trade","code":"KRW-BTC","trade_price":8629000.0,"trade_volume":0.0105675,"ask_bid":"BID","trade_timestamp":1524046049000})",
         trade(Side::Buy)},
        {"ask in lower case is a buy", R"({"type":"trade","code":"KRW-BTC","trade_price":8629000.0,"trade_volume":0.0105675,"ask_bid":"ask","trade_timestamp":1524046049000})",
         trade(Side::Buy)},
        {"a trade without a volume", R"({"type":"trade","code":"KRW-BTC","trade_price":1})", std::nullopt},
        {"a trade with a time as text",
         R"({"type":"trade","code":"KRW-BTC","trade_price":"1","trade_volume":"2","trade_timestamp":"3"})",
         to_text(Event(TradePrint{btc_krw, dec("1"), dec("2"), Side::Buy, 0}))},
        {"a ticker waits for its market's book: no quotes of its own",
         R"({"type":"ticker","code":"KRW-BTC","trade_price":5,"trade_timestamp":7})", "none"},
        {"a ticker without a price", R"({"type":"ticker","code":"KRW-BTC","acc_trade_volume_24h":1})", std::nullopt},
        {"a book", R"({"type":"orderbook","code":"KRW-BTC","timestamp":9,"orderbook_units":[{"ask_price":2,"bid_price":1,"ask_size":3,"bid_size":4}]})",
         to_text(Event(OrderBookSnapshot{btc_krw, 0, {{dec("1"), dec("4")}}, {{dec("2"), dec("3")}}, 9}))},
        {"a book without units: empty sides", R"({"type":"orderbook","code":"KRW-BTC"})",
         to_text(Event(OrderBookSnapshot{btc_krw, 0, {}, {}, 0}))},
        {"a book whose second unit lacks a bid size",
         R"({"type":"orderbook","code":"KRW-BTC","orderbook_units":[{"ask_price":2,"bid_price":1,"ask_size":3,"bid_size":4},{"ask_price":2,"bid_price":1,"ask_size":3}]})",
         std::nullopt},
        {"no code: empty base and quote", R"({"type":"trade","trade_price":5,"trade_volume":1})",
         to_text(Event(TradePrint{Symbol::make("", ""), dec("5"), dec("1"), Side::Buy, 0}))},
        {"no type", R"({"code":"KRW-BTC","trade_price":5})", "none"},
        {"a type that is not a text", R"({"type":1})", "none"},
        {"a status reply", R"({"status":"UP"})", "none"},
        {"an error reply", R"({"error":{"name":"NO_TICKET","message":"ticket is missing"}})", "none"},
        {"not an object", "[1]", "none"},
        {"not JSON", "{", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frame_event(c.frame), c.event);
    }
}

}  // namespace
}  // namespace tolvan
