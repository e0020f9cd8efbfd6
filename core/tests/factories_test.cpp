#include "exchanges/factories.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fakes.hpp"

namespace tolvan {
namespace {

using testing::FakeWsConnector;
using testing::ScriptedTransport;

// Wraps what the code under test holds so the test sees when it is released.
class TrackedTransport final : public Transport {
public:
    TrackedTransport(std::unique_ptr<Transport> inner, std::shared_ptr<bool> dropped)
        : inner_(std::move(inner)), dropped_(std::move(dropped)) {}
    ~TrackedTransport() override { *dropped_ = true; }
    Result<HttpResponse> send(const HttpRequest& request) override { return inner_->send(request); }

private:
    std::unique_ptr<Transport> inner_;
    std::shared_ptr<bool> dropped_;
};

class TrackedConnector final : public WsConnector {
public:
    TrackedConnector(std::unique_ptr<WsConnector> inner, std::shared_ptr<bool> dropped)
        : inner_(std::move(inner)), dropped_(std::move(dropped)) {}
    ~TrackedConnector() override { *dropped_ = true; }
    Result<std::unique_ptr<WsStream>> connect(std::string_view url) override { return inner_->connect(url); }

private:
    std::unique_ptr<WsConnector> inner_;
    std::shared_ptr<bool> dropped_;
};

// The five factories behind one shape, for tables over all of them.
using AnyFactory = std::function<Result<void>(std::string_view, const ConnectOptions&, const TransportBuilder&)>;

template <class Interface>
AnyFactory erase(Result<std::unique_ptr<Interface>> (*factory)(std::string_view, Credentials, const ConnectOptions&,
                                                               const TransportBuilder&)) {
    return [factory](std::string_view name, const ConnectOptions& options, const TransportBuilder& builder) {
        Credentials credentials{SecretText("key"), SecretText("secret"), std::nullopt, std::nullopt};
        auto built = factory(name, std::move(credentials), options, builder);
        if (!built) return Result<void>(fail(built.error()));
        EXPECT_NE(built->get(), nullptr);
        return Result<void>();
    };
}

struct Named {
    const char* label;
    AnyFactory run;
};
const Named kFactories[] = {
    {"venue", erase(build_venue_client)},
    {"user_data", erase(build_user_data_client)},
    {"derivatives", erase(build_derivatives_client)},
    {"ws_order", erase(build_ws_order_client)},
    {"advanced", erase(build_advanced_order_client)},
};

ConnectOptions options_for(MarketKind market) {
    ConnectOptions options;
    options.market = market;
    return options;
}

// Counts the transport sets built and tracks the newest one's release. The
// scripted transport holds no exchange unless a test adds one, so any request
// a factory or constructor sent would fail the test.
class Factories : public ::testing::Test {
protected:
    TransportBuilder builder() {
        return [this](const ConnectOptions& options) -> Result<TransportSet> {
            ++builds;
            built_with = options;
            if (build_failure) return fail(*build_failure);
            transport_dropped = std::make_shared<bool>(false);
            connector_dropped = std::make_shared<bool>(false);
            return TransportSet{std::make_unique<TrackedTransport>(script.transport(), transport_dropped),
                                std::make_unique<TrackedConnector>(ws.connector(), connector_dropped)};
        };
    }
    bool all_dropped() const { return transport_dropped && *transport_dropped && *connector_dropped; }

    ScriptedTransport script;
    FakeWsConnector ws;
    int builds = 0;
    std::optional<ConnectOptions> built_with;
    std::optional<ExchangeError> build_failure;
    std::shared_ptr<bool> transport_dropped;
    std::shared_ptr<bool> connector_dropped;
};

constexpr const char* kAll = "*";

TEST(CheckMarketKind, RoutesEachKindToItsVenues) {
    struct Case {
        const char* name;
        MarketKind kind;
        bool routed;
    };
    const Case cases[] = {
        {"upbit", MarketKind::Spot, true},          {"nothing", MarketKind::Spot, true},
        {"binance", MarketKind::UsdMFutures, true}, {"nothing", MarketKind::UsdMFutures, true},
        {"upbit", MarketKind::UsdMFutures, false},  {"coinbase", MarketKind::UsdMFutures, false},
        {"okx", MarketKind::CoinMFutures, true},    {"bybit", MarketKind::CoinMFutures, true},
        {"binance", MarketKind::CoinMFutures, false}, {"nothing", MarketKind::CoinMFutures, false},
        {"bitget", MarketKind::UsdMFutures, true},  {"bitget", MarketKind::CoinMFutures, false},
        {"bitget", MarketKind::Margin, false},
        {"htx", MarketKind::UsdMFutures, true},     {"htx", MarketKind::CoinMFutures, false},
        {"okx", MarketKind::Margin, false},         {"binance", MarketKind::Margin, false},
        // The name is taken as given: lower-casing is the factory's step.
        {"UPBIT", MarketKind::UsdMFutures, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_market_kind(c.name, c.kind).has_value(), c.routed) << c.name << " " << variant_name(c.kind);
    }
    EXPECT_EQ(check_market_kind("binance", MarketKind::Margin).error(),
              ExchangeError::unsupported("binance: Margin is not routed by this client; it would fall through to a "
                                         "different market's endpoints and trade the wrong instrument"));
}

TEST_F(Factories, RefusalsFollowTheStepOrder) {
    const std::string not_routed =
        " is not routed by this client; it would fall through to a different market's endpoints and trade the "
        "wrong instrument";
    struct Case {
        const char* factory;  // kAll: each of the five
        const char* name;
        MarketKind market;
        std::string error;  // the text Python shows
        int builds;         // transport sets built (and dropped) on the way
    };
    const Case cases[] = {
        // Unknown names, lower-cased (ASCII letters only), after a transport set was built.
        {kAll, "FOO", MarketKind::Spot, "unsupported exchange: foo", 1},
        {kAll, "", MarketKind::Spot, "unsupported exchange: ", 1},
        {kAll, "gate", MarketKind::Spot, "unsupported exchange: gate", 1},
        {kAll, "Bİnance", MarketKind::Spot, "unsupported exchange: bİnance", 1},
        // The market kind is checked first, on the lower-cased name; nothing is built.
        {kAll, "Binance", MarketKind::Margin, "exchange error (code unsupported): binance: Margin" + not_routed, 0},
        {kAll, "FOO", MarketKind::CoinMFutures, "exchange error (code unsupported): foo: CoinMFutures" + not_routed, 0},
        {"venue", "UPBIT", MarketKind::UsdMFutures,
         "exchange error (code unsupported): upbit: UsdMFutures" + not_routed, 0},
        {"derivatives", "coinbase", MarketKind::UsdMFutures,
         "exchange error (code unsupported): coinbase: UsdMFutures" + not_routed, 0},
        {"user_data", "upbit", MarketKind::UsdMFutures,
         "exchange error (code unsupported): upbit: UsdMFutures" + not_routed, 0},
        // Spot-only venues: the narrow factories refuse them by name, spelled as given.
        {"user_data", "Coinbase", MarketKind::Spot, "unsupported exchange: Coinbase has no private user-data stream", 1},
        {"derivatives", "UPBIT", MarketKind::Spot, "unsupported exchange: UPBIT is spot-only (no derivatives market)", 1},
        {"ws_order", "upbit", MarketKind::Spot, "unsupported exchange: upbit has no WebSocket order API", 1},
        {"advanced", "coinBase", MarketKind::Spot, "unsupported exchange: coinBase has no advanced-order surface", 1},
    };
    for (const auto& c : cases) {
        for (const auto& f : kFactories) {
            if (c.factory != kAll && f.label != std::string_view(c.factory)) continue;
            builds = 0;
            transport_dropped.reset();
            auto outcome = f.run(c.name, options_for(c.market), builder());
            ASSERT_FALSE(outcome.has_value()) << f.label << " " << c.name;
            EXPECT_EQ(outcome.error().to_string(), c.error) << f.label << " " << c.name;
            EXPECT_EQ(builds, c.builds) << f.label << " " << c.name;
            if (c.builds != 0) {
                EXPECT_TRUE(all_dropped()) << f.label << " " << c.name;
            }
        }
    }
    EXPECT_TRUE(script.received().empty());
    EXPECT_TRUE(ws.connect_urls().empty());
}

TEST_F(Factories, ATransportFailureIsReturnedAsItIs) {
    build_failure = ExchangeError::network("builder error");
    for (const char* name : {"binance", "FOO", "coinbase"}) {
        for (const auto& f : kFactories) {
            builds = 0;
            auto outcome = f.run(name, options_for(MarketKind::Spot), builder());
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error(), *build_failure) << f.label << " " << name;
            EXPECT_EQ(builds, 1);
        }
    }
}

TEST_F(Factories, CredentialsHoldingAControlCharacterAreRefusedBeforeAnythingIsSent) {
    using Build = std::function<Result<void>(Credentials, const TransportBuilder&)>;
    const auto erased = [](auto factory, const char* venue) -> Build {
        return [factory, venue](Credentials credentials, const TransportBuilder& builder) {
            auto built = factory(venue, std::move(credentials), options_for(MarketKind::Spot), builder);
            if (!built) return Result<void>(fail(built.error()));
            return Result<void>();
        };
    };
    const std::pair<const char*, Build> factories[] = {
        {"venue okx", erased(build_venue_client, "okx")},
        {"venue upbit", erased(build_venue_client, "upbit")},
        {"user_data kucoin", erased(build_user_data_client, "kucoin")},
        {"derivatives bybit", erased(build_derivatives_client, "bybit")},
        {"ws_order binance", erased(build_ws_order_client, "binance")},
        {"advanced bitget", erased(build_advanced_order_client, "bitget")},
    };
    enum class Field { Key, Secret, Passphrase, PrivateKey };
    struct Case {
        const char* name;
        Field field;
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {"NUL in the key", Field::Key, std::string("ab\0cd", 5), true},
        {"LF ending the key", Field::Key, "abcd\n", true},
        {"CR LF in the secret", Field::Secret, "se\r\ncret", true},
        {"tab in the secret", Field::Secret, "se\tcret", true},
        {"DEL in the passphrase", Field::Passphrase, "pass\x7f", true},
        {"ESC in the passphrase", Field::Passphrase, "\x1bpass", true},
        {"UTF-8 passphrase", Field::Passphrase, "p\xc3\xa4ss", false},
        {"blank inside the secret", Field::Secret, "se cret", false},
        // A PEM private key holds line breaks by its nature.
        {"PEM private key", Field::PrivateKey, "-----BEGIN EC PRIVATE KEY-----\nMHc=\n-----END EC PRIVATE KEY-----\n",
         false},
    };
    for (const Case& c : cases) {
        for (const auto& [label, build] : factories) {
            SCOPED_TRACE(std::string(c.name) + " / " + label);
            Credentials credentials{SecretText("key"), SecretText("secret"), SecretText("phrase"), std::nullopt};
            switch (c.field) {
                case Field::Key: credentials.api_key = SecretText(c.text); break;
                case Field::Secret: credentials.api_secret = SecretText(c.text); break;
                case Field::Passphrase: credentials.passphrase = SecretText(c.text); break;
                case Field::PrivateKey: credentials.private_key = SecretText(c.text); break;
            }
            builds = 0;
            auto outcome = build(std::move(credentials), builder());
            if (c.refused) {
                ASSERT_FALSE(outcome);
                EXPECT_EQ(outcome.error().to_string(),
                          "invalid credentials: API key, secret and passphrase must not hold control characters");
                EXPECT_TRUE(all_dropped());
            } else {
                EXPECT_TRUE(outcome);
            }
        }
    }
    EXPECT_TRUE(script.received().empty());
    EXPECT_TRUE(ws.connect_urls().empty());
}

TEST_F(Factories, TradingVenuesAreBuiltByEveryFactory) {
    struct Case {
        const char* name;
        MarketKind market;
    };
    const Case cases[] = {
        {"binance", MarketKind::UsdMFutures},
        {"BINANCE", MarketKind::UsdMFutures},
        {"BiNaNcE", MarketKind::UsdMFutures},
        {"okx", MarketKind::UsdMFutures},
        {"OKX", MarketKind::Spot},
        // Built, though every request it would send is refused by the client.
        {"Okx", MarketKind::CoinMFutures},
        {"kraken", MarketKind::Spot},
        {"KRAKEN", MarketKind::UsdMFutures},
        {"Kraken", MarketKind::Spot},
        {"bybit", MarketKind::Spot},
        {"BYBIT", MarketKind::UsdMFutures},
        {"ByBit", MarketKind::CoinMFutures},
        {"bitget", MarketKind::Spot},
        {"BITGET", MarketKind::UsdMFutures},
        {"gateio", MarketKind::Spot},
        {"GATEIO", MarketKind::UsdMFutures},
        {"GateIO", MarketKind::Spot},
        {"htx", MarketKind::Spot},
        {"HTX", MarketKind::UsdMFutures},
        {"Htx", MarketKind::Spot},
    };
    for (const Case& c : cases) {
        for (const auto& f : kFactories) {
            builds = 0;
            const ConnectOptions options = options_for(c.market);
            EXPECT_TRUE(f.run(c.name, options, builder()).has_value()) << f.label << " " << c.name;
            EXPECT_EQ(builds, 1);
            EXPECT_EQ(built_with->market, c.market);  // the options reach the builder
            EXPECT_TRUE(all_dropped()) << "the erased client was released with its transports";
        }
    }
    for (const char* name : {"kraken", "gateio"}) {
        for (MarketKind market : {MarketKind::CoinMFutures, MarketKind::Margin}) {
            for (const auto& f : kFactories) {
                builds = 0;
                EXPECT_FALSE(f.run(name, options_for(market), builder()).has_value()) << f.label << " " << name;
                EXPECT_EQ(builds, 0) << "refused before anything is built";
            }
        }
    }
    EXPECT_TRUE(script.received().empty()) << "building a client sends nothing";
    EXPECT_TRUE(ws.connect_urls().empty()) << "nor opens a connection";
}

HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

TEST_F(Factories, TheClientTalksThroughItsOwnTransportsWithTheGivenOptions) {
    struct Case {
        MarketKind market;
        bool testnet;
        const char* url;
    };
    const Case cases[] = {
        {MarketKind::Spot, false, "https://api.binance.com/api/v3/ticker/24hr?symbol=BTCUSDT"},
        {MarketKind::Spot, true, "https://testnet.binance.vision/api/v3/ticker/24hr?symbol=BTCUSDT"},
        {MarketKind::UsdMFutures, false, "https://fapi.binance.com/fapi/v1/ticker/24hr?symbol=BTCUSDT"},
    };
    for (const auto& c : cases) {
        ConnectOptions options = options_for(c.market);
        options.testnet = c.testnet;
        auto client = build_venue_client("Binance", Credentials{SecretText("k"), SecretText("s"), {}, {}}, options,
                                         builder());
        ASSERT_TRUE(client.has_value());
        EXPECT_EQ((*client)->name(), "binance");
        script.expect(get(c.url), ExchangeError::network("unreachable"));
        const Symbol btc = Symbol::make("BTC", "USDT");
        EXPECT_EQ((*client)->ticker(btc), fail(ExchangeError::network("unreachable")));
        EXPECT_FALSE(*transport_dropped);
        // A market stream opened through the client's own connector.
        ASSERT_TRUE((*client)->subscribe_trades(btc).has_value());
        const auto stream = ws.last();
        ASSERT_NE(stream, nullptr);
        EXPECT_FALSE(stream->handle_dropped());
        client->reset();
        EXPECT_TRUE(all_dropped()) << "dropping the client releases its transport and connector";
        EXPECT_TRUE(stream->handle_dropped()) << "dropping the client releases its streams";
    }
    // Bitget reaches its one host on either market; it has no streams yet.
    const Case bitget_cases[] = {
        {MarketKind::Spot, true, "https://api.bitget.com/api/v2/spot/market/tickers?symbol=BTCUSDT"},
        {MarketKind::UsdMFutures, false,
         "https://api.bitget.com/api/v2/mix/market/ticker?symbol=BTCUSDT&productType=USDT-FUTURES"},
    };
    for (const auto& c : bitget_cases) {
        ConnectOptions options = options_for(c.market);
        options.testnet = c.testnet;
        auto client = build_venue_client("Bitget", Credentials{SecretText("k"), SecretText("s"), {}, {}}, options,
                                         builder());
        ASSERT_TRUE(client.has_value());
        EXPECT_EQ((*client)->name(), "bitget");
        script.expect(get(c.url), ExchangeError::network("unreachable"));
        EXPECT_EQ((*client)->ticker(Symbol::make("BTC", "USDT")), fail(ExchangeError::network("unreachable")));
        client->reset();
        EXPECT_TRUE(all_dropped());
    }
    // The credentials copy the client held is wiped with it: binance_wipe_test
    // and the Credentials wipe suite in model_test prove those bytes are gone.
}

// Coinbase is built by the unified factory alone (the narrow ones refuse it
// above); every request it makes is signed, so a client without a private key
// refuses before its transport sees anything.
TEST_F(Factories, CoinbaseIsBuiltForSpotAndSignsEveryRequest) {
    for (bool testnet : {false, true}) {
        ConnectOptions options = options_for(MarketKind::Spot);
        options.testnet = testnet;
        auto client = build_venue_client("CoinBase", Credentials{SecretText("k"), SecretText("s"), {}, {}}, options,
                                         builder());
        ASSERT_TRUE(client.has_value());
        EXPECT_EQ((*client)->name(), "coinbase");
        EXPECT_EQ((*client)->ticker(Symbol::make("BTC", "USD")).error().to_string(),
                  "invalid credentials: Coinbase requires an EC private key");
        client->reset();
        EXPECT_TRUE(all_dropped());
    }
    EXPECT_TRUE(script.received().empty());
    EXPECT_TRUE(ws.connect_urls().empty());
}

TEST_F(Factories, BybitTalksThroughItsOwnTransportToItsHost) {
    struct Case {
        MarketKind market;
        bool testnet;
        const char* url;
    };
    const Case cases[] = {
        {MarketKind::Spot, false, "https://api.bybit.com/v5/market/tickers?category=spot&symbol=BTCUSDT"},
        {MarketKind::Spot, true, "https://api-testnet.bybit.com/v5/market/tickers?category=spot&symbol=BTCUSDT"},
        {MarketKind::UsdMFutures, false, "https://api.bybit.com/v5/market/tickers?category=linear&symbol=BTCUSDT"},
        {MarketKind::UsdMFutures, true, "https://api-testnet.bybit.com/v5/market/tickers?category=linear&symbol=BTCUSDT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ConnectOptions options = options_for(c.market);
        options.testnet = c.testnet;
        auto client = build_venue_client("ByBit", Credentials{SecretText("k"), SecretText("s"), {}, {}}, options,
                                         builder());
        ASSERT_TRUE(client.has_value());
        EXPECT_EQ((*client)->name(), "bybit");
        script.expect(get(c.url), ExchangeError::network("unreachable"));
        EXPECT_EQ((*client)->ticker(Symbol::make("BTC", "USDT")), fail(ExchangeError::network("unreachable")));
        client->reset();
        EXPECT_TRUE(all_dropped()) << "dropping the client releases its transport and connector";
    }
}

}  // namespace
}  // namespace tolvan
