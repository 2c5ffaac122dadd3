// The anti picture's batch (--orbits trapped) beside its reference, which iterates every trapped orbit to its
// limit: one batch on one worker, at the limits where trapped orbits run long, in both precisions.
//   build/bench/solvane_trapped_bench --benchmark_repetitions=3
#include "render/batch/trapped_batch.h"
#include "render/draws/random.h"
#include "render/system/worker_pool.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace solvane {
namespace {

constexpr std::int32_t Cells = 1024;

// The whole figure on a square map, as a square poster of the default region frames it.
TBatchFraming FramingOf(std::int32_t Limit, TPrecision Precision) {
    const long double PerUnit = Cells / (1.0L / 0.3L);
    return {
        Limit, Precision, {PerUnit, 0.5L, Cells * 0.5L, PerUnit, 0.0L, Cells * 0.5L}, {}, TOrbitSet::Trapped};
}

void Run(benchmark::State& State, bool Reference) {
    const auto Limit = std::int32_t(State.range(0));
    const TPrecision Precision = State.range(1) == 0 ? TPrecision::Extended : TPrecision::Double;
    const TBatchFraming Framing = FramingOf(Limit, Precision);
    TCountTotals Totals(Cells, Cells);
    TWorkerPool Pool(1);
    std::uint64_t Batch = 0;
    std::int64_t Steps = 0;
    for (auto _ : State) {
        std::vector<TRandom32> Randoms{BatchRandom(1, Batch++)};
        const TBatchStats Stats = Reference ? ComputeTrappedBatchReference(Totals, Randoms[0], Framing)
                                            : RenderTrappedBatches(Pool, Randoms, Framing, Totals);
        Steps += Stats.OrbitSteps;
    }
    State.counters["steps/batch"] = double(Steps) / double(State.iterations());
    State.SetLabel(Precision == TPrecision::Extended ? "extended" : "double");
}

void BM_TrappedBatch(benchmark::State& State) {
    Run(State, false);
}
void BM_TrappedBatchReference(benchmark::State& State) {
    Run(State, true);
}

void Limits(benchmark::internal::Benchmark* B) {
    for (const int Limit : {5000, 100000})
        for (const int Precision : {0, 1})
            B->Args({Limit, Precision});
    B->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_TrappedBatch)->Apply(Limits);
BENCHMARK(BM_TrappedBatchReference)->Apply(Limits);

} // namespace
} // namespace solvane

BENCHMARK_MAIN();
