// Throughput of the offline accounts: paper market orders (place and drain
// the queued events) and replay of a recorded tape of trades.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "paper.hpp"

namespace {

using tolvan::Decimal;

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

void BM_PaperMarketOrders(benchmark::State& state) {
    const tolvan::Symbol symbol = tolvan::Symbol::make("BTC", "USDT");
    tolvan::PaperAccount account;
    account.set_slippage_bps(dec("10"));
    account.set_taker_bps(dec("10"));
    account.set_price(symbol, dec("43251.17"));
    // Large enough that no run drains either side.
    (void)account.with_balance("BTC", dec("1000000000000"));
    (void)account.with_balance("USDT", dec("1000000000000000000"));
    tolvan::OrderRequest buy;
    buy.symbol = symbol;
    buy.quantity = dec("0.00125");
    tolvan::OrderRequest sell = buy;
    sell.side = tolvan::Side::Sell;

    bool flip = false;
    for (auto _ : state) {
        auto placed = account.place_order(flip ? sell : buy);
        if (!placed) state.SkipWithError("order refused");
        flip = !flip;
        auto events = account.poll_events();
        benchmark::DoNotOptimize(placed);
        benchmark::DoNotOptimize(events);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PaperMarketOrders);

void BM_ReplayTrades(benchmark::State& state) {
    constexpr std::size_t kTrades = 1'000'000;
    const tolvan::Symbol symbol = tolvan::Symbol::make("BTC", "USDT");
    std::vector<tolvan::Event> tape;
    tape.reserve(kTrades);
    for (std::size_t i = 0; i < kTrades; ++i) {
        // Prices wander around 43000 with two decimals, as a real tape does.
        const auto cents = static_cast<std::uint64_t>(4'300'000 + (i * 7919) % 20'000);
        tape.emplace_back(tolvan::TradePrint{symbol, Decimal::from_parts(cents, 2, false).value(),
                                             dec("0.015"), tolvan::Side::Buy,
                                             static_cast<std::int64_t>(1'700'000'000'000 + i)});
    }
    for (auto _ : state) {
        // Copying and releasing the tape is set-up, not replay.
        state.PauseTiming();
        auto replay = std::make_unique<tolvan::ReplayAccount>(tape, tolvan::PaperAccount());
        state.ResumeTiming();
        std::size_t played = 0;
        for (std::size_t i = 0; i < kTrades; ++i) {
            auto events = replay->poll_events();
            played += events.size();
            benchmark::DoNotOptimize(events);
        }
        state.PauseTiming();
        replay.reset();
        state.ResumeTiming();
        if (played != kTrades) state.SkipWithError("tape not fully played");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTrades));
}
BENCHMARK(BM_ReplayTrades)->Unit(benchmark::kMillisecond);

}  // namespace
