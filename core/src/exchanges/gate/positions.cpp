// Positions, leverage and margin mode on USDT futures, and closing a
// position, whatever the client's market.
#include <fmt/format.h>

#include <algorithm>

#include "exchanges/gate/client.hpp"
#include "exchanges/gate/orders.hpp"
#include "exchanges/helpers.hpp"

namespace tolvan::gate {
namespace {

constexpr std::string_view kPositionsPath = "/api/v4/futures/usdt/positions";
constexpr auto kLeveragePath = "/api/v4/futures/usdt/positions/{}/leverage";

// Gate's leverage "0" (or none) is cross margin.
bool is_cross(std::string_view leverage) { return leverage.empty() || leverage == "0"; }

}  // namespace

Position position_of(const RawFuturesPosition& raw) {
    Position position;
    position.symbol = parse_symbol(raw.contract);
    position.quantity = Decimal::from_i64(raw.size).abs();
    position.side = raw.size < 0 ? PositionSide::Short : PositionSide::Long;
    position.margin_mode = is_cross(raw.leverage) ? MarginMode::Cross : MarginMode::Isolated;
    position.leverage = decimal_or_zero(is_cross(raw.leverage) ? raw.cross_leverage_limit : raw.leverage);
    position.entry_price = decimal_or_zero(raw.entry_price);
    position.mark_price = decimal_or_zero(raw.mark_price);
    position.unrealized_pnl = decimal_or_zero(raw.unrealised_pnl);
    return position;
}

Result<std::vector<Position>> GateClient::positions(const std::optional<Symbol>& symbol) {
    auto reply = signed_request(HttpMethod::Get, kPositionsPath, "", "");
    if (!reply) return fail(std::move(reply.error()));
    auto raws = decode_list<RawFuturesPosition>(std::move(*reply));
    if (!raws) return fail(std::move(raws.error()));
    const std::optional<std::string> contract = symbol ? std::optional(symbol_text(*symbol)) : std::nullopt;
    std::vector<Position> positions;
    for (const RawFuturesPosition& raw : *raws) {
        if (raw.size == 0 || (contract && raw.contract != *contract)) continue;
        positions.push_back(position_of(raw));
    }
    return positions;
}

Result<void> GateClient::set_position_leverage(const Symbol& symbol, std::uint32_t leverage) {
    auto contract = checked_symbol(symbol);
    if (!contract) return fail(std::move(contract.error()));
    auto reply = signed_request(HttpMethod::Post, fmt::format(kLeveragePath, *contract),
                                QueryBuilder().add("leverage", leverage).text(), "");
    if (!reply) return fail(std::move(reply.error()));
    return {};
}

Result<void> GateClient::set_leverage(const Symbol& symbol, std::uint32_t leverage) {
    // Kept only once Gate took it, so that isolated margin is never set at a
    // leverage Gate refused.
    if (auto set = set_position_leverage(symbol, leverage); !set) return set;
    leverage_ = std::max<std::uint32_t>(leverage, 1);
    return {};
}

Result<void> GateClient::set_margin_mode(const Symbol& symbol, MarginMode mode) {
    return set_position_leverage(symbol, mode == MarginMode::Cross ? 0 : leverage_);
}

Result<Order> GateClient::close_position(const Symbol& symbol) {
    auto open = positions(symbol);
    if (!open) return fail(std::move(open.error()));
    auto closing = closing_order(std::move(*open), symbol);
    if (!closing) return fail(std::move(closing.error()));
    return place_order(*closing);
}

}  // namespace tolvan::gate
