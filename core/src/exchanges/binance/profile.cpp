#include "exchanges/binance/profile.hpp"

#include "exchanges/binance/orders.hpp"

namespace tolvan::binance {
namespace {

// Spot's conditional kinds: STOP_LOSS and TAKE_PROFIT trigger a market order,
// the *_LIMIT kinds a limit order; LIMIT_MAKER is a post-only limit.
constexpr std::pair<std::string_view, OrderType> kSpotOrderTypes[] = {
    {"MARKET", OrderType::Market},
    {"LIMIT", OrderType::Limit},
    {"LIMIT_MAKER", OrderType::Limit},
    {"STOP_LOSS", OrderType::StopMarket},
    {"TAKE_PROFIT", OrderType::StopMarket},
    {"STOP_LOSS_LIMIT", OrderType::StopLimit},
    {"TAKE_PROFIT_LIMIT", OrderType::StopLimit},
};

// Futures conditionals: the *_MARKET kinds trigger a market order, STOP and
// TAKE_PROFIT a limit order at their price. LIQUIDATION is the venue closing
// a position at market ("Event: Order Update").
constexpr std::pair<std::string_view, OrderType> kFuturesOrderTypes[] = {
    {"MARKET", OrderType::Market},
    {"LIQUIDATION", OrderType::Market},
    {"LIMIT", OrderType::Limit},
    {"STOP_MARKET", OrderType::StopMarket},
    {"TAKE_PROFIT_MARKET", OrderType::StopMarket},
    {"TRAILING_STOP_MARKET", OrderType::StopMarket},
    {"STOP", OrderType::StopLimit},
    {"TAKE_PROFIT", OrderType::StopLimit},
};

// Hosts from the venue's pages. Spot: General API Information, WebSocket
// Streams, WebSocket API and the Spot Testnet pages (only the live streams
// are served on port 9443; the testnet streams have a host of their own).
constexpr MarketProfile kSpot{
    .market = MarketKind::Spot,
    .live = {"https://api.binance.com", "wss://stream.binance.com:9443/ws", "wss://ws-api.binance.com:443/ws-api/v3",
             "", "", ""},
    .testnet = {"https://testnet.binance.vision", "wss://stream.testnet.binance.vision/ws",
                "wss://ws-api.testnet.binance.vision/ws-api/v3", "", "", ""},
    .ticker_path = "/api/v3/ticker/24hr",
    .book_ticker_path = "",
    .klines_path = "/api/v3/klines",
    .depth_path = "/api/v3/depth",
    .order_path = "/api/v3/order",
    .open_orders_path = "/api/v3/openOrders",
    .balances_path = "/api/v3/account",
    .read_balances = spot_balances,
    .batch_orders_path = "",
    .cancel_replace_path = "/api/v3/order/cancelReplace",
    .oco_path = "/api/v3/orderList/oco",
    .algo_order_path = "",
    .open_algo_orders_path = "",
    // The listen-key endpoints (/api/v3/userDataStream) are retired.
    .listen_key_path = "",
    .trade_channel = "trade",
    .book_ticker_channel = "",
    .stop_market_type = "STOP_LOSS",
    .stop_limit_type = "STOP_LOSS_LIMIT",
    .post_only = {"LIMIT_MAKER", std::nullopt},
    .post_only_tif_reason = "`LIMIT_MAKER` is Binance's post-only type and accepts no timeInForce",
    .holds_positions = false,
    // The default short acknowledgement of post-only and stop orders carries
    // no status.
    .order_response_type = "RESULT",
    .order_types = kSpotOrderTypes,
};

// USD-M futures: General Info and WebSocket API General Info; the testnet
// order API shares the testnet REST host.
constexpr MarketProfile kUsdM{
    .market = MarketKind::UsdMFutures,
    .live = {"https://fapi.binance.com", "wss://fstream.binance.com/ws", "wss://ws-fapi.binance.com/ws-fapi/v1",
             "wss://fstream.binance.com/market/ws", "wss://fstream.binance.com/public/ws",
             "wss://fstream.binance.com/private/ws"},
    .testnet = {"https://testnet.binancefuture.com", "wss://stream.binancefuture.com/ws",
                "wss://testnet.binancefuture.com/ws-fapi/v1", "", "", ""},
    .ticker_path = "/fapi/v1/ticker/24hr",
    // The USD-M 24-hour ticker carries no bid or ask.
    .book_ticker_path = "/fapi/v1/ticker/bookTicker",
    .klines_path = "/fapi/v1/klines",
    .depth_path = "/fapi/v1/depth",
    .order_path = "/fapi/v1/order",
    .open_orders_path = "/fapi/v1/openOrders",
    .balances_path = "/fapi/v2/balance",
    .read_balances = futures_balances,
    .batch_orders_path = "/fapi/v1/batchOrders",
    .cancel_replace_path = "",
    .oco_path = "",
    // Since 2025-12-09 the order endpoints refuse conditional types (-4120);
    // "New Algo Order", "Current All Algo Open Orders".
    .algo_order_path = "/fapi/v1/algoOrder",
    .open_algo_orders_path = "/fapi/v1/openAlgoOrders",
    .listen_key_path = "/fapi/v1/listenKey",
    // The USD-M market streams document aggregate trades only ("Aggregate
    // Trade Streams"), and their 24-hour ticker has no bid or ask ("Individual
    // Symbol Ticker Streams"; "Individual Symbol Book Ticker Streams").
    .trade_channel = "aggTrade",
    .book_ticker_channel = "bookTicker",
    .stop_market_type = "STOP_MARKET",
    .stop_limit_type = "STOP",
    .post_only = {"LIMIT", "GTX"},
    .post_only_tif_reason =
        "Binance futures express post-only as the GTX time-in-force, which takes the place of IOC and FOK",
    .holds_positions = true,
    .order_response_type = std::nullopt,
    .order_types = kFuturesOrderTypes,
};

}  // namespace

const MarketProfile& market_profile(MarketKind market) {
    return market == MarketKind::UsdMFutures ? kUsdM : kSpot;
}

}  // namespace tolvan::binance
