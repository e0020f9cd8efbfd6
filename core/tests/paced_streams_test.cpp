// A venue cuts off a connection on which the client sends more messages a
// second than it takes. These drive clients through a burst of subscriptions
// made at one instant, a day of a live connection, the venue's daily close
// and the replay after it, stamp every message with the fake time it goes
// out on the wire at, and hold every connection to the venue's documented
// cap.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exchanges/binance/client.hpp"
#include "exchanges/bitget/client.hpp"
#include "interfaces.hpp"
#include "json.hpp"
#include "support/bitget_signed.hpp"
#include "support/fakes.hpp"
#include "support/frame_results.hpp"
#include "support/steady_time.hpp"
#include "utf8.hpp"

namespace tolvan {
namespace {

using namespace std::chrono_literals;
using testing::FakeSteadyTime;
using testing::FakeWsConnection;
using testing::FakeWsConnector;
using testing::ScriptedTransport;
using Time = std::chrono::steady_clock::time_point;
using Answer = std::function<std::optional<std::string>(const std::string& text)>;

const Symbol kMarkets[] = {Symbol::make("BTC", "USDT"), Symbol::make("ETH", "USDT"), Symbol::make("SOL", "USDT"),
                           Symbol::make("XRP", "USDT")};
constexpr std::size_t kSubscriptions = std::size(kMarkets) * 3;
constexpr auto kDay = 24h;

// The venue's side of every connection a client opens. A text is answered as
// the venue would as it is handed over, and stamped with when it goes out on
// the wire; the client's pings, which only a poll sends, are stamped at that
// poll. A venue that pings its connections gets each ping answered with a
// pong as it arrives, which the venue counts against the cap as well.
class Venue {
public:
    struct Connection {
        std::shared_ptr<FakeWsConnection> fake;
        std::vector<Time> pings;
        std::vector<Time> pongs;
        std::optional<Time> next_venue_ping;

        // Every text with when it goes out.
        std::vector<std::pair<Time, std::string>> texts() const {
            std::vector<std::pair<Time, std::string>> out;
            const auto sent = fake->sent();
            const auto times = fake->wire_times();
            for (std::size_t i = 0; i < times.size(); ++i) out.emplace_back(times[i], sent[i]);
            return out;
        }
        // The texts sent, but for the keep-alive "ping".
        std::vector<std::string> requests() const {
            std::vector<std::string> out;
            for (const auto& [at, text] : texts()) {
                if (text != "ping") out.push_back(text);
            }
            return out;
        }
        // Every message the client sent on it, its connection's pongs among
        // them when `with_pongs`.
        std::vector<Time> messages(bool with_pongs) const {
            std::vector<Time> out;
            for (const auto& sent : texts()) out.push_back(sent.first);
            out.insert(out.end(), pings.begin(), pings.end());
            if (with_pongs) out.insert(out.end(), pongs.begin(), pongs.end());
            return out;
        }
    };

    Venue(FakeWsConnector& connector, FakeSteadyTime steady, Answer answer,
          std::optional<std::chrono::milliseconds> pings_every = std::nullopt)
        : connector_(connector), steady_(std::move(steady)), answer_(std::move(answer)), pings_every_(pings_every) {
        connector_.set_steady(steady_.steady());
    }

    // Readies the connection the client opens next.
    void expect_connection() {
        Connection& connection = connections_.emplace_back();
        connection.fake = connector_.prepare();
        connection.fake->on_send([this](FakeWsConnection& fake, const std::string& text) {
            if (auto reply = answer_(text)) fake.push_text(std::move(*reply));
        });
    }

    // Polls every `step` for `span`, the venue pinging where it does; the
    // events' texts.
    std::vector<std::string> run(const std::function<std::vector<Event>()>& poll, std::chrono::milliseconds span,
                                 std::chrono::milliseconds step = 50ms) {
        std::vector<std::string> events;
        const Time end = steady_.now() + span;
        while (steady_.now() < end) {
            steady_.pass(step);
            ping_from_venue();
            for (std::string& text : testing::texts(poll())) events.push_back(std::move(text));
            look();
        }
        return events;
    }

    // Stamps the pings the client sent since the last look, and starts the
    // venue's pings on connections seen for the first time.
    void look() {
        for (Connection& connection : connections_) {
            while (connection.pings.size() < connection.fake->pings()) connection.pings.push_back(steady_.now());
            // The venue's pings start at a phase of their own, here within
            // the first second's burst.
            if (pings_every_ && !connection.next_venue_ping) connection.next_venue_ping = steady_.now() + 50ms;
        }
    }

    const Connection& connection(std::size_t index) const { return connections_.at(index); }
    std::size_t size() const { return connections_.size(); }

private:
    void ping_from_venue() {
        if (!pings_every_) return;
        for (Connection& connection : connections_) {
            if (connection.fake->ended() || connection.fake->handle_dropped()) continue;
            if (!connection.next_venue_ping || *connection.next_venue_ping > steady_.now()) continue;
            connection.fake->push_control();
            connection.pongs.push_back(steady_.now());
            *connection.next_venue_ping += *pings_every_;
        }
    }

    FakeWsConnector& connector_;
    FakeSteadyTime steady_;
    Answer answer_;
    std::optional<std::chrono::milliseconds> pings_every_;
    // Stable addresses: the send hooks hold them.
    std::deque<Connection> connections_;
};

// The most of `times` within any `window`, a span that holds its start and
// not its end (a message one full window after another is in the next).
std::size_t busiest(std::vector<Time> times, std::chrono::milliseconds window) {
    std::sort(times.begin(), times.end());
    std::size_t most = 0;
    std::size_t first = 0;
    for (std::size_t last = 0; last < times.size(); ++last) {
        while (times[last] - times[first] >= window) ++first;
        most = std::max(most, last - first + 1);
    }
    return most;
}

// When the last of `texts` went out on the connection, after the first.
std::chrono::milliseconds spread(const Venue::Connection& connection, const std::vector<std::string>& texts) {
    std::optional<Time> first;
    Time last{};
    for (const auto& [at, text] : connection.texts()) {
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) continue;
        if (!first) first = at;
        last = at;
    }
    return first ? std::chrono::duration_cast<std::chrono::milliseconds>(last - *first) : 0ms;
}

// The shortest time between two texts sent on the connection.
std::chrono::milliseconds closest(const Venue::Connection& connection) {
    auto least = std::chrono::milliseconds::max();
    const auto texts = connection.texts();
    for (std::size_t i = 1; i < texts.size(); ++i) {
        least = std::min(least, std::chrono::duration_cast<std::chrono::milliseconds>(texts[i].first -
                                                                                      texts[i - 1].first));
    }
    return least;
}

// What one venue's public streams are checked against.
struct PublicVenue {
    const char* name;
    // Messages the venue takes on one connection within a second.
    std::size_t cap;
    // What the client sends itself within a second: one short of what the
    // cap leaves beside the pongs to the venue's pings, since texts sent
    // apart can arrive closer together.
    std::size_t own;
    // The venue pings its connections this often (none: the client keeps
    // the connection alive with its own heartbeat, which the venue answers).
    std::optional<std::chrono::milliseconds> pings_every;
    Answer answer;
    // A keyless spot client on the fakes; no REST request is scripted.
    std::function<std::unique_ptr<MarketData>(ScriptedTransport&, FakeWsConnector&, FakeSteadyTime&)> make;
    std::string url;
    // The subscription texts in the order made: each market's trades, book
    // and ticker; alone while nothing waits, the rest together.
    std::vector<std::string> subscriptions;
    // The texts that subscribe them all again on the new connection.
    std::vector<std::string> replayed;
};

// A keyless spot client of `Client` on the fakes.
template <class Client>
std::unique_ptr<MarketData> keyless(ScriptedTransport& script, FakeWsConnector& connector, FakeSteadyTime& steady) {
    auto client = std::make_unique<Client>(script.transport(), ConnectOptions{}, std::nullopt,
                                           testing::FixedClock().clock(), steady.clock());
    client->with_ws_connector(connector.connector());
    return client;
}

// One SUBSCRIBE naming `streams`.
std::string binance_subscription(std::vector<std::string_view> streams, std::uint64_t id) {
    json::Array params;
    for (std::string_view stream : streams) params.push_back(json::Value(stream));
    return json::object({{"method", "SUBSCRIBE"}, {"params", json::Value(std::move(params))}, {"id", id}}).dump();
}

// One subscribe naming every channel and instrument of `args`.
std::string bitget_subscription(const std::vector<std::pair<std::string, std::string>>& args) {
    std::string joined;
    for (const auto& [channel, instrument] : args) {
        if (!joined.empty()) joined += ",";
        joined += fmt::format(R"({{"channel":"{}","instId":"{}","instType":"SPOT"}})", channel, instrument);
    }
    return fmt::format(R"({{"args":[{}],"op":"subscribe"}})", joined);
}

std::vector<PublicVenue> public_venues() {
    std::vector<std::string> binance_streams;
    std::vector<std::pair<std::string, std::string>> bitget_args;
    for (const char* market : {"btcusdt", "ethusdt", "solusdt", "xrpusdt"}) {
        for (const char* channel : {"trade", "depth", "ticker"}) {
            binance_streams.push_back(fmt::format("{}@{}", market, channel));
        }
        for (const char* channel : {"trade", "books", "ticker"}) bitget_args.emplace_back(channel, ascii_upper(market));
    }
    const std::vector<std::string_view> all_streams(binance_streams.begin(), binance_streams.end());
    // Binance takes three a second: the first six, two seconds' worth, are
    // handed over alone as subscribed; the other six wait and go together.
    // The ids count messages.
    std::vector<std::string> binance;
    for (std::size_t i = 0; i < 6; ++i) binance.push_back(binance_subscription({all_streams[i]}, i + 1));
    binance.push_back(binance_subscription({all_streams.begin() + 6, all_streams.end()}, 7));
    // Bitget takes nine a second: all twelve go alone.
    std::vector<std::string> bitget;
    for (const auto& arg : bitget_args) bitget.push_back(bitget_subscription({arg}));
    return {
        // "WebSocket Streams": 5 incoming messages a second, pings and pongs
        // included; the venue pings every 20 s.
        {"binance spot", 5, 3, 20s, [](const std::string&) { return std::nullopt; },
         keyless<binance::BinanceClient>,
         "wss://stream.binance.com:9443/ws", binance, {binance_subscription(all_streams, 8)}},
        // "WebSocket API" introduction: 10 messages a second, the string
        // "ping" included, which the venue answers with "pong".
        {"bitget spot", 10, 9, std::nullopt,
         [](const std::string& text) -> std::optional<std::string> {
             if (text == "ping") return "pong";
             return std::nullopt;
         },
         keyless<bitget::BitgetClient>,
         "wss://ws.bitget.com/v2/ws/public", bitget, {bitget_subscription(bitget_args)}},
    };
}

TEST(PacedStreams, ADaysPublicSubscriptionsStayUnderTheVenuesCapThroughTheDailyClose) {
    for (const PublicVenue& v : public_venues()) {
        SCOPED_TRACE(v.name);
        ScriptedTransport script;
        FakeWsConnector connector;
        FakeSteadyTime steady;
        Venue venue(connector, steady, v.answer, v.pings_every);
        auto client = v.make(script, connector, steady);
        const auto poll = [&] { return client->poll_events(); };

        venue.expect_connection();
        for (const Symbol& market : kMarkets) {
            ASSERT_TRUE(client->subscribe_trades(market));
            ASSERT_TRUE(client->subscribe_book(market));
            ASSERT_TRUE(client->subscribe_ticker(market));
        }
        venue.look();
        // A day of a live connection, polled closely while the subscriptions
        // go out: nothing is lost, nothing reported.
        EXPECT_TRUE(venue.run(poll, 1min).empty());
        EXPECT_TRUE(venue.run(poll, kDay - 1min, 1s).empty());
        // The venue's daily close; the new connection gets every text again.
        venue.expect_connection();
        venue.connection(0).fake->push_end();
        EXPECT_EQ(venue.run(poll, 1min), (std::vector<std::string>{"Disconnected", "Reconnected"}));
        EXPECT_TRUE(venue.run(poll, 1h, 1s).empty());

        EXPECT_EQ(connector.connect_urls(), (std::vector<std::string>{v.url, v.url}));
        ASSERT_EQ(venue.size(), 2u);
        // Spread over the window, and slowed no further: each text follows
        // the last within a poll of the spacing.
        const auto gap = std::chrono::milliseconds(1000) / v.own;
        const auto needed = (kSubscriptions - 1) * (gap + 50ms);
        for (std::size_t i = 0; i < venue.size(); ++i) {
            SCOPED_TRACE(i == 0 ? "first connection" : "after the close");
            const Venue::Connection& connection = venue.connection(i);
            const std::vector<std::string>& expected = i == 0 ? v.subscriptions : v.replayed;
            EXPECT_EQ(connection.requests(), expected);
            EXPECT_GE(closest(connection), gap);
            // Room for one message more than was sent, pongs counted.
            EXPECT_LE(busiest(connection.messages(true), 1s), v.cap - 1);
            EXPECT_LE(busiest(connection.messages(false), 1s), v.own);
            EXPECT_LE(spread(connection, expected), needed);
        }
    }
}

// Bitget's private stream: the login and the subscription count with the
// keep-alive pings a caller asks for, on the first connection and on the
// one after the venue's close.
TEST(PacedStreams, BitgetsPrivateLoginSubscriptionAndPingsShareTheCap) {
    FakeWsConnector connector;
    FakeSteadyTime steady;
    testing::FixedClock clock(testing::kBitgetTime);
    testing::ScriptedTransport script;
    bitget::BitgetClient client(script.transport(), ConnectOptions{}, testing::bitget_credentials(), clock.clock(),
                                steady.clock());
    client.with_ws_connector(connector.connector());
    Venue venue(connector, steady, [](const std::string& text) -> std::optional<std::string> {
        if (text == "ping") return "pong";
        if (text.find(R"("op":"login")") != std::string::npos) return R"({"event":"login","code":0,"msg":""})";
        return std::nullopt;
    });
    const auto poll = [&] { return client.poll_events(); };
    const std::string subscription =
        R"({"args":[{"channel":"orders","instId":"default","instType":"SPOT"},{"channel":"account","coin":"default","instType":"SPOT"}],"op":"subscribe"})";

    // Each connection, as soon as it is up, is asked for more keep-alive
    // pings at once than the cap leaves room for beside the login and the
    // subscription.
    const auto keepalives = [&] {
        for (int i = 0; i < 12; ++i) ASSERT_TRUE(client.keepalive_user_data());
    };
    venue.expect_connection();
    ASSERT_TRUE(client.subscribe_user_data());
    keepalives();
    EXPECT_TRUE(venue.run(poll, 1min).empty());
    venue.expect_connection();
    venue.connection(0).fake->push_end();
    EXPECT_EQ(venue.run(poll, 50ms), (std::vector<std::string>{"Disconnected", "Reconnected"}));
    keepalives();
    EXPECT_TRUE(venue.run(poll, 1min).empty());

    const std::string login = client.login_message().value();
    ASSERT_EQ(venue.size(), 2u);
    for (std::size_t i = 0; i < venue.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "first connection" : "after the close");
        const Venue::Connection& connection = venue.connection(i);
        EXPECT_EQ(connection.requests(), (std::vector<std::string>{login, subscription}));
        EXPECT_LE(busiest(connection.messages(false), 1s), 9u);
        EXPECT_GE(closest(connection), 1000ms / 9);
        // Every keep-alive asked for went out (the heartbeat may add one).
        EXPECT_GE(connection.texts().size(), 2u + 12u);
    }
}

}  // namespace
}  // namespace tolvan
