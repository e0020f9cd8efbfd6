// Coinbase's market-data stream: the frame parser over a table of frames,
// and the subscriptions through the fake connector, each carrying a token
// made when it is sent.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "encoding.hpp"
#include "exchanges/coinbase/client.hpp"
#include "exchanges/coinbase/frames.hpp"
#include "support/coinbase_rest.hpp"
#include "support/fakes.hpp"
#include "support/queued_sends.hpp"
#include "support/frame_results.hpp"

namespace tolvan {
namespace {

using testing::coinbase_credentials;
using testing::dec;
using testing::decimal_error;
using testing::describe;
using testing::error;
using testing::events;
using testing::none;
using testing::sym;
using testing::kCoinbaseKeyName;
using testing::kCoinbasePkcs8;
using testing::kCoinbaseTime;

using testing::texts;

std::string trade(std::string_view base, std::string_view price, std::string_view size, Side aggressor,
                  std::int64_t time_ms = 0) {
    return to_text(Event(TradePrint{sym(base, "USD"), dec(price), dec(size), aggressor, time_ms}));
}

// 2024-01-02T03:04:05.999Z, and the same instant with more digits.
constexpr std::int64_t kFrameTime = 1704164645999;

TEST(CoinbaseFrames, EachChannelGivesItsEventsNoneOrARefusal) {
    struct Case {
        std::string_view name;
        std::string_view frame;
        std::vector<std::string> expected;
    };
    const Symbol btc_usd = sym("BTC", "USD");
    // Positions of a failure inside "events" count within that member.
    const Case cases[] = {
        {"two events of two trades, in order, each timed by its own time",
         R"({"channel":"market_trades","timestamp":"2030-01-01T00:00:00Z","events":[)"
         R"({"type":"snapshot","trades":[{"product_id":"BTC-USD","price":"1","size":"2","side":"BUY","time":"2024-01-02T03:04:05.999Z"},)"
         R"({"product_id":"BTC-USD","price":"3","size":"4","side":"SELL","time":"2024-01-02T03:04:05.9999999Z"}]},)"
         R"({"type":"update","trades":[{"product_id":"ETH-USD","price":"5","size":"6","side":"SELL","time":"2024-01-02T05:04:05.999+02:00"},)"
         R"({"product_id":"ETH-USD","price":"7","size":"8","side":"BUY"}]}]})",
         {trade("BTC", "1", "2", Side::Buy, kFrameTime), trade("BTC", "3", "4", Side::Sell, kFrameTime),
          trade("ETH", "5", "6", Side::Sell, kFrameTime), trade("ETH", "7", "8", Side::Buy, 0)}},
        {"a trade time that is no RFC 3339 time is 0",
         R"({"channel":"market_trades","events":[{"trades":[)"
         R"({"product_id":"BTC-USD","price":"1","size":"2","side":"BUY","time":"1704164645999"},)"
         R"({"product_id":"BTC-USD","price":"1","size":"2","side":"BUY","time":7}]}]})",
         {trade("BTC", "1", "2", Side::Buy, 0), trade("BTC", "1", "2", Side::Buy, 0)}},
        {"a side in lower case refuses the whole frame",
         R"({"channel":"market_trades","events":[{"trades":[)"
         R"({"product_id":"BTC-USD","price":"1","size":"2","side":"BUY"},)"
         R"({"product_id":"BTC-USD","price":"3","size":"4","side":"buy"}]}]})",
         error(R"(unknown side "buy")")},
        {"a trade without a size",
         R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD","price":"1","side":"BUY"}]}]})",
         error("missing field `size` at line 1 column 61")},
        {"a trade price as a number",
         R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD","price":1,"size":"2","side":"BUY"}]}]})",
         error("invalid type: integer `1`, expected a string at line 1 column 45")},
        {"a trade price that is no decimal",
         R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD","price":"x","size":"2","side":"BUY"}]}]})",
         decimal_error("x")},
        {"trades absent or not an array, events not objects: nothing",
         R"({"channel":"market_trades","events":[{},{"trades":{}},7]})", none()},
        {"a book update: bids exactly, everything else an ask, timed by the message",
         R"({"channel":"l2_data","timestamp":"2024-01-02T03:04:05.999123Z","events":[{"type":"update","product_id":"BTC-USD","updates":[)"
         R"({"side":"bid","price_level":"10","new_quantity":"1","event_time":"1970-01-01T00:00:00Z"},)"
         R"({"side":"offer","price_level":"11","new_quantity":"0"},)"
         R"({"side":"bid","price_level":"9","new_quantity":"2.5"},)"
         R"({"side":"BID","price_level":"8","new_quantity":"3"},)"
         R"({"price_level":"12","new_quantity":"4"}]}]})",
         events({BookDelta{btc_usd, 0, 0, {{dec("10"), dec("1")}, {dec("9"), dec("2.5")}},
                           {{dec("11"), dec("0")}, {dec("8"), dec("3")}, {dec("12"), dec("4")}}, kFrameTime}})},
        {"a book snapshot is the whole book; other types are changes",
         R"({"channel":"l2_data","timestamp":"2024-01-02T03:04:05.999Z","events":[)"
         R"({"type":"snapshot","product_id":"BTC-USD","updates":[{"side":"bid","price_level":"10","new_quantity":"1"},)"
         R"({"side":"offer","price_level":"11","new_quantity":"2"}]},)"
         R"({"type":"SNAPSHOT","product_id":"BTC-USD","updates":[]},{"product_id":"BTC-USD"}]})",
         events({OrderBookSnapshot{btc_usd, 0, {{dec("10"), dec("1")}}, {{dec("11"), dec("2")}}, kFrameTime},
                 BookDelta{btc_usd, 0, 0, {}, {}, kFrameTime}, BookDelta{btc_usd, 0, 0, {}, {}, kFrameTime}})},
        {"a book event without product or updates is empty and of no market; no time is 0",
         R"({"channel":"l2_data","events":[{"type":"snapshot"},{"product_id":"ETH-USD","updates":"none"}]})",
         events({OrderBookSnapshot{sym("", ""), 0, {}, {}, 0}, BookDelta{sym("ETH", "USD"), 0, 0, {}, {}, 0}})},
        {"a book update without a quantity",
         R"({"channel":"l2_data","events":[{"product_id":"BTC-USD","updates":[{"side":"bid","price_level":"10"}]}]})",
         error("missing field `new_quantity` at line 1 column 69")},
        {"a ticker, timed by the message",
         R"({"channel":"ticker","timestamp":"2024-01-02T03:04:05.999Z","events":[{"type":"update","tickers":[{"product_id":"BTC-USD","price":"5",)"
         R"("best_bid":"4","best_ask":"6","volume_24_h":"7"}]}]})",
         events({Ticker{btc_usd, dec("5"), dec("4"), dec("6"), dec("7"), kFrameTime}})},
        {"a ticker without a best bid, with an unreadable ask and time: zero",
         R"({"channel":"ticker","timestamp":"yesterday","events":[{"tickers":[{"product_id":"BTC-USD","price":"5","best_ask":"n/a"}]}]})",
         events({Ticker{btc_usd, dec("5"), dec("0"), dec("0"), dec("0"), 0}})},
        {"a ticker without a price",
         R"({"channel":"ticker","events":[{"tickers":[{"product_id":"BTC-USD","best_bid":"4"}]}]})",
         error("missing field `price` at line 1 column 52")},
        {"a product id that does not split",
         R"({"channel":"ticker","events":[{"tickers":[{"product_id":"BTC","price":"5"}]}]})",
         events({Ticker{sym("BTC", ""), dec("5"), dec("0"), dec("0"), dec("0"), 0}})},
        {"a subscriptions frame",
         R"({"channel":"subscriptions","events":[{"subscriptions":{"level2":["BTC-USD"]}}]})", none()},
        {"a heartbeats frame", R"({"channel":"heartbeats","events":[{"heartbeat_counter":"3049"}]})", none()},
        {"the book channel's subscribed name", R"({"channel":"level2","events":[{"product_id":"BTC-USD"}]})", none()},
        {"no channel", R"({"events":[{"product_id":"BTC-USD"}]})", none()},
        {"a channel that is no text", R"({"channel":["l2_data"],"events":[{"product_id":"BTC-USD"}]})", none()},
        {"no events", R"({"channel":"l2_data"})", none()},
        {"events that are no array", R"({"channel":"l2_data","events":{"product_id":"BTC-USD"}})", none()},
        {"an error message", R"({"type":"error","message":"failure to subscribe"})", none()},
        {"not an object", "[1]", none()},
        {"not JSON", "{", error("EOF while parsing an object at line 1 column 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> out;
        auto read = coinbase::read_stream_frame(c.frame, {}, out);
        EXPECT_EQ(describe(read, out), c.expected);
    }
}

// The subscribe message of `products` (written as JSON string contents) on
// one channel as made at `now_ms` with the nonce numbered `nonce`; the token
// function itself is proven against PyJWT (coinbase_client_test,
// python/tests/test_coinbase.py).
std::string message(std::string_view channel, std::vector<std::string_view> products, std::uint64_t now_ms,
                    std::uint64_t nonce) {
    auto token = coinbase::request_token(kCoinbaseKeyName, kCoinbasePkcs8, now_ms, 0,
                                         testing::CountingNonces::nonce(nonce), std::nullopt);
    EXPECT_TRUE(token.has_value());
    std::string ids;
    for (std::string_view product : products) ids += fmt::format("{}\"{}\"", ids.empty() ? "" : ",", product);
    return fmt::format(R"({{"channel":"{}","jwt":"{}","product_ids":[{}],"type":"subscribe"}})", channel,
                       token.value_or(""), ids);
}

// The decoded part (0 header, 1 claims) of a sent message's token.
std::string token_part(std::string_view sent, int part) {
    auto value = json::parse(sent);
    if (!value) return "(not JSON)";
    const std::string_view token = (*value)["jwt"].as_str().value_or("");
    const std::size_t first = token.find('.');
    const std::size_t second = token.find('.', first + 1);
    if (second == std::string_view::npos) return "(not a token)";
    const std::string_view text = part == 0 ? token.substr(0, first) : token.substr(first + 1, second - first - 1);
    return base64url_decode(text).value_or("(not base64url)");
}
std::string claims(std::string_view sent) { return token_part(sent, 1); }

class CoinbaseStreams : public ::testing::Test {
protected:
    // Each client counts its nonces from 1, unless given a source.
    coinbase::CoinbaseClient& client(std::optional<Credentials> credentials = coinbase_credentials(),
                                     MarketKind market = MarketKind::Spot,
                                     std::optional<coinbase::NonceSource> source = std::nullopt) {
        ConnectOptions options;
        options.market = market;
        nonces = testing::CountingNonces();
        client_ = std::make_unique<coinbase::CoinbaseClient>(script.transport(), options, std::move(credentials),
                                                             clock.clock(), [now = now] { return *now; },
                                                             source ? *source : nonces.source());
        client_->with_ws_connector(ws.connector());
        ws.set_steady([now = now] { return *now; });
        return *client_;
    }

    // Moves the steady time on by the gap and polls until nothing more
    // leaves; the events the polls gave.
    std::vector<std::string> send_queued() {
        return testing::send_queued(
            ws, kGap, [this](std::chrono::milliseconds gap) { *now += gap; },
            [this] { return client_->poll_events(); });
    }

    // The venue's 8 a second, kept at 7: texts leave at least 1000/7 ms apart.
    static constexpr std::chrono::milliseconds kGap{143};

    testing::ScriptedTransport script;
    testing::FixedClock clock{kCoinbaseTime};
    testing::CountingNonces nonces;
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>();
    testing::FakeWsConnector ws;
    const Symbol btc_usd = Symbol::make("BTC", "USD");

private:
    std::unique_ptr<coinbase::CoinbaseClient> client_;
};

TEST_F(CoinbaseStreams, ASubscriptionCarriesAFreshTokenWithoutARequestLine) {
    coinbase::CoinbaseClient& cb = client(coinbase_credentials(), MarketKind::Spot, testing::fixed_coinbase_nonce());
    ASSERT_TRUE(cb.subscribe_book(btc_usd));
    EXPECT_EQ(ws.connect_urls(), std::vector<std::string>{"wss://advanced-trade-ws.coinbase.com"});
    // Both are handed over at once: the heartbeats go out at once, the
    // channel a full gap later, not sooner.
    EXPECT_EQ(ws.last()->sent().size(), 2u);
    EXPECT_EQ(ws.last()->sent_by_now().size(), 1u);
    *now += kGap - std::chrono::milliseconds(1);
    EXPECT_EQ(ws.last()->sent_by_now().size(), 1u);
    *now += std::chrono::milliseconds(1);
    EXPECT_EQ(ws.last()->sent_by_now().size(), 2u);
    // The token PyJWT verifies: header {"alg":"ES256","kid":"organizations/org-1/apiKeys/key-1",
    // "nonce":"000102030405060708090a0b0c0d0e0f","typ":"JWT"}, claims {"exp":1704164765,"iss":"cdp",
    // "nbf":1704164645,"sub":"organizations/org-1/apiKeys/key-1"}.
    const std::string token =
        "eyJhbGciOiJFUzI1NiIsImtpZCI6Im9yZ2FuaXphdGlvbnMvb3JnLTEvYXBpS2V5cy9rZXktMSIsIm5vbmNlIjoiMDAwMTAyMDMwNDA1MDYw"
        "NzA4MDkwYTBiMGMwZDBlMGYiLCJ0eXAiOiJKV1QifQ.eyJleHAiOjE3MDQxNjQ3NjUsImlzcyI6ImNkcCIsIm5iZiI6MTcwNDE2NDY0NSwic3"
        "ViIjoib3JnYW5pemF0aW9ucy9vcmctMS9hcGlLZXlzL2tleS0xIn0.VrUt94-hdqLcibNacpNsJeynKQdlPcvs9SQ4rczO2WOuTVpI7nup41hO"
        "CXmHP5aVayMBJH9umV4b7Sc5j4Erkw";
    // The heartbeats of the market come first, then the channel.
    EXPECT_EQ(ws.last()->sent(),
              (std::vector<std::string>{
                  fmt::format(R"({{"channel":"heartbeats","jwt":"{}","product_ids":["BTC-USD"],"type":"subscribe"}})",
                              token),
                  fmt::format(R"({{"channel":"level2","jwt":"{}","product_ids":["BTC-USD"],"type":"subscribe"}})",
                              token)}));
    EXPECT_EQ(claims(ws.last()->sent().at(1)),
              R"({"exp":1704164765,"iss":"cdp","nbf":1704164645,"sub":"organizations/org-1/apiKeys/key-1"})");
    EXPECT_TRUE(script.received().empty());
}

TEST_F(CoinbaseStreams, EveryMessageCarriesATokenOfItsOwnAndNewMarketsJoinTheHeartbeats) {
    coinbase::CoinbaseClient& cb = client();
    ASSERT_TRUE(cb.subscribe_trades(btc_usd));
    ASSERT_TRUE(cb.subscribe_ticker(Symbol::make("ETH", "BTC")));
    // Caller text is escaped, never pasted into the message.
    ASSERT_TRUE(cb.subscribe_trades(Symbol::make(R"(A"B)", "USD")));
    // A market already named makes no heartbeats message at all.
    ASSERT_TRUE(cb.subscribe_book(btc_usd));
    EXPECT_TRUE(send_queued().empty());
    // The heartbeats went on this connection with the first market: a new
    // market joins them without a message (no token made for one).
    EXPECT_EQ(ws.last()->sent(), (std::vector<std::string>{
                                     message("heartbeats", {"BTC-USD"}, kCoinbaseTime, 1),
                                     message("market_trades", {"BTC-USD"}, kCoinbaseTime, 2),
                                     message("ticker", {"ETH-BTC"}, kCoinbaseTime, 3),
                                     message("market_trades", {R"(A\"B-USD)"}, kCoinbaseTime, 4),
                                     message("level2", {"BTC-USD"}, kCoinbaseTime, 5),
                                 }));
    // Made in one millisecond, every token still differs.
    std::set<std::string> tokens;
    for (const std::string& sent : ws.last()->sent()) tokens.insert(token_part(sent, 0));
    EXPECT_EQ(tokens.size(), ws.last()->sent().size());
    EXPECT_EQ(ws.connect_urls().size(), 1u);
    // Every market joined the heartbeats held: the next connection's name them all.
    ws.last()->push_end();
    EXPECT_EQ(texts(cb.poll_events()), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    EXPECT_EQ(ws.last()->sent().at(0),
              message("heartbeats", {"BTC-USD", "ETH-BTC", R"(A\"B-USD)"}, kCoinbaseTime, 6));
}

TEST_F(CoinbaseStreams, FramesBecomeEventsAndABadFrameLeavesTheNextOne) {
    coinbase::CoinbaseClient& cb = client();
    EXPECT_TRUE(cb.poll_events().empty()) << "nothing before the first subscription";
    ASSERT_TRUE(cb.subscribe_trades(btc_usd));
    for (std::string_view frame : {
             R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD","price":"1","size":"2","side":"BUY"},)"
             R"({"product_id":"BTC-USD","price":"3","size":"4","side":"buy"}]}]})",
             "not json",
             R"({"channel":"subscriptions","events":[{"subscriptions":{"market_trades":["BTC-USD"]}}]})",
             R"({"channel":"heartbeats","events":[{"current_time":"2023-06-23 20:31:56 +0000 UTC","heartbeat_counter":3049}]})",
             R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD","price":"5","size":"6","side":"SELL","time":"2024-01-02T03:04:05.999Z"}]}]})",
         }) {
        ws.last()->push_text(std::string(frame));
    }
    EXPECT_EQ(texts(cb.poll_events()), std::vector<std::string>{trade("BTC", "5", "6", Side::Sell, kFrameTime)});
    EXPECT_TRUE(cb.poll_events().empty());
}

TEST_F(CoinbaseStreams, AReconnectReplaysTheHeartbeatsAndEachSubscriptionOnceWithTokensMadeThen) {
    coinbase::CoinbaseClient& cb = client();
    ASSERT_TRUE(cb.subscribe_trades(btc_usd));
    clock.advance(1'000);
    ASSERT_TRUE(cb.subscribe_book(btc_usd));
    clock.advance(1'000);
    // The same market and channel again: nothing is made or sent, as it
    // went on this connection already; held once. The new market joins the
    // heartbeats held, without a message.
    ASSERT_TRUE(cb.subscribe_trades(btc_usd));
    ASSERT_TRUE(cb.subscribe_ticker(Symbol::make("ETH", "USD")));
    EXPECT_TRUE(send_queued().empty());
    EXPECT_EQ(ws.last()->sent(), (std::vector<std::string>{
                                     message("heartbeats", {"BTC-USD"}, kCoinbaseTime, 1),
                                     message("market_trades", {"BTC-USD"}, kCoinbaseTime, 2),
                                     message("level2", {"BTC-USD"}, kCoinbaseTime + 1'000, 3),
                                     message("ticker", {"ETH-USD"}, kCoinbaseTime + 2'000, 4),
                                 }));

    testing::LogCapture logs;
    ws.last()->push_text(
        R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD","price":"1","size":"2","side":"BUY"}]}]})");
    ws.last()->push_end();
    clock.advance(300'000);
    EXPECT_EQ(texts(cb.poll_events()),
              (std::vector<std::string>{trade("BTC", "1", "2", Side::Buy), "Disconnected", "Reconnected"}));
    EXPECT_TRUE(send_queued().empty());
    ASSERT_EQ(ws.connections().size(), 2u);
    // The heartbeats first, for every market, then each channel once: all
    // with tokens of their own made as they leave.
    const std::uint64_t replayed_at = kCoinbaseTime + 302'000;
    EXPECT_EQ(ws.last()->sent(), (std::vector<std::string>{
                                     message("heartbeats", {"BTC-USD", "ETH-USD"}, replayed_at, 5),
                                     message("market_trades", {"BTC-USD"}, replayed_at, 6),
                                     message("level2", {"BTC-USD"}, replayed_at, 7),
                                     message("ticker", {"ETH-USD"}, replayed_at, 8),
                                 }));
    EXPECT_EQ(claims(ws.last()->sent().at(0)),
              R"({"exp":1704165067,"iss":"cdp","nbf":1704164947,"sub":"organizations/org-1/apiKeys/key-1"})");
    // Tokens stay out of the log, which counts subscriptions only.
    for (const testing::CapturedEvent& event : logs.events()) {
        SCOPED_TRACE(event.message);
        EXPECT_EQ(event.message.find("eyJ"), std::string::npos);
        for (const testing::CapturedField& field : event.fields) {
            EXPECT_TRUE(std::holds_alternative<std::uint64_t>(field.value)) << field.name;
        }
    }
    EXPECT_FALSE(logs.events().empty());
}

// A burst far beyond the venue's cap: the subscriptions waiting fold into a
// message per channel, and every message on the wire carries a token still
// alive as it goes out, however long it waited.
TEST_F(CoinbaseStreams, ABurstFoldsIntoFewMessagesEachWithATokenAliveOnTheWire) {
    coinbase::CoinbaseClient& cb = client();
    const std::vector<std::string_view> channels = {"market_trades", "level2", "ticker"};
    constexpr int kMarkets = 300;
    const auto start = *now;
    for (int i = 0; i < kMarkets; ++i) {
        const Symbol market = Symbol::make(fmt::format("C{}", i), "USD");
        ASSERT_TRUE(cb.subscribe_trades(market));
        ASSERT_TRUE(cb.subscribe_book(market));
        ASSERT_TRUE(cb.subscribe_ticker(market));
    }
    // Wall and steady time move together, a poll every 50 ms for a minute.
    constexpr std::chrono::milliseconds kPoll{50};
    for (int i = 0; i < 1'200; ++i) {
        *now += kPoll;
        clock.advance(static_cast<std::uint64_t>(kPoll.count()));
        EXPECT_TRUE(cb.poll_events().empty());
    }
    ASSERT_EQ(ws.connections().size(), 1u);
    const std::vector<std::string> sent = ws.last()->sent();
    const auto wire = ws.last()->wire_times();
    ASSERT_EQ(ws.last()->sent_by_now(), sent);
    ASSERT_EQ(wire.size(), sent.size());
    EXPECT_LE(sent.size(), 20u) << "the burst folds into few messages";

    std::map<std::string, std::vector<std::string>, std::less<>> named;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_GE(wire[i] - wire[i - 1], kGap);
        }
        const auto on_wire_ms =
            kCoinbaseTime + std::chrono::duration_cast<std::chrono::milliseconds>(wire[i] - start).count();
        const auto exp = json::parse(claims(sent[i])).value()["exp"].as_u64();
        ASSERT_TRUE(exp.has_value());
        EXPECT_GT(*exp * 1'000, static_cast<std::uint64_t>(on_wire_ms)) << "expired on the wire";
        const json::Value message = json::parse(sent[i]).value();
        std::vector<std::string>& products = named[std::string(message["channel"].as_str().value())];
        for (const json::Value& id : *message["product_ids"].as_array()) {
            products.emplace_back(id.as_str().value());
        }
    }
    // Every market on every channel once, in subscribing order; the
    // heartbeats once, with the first market.
    std::vector<std::string> markets;
    for (int i = 0; i < kMarkets; ++i) markets.push_back(fmt::format("C{}-USD", i));
    for (std::string_view channel : channels) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(named[std::string(channel)], markets);
    }
    EXPECT_EQ(named["heartbeats"], std::vector<std::string>{"C0-USD"});
    EXPECT_EQ(named.size(), 4u);
}

TEST_F(CoinbaseStreams, AFailedReplayLeavesNoStreamUntilTheNextAttempt) {
    coinbase::CoinbaseClient& cb = client();
    ASSERT_TRUE(cb.subscribe_trades(btc_usd));
    ASSERT_TRUE(cb.subscribe_book(btc_usd));
    EXPECT_TRUE(send_queued().empty());
    // The replay's first text is refused: the attempt failed.
    ws.prepare()->end_after_sends(0);
    ws.last()->push_end();
    EXPECT_EQ(texts(cb.poll_events()), std::vector<std::string>{"Disconnected"});
    ASSERT_EQ(ws.connections().size(), 2u);
    // The heartbeats message was made (taking nonce 4), but its send failed.
    EXPECT_TRUE(ws.last()->sent().empty());
    EXPECT_TRUE(cb.poll_events().empty()) << "the next attempt waits its spacing";
    EXPECT_EQ(ws.connections().size(), 2u);

    *now += std::chrono::milliseconds(500);
    clock.advance(60'000);
    EXPECT_EQ(texts(cb.poll_events()), std::vector<std::string>{"Reconnected"});
    EXPECT_TRUE(send_queued().empty());
    ASSERT_EQ(ws.connections().size(), 3u);
    EXPECT_EQ(ws.last()->sent(), (std::vector<std::string>{
                                     message("heartbeats", {"BTC-USD"}, kCoinbaseTime + 60'000, 5),
                                     message("market_trades", {"BTC-USD"}, kCoinbaseTime + 60'000, 6),
                                     message("level2", {"BTC-USD"}, kCoinbaseTime + 60'000, 7),
                                 }));
}

TEST_F(CoinbaseStreams, RefusalsOpenNothingAndFailuresHoldNothing) {
    struct Case {
        std::string_view name;
        std::optional<Credentials> credentials;
        MarketKind market;
        ExchangeError expected;
    };
    const Case cases[] = {
        {"no credentials", std::nullopt, MarketKind::Spot, ExchangeError::invalid_credentials(kSignedNeedsCredentials)},
        {"no private key", coinbase_credentials(std::nullopt), MarketKind::Spot,
         ExchangeError::invalid_credentials(coinbase::kNeedsPrivateKey)},
        {"a key that is no key", coinbase_credentials("not a key"), MarketKind::Spot,
         ExchangeError::invalid_credentials(coinbase::kInvalidPrivateKey)},
        {"a futures client", coinbase_credentials(), MarketKind::UsdMFutures,
         ExchangeError::unsupported(
             "Coinbase: USD-margined (linear) futures is not routed by this client; the request would reach"
             "                  a different market than the one asked for")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        coinbase::CoinbaseClient& cb = client(c.credentials, c.market);
        EXPECT_EQ(cb.subscribe_trades(btc_usd), fail(c.expected));
        EXPECT_EQ(cb.subscribe_book(btc_usd), fail(c.expected));
        EXPECT_EQ(cb.subscribe_ticker(btc_usd), fail(c.expected));
        EXPECT_TRUE(cb.poll_events().empty());
    }
    EXPECT_TRUE(ws.connect_urls().empty());

    // Without a connector the key is still read first.
    ConnectOptions options;
    coinbase::CoinbaseClient bare(script.transport(), options, coinbase_credentials(), clock.clock());
    EXPECT_EQ(bare.subscribe_trades(btc_usd), fail(ExchangeError::not_connected()));

    coinbase::CoinbaseClient& cb = client();
    ws.fail_connects(ExchangeError::network("refused"));
    EXPECT_EQ(cb.subscribe_trades(btc_usd), fail(ExchangeError::network("refused")));
    ws.fail_connects(std::nullopt);
    // A send that fails is returned and not held for replay: neither the
    // heartbeats nor the channel (the refused connect made no message; the
    // refused send took nonce 1).
    ws.prepare()->end_after_sends(0);
    EXPECT_EQ(cb.subscribe_trades(btc_usd), fail(ExchangeError::not_connected()));
    ASSERT_TRUE(cb.subscribe_book(btc_usd));
    EXPECT_TRUE(send_queued().empty());
    const std::vector<std::string> book = {message("heartbeats", {"BTC-USD"}, kCoinbaseTime, 2),
                                           message("level2", {"BTC-USD"}, kCoinbaseTime, 3)};
    EXPECT_EQ(ws.last()->sent(), book);
    ws.last()->push_end();
    EXPECT_EQ(texts(cb.poll_events()), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    EXPECT_TRUE(send_queued().empty());
    EXPECT_EQ(ws.last()->sent(), (std::vector<std::string>{message("heartbeats", {"BTC-USD"}, kCoinbaseTime, 4),
                                                           message("level2", {"BTC-USD"}, kCoinbaseTime, 5)}));
    EXPECT_TRUE(script.received().empty());
}

}  // namespace
}  // namespace tolvan
