// Binance market-stream subscriptions and event polling through the fake
// connector: messages and ids, routing, draining order, reconnection and
// the restoring of the account's stream.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "exchanges/binance/client.hpp"
#include "support/binance_ws.hpp"
#include "support/fakes.hpp"
#include "support/frame_results.hpp"

namespace tolvan {
namespace {

using testing::FakeWsConnection;
using testing::FakeWsConnector;
using testing::http_reply;
using testing::kExampleApiKey;
using testing::listen_key;

// Texts per connection a second, spread evenly: spot three (one every
// 1000/3 ms, rounded up), USD-M eight.
constexpr std::chrono::milliseconds kSpotGap{334};
constexpr std::chrono::milliseconds kUsdMGap{125};
// Streams named in one SUBSCRIBE at most: the fewest a connection carries on
// any of the venue's stream pages.
constexpr std::size_t kStreamsPerMessage = 200;

const Symbol kBtcUsdt = Symbol::make("BTC", "USDT");
const Symbol kEthBtc = Symbol::make("ETH", "BTC");

// One SUBSCRIBE naming `streams`, in order.
std::string subscribe_all(const std::vector<std::string>& streams, std::uint64_t id) {
    json::Array params;
    for (const std::string& stream : streams) params.push_back(json::Value(stream));
    return json::object({{"method", "SUBSCRIBE"}, {"params", json::Value(std::move(params))}, {"id", id}}).dump();
}
std::string subscribe(std::string_view stream, std::uint64_t id) { return subscribe_all({std::string(stream)}, id); }

// The most of `times` within any `window` (one a full window after another
// is in the next).
std::size_t busiest(std::vector<std::chrono::steady_clock::time_point> times, std::chrono::milliseconds window) {
    std::sort(times.begin(), times.end());
    std::size_t most = 0;
    for (std::size_t first = 0, last = 0; last < times.size(); ++last) {
        while (times[last] - times[first] >= window) ++first;
        most = std::max(most, last - first + 1);
    }
    return most;
}

using testing::texts;

const std::string kTradeFrame = R"({"e":"trade","s":"BTCUSDT","p":"1","q":"2","T":3,"m":true})";
const std::string kTickerFrame = R"({"e":"24hrTicker","s":"ETHBTC","c":"1","b":"2","a":"3","v":"4","E":5})";
const std::string kTradeText = to_text(Event(TradePrint{kBtcUsdt, *Decimal::parse("1"), *Decimal::parse("2"), Side::Sell, 3}));
const std::string kTickerText = to_text(Event(Ticker{kEthBtc, *Decimal::parse("1"), *Decimal::parse("2"),
                                                     *Decimal::parse("3"), *Decimal::parse("4"), 5}));
// USD-M's 24-hour ticker carries no bid or ask; its book ticker does.
const std::string kFuturesTickerFrame = R"({"e":"24hrTicker","s":"ETHBTC","c":"1","v":"4","E":5})";
const std::string kBookTickerFrame = R"({"e":"bookTicker","s":"ETHBTC","b":"2","a":"3"})";
const std::string kOrderFrame =
    R"({"e":"ORDER_TRADE_UPDATE","o":{"s":"BTCUSDT","S":"BUY","o":"LIMIT","q":"1","p":"2","X":"NEW","i":7,"z":"0","ap":"0"}})";

class BinanceStreams : public testing::BinanceWsTest {
protected:
    binance::BinanceClient& make(MarketKind market, bool testnet = false, bool with_connector = true) {
        connector.set_steady(steady.steady());
        ConnectOptions options;
        options.market = market;
        options.testnet = testnet;
        return client_for(options, true, with_connector);
    }

    static HttpRequest listen_key_post() { return listen_key(HttpMethod::Post, "testnet.binancefuture.com"); }
    // `connection` was handed `expected`, which go out one `gap` apart.
    static void expect_sent(const FakeWsConnection& connection, const std::vector<std::string>& expected,
                            std::chrono::milliseconds gap) {
        EXPECT_EQ(connection.sent(), expected);
        const auto wire = connection.wire_times();
        ASSERT_EQ(wire.size(), expected.size());
        for (std::size_t i = 1; i < wire.size(); ++i) EXPECT_EQ(wire[i] - wire[i - 1], gap) << "text " << i;
    }
};

TEST_F(BinanceStreams, TheRestoredAccountStreamIsReconnectedOnlyOnceItsConnectionIsUp) {
    binance::BinanceClient& client = make(MarketKind::UsdMFutures, true);
    script.expect(listen_key_post(), http_reply(200, R"({"listenKey":"first"})"));
    ASSERT_TRUE(client.subscribe_user_data());
    connector.last()->push_end();

    // The restore's connection is refused before it comes up: the same
    // loss, restored again without a word.
    auto refused = connector.prepare();
    refused->hold_handshake();
    script.expect(listen_key_post(), http_reply(200, R"({"listenKey":"second"})"));
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{"Disconnected"});
    refused->push_error(ExchangeError::network("HTTP error: 503 Service Unavailable"));
    auto held = connector.prepare();
    held->hold_handshake();
    EXPECT_TRUE(client.poll_events().empty());
    // The next attempt follows the spacing.
    steady.pass(std::chrono::milliseconds(250));
    script.expect(listen_key_post(), http_reply(200, R"({"listenKey":"third"})"));
    EXPECT_TRUE(client.poll_events().empty());
    EXPECT_TRUE(client.poll_events().empty());
    held->complete_handshake();
    EXPECT_EQ(texts(client.poll_events()), std::vector<std::string>{"Reconnected"});
    held->push_text(kOrderFrame);
    const auto events = texts(client.poll_events());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].starts_with("Order")) << events[0];
    EXPECT_EQ(connector.connect_urls(),
              (std::vector<std::string>{"wss://stream.binancefuture.com/ws/first", "wss://stream.binancefuture.com/ws/second",
                                        "wss://stream.binancefuture.com/ws/third"}));
}

TEST_F(BinanceStreams, SubscriptionsCarryCountedIdsAndShareOneConnection) {
    binance::BinanceClient& client = make(MarketKind::Spot);
    ASSERT_TRUE(client.subscribe_trades(kBtcUsdt));
    ASSERT_TRUE(client.subscribe_book(kBtcUsdt));
    ASSERT_TRUE(client.subscribe_ticker(kEthBtc));
    ASSERT_TRUE(client.subscribe_trades(kBtcUsdt));
    // Another symbol with the same venue text keeps the first one's entry.
    ASSERT_TRUE(client.subscribe_ticker(Symbol::make("BTCU", "SDT")));

    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{"wss://stream.binance.com:9443/ws"});
    // A stream the connection carries already is not asked for again. Each
    // was handed over as it was subscribed, nothing else waiting: three a
    // second (the venue takes five, its ping's pong included, and texts sent
    // apart can arrive closer), spread.
    const std::vector<std::string> streams = {"btcusdt@trade", "btcusdt@depth", "ethbtc@ticker", "btcusdt@ticker"};
    expect_sent(*connector.last(),
                {subscribe(streams[0], 1), subscribe(streams[1], 2), subscribe(streams[2], 3), subscribe(streams[3], 4)},
                kSpotGap);
    EXPECT_EQ(connector.last()->sent()[0], R"({"id":1,"method":"SUBSCRIBE","params":["btcusdt@trade"]})");

    // Frames map back through the symbols subscribed; garbage and frames of
    // other kinds do not stop the drain.
    for (const std::string& frame : {kTradeFrame, std::string("not json"), std::string(R"({"result":null,"id":1})"),
                                     kTickerFrame}) {
        connector.last()->push_text(frame);
    }
    EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{kTradeText, kTickerText}));
    EXPECT_TRUE(client.poll_events().empty());

    // Every stream is subscribed again after the stream closes, in the
    // order first subscribed, in one message under the next id.
    connector.last()->push_end();
    const auto events = client.poll_events();
    EXPECT_EQ(texts(events), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    EXPECT_EQ(connector.connections().size(), 2u);
    EXPECT_EQ(connector.last()->sent(), std::vector<std::string>{subscribe_all(streams, 5)});
}

TEST_F(BinanceStreams, RefusalsRecordNothingAndKeepTheIdCounterHonest) {
    // No connector: nothing opened, no id used.
    binance::BinanceClient& unconnected = make(MarketKind::Spot, false, false);
    EXPECT_EQ(unconnected.subscribe_trades(kBtcUsdt), fail(ExchangeError::not_connected()));
    EXPECT_TRUE(unconnected.poll_events().empty());
    unconnected.with_ws_connector(connector.connector());
    ASSERT_TRUE(unconnected.subscribe_trades(kBtcUsdt));
    EXPECT_EQ(connector.last()->sent(), std::vector<std::string>{subscribe("btcusdt@trade", 1)});

    // Another market kind is refused before anything is opened.
    FakeWsConnector other;
    ConnectOptions coin_m;
    coin_m.market = MarketKind::CoinMFutures;
    binance::BinanceClient refused(script.transport(), coin_m, std::nullopt);
    refused.with_ws_connector(other.connector());
    const auto refusal = refused.subscribe_book(kBtcUsdt);
    ASSERT_FALSE(refusal);
    EXPECT_EQ(refusal.error().code(), "unsupported");
    EXPECT_TRUE(other.connect_urls().empty());

    // A connect failure is returned; nothing recorded.
    FakeWsConnector failing;
    failing.fail_connects(ExchangeError::network("unreachable"));
    binance::BinanceClient cut_off(script.transport(), ConnectOptions{}, std::nullopt);
    cut_off.with_ws_connector(failing.connector());
    EXPECT_EQ(cut_off.subscribe_trades(kBtcUsdt), fail(ExchangeError::network("unreachable")));
}

TEST_F(BinanceStreams, AFailedFirstSendUsesItsIdAndTheNextSubscriptionOpensAFreshStream) {
    binance::BinanceClient& client = make(MarketKind::Spot);
    auto refusing = connector.prepare();
    refusing->end_after_sends(0);
    EXPECT_EQ(client.subscribe_trades(kBtcUsdt), fail(ExchangeError::not_connected()));
    EXPECT_TRUE(client.poll_events().empty());

    ASSERT_TRUE(client.subscribe_trades(kBtcUsdt));
    EXPECT_EQ(connector.connections().size(), 2u);
    EXPECT_EQ(connector.last()->sent(), std::vector<std::string>{subscribe("btcusdt@trade", 2)});
    EXPECT_TRUE(refusing->handle_dropped());
}

TEST_F(BinanceStreams, StreamsGoToTheirEndpointByMarketAndTestnet) {
    struct Case {
        MarketKind market;
        bool testnet;
        // Connections opened by a trade, then a book, then a ticker subscription.
        std::vector<std::string> urls;
    };
    const Case cases[] = {
        {MarketKind::Spot, false, {"wss://stream.binance.com:9443/ws"}},
        {MarketKind::Spot, true, {"wss://stream.testnet.binance.vision/ws"}},
        // Book streams have their own route on live USD-M.
        {MarketKind::UsdMFutures, false, {"wss://fstream.binance.com/market/ws", "wss://fstream.binance.com/public/ws"}},
        {MarketKind::UsdMFutures, true, {"wss://stream.binancefuture.com/ws"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.urls.front());
        FakeWsConnector fakes;
        ConnectOptions options;
        options.testnet = c.testnet;
        options.market = c.market;
        binance::BinanceClient client(script.transport(), options, std::nullopt);
        client.with_ws_connector(fakes.connector());
        ASSERT_TRUE(client.subscribe_trades(kBtcUsdt));
        ASSERT_TRUE(client.subscribe_book(kBtcUsdt));
        ASSERT_TRUE(client.subscribe_ticker(kBtcUsdt));
        EXPECT_EQ(fakes.connect_urls(), c.urls);
    }
}

TEST_F(BinanceStreams, LiveUsdMRoutesDrainAndRecoverEachOnTheirOwn) {
    binance::BinanceClient& client = make(MarketKind::UsdMFutures);
    ASSERT_TRUE(client.subscribe_trades(kBtcUsdt));
    ASSERT_TRUE(client.subscribe_book(kBtcUsdt));
    ASSERT_TRUE(client.subscribe_ticker(kEthBtc));
    auto market = connector.connections()[0];
    auto book = connector.connections()[1];
    // Trades are the aggregate trades; the book ticker beside the ticker
    // is high-frequency data, served with the books. Each connection is
    // spaced on its own: both second texts go out one gap after their first.
    expect_sent(*market, {subscribe("btcusdt@aggTrade", 1), subscribe("ethbtc@ticker", 3)}, kUsdMGap);
    expect_sent(*book, {subscribe("btcusdt@depth", 2), subscribe("ethbtc@bookTicker", 4)}, kUsdMGap);
    EXPECT_EQ(market->wire_times().front(), book->wire_times().front());

    book->push_text(R"({"e":"depthUpdate","s":"BTCUSDT","U":1,"u":2,"b":[],"a":[]})");
    market->push_text(kTradeFrame);
    book->push_end();
    const auto events = texts(client.poll_events());
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], kTradeText);
    EXPECT_TRUE(events[1].starts_with("BookDelta"));
    EXPECT_EQ((std::vector<std::string>{events[2], events[3]}), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    EXPECT_EQ(connector.connect_urls().back(), "wss://fstream.binance.com/public/ws");
    EXPECT_EQ(connector.last()->sent(), std::vector<std::string>{subscribe_all({"btcusdt@depth", "ethbtc@bookTicker"}, 5)});
}

TEST_F(BinanceStreams, UsdMTickersTakeBidAndAskFromTheLatestBookTicker) {
    const auto ticker = [](std::string_view bid, std::string_view ask, std::int64_t time) {
        return to_text(Event(Ticker{kEthBtc, *Decimal::parse("1"), *Decimal::parse(bid), *Decimal::parse(ask),
                                    *Decimal::parse("4"), time}));
    };
    const std::string later_ticker = R"({"e":"24hrTicker","s":"ETHBTC","c":"1","v":"4","E":6})";
    const std::string moved_book = R"({"e":"bookTicker","s":"ETHBTC","b":"2.5","a":"2.75"})";
    struct Case {
        std::string name;
        std::vector<std::string> frames;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // No bid or ask is made up: the ticker waits for its book.
        {"a ticker before any book ticker", {kFuturesTickerFrame}, {}},
        {"then its book ticker", {kFuturesTickerFrame, kBookTickerFrame}, {ticker("2", "3", 5)}},
        {"the latest waiting ticker only", {kFuturesTickerFrame, later_ticker, kBookTickerFrame}, {ticker("2", "3", 6)}},
        {"a book ticker first", {kBookTickerFrame, kFuturesTickerFrame}, {ticker("2", "3", 5)}},
        {"the latest book ticker fills each ticker",
         {kBookTickerFrame, kFuturesTickerFrame, moved_book, later_ticker},
         {ticker("2", "3", 5), ticker("2.5", "2.75", 6)}},
        {"another symbol's book ticker", {R"({"e":"bookTicker","s":"BTCUSDT","b":"9","a":"10"})", kFuturesTickerFrame},
         {}},
        {"an unreadable book ticker", {R"({"e":"bookTicker","s":"ETHBTC","b":"x","a":"3"})", kFuturesTickerFrame}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector = FakeWsConnector();
        binance::BinanceClient& client = make(MarketKind::UsdMFutures, true);
        ASSERT_TRUE(client.subscribe_ticker(kEthBtc));
        EXPECT_EQ(connector.last()->sent(),
                  (std::vector<std::string>{subscribe("ethbtc@ticker", 1), subscribe("ethbtc@bookTicker", 2)}));
        for (const std::string& frame : c.frames) connector.last()->push_text(frame);
        EXPECT_EQ(texts(client.poll_events()), c.expected);
    }

    // Spot tickers carry their own bid and ask, and spot sends no book ticker.
    connector = FakeWsConnector();
    binance::BinanceClient& spot = make(MarketKind::Spot);
    ASSERT_TRUE(spot.subscribe_ticker(kEthBtc));
    EXPECT_EQ(connector.last()->sent(), std::vector<std::string>{subscribe("ethbtc@ticker", 1)});
    connector.last()->push_text(kTickerFrame);
    connector.last()->push_text(kBookTickerFrame);
    EXPECT_EQ(texts(spot.poll_events()), std::vector<std::string>{kTickerText});
}

TEST_F(BinanceStreams, OnePollDrainsThenRestoresMarketThenAccount) {
    binance::BinanceClient& client = make(MarketKind::UsdMFutures, true);
    script.expect(listen_key_post(), http_reply(200, R"({"listenKey":"first"})"));
    ASSERT_TRUE(client.subscribe_user_data());
    ASSERT_TRUE(client.subscribe_trades(kBtcUsdt));
    ASSERT_TRUE(client.subscribe_ticker(kEthBtc));
    auto user = connector.connections()[0];
    auto market = connector.connections()[1];
    const std::vector<std::string> streams = {"btcusdt@aggTrade", "ethbtc@ticker", "ethbtc@bookTicker"};
    expect_sent(*market, {subscribe(streams[0], 1), subscribe(streams[1], 2), subscribe(streams[2], 3)}, kUsdMGap);

    market->push_text(kTradeFrame);
    market->push_text("{}");
    market->push_text(kFuturesTickerFrame);
    market->push_text(kBookTickerFrame);
    market->push_end();
    user->push_text(kOrderFrame);
    user->push_end();
    script.expect(listen_key_post(), http_reply(200, R"({"listenKey":"second"})"));

    const auto events = texts(client.poll_events());
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[0], kTradeText);
    EXPECT_EQ(events[1], kTickerText);
    EXPECT_TRUE(events[2].starts_with("Order")) << events[2];
    EXPECT_EQ((std::vector<std::string>(events.begin() + 3, events.end())),
              (std::vector<std::string>{"Disconnected", "Reconnected", "Disconnected", "Reconnected"}));
    EXPECT_EQ(connector.connect_urls(),
              (std::vector<std::string>{"wss://stream.binancefuture.com/ws/first", "wss://stream.binancefuture.com/ws",
                                        "wss://stream.binancefuture.com/ws", "wss://stream.binancefuture.com/ws/second"}));
    EXPECT_EQ(connector.connections()[2]->sent(), std::vector<std::string>{subscribe_all(streams, 4)});
    EXPECT_TRUE(user->handle_dropped());
    EXPECT_TRUE(client.poll_events().empty());
}

// Markets' trades, books and tickers subscribed at one instant, by a caller
// who polls once a second, go out in a few SUBSCRIBEs within the cap, each
// stream named once and in order; after a loss each new connection gets them
// all again, as few messages as the bound on streams per message allows.
TEST_F(BinanceStreams, ABurstOfSubscriptionsGoesOutInAFewMessagesWithinTheCap) {
    struct Case {
        const char* name;
        MarketKind market;
        std::size_t markets;
        // The channels each connection carries, per market, in the order
        // subscribed.
        std::vector<std::vector<std::string>> channels;
        std::size_t cap;
        std::chrono::milliseconds gap;
        // The streams of each message replayed on each new connection.
        std::vector<std::size_t> replayed;
    };
    const Case cases[] = {
        {"spot", MarketKind::Spot, 50, {{"trade", "depth", "ticker"}}, 3, kSpotGap, {150}},
        {"spot, more streams than a message takes", MarketKind::Spot, 70, {{"trade", "depth", "ticker"}}, 3, kSpotGap,
         {kStreamsPerMessage, 10}},
        {"USD-M, books apart", MarketKind::UsdMFutures, 50, {{"aggTrade", "ticker"}, {"depth", "bookTicker"}}, 8,
         kUsdMGap, {100}},
    };
    using Time = std::chrono::steady_clock::time_point;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector = FakeWsConnector();
        binance::BinanceClient& client = make(c.market);
        std::vector<std::vector<std::string>> expected(c.channels.size());
        for (std::size_t i = 0; i < c.markets; ++i) {
            const Symbol market = Symbol::make(fmt::format("C{}", i), "USDT");
            ASSERT_TRUE(client.subscribe_trades(market));
            ASSERT_TRUE(client.subscribe_book(market));
            ASSERT_TRUE(client.subscribe_ticker(market));
            for (std::size_t route = 0; route < c.channels.size(); ++route) {
                for (const std::string& channel : c.channels[route]) {
                    expected[route].push_back(fmt::format("c{}usdt@{}", i, channel));
                }
            }
        }
        const auto poll_for_ten_seconds = [&] {
            std::vector<std::string> events;
            for (int second = 0; second < 10; ++second) {
                steady.pass(std::chrono::seconds(1));
                for (std::string& event : texts(client.poll_events())) events.push_back(std::move(event));
            }
            return events;
        };
        // Every id drawn once, in the order written.
        std::vector<std::uint64_t> ids;
        // Each connection carries its streams, named once each, in order, all
        // on the wire within ten seconds of `start`, the cap kept.
        const auto check = [&](const FakeWsConnection& connection, const std::vector<std::string>& streams,
                               Time start) {
            std::vector<std::string> named;
            std::vector<std::size_t> sizes;
            for (const std::string& text : connection.sent()) {
                const json::Value message = json::parse(text).value();
                ids.push_back(message.get("id")->as_u64().value());
                const json::Array& params = *message.get("params")->as_array();
                sizes.push_back(params.size());
                for (const json::Value& param : params) named.push_back(std::string(param.as_str().value()));
                EXPECT_EQ(text, subscribe_all(std::vector<std::string>(named.end() - params.size(), named.end()),
                                              ids.back()));
            }
            EXPECT_EQ(named, streams);
            const auto wire = connection.wire_times();
            EXPECT_EQ(wire.size(), connection.sent().size());
            EXPECT_LE(*std::max_element(wire.begin(), wire.end()) - start, std::chrono::seconds(10));
            for (std::size_t i = 1; i < wire.size(); ++i) EXPECT_GE(wire[i] - wire[i - 1], c.gap);
            EXPECT_LE(busiest(wire, std::chrono::seconds(1)), c.cap);
            return sizes;
        };

        const Time subscribed = steady.now();
        EXPECT_TRUE(poll_for_ten_seconds().empty());
        ASSERT_EQ(connector.connections().size(), c.channels.size());
        for (std::size_t route = 0; route < c.channels.size(); ++route) {
            const auto sizes = check(*connector.connections()[route], expected[route], subscribed);
            // Those handed over as subscribed (two seconds of the cap's
            // slots) went alone; all the rest waited and went together, in
            // as few messages as the bound allows.
            EXPECT_LE(sizes.size(), 20u);
            auto together = std::find_if(sizes.begin(), sizes.end(), [](std::size_t n) { return n > 1; });
            ASSERT_NE(together, sizes.end());
            for (; together + 1 < sizes.end(); ++together) EXPECT_EQ(*together, kStreamsPerMessage);
        }

        for (std::size_t route = 0; route < c.channels.size(); ++route) connector.connections()[route]->push_end();
        const Time lost = steady.now();
        const auto events = poll_for_ten_seconds();
        EXPECT_EQ(std::count(events.begin(), events.end(), "Reconnected"), std::ptrdiff_t(c.channels.size()));
        ASSERT_EQ(connector.connections().size(), 2 * c.channels.size());
        for (std::size_t route = 0; route < c.channels.size(); ++route) {
            const auto& again = *connector.connections()[c.channels.size() + route];
            EXPECT_EQ(check(again, expected[route], lost), c.replayed);
        }
        // Ids count the messages written, none twice.
        for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(std::count(ids.begin(), ids.end(), ids[i]), 1);
        EXPECT_EQ(*std::max_element(ids.begin(), ids.end()), ids.size());
    }
}

// Spot account events come on the WebSocket API connection.
class BinanceSpotAccountStream : public BinanceStreams {
protected:
    static constexpr std::string_view kAccepted = R"({{"id":{},"status":200,"result":{{"subscriptionId":0}}}})";

    // Each connection answers subscription requests as scripted, in turn.
    std::shared_ptr<FakeWsConnection> answering(std::vector<std::string> replies) {
        auto connection = connector.prepare();
        auto left = std::make_shared<std::vector<std::string>>(std::move(replies));
        connection->on_send([left](FakeWsConnection& c, const std::string& text) {
            if (left->empty()) return;
            const auto id = *json::parse(text)->get("id")->as_u64();
            c.push_text(fmt::format(fmt::runtime(left->front()), id));
            left->erase(left->begin());
        });
        return connection;
    }
    std::string subscription_request(std::uint64_t id, std::string_view timestamp, std::string_view signature) {
        return fmt::format(
            R"({{"id":{},"method":"userDataStream.subscribe.signature","params":{{"apiKey":"{}","signature":"{}","timestamp":"{}"}}}})",
            id, kExampleApiKey, signature, timestamp);
    }
};

TEST_F(BinanceSpotAccountStream, EventsArriveWrappedAndADroppedConnectionIsSubscribedAnew) {
    binance::BinanceClient& client = make(MarketKind::Spot);
    auto first = answering({std::string(kAccepted)});
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(connector.connect_urls(), std::vector<std::string>{"wss://ws-api.binance.com:443/ws-api/v3"});
    // Signature: HMAC-SHA256 of "apiKey=...&timestamp=1499827319559", by Python's hmac.
    EXPECT_EQ(first->sent(), std::vector<std::string>{subscription_request(
                                 1, "1499827319559", "a90524f2010ef58d33f2fb76f34c98bb19d22844f9fcead39559bd829640742e")});
    // Subscribing again on the same connection sends nothing.
    ASSERT_TRUE(client.subscribe_user_data());
    EXPECT_EQ(first->sent().size(), 1u);

    first->push_text(R"({"subscriptionId":0,"event":{"e":"outboundAccountPosition","B":[{"a":"BTC","f":"1","l":"0"}]}})");
    first->push_text(R"({"event":{"e":"serverShutdown","E":1}})");
    first->push_end();
    clock.advance(1000);
    auto second = answering({std::string(kAccepted)});
    const auto events = texts(client.poll_events());
    EXPECT_EQ(events, (std::vector<std::string>{
                          to_text(Event(std::vector<Balance>{{"BTC", *Decimal::parse("1"), *Decimal::parse("0")}})),
                          "Disconnected", "Reconnected"}));
    EXPECT_EQ(second->sent(), std::vector<std::string>{subscription_request(
                                  2, "1499827320559", "ec3ee5e7366889ee7d9e6447fd86cf8b89b145832e099dac30ab442656f35028")});
    EXPECT_TRUE(client.poll_events().empty());
}

TEST_F(BinanceSpotAccountStream, AConnectionReplacedUnderneathIsReportedAndSubscribedAgain) {
    binance::BinanceClient& client = make(MarketKind::Spot);
    auto first = answering({std::string(kAccepted)});
    ASSERT_TRUE(client.subscribe_user_data());
    // The connection ends; an order request opens the next one before any poll.
    first->push_end();
    answering({R"({{"id":{},"status":400,"error":{{"code":-1013,"msg":"Filter failure"}}}})", std::string(kAccepted)});
    EXPECT_EQ(client.cancel_order_ws(kBtcUsdt, "1"), fail(ExchangeError::order_rejected("-1013", "Filter failure")));
    EXPECT_EQ(texts(client.poll_events()), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    EXPECT_EQ(connector.connections().size(), 2u);
    EXPECT_EQ(connector.last()->sent().size(), 2u);
}

// Every outage of either market's account stream ends in its restore.
TEST_F(BinanceSpotAccountStream, AccountStreamsComeBackAfterEveryOutage) {
    using testing::Outage;
    struct Case {
        const char* name;
        MarketKind market;
        Outage outage;
    };
    const Case cases[] = {
        {"USD-M, refused connects", MarketKind::UsdMFutures, Outage::RefusedConnects},
        {"USD-M, failed handshakes", MarketKind::UsdMFutures, Outage::FailedHandshakes},
        {"USD-M, hanging handshakes", MarketKind::UsdMFutures, Outage::HangingHandshakes},
        {"USD-M, refused listen keys", MarketKind::UsdMFutures, Outage::RefusedTokens},
        {"spot, refused connects", MarketKind::Spot, Outage::RefusedConnects},
        {"spot, failed handshakes", MarketKind::Spot, Outage::FailedHandshakes},
        {"spot, hanging handshakes", MarketKind::Spot, Outage::HangingHandshakes},
        {"spot, refused subscriptions", MarketKind::Spot, Outage::RefusedLogins},
    };
    const std::string refusal = R"({{"id":{},"status":401,"error":{{"code":-2015,"msg":"Invalid API-key"}}}})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector = FakeWsConnector();
        binance::BinanceClient& client = make(c.market, true);
        const bool spot = c.market == MarketKind::Spot;
        // Requests scripted since the subscription, less those still waiting.
        std::size_t scripted = 0;
        testing::PrivateVenue venue;
        venue.rest_requests = [&] { return scripted - script.pending(); };
        if (spot) {
            venue.answer = [&](FakeWsConnection& connection, std::function<bool()> refused) {
                connection.on_send([&refusal, refused](FakeWsConnection& conn, const std::string& text) {
                    const std::string& reply = refused() ? refusal : std::string(kAccepted);
                    conn.push_text(fmt::format(fmt::runtime(reply), *json::parse(text)->get("id")->as_u64()));
                });
            };
            venue.check_restored = [](const testing::FakeWsConnection& connection) {
                EXPECT_EQ(json::parse(connection.sent().back())->get("method")->as_str(),
                          "userDataStream.subscribe.signature");
            };
            venue.answer(*connector.prepare(), [] { return false; });
        } else {
            venue.script_token = [&](bool refused) {
                if (script.pending() > 0) return;
                ++scripted;
                script.expect(listen_key_post(),
                              refused ? http_reply(503, "") : http_reply(200, R"({"listenKey":"again"})"));
            };
            venue.script_keepalive = [&] {
                ++scripted;
                script.expect(listen_key(HttpMethod::Put, "testnet.binancefuture.com"), http_reply(200, "{}"));
            };
            venue.check_restored = [](const testing::FakeWsConnection& connection) {
                EXPECT_EQ(connection.url(), "wss://stream.binancefuture.com/ws/again");
            };
            script.expect(listen_key_post(), http_reply(200, R"({"listenKey":"first"})"));
        }
        ASSERT_TRUE(client.subscribe_user_data());
        testing::expect_private_stream_restored(client, client, connector, steady, c.outage, venue);
        // The restored stream delivers.
        connector.last()->push_text(spot ? R"({"subscriptionId":0,"event":{"e":"outboundAccountPosition","B":[{"a":"BTC","f":"1","l":"0"}]}})"
                                         : kOrderFrame);
        EXPECT_EQ(client.poll_events().size(), 1u);
    }
}

}  // namespace
}  // namespace tolvan
