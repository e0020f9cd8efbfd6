// Bybit v5 reply bodies decoded by key into typed records. Prices, quantities
// and amounts stay as the venue's texts; consumers turn them into decimals.
// Record names show in failure texts ("missing field `x`", "expected struct
// RawOrder"), so they are part of what users read.
//
// Every REST reply is one envelope; its "result" is parsed once and the record
// an operation needs is taken from that value (from_record), so failures
// there name no position.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "json.hpp"

namespace tolvan::bybit {

// A book level as sent: [price text, quantity text].
using Level = std::pair<std::string, std::string>;

// The wrapper of every REST reply. retExtInfo is read only where the venue
// puts per-leg outcomes there (batch place and batch cancel).
struct Envelope {
    std::int64_t retCode = 0;
    std::string retMsg;
    json::Value result;
    json::Value retExtInfo;

    static constexpr std::string_view json_name = "Envelope";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&Envelope::retCode>("retCode"),
        json::field<&Envelope::retMsg>("retMsg").or_default(),
        json::field<&Envelope::result>("result").or_default(),
        json::field<&Envelope::retExtInfo>("retExtInfo").or_default(),
    };
};

// One market of GET /v5/market/tickers (spot and linear alike).
struct RawTicker {
    std::string lastPrice;
    std::string bid1Price;
    std::string ask1Price;
    std::string volume24h;

    friend bool operator==(const RawTicker&, const RawTicker&) = default;

    static constexpr std::string_view json_name = "RawTicker";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawTicker::lastPrice>("lastPrice"),
        json::field<&RawTicker::bid1Price>("bid1Price"),
        json::field<&RawTicker::ask1Price>("ask1Price"),
        json::field<&RawTicker::volume24h>("volume24h"),
    };
};

struct TickerList {
    std::vector<RawTicker> list;

    static constexpr std::string_view json_name = "TickerList";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&TickerList::list>("list"),
    };
};

// GET /v5/market/kline: rows of texts, newest first; their length is checked
// where they are read.
struct KlineList {
    std::vector<std::vector<std::string>> list;

    static constexpr std::string_view json_name = "KlineList";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&KlineList::list>("list"),
    };
};

// GET /v5/market/orderbook.
struct RawDepth {
    std::uint64_t u = 0;
    std::int64_t ts = 0;
    std::vector<Level> b;
    std::vector<Level> a;

    friend bool operator==(const RawDepth&, const RawDepth&) = default;

    static constexpr std::string_view json_name = "RawDepth";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawDepth::u>("u"),
        json::field<&RawDepth::ts>("ts").or_default(),
        json::field<&RawDepth::b>("b"),
        json::field<&RawDepth::a>("a"),
    };
};

// POST /v5/order/create (and each entry of a batch placement).
struct CreateResult {
    std::string orderId;
    std::string orderLinkId;

    friend bool operator==(const CreateResult&, const CreateResult&) = default;

    static constexpr std::string_view json_name = "CreateResult";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&CreateResult::orderId>("orderId"),
        json::field<&CreateResult::orderLinkId>("orderLinkId").or_default(),
    };
};

// One order of GET /v5/order/realtime (and of the private order stream). An
// empty text in a defaulted field means the venue did not send it.
struct RawOrder {
    std::string symbol;
    std::string orderId;
    std::string orderLinkId;
    std::string side;
    std::string orderType;
    std::string orderStatus;
    std::string qty;
    std::string cumExecQty;
    std::string price;
    std::string avgPrice;

    friend bool operator==(const RawOrder&, const RawOrder&) = default;

    static constexpr std::string_view json_name = "RawOrder";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawOrder::symbol>("symbol").or_default(),
        json::field<&RawOrder::orderId>("orderId"),
        json::field<&RawOrder::orderLinkId>("orderLinkId").or_default(),
        json::field<&RawOrder::side>("side"),
        json::field<&RawOrder::orderType>("orderType"),
        json::field<&RawOrder::orderStatus>("orderStatus"),
        json::field<&RawOrder::qty>("qty"),
        json::field<&RawOrder::cumExecQty>("cumExecQty").or_default(),
        json::field<&RawOrder::price>("price").or_default(),
        json::field<&RawOrder::avgPrice>("avgPrice").or_default(),
    };
};

struct OrderList {
    std::vector<RawOrder> list;

    static constexpr std::string_view json_name = "OrderList";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&OrderList::list>("list"),
    };
};

// One asset of the unified wallet. availableToWithdraw is kept for the
// record's shape but no longer read: the venue deprecated it for unified
// accounts, whose free amount is walletBalance less locked.
struct CoinBalance {
    std::string coin;
    std::string availableToWithdraw;
    std::string locked;
    std::string walletBalance;

    friend bool operator==(const CoinBalance&, const CoinBalance&) = default;

    static constexpr std::string_view json_name = "CoinBalance";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&CoinBalance::coin>("coin"),
        json::field<&CoinBalance::availableToWithdraw>("availableToWithdraw").or_default(),
        json::field<&CoinBalance::locked>("locked").or_default(),
        json::field<&CoinBalance::walletBalance>("walletBalance").or_default(),
    };
};

struct WalletAccount {
    std::vector<CoinBalance> coin;

    friend bool operator==(const WalletAccount&, const WalletAccount&) = default;

    static constexpr std::string_view json_name = "WalletAccount";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&WalletAccount::coin>("coin"),
    };
};

// GET /v5/account/wallet-balance.
struct WalletBalance {
    std::vector<WalletAccount> list;

    static constexpr std::string_view json_name = "WalletBalance";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&WalletBalance::list>("list"),
    };
};

// POST /v5/order/create-batch: one entry per leg; a refused leg has an empty
// orderId.
struct BatchCreateResult {
    std::vector<CreateResult> list;

    static constexpr std::string_view json_name = "BatchCreateResult";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&BatchCreateResult::list>("list"),
    };
};

// The outcome of one leg of a batch, from retExtInfo.list.
struct LegOutcome {
    std::int64_t code = 0;
    std::string msg;

    friend bool operator==(const LegOutcome&, const LegOutcome&) = default;

    static constexpr std::string_view json_name = "LegOutcome";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&LegOutcome::code>("code"),
        json::field<&LegOutcome::msg>("msg").or_default(),
    };
};

// retExtInfo of the batch endpoints; most replies carry {} there.
struct LegOutcomes {
    std::vector<LegOutcome> list;

    static constexpr std::string_view json_name = "LegOutcomes";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&LegOutcomes::list>("list").or_default(),
    };
};

// One position of GET /v5/position/list.
struct RawBybitPosition {
    std::string symbol;
    std::string side;
    std::string size;
    std::string avgPrice;
    std::string markPrice;
    std::string leverage;
    std::string unrealisedPnl;
    std::int64_t tradeMode = 0;

    friend bool operator==(const RawBybitPosition&, const RawBybitPosition&) = default;

    static constexpr std::string_view json_name = "RawBybitPosition";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&RawBybitPosition::symbol>("symbol"),
        json::field<&RawBybitPosition::side>("side"),
        json::field<&RawBybitPosition::size>("size"),
        json::field<&RawBybitPosition::avgPrice>("avgPrice"),
        json::field<&RawBybitPosition::markPrice>("markPrice"),
        json::field<&RawBybitPosition::leverage>("leverage"),
        json::field<&RawBybitPosition::unrealisedPnl>("unrealisedPnl"),
        json::field<&RawBybitPosition::tradeMode>("tradeMode").or_default(),
    };
};

// GET /v5/account/info: the account's margin mode, which every position
// follows ("tradeMode" of a position is deprecated, always 0).
struct AccountInfo {
    std::string marginMode;

    friend bool operator==(const AccountInfo&, const AccountInfo&) = default;

    static constexpr std::string_view json_name = "AccountInfo";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&AccountInfo::marginMode>("marginMode"),
    };
};

struct PositionList {
    std::vector<RawBybitPosition> list;

    static constexpr std::string_view json_name = "PositionList";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&PositionList::list>("list"),
    };
};

// A record from an already parsed value, which it consumes; a failure is
// Deserialization with the decoder's text (no position).
template <json::Record R>
Result<R> from_record(json::Value&& value) {
    return json::to_result(json::from_value<R>(std::move(value)));
}

}  // namespace tolvan::bybit
