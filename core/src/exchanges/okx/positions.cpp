// Positions, leverage and margin mode, and closing a position with a
// reduce-only market order. Leverage and margin mode go out together on one
// endpoint, so each reads the market's position first for the other.
#include <fmt/format.h>

#include "encoding.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/okx/client.hpp"
#include "exchanges/okx/positions.hpp"
#include "exchanges/okx/records.hpp"
#include "exchanges/venue_texts.hpp"
#include "utf8.hpp"

namespace tolvan::okx {
namespace {

// The leverage a margin mode is set with when the market has no position.
constexpr std::string_view kDefaultLever = "3";

std::string_view margin_mode_text(MarginMode mode) { return mode == MarginMode::Isolated ? "isolated" : "cross"; }

}  // namespace

Result<std::optional<Position>> position_from_raw(const RawOkxPosition& raw) {
    auto size = parse_decimal(raw.pos);
    if (!size) return fail(std::move(size.error()));
    if (size->is_zero()) return std::optional<Position>{};
    Position position;
    position.side = raw.posSide == "short" || size->is_negative() ? PositionSide::Short : PositionSide::Long;
    position.symbol = symbol_from_inst_id(raw.instId);
    if (auto parsed = parse_position_figures(position, raw.avgPx, raw.markPx, raw.lever, raw.upl); !parsed) {
        return fail(std::move(parsed.error()));
    }
    position.margin_mode = equals_ignore_ascii_case(raw.mgnMode, "isolated") ? MarginMode::Isolated : MarginMode::Cross;
    position.quantity = size->abs();
    return std::optional<Position>(std::move(position));
}

Result<std::vector<Position>> OkxClient::positions(const std::optional<Symbol>& symbol) {
    const std::string query = inst_query(symbol);
    auto data = signed_request(HttpMethod::Get, "/api/v5/account/positions", query, "");
    if (!data) return fail(std::move(data.error()));
    auto raws = list_from_data<RawOkxPosition>(std::move(*data));
    if (!raws) return fail(std::move(raws.error()));
    std::vector<Position> positions;
    for (const RawOkxPosition& raw : *raws) {
        auto position = position_from_raw(raw);
        if (!position) return fail(std::move(position.error()));
        if (*position) positions.push_back(std::move(**position));
    }
    return positions;
}

MarginMode OkxClient::own_margin_mode() const {
    return profile_.td_mode == "isolated" ? MarginMode::Isolated : MarginMode::Cross;
}

Result<void> OkxClient::post_set_leverage(const Symbol& symbol, std::string_view lever, MarginMode mode) {
    auto post = [&](std::optional<std::string_view> pos_side) -> Result<void> {
        json::Object body;
        body.set("instId", inst_id(symbol));
        body.set("lever", lever);
        body.set("mgnMode", margin_mode_text(mode));
        if (pos_side) body.set("posSide", *pos_side);
        auto data = signed_request(HttpMethod::Post, "/api/v5/account/set-leverage", "",
                                   json::Value(std::move(body)).dump());
        if (!data) return fail(std::move(data.error()));
        return {};
    };
    // In long/short mode the venue keeps an isolated leverage per position
    // side and refuses the request without one ("Set leverage").
    if (mode == MarginMode::Isolated && profile_.hedge_mode && !profile_.spot) {
        if (auto first = post("long"); !first) return first;
        return post("short");
    }
    return post(std::nullopt);
}

Result<void> OkxClient::set_leverage(const Symbol& symbol, std::uint32_t leverage) {
    auto open = positions(symbol);
    if (!open) return fail(std::move(open.error()));
    const MarginMode mode = open->empty() ? own_margin_mode() : open->front().margin_mode;
    return post_set_leverage(symbol, fmt::format("{}", leverage), mode);
}

Result<void> OkxClient::set_margin_mode(const Symbol& symbol, MarginMode mode) {
    auto open = positions(symbol);
    if (!open) return fail(std::move(open.error()));
    // The venue takes the mode only together with a leverage; a position that
    // reports none would be sent lever "0", which is no leverage at all.
    if (!open->empty() && open->front().leverage.is_zero()) return fail(unknown_leverage(kVenue));
    const std::string lever = open->empty() ? std::string(kDefaultLever) : decimal_text(open->front().leverage);
    if (auto set = post_set_leverage(symbol, lever, mode); !set) return set;
    if (!profile_.spot) profile_.td_mode = margin_mode_text(mode);
    return {};
}

Result<Order> OkxClient::close_position(const Symbol& symbol) {
    auto open = positions(symbol);
    if (!open) return fail(std::move(open.error()));
    auto request = closing_order(std::move(*open), symbol);
    if (!request) return fail(std::move(request.error()));
    return place_order(*request);
}

}  // namespace tolvan::okx
