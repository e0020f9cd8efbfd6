// Per-operation cost of the exact decimal on typical prices and quantities.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "decimal.hpp"

namespace {

using tolvan::Decimal;

Decimal must(std::string_view text) { return *Decimal::parse(text); }

void BM_ParsePrice(benchmark::State& state) {
    std::string_view text = "42000.15";
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(Decimal::parse(text));
    }
}
BENCHMARK(BM_ParsePrice);

void BM_ParseQuantity(benchmark::State& state) {
    std::string_view text = "0.00123";
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(Decimal::parse(text));
    }
}
BENCHMARK(BM_ParseQuantity);

void BM_ParseLong(benchmark::State& state) {
    std::string_view text = "12345678901234567890.12345678";
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(Decimal::parse(text));
    }
}
BENCHMARK(BM_ParseLong);

void BM_MultiplyPriceByQuantity(benchmark::State& state) {
    Decimal price = must("42000.15"), qty = must("0.00123");
    for (auto _ : state) {
        benchmark::DoNotOptimize(price);
        benchmark::DoNotOptimize(price.checked_mul(qty));
    }
}
BENCHMARK(BM_MultiplyPriceByQuantity);

void BM_AddNotional(benchmark::State& state) {
    Decimal a = must("51.6601845"), b = must("1000.25");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(a.checked_add(b));
    }
}
BENCHMARK(BM_AddNotional);

void BM_DivideExact(benchmark::State& state) {
    Decimal notional = must("51.6601845"), price = must("42000.15");
    for (auto _ : state) {
        benchmark::DoNotOptimize(notional);
        benchmark::DoNotOptimize(notional.checked_div(price));
    }
}
BENCHMARK(BM_DivideExact);

void BM_DivideRepeating(benchmark::State& state) {
    Decimal a = must("100"), b = must("42000.15");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(a.checked_div(b));
    }
}
BENCHMARK(BM_DivideRepeating);

void BM_PrintPrice(benchmark::State& state) {
    Decimal price = must("42000.15");
    std::string out;
    for (auto _ : state) {
        out.clear();
        price.append_to(out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PrintPrice);

void BM_PrintQuantityToString(benchmark::State& state) {
    Decimal qty = must("0.00123");
    for (auto _ : state) {
        benchmark::DoNotOptimize(qty);
        benchmark::DoNotOptimize(qty.to_string());
    }
}
BENCHMARK(BM_PrintQuantityToString);

void BM_FromDouble(benchmark::State& state) {
    double value = 42000.15;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(Decimal::from_double(value));
    }
}
BENCHMARK(BM_FromDouble);

void BM_ToDouble(benchmark::State& state) {
    Decimal price = must("42000.15");
    for (auto _ : state) {
        benchmark::DoNotOptimize(price);
        benchmark::DoNotOptimize(price.to_double());
    }
}
BENCHMARK(BM_ToDouble);

}  // namespace
