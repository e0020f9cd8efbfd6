// Positions, leverage, margin mode and closing a position.
#include <fmt/format.h>

#include <utility>

#include "exchanges/bybit/client.hpp"
#include "exchanges/bybit/convert.hpp"
#include "exchanges/bybit/venue.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::bybit {
namespace {

// Positions listed without a symbol: the venue needs a settle coin then.
constexpr std::string_view kSettleCoin = "USDT";
// The leverage sent with a margin-mode switch when there is no position.
constexpr std::string_view kDefaultLeverage = "10";

}  // namespace

Result<std::vector<Position>> BybitClient::positions(const std::optional<Symbol>& symbol) {
    QueryBuilder query;
    query.add("category", category());
    if (symbol) {
        query.add("symbol", symbol_text(*symbol));
    } else {
        query.add("settleCoin", kSettleCoin);
    }
    auto listed = signed_record<PositionList>(HttpMethod::Get, "/v5/position/list", query.text(), "");
    if (!listed) return fail(std::move(listed.error()));
    auto open = positions_from(*listed, MarginMode::Cross);
    if (!open || open->empty()) return open;
    // The margin mode is the account's, read once, and only when there is a
    // position to carry it.
    auto account = signed_record<AccountInfo>(HttpMethod::Get, "/v5/account/info", "", "");
    if (!account) return fail(std::move(account.error()));
    const MarginMode mode = account_margin_mode(*account);
    for (Position& position : *open) position.margin_mode = mode;
    return open;
}

Result<void> BybitClient::set_leverage(const Symbol& symbol, std::uint32_t leverage) {
    const std::string text = fmt::format("{}", leverage);
    const std::string body = json::object({{"category", category()},
                                           {"symbol", symbol_text(symbol)},
                                           {"buyLeverage", text},
                                           {"sellLeverage", text}})
                                 .dump();
    return done(signed_request(HttpMethod::Post, "/v5/position/set-leverage", "", body));
}

Result<void> BybitClient::set_margin_mode(const Symbol& symbol, MarginMode mode) {
    auto open = positions(symbol);
    if (!open) return fail(std::move(open.error()));
    // The switch carries a leverage; a position that reports none would send "0".
    if (!open->empty() && open->front().leverage.is_zero()) return fail(unknown_leverage(kVenue));
    const std::string leverage = open->empty() ? std::string(kDefaultLeverage) : decimal_text(open->front().leverage);
    const std::string body = json::object({{"category", category()},
                                           {"symbol", symbol_text(symbol)},
                                           {"tradeMode", mode == MarginMode::Isolated ? 1 : 0},
                                           {"buyLeverage", leverage},
                                           {"sellLeverage", leverage}})
                                 .dump();
    return done(signed_request(HttpMethod::Post, "/v5/position/switch-isolated", "", body));
}

Result<Order> BybitClient::close_position(const Symbol& symbol) {
    auto open = positions(symbol);
    if (!open) return fail(std::move(open.error()));
    auto request = closing_order(std::move(*open), symbol);
    if (!request) return fail(std::move(request.error()));
    return place_order(*request);
}

}  // namespace tolvan::bybit
