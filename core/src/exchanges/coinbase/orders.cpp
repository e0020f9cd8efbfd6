// Order entry, queries and balances
// (https://docs.cdp.coinbase.com/api-reference/advanced-trade-api/rest-api/orders/create-order,
// .../orders/cancel-order, .../orders/get-order, .../orders/list-orders,
// .../accounts/list-accounts).
#include <fmt/format.h>

#include <utility>

#include "encoding.hpp"
#include "exchanges/coinbase/client.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::coinbase {
namespace {

constexpr std::string_view kOrdersPath = "/api/v3/brokerage/orders";
constexpr std::string_view kCancelPath = "/api/v3/brokerage/orders/batch_cancel";
constexpr std::string_view kOrderPath = "/api/v3/brokerage/orders/historical/";
constexpr std::string_view kOrderListPath = "/api/v3/brokerage/orders/historical/batch";
constexpr std::string_view kAccountsPath = "/api/v3/brokerage/accounts";

constexpr std::string_view kMissingOrderId = "missing order id";
constexpr std::string_view kMissingOrders = "missing orders";
constexpr std::string_view kMissingAccounts = "missing accounts";
constexpr std::string_view kRepeatedCursor = "page cursor repeated";
constexpr std::string_view kRejected = "rejected";
constexpr auto kNotFound = "order {}";
// The cancel failure that names an order the venue does not know.
constexpr std::string_view kUnknownOrderReason = "UNKNOWN_CANCEL_ORDER";
// The create failure that names a short balance.
constexpr std::string_view kInsufficientCode = "INSUFFICIENT_FUND";
// The largest account page the venue serves.
constexpr int kAccountPage = 250;

// Orders the venue has configurations for that this client does not place
// (https://docs.cdp.coinbase.com/api-reference/advanced-trade-api/rest-api/orders/create-order;
// the orders guide lists `market_market_fok` for perpetuals only).
constexpr std::string_view kMarketFok = "a FOK time-in-force on a market order";
constexpr std::string_view kMarketFokReason =
    "this client places market orders as `market_market_ioc`; Coinbase's `market_market_fok` is for perpetuals";
constexpr std::string_view kLimitIoc = "an IOC time-in-force on a limit order";
constexpr std::string_view kLimitIocReason =
    "this client places limit orders as `limit_limit_gtc` or `limit_limit_fok`, not as Coinbase's `sor_limit_ioc`";

// Refusals of requests this client's order configurations do not express.
ExchangeError cannot_express(std::string_view feature, std::string_view reason) {
    return unsupported_on_order_path(kVenue, feature, reason);
}

ExchangeError deserialization(std::string_view text) { return ExchangeError::deserialization(std::string(text)); }

std::optional<std::string_view> text_at(const json::Value* object, std::string_view key) {
    const json::Value* member = object == nullptr ? nullptr : object->get(key);
    return member == nullptr ? std::nullopt : member->as_str();
}

// The one configuration of an order, or the refusal of a request no
// configuration expresses faithfully.
Result<json::Value> configuration(const OrderRequest& request, const std::string& base_size) {
    const TimeInForce tif = request.time_in_force;
    switch (request.order_type) {
        case OrderType::StopMarket:
        case OrderType::StopLimit: {
            if (!request.price) {
                return fail(cannot_express(
                    "a stop-market order",
                    "Coinbase's only trigger configuration is `stop_limit_stop_limit_gtc`, and choosing a limit "
                    "price here would decide how much slippage the caller's stop may take"));
            }
            const bool buy = request.side == Side::Buy;
            return json::object({{"stop_limit_stop_limit_gtc",
                                  json::object({
                                      {"base_size", base_size},
                                      {"limit_price", decimal_text(*request.price)},
                                      {"stop_direction", buy ? "STOP_DIRECTION_STOP_UP" : "STOP_DIRECTION_STOP_DOWN"},
                                      {"stop_price", decimal_text(*request.stop_price)},
                                  })}});
        }
        case OrderType::Market:
            if (tif == TimeInForce::Fok) {
                return fail(cannot_express(kMarketFok, kMarketFokReason));
            }
            if (request.post_only) {
                return fail(cannot_express("post_only on a market order",
                                           "`post_only` belongs to the limit configurations"));
            }
            return json::object({{"market_market_ioc", json::object({{"base_size", base_size}})}});
        case OrderType::Limit:
            if (tif == TimeInForce::Ioc) {
                return fail(cannot_express(kLimitIoc, kLimitIocReason));
            }
            if (tif == TimeInForce::Fok) {
                if (request.post_only) {
                    return fail(cannot_express("post_only together with a FOK time-in-force",
                                               "`limit_limit_fok` carries no post-only flag"));
                }
                return json::object({{"limit_limit_fok", json::object({{"base_size", base_size},
                                                                         {"limit_price", decimal_text(*request.price)}})}});
            }
            return json::object({{"limit_limit_gtc", json::object({{"base_size", base_size},
                                                                     {"limit_price", decimal_text(*request.price)},
                                                                     {"post_only", request.post_only}})}});
    }
    return fail(cannot_express("this order type", "Coinbase has no configuration for it"));
}

// Every page of a list: `first` is the query of the first page; each further
// page adds the cursor of the reply before it while that reply says it has a
// next page. `read(reply)` takes one page's rows.
template <class Read>
Result<void> each_page(CoinbaseClient& client, std::string_view path, const QueryBuilder& first, Read read) {
    std::string cursor;
    for (bool more = true; more;) {
        QueryBuilder query = first;
        if (!cursor.empty()) query.add("cursor", cursor);
        auto reply = client.signed_get(path, query.text());
        if (!reply) return fail(std::move(reply.error()));
        if (auto rows = read(*reply); !rows) return fail(std::move(rows.error()));
        const json::Value* has_next = reply->get("has_next");
        more = has_next != nullptr && has_next->as_bool().value_or(false);
        if (more) {
            auto next = string_field(*reply, "cursor");
            if (!next) return fail(std::move(next.error()));
            // A venue that hands back the same cursor would page forever.
            if (*next == cursor) return fail(deserialization(kRepeatedCursor));
            cursor = std::string(*next);
        }
    }
    return {};
}

}  // namespace

Result<Order> CoinbaseClient::place_order(const OrderRequest& request) {
    if (request.reduce_only) {
        return fail(cannot_express("reduce_only on a spot order",
                                   "Coinbase Advanced Trade is spot-only and holds no positions to reduce"));
    }
    if (auto checked = check_order_values(request); !checked) return fail(std::move(checked.error()));
    // A made-up id takes its number even when a later check refuses the order.
    std::string client_order_id =
        request.client_order_id ? *request.client_order_id : next_client_order_id();
    const std::string base_size = decimal_text(request.quantity);
    if (request.stp != SelfTradePrevention::None) {
        return fail(cannot_express("a per-order self-trade-prevention policy",
                                   "Coinbase sets self-trade prevention per portfolio"));
    }
    auto config = configuration(request, base_size);
    if (!config) return fail(std::move(config.error()));
    return create_order(request, std::move(client_order_id), std::move(*config));
}

Result<Order> CoinbaseClient::create_order(const OrderRequest& request, std::string client_order_id,
                                           json::Value configuration) {
    const json::Value body = json::object({
        {"client_order_id", client_order_id},
        {"order_configuration", std::move(configuration)},
        {"product_id", product_id(request.symbol)},
        {"side", request.side == Side::Buy ? "BUY" : "SELL"},
    });
    auto reply = signed_post(kOrdersPath, body.dump());
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* success = reply->get("success");
    if (success != nullptr && success->as_bool() == false) {
        const json::Value* error = reply->get("error_response");
        const std::string_view code = text_at(error, "error").value_or(kRejected);
        // The same short balance the venue's error replies report.
        if (code.find(kInsufficientCode) != std::string_view::npos) return fail(ExchangeError::insufficient_balance());
        return fail(ExchangeError::order_rejected(std::string(code), std::string(text_at(error, "message").value_or(""))));
    }
    const json::Value* placed = reply->get("success_response");
    const json::Value* id = placed != nullptr && placed->get("order_id") != nullptr ? placed->get("order_id")
                                                                                     : reply->get("order_id");
    if (id == nullptr || !id->is_string()) return fail(deserialization(kMissingOrderId));
    return placed_order(request, std::string(*id->as_str()), std::move(client_order_id));
}

Result<void> CoinbaseClient::cancel_order(const Symbol&, std::string_view order_id) {
    const json::Value body = json::object({{"order_ids", json::array({order_id})}});
    auto reply = signed_post(kCancelPath, body.dump());
    if (!reply) return fail(std::move(reply.error()));
    // The venue answers each id with its own outcome; only a success for
    // this one is a cancel.
    std::vector<const json::Value*> entries;
    if (const json::Value* results = reply->get("results"); results != nullptr && results->as_array() != nullptr) {
        for (const json::Value& entry : *results->as_array()) {
            if (text_at(&entry, "order_id") == order_id) entries.push_back(&entry);
        }
    }
    const std::string id(order_id);
    return batch_cancel_failure(std::span(&id, 1), std::span<const json::Value* const>(entries),
                                [&](const json::Value* entry) -> std::optional<ExchangeError> {
                                    const json::Value* success = entry->get("success");
                                    if (success != nullptr && success->as_bool() == true) return std::nullopt;
                                    const std::string_view reason = text_at(entry, "failure_reason").value_or("");
                                    if (reason == kUnknownOrderReason) {
                                        return ExchangeError::not_found(fmt::format(kNotFound, order_id));
                                    }
                                    return ExchangeError::order_rejected(std::string(reason), "");
                                });
}

Result<Order> CoinbaseClient::query_order(const Symbol& symbol, std::string_view order_id) {
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    // The id is a path segment: one that could change the path is refused.
    if (auto shaped = check_order_id(order_id); !shaped) return fail(std::move(shaped.error()));
    auto reply = signed_get(fmt::format("{}{}", kOrderPath, order_id), "");
    if (!reply) return fail(std::move(reply.error()));
    const json::Value* order = reply->get("order");
    if (order == nullptr) return fail(ExchangeError::not_found(fmt::format(kNotFound, order_id)));
    return parse_order(*order, symbol);
}

Result<std::vector<Order>> CoinbaseClient::open_orders(const std::optional<Symbol>& symbol) {
    QueryBuilder first;
    first.add("order_status", "OPEN");
    if (symbol) first.add("product_id", product_id(*symbol));
    std::vector<Order> out;
    auto paged = each_page(*this, kOrderListPath, first, [&](const json::Value& reply) {
        return append_rows(reply, "orders", kMissingOrders, out,
                           [&](const json::Value& row) { return order_row(row, symbol); });
    });
    if (!paged) return fail(std::move(paged.error()));
    return out;
}

Result<std::vector<Balance>> CoinbaseClient::balances() {
    QueryBuilder first;
    first.add("limit", kAccountPage);
    std::vector<Balance> out;
    auto paged = each_page(*this, kAccountsPath, first, [&](const json::Value& reply) {
        return append_rows(reply, "accounts", kMissingAccounts, out, balance_row);
    });
    if (!paged) return fail(std::move(paged.error()));
    return out;
}

}  // namespace tolvan::coinbase
