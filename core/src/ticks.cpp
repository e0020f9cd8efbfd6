#include "ticks.hpp"

#include <cmath>

namespace tolvan {

std::string ValidationError::to_string() const {
    std::string_view prefix;
    switch (kind_) {
        case Kind::ZeroPeriod: return "period must be greater than zero";
        case Kind::NonFinite: return "input value must be finite (got NaN or infinity)";
        case Kind::ZeroMultiplier: return "multiplier must be greater than zero";
        case Kind::InvalidPeriod: prefix = "invalid period: "; break;
        case Kind::InvalidCandle: prefix = "invalid candle: "; break;
        case Kind::InvalidTick: prefix = "invalid tick: "; break;
        case Kind::InvalidOrderBook: prefix = "invalid order book: "; break;
        case Kind::InvalidTrade: prefix = "invalid trade: "; break;
        case Kind::InvalidDerivativesTick: prefix = "invalid derivatives tick: "; break;
        case Kind::InvalidCrossSection: prefix = "invalid cross-section: "; break;
        case Kind::InvalidParameter: prefix = "invalid parameter: "; break;
    }
    std::string out(prefix);
    out.append(detail_.view());
    return out;
}

std::expected<Candle, ValidationError> Candle::make(std::int64_t timestamp, double open,
                                                    double high, double low, double close,
                                                    double volume) {
    auto invalid = [](FixedText why) {
        return std::unexpected(ValidationError::make(ValidationError::Kind::InvalidCandle, why));
    };
    // The checks run in a fixed order; the first failure is the one reported.
    if (!std::isfinite(open) || !std::isfinite(high) || !std::isfinite(low) || !std::isfinite(close)) {
        return invalid("open, high, low, close must all be finite");
    }
    if (!std::isfinite(volume)) return invalid("volume must be finite");
    if (volume < 0.0) return invalid("volume must be non-negative");
    if (high < low) return invalid("high must be >= low");
    if (open > high || high < close) return invalid("high must be >= open and >= close");
    if (open < low || low > close) return invalid("low must be <= open and <= close");
    Candle c;
    c.open_ = open;
    c.high_ = high;
    c.low_ = low;
    c.close_ = close;
    c.volume_ = volume;
    c.timestamp_ = timestamp;
    return c;
}

}  // namespace tolvan
