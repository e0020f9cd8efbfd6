// Kraken Futures positions, leverage, margin mode and closing. Kraken
// Futures accounts are treated as cross-margined and one-way.
#include <fmt/format.h>

#include "exchanges/helpers.hpp"
#include "exchanges/kraken/client.hpp"
#include "exchanges/kraken/orders.hpp"
#include "exchanges/kraken/readers.hpp"
#include "utf8.hpp"

namespace tolvan::kraken {
namespace {

constexpr std::string_view kOpenPositionsPath = "/derivatives/api/v3/openpositions";
constexpr std::string_view kLeveragePath = "/derivatives/api/v3/leveragepreferences";
constexpr std::string_view kMissingPositions = "missing openPositions";
constexpr std::string_view kIsolatedRefusal =
    "Kraken Futures flex account is cross-margin; isolated is not switchable per-symbol";

}  // namespace

Result<void> KrakenClient::check_futures() const {
    return check_market_routed(kVenue, market_, {MarketKind::UsdMFutures});
}

Result<std::vector<Position>> KrakenClient::positions(const std::optional<Symbol>& symbol) {
    if (auto routed = check_futures(); !routed) return fail(std::move(routed.error()));
    auto reply = futures_signed_request(HttpMethod::Get, kOpenPositionsPath, {});
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* items = reply->get("openPositions");
    if (items == nullptr || !items->is_array()) {
        return fail(ExchangeError::deserialization(std::string(kMissingPositions)));
    }
    const std::optional<std::string> filter = symbol ? std::optional(futures_symbol(*symbol)) : std::nullopt;
    std::vector<Position> out;
    for (const json::Value& item : *items->as_array()) {
        if (filter) {
            const json::Value* name = item.get("symbol");
            if (name == nullptr || !name->is_string() || !equals_ignore_ascii_case(*name->as_str(), *filter)) continue;
        }
        auto position = futures_position(item, leverage_);
        if (!position) return fail(std::move(position.error()));
        out.push_back(std::move(*position));
    }
    return out;
}

// Setting a maximum leverage makes the contract isolated on Kraken's side;
// positions still report cross (see the README's known limits).
Result<void> KrakenClient::set_leverage(const Symbol& symbol, std::uint32_t leverage) {
    if (auto routed = check_futures(); !routed) return fail(std::move(routed.error()));
    const std::uint32_t wanted = leverage == 0 ? 1 : leverage;
    auto contract = checked_futures_symbol(symbol);
    if (!contract) return fail(std::move(contract.error()));
    auto reply = futures_signed_request(HttpMethod::Put, kLeveragePath,
                                        {{"symbol", std::move(*contract)}, {"maxLeverage", fmt::format("{}", wanted)}});
    if (!reply) return fail(std::move(reply.error()));
    // Kept only once Kraken took it, so positions never report a refused value.
    leverage_ = wanted;
    return {};
}

Result<void> KrakenClient::set_margin_mode(const Symbol&, MarginMode mode) {
    if (mode == MarginMode::Isolated) return fail(ExchangeError::unsupported(std::string(kIsolatedRefusal)));
    return {};
}

Result<Order> KrakenClient::close_position(const Symbol& symbol) {
    if (futures_ && hedge_mode_) return fail(hedge_refusal());
    auto held = positions(symbol);
    if (!held) return fail(std::move(held.error()));
    const std::string contract = futures_symbol(symbol);
    std::vector<Position> matching;
    for (Position& position : *held) {
        if (!equals_ignore_ascii_case(futures_symbol(position.symbol), contract)) continue;
        // The closing order names the market as asked (BTC/USDT), not as read back.
        position.symbol = symbol;
        matching.push_back(std::move(position));
        break;
    }
    auto closing = closing_order(std::move(matching), symbol);
    if (!closing) return fail(std::move(closing.error()));
    return place_order(*closing);
}

}  // namespace tolvan::kraken
