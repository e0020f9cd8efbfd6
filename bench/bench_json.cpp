// Record decoding on the hot reply shapes (an order reply, a 100-level book),
// beside the same work done with nlohmann::json (parse, then copy the fields
// out) as a baseline.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "json.hpp"

namespace json = tolvan::json;

namespace {

struct Order {
    std::string symbol;
    std::uint64_t orderId = 0;
    std::string clientOrderId, side, type, status, origQty, executedQty, cummulativeQuoteQty, avgPrice,
        price;

    static constexpr std::string_view json_name = "RawOrder";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&Order::symbol>("symbol").or_default(),
        json::field<&Order::orderId>("orderId"),
        json::field<&Order::clientOrderId>("clientOrderId").or_default(),
        json::field<&Order::side>("side"),
        json::field<&Order::type>("type"),
        json::field<&Order::status>("status"),
        json::field<&Order::origQty>("origQty"),
        json::field<&Order::executedQty>("executedQty"),
        json::field<&Order::cummulativeQuoteQty>("cummulativeQuoteQty").or_default(),
        json::field<&Order::avgPrice>("avgPrice").or_default(),
        json::field<&Order::price>("price"),
    };
};

struct Depth {
    std::uint64_t lastUpdateId = 0;
    std::vector<std::pair<std::string, std::string>> bids, asks;
    std::int64_t T = 0;

    static constexpr std::string_view json_name = "RawDepth";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&Depth::lastUpdateId>("lastUpdateId"),
        json::field<&Depth::bids>("bids"),
        json::field<&Depth::asks>("asks"),
        json::field<&Depth::T>("T").or_default(),
    };
};

// A full order reply (new order, RESULT response with fills).
const std::string kOrderReply =
    R"({"symbol":"BTCUSDT","orderId":28457120983,"orderListId":-1,"clientOrderId":"6gCrw2kRUAF9CvJDGP16IP",)"
    R"("transactTime":1507725176595,"price":"30000.50000000","origQty":"0.01000000",)"
    R"("executedQty":"0.01000000","cummulativeQuoteQty":"300.00500000","status":"FILLED",)"
    R"("timeInForce":"GTC","type":"LIMIT","side":"BUY","workingTime":1507725176595,)"
    R"("fills":[{"price":"30000.50000000","qty":"0.00600000","commission":"0.00000600",)"
    R"("commissionAsset":"BTC","tradeId":56},{"price":"30000.50000000","qty":"0.00400000",)"
    R"("commission":"0.00000400","commissionAsset":"BTC","tradeId":57}],)"
    R"("selfTradePreventionMode":"NONE"})";

std::string depth_reply(int levels) {
    std::string body = R"({"lastUpdateId":1027024,"E":1589436922972,"T":1589436922959,"bids":[)";
    for (int i = 0; i < levels; ++i) {
        if (i) body += ',';
        body += fmt::format(R"(["{}.{:02}000000","{}.{:05}000"])", 30000 - i, i % 100, i % 7, 12345 + i);
    }
    body += R"(],"asks":[)";
    for (int i = 0; i < levels; ++i) {
        if (i) body += ',';
        body += fmt::format(R"(["{}.{:02}000000","{}.{:05}000"])", 30001 + i, i % 100, i % 5, 54321 - i);
    }
    body += "]}";
    return body;
}

const std::string kDepthReply = depth_reply(100);

// Mirrors the record rule of taking only strings for texts.
std::string text_of(const nlohmann::json& j, const char* key, bool required) {
    auto it = j.find(key);
    if (it == j.end()) {
        if (required) throw std::runtime_error("missing");
        return {};
    }
    return it->get<std::string>();
}

void BM_Order_Decode(benchmark::State& state) {
    for (auto _ : state) {
        auto order = json::decode<Order>(kOrderReply);
        benchmark::DoNotOptimize(order);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOrderReply.size()));
}
BENCHMARK(BM_Order_Decode);

void BM_Order_ParseValueThenRecord(benchmark::State& state) {
    for (auto _ : state) {
        auto value = json::parse(kOrderReply);
        auto order = json::from_value<Order>(std::move(*value));
        benchmark::DoNotOptimize(order);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOrderReply.size()));
}
BENCHMARK(BM_Order_ParseValueThenRecord);

void BM_Order_Nlohmann(benchmark::State& state) {
    for (auto _ : state) {
        auto j = nlohmann::json::parse(kOrderReply);
        Order order;
        order.symbol = text_of(j, "symbol", false);
        order.orderId = j.at("orderId").get<std::uint64_t>();
        order.clientOrderId = text_of(j, "clientOrderId", false);
        order.side = text_of(j, "side", true);
        order.type = text_of(j, "type", true);
        order.status = text_of(j, "status", true);
        order.origQty = text_of(j, "origQty", true);
        order.executedQty = text_of(j, "executedQty", true);
        order.cummulativeQuoteQty = text_of(j, "cummulativeQuoteQty", false);
        order.avgPrice = text_of(j, "avgPrice", false);
        order.price = text_of(j, "price", true);
        benchmark::DoNotOptimize(order);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOrderReply.size()));
}
BENCHMARK(BM_Order_Nlohmann);

void BM_Depth100_Decode(benchmark::State& state) {
    for (auto _ : state) {
        auto depth = json::decode<Depth>(kDepthReply);
        benchmark::DoNotOptimize(depth);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDepthReply.size()));
}
BENCHMARK(BM_Depth100_Decode);

void BM_Depth100_ParseValue(benchmark::State& state) {
    for (auto _ : state) {
        auto value = json::parse(kDepthReply);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDepthReply.size()));
}
BENCHMARK(BM_Depth100_ParseValue);

void BM_Depth100_Nlohmann(benchmark::State& state) {
    for (auto _ : state) {
        auto j = nlohmann::json::parse(kDepthReply);
        Depth depth;
        depth.lastUpdateId = j.at("lastUpdateId").get<std::uint64_t>();
        for (const char* side : {"bids", "asks"}) {
            auto& levels = side[0] == 'b' ? depth.bids : depth.asks;
            const auto& array = j.at(side);
            levels.reserve(array.size());
            for (const auto& level : array) {
                if (level.size() != 2) throw std::runtime_error("level");
                levels.emplace_back(level[0].get<std::string>(), level[1].get<std::string>());
            }
        }
        if (auto it = j.find("T"); it != j.end()) depth.T = it->get<std::int64_t>();
        benchmark::DoNotOptimize(depth);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDepthReply.size()));
}
BENCHMARK(BM_Depth100_Nlohmann);

void BM_WriteMessage(benchmark::State& state) {
    for (auto _ : state) {
        json::Value msg = json::object({
            {"method", "order.place"},
            {"id", 17},
            {"params", json::object({{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "LIMIT"},
                                     {"quantity", "0.01"}, {"price", "30000.5"}, {"timeInForce", "GTC"},
                                     {"timestamp", 1507725176595}, {"recvWindow", 5000}})},
        });
        std::string text = msg.dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteMessage);

}  // namespace
