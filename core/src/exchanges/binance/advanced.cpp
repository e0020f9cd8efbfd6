// Advanced orders: amend, batch place, batch cancel and the spot OCO pair.
// Spot amends through cancel-replace and has no batch endpoints (its batches
// are loops of single requests); USD-M amends in place and takes batches as
// a JSON list in one query parameter.
#include <fmt/format.h>

#include <charconv>

#include "exchanges/binance/client.hpp"
#include "exchanges/binance/orders.hpp"
#include "exchanges/binance/records.hpp"
#include "exchanges/helpers.hpp"
#include "exchanges/venue_texts.hpp"

namespace tolvan::binance {
namespace {


constexpr std::string_view kNoFuturesOco =
    "Binance USD-M futures has no OCO order-list; use separate take-profit / stop orders";
constexpr std::string_view kMissingNewOrder = "missing newOrderResponse";
constexpr std::string_view kMissingOrderReports = "missing orderReports";

// -2021 under STOP_ON_FAILURE: the cancel went through, the new order did not.
constexpr std::string_view kPartialCancelReplace = "-2021";
constexpr auto kOriginalCancelled =
    "the original order was cancelled, but the new order was refused ({} {}); the order is gone";

constexpr std::string_view kStopInBatch = "a stop order in a batch";
constexpr std::string_view kStopInBatchReason =
    "Binance takes conditional orders only on its algo-order endpoint, one at a time";
constexpr std::string_view kAmendStop = "amending a stop order";
constexpr std::string_view kAmendStopReason = "Binance's order modify endpoint takes limit orders only";

constexpr std::string_view kAmendTrigger = "amending a stop or take-profit order";
constexpr std::string_view kAmendTriggerReason =
    "cancel-replace would need the order's trigger price, which an amend does not carry";

// A whole reply body as a dynamic value; a failure is Deserialization with
// the reader's text.
Result<json::Value> parse_reply(std::string_view body) { return json::to_result(json::parse(body)); }

// A cancel-replace whose cancel succeeded and whose new order was refused
// ("Cancel an Existing Order and Send a New Order": -2021, its "data" naming
// each half's outcome). The caller must learn that the original is gone.
std::optional<ExchangeError> cancelled_but_not_replaced(const HttpResponse& reply) {
    if (reply.status >= 200 && reply.status <= 299) return std::nullopt;
    auto body = json::parse(reply.body);
    if (!body) return std::nullopt;
    const std::optional<std::int64_t> code = (*body)["code"].as_i64();
    if (!code || fmt::format("{}", *code) != kPartialCancelReplace) return std::nullopt;
    const json::Value& data = (*body)["data"];
    if (data["cancelResult"].as_str() != std::optional<std::string_view>("SUCCESS")) return std::nullopt;
    const json::Value& refusal = data["newOrderResponse"];
    const std::optional<std::int64_t> new_code = refusal["code"].as_i64();
    const std::string new_code_text = new_code ? fmt::format("{}", *new_code) : std::string();
    return ExchangeError::order_rejected(
        std::string(kPartialCancelReplace),
        fmt::format(kOriginalCancelled, new_code_text, refusal["msg"].as_str().value_or("")));
}

// The venue's error object standing in one leg's place in a batch reply: an
// integer "code" and its "msg".
std::optional<VenueRefusal> leg_refusal(const json::Value& element) {
    const json::Value* code = element.get("code");
    if (code == nullptr) return std::nullopt;
    const std::optional<std::int64_t> number = code->as_i64();
    if (!number) return std::nullopt;
    return VenueRefusal{fmt::format("{}", *number), std::string(element["msg"].as_str().value_or(""))};
}

// One element of a USD-M batch reply: the placed order, or its refusal.
BatchLeg batch_leg(json::Value& element) {
    if (std::optional<VenueRefusal> refused = leg_refusal(element)) {
        return fail(ExchangeError::order_rejected(std::move(refused->code), std::move(refused->message)));
    }
    auto raw = raw_order_from_value(std::move(element));
    if (!raw) return fail(std::move(raw.error()));
    return order_from_raw(*raw, parse_symbol(raw->symbol), MarketKind::UsdMFutures);
}

// The venue's order ids are numbers, and the batch cancel takes a list of
// numbers; text that is none goes as a string for the venue to refuse.
json::Value order_id_value(std::string_view id) {
    std::uint64_t number = 0;
    const char* end = id.data() + id.size();
    // from_chars takes digits only here: no sign, no white space.
    const auto [stop, ec] = std::from_chars(id.data(), end, number);
    if (ec == std::errc{} && stop == end) return json::Value(number);
    return json::Value(id);
}

// The legs of an OCO pair: the take-profit leg is a LIMIT_MAKER at `price`,
// the stop leg a STOP_LOSS at `stop_price` or, with a stop-limit price, a
// STOP_LOSS_LIMIT. A sell takes profit above the market and stops below; a
// buy the other way round.
void add_oco_legs(QueryBuilder& query, const OcoRequest& request) {
    auto add_take_profit = [&](std::string_view prefix) {
        query.add(fmt::format("{}Type", prefix), "LIMIT_MAKER");
        query.add(fmt::format("{}Price", prefix), decimal_text(request.price));
    };
    auto add_stop = [&](std::string_view prefix) {
        query.add(fmt::format("{}Type", prefix), request.stop_limit_price ? "STOP_LOSS_LIMIT" : "STOP_LOSS");
        if (request.stop_limit_price) {
            query.add(fmt::format("{}Price", prefix), decimal_text(*request.stop_limit_price));
        }
        query.add(fmt::format("{}StopPrice", prefix), decimal_text(request.stop_price));
        if (request.stop_limit_price) query.add(fmt::format("{}TimeInForce", prefix), "GTC");
    };
    if (request.side == Side::Sell) {
        add_take_profit("above");
        add_stop("below");
    } else {
        add_stop("above");
        add_take_profit("below");
    }
}

}  // namespace

Result<Order> BinanceClient::amend_order(const Symbol& symbol, std::string_view order_id,
                                         const std::optional<Decimal>& new_price,
                                         const std::optional<Decimal>& new_quantity) {
    auto current_body = fetch_order(symbol, order_id);
    if (!current_body) {
        // An id the order endpoint does not know may name a waiting stop
        // order of the algo-order service, which cannot be modified.
        if (may_name_algo_order(current_body.error()) && algo_order_request(HttpMethod::Get, order_id)) {
            return fail(unsupported_on_order_path(kVenue, kAmendStop, kAmendStopReason));
        }
        return fail(std::move(current_body.error()));
    }
    auto raw = decode_record<RawOrder>(*current_body);
    if (!raw) return fail(std::move(raw.error()));
    auto current = order_from_raw(*raw, symbol, profile_.market);
    if (!current) return fail(std::move(current.error()));

    const Decimal quantity = new_quantity ? *new_quantity : current->quantity;
    const std::optional<Decimal> price = new_price ? new_price : current->price;

    if (profile_.cancel_replace_path.empty()) {
        if (is_stop(current->order_type)) return fail(unsupported_on_order_path(kVenue, kAmendStop, kAmendStopReason));
        // Amended in place: the order keeps its own type and time in force.
        QueryBuilder query;
        query.add("symbol", symbol_text(symbol))
            .add("orderId", order_id)
            .add("side", side_text(current->side))
            .add("quantity", decimal_text(quantity));
        if (price) query.add("price", decimal_text(*price));
        auto body = signed_request(HttpMethod::Put, profile_.order_path, query.text());
        if (!body) return fail(std::move(body.error()));
        return order_reply_to_order(*body, symbol, profile_.market);
    }

    // Cancel-replace places a new order, so it must name the same kind as
    // the one it replaces: a post-only order stays LIMIT_MAKER. Trigger
    // orders would need their stop price, which is not at hand.
    const std::string_view type = raw->type;
    if (type != "MARKET" && type != "LIMIT" && type != "LIMIT_MAKER") {
        return fail(unsupported_on_order_path(kVenue, kAmendTrigger, kAmendTriggerReason));
    }
    QueryBuilder query;
    query.add("symbol", symbol_text(symbol))
        .add("cancelReplaceMode", "STOP_ON_FAILURE")
        .add("cancelOrderId", order_id)
        .add("side", side_text(current->side))
        .add("type", type)
        .add("quantity", decimal_text(quantity));
    if (price) {
        query.add("price", decimal_text(*price));
        if (type == "LIMIT") query.add("timeInForce", "GTC");
    }
    query.add("newOrderRespType", "RESULT");
    if (auto routed = check_routed(); !routed) return fail(std::move(routed.error()));
    auto sent = rest_.send_signed(
        {.method = HttpMethod::Post, .path = profile_.cancel_replace_path, .query = query.text()});
    if (!sent) return fail(std::move(sent.error()));
    if (auto gone = cancelled_but_not_replaced(*sent)) return fail(std::move(*gone));
    auto body = rest_.judge(std::move(*sent));
    if (!body) return fail(std::move(body.error()));
    auto reply = parse_reply(*body);
    if (!reply) return fail(std::move(reply.error()));
    // newOrderResult is only the word SUCCESS; the order is in newOrderResponse.
    json::Value* new_order = reply->get("newOrderResponse");
    if (!new_order) return fail(ExchangeError::deserialization(std::string(kMissingNewOrder)));
    auto placed = raw_order_from_value(std::move(*new_order));
    if (!placed) return fail(std::move(placed.error()));
    return order_from_raw(*placed, symbol, profile_.market);
}

Result<std::vector<BatchLeg>> BinanceClient::place_batch(const std::vector<OrderRequest>& requests) {
    if (profile_.batch_orders_path.empty()) {
        std::vector<BatchLeg> results;
        results.reserve(requests.size());
        for (const OrderRequest& request : requests) results.push_back(place_order(request));
        return results;
    }

    for (const OrderRequest& request : requests) {
        if (takes_as_algo(request)) return fail(unsupported_on_order_path(kVenue, kStopInBatch, kStopInBatchReason));
    }
    json::Array legs;
    legs.reserve(requests.size());
    for (const OrderRequest& request : requests) {
        // Amounts are the venue's to judge per leg; only flags that cannot be
        // expressed stop the whole batch before anything is sent.
        auto params = order_params(request, profile_.market, hedge_mode_);
        if (!params) return fail(std::move(params.error()));
        json::Object leg;
        for (auto& [name, value] : *params) leg.set(std::move(name), json::Value(std::move(value)));
        legs.emplace_back(std::move(leg));
    }
    const std::string batch = json::Value(std::move(legs)).dump();
    auto body = signed_request(HttpMethod::Post, profile_.batch_orders_path,
                               QueryBuilder().add("batchOrders", batch).text());
    if (!body) return fail(std::move(body.error()));
    auto elements = json::to_result(json::decode<std::vector<json::Value>>(*body));
    if (!elements) return fail(std::move(elements.error()));
    // Replies are in request order.
    return batch_legs(requests.size(), std::span(*elements), batch_leg);
}

Result<void> BinanceClient::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
    if (profile_.batch_orders_path.empty()) {
        // One request per id: the venue refusing one is a refused leg.
        for (const std::string& id : order_ids) {
            if (auto cancelled = cancel_one(symbol, id, ErrorMeaning::OrderRejected); !cancelled) return cancelled;
        }
        return {};
    }
    json::Array ids;
    ids.reserve(order_ids.size());
    for (const std::string& id : order_ids) ids.push_back(order_id_value(id));
    const std::string query = QueryBuilder()
                                  .add("symbol", symbol_text(symbol))
                                  .add("orderIdList", json::Value(std::move(ids)).dump())
                                  .text();
    auto body = signed_request(HttpMethod::Delete, profile_.batch_orders_path, query);
    if (!body) return fail(std::move(body.error()));
    // The reply answers each id in turn: the cancelled order, or the error
    // that kept it from being cancelled.
    auto elements = json::to_result(json::decode<std::vector<json::Value>>(*body));
    if (!elements) return fail(std::move(elements.error()));
    return batch_cancel_outcome(std::span<const std::string>(order_ids), std::span<const json::Value>(*elements),
                                leg_refusal);
}

Result<std::vector<Order>> BinanceClient::place_oco(const OcoRequest& request) {
    if (auto checked = check_oco_values(request); !checked) return fail(std::move(checked.error()));
    if (profile_.oco_path.empty()) return fail(ExchangeError::unsupported(std::string(kNoFuturesOco)));

    QueryBuilder query;
    query.add("symbol", symbol_text(request.symbol))
        .add("side", side_text(request.side))
        .add("quantity", decimal_text(request.quantity));
    add_oco_legs(query, request);
    if (request.list_client_order_id) query.add("listClientOrderId", *request.list_client_order_id);
    // The reports come in the short acknowledgement form otherwise.
    query.add("newOrderRespType", "RESULT");
    auto body = signed_request(HttpMethod::Post, profile_.oco_path, query.text());
    if (!body) return fail(std::move(body.error()));
    auto reply = parse_reply(*body);
    if (!reply) return fail(std::move(reply.error()));
    json::Value* reports = reply->get("orderReports");
    if (!reports || !reports->is_array()) {
        return fail(ExchangeError::deserialization(std::string(kMissingOrderReports)));
    }
    std::vector<Order> orders;
    orders.reserve(reports->as_array()->size());
    for (json::Value& report : *reports->as_array()) {
        auto raw = raw_order_from_value(std::move(report));
        if (!raw) return fail(std::move(raw.error()));
        auto order = order_from_raw(*raw, request.symbol, profile_.market);
        if (!order) return fail(std::move(order.error()));
        orders.push_back(std::move(*order));
    }
    return orders;
}

}  // namespace tolvan::binance
