// Candles, derivatives ticks and the error of record validation.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "error.hpp"
#include "model.hpp"

namespace tolvan {

class ValidationError {
public:
    enum class Kind : std::uint8_t {
        ZeroPeriod,
        InvalidPeriod,
        NonFinite,
        InvalidCandle,
        InvalidTick,
        ZeroMultiplier,
        InvalidOrderBook,
        InvalidTrade,
        InvalidDerivativesTick,
        InvalidCrossSection,
        InvalidParameter,
    };

    // Kinds without a payload (ZeroPeriod, NonFinite, ZeroMultiplier).
    static ValidationError make(Kind kind) { return ValidationError(kind, FixedText("")); }
    static ValidationError make(Kind kind, FixedText detail) { return ValidationError(kind, detail); }

    Kind kind() const { return kind_; }
    FixedText detail() const { return detail_; }
    std::string to_string() const;

    friend bool operator==(const ValidationError&, const ValidationError&) = default;

private:
    ValidationError(Kind kind, FixedText detail) : kind_(kind), detail_(detail) {}
    Kind kind_;
    FixedText detail_;
};

// One interval of price history; the only record holding binary floats.
// Only Candle::make builds one, so every Candle is valid: all values finite,
// volume not negative, low <= open, close <= high.
class Candle {
public:
    static std::expected<Candle, ValidationError> make(std::int64_t timestamp, double open,
                                                       double high, double low, double close,
                                                       double volume);

    double open() const { return open_; }
    double high() const { return high_; }
    double low() const { return low_; }
    double close() const { return close_; }
    double volume() const { return volume_; }
    std::int64_t timestamp() const { return timestamp_; }

    friend bool operator==(const Candle&, const Candle&) = default;

private:
    Candle() = default;
    double open_ = 0, high_ = 0, low_ = 0, close_ = 0, volume_ = 0;
    std::int64_t timestamp_ = 0;
};

// A validation failure met while reading a reply.
inline ExchangeError to_exchange_error(const ValidationError& e) {
    return ExchangeError::deserialization(e.to_string());
}

struct FundingRate {
    Symbol symbol;
    Decimal rate;
    Decimal mark_price;
    std::int64_t timestamp = 0;
    friend bool operator==(const FundingRate&, const FundingRate&) = default;
};

struct OpenInterest {
    Symbol symbol;
    Decimal open_interest;
    std::int64_t timestamp = 0;
    friend bool operator==(const OpenInterest&, const OpenInterest&) = default;
};

struct Liquidation {
    Symbol symbol;
    Side side = Side::Buy;
    Decimal price;
    Decimal quantity;
    std::int64_t timestamp = 0;
    friend bool operator==(const Liquidation&, const Liquidation&) = default;
};

struct LongShortRatio {
    Symbol symbol;
    Decimal long_size;
    Decimal short_size;
    std::int64_t timestamp = 0;
    friend bool operator==(const LongShortRatio&, const LongShortRatio&) = default;
};

struct MarkIndex {
    Symbol symbol;
    Decimal mark_price;
    Decimal index_price;
    std::int64_t timestamp = 0;
    friend bool operator==(const MarkIndex&, const MarkIndex&) = default;
};

// Alternatives in order: Funding, OpenInterest, Liquidation, LongShortRatio, MarkIndex.
using DerivativesEvent = std::variant<FundingRate, OpenInterest, Liquidation, LongShortRatio, MarkIndex>;

}  // namespace tolvan
