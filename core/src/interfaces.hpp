// The interfaces every backend implements: the paper and replay accounts and
// every venue client. Operations keep a fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "model.hpp"
#include "ticks.hpp"

namespace tolvan {

class MarketData {
public:
    virtual ~MarketData() = default;
    virtual Result<Ticker> ticker(const Symbol& symbol) = 0;
    virtual Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval,
                                               std::uint32_t limit) = 0;
    virtual Result<OrderBookSnapshot> order_book(const Symbol& symbol, std::uint32_t depth) = 0;
    virtual Result<void> subscribe_trades(const Symbol& symbol) = 0;
    virtual Result<void> subscribe_book(const Symbol& symbol) = 0;
    virtual Result<void> subscribe_ticker(const Symbol& symbol) = 0;
    // Everything that arrived since the previous call, in arrival order; never fails.
    virtual std::vector<Event> poll_events() = 0;
};

class Trading {
public:
    virtual ~Trading() = default;
    virtual Result<Order> place_order(const OrderRequest& request) = 0;
    virtual Result<void> cancel_order(const Symbol& symbol, std::string_view order_id) = 0;
    virtual Result<Order> query_order(const Symbol& symbol, std::string_view order_id) = 0;
    // Absent symbol: all markets.
    virtual Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) = 0;
    virtual Result<std::vector<Balance>> balances() = 0;
};

// MarketData is a virtual base: one venue client implements both
// ExchangeClient and UserDataClient with a single set of market-data operations.
class ExchangeClient : public virtual MarketData, public Trading {
public:
    // The backend's lowercase identifier: "paper", "replay", "binance", ...
    virtual std::string_view name() const = 0;
};

// MarketData plus the account's private stream.
class UserDataClient : public virtual MarketData {
public:
    virtual Result<void> subscribe_user_data() = 0;
    virtual Result<void> keepalive_user_data() = 0;
};

class DerivativesClient {
public:
    virtual ~DerivativesClient() = default;
    virtual Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) = 0;
    virtual Result<void> set_leverage(const Symbol& symbol, std::uint32_t leverage) = 0;
    virtual Result<void> set_margin_mode(const Symbol& symbol, MarginMode mode) = 0;
    // The reduce-only market order that flattens the position.
    virtual Result<Order> close_position(const Symbol& symbol) = 0;
};

class WsOrderClient {
public:
    virtual ~WsOrderClient() = default;
    virtual Result<Order> place_order_ws(const OrderRequest& request) = 0;
    virtual Result<void> cancel_order_ws(const Symbol& symbol, std::string_view order_id) = 0;
};

// One leg of a batch placement: the placed order or that leg's error.
using BatchLeg = Result<Order>;

class AdvancedOrderClient {
public:
    virtual ~AdvancedOrderClient() = default;
    // An absent price or quantity leaves that field as it is.
    virtual Result<Order> amend_order(const Symbol& symbol, std::string_view order_id,
                                      const std::optional<Decimal>& new_price,
                                      const std::optional<Decimal>& new_quantity) = 0;
    // One entry per request, in request order; the whole call fails only when
    // the batch as a whole fails.
    virtual Result<std::vector<BatchLeg>> place_batch(const std::vector<OrderRequest>& requests) = 0;
    virtual Result<void> cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) = 0;
    virtual Result<std::vector<Order>> place_oco(const OcoRequest& request) = 0;
};

}  // namespace tolvan
