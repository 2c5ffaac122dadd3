// The poster renderer's own overheads: batches through solvane-render's run (sub-stream per batch, the fold
// check, the progress count) side by side with the pooled batch alone into a map of the same size, at
// 3840 x 2160, limits 5000 and 999999, on every hardware thread; and runs on 1, 2, 4, 8 and every hardware
// thread (--threads=1,2,15 chooses others) with their batches rendered several at once, one to a worker,
// beside one at a time on the whole pool, in both precisions (processor time of the whole process). A run on
// N threads renders N times the batches of a run on one. A summary of the medians and the ratios follows:
//   build/bench/solvane_poster_run_bench --benchmark_repetitions=5
//   --benchmark_enable_random_interleaving=true
#include "cli/run/poster_renderer.h"
#include "cli/run/progress.h"
#include "render/batch/batch_pooled.h"
#include "render/draws/random.h"

#include "bench_summary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace solvane {
namespace {

constexpr std::int32_t Width = 3840, Height = 2160;
constexpr std::uint64_t BatchesPerIteration = 20;

TRunModel PosterRun(std::int32_t Limit, TPrecision Precision = TPrecision::Extended) {
    TRunModel Header;
    Header.PictureWidth = Width;
    Header.PictureHeight = Height;
    Header.Orientation = TOrientation::Landscape;
    Header.Region = DefaultRegion();
    Header.MaxIterations = Limit;
    Header.Seed = 42;
    Header.BatchSize = BatchSize;
    Header.Precision = Precision;
    return Header;
}

void BM_PooledBatchAlone(benchmark::State& State) {
    const auto Limit = static_cast<std::int32_t>(State.range(0));
    static TBatchPool Pool;
    static TRGBCardinalMap Map;
    Map.SetSize(Width, Height);
    Map.Clear(0);
    const TCellMapping Mapping = PosterCellMapping(PosterRun(Limit));
    std::uint64_t Batch = 0;
    for (auto _ : State)
        for (std::uint64_t I = 0; I < BatchesPerIteration; ++I) {
            TRandom32 Random(42 + Batch++);
            Pool.Decide(Limit, Random);
            Pool.Plot(Map, Mapping);
        }
    State.counters["candidates/s"] = benchmark::Counter(
        double(State.iterations() * BatchesPerIteration) * BatchSize, benchmark::Counter::kIsRate);
}

void BM_PosterRun(benchmark::State& State) {
    const auto Limit = static_cast<std::int32_t>(State.range(0));
    const TPrecision Precision = State.range(1) == 0 ? TPrecision::Extended : TPrecision::Double;
    TPosterRenderer Renderer(PosterRun(Limit, Precision), TCountTotals(Width, Height), 0);
    TRunProgress Progress(TRunProgress::TMode::Summary, UINT64_MAX, 0);
    std::uint64_t Batch = 0;
    // What a run alone does for each batch (RunInRounds, less the fold at its end).
    for (auto _ : State)
        for (std::uint64_t I = 0; I < BatchesPerIteration; ++I) {
            Renderer.RenderBatch(Batch);
            Renderer.SetBatchesDone(++Batch);
            Progress.Update(1, std::uint64_t(BatchSize));
        }
    State.counters["candidates/s"] = benchmark::Counter(
        double(State.iterations() * BatchesPerIteration) * BatchSize, benchmark::Counter::kIsRate);
}

// A run alone on 1 or 2 threads, its batches rendered the way RunInRounds renders them now (one batch per
// thread at once, each decided by one worker on its own stream) and the way it did before (one batch at a
// time, decided by the whole pool). Processor time is the whole process's.
template <bool AtOnce> void PosterRunOnThreads(benchmark::State& State) {
    const auto Limit = static_cast<std::int32_t>(State.range(0));
    const TPrecision Precision = State.range(1) == 0 ? TPrecision::Extended : TPrecision::Double;
    const auto Threads = static_cast<int>(State.range(2));
    TPosterRenderer Renderer(PosterRun(Limit, Precision), TCountTotals(Width, Height), Threads);
    std::uint64_t Batch = 0;
    const std::uint64_t Batches = BatchesPerIteration * std::uint64_t(Threads);
    for (auto _ : State)
        for (std::uint64_t I = 0; I < Batches; I += std::uint64_t(Threads)) {
            if (AtOnce) {
                Renderer.RenderBatches(Batch, std::uint64_t(Threads));
            } else {
                for (int T = 0; T < Threads; ++T)
                    Renderer.RenderBatch(Batch + std::uint64_t(T));
            }
            Batch += std::uint64_t(Threads);
            Renderer.SetBatchesDone(Batch);
        }
    State.counters["candidates/s"] =
        benchmark::Counter(double(State.iterations() * Batches) * BatchSize, benchmark::Counter::kIsRate);
}
void BM_RunBatchesAtOnce(benchmark::State& State) {
    PosterRunOnThreads<true>(State);
}
void BM_RunBatchesOneByOne(benchmark::State& State) {
    PosterRunOnThreads<false>(State);
}
// The thread counts of the runs on threads (--threads).
std::vector<int>& Threads() {
    static std::vector<int> Counts;
    return Counts;
}
// Arguments: limit, precision (0 extended, 1 double), threads.
void RunArguments(benchmark::internal::Benchmark* B) {
    std::vector<std::int64_t> Counts(Threads().begin(), Threads().end());
    B->ArgsProduct({{5000, 999999}, {0, 1}, Counts})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
}

BENCHMARK(BM_PooledBatchAlone)->Arg(5000)->Arg(999999)->Unit(benchmark::kMillisecond)->UseRealTime();
// Arguments: limit, precision (0 extended, 1 double).
BENCHMARK(BM_PosterRun)
    ->Args({5000, 0})
    ->Args({999999, 0})
    ->Args({5000, 1})
    ->Args({999999, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

class TSummaryReporter : public TCounterReporter {
public:
    TSummaryReporter() : TCounterReporter("candidates/s") {}
    void PrintSummary() {
        std::printf("\nSummary (medians, candidates/s)\n%-8s %14s %14s %10s %14s %16s\n", "limit",
                    "pooled batch", "poster run", "overhead", "double run", "double/extended");
        for (int Limit : {5000, 999999}) {
            const double Alone = Median("BM_PooledBatchAlone/" + std::to_string(Limit) + "/real_time");
            const double Run = Median("BM_PosterRun/" + std::to_string(Limit) + "/0/real_time");
            const double Double = Median("BM_PosterRun/" + std::to_string(Limit) + "/1/real_time");
            if (Alone > 0 && Run > 0 && Double > 0)
                std::printf("%-8d %14.0f %14.0f %9.1f%% %14.0f %15.2fx\n", Limit, Alone, Run,
                            (Alone / Run - 1) * 100, Double, Double / Run);
        }
        std::printf("\nBatches at once against one by one (medians, M candidates/s; the times one thread's "
                    "rate in brackets)\n");
        for (int Limit : {5000, 999999})
            for (int Precision : {0, 1})
                for (int AtOnce : {1, 0}) {
                    auto Rate = [&](int Count) {
                        return Median(
                                   std::string(AtOnce ? "BM_RunBatchesAtOnce/" : "BM_RunBatchesOneByOne/") +
                                   std::to_string(Limit) + "/" + std::to_string(Precision) + "/" +
                                   std::to_string(Count) + "/process_time/real_time") /
                               1e6;
                    };
                    if (Rate(Threads().front()) <= 0) continue;
                    std::printf("%-8d %-9s %-9s", Limit, Precision ? "double" : "extended",
                                AtOnce ? "at once" : "1 by 1");
                    for (const int Count : Threads()) {
                        std::printf(" | %2dt %7.1f", Count, Rate(Count));
                        if (Rate(1) > 0) std::printf(" (%5.2fx)", Rate(Count) / Rate(1));
                    }
                    std::printf("\n");
                }
    }
};

} // namespace
} // namespace solvane

int main(int argc, char** argv) {
    using namespace solvane;
    Threads() = ThreadCounts(argc, argv);
    benchmark::RegisterBenchmark("BM_RunBatchesAtOnce", BM_RunBatchesAtOnce)->Apply(RunArguments);
    benchmark::RegisterBenchmark("BM_RunBatchesOneByOne", BM_RunBatchesOneByOne)->Apply(RunArguments);
    return RunWithSummary<TSummaryReporter>(argc, argv);
}
