// Every venue's public stream against a silent path and a live one, through
// the venue's own client on the fake connector and the fake steady time: a
// connection that goes quiet and answers nothing is taken for lost at the
// venue's limit and restored with its subscription; one whose venue answers
// (its pongs, its own heartbeats) is kept for a whole day, and kept too by a
// caller who first polls it long after it fell quiet.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "exchanges/binance/client.hpp"
#include "exchanges/bitget/client.hpp"
#include "exchanges/bybit/client.hpp"
#include "exchanges/gate/client.hpp"
#include "exchanges/htx/client.hpp"
#include "exchanges/kraken/client.hpp"
#include "exchanges/okx/client.hpp"
#include "exchanges/upbit/client.hpp"
#include "json.hpp"
#include "log.hpp"
#include "support/coinbase_rest.hpp"
#include "support/fakes.hpp"
#include "support/frame_results.hpp"
#include "support/kucoin_rest.hpp"
#include "support/steady_time.hpp"

namespace tolvan {
namespace {

using namespace std::chrono_literals;
using testing::FakeWsConnection;
using testing::texts;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::uint64_t kWallTime = 1704164645678;
constexpr std::string_view kSilent = "nothing arrived on the stream within its limit; taken for lost";

// One venue's client on the fakes.
struct Rig {
    testing::ScriptedTransport script;
    testing::FakeWsConnector connector;
    testing::FakeSteadyTime steady{TimePoint(std::chrono::hours(1))};
    testing::FixedClock clock{kWallTime};
    std::unique_ptr<MarketData> client;

    template <class Client>
    void install(std::unique_ptr<Client> made) {
        connector.set_steady(steady.steady());
        made->with_ws_connector(connector.connector());
        client = std::move(made);
    }
};

// What the test knows of one venue.
struct Venue {
    std::string_view name;
    Symbol symbol;
    // Silence after which the client gives a connection up.
    std::chrono::seconds limit;
    std::function<void(Rig&)> build;
    // What a connection needs from REST before it opens (KuCoin's token).
    std::function<void(Rig&)> before_connect{};
    // One trade of the symbol as the venue pushes it.
    std::string trade;
    // The venue's answer to a text the client sends (its pong), if any.
    std::function<std::optional<std::string>(const std::string& sent)> answer{};
    // What the venue sends unasked, every `cadence`; `beat` is the count so far.
    std::chrono::seconds cadence{0};
    std::function<void(FakeWsConnection&, std::uint64_t beat)> heartbeat{};
};

std::function<std::optional<std::string>(const std::string&)> answers(std::string ping, std::string pong) {
    return [ping = std::move(ping), pong = std::move(pong)](const std::string& sent) -> std::optional<std::string> {
        if (sent == ping) return pong;
        return std::nullopt;
    };
}

// A text member of a JSON text sent, empty when there is none.
std::string member(const std::string& text, std::string_view name) {
    auto value = json::parse(text);
    if (!value) return {};
    return std::string((*value)[name].as_str().value_or(""));
}

// A subscription text without the request id or ticket it carries, which
// each request draws afresh.
std::string without_ids(const std::string& text) {
    auto parsed = json::parse(text);
    if (!parsed) return text;
    const std::function<void(json::Value&)> strip = [&](json::Value& value) {
        if (json::Object* object = value.as_object()) {
            object->erase("id");
            object->erase("ticket");
        } else if (json::Array* elements = value.as_array()) {
            for (json::Value& element : *elements) strip(element);
        }
    };
    strip(*parsed);
    return parsed->dump();
}

std::vector<std::string> without_ids(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& text : texts) out.push_back(without_ids(text));
    return out;
}

Venue binance() {
    return {
        .name = "binance",
        .symbol = Symbol::make("BTC", "USDT"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<binance::BinanceClient>(rig.script.transport(), ConnectOptions{},
                                                                     std::nullopt, rig.clock.clock(),
                                                                     rig.steady.clock()));
            },
        .trade = R"({"e":"trade","s":"BTCUSDT","p":"1","q":"2","T":3,"m":true})",
        // "The WebSocket server will send a ping frame every 20 seconds."
        .cadence = 20s,
        .heartbeat = [](FakeWsConnection& c, std::uint64_t) { c.push_control(); },
    };
}

Venue okx() {
    return {
        .name = "okx",
        .symbol = Symbol::make("BTC", "USDT"),
        .limit = 50s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<okx::OkxClient>(rig.script.transport(), ConnectOptions{}, std::nullopt,
                                                             rig.clock.clock(), rig.steady.clock()));
            },
        .trade =
            R"({"arg":{"channel":"trades","instId":"BTC-USDT"},"data":[{"instId":"BTC-USDT","tradeId":"1","px":"1","sz":"2","side":"buy","ts":"3"}]})",
        .answer = answers("ping", "pong"),
    };
}

Venue bybit() {
    return {
        .name = "bybit",
        .symbol = Symbol::make("BTC", "USDT"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<bybit::BybitClient>(rig.script.transport(), ConnectOptions{},
                                                                 std::nullopt, rig.clock.clock(), rig.steady.clock()));
            },
        .trade =
            R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1,"data":[{"T":3,"s":"BTCUSDT","S":"Buy","v":"2","p":"1"}]})",
        // The spot public stream's pong as "Connect" shows it.
        .answer = answers(R"({"op":"ping"})",
                          R"({"success":true,"ret_msg":"pong","conn_id":"0970e817-426e-429a-a679-ff7f55e0b16a","op":"ping"})"),
    };
}

Venue kraken() {
    return {
        .name = "kraken",
        .symbol = Symbol::make("BTC", "USD"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<kraken::KrakenClient>(rig.script.transport(), ConnectOptions{},
                                                                   std::nullopt, rig.clock.clock(),
                                                                   rig.steady.clock()));
            },
        .trade = R"({"channel":"trade","type":"update","data":[{"symbol":"BTC/USD","side":"buy","price":1,"qty":2}]})",
        // "Heartbeat messages are sent approximately once every second."
        .cadence = 1s,
        .heartbeat = [](FakeWsConnection& c, std::uint64_t) { c.push_text(R"({"channel":"heartbeat"})"); },
    };
}

Venue gate() {
    return {
        .name = "gate",
        .symbol = Symbol::make("BTC", "USDT"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<gate::GateClient>(rig.script.transport(), ConnectOptions{},
                                                               std::nullopt, rig.clock.clock(), rig.steady.clock()));
            },
        .trade =
            R"({"time":1606292218,"channel":"spot.trades","event":"update","result":{"id":1,"create_time_ms":"1606292218213.4578","side":"sell","currency_pair":"BTC_USDT","amount":"1","price":"2"}})",
        // The spot.pong of the Spot WebSocket v4 page.
        .answer = [](const std::string& sent) -> std::optional<std::string> {
            if (member(sent, "channel") != "spot.ping") return std::nullopt;
            return R"({"time":1545404023,"time_ms":1545404023123,"channel":"spot.pong","event":"","result":null})";
        },
    };
}

Venue bitget() {
    return {
        .name = "bitget",
        .symbol = Symbol::make("BTC", "USDT"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<bitget::BitgetClient>(rig.script.transport(), ConnectOptions{},
                                                                   std::nullopt, rig.clock.clock(),
                                                                   rig.steady.clock()));
            },
        .trade =
            R"({"action":"update","arg":{"instType":"SPOT","channel":"trade","instId":"BTCUSDT"},"data":[{"ts":"3","price":"1","size":"2","side":"buy","tradeId":"1"}]})",
        .answer = answers("ping", "pong"),
    };
}

Venue kucoin() {
    return {
        .name = "kucoin",
        .symbol = Symbol::make("BTC", "USDT"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<kucoin::KucoinClient>(rig.script.transport(), ConnectOptions{},
                                                                   std::nullopt, rig.clock.clock(),
                                                                   rig.steady.steady()));
            },
        // Every connection opens behind a fresh public token; the reply's
        // values as the venue's example gives them.
        .before_connect =
            [](Rig& rig) {
                rig.script.expect(
                    testing::http_request(HttpMethod::Post, "https://api.kucoin.com/api/v1/bullet-public"),
                    testing::http_reply(
                        200,
                        testing::kucoin_ok(
                            R"({"token":"t","instanceServers":[{"endpoint":"wss://ws-api-spot.kucoin.com/","encrypt":true,"protocol":"websocket","pingInterval":18000,"pingTimeout":10000}]})")));
            },
        .trade = R"({"type":"message","topic":"/market/match:BTC-USDT","data":{"price":"1","size":"1","side":"buy"}})",
        // The pong echoes the ping's id.
        .answer = [](const std::string& sent) -> std::optional<std::string> {
            if (member(sent, "type") != "ping") return std::nullopt;
            return fmt::format(R"({{"id":"{}","type":"pong"}})", member(sent, "id"));
        },
    };
}

Venue htx() {
    return {
        .name = "htx",
        .symbol = Symbol::make("BTC", "USDT"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<htx::HtxClient>(rig.script.transport(), ConnectOptions{}, std::nullopt,
                                                             rig.clock.clock(), testing::fixed_random(),
                                                             rig.steady.clock()));
            },
        .trade =
            R"({"ch":"market.btcusdt.trade.detail","ts":1,"tick":{"data":[{"price":"1","amount":"2","direction":"buy","ts":3}]}})",
        // The market stream pings every 5 s and wants each answered.
        .cadence = 5s,
        .heartbeat =
            [](FakeWsConnection& c, std::uint64_t beat) {
                c.push_text(fmt::format(R"({{"ping":{}}})", 1492420473027 + 5000 * beat));
            },
    };
}

Venue coinbase() {
    return {
        .name = "coinbase",
        .symbol = Symbol::make("BTC", "USD"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<coinbase::CoinbaseClient>(
                    rig.script.transport(), ConnectOptions{}, testing::coinbase_credentials(), rig.clock.clock(),
                    rig.steady.steady(), testing::fixed_coinbase_nonce(), testing::fixed_random()));
            },
        .trade =
            R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD","price":"1","size":"2","side":"BUY"}]}]})",
        // The heartbeats channel's example, once a second.
        .cadence = 1s,
        .heartbeat =
            [](FakeWsConnection& c, std::uint64_t) {
                c.push_text(
                    R"({"channel":"heartbeats","client_id":"","timestamp":"2023-06-23T20:31:26.122969572Z","sequence_num":0,"events":[{"current_time":"2023-06-23 20:31:56.121961769 +0000 UTC m=+91717.525857105","heartbeat_counter":"3049"}]})");
            },
    };
}

Venue upbit() {
    return {
        .name = "upbit",
        .symbol = Symbol::make("BTC", "KRW"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<upbit::UpbitClient>(rig.script.transport(), ConnectOptions{},
                                                                 std::nullopt, rig.clock.clock(), rig.steady.steady()));
            },
        .trade =
            R"({"type":"trade","code":"KRW-BTC","trade_price":1,"trade_volume":2,"ask_bid":"ASK","trade_timestamp":3})",
        .answer = answers("PING", R"({"status":"UP"})"),
    };
}

std::vector<Venue> venues() {
    return {binance(), okx(), bybit(), kraken(), gate(), bitget(), kucoin(), htx(), coinbase(), upbit()};
}

// The client on the rig, subscribed to the venue's trades; the one
// connection that opened.
std::shared_ptr<FakeWsConnection> subscribed(const Venue& venue, Rig& rig) {
    venue.build(rig);
    if (venue.before_connect) venue.before_connect(rig);
    EXPECT_TRUE(rig.client->subscribe_trades(venue.symbol));
    EXPECT_EQ(rig.connector.connections().size(), 1u);
    return rig.connector.last();
}

// The connection delivers: the venue's trade frame comes out as one trade.
void expect_delivered(const Venue& venue, Rig& rig, FakeWsConnection& connection) {
    connection.push_text(venue.trade);
    const std::vector<Event> events = rig.client->poll_events();
    ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(texts(events));
    EXPECT_TRUE(std::holds_alternative<TradePrint>(events[0])) << to_text(events[0]);
}

std::size_t silent_warnings(const testing::LogCapture& log) {
    std::size_t count = 0;
    for (const testing::CapturedEvent& event : log.events(log_targets::kWsutil)) {
        count += event.level == LogLevel::Warn && event.message == kSilent;
    }
    return count;
}

// One frame, then the path dies: nothing arrives, pings and the venue's
// pings alike go unanswered. Polled every second.
void expect_lost_and_restored(const Venue& venue) {
    testing::LogCapture log;
    Rig rig;
    auto first = subscribed(venue, rig);
    ASSERT_TRUE(first);
    const std::vector<std::string> subscription = first->sent();
    first->ignore_pings();
    expect_delivered(venue, rig, *first);
    const TimePoint heard = rig.steady.now();
    // The restore's connection, whose handshake the test completes.
    if (venue.before_connect) venue.before_connect(rig);
    auto second = rig.connector.prepare();
    second->hold_handshake();

    std::optional<TimePoint> lost, reopened, restored;
    std::vector<std::string> replayed;
    while (rig.steady.now() - heard < venue.limit + 15s) {
        rig.steady.pass(1s);
        const TimePoint now = rig.steady.now();
        if (reopened && !restored && now - *reopened == 2s) second->complete_handshake();
        for (const Event& event : rig.client->poll_events()) {
            if (std::holds_alternative<Disconnected>(event) && !lost) {
                lost = now;
            } else if (std::holds_alternative<Reconnected>(event) && !restored) {
                restored = now;
                replayed = second->sent();
            } else {
                ADD_FAILURE() << "at " << (now - heard) / 1s << " s: " << to_text(event);
            }
        }
        if (!reopened && rig.connector.connections().size() > 1) {
            reopened = now;
            // Nothing goes out before the handshake.
            EXPECT_TRUE(second->wire_times().empty());
        }
    }

    ASSERT_TRUE(lost);
    EXPECT_GE(*lost - heard, venue.limit - 1s);
    EXPECT_LE(*lost - heard, venue.limit);
    EXPECT_TRUE(first->close_requested());
    ASSERT_TRUE(reopened);
    EXPECT_GE(*reopened, *lost);
    EXPECT_LE(*reopened - *lost, 5s);
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored - *reopened, 2s);
    EXPECT_EQ(without_ids(replayed), without_ids(subscription));
    EXPECT_EQ(rig.connector.connections().size(), 2u);
    EXPECT_EQ(silent_warnings(log), 1u);
}

// A caller who first polls two minutes after the last frame, then every
// second for three minutes. A live path (pings answered, the venue's own
// heartbeats sent) is made to speak at that poll and kept; a dead one is
// lost only once its probe had the rest of the limit to be answered.
void expect_judged_after_a_probe(const Venue& venue, bool alive) {
    constexpr std::chrono::seconds kGap = 120s;
    const std::chrono::seconds probe = venue.limit / 2;
    testing::LogCapture log;
    Rig rig;
    auto connection = subscribed(venue, rig);
    ASSERT_TRUE(connection);
    expect_delivered(venue, rig, *connection);
    const TimePoint heard = rig.steady.now();
    if (alive) {
        connection->on_send([answer = venue.answer](FakeWsConnection& c, const std::string& text) {
            if (!answer) return;
            if (std::optional<std::string> reply = answer(text)) c.push_text(std::move(*reply));
        });
    } else {
        connection->ignore_pings();
        // The restore's connection, which stays in its handshake.
        if (venue.before_connect) venue.before_connect(rig);
        rig.connector.prepare()->hold_handshake();
    }
    const std::size_t sent_before = connection->sent().size() + connection->pings();

    std::optional<TimePoint> lost;
    std::uint64_t beats = 0;
    for (std::chrono::seconds at = 1s; at <= kGap + 3min && !lost; at += 1s) {
        rig.steady.pass(1s);
        if (alive && venue.heartbeat && at % venue.cadence == 0s) venue.heartbeat(*connection, ++beats);
        if (at < kGap) continue;
        for (const Event& event : rig.client->poll_events()) {
            if (!alive && !lost && std::holds_alternative<Disconnected>(event)) {
                lost = rig.steady.now();
                continue;
            }
            ADD_FAILURE() << "at " << at.count() << " s: " << to_text(event);
        }
        // The first poll makes a quiet connection speak.
        if (at == kGap && !venue.heartbeat) EXPECT_GT(connection->sent().size() + connection->pings(), sent_before);
    }
    if (alive) {
        EXPECT_EQ(rig.connector.connections().size(), 1u);
        EXPECT_FALSE(connection->close_requested());
        EXPECT_EQ(silent_warnings(log), 0u);
        expect_delivered(venue, rig, *connection);
        return;
    }
    ASSERT_TRUE(lost);
    EXPECT_EQ(*lost - heard, kGap + (venue.limit - probe));
    EXPECT_TRUE(connection->close_requested());
    EXPECT_EQ(silent_warnings(log), 1u);
}

// The venue answers every ping and sends its own heartbeats; polled every
// 5 s for a day.
void expect_kept_for_a_day(const Venue& venue) {
    constexpr std::chrono::seconds kDay = 24h;
    constexpr std::chrono::seconds kPollEvery = 5s;
    testing::LogCapture log;
    Rig rig;
    auto connection = subscribed(venue, rig);
    ASSERT_TRUE(connection);
    connection->on_send([answer = venue.answer](FakeWsConnection& c, const std::string& text) {
        if (!answer) return;
        if (std::optional<std::string> reply = answer(text)) c.push_text(std::move(*reply));
    });
    expect_delivered(venue, rig, *connection);

    std::uint64_t beats = 0;
    for (std::chrono::seconds at = 1s; at <= kDay; at += 1s) {
        rig.steady.pass(1s);
        if (venue.heartbeat && at % venue.cadence == 0s) venue.heartbeat(*connection, ++beats);
        if (at % kPollEvery != 0s) continue;
        const std::vector<Event> events = rig.client->poll_events();
        if (!events.empty()) {
            ADD_FAILURE() << "at " << at.count() << " s: " << ::testing::PrintToString(texts(events));
            break;
        }
    }
    EXPECT_EQ(rig.connector.connections().size(), 1u);
    EXPECT_FALSE(connection->close_requested());
    EXPECT_EQ(silent_warnings(log), 0u);
    // Still the stream: the next trade comes through.
    expect_delivered(venue, rig, *connection);
}

TEST(StreamSilence, AConnectionSilentForTheVenuesLimitIsLostAndRestoredWithItsSubscription) {
    for (const Venue& venue : venues()) {
        SCOPED_TRACE(venue.name);
        expect_lost_and_restored(venue);
    }
}

TEST(StreamSilence, AConnectionFirstPolledLongAfterItFellQuietIsProbedBeforeItIsJudged) {
    for (const Venue& venue : venues()) {
        for (const bool alive : {true, false}) {
            SCOPED_TRACE(fmt::format("{}, {}", venue.name, alive ? "live" : "dead"));
            expect_judged_after_a_probe(venue, alive);
        }
    }
}

TEST(StreamSilence, AConnectionTheVenueAnswersIsKeptForADay) {
    for (const Venue& venue : venues()) {
        SCOPED_TRACE(venue.name);
        expect_kept_for_a_day(venue);
    }
}

}  // namespace
}  // namespace tolvan
