#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "error.hpp"
#include "event.hpp"
#include "model.hpp"
#include "support/freed_memory.hpp"
#include "ticks.hpp"

namespace tolvan {
namespace {

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }
Symbol btc_usdt() { return Symbol::make("BTC", "USDT"); }

// ---- Symbol ---------------------------------------------------------------

TEST(Symbol, MakeUpperCasesAsciiOnly) {
    EXPECT_EQ(Symbol::make("btc", "usdt"), (Symbol{"BTC", "USDT"}));
    EXPECT_EQ(Symbol::make("éth", "x1"), (Symbol{"éTH", "X1"}));
    EXPECT_EQ(Symbol::make("", ""), (Symbol{"", ""}));
}

TEST(Symbol, Parse) {
    struct Case {
        std::string_view input;
        std::optional<Symbol> expected;
    };
    const Case cases[] = {
        {"btc-usdt", Symbol{"BTC", "USDT"}},
        {"BTC/USDT", Symbol{"BTC", "USDT"}},
        {"A/B/C", Symbol{"A", "B/C"}},
        {"A/B-C", Symbol{"A", "B-C"}},
        {"a-b/c", Symbol{"A", "B/C"}},
        {"BTCUSDT", std::nullopt},
        {"/USDT", std::nullopt},
        {"BTC/", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = Symbol::parse(c.input);
        if (c.expected) {
            ASSERT_TRUE(got.has_value()) << c.input;
            EXPECT_EQ(*got, *c.expected) << c.input;
        } else {
            ASSERT_FALSE(got.has_value()) << c.input;
            EXPECT_EQ(got.error(), ExchangeError::invalid_symbol(std::string(c.input)));
        }
    }
    EXPECT_EQ(Symbol::parse("BTC/").error().to_string(), "invalid symbol: BTC/");
}

TEST(Symbol, TextFormAndHash) {
    EXPECT_EQ(btc_usdt().to_string(), "BTC/USDT");
    EXPECT_EQ(std::hash<Symbol>{}(btc_usdt()), std::hash<Symbol>{}(Symbol::make("btc", "usdt")));
}

// ---- Book mid price -------------------------------------------------------

TEST(OrderBookSnapshot, MidPrice) {
    auto book = [](std::vector<BookLevel> bids, std::vector<BookLevel> asks) {
        return OrderBookSnapshot{btc_usdt(), 1, std::move(bids), std::move(asks), 0};
    };
    const BookLevel b100{dec("100"), dec("1")};
    const BookLevel a101{dec("101"), dec("1")};
    EXPECT_EQ(book({b100}, {}).mid_price(), std::nullopt);
    EXPECT_EQ(book({}, {a101}).mid_price(), std::nullopt);
    EXPECT_EQ(book({b100}, {a101}).mid_price()->to_string(), "100.5");
    EXPECT_EQ(book({{dec("100.1"), dec("1")}}, {{dec("100.2"), dec("1")}}).mid_price()->to_string(), "100.15");
    // The first entries are the best prices; order is not checked.
    EXPECT_EQ(book({{dec("1"), dec("1")}, b100}, {a101}).mid_price()->to_string(), "51");
    // A sum beyond the decimal's range has no mid price.
    const auto huge = dec("79228162514264337593543950335");
    EXPECT_EQ(book({{huge, dec("1")}}, {{huge, dec("1")}}).mid_price(), std::nullopt);
}

// ---- Candle ---------------------------------------------------------------

TEST(Candle, ChecksRunInOrder) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double open, high, low, close, volume;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {1, nan, 1, 1, nan, "invalid candle: open, high, low, close must all be finite"},
        {inf, 1, 1, 1, 1, "invalid candle: open, high, low, close must all be finite"},
        {1, 1, 1, 1, inf, "invalid candle: volume must be finite"},
        {1, 1, 1, 1, -0.5, "invalid candle: volume must be non-negative"},
        {10.5, 10, 11, -3, -1, "invalid candle: volume must be non-negative"},
        {10.5, 10, 11, -3, 1, "invalid candle: high must be >= low"},
        {11, 10, 8, 9, 1, "invalid candle: high must be >= open and >= close"},
        {9, 10, 8, 11, 1, "invalid candle: high must be >= open and >= close"},
        {9, 10, 8, 7.5, 1, "invalid candle: low must be <= open and <= close"},
        {7, 10, 8, 9, 1, "invalid candle: low must be <= open and <= close"},
        {5, 5, 5, 5, 0, nullptr},
        {5, 5, 5, 5, -0.0, nullptr},
        {9, 10, 8, 9.5, 2, nullptr},
    };
    for (const auto& c : cases) {
        auto got = Candle::make(7, c.open, c.high, c.low, c.close, c.volume);
        if (c.error) {
            ASSERT_FALSE(got.has_value()) << c.error;
            EXPECT_EQ(got.error().to_string(), c.error);
            EXPECT_EQ(to_exchange_error(got.error()).to_string(), std::string("deserialization error: ") + c.error);
        } else {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(got->open(), c.open);
            EXPECT_EQ(got->close(), c.close);
            EXPECT_EQ(got->volume(), c.volume);
            EXPECT_EQ(got->timestamp(), 7);
        }
    }
}

TEST(ValidationError, Texts) {
    using K = ValidationError::Kind;
    const std::pair<ValidationError, std::string_view> cases[] = {
        {ValidationError::make(K::ZeroPeriod), "period must be greater than zero"},
        {ValidationError::make(K::InvalidPeriod, "x"), "invalid period: x"},
        {ValidationError::make(K::NonFinite), "input value must be finite (got NaN or infinity)"},
        {ValidationError::make(K::InvalidCandle, "x"), "invalid candle: x"},
        {ValidationError::make(K::InvalidTick, "x"), "invalid tick: x"},
        {ValidationError::make(K::ZeroMultiplier), "multiplier must be greater than zero"},
        {ValidationError::make(K::InvalidOrderBook, "x"), "invalid order book: x"},
        {ValidationError::make(K::InvalidTrade, "x"), "invalid trade: x"},
        {ValidationError::make(K::InvalidDerivativesTick, "x"), "invalid derivatives tick: x"},
        {ValidationError::make(K::InvalidCrossSection, "x"), "invalid cross-section: x"},
        {ValidationError::make(K::InvalidParameter, "x"), "invalid parameter: x"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

// ---- ExchangeError --------------------------------------------------------

TEST(ExchangeError, Texts) {
    const std::pair<ExchangeError, std::string_view> cases[] = {
        {ExchangeError::unsupported_exchange("foo"), "unsupported exchange: foo"},
        {ExchangeError::invalid_symbol("BTC/"), "invalid symbol: BTC/"},
        {ExchangeError::invalid_credentials("api secret must be valid base64"),
         "invalid credentials: api secret must be valid base64"},
        {ExchangeError::invalid_order("quantity must be positive"), "invalid order: quantity must be positive"},
        {ExchangeError::filter_violation("LOT_SIZE"), "order violates exchange filter: LOT_SIZE"},
        {ExchangeError::authentication_failed("bad key"), "authentication failed: bad key"},
        {ExchangeError::insufficient_balance(), "insufficient balance"},
        {ExchangeError::rate_limited(std::nullopt), "rate limited"},
        {ExchangeError::rate_limited(Duration{2, 500'000'000}), "rate limited (retry after 2.5s)"},
        {ExchangeError::rate_limited(Duration{1, 0}), "rate limited (retry after 1.0s)"},
        {ExchangeError::rate_limited(Duration{0, 0}), "rate limited (retry after 0.0s)"},
        {ExchangeError::rate_limited(Duration{0, 960'000'000}), "rate limited (retry after 1.0s)"},
        {ExchangeError::order_rejected("post_only", "post-only order would take liquidity"),
         "order rejected by exchange (code post_only): post-only order would take liquidity"},
        {ExchangeError::venue("", "boom"), "exchange error (code ): boom"},
        {ExchangeError::unsupported("paper: x"), "exchange error (code unsupported): paper: x"},
        {ExchangeError::not_found("order 7"), "not found: order 7"},
        {ExchangeError::timeout(), "request timed out"},
        {ExchangeError::not_connected(), "not connected"},
        {ExchangeError::network("reset"), "network error: reset"},
        {ExchangeError::deserialization("bad"), "deserialization error: bad"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

TEST(ExchangeError, KindOrderIsStable) {
    // The throttle's retry decision and the Python mapping rely on these numbers.
    EXPECT_EQ(static_cast<int>(ExchangeError::Kind::UnsupportedExchange), 0);
    EXPECT_EQ(static_cast<int>(ExchangeError::Kind::RateLimited), 7);
    EXPECT_EQ(static_cast<int>(ExchangeError::Kind::Timeout), 11);
    EXPECT_EQ(static_cast<int>(ExchangeError::Kind::Network), 13);
    EXPECT_EQ(static_cast<int>(ExchangeError::Kind::Deserialization), 14);
}

// ---- Event text form ------------------------------------------------------

TEST(EventText, Examples) {
    const Symbol s = btc_usdt();
    const std::pair<Event, std::string_view> cases[] = {
        {OrderBookSnapshot{s, 42, {{dec("100.5"), dec("2")}}, {}, 5},
         R"(BookSnapshot(OrderBookSnapshot { symbol: Symbol { base: "BTC", quote: "USDT" }, last_update_id: 42, bids: [BookLevel { price: 100.5, quantity: 2 }], asks: [], timestamp: 5 }))"},
        {BookDelta{s, 7, 9, {}, {{dec("101"), dec("0")}}, 5},
         R"(BookDelta(BookDelta { symbol: Symbol { base: "BTC", quote: "USDT" }, first_update_id: 7, final_update_id: 9, bids: [], asks: [BookLevel { price: 101, quantity: 0 }], timestamp: 5 }))"},
        {DerivativesEvent{FundingRate{s, dec("0.0001"), dec("100"), 5}},
         R"(Derivatives(Funding(FundingRate { symbol: Symbol { base: "BTC", quote: "USDT" }, rate: 0.0001, mark_price: 100, timestamp: 5 })))"},
        {DerivativesEvent{Liquidation{s, Side::Sell, dec("99.5"), dec("1.25"), 5}},
         R"(Derivatives(Liquidation(Liquidation { symbol: Symbol { base: "BTC", quote: "USDT" }, side: Sell, price: 99.5, quantity: 1.25, timestamp: 5 })))"},
        {DerivativesEvent{OpenInterest{s, dec("12.50"), -3}},
         R"(Derivatives(OpenInterest(OpenInterest { symbol: Symbol { base: "BTC", quote: "USDT" }, open_interest: 12.50, timestamp: -3 })))"},
        {DerivativesEvent{LongShortRatio{s, dec("1"), dec("2"), 0}},
         R"(Derivatives(LongShortRatio(LongShortRatio { symbol: Symbol { base: "BTC", quote: "USDT" }, long_size: 1, short_size: 2, timestamp: 0 })))"},
        {DerivativesEvent{MarkIndex{s, dec("-0.5"), dec("0.00010"), 1}},
         R"(Derivatives(MarkIndex(MarkIndex { symbol: Symbol { base: "BTC", quote: "USDT" }, mark_price: -0.5, index_price: 0.00010, timestamp: 1 })))"},
        {Order{"paper-1", std::nullopt, s, Side::Buy, OrderType::Market, OrderStatus::Filled, dec("1"), dec("1"),
               std::nullopt, dec("100.1")},
         R"(OrderUpdate(Order { id: "paper-1", client_order_id: None, symbol: Symbol { base: "BTC", quote: "USDT" }, side: Buy, order_type: Market, status: Filled, quantity: 1, filled_quantity: 1, price: None, average_price: Some(100.1) }))"},
        {Order{"7", "my-id", s, Side::Sell, OrderType::StopLimit, OrderStatus::PartiallyFilled, dec("1.50"),
               dec("0.5"), dec("15.00"), std::nullopt},
         R"(OrderUpdate(Order { id: "7", client_order_id: Some("my-id"), symbol: Symbol { base: "BTC", quote: "USDT" }, side: Sell, order_type: StopLimit, status: PartiallyFilled, quantity: 1.50, filled_quantity: 0.5, price: Some(15.00), average_price: None }))"},
        {std::vector<Balance>{{"BTC", dec("1"), dec("0")}},
         R"(BalanceUpdate([Balance { asset: "BTC", free: 1, locked: 0 }]))"},
        {std::vector<Balance>{{"BTC", dec("1"), dec("0")}, {"USDT", dec("10.5"), dec("2")}},
         R"(BalanceUpdate([Balance { asset: "BTC", free: 1, locked: 0 }, Balance { asset: "USDT", free: 10.5, locked: 2 }]))"},
        {std::vector<Balance>{}, "BalanceUpdate([])"},
        {TradePrint{s, dec("42000.1"), dec("0.00010"), Side::Buy, -1},
         R"(Trade(TradePrint { symbol: Symbol { base: "BTC", quote: "USDT" }, price: 42000.1, quantity: 0.00010, aggressor: Buy, timestamp: -1 }))"},
        {Ticker{s, dec("1"), dec("2"), dec("3"), dec("4"), 9},
         R"(Ticker(Ticker { symbol: Symbol { base: "BTC", quote: "USDT" }, last: 1, bid: 2, ask: 3, volume: 4, timestamp: 9 }))"},
        {Subscribed{"trades"}, R"(Subscribed { channel: "trades" })"},
        {Subscribed{"a\"b"}, R"(Subscribed { channel: "a\"b" })"},
        {Disconnected{}, "Disconnected"},
        {Reconnected{}, "Reconnected"},
    };
    for (const auto& [event, text] : cases) EXPECT_EQ(to_text(event), text);
}

TEST(EventText, QuotedTextEscapes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s", R"("q\"b\\s")"},
        {"t\tr\rn\n", R"("t\tr\rn\n")"},
        {std::string_view("nul\0x", 5), R"("nul\0x")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"éß€😀", "\"éß€😀\""},
        {"\xc2\x85", R"("\u{85}")"},
        {"\xff", R"("\u{fffd}")"},
        {"'", R"("'")"},
    };
    for (const auto& [input, text] : cases) EXPECT_EQ(quoted(input), text) << input;
}

// ---- Credentials ----------------------------------------------------------

class CredentialsWipe : public ::testing::Test {
protected:
    static int freed_with(const char* marker, const std::function<void()>& body) {
        return testing::freed_blocks_holding(marker, body);
    }
};

TEST_F(CredentialsWipe, HeapBuffersAreZeroedBeforeRelease) {
    // Long texts live on the heap: every freed block is searched for them.
    const std::string key(40, 'K');
    const std::string secret = "SECRET-" + std::string(60, 'S');
    const std::string phrase = "PHRASE-" + std::string(30, 'P');
    const std::string pem = "-----BEGIN PRIVATE KEY-----" + std::string(200, 'Q');
    int hits = freed_with("SECRET-SSSS", [&] {
        Credentials original{SecretText(key), SecretText(secret), SecretText(phrase), SecretText(pem)};
        Credentials copy = original;          // a copy owns its own buffers
        Credentials moved = std::move(copy);  // the moved-from copy is wiped too
        Credentials assigned;
        assigned = moved;
    });
    EXPECT_EQ(hits, 0);
    hits = freed_with("PHRASE-PPPP", [&] { Credentials c{SecretText(key), SecretText(secret), SecretText(phrase), {}}; });
    EXPECT_EQ(hits, 0);
    hits = freed_with("BEGIN PRIVATE", [&] { Credentials c{SecretText(key), SecretText(secret), {}, SecretText(pem)}; });
    EXPECT_EQ(hits, 0);
}

TEST_F(CredentialsWipe, SpareCapacityIsZeroed) {
    // A shorter secret assigned over a longer one leaves the old bytes in the
    // spare capacity unless the whole buffer is wiped.
    const std::string old_secret = "OLDSECRET-" + std::string(80, 'O');
    const int hits = freed_with("OLDSECRET-OOOO", [&] {
        SecretText s(old_secret);
        s = SecretText("new-secret-but-still-longer-than-small-buffer");
    });
    EXPECT_EQ(hits, 0);
}

TEST_F(CredentialsWipe, InlineBuffersAreZeroed) {
    // Short texts live inside the object; inspect its storage after destruction.
    alignas(Credentials) unsigned char storage[sizeof(Credentials)];
    auto* c = new (storage) Credentials{SecretText("kEy123"), SecretText("sEcr3t"), SecretText("pAss"), {}};
    c->~Credentials();
    const std::string_view bytes(reinterpret_cast<const char*>(storage), sizeof(storage));
    EXPECT_EQ(bytes.find("kEy123"), std::string_view::npos);
    EXPECT_EQ(bytes.find("sEcr3t"), std::string_view::npos);
    EXPECT_EQ(bytes.find("pAss"), std::string_view::npos);
}

TEST_F(CredentialsWipe, DetectorSeesAnUnwipedString) {
    // Guards the test itself: a plain std::string is released with its bytes.
    const std::string plain = "PLAINTEXT-" + std::string(50, 'P');
    const int hits = freed_with("PLAINTEXT-PPPP", [&] {
        std::string copy(plain);
        asm volatile("" : : "r"(copy.data()) : "memory");
    });
    EXPECT_GT(hits, 0);
}

}  // namespace
}  // namespace tolvan
