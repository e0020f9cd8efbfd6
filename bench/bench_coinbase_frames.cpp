// Coinbase market-data frames through the frame parser: a market_trades
// frame of ten trades, an l2_data update of twenty levels and a ticker, each
// alone and a 1:1:1 mix. Prints ns per frame and events per second.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <vector>

#include "exchanges/coinbase/frames.hpp"

namespace {

using namespace tolvan;

std::string trades_frame(int trades) {
    std::string out = R"({"channel":"market_trades","client_id":"","timestamp":"2023-02-09T20:19:35.39625135Z",)"
                      R"("sequence_num":0,"events":[{"type":"update","trades":[)";
    for (int i = 0; i < trades; ++i) {
        if (i) out += ',';
        out += fmt::format(R"({{"trade_id":"{}","product_id":"BTC-USD","price":"{}.{:02}","size":"0.{:08}",)"
                           R"("side":"{}","time":"2023-02-09T20:19:35.384Z"}})",
                           100000 + i, 21921 + i, (i * 7) % 100, 1234567 * (i + 1), i % 2 ? "SELL" : "BUY");
    }
    out += "]}]}";
    return out;
}

std::string book_frame(int levels) {
    std::string out = R"({"channel":"l2_data","client_id":"","timestamp":"2023-02-09T20:32:50.714964855Z",)"
                      R"("sequence_num":1,"events":[{"type":"update","product_id":"BTC-USD","updates":[)";
    for (int i = 0; i < levels; ++i) {
        if (i) out += ',';
        out += fmt::format(R"({{"side":"{}","event_time":"2023-02-09T20:32:50.714964855Z",)"
                           R"("price_level":"{}.{:02}","new_quantity":"{}.{:08}"}})",
                           i % 2 ? "offer" : "bid", 21921 + i, (i * 3) % 100, i % 4, 6317902 * (i + 1) % 100000000);
    }
    out += "]}]}";
    return out;
}

const std::string kTrades = trades_frame(10);
const std::string kBook = book_frame(20);
const std::string kTicker =
    R"({"channel":"ticker","client_id":"","timestamp":"2023-02-09T20:30:37.167359596Z","sequence_num":0,)"
    R"("events":[{"type":"update","tickers":[{"type":"ticker","product_id":"BTC-USD","price":"21932.98",)"
    R"("volume_24_h":"16038.28770938","low_24_h":"21835.29","high_24_h":"23011.18","low_52_w":"15460",)"
    R"("high_52_w":"48240","price_percent_chg_24_h":"-4.15775596190603","best_bid":"21932.97",)"
    R"("best_bid_quantity":"0.16421565","best_ask":"21932.98","best_ask_quantity":"0.00145455"}]}]})";

void parse(benchmark::State& state, std::vector<const std::string*> frames) {
    const SymbolIndex index;
    std::vector<Event> events;
    std::size_t next = 0;
    std::size_t count = 0;
    for (auto _ : state) {
        events.clear();
        if (!coinbase::read_stream_frame(*frames[next], index, events) || events.empty()) {
            state.SkipWithError("a frame gave no event");
            return;
        }
        count += events.size();
        benchmark::DoNotOptimize(events);
        next = (next + 1) % frames.size();
    }
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}

void BM_Coinbase_Trades10(benchmark::State& s) { parse(s, {&kTrades}); }
void BM_Coinbase_Book20(benchmark::State& s) { parse(s, {&kBook}); }
void BM_Coinbase_Ticker(benchmark::State& s) { parse(s, {&kTicker}); }
void BM_Coinbase_Mix(benchmark::State& s) { parse(s, {&kTrades, &kBook, &kTicker}); }
BENCHMARK(BM_Coinbase_Trades10);
BENCHMARK(BM_Coinbase_Book20);
BENCHMARK(BM_Coinbase_Ticker);
BENCHMARK(BM_Coinbase_Mix);

}  // namespace
