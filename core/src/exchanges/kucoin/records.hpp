// KuCoin replies decoded by key into typed records. Amounts are the venue's
// texts (positions and futures books excepted, which the venue sends as JSON
// numbers); consumers turn them into numbers. A defaulted field the venue did
// not send holds the empty text, 0 or false. Record names show in failure
// texts ("missing field `x`", "expected struct RawOrder"), so they are part
// of what users read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "exchanges/code_envelope.hpp"
#include "json.hpp"

namespace tolvan::kucoin {

// The wrapper of every REST reply: "code" "200000" carries the payload in "data".
using Envelope = CodeEnvelope;

// The "data" of an order placement.
struct PlaceResult {
    std::string orderId;

    friend bool operator==(const PlaceResult&, const PlaceResult&) = default;

    static constexpr std::string_view json_name = "PlaceResult";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&PlaceResult::orderId>("orderId").or_default(),
    };
};

// One order (GET /api/v1/orders/{orderId} and the items of the open-orders
// page). Spot sends its sizes as texts; futures sends contract counts as JSON
// integers (https://www.kucoin.com/docs/rest/futures-trading/orders/get-order-details-by-orderid-clientoid),
// read there as their exact texts.
template <class Amount>
struct RawOrderOf {
    std::string id;
    std::string clientOid;
    std::string symbol;
    std::string side;
    std::string type;
    Amount size;
    Amount dealSize;
    std::string price;
    bool isActive = false;
    bool cancelExist = false;

    friend bool operator==(const RawOrderOf&, const RawOrderOf&) = default;

    static constexpr std::string_view json_name = "RawOrder";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawOrderOf::id>("id"),
        json::field<&RawOrderOf::clientOid>("clientOid").or_default(),
        json::field<&RawOrderOf::symbol>("symbol").or_default(),
        json::field<&RawOrderOf::side>("side"),
        json::field<&RawOrderOf::type>("type"),
        json::field<&RawOrderOf::size>("size"),
        json::field<&RawOrderOf::dealSize>("dealSize").or_default(),
        json::field<&RawOrderOf::price>("price").or_default(),
        json::field<&RawOrderOf::isActive>("isActive").or_default(),
        json::field<&RawOrderOf::cancelExist>("cancelExist").or_default(),
    };
};
using RawOrder = RawOrderOf<std::string>;
using RawFuturesOrder = RawOrderOf<json::NumberText>;

// The open-orders page; its paging keys are not read.
template <class Order>
struct OrderPageOf {
    std::vector<Order> items;

    friend bool operator==(const OrderPageOf&, const OrderPageOf&) = default;

    static constexpr std::string_view json_name = "OrderPage";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&OrderPageOf::items>("items"),
    };
};
using OrderPage = OrderPageOf<RawOrder>;
using FuturesOrderPage = OrderPageOf<RawFuturesOrder>;

// One account of GET /api/v1/accounts.
struct RawAccount {
    std::string currency;
    std::string available;
    std::string holds;

    friend bool operator==(const RawAccount&, const RawAccount&) = default;

    static constexpr std::string_view json_name = "RawAccount";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawAccount::currency>("currency"),
        json::field<&RawAccount::available>("available").or_default(),
        json::field<&RawAccount::holds>("holds").or_default(),
    };
};

// GET /api/v1/market/stats (spot): 24-hour statistics, time in milliseconds.
struct RawStats {
    std::int64_t time = 0;
    std::string last;
    std::string buy;
    std::string sell;
    std::string vol;

    friend bool operator==(const RawStats&, const RawStats&) = default;

    static constexpr std::string_view json_name = "RawStats";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawStats::time>("time").or_default(),
        json::field<&RawStats::last>("last"),
        json::field<&RawStats::buy>("buy"),
        json::field<&RawStats::sell>("sell"),
        json::field<&RawStats::vol>("vol"),
    };
};

// A spot book level: price text, then quantity text.
using Level = std::pair<std::string, std::string>;

// GET /api/v1/market/orderbook/level2_20 (spot), time in milliseconds.
struct RawDepth {
    std::int64_t time = 0;
    std::string sequence;
    std::vector<Level> bids;
    std::vector<Level> asks;

    friend bool operator==(const RawDepth&, const RawDepth&) = default;

    static constexpr std::string_view json_name = "RawDepth";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawDepth::time>("time").or_default(),
        json::field<&RawDepth::sequence>("sequence").or_default(),
        json::field<&RawDepth::bids>("bids"),
        json::field<&RawDepth::asks>("asks"),
    };
};

// One order's verdict in a batch placement reply. The venue names the id
// "id" and sends "failMsg": null for a placed order
// (https://www.kucoin.com/docs/rest/spot-trading/orders/place-multiple-orders).
struct MultiResult {
    std::string orderId;
    std::string status;
    std::optional<std::string> failMsg;

    friend bool operator==(const MultiResult&, const MultiResult&) = default;

    static constexpr std::string_view json_name = "MultiResult";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&MultiResult::orderId>("orderId").alias("id").or_default(),
        json::field<&MultiResult::status>("status").or_default(),
        json::field<&MultiResult::failMsg>("failMsg").or_default(),
    };
};

// The "data" of a batch placement: one result per order, in request order.
struct MultiBatch {
    std::vector<MultiResult> data;

    friend bool operator==(const MultiBatch&, const MultiBatch&) = default;

    static constexpr std::string_view json_name = "MultiBatch";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&MultiBatch::data>("data").or_default(),
    };
};

// One futures position; the venue sends its amounts as JSON numbers.
struct RawKuPosition {
    std::string symbol;
    double currentQty = 0;
    double avgEntryPrice = 0;
    double markPrice = 0;
    double realLeverage = 0;
    double unrealisedPnl = 0;
    bool crossMode = false;

    friend bool operator==(const RawKuPosition&, const RawKuPosition&) = default;

    static constexpr std::string_view json_name = "RawKuPosition";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawKuPosition::symbol>("symbol"),
        json::field<&RawKuPosition::currentQty>("currentQty"),
        json::field<&RawKuPosition::avgEntryPrice>("avgEntryPrice").or_default(),
        json::field<&RawKuPosition::markPrice>("markPrice").or_default(),
        json::field<&RawKuPosition::realLeverage>("realLeverage").or_default(),
        json::field<&RawKuPosition::unrealisedPnl>("unrealisedPnl").or_default(),
        json::field<&RawKuPosition::crossMode>("crossMode").or_default(),
    };
};

// One server offered for a stream, with the interval (milliseconds) at which
// it wants a ping, kept as sent: one that is not a whole number is not used.
struct BulletServer {
    std::string endpoint;
    json::Value pingInterval;

    friend bool operator==(const BulletServer&, const BulletServer&) = default;

    static constexpr std::string_view json_name = "BulletServer";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&BulletServer::endpoint>("endpoint"),
        json::field<&BulletServer::pingInterval>("pingInterval").or_default(),
    };
};

// POST /api/v1/bullet-public and /api/v1/bullet-private: the connection token
// and its servers.
struct BulletToken {
    std::string token;
    std::vector<BulletServer> instanceServers;

    friend bool operator==(const BulletToken&, const BulletToken&) = default;

    static constexpr std::string_view json_name = "BulletToken";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&BulletToken::token>("token"),
        json::field<&BulletToken::instanceServers>("instanceServers").or_default(),
    };
};

// GET /api/v1/account-overview (futures): the account of one settlement
// currency, its amounts JSON numbers
// (https://www.kucoin.com/docs/rest/account/basic-info/get-account-detail-futures).
struct RawFuturesAccount {
    std::string currency;
    json::NumberText availableBalance;
    json::NumberText frozenFunds;

    friend bool operator==(const RawFuturesAccount&, const RawFuturesAccount&) = default;

    static constexpr std::string_view json_name = "RawFuturesAccount";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawFuturesAccount::currency>("currency"),
        json::field<&RawFuturesAccount::availableBalance>("availableBalance").or_default(),
        json::field<&RawFuturesAccount::frozenFunds>("frozenFunds").or_default(),
    };
};

// GET /api/v1/ticker (futures): prices as texts, "ts" in nanoseconds.
struct RawFuturesTicker {
    std::string price;
    std::string bestBidPrice;
    std::string bestAskPrice;
    std::int64_t ts = 0;

    friend bool operator==(const RawFuturesTicker&, const RawFuturesTicker&) = default;

    static constexpr std::string_view json_name = "RawFuturesTicker";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawFuturesTicker::price>("price"),
        json::field<&RawFuturesTicker::bestBidPrice>("bestBidPrice"),
        json::field<&RawFuturesTicker::bestAskPrice>("bestAskPrice"),
        json::field<&RawFuturesTicker::ts>("ts").or_default(),
    };
};

// GET /api/v1/level2/depth20 (futures): levels of [price, contracts], either
// as JSON numbers or texts; "sequence" a number; "ts" in nanoseconds.
struct RawFuturesDepth {
    json::Value sequence;
    std::vector<std::vector<json::Value>> bids;
    std::vector<std::vector<json::Value>> asks;
    std::int64_t ts = 0;

    static constexpr std::string_view json_name = "RawFuturesDepth";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawFuturesDepth::sequence>("sequence").or_default(),
        json::field<&RawFuturesDepth::bids>("bids"),
        json::field<&RawFuturesDepth::asks>("asks"),
        json::field<&RawFuturesDepth::ts>("ts").or_default(),
    };
};

// A record from a reply's "data" value, which it consumes. A failure is
// Deserialization with the decoder's text.
template <class T>
Result<T> from_data(json::Value&& data) {
    return json::to_result(json::from_value<T>(std::move(data)));
}

}  // namespace tolvan::kucoin
