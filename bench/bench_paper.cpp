// Throughput and footprint of the offline accounts: paper market orders
// (place and drain the queued events), replay of a recorded tape of trades,
// the heap a replay tape holds per trade and the heap the paper account keeps
// per filled order.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <vector>

#include "paper.hpp"

namespace {

// Heap bytes in use: small blocks in the arenas plus the large ones the
// allocator maps on their own (a tape's storage is one of those).
long long live_heap_bytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}

using tolvan::Decimal;

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

const tolvan::Symbol& btc() {
    static const tolvan::Symbol symbol = tolvan::Symbol::make("BTC", "USDT");
    return symbol;
}

tolvan::PaperAccount funded_account() {
    tolvan::PaperAccount account;
    account.set_slippage_bps(dec("10"));
    account.set_taker_bps(dec("10"));
    account.set_price(btc(), dec("43251.17"));
    // Large enough that no run drains either side.
    (void)account.with_balance("BTC", dec("1000000000000"));
    (void)account.with_balance("USDT", dec("1000000000000000000"));
    return account;
}

tolvan::OrderRequest market_order(tolvan::Side side) {
    tolvan::OrderRequest request;
    request.symbol = btc();
    request.quantity = dec("0.00125");
    request.side = side;
    return request;
}

// One fill: a market order placed, then its order and balance events drained.
void BM_PaperFill(benchmark::State& state) {
    tolvan::PaperAccount account = funded_account();
    const tolvan::OrderRequest buy = market_order(tolvan::Side::Buy);
    const tolvan::OrderRequest sell = market_order(tolvan::Side::Sell);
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
BENCHMARK(BM_PaperFill);

// What the account keeps per filled order once its events are drained.
void BM_PaperBytesPerFilledOrder(benchmark::State& state) {
    constexpr std::size_t kOrders = 200'000;
    const tolvan::OrderRequest buy = market_order(tolvan::Side::Buy);
    const tolvan::OrderRequest sell = market_order(tolvan::Side::Sell);
    double per_order = 0;
    for (auto _ : state) {
        auto account = std::make_unique<tolvan::PaperAccount>(funded_account());
        // One order first, so that buffers grown once are not counted.
        (void)account->place_order(buy);
        (void)account->poll_events();
        const long long before = live_heap_bytes();
        for (std::size_t i = 0; i < kOrders; ++i) {
            auto placed = account->place_order(i % 2 == 0 ? sell : buy);
            if (!placed) state.SkipWithError("order refused");
            benchmark::DoNotOptimize(account->poll_events());
        }
        per_order = static_cast<double>(live_heap_bytes() - before) / kOrders;
    }
    state.counters["bytes_per_filled_order"] = per_order;
}
BENCHMARK(BM_PaperBytesPerFilledOrder)->Iterations(1)->Unit(benchmark::kMillisecond);

// Prices wander around 43000 with two decimals, as a real tape does.
std::vector<tolvan::Event> trade_tape(std::size_t trades) {
    std::vector<tolvan::Event> tape;
    tape.reserve(trades);
    for (std::size_t i = 0; i < trades; ++i) {
        const auto cents = static_cast<std::uint64_t>(4'300'000 + (i * 7919) % 20'000);
        tape.emplace_back(tolvan::TradePrint{btc(), Decimal::from_parts(cents, 2, false).value(), dec("0.015"),
                                             tolvan::Side::Buy, static_cast<std::int64_t>(1'700'000'000'000 + i)});
    }
    return tape;
}

constexpr std::size_t kTapeTrades = 1'000'000;

void BM_ReplayTrades(benchmark::State& state) {
    const std::vector<tolvan::Event> tape = trade_tape(kTapeTrades);
    for (auto _ : state) {
        // Copying and releasing the tape is set-up, not replay.
        state.PauseTiming();
        auto replay = std::make_unique<tolvan::ReplayAccount>(tape, tolvan::PaperAccount());
        state.ResumeTiming();
        std::size_t played = 0;
        for (std::size_t i = 0; i < kTapeTrades; ++i) {
            auto events = replay->poll_events();
            played += events.size();
            benchmark::DoNotOptimize(events);
        }
        state.PauseTiming();
        replay.reset();
        state.ResumeTiming();
        if (played != kTapeTrades) state.SkipWithError("tape not fully played");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTapeTrades));
}
BENCHMARK(BM_ReplayTrades)->Unit(benchmark::kMillisecond);

// The heap a replay account holds for its tape, per trade.
void BM_ReplayTapeBytesPerTrade(benchmark::State& state) {
    double per_trade = 0;
    for (auto _ : state) {
        const long long before = live_heap_bytes();
        std::unique_ptr<tolvan::ReplayAccount> replay;
        {
            std::vector<tolvan::Event> tape = trade_tape(kTapeTrades);
            replay = std::make_unique<tolvan::ReplayAccount>(std::move(tape), tolvan::PaperAccount());
        }
        per_trade = static_cast<double>(live_heap_bytes() - before) / kTapeTrades;
        benchmark::DoNotOptimize(replay);
    }
    state.counters["tape_bytes_per_trade"] = per_trade;
}
BENCHMARK(BM_ReplayTapeBytesPerTrade)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
