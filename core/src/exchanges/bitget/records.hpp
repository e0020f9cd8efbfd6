// Bitget replies and pushes decoded by key into typed records. Every field is
// the venue's text as sent; the operations that read a record parse its
// texts. A defaulted field the venue did not send holds the empty text or the
// empty list; null is never taken for absent. Record names show in failure
// texts ("missing field `x`", "expected struct RawOrder"), so users read them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "exchanges/code_envelope.hpp"
#include "json.hpp"

namespace tolvan::bitget {

// The wrapper of every REST reply: "code" "00000" carries the payload in "data".
using Envelope = CodeEnvelope;
// The head of the same wrapper, for judging a reply: the payload is skipped.
using EnvelopeHead = CodeEnvelopeHead;

// GET /api/v2/spot/market/orderbook and /api/v2/mix/market/merge-depth:
// levels of exactly two elements, price then size. The spot book sends them
// as texts; the futures book as JSON numbers ([26347.5, 0.25] on the
// merge-depth page), read as their shortest round-trip texts.
template <class Figure>
struct RawDepthOf {
    std::vector<std::pair<Figure, Figure>> bids;
    std::vector<std::pair<Figure, Figure>> asks;
    std::string ts;

    friend bool operator==(const RawDepthOf&, const RawDepthOf&) = default;

    static constexpr std::string_view json_name = "RawDepth";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawDepthOf::bids>("bids"),
        json::field<&RawDepthOf::asks>("asks"),
        json::field<&RawDepthOf::ts>("ts").or_default(),
    };
};
using RawDepth = RawDepthOf<std::string>;
using RawMixDepth = RawDepthOf<json::NumberText>;

// One element of the ticker replies (spot tickers, futures ticker).
struct RawTicker {
    std::string lastPr;
    std::string bidPr;
    std::string askPr;
    std::string baseVolume;
    std::string ts;

    friend bool operator==(const RawTicker&, const RawTicker&) = default;

    static constexpr std::string_view json_name = "RawTicker";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawTicker::lastPr>("lastPr"),
        json::field<&RawTicker::bidPr>("bidPr"),
        json::field<&RawTicker::askPr>("askPr"),
        json::field<&RawTicker::baseVolume>("baseVolume"),
        json::field<&RawTicker::ts>("ts").or_default(),
    };
};

// The reply of a placement: both ids, either possibly absent.
struct PlaceResult {
    std::string orderId;
    std::string clientOid;

    friend bool operator==(const PlaceResult&, const PlaceResult&) = default;

    static constexpr std::string_view json_name = "PlaceResult";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&PlaceResult::orderId>("orderId").or_default(),
        json::field<&PlaceResult::clientOid>("clientOid").or_default(),
    };
};

// One order as the venue reports it: order detail and open-order lists of
// both markets, and the private order pushes. The pushes name the market
// "instId", the futures pushes spell the client id "clientOId", and some
// lists give the status as "state". The spot unfilled-orders list has no
// "price": its "priceAvg" is the order price and "basePrice" the fill price.
// The pushes carry the order's filled total as "accBaseVolume" beside the
// last fill's "baseVolume".
struct RawOrder {
    std::string symbol;
    std::string orderId;
    std::string clientOid;
    std::string side;
    std::string orderType;
    std::string status;
    std::string size;
    std::string baseVolume;
    std::string price;
    std::string priceAvg;
    std::string basePrice;
    std::string accBaseVolume;

    friend bool operator==(const RawOrder&, const RawOrder&) = default;

    static constexpr std::string_view json_name = "RawOrder";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawOrder::symbol>("symbol").alias("instId").or_default(),
        json::field<&RawOrder::orderId>("orderId"),
        json::field<&RawOrder::clientOid>("clientOid").alias("clientOId").or_default(),
        json::field<&RawOrder::side>("side"),
        json::field<&RawOrder::orderType>("orderType"),
        json::field<&RawOrder::status>("status").alias("state"),
        json::field<&RawOrder::size>("size"),
        json::field<&RawOrder::baseVolume>("baseVolume").or_default(),
        json::field<&RawOrder::price>("price").or_default(),
        json::field<&RawOrder::priceAvg>("priceAvg").or_default(),
        json::field<&RawOrder::basePrice>("basePrice").or_default(),
        json::field<&RawOrder::accBaseVolume>("accBaseVolume").or_default(),
    };
};

// GET /api/v2/mix/order/orders-pending: the open orders under "entrustedList".
struct RawMixPending {
    std::vector<RawOrder> entrustedList;

    friend bool operator==(const RawMixPending&, const RawMixPending&) = default;

    static constexpr std::string_view json_name = "RawMixPending";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawMixPending::entrustedList>("entrustedList").or_default(),
    };
};

// One coin of the spot assets and of the account pushes; the futures
// account push names the coin "marginCoin".
struct RawAsset {
    std::string coin;
    std::string available;
    std::string frozen;

    friend bool operator==(const RawAsset&, const RawAsset&) = default;

    static constexpr std::string_view json_name = "RawAsset";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawAsset::coin>("coin").alias("marginCoin"),
        json::field<&RawAsset::available>("available").or_default(),
        json::field<&RawAsset::frozen>("frozen").or_default(),
    };
};

// One margin coin of the futures accounts.
struct RawMixAccount {
    std::string marginCoin;
    std::string available;
    std::string locked;

    friend bool operator==(const RawMixAccount&, const RawMixAccount&) = default;

    static constexpr std::string_view json_name = "RawMixAccount";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawMixAccount::marginCoin>("marginCoin"),
        json::field<&RawMixAccount::available>("available").or_default(),
        json::field<&RawMixAccount::locked>("locked").or_default(),
    };
};

// One futures position.
struct RawBitgetPosition {
    std::string symbol;
    std::string holdSide;
    std::string total;
    std::string openPriceAvg;
    std::string markPrice;
    std::string leverage;
    std::string unrealizedPL;
    std::string marginMode;

    friend bool operator==(const RawBitgetPosition&, const RawBitgetPosition&) = default;

    static constexpr std::string_view json_name = "RawBitgetPosition";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawBitgetPosition::symbol>("symbol"),
        json::field<&RawBitgetPosition::holdSide>("holdSide"),
        json::field<&RawBitgetPosition::total>("total"),
        json::field<&RawBitgetPosition::openPriceAvg>("openPriceAvg").or_default(),
        json::field<&RawBitgetPosition::markPrice>("markPrice").or_default(),
        json::field<&RawBitgetPosition::leverage>("leverage"),
        json::field<&RawBitgetPosition::unrealizedPL>("unrealizedPL").or_default(),
        json::field<&RawBitgetPosition::marginMode>("marginMode").or_default(),
    };
};

// One placed leg of a batch.
struct BatchSuccess {
    std::string orderId;
    std::string clientOid;

    friend bool operator==(const BatchSuccess&, const BatchSuccess&) = default;

    static constexpr std::string_view json_name = "BatchSuccess";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&BatchSuccess::orderId>("orderId").or_default(),
        json::field<&BatchSuccess::clientOid>("clientOid").or_default(),
    };
};

// One refused leg of a batch (placement or cancel).
struct BatchFailure {
    std::string clientOid;
    std::string errorMsg;
    std::string orderId;
    std::string errorCode;

    friend bool operator==(const BatchFailure&, const BatchFailure&) = default;

    static constexpr std::string_view json_name = "BatchFailure";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&BatchFailure::clientOid>("clientOid").or_default(),
        json::field<&BatchFailure::errorMsg>("errorMsg").or_default(),
        json::field<&BatchFailure::orderId>("orderId").or_default(),
        json::field<&BatchFailure::errorCode>("errorCode").or_default(),
    };
};

// The reply of a batch placement or cancel.
struct BatchOrdersResult {
    std::vector<BatchSuccess> successList;
    std::vector<BatchFailure> failureList;

    friend bool operator==(const BatchOrdersResult&, const BatchOrdersResult&) = default;

    static constexpr std::string_view json_name = "BatchOrdersResult";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&BatchOrdersResult::successList>("successList").or_default(),
        json::field<&BatchOrdersResult::failureList>("failureList").or_default(),
    };
};

// A reply's "data" value as a record or a list of records; the value is
// consumed. A failure is Deserialization with the decoder's text.
template <class T>
Result<T> from_data(json::Value&& data) {
    return json::to_result(json::from_value<T>(std::move(data)));
}

}  // namespace tolvan::bitget
