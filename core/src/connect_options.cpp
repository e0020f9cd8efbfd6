#include "connect_options.hpp"

#include <fmt/format.h>

#include "event.hpp"

namespace tolvan {

namespace {

// The refusal texts; the placeholder is the rejected text in quoted form.
constexpr const char* kMarketRefusal = "market must be 'spot' or 'usdm_futures', got {}";
constexpr const char* kMarginModeRefusal = "margin_mode must be 'cross' or 'isolated', got {}";
constexpr const char* kPositionModeRefusal = "position_mode must be 'one_way' or 'hedge', got {}";

std::unexpected<std::string> refuse(const char* pattern, std::string_view text) {
    return std::unexpected<std::string>(fmt::format(fmt::runtime(pattern), quoted(text)));
}

ConnectOptions defaults(bool testnet) {
    ConnectOptions options;
    options.user_agent.reset();
    options.proxy.reset();
    options.timeout = Duration{10, 0};
    options.recv_window = 5000;
    options.testnet = testnet;
    options.position_mode = PositionMode::OneWay;
    options.margin_mode = MarginMode::Cross;
    options.market = MarketKind::Spot;
    return options;
}

}  // namespace

std::expected<MarginMode, std::string> parse_margin_mode(std::string_view text) {
    if (text == "cross") return MarginMode::Cross;
    if (text == "isolated") return MarginMode::Isolated;
    return refuse(kMarginModeRefusal, text);
}

std::expected<ConnectOptions, std::string> parse_connect_options(bool testnet, std::string_view market,
                                                                 std::string_view margin_mode,
                                                                 std::string_view position_mode) {
    MarketKind market_kind;
    if (market == "usdm_futures") {
        market_kind = MarketKind::UsdMFutures;
    } else if (market == "spot") {
        market_kind = MarketKind::Spot;
    } else {
        return refuse(kMarketRefusal, market);
    }

    auto margin = parse_margin_mode(margin_mode);
    if (!margin) return std::unexpected(std::move(margin.error()));

    PositionMode position;
    if (position_mode == "hedge") {
        position = PositionMode::Hedge;
    } else if (position_mode == "one_way") {
        position = PositionMode::OneWay;
    } else {
        return refuse(kPositionModeRefusal, position_mode);
    }

    ConnectOptions options = defaults(testnet);
    options.market = market_kind;
    options.margin_mode = *margin;
    options.position_mode = position;
    return options;
}

ConnectOptions connect_options_from_flags(bool testnet, bool futures) {
    ConnectOptions options = defaults(testnet);
    options.market = futures ? MarketKind::UsdMFutures : MarketKind::Spot;
    return options;
}

}  // namespace tolvan
