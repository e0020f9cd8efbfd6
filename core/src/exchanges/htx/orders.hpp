// The spot order checks and body that single orders and batches share.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "json.hpp"
#include "model.hpp"

namespace tolvan::htx {

// Order-path refusals: (feature, reason).
inline constexpr std::pair<std::string_view, std::string_view> kReduceOnlySpot = {
    "reduce_only on a spot order", "spot holds balances, not positions, and has none to reduce"};
inline constexpr std::pair<std::string_view, std::string_view> kSpotStp = {
    "a self-trade-prevention policy", "HTX's spot order API carries no STP field"};
// The venue sizes a spot market buy by the quote amount to spend and has no
// switch to base sizing; sending the quantity would spend that many quote
// units instead.
inline constexpr std::pair<std::string_view, std::string_view> kMarketBuy = {
    "a base-quantity market buy", "HTX sizes a spot market buy by the quote amount to spend"};

// Refusals of what a spot order cannot carry, before anything is sent.
Result<void> check_spot_request(const OrderRequest& request);
Result<void> check_spot_market_buy(const OrderRequest& request);
Result<void> check_spot_stp(const OrderRequest& request);

// A spot order's body (the batch API takes the same object): members in
// ascending key order, every value a text.
json::Object spot_order_body(const OrderRequest& request, const std::string& account_id, std::string_view kind);

// The order a placement returns, built from the request: the venue only
// answers with ids.
Order placed_order(const OrderRequest& request, std::string id);

}  // namespace tolvan::htx
