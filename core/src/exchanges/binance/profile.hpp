// What one Binance market is on the wire: spot or USD-M futures, with their
// endpoints, REST paths and order vocabulary. A client picks its profile once,
// in its constructor; operations read the profile instead of asking which
// market they serve.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "model.hpp"

namespace tolvan::binance {

// Where a market's servers are, live or testnet. Constants on purpose:
// nothing may point a client holding credentials at another host.
struct Endpoints {
    // REST origin: "https://" and the host.
    std::string_view rest_origin;
    // Base of the market and account streams (".../ws").
    std::string_view stream_base;
    // The WebSocket order API.
    std::string_view ws_api_url;
    // Where the venue serves its streams apart by kind (live USD-M: Binance's
    // "Important WebSocket Change Notice — Base URL Split & Migration"): the
    // market streams, the book streams, and the account stream, which then
    // takes the listen key and its events as query. Empty where stream_base
    // serves them all, the account stream as "{stream_base}/{listen key}".
    std::string_view market_streams;
    std::string_view book_streams;
    std::string_view account_streams;
};

// The venue's type text for a request and, where the type takes one, the
// time in force to send with it.
struct OrderKind {
    std::string_view type;
    std::optional<std::string_view> time_in_force;

    friend bool operator==(const OrderKind&, const OrderKind&) = default;
};

struct MarketProfile {
    // Spot or UsdMFutures: the market whose wire this is.
    MarketKind market;
    Endpoints live;
    Endpoints testnet;

    // ---- REST paths ------------------------------------------------------
    std::string_view ticker_path;
    // The book ticker that carries bid and ask where the 24-hour ticker does
    // not; empty where the 24-hour ticker carries them.
    std::string_view book_ticker_path;
    std::string_view klines_path;
    std::string_view depth_path;
    std::string_view order_path;
    std::string_view open_orders_path;
    std::string_view balances_path;
    // The account's balances from the balances reply.
    Result<std::vector<Balance>> (*read_balances)(std::string_view body);
    // Empty where a batch is a loop of single requests.
    std::string_view batch_orders_path;
    // Empty where an order is amended in place (PUT of the order path).
    std::string_view cancel_replace_path;
    // Empty where the market has no one-cancels-other order list.
    std::string_view oco_path;
    // The algo-order service that alone takes conditional (stop) orders, and
    // its list of open ones; empty where the order path takes them.
    std::string_view algo_order_path;
    std::string_view open_algo_orders_path;
    // The account stream's listen key; empty where the account's events are
    // subscribed on the WebSocket order API connection instead.
    std::string_view listen_key_path;

    // ---- Streams ----------------------------------------------------------------
    // The trade stream's channel ("<symbol>@{}").
    std::string_view trade_channel;
    // The book ticker channel subscribed beside every 24-hour ticker, whose
    // frames lack the best bid and ask; empty where they carry them.
    std::string_view book_ticker_channel;

    // ---- Order vocabulary ---------------------------------------------------
    std::string_view stop_market_type;
    std::string_view stop_limit_type;
    // How a post-only limit order is sent, and why it cannot take IOC or FOK.
    OrderKind post_only;
    std::string_view post_only_tif_reason;
    // Positions (and so reduce-only and hedge-mode position sides) exist.
    bool holds_positions;
    // The newOrderRespType asked for, where the default reply lacks a status.
    std::optional<std::string_view> order_response_type;
    // Every order type text the venue reports, read back.
    std::span<const std::pair<std::string_view, OrderType>> order_types;

    const Endpoints& endpoints(bool testnet_flag) const { return testnet_flag ? testnet : live; }
};

// USD-M futures for UsdMFutures; spot for every other kind (a client refuses
// the kinds it does not route before it sends anything).
const MarketProfile& market_profile(MarketKind market);

}  // namespace tolvan::binance
