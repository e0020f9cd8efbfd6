// Kraken's market names on both APIs and the decimal readers of its replies.
#include <gtest/gtest.h>

#include "exchanges/kraken/client.hpp"
#include "support/fakes.hpp"

namespace tolvan {
namespace {

struct SymbolCase {
    std::string input;
    Symbol expected;
};

TEST(KrakenSymbols, SymbolsBecomeSpotPairsAndFuturesSymbols) {
    struct Case {
        Symbol symbol;
        std::string pair;
        std::string futures;
    };
    const Case cases[] = {
        {Symbol::make("BTC", "USD"), "XBTUSD", "PF_XBTUSD"},
        {Symbol::make("BTC", "USDT"), "XBTUSDT", "PF_XBTUSD"},
        {Symbol::make("ETH", "USDC"), "ETHUSDC", "PF_ETHUSDC"},
        {Symbol::make("ETH", "BTC"), "ETHBTC", "PF_ETHBTC"},
        {Symbol::make("DOGE", "USD"), "DOGEUSD", "PF_DOGEUSD"},
        {Symbol::make("SOL", "EUR"), "SOLEUR", "PF_SOLEUR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol.to_string());
        EXPECT_EQ(kraken::spot_pair(c.symbol), c.pair);
        EXPECT_EQ(kraken::futures_symbol(c.symbol), c.futures);
        EXPECT_EQ(kraken::checked_futures_symbol(c.symbol), c.futures);
    }
    EXPECT_EQ(kraken::asset_code("BTC"), "XBT");
    EXPECT_EQ(kraken::asset_code("btc"), "btc");
}

TEST(KrakenSymbols, FuturesSymbolTextMustBeSignableAsSent) {
    const Symbol refused[] = {Symbol::make("BTC", "US&D"), Symbol::make("B/TC", "USD"), Symbol::make("", "USD"),
                              Symbol::make("BTC", "")};
    for (const Symbol& symbol : refused) {
        SCOPED_TRACE(symbol.to_string());
        EXPECT_EQ(kraken::checked_futures_symbol(symbol), fail(ExchangeError::invalid_symbol(symbol.to_string())));
    }
}

TEST(KrakenSymbols, SpotPairsReadBackByQuoteSuffix) {
    const SymbolCase cases[] = {
        {"XBTUSD", Symbol::make("BTC", "USD")},       {"XBTUSDT", Symbol::make("BTC", "USDT")},
        {"XBTUSDC", Symbol::make("BTC", "USDC")},     {"SOLEUR", Symbol::make("SOL", "EUR")},
        {"DOGEUSD", Symbol::make("DOGE", "USD")},     {"ETHXBT", Symbol::make("ETH", "XBT")},
        {"XXBTZUSD", Symbol::make("XXBTZ", "USD")},   {"USDT", Symbol::make("USDT", "")},
        {"USDC", Symbol::make("USDC", "")},           {"EUR", Symbol::make("EUR", "")},
        {"ADAGBP", Symbol::make("ADAGBP", "")},       {"AUSDT", Symbol::make("A", "USDT")},
        {"ETHETH", Symbol::make("ETH", "ETH")},       {"xbtusd", Symbol::make("XBTUSD", "")},
        {"", Symbol::make("", "")},
    };
    for (const SymbolCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(kraken::pair_to_market(c.input), c.expected);
    }
}

TEST(KrakenSymbols, FuturesSymbolsReadBackByQuoteSuffix) {
    const SymbolCase cases[] = {
        {"PF_XBTUSD", Symbol::make("BTC", "USD")},   {"pf_xbtusd", Symbol::make("BTC", "USD")},
        {"PI_ETHUSD", Symbol::make("ETH", "USD")},   {"PF_SOLUSDT", Symbol::make("SOL", "USDT")},
        {"PF_DOGEUSD", Symbol::make("DOGE", "USD")}, {"PF_ETHUSDC", Symbol::make("ETH", "USDC")},
        {"PF_SOLEUR", Symbol::make("SOL", "EUR")},   {"PF_USD", Symbol::make("USD", "")},
        {"FI_XBTUSD_230331", Symbol::make("FI_XBTUSD_230331", "")},
        {"PF", Symbol::make("PF", "")},
    };
    for (const SymbolCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(kraken::futures_symbol_to_market(c.input), c.expected);
    }
}

TEST(KrakenReaders, DecimalsReadFromTextsAndNumbers) {
    auto dec = [](std::string_view text) { return Decimal::parse(text).value(); };
    struct Case {
        std::string json;
        Result<Decimal> expected;
    };
    const Case cases[] = {
        {R"("0.00010000")", dec("0.00010000")},
        {"42", dec("42")},
        {"-7", dec("-7")},
        {"1e-7", dec("0.0000001")},
        {"2.5", dec("2.5")},
        {R"(" 3.25 ")", dec("3.25")},
        {"null", fail(ExchangeError::deserialization("not a number: null"))},
        {"true", fail(ExchangeError::deserialization("not a number: true"))},
        {"[1]", fail(ExchangeError::deserialization("not a number: [1]"))},
        {R"({"a":"1"})", fail(ExchangeError::deserialization(R"(not a number: {"a":"1"})"))},
        {R"("abc")", fail(ExchangeError::deserialization(R"(invalid decimal "abc": Invalid decimal: unknown character)"))},
        {R"("")", fail(ExchangeError::deserialization(R"(invalid decimal "": Invalid decimal: empty)"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const json::Value value = json::parse(c.json).value();
        EXPECT_EQ(kraken::decimal_value(value), c.expected);
        // The field and element readers hand the value on unchanged.
        EXPECT_EQ(kraken::decimal_field(json::object({{"last", value}}), "last"), c.expected);
        EXPECT_EQ(kraken::array_decimal(json::object({{"c", json::array({json::Value(), value})}}), "c", 1),
                  c.expected);
    }
}

TEST(KrakenReaders, MissingMembersAndElementsAreNamed) {
    const json::Value object = json::parse(R"({"c":[],"v":["1"],"n":"5"})").value();
    const json::Value not_object = json::parse(R"([1,2])").value();
    EXPECT_EQ(kraken::decimal_field(object, "last"), fail(ExchangeError::deserialization("missing field last")));
    EXPECT_EQ(kraken::decimal_field(not_object, "last"), fail(ExchangeError::deserialization("missing field last")));
    EXPECT_EQ(kraken::array_decimal(object, "c", 0), fail(ExchangeError::deserialization("missing c[0]")));
    EXPECT_EQ(kraken::array_decimal(object, "v", 1), fail(ExchangeError::deserialization("missing v[1]")));
    EXPECT_EQ(kraken::array_decimal(object, "n", 0), fail(ExchangeError::deserialization("missing n[0]")));
    EXPECT_EQ(kraken::array_decimal(object, "x", 0), fail(ExchangeError::deserialization("missing x[0]")));
}

}  // namespace
}  // namespace tolvan
