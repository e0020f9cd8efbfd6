// Every venue's public stream as a test drives it: a keyless (or
// test-keyed) spot client on the fake connector, the fake steady time and a
// fixed wall clock, with what the test needs to know of the venue: its
// silence limit, a trade frame, its answers to the client's pings and the
// heartbeats it sends unasked.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
#include "support/coinbase_rest.hpp"
#include "support/fakes.hpp"
#include "support/kucoin_rest.hpp"
#include "support/steady_time.hpp"

namespace tolvan::testing {

using namespace std::chrono_literals;

inline constexpr std::uint64_t kWallTime = 1704164645678;

// One venue's client on the fakes.
struct Rig {
    ScriptedTransport script;
    FakeWsConnector connector;
    FakeSteadyTime steady{std::chrono::steady_clock::time_point(std::chrono::hours(1))};
    FixedClock clock{kWallTime};
    // The market the client trades (spot unless a venue says otherwise).
    ConnectOptions options;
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
    // The market its client trades.
    MarketKind market = MarketKind::Spot;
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

inline std::function<std::optional<std::string>(const std::string&)> answers(std::string ping, std::string pong) {
    return [ping = std::move(ping), pong = std::move(pong)](const std::string& sent) -> std::optional<std::string> {
        if (sent == ping) return pong;
        return std::nullopt;
    };
}

// A text member of a JSON text sent, empty when there is none.
inline std::string member(const std::string& text, std::string_view name) {
    auto value = json::parse(text);
    if (!value) return {};
    return std::string((*value)[name].as_str().value_or(""));
}

// A subscription text without the request id or ticket it carries, which
// each request draws afresh.
inline std::string without_ids(const std::string& text) {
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

inline std::vector<std::string> without_ids(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& text : texts) out.push_back(without_ids(text));
    return out;
}

inline Venue binance() {
    return {
        .name = "binance",
        .symbol = Symbol::make("BTC", "USDT"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<binance::BinanceClient>(rig.script.transport(), rig.options,
                                                                     std::nullopt, rig.clock.clock(),
                                                                     rig.steady.clock()));
            },
        .trade = R"({"e":"trade","s":"BTCUSDT","p":"1","q":"2","T":3,"m":true})",
        // "The WebSocket server will send a ping frame every 20 seconds."
        .cadence = 20s,
        .heartbeat = [](FakeWsConnection& c, std::uint64_t) { c.push_control(); },
    };
}

inline Venue okx() {
    return {
        .name = "okx",
        .symbol = Symbol::make("BTC", "USDT"),
        .limit = 50s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<okx::OkxClient>(rig.script.transport(), rig.options, std::nullopt,
                                                             rig.clock.clock(), rig.steady.clock()));
            },
        .trade =
            R"({"arg":{"channel":"trades","instId":"BTC-USDT"},"data":[{"instId":"BTC-USDT","tradeId":"1","px":"1","sz":"2","side":"buy","ts":"3"}]})",
        .answer = answers("ping", "pong"),
    };
}

inline Venue bybit() {
    return {
        .name = "bybit",
        .symbol = Symbol::make("BTC", "USDT"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<bybit::BybitClient>(rig.script.transport(), rig.options,
                                                                 std::nullopt, rig.clock.clock(), rig.steady.clock()));
            },
        .trade =
            R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1,"data":[{"T":3,"s":"BTCUSDT","S":"Buy","v":"2","p":"1"}]})",
        // The spot public stream's pong as "Connect" shows it.
        .answer = answers(R"({"op":"ping"})",
                          R"({"success":true,"ret_msg":"pong","conn_id":"0970e817-426e-429a-a679-ff7f55e0b16a","op":"ping"})"),
    };
}

inline Venue kraken() {
    return {
        .name = "kraken",
        .symbol = Symbol::make("BTC", "USD"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<kraken::KrakenClient>(rig.script.transport(), rig.options,
                                                                   std::nullopt, rig.clock.clock(),
                                                                   rig.steady.clock()));
            },
        .trade = R"({"channel":"trade","type":"update","data":[{"symbol":"BTC/USD","side":"buy","price":1,"qty":2}]})",
        // "Heartbeat messages are sent approximately once every second."
        .cadence = 1s,
        .heartbeat = [](FakeWsConnection& c, std::uint64_t) { c.push_text(R"({"channel":"heartbeat"})"); },
    };
}

inline Venue gate() {
    return {
        .name = "gate",
        .symbol = Symbol::make("BTC", "USDT"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<gate::GateClient>(rig.script.transport(), rig.options,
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

inline Venue bitget() {
    return {
        .name = "bitget",
        .symbol = Symbol::make("BTC", "USDT"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<bitget::BitgetClient>(rig.script.transport(), rig.options,
                                                                   std::nullopt, rig.clock.clock(),
                                                                   rig.steady.clock()));
            },
        .trade =
            R"({"action":"update","arg":{"instType":"SPOT","channel":"trade","instId":"BTCUSDT"},"data":[{"ts":"3","price":"1","size":"2","side":"buy","tradeId":"1"}]})",
        .answer = answers("ping", "pong"),
    };
}

inline Venue kucoin() {
    return {
        .name = "kucoin",
        .symbol = Symbol::make("BTC", "USDT"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<kucoin::KucoinClient>(rig.script.transport(), rig.options,
                                                                   std::nullopt, rig.clock.clock(),
                                                                   rig.steady.steady()));
            },
        // Every connection opens behind a fresh public token; the reply's
        // values as the venue's example gives them.
        .before_connect =
            [](Rig& rig) {
                rig.script.expect(
                    http_request(HttpMethod::Post, "https://api.kucoin.com/api/v1/bullet-public"),
                    http_reply(
                        200,
                        kucoin_ok(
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

inline Venue htx() {
    return {
        .name = "htx",
        .symbol = Symbol::make("BTC", "USDT"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<htx::HtxClient>(rig.script.transport(), rig.options, std::nullopt,
                                                             rig.clock.clock(), fixed_random(),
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

inline Venue coinbase() {
    return {
        .name = "coinbase",
        .symbol = Symbol::make("BTC", "USD"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<coinbase::CoinbaseClient>(
                    rig.script.transport(), rig.options, coinbase_credentials(), rig.clock.clock(),
                    rig.steady.steady(), fixed_coinbase_nonce(), fixed_random()));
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

inline Venue upbit() {
    return {
        .name = "upbit",
        .symbol = Symbol::make("BTC", "KRW"),
        .limit = 60s,
        .build =
            [](Rig& rig) {
                rig.install(std::make_unique<upbit::UpbitClient>(rig.script.transport(), rig.options,
                                                                 std::nullopt, rig.clock.clock(), rig.steady.steady()));
            },
        .trade =
            R"({"type":"trade","code":"KRW-BTC","trade_price":1,"trade_volume":2,"ask_bid":"ASK","trade_timestamp":3})",
        .answer = answers("PING", R"({"status":"UP"})"),
    };
}

inline std::vector<Venue> venues() {
    return {binance(), okx(), bybit(), kraken(), gate(), bitget(), kucoin(), htx(), coinbase(), upbit()};
}

}  // namespace tolvan::testing
