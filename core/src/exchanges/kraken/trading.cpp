// Cancels, order queries, open orders and balances on both Kraken wires.
// A cancel reads its outcome: Kraken answers success for an id it did not
// cancel, and says so only in the reply.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "exchanges/helpers.hpp"
#include "exchanges/kraken/client.hpp"
#include "exchanges/kraken/readers.hpp"
#include "utf8.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::kraken {
namespace {

constexpr std::string_view kCancelOrderPath = "/0/private/CancelOrder";
constexpr std::string_view kQueryOrdersPath = "/0/private/QueryOrders";
constexpr std::string_view kOpenOrdersPath = "/0/private/OpenOrders";
constexpr std::string_view kBalanceExPath = "/0/private/BalanceEx";
constexpr std::string_view kAssetsPath = "/0/public/Assets";
// Asset keys as display codes (BTC, USD) instead of the internal ones (XXBT,
// ZUSD); altname is the same in both (Get Asset Info).
constexpr std::string_view kDisplayAssets = "assetVersion=1";
constexpr std::string_view kFuturesCancelPath = "/derivatives/api/v3/cancelorder";
constexpr std::string_view kFuturesStatusPath = "/derivatives/api/v3/orders/status";
constexpr std::string_view kFuturesOpenOrdersPath = "/derivatives/api/v3/openorders";
constexpr std::string_view kFuturesAccountsPath = "/derivatives/api/v3/accounts";

constexpr std::string_view kFuturesCode = "kraken-futures";
constexpr auto kNoOrder = "order {}";
constexpr std::string_view kMissingCancelStatus = "missing cancelStatus.status";
constexpr std::string_view kMissingOpenOrders = "missing openOrders";
constexpr std::string_view kMissingSpotOpenOrders = "missing open orders";
constexpr std::string_view kMissingFlex = "missing flex currencies";
constexpr std::string_view kMissingBalances = "missing balances";
constexpr std::string_view kMissingAssets = "missing assets";

ExchangeError no_order(std::string_view id) { return ExchangeError::not_found(fmt::format(kNoOrder, id)); }

Decimal amount_or(const json::Value& row, std::string_view key, const Decimal& fallback) {
    return decimal_field(row, key).value_or(fallback);
}

// BalanceEx: the hold is what open orders keep; free may be negative when
// the hold exceeds the balance, and is reported as it is.
Balance spot_balance(const std::string& asset, const json::Value& row) {
    const Decimal balance = amount_or(row, "balance", Decimal());
    const Decimal hold = amount_or(row, "hold_trade", Decimal());
    return Balance{.asset = asset, .free = balance.checked_sub(hold).value_or(Decimal()), .locked = hold};
}

using AssetNames = std::map<std::string, std::string, std::less<>>;

// An Assets result as altname -> its key; entries without an altname text
// name nothing.
Result<AssetNames> keys_by_altname(const json::Value& result) {
    const json::Object* assets = result.as_object();
    if (assets == nullptr) return fail(malformed_reply(kMissingAssets));
    AssetNames keys;
    for (const json::Member& asset : *assets) {
        const std::string_view altname = text_member(asset.value, "altname");
        if (!altname.empty()) keys.emplace(altname, asset.key);
    }
    return keys;
}

// Every row through `read`, each asset under its name in `names` when that
// has one, sorted by asset.
Result<std::vector<Balance>> balances_of(const json::Value* rows, std::string_view missing,
                                         Balance (*read)(const std::string&, const json::Value&),
                                         const AssetNames& names = {}) {
    const json::Object* members = rows != nullptr ? rows->as_object() : nullptr;
    if (members == nullptr) return fail(malformed_reply(missing));
    std::vector<Balance> out;
    out.reserve(members->size());
    for (const json::Member& member : *members) {
        const auto named = names.find(member.key);
        out.push_back(read(named != names.end() ? named->second : member.key, member.value));
    }
    std::sort(out.begin(), out.end(), [](const Balance& a, const Balance& b) { return a.asset < b.asset; });
    return out;
}

}  // namespace

// ---- Cancel --------------------------------------------------------------------------------

Result<void> KrakenClient::cancel_order(const Symbol&, std::string_view order_id) {
    if (futures_) {
        // Signed unencoded: ids outside the plain shape are refused unsent.
        if (auto id = check_order_id(order_id); !id) return fail(std::move(id.error()));
        auto reply = futures_signed_request(HttpMethod::Post, kFuturesCancelPath, {{"order_id", std::string(order_id)}});
        if (!reply) return fail(std::move(reply.error()));
        const json::Value* status = (*reply)["cancelStatus"].get("status");
        if (status == nullptr || !status->is_string()) return fail(malformed_reply(kMissingCancelStatus));
        const std::string_view outcome = *status->as_str();
        if (outcome == "cancelled") return {};
        if (outcome == "notFound") return fail(no_order(order_id));
        return fail(ExchangeError::venue(std::string(kFuturesCode), std::string(outcome)));
    }
    auto result = spot_signed_request(kCancelOrderPath, {{"txid", std::string(order_id)}});
    if (!result) return fail(std::move(result.error()));
    auto count = cancelled_count(*result);
    if (!count) return fail(std::move(count.error()));
    if (*count == 0) return fail(no_order(order_id));
    return {};
}

// ---- Query -----------------------------------------------------------------------------------

Result<Order> KrakenClient::query_order(const Symbol& symbol, std::string_view order_id) {
    if (futures_) {
        if (auto id = check_order_id(order_id); !id) return fail(std::move(id.error()));
        // orderIds is an array parameter: one id is sent as the plain pair.
        auto reply = futures_signed_request(HttpMethod::Post, kFuturesStatusPath, {{"orderIds", std::string(order_id)}});
        if (!reply) return fail(std::move(reply.error()));
        const json::Value* first = (*reply)["orders"].at(0);
        if (first == nullptr) return fail(no_order(order_id));
        return parse_futures_order(symbol, order_id, *first);
    }
    auto result = spot_signed_request(kQueryOrdersPath, {{"txid", std::string(order_id)}});
    if (!result) return fail(std::move(result.error()));
    const json::Value* order = result->get(order_id);
    if (order == nullptr) return fail(no_order(order_id));
    return parse_spot_order(symbol, order_id, *order);
}

// ---- Open orders -----------------------------------------------------------------------------

Result<std::vector<Order>> KrakenClient::open_orders(const std::optional<Symbol>& symbol) {
    return futures_ ? futures_open_orders(symbol) : spot_open_orders(symbol);
}

Result<std::vector<Order>> KrakenClient::futures_open_orders(const std::optional<Symbol>& symbol) {
    auto reply = futures_signed_request(HttpMethod::Get, kFuturesOpenOrdersPath, {});
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* open = reply->get("openOrders");
    if (open == nullptr || !open->is_array()) return fail(malformed_reply(kMissingOpenOrders));
    const std::optional<std::string> filter = symbol ? std::optional(futures_symbol(*symbol)) : std::nullopt;
    std::vector<Order> orders;
    for (const json::Value& element : *open->as_array()) {
        const std::string_view name = text_member(element, "symbol");
        if (filter && !equals_ignore_ascii_case(name, *filter)) continue;
        auto order = parse_futures_order(symbol ? *symbol : futures_symbol_to_market(name),
                                         text_member(element, "order_id"), element);
        if (!order) return fail(std::move(order.error()));
        orders.push_back(std::move(*order));
    }
    return orders;
}

Result<std::vector<Order>> KrakenClient::spot_open_orders(const std::optional<Symbol>& symbol) {
    auto result = spot_signed_request(kOpenOrdersPath, {});
    if (!result) return fail(std::move(result.error()));
    const json::Value* open = result->get("open");
    if (open == nullptr || !open->is_object()) return fail(malformed_reply(kMissingSpotOpenOrders));
    const std::optional<std::string> filter = symbol ? std::optional(spot_pair(*symbol)) : std::nullopt;
    std::vector<Order> orders;
    // Keyed by order id, walked in ascending id order.
    for (const json::Member& member : *open->as_object()) {
        const std::string_view pair = text_member(member.value["descr"], "pair");
        if (filter && pair != *filter) continue;
        auto order = parse_spot_order(symbol ? *symbol : pair_to_market(pair), member.key, member.value);
        if (!order) return fail(std::move(order.error()));
        orders.push_back(std::move(*order));
    }
    return orders;
}

// ---- Balances --------------------------------------------------------------------------------

Result<std::vector<Balance>> KrakenClient::balances() {
    if (futures_) {
        auto reply = futures_signed_request(HttpMethod::Get, kFuturesAccountsPath, {});
        if (!reply) return fail(std::move(reply.error()));
        return balances_of((*reply)["accounts"]["flex"].get("currencies"), kMissingFlex, flex_balance);
    }
    if (auto names = read_asset_names(); !names) return fail(std::move(names.error()));
    auto result = spot_signed_request(kBalanceExPath, {});
    if (!result) return fail(std::move(result.error()));
    // One asset, one code: the display codes symbols and streams use.
    return balances_of(&*result, kMissingBalances, spot_balance, asset_names_);
}

Result<void> KrakenClient::read_asset_names() {
    if (asset_names_read_) return {};
    auto internal = public_get(kAssetsPath, "");
    if (!internal) return fail(std::move(internal.error()));
    auto display = public_get(kAssetsPath, kDisplayAssets);
    if (!display) return fail(std::move(display.error()));
    auto internal_keys = keys_by_altname(*internal);
    if (!internal_keys) return fail(std::move(internal_keys.error()));
    auto display_keys = keys_by_altname(*display);
    if (!display_keys) return fail(std::move(display_keys.error()));
    for (const auto& [altname, key] : *internal_keys) {
        if (const auto found = display_keys->find(altname); found != display_keys->end()) {
            asset_names_.emplace(key, found->second);
        }
    }
    asset_names_read_ = true;
    return {};
}

}  // namespace tolvan::kraken
