// Binance reply bodies decoded by key into typed records. Prices, quantities
// and amounts stay as the venue's texts; consumers turn them into decimals.
// Record names show in failure texts ("missing field `x`", "expected struct
// RawOrder"), so they are part of what users read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "json.hpp"

namespace tolvan::binance {

// A book level as sent: [price text, quantity text].
using Level = std::pair<std::string, std::string>;

// Spot 24-hour ticker (GET /api/v3/ticker/24hr).
struct RawTicker {
    std::string lastPrice;
    std::string bidPrice;
    std::string askPrice;
    std::string volume;
    std::int64_t closeTime = 0;

    friend bool operator==(const RawTicker&, const RawTicker&) = default;

    static constexpr std::string_view json_name = "RawTicker";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawTicker::lastPrice>("lastPrice"),
        json::field<&RawTicker::bidPrice>("bidPrice"),
        json::field<&RawTicker::askPrice>("askPrice"),
        json::field<&RawTicker::volume>("volume"),
        json::field<&RawTicker::closeTime>("closeTime").or_default(),
    };
};

// The venue's error object, tried on every reply outside 2xx.
struct BinanceError {
    std::int64_t code = 0;
    std::string msg;

    friend bool operator==(const BinanceError&, const BinanceError&) = default;

    static constexpr std::string_view json_name = "BinanceError";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&BinanceError::code>("code"),
        json::field<&BinanceError::msg>("msg"),
    };
};

// One order as the venue reports it, spot and USD-M alike. An empty text in a
// defaulted field means the venue did not send it. The venue spells
// cummulativeQuoteQty with a double m.
struct RawOrder {
    std::string symbol;
    std::uint64_t orderId = 0;
    std::string clientOrderId;
    std::string side;
    std::string type;
    std::string status;
    std::string origQty;
    std::string executedQty;
    std::string cummulativeQuoteQty;
    std::string avgPrice;
    std::string price;

    friend bool operator==(const RawOrder&, const RawOrder&) = default;

    static constexpr std::string_view json_name = "RawOrder";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawOrder::symbol>("symbol").or_default(),
        json::field<&RawOrder::orderId>("orderId"),
        json::field<&RawOrder::clientOrderId>("clientOrderId").or_default(),
        json::field<&RawOrder::side>("side"),
        json::field<&RawOrder::type>("type"),
        json::field<&RawOrder::status>("status"),
        json::field<&RawOrder::origQty>("origQty"),
        json::field<&RawOrder::executedQty>("executedQty"),
        json::field<&RawOrder::cummulativeQuoteQty>("cummulativeQuoteQty").or_default(),
        json::field<&RawOrder::avgPrice>("avgPrice").or_default(),
        json::field<&RawOrder::price>("price"),
    };
};

// One USD-M conditional order of the algo-order service ("New Algo Order",
// "Query Algo Order", "Current All Algo Open Orders", "Cancel Algo Order").
// It carries no executed amounts: once triggered, actualOrderId names the
// order it became on the book, which has them. The venue writes that id as a
// string ("" before the trigger).
struct RawAlgoOrder {
    std::uint64_t algoId = 0;
    std::string clientAlgoId;
    std::string orderType;
    std::string symbol;
    std::string side;
    std::string quantity;
    std::string algoStatus;
    std::string price;
    json::NumberText actualOrderId;

    friend bool operator==(const RawAlgoOrder&, const RawAlgoOrder&) = default;

    static constexpr std::string_view json_name = "RawAlgoOrder";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawAlgoOrder::algoId>("algoId"),
        json::field<&RawAlgoOrder::clientAlgoId>("clientAlgoId").or_default(),
        json::field<&RawAlgoOrder::orderType>("orderType"),
        json::field<&RawAlgoOrder::symbol>("symbol").or_default(),
        json::field<&RawAlgoOrder::side>("side"),
        json::field<&RawAlgoOrder::quantity>("quantity"),
        json::field<&RawAlgoOrder::algoStatus>("algoStatus"),
        json::field<&RawAlgoOrder::price>("price").or_default(),
        json::field<&RawAlgoOrder::actualOrderId>("actualOrderId").or_default(),
    };
};

// The ids alone: the short acknowledgement of a new algo order, and one of
// the two replies to its cancel ("Cancel Algo Order": code "200", msg
// "success"; the other is the whole record).
struct RawAlgoIds {
    std::uint64_t algoId = 0;
    std::string clientAlgoId;

    friend bool operator==(const RawAlgoIds&, const RawAlgoIds&) = default;

    static constexpr std::string_view json_name = "RawAlgoIds";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawAlgoIds::algoId>("algoId"),
        json::field<&RawAlgoIds::clientAlgoId>("clientAlgoId").or_default(),
    };
};

// One asset of a spot account; occurs only inside RawAccount.
struct RawBalance {
    std::string asset;
    std::string free;
    std::string locked;

    friend bool operator==(const RawBalance&, const RawBalance&) = default;

    static constexpr std::string_view json_name = "RawBalance";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawBalance::asset>("asset"),
        json::field<&RawBalance::free>("free"),
        json::field<&RawBalance::locked>("locked"),
    };
};

// Spot account (GET /api/v3/account).
struct RawAccount {
    std::vector<RawBalance> balances;

    friend bool operator==(const RawAccount&, const RawAccount&) = default;

    static constexpr std::string_view json_name = "RawAccount";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawAccount::balances>("balances"),
    };
};

// USD-M 24-hour ticker (GET /fapi/v1/ticker/24hr); it carries no bid or ask.
struct RawFuturesTicker {
    std::string lastPrice;
    std::string volume;
    std::int64_t closeTime = 0;

    friend bool operator==(const RawFuturesTicker&, const RawFuturesTicker&) = default;

    static constexpr std::string_view json_name = "RawFuturesTicker";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawFuturesTicker::lastPrice>("lastPrice"),
        json::field<&RawFuturesTicker::volume>("volume"),
        json::field<&RawFuturesTicker::closeTime>("closeTime").or_default(),
    };
};

// USD-M best bid and ask (GET /fapi/v1/ticker/bookTicker).
struct RawBookTicker {
    std::string bidPrice;
    std::string askPrice;

    friend bool operator==(const RawBookTicker&, const RawBookTicker&) = default;

    static constexpr std::string_view json_name = "RawBookTicker";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawBookTicker::bidPrice>("bidPrice"),
        json::field<&RawBookTicker::askPrice>("askPrice"),
    };
};

// One asset of a USD-M account (GET /fapi/v2/balance is a list of them).
struct RawFuturesBalance {
    std::string asset;
    std::string balance;
    std::string availableBalance;

    friend bool operator==(const RawFuturesBalance&, const RawFuturesBalance&) = default;

    static constexpr std::string_view json_name = "RawFuturesBalance";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawFuturesBalance::asset>("asset"),
        json::field<&RawFuturesBalance::balance>("balance"),
        json::field<&RawFuturesBalance::availableBalance>("availableBalance"),
    };
};

// One USD-M position (GET /fapi/v2/positionRisk is a list of them); the
// leverage is a text like the amounts.
struct RawPosition {
    std::string symbol;
    std::string positionAmt;
    std::string entryPrice;
    std::string markPrice;
    std::string unRealizedProfit;
    std::string leverage;
    std::string marginType;

    friend bool operator==(const RawPosition&, const RawPosition&) = default;

    static constexpr std::string_view json_name = "RawPosition";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawPosition::symbol>("symbol"),
        json::field<&RawPosition::positionAmt>("positionAmt"),
        json::field<&RawPosition::entryPrice>("entryPrice"),
        json::field<&RawPosition::markPrice>("markPrice"),
        json::field<&RawPosition::unRealizedProfit>("unRealizedProfit"),
        json::field<&RawPosition::leverage>("leverage"),
        json::field<&RawPosition::marginType>("marginType"),
    };
};

// Order book (GET /api/v3/depth and /fapi/v1/depth); only USD-M sends T.
struct RawDepth {
    std::uint64_t lastUpdateId = 0;
    std::vector<Level> bids;
    std::vector<Level> asks;
    std::int64_t T = 0;

    friend bool operator==(const RawDepth&, const RawDepth&) = default;

    static constexpr std::string_view json_name = "RawDepth";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawDepth::lastUpdateId>("lastUpdateId"),
        json::field<&RawDepth::bids>("bids"),
        json::field<&RawDepth::asks>("asks"),
        json::field<&RawDepth::T>("T").or_default(),
    };
};

// A whole reply body as one record; a failure is Deserialization with the
// decoder's text (position included).
template <json::Record R>
Result<R> decode_record(std::string_view body) {
    return json::to_result(json::decode<R>(body));
}

// A reply body that is a JSON array of records, whole or not at all.
template <json::Record R>
Result<std::vector<R>> decode_record_list(std::string_view body) {
    return json::to_result(json::decode_list<R>(body));
}

// An order object met inside an already parsed reply (order API results,
// batch legs, cancel-replace and OCO reports); the value is consumed.
Result<RawOrder> raw_order_from_value(json::Value&& value);
Result<RawAlgoOrder> raw_algo_order_from_value(json::Value&& value);

}  // namespace tolvan::binance
