// The shared trading records: markets, order descriptions, the venue's view of
// orders, market data, balances, positions and credentials.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decimal.hpp"
#include "error.hpp"

namespace tolvan {

struct Symbol {
    std::string base;
    std::string quote;

    // Copies both codes, upper-casing ASCII letters only.
    static Symbol make(std::string_view base, std::string_view quote);
    // Splits at the first "/" or "-"; InvalidSymbol carries the input unchanged.
    static Result<Symbol> parse(std::string_view text);
    // "BASE/QUOTE"
    std::string to_string() const;

    friend bool operator==(const Symbol&, const Symbol&) = default;
};

enum class Side : std::uint8_t { Buy, Sell };
enum class OrderType : std::uint8_t { Market, Limit, StopMarket, StopLimit };
enum class OrderStatus : std::uint8_t { New, PartiallyFilled, Filled, Canceled, Rejected, Expired };
enum class TimeInForce : std::uint8_t { Gtc, Ioc, Fok };
enum class SelfTradePrevention : std::uint8_t { None, ExpireMaker, ExpireTaker, ExpireBoth };
enum class MarketKind : std::uint8_t { Spot, UsdMFutures, CoinMFutures, Margin };
enum class MarginMode : std::uint8_t { Cross, Isolated };
enum class PositionMode : std::uint8_t { OneWay, Hedge };
enum class PositionSide : std::uint8_t { Long, Short };

// Variant names, as the text form prints them.
std::string_view variant_name(Side v);
std::string_view variant_name(OrderType v);
std::string_view variant_name(OrderStatus v);
std::string_view variant_name(TimeInForce v);
std::string_view variant_name(SelfTradePrevention v);
std::string_view variant_name(MarketKind v);
std::string_view variant_name(MarginMode v);
std::string_view variant_name(PositionMode v);
std::string_view variant_name(PositionSide v);

// New and PartiallyFilled are open; every other status is closed.
inline bool is_open(OrderStatus status) {
    return status == OrderStatus::New || status == OrderStatus::PartiallyFilled;
}

// What a caller asks a backend to place. The record enforces nothing; each
// backend validates what it needs.
struct OrderRequest {
    Symbol symbol;
    std::optional<std::string> client_order_id;
    Decimal quantity;
    std::optional<Decimal> price;
    std::optional<Decimal> stop_price;
    Side side = Side::Buy;
    bool reduce_only = false;
    bool post_only = false;
    TimeInForce time_in_force = TimeInForce::Gtc;
    OrderType order_type = OrderType::Market;
    SelfTradePrevention stp = SelfTradePrevention::None;

    friend bool operator==(const OrderRequest&, const OrderRequest&) = default;
};

// A one-cancels-other bracket: a take-profit leg and a stop leg.
struct OcoRequest {
    Symbol symbol;
    Side side = Side::Buy;
    Decimal quantity;
    Decimal price;
    Decimal stop_price;
    std::optional<Decimal> stop_limit_price;
    std::optional<std::string> list_client_order_id;

    friend bool operator==(const OcoRequest&, const OcoRequest&) = default;
};

struct Order {
    std::string id;
    std::optional<std::string> client_order_id;
    Symbol symbol;
    Side side = Side::Buy;
    OrderType order_type = OrderType::Market;
    OrderStatus status = OrderStatus::New;
    Decimal quantity;
    Decimal filled_quantity;
    std::optional<Decimal> price;
    std::optional<Decimal> average_price;

    friend bool operator==(const Order&, const Order&) = default;
};

struct Ticker {
    Symbol symbol;
    Decimal last;
    Decimal bid;
    Decimal ask;
    Decimal volume;
    std::int64_t timestamp = 0;

    friend bool operator==(const Ticker&, const Ticker&) = default;
};

struct TradePrint {
    Symbol symbol;
    Decimal price;
    Decimal quantity;
    Side aggressor = Side::Buy;
    std::int64_t timestamp = 0;

    friend bool operator==(const TradePrint&, const TradePrint&) = default;
};

struct BookLevel {
    Decimal price;
    Decimal quantity;

    friend bool operator==(const BookLevel&, const BookLevel&) = default;
};

struct OrderBookSnapshot {
    Symbol symbol;
    std::uint64_t last_update_id = 0;
    std::vector<BookLevel> bids;
    std::vector<BookLevel> asks;
    std::int64_t timestamp = 0;

    // (best bid + best ask) / 2, taking the first entry of each side as best;
    // absent when a side is empty.
    std::optional<Decimal> mid_price() const;

    friend bool operator==(const OrderBookSnapshot&, const OrderBookSnapshot&) = default;
};

struct BookDelta {
    Symbol symbol;
    std::uint64_t first_update_id = 0;
    std::uint64_t final_update_id = 0;
    std::vector<BookLevel> bids;
    std::vector<BookLevel> asks;
    std::int64_t timestamp = 0;

    friend bool operator==(const BookDelta&, const BookDelta&) = default;
};

struct Balance {
    std::string asset;
    Decimal free;
    Decimal locked;

    friend bool operator==(const Balance&, const Balance&) = default;
};

struct Position {
    Symbol symbol;
    PositionSide side = PositionSide::Long;
    Decimal quantity;
    Decimal entry_price;
    Decimal mark_price;
    Decimal leverage;
    Decimal unrealized_pnl;
    MarginMode margin_mode = MarginMode::Cross;

    friend bool operator==(const Position&, const Position&) = default;
};

// A text whose whole storage (spare capacity and the small-string buffer
// included) is overwritten with zeros before it is released or replaced.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : text_(text) {}
    SecretText(const SecretText& other) : text_(other.text_) {}
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(const SecretText& other);
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText() { wipe(); }

    std::string_view view() const { return text_; }
    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }

private:
    void wipe() noexcept;
    std::string text_;
};

struct Credentials {
    SecretText api_key;
    SecretText api_secret;
    std::optional<SecretText> passphrase;
    std::optional<SecretText> private_key;
};

// Refusal of an order or order pair without a positive quantity.
inline constexpr FixedText kQuantityNotPositive = "quantity must be positive";

// The amount checks of every order placement, before anything is sent: a
// positive quantity, a positive price on the limit types, a stop price on the
// stop types. InvalidOrder for the first that fails.
Result<void> check_order_values(const OrderRequest& request);

// The amount checks of every one-cancels-other bracket, before anything is
// sent: a positive quantity, positive take-profit and stop prices, and a
// positive stop-limit price when one is given. InvalidOrder for the first
// that fails.
Result<void> check_oco_values(const OcoRequest& request);

}  // namespace tolvan

template <>
struct std::hash<tolvan::Symbol> {
    std::size_t operator()(const tolvan::Symbol& s) const noexcept {
        std::size_t h = std::hash<std::string>{}(s.base);
        return h ^ (std::hash<std::string>{}(s.quote) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
