// OKX replies decoded by key into typed records. Every field is the venue's
// text as sent (prices, sizes and codes alike); consumers turn texts into
// numbers. A defaulted field the venue did not send holds the empty text.
// Record names show in failure texts ("missing field `x`", "expected struct
// RawOrder"), so they are part of what users read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "exchanges/code_envelope.hpp"
#include "json.hpp"

namespace tolvan::okx {

// The wrapper of every REST reply: "code" "0" carries the payload in "data".
using Envelope = CodeEnvelope;
// The head of the same wrapper, for judging a reply: the payload is skipped.
using EnvelopeHead = CodeEnvelopeHead;

// GET /api/v5/market/ticker, one element of "data".
struct RawTicker {
    std::string last;
    std::string bidPx;
    std::string askPx;
    std::string vol24h;
    std::string ts;

    friend bool operator==(const RawTicker&, const RawTicker&) = default;

    static constexpr std::string_view json_name = "RawTicker";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawTicker::last>("last"),
        json::field<&RawTicker::bidPx>("bidPx"),
        json::field<&RawTicker::askPx>("askPx"),
        json::field<&RawTicker::vol24h>("vol24h"),
        json::field<&RawTicker::ts>("ts").or_default(),
    };
};

// GET /api/v5/market/books, one element of "data". A level is a list of
// texts of any length; what it must hold is the book reader's to check.
// "seqId", the book's place in the sequence its stream also numbers, is an
// integer, read leniently: absent or unreadable, it is none.
struct RawDepth {
    std::vector<std::vector<std::string>> bids;
    std::vector<std::vector<std::string>> asks;
    std::string ts;
    json::Lenient<std::uint64_t> seqId;

    // Lenient is compared as the optional it is.
    friend bool operator==(const RawDepth& a, const RawDepth& b) {
        using Id = std::optional<std::uint64_t>;
        return a.bids == b.bids && a.asks == b.asks && a.ts == b.ts &&
               static_cast<const Id&>(a.seqId) == static_cast<const Id&>(b.seqId);
    }

    static constexpr std::string_view json_name = "RawDepth";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawDepth::bids>("bids"),
        json::field<&RawDepth::asks>("asks"),
        json::field<&RawDepth::ts>("ts").or_default(),
        json::field<&RawDepth::seqId>("seqId").or_default(),
    };
};

// One currency of a balance's "details".
struct CoinDetail {
    std::string ccy;
    std::string availBal;
    std::string frozenBal;

    friend bool operator==(const CoinDetail&, const CoinDetail&) = default;

    static constexpr std::string_view json_name = "CoinDetail";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&CoinDetail::ccy>("ccy"),
        json::field<&CoinDetail::availBal>("availBal").or_default(),
        json::field<&CoinDetail::frozenBal>("frozenBal").or_default(),
    };
};

// GET /api/v5/account/balance, one element of "data" (and of an "account"
// push on the private stream).
struct RawBalance {
    std::vector<CoinDetail> details;

    friend bool operator==(const RawBalance&, const RawBalance&) = default;

    static constexpr std::string_view json_name = "RawBalance";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawBalance::details>("details"),
    };
};

// One leg of a placement, amendment, batch or cancel reply. All defaulted:
// an empty object is a leg of four empty texts.
struct PlaceResult {
    std::string ordId;
    std::string clOrdId;
    std::string sCode;
    std::string sMsg;

    friend bool operator==(const PlaceResult&, const PlaceResult&) = default;

    static constexpr std::string_view json_name = "PlaceResult";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&PlaceResult::ordId>("ordId").or_default(),
        json::field<&PlaceResult::clOrdId>("clOrdId").or_default(),
        json::field<&PlaceResult::sCode>("sCode").or_default(),
        json::field<&PlaceResult::sMsg>("sMsg").or_default(),
    };
};

// One order as the venue reports it (GET /api/v5/trade/order and
// orders-pending, and the private "orders" channel).
struct RawOrder {
    std::string instId;
    std::string ordId;
    std::string clOrdId;
    std::string side;
    std::string ordType;
    std::string state;
    std::string sz;
    std::string accFillSz;
    std::string px;
    std::string avgPx;

    friend bool operator==(const RawOrder&, const RawOrder&) = default;

    static constexpr std::string_view json_name = "RawOrder";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawOrder::instId>("instId").or_default(),
        json::field<&RawOrder::ordId>("ordId"),
        json::field<&RawOrder::clOrdId>("clOrdId").or_default(),
        json::field<&RawOrder::side>("side"),
        json::field<&RawOrder::ordType>("ordType"),
        json::field<&RawOrder::state>("state"),
        json::field<&RawOrder::sz>("sz"),
        json::field<&RawOrder::accFillSz>("accFillSz").or_default(),
        json::field<&RawOrder::px>("px").or_default(),
        json::field<&RawOrder::avgPx>("avgPx").or_default(),
    };
};

// One leg of an algo placement reply (POST /api/v5/trade/order-algo).
struct AlgoResult {
    std::string algoId;
    std::string sCode;
    std::string sMsg;

    friend bool operator==(const AlgoResult&, const AlgoResult&) = default;

    static constexpr std::string_view json_name = "AlgoResult";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&AlgoResult::algoId>("algoId").or_default(),
        json::field<&AlgoResult::sCode>("sCode").or_default(),
        json::field<&AlgoResult::sMsg>("sMsg").or_default(),
    };
};

// GET /api/v5/account/positions, one element of "data".
struct RawOkxPosition {
    std::string instId;
    std::string posSide;
    std::string pos;
    std::string avgPx;
    std::string markPx;
    std::string lever;
    std::string upl;
    std::string mgnMode;

    friend bool operator==(const RawOkxPosition&, const RawOkxPosition&) = default;

    static constexpr std::string_view json_name = "RawOkxPosition";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawOkxPosition::instId>("instId"),
        json::field<&RawOkxPosition::posSide>("posSide").or_default(),
        json::field<&RawOkxPosition::pos>("pos"),
        json::field<&RawOkxPosition::avgPx>("avgPx").or_default(),
        json::field<&RawOkxPosition::markPx>("markPx").or_default(),
        json::field<&RawOkxPosition::lever>("lever"),
        json::field<&RawOkxPosition::upl>("upl"),
        json::field<&RawOkxPosition::mgnMode>("mgnMode"),
    };
};

// The "data" value of a reply as a list of records, in array order; the
// value is consumed. A failure is Deserialization with the decoder's text.
template <class T>
Result<std::vector<T>> list_from_data(json::Value&& data) {
    return json::to_result(json::from_value<std::vector<T>>(std::move(data)));
}

// One element of a push's "data" array as a record.
template <json::Record R>
Result<R> record_from_value(json::Value&& value) {
    return json::to_result(json::from_value<R>(std::move(value)));
}

}  // namespace tolvan::okx
