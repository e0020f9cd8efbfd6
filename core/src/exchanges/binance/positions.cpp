// USD-M futures positions, leverage and margin mode, and closing a position
// with a reduce-only market order.
#include <fmt/format.h>

#include "exchanges/binance/client.hpp"
#include "exchanges/binance/orders.hpp"
#include "exchanges/binance/records.hpp"
#include "exchanges/helpers.hpp"
#include "utf8.hpp"

namespace tolvan::binance {
namespace {

// Absent for an entry whose amount is zero (the venue lists every symbol).
Result<std::optional<Position>> position_from_raw(const RawPosition& raw) {
    auto amount = parse_decimal(raw.positionAmt);
    if (!amount) return fail(std::move(amount.error()));
    if (amount->is_zero()) return std::optional<Position>{};
    Position position;
    position.symbol = parse_symbol(raw.symbol);
    position.side = amount->is_negative() ? PositionSide::Short : PositionSide::Long;
    position.quantity = amount->abs();
    const std::pair<std::string_view, Decimal*> amounts[] = {
        {raw.entryPrice, &position.entry_price},
        {raw.markPrice, &position.mark_price},
        {raw.leverage, &position.leverage},
        {raw.unRealizedProfit, &position.unrealized_pnl},
    };
    if (auto parsed = parse_decimals(amounts); !parsed) return fail(std::move(parsed.error()));
    // The venue writes "isolated" or "cross" in any case.
    position.margin_mode = equals_ignore_ascii_case(raw.marginType, "isolated") ? MarginMode::Isolated : MarginMode::Cross;
    return std::optional<Position>(std::move(position));
}

}  // namespace

Result<std::vector<Position>> BinanceClient::positions(const std::optional<Symbol>& symbol) {
    std::string query;
    if (symbol) query = QueryBuilder().add("symbol", symbol_text(*symbol)).text();
    auto body = signed_request(HttpMethod::Get, "/fapi/v2/positionRisk", query);
    if (!body) return fail(std::move(body.error()));
    auto raws = decode_record_list<RawPosition>(*body);
    if (!raws) return fail(std::move(raws.error()));
    std::vector<Position> positions;
    for (const RawPosition& raw : *raws) {
        auto position = position_from_raw(raw);
        if (!position) return fail(std::move(position.error()));
        if (*position) positions.push_back(std::move(**position));
    }
    return positions;
}

Result<void> BinanceClient::set_leverage(const Symbol& symbol, std::uint32_t leverage) {
    const std::string query =
        QueryBuilder().add("symbol", symbol_text(symbol)).add("leverage", leverage).text();
    auto body = signed_request(HttpMethod::Post, "/fapi/v1/leverage", query);
    if (!body) return fail(std::move(body.error()));
    return {};
}

Result<void> BinanceClient::set_margin_mode(const Symbol& symbol, MarginMode mode) {
    const std::string query = QueryBuilder()
                                  .add("symbol", symbol_text(symbol))
                                  .add("marginType", mode == MarginMode::Isolated ? "ISOLATED" : "CROSSED")
                                  .text();
    auto body = signed_request(HttpMethod::Post, "/fapi/v1/marginType", query);
    if (!body) return fail(std::move(body.error()));
    return {};
}

Result<Order> BinanceClient::close_position(const Symbol& symbol) {
    auto open = positions(symbol);
    if (!open) return fail(std::move(open.error()));
    auto request = closing_order(std::move(*open), symbol);
    if (!request) return fail(std::move(request.error()));
    return place_order(*request);
}

}  // namespace tolvan::binance
