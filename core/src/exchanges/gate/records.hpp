// Gate reply bodies decoded by key into typed records, spot and USDT futures.
// Prices, amounts, balances and leverage stay as Gate's texts; contract sizes,
// ids and candle times are Gate's JSON integers. Consumers turn them into the
// model's values. Record names show in failure texts ("missing field `x`",
// "expected struct RawOrder"), so they are part of what users read.
//
// Replies are decoded from the parsed dynamic value: its members come in
// ascending key order, so of several faulty members the first by name decides,
// and of a key repeated in the text only the last occurrence is read. Each
// record also reads the array form of its fields, in declaration order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "json.hpp"

namespace tolvan::gate {

// A spot book level as sent: [price text, quantity text].
using Level = std::pair<std::string, std::string>;

// ---- Spot ------------------------------------------------------------------------

// Spot order book (GET /api/v4/spot/order_book); `update` is Gate's update
// time in milliseconds.
struct RawDepth {
    std::uint64_t update = 0;
    std::vector<Level> bids;
    std::vector<Level> asks;

    friend bool operator==(const RawDepth&, const RawDepth&) = default;

    static constexpr std::string_view json_name = "RawDepth";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawDepth::update>("update").or_default(),
        json::field<&RawDepth::bids>("bids"),
        json::field<&RawDepth::asks>("asks"),
    };
};

// One spot order: REST replies, batch legs, stream updates and WebSocket
// order results alike. An empty defaulted text means Gate did not send it.
struct RawOrder {
    std::string id;
    std::string text;
    std::string side;
    std::string type;
    std::string status;
    std::string amount;
    std::string filled_amount;
    std::string left;
    std::string price;
    std::string avg_deal_price;

    friend bool operator==(const RawOrder&, const RawOrder&) = default;

    static constexpr std::string_view json_name = "RawOrder";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawOrder::id>("id"),
        json::field<&RawOrder::text>("text").or_default(),
        json::field<&RawOrder::side>("side"),
        json::field<&RawOrder::type>("type"),
        json::field<&RawOrder::status>("status"),
        json::field<&RawOrder::amount>("amount"),
        json::field<&RawOrder::filled_amount>("filled_amount").or_default(),
        json::field<&RawOrder::left>("left").or_default(),
        json::field<&RawOrder::price>("price").or_default(),
        json::field<&RawOrder::avg_deal_price>("avg_deal_price").or_default(),
    };
};

// One spot balance line (GET /api/v4/spot/accounts is a list of them).
// The shape, a required asset code and two defaulted amounts named
// "RawAccount", is the record decoder's own: another venue's account line of
// the same shape (KuCoin's currency, available, holds) reads its array form
// with the same texts by declaring its fields the same way.
struct RawAccount {
    std::string currency;
    std::string available;
    std::string locked;

    friend bool operator==(const RawAccount&, const RawAccount&) = default;

    static constexpr std::string_view json_name = "RawAccount";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawAccount::currency>("currency"),
        json::field<&RawAccount::available>("available").or_default(),
        json::field<&RawAccount::locked>("locked").or_default(),
    };
};

// One spot ticker (GET /api/v4/spot/tickers is a list of them).
struct RawTicker {
    std::string last;
    std::string highest_bid;
    std::string lowest_ask;
    std::string base_volume;

    friend bool operator==(const RawTicker&, const RawTicker&) = default;

    static constexpr std::string_view json_name = "RawTicker";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawTicker::last>("last"),
        json::field<&RawTicker::highest_bid>("highest_bid"),
        json::field<&RawTicker::lowest_ask>("lowest_ask"),
        json::field<&RawTicker::base_volume>("base_volume"),
    };
};

// The body of a refused request. Read straight from the text, so a key met
// twice fails ("duplicate field `label`") instead of the last one winning.
struct GateError {
    std::string label;
    std::string message;

    friend bool operator==(const GateError&, const GateError&) = default;

    static constexpr std::string_view json_name = "GateError";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&GateError::label>("label").or_default(),
        json::field<&GateError::message>("message").or_default(),
    };
};

// ---- USDT futures --------------------------------------------------------------

// One futures ticker (GET /api/v4/futures/usdt/tickers is a list of them).
struct RawFuturesTicker {
    std::string last;
    std::string volume_24h_base;

    friend bool operator==(const RawFuturesTicker&, const RawFuturesTicker&) = default;

    static constexpr std::string_view json_name = "RawFuturesTicker";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawFuturesTicker::last>("last"),
        json::field<&RawFuturesTicker::volume_24h_base>("volume_24h_base").or_default(),
    };
};

// One futures candle; `t` as Gate sends it (seconds).
struct RawFuturesCandle {
    std::int64_t t = 0;
    std::string o;
    std::string h;
    std::string l;
    std::string c;
    double v = 0.0;

    friend bool operator==(const RawFuturesCandle&, const RawFuturesCandle&) = default;

    static constexpr std::string_view json_name = "RawFuturesCandle";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawFuturesCandle::t>("t"),
        json::field<&RawFuturesCandle::o>("o"),
        json::field<&RawFuturesCandle::h>("h"),
        json::field<&RawFuturesCandle::l>("l"),
        json::field<&RawFuturesCandle::c>("c"),
        json::field<&RawFuturesCandle::v>("v").or_default(),
    };
};

// One futures book level: price text, size in contracts.
struct RawFuturesLevel {
    std::string p;
    std::int64_t s = 0;

    friend bool operator==(const RawFuturesLevel&, const RawFuturesLevel&) = default;

    static constexpr std::string_view json_name = "RawFuturesLevel";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawFuturesLevel::p>("p"),
        json::field<&RawFuturesLevel::s>("s"),
    };
};

// Futures order book (GET /api/v4/futures/usdt/order_book).
struct RawFuturesDepth {
    std::uint64_t id = 0;
    std::vector<RawFuturesLevel> bids;
    std::vector<RawFuturesLevel> asks;

    friend bool operator==(const RawFuturesDepth&, const RawFuturesDepth&) = default;

    static constexpr std::string_view json_name = "RawFuturesDepth";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawFuturesDepth::id>("id").or_default(),
        json::field<&RawFuturesDepth::bids>("bids"),
        json::field<&RawFuturesDepth::asks>("asks"),
    };
};

// One futures order; `size` and `left` are contracts, negative for a sell.
struct RawFuturesOrder {
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::int64_t left = 0;
    std::string price;
    std::string fill_price;
    std::string status;
    std::string finish_as;
    std::string text;

    friend bool operator==(const RawFuturesOrder&, const RawFuturesOrder&) = default;

    static constexpr std::string_view json_name = "RawFuturesOrder";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawFuturesOrder::id>("id"),
        json::field<&RawFuturesOrder::size>("size"),
        json::field<&RawFuturesOrder::left>("left").or_default(),
        json::field<&RawFuturesOrder::price>("price").or_default(),
        json::field<&RawFuturesOrder::fill_price>("fill_price").or_default(),
        json::field<&RawFuturesOrder::status>("status"),
        json::field<&RawFuturesOrder::finish_as>("finish_as").or_default(),
        json::field<&RawFuturesOrder::text>("text").or_default(),
    };
};

// The futures account (GET /api/v4/futures/usdt/accounts: one object).
struct RawFuturesAccount {
    std::string currency = "USDT";
    std::string total;
    std::string available;

    friend bool operator==(const RawFuturesAccount&, const RawFuturesAccount&) = default;

    static constexpr std::string_view json_name = "RawFuturesAccount";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawFuturesAccount::currency>("currency").or_default(),
        json::field<&RawFuturesAccount::total>("total").or_default(),
        json::field<&RawFuturesAccount::available>("available").or_default(),
    };
};

// One futures position (GET /api/v4/futures/usdt/positions is a list of
// them); `size` in contracts, negative for a short; `leverage` "0" in cross.
struct RawFuturesPosition {
    std::string contract;
    std::int64_t size = 0;
    std::string leverage;
    std::string cross_leverage_limit;
    std::string entry_price;
    std::string mark_price;
    std::string unrealised_pnl;

    friend bool operator==(const RawFuturesPosition&, const RawFuturesPosition&) = default;

    static constexpr std::string_view json_name = "RawFuturesPosition";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawFuturesPosition::contract>("contract"),
        json::field<&RawFuturesPosition::size>("size"),
        json::field<&RawFuturesPosition::leverage>("leverage").or_default(),
        json::field<&RawFuturesPosition::cross_leverage_limit>("cross_leverage_limit").or_default(),
        json::field<&RawFuturesPosition::entry_price>("entry_price").or_default(),
        json::field<&RawFuturesPosition::mark_price>("mark_price").or_default(),
        json::field<&RawFuturesPosition::unrealised_pnl>("unrealised_pnl").or_default(),
    };
};

// ---- Decoding ----------------------------------------------------------------------

// A record from a parsed reply or a part of one, which it consumes; a failure
// is Deserialization with the decoder's text (no position).
template <json::Record R>
Result<R> decode(json::Value&& value) {
    return json::to_result(json::from_value<R>(std::move(value)));
}

// A JSON array of records, whole or not at all ("a sequence" expected).
template <json::Record R>
Result<std::vector<R>> decode_list(json::Value&& value) {
    return json::to_result(json::list_from_value<R>(std::move(value)));
}

// The elements of a reply that must be a JSON array, left as values (lists
// whose elements are read one by one, each with its own outcome).
inline Result<std::vector<json::Value>> decode_entries(json::Value&& value) {
    return json::to_result(json::from_value<std::vector<json::Value>>(std::move(value)));
}

// The error body of a refused request, read from its text (position included).
Result<GateError> decode_error_body(std::string_view body);

}  // namespace tolvan::gate
