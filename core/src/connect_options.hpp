// The settings with which a live client is made.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "model.hpp"

namespace tolvan {

struct ConnectOptions {
    std::optional<std::string> user_agent;
    // A proxy URL used for every scheme when present.
    std::optional<std::string> proxy;
    Duration timeout{10, 0};
    std::uint64_t recv_window = 5000;
    bool testnet = false;
    PositionMode position_mode = PositionMode::OneWay;
    MarginMode margin_mode = MarginMode::Cross;
    MarketKind market = MarketKind::Spot;
};

// Parses the option texts of the connect methods; exact, case-sensitive
// comparisons, checked in the order market, margin mode, position mode. The
// error is the refusal text (raised as ValueError by the Python layer).
std::expected<ConnectOptions, std::string> parse_connect_options(bool testnet, std::string_view market,
                                                                 std::string_view margin_mode,
                                                                 std::string_view position_mode);

// "cross" or "isolated", exactly; the error is the refusal text.
std::expected<MarginMode, std::string> parse_margin_mode(std::string_view text);

// Options of the connect methods that take only testnet and futures flags:
// always one-way and cross.
ConnectOptions connect_options_from_flags(bool testnet, bool futures);

}  // namespace tolvan
