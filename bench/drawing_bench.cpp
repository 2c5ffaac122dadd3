// The drawing of a batch's candidates and the window's pooled batch at 1280 x 800 on 1, 2, 4, 8 and all
// hardware threads, in one run, with a summary of the ratios at the end (medians over the repetitions):
//   build/bench/solvane_drawing_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// Drawing arguments: limit, precision of the rejection tests (0 extended, 1 double). Pooled arguments: limit,
// precision, workers.
#include "render/batch/batch_pooled.h"
#include "render/core/cell_mapping.h"
#include "render/draws/candidate_drawing.h"
#include "render/system/worker_pool.h"

#include "bench_summary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace solvane {
namespace {

// Both drawings and both pools go through the same short cycle of seeds, so that they time the same batches.
constexpr std::uint64_t SeedCycle = 4;
// The pooled batch draws in chunks of this many candidates.
constexpr std::int32_t ChunkCandidates = 1024;
// The window's picture of 1280 x 800 pixels: its map is the transpose.
constexpr std::int32_t MapWidth = 800;
constexpr std::int32_t MapHeight = 1280;
const std::vector<std::int64_t> Limits{300, 5000, 999999};

TPrecision PrecisionArgument(const benchmark::State& State) {
    return State.range(1) == 0 ? TPrecision::Extended : TPrecision::Double;
}

// A whole batch drawn chunk by chunk through TDraws, as the pooled batch's drawing worker does.
template <class TDraws> void DrawBatches(benchmark::State& State) {
    const auto Limit = static_cast<std::int32_t>(State.range(0));
    const bool InDouble = PrecisionArgument(State) == TPrecision::Double;
    std::vector<TSurvivor> Survivors(ChunkCandidates);
    std::uint64_t Round = 0;
    std::size_t Kept = 0;
    for (auto _ : State) {
        TRandom32 Random(12345 + Round++ % SeedCycle);
        TDraws Draws(Random);
        for (std::int32_t First = 0; First < BatchSize; First += ChunkCandidates) {
            const std::int32_t Candidates = std::min(ChunkCandidates, BatchSize - First);
            Kept +=
                InDouble
                    ? DrawSurvivors<TDraws, TDoubleArithmetic>(Draws, Limit, Candidates, Survivors.data())
                    : DrawSurvivors<TDraws, TExtendedArithmetic>(Draws, Limit, Candidates, Survivors.data());
            benchmark::DoNotOptimize(Survivors.data());
        }
    }
    benchmark::DoNotOptimize(Kept);
    State.counters["candidates/s"] =
        benchmark::Counter(double(State.iterations()) * BatchSize, benchmark::Counter::kIsRate);
}

// The scalar drawing from the generator, one word after the other (the reference of the lanes).
void BM_DrawScalar(benchmark::State& State) {
    DrawBatches<TGeneratorDraws>(State);
}
// The words, coordinates and rejection tests computed ahead in SIMD lanes, then walked.
void BM_DrawLanes(benchmark::State& State) {
    DrawBatches<TLaneDraws>(State);
}

void DrawArguments(benchmark::internal::Benchmark* B) {
    for (std::int64_t Precision : {0, 1})
        for (std::int64_t Limit : Limits)
            B->Args({Limit, Precision});
    B->Unit(benchmark::kMicrosecond)->UseRealTime();
}
BENCHMARK(BM_DrawScalar)->Apply(DrawArguments);
BENCHMARK(BM_DrawLanes)->Apply(DrawArguments);

// The steps of the drawing split into parts (TSplitDraws), each on the one thread here: walking every part,
// linking them (the one step that stays serial) and writing every part's survivors. Argument: limit, parts.
// The counters give each step's share of a batch's drawing in microseconds.
void BM_DrawSplitSteps(benchmark::State& State) {
    const auto Limit = static_cast<std::int32_t>(State.range(0));
    const auto Parts = static_cast<int>(State.range(1));
    TSplitDraws Split;
    std::vector<TSurvivor> Survivors(BatchSize);
    std::uint64_t Round = 0;
    double Walk = 0, Link = 0, Write = 0;
    using TClock = std::chrono::steady_clock;
    const auto Microseconds = [](TClock::duration D) {
        return std::chrono::duration<double, std::micro>(D).count();
    };
    for (auto _ : State) {
        const TRandom32 Random(12345 + Round++ % SeedCycle);
        const TGeneratorWords Words(Random);
        Split.Begin(Words, Limit, TPrecision::Extended, BatchSize, Parts);
        const auto T0 = TClock::now();
        for (int Part = 0; Part < Parts; ++Part)
            Split.Walk(Part);
        const auto T1 = TClock::now();
        Split.Link();
        const auto T2 = TClock::now();
        for (int Part = 0; Part < Parts; ++Part)
            Split.Write(Part, Survivors.data());
        const auto T3 = TClock::now();
        benchmark::DoNotOptimize(Survivors.data());
        Walk += Microseconds(T1 - T0);
        Link += Microseconds(T2 - T1);
        Write += Microseconds(T3 - T2);
    }
    const double Batches = double(State.iterations());
    State.counters["walk us"] = Walk / Batches;
    State.counters["link us"] = Link / Batches;
    State.counters["write us"] = Write / Batches;
}
BENCHMARK(BM_DrawSplitSteps)
    ->ArgsProduct({{300, 5000, 999999}, {2, 8, 30}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The window's batch (in the window's framing, on a pool kept across batches, as the window's session keeps
// it): in its two halves (Decide, then Plot), or decided and counted in one go (DecideAndPlot), as the
// session runs it.
template <bool InOneGo> void PooledBatches(benchmark::State& State) {
    const auto Limit = static_cast<std::int32_t>(State.range(0));
    const TPrecision Precision = PrecisionArgument(State);
    const auto Workers = static_cast<int>(State.range(2));
    static std::map<int, std::unique_ptr<TBatchPool>> Pools;
    std::unique_ptr<TBatchPool>& Pool = Pools[Workers];
    if (!Pool) Pool = std::make_unique<TBatchPool>(Workers);
    TRGBCardinalMap Map;
    Map.SetSize(MapWidth, MapHeight);
    Map.Clear(0);
    const TCellMapping Mapping = WindowCellMapping(MapWidth, MapHeight);
    std::uint64_t Round = 0;
    for (auto _ : State) {
        TRandom32 Random(12345 + Round++ % SeedCycle);
        if constexpr (InOneGo) {
            Pool->DecideAndPlot(Limit, Random, Map, Mapping, Precision);
        } else {
            Pool->Decide(Limit, Random, Precision);
            Pool->Plot(Map, Mapping);
        }
    }
    State.counters["candidates/s"] =
        benchmark::Counter(double(State.iterations()) * BatchSize, benchmark::Counter::kIsRate);
}
void BM_Pooled(benchmark::State& State) {
    PooledBatches<false>(State);
}
void BM_PooledInOneGo(benchmark::State& State) {
    PooledBatches<true>(State);
}

// 1, 2, 4, 8 and every hardware thread (those below it only).
std::vector<std::int64_t> WorkerCounts() {
    const std::int64_t All = HardwareThreads();
    std::vector<std::int64_t> Counts;
    for (std::int64_t Workers : {1, 2, 4, 8})
        if (Workers < All) Counts.push_back(Workers);
    Counts.push_back(All);
    return Counts;
}

void PooledArguments(benchmark::internal::Benchmark* B) {
    for (std::int64_t Precision : {0, 1})
        for (std::int64_t Limit : Limits)
            for (std::int64_t Workers : WorkerCounts())
                B->Args({Limit, Precision, Workers});
    B->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_Pooled)->Apply(PooledArguments);
BENCHMARK(BM_PooledInOneGo)->Apply(PooledArguments);

// ---------------------------------------------------------------------------------------------------------
// The summary: medians of every benchmark's repetitions, the ratios between them, and what the serial part
// they imply would allow on more workers.
// ---------------------------------------------------------------------------------------------------------
class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override {
        ConsoleReporter::ReportRuns(Runs);
        for (const Run& R : Runs) {
            if (R.error_occurred) continue;
            // With --benchmark_report_aggregates_only only the aggregates arrive; their median is used then.
            if (R.run_type == Run::RT_Iteration)
                FSamples[R.run_name.str()].push_back(R.GetAdjustedRealTime());
            else if (R.aggregate_name == "median")
                FMedians[R.run_name.str()] = R.GetAdjustedRealTime();
        }
    }

    void PrintSummary() const {
        std::printf("\nSummary (medians)\n%-9s %-8s %16s %16s %8s\n", "precision", "limit", "scalar us/batch",
                    "lanes us/batch", "ratio");
        for (std::int64_t Precision : {0, 1})
            for (std::int64_t Limit : Limits) {
                const double Scalar = Median(Name("BM_DrawScalar", {Limit, Precision}));
                const double Lanes = Median(Name("BM_DrawLanes", {Limit, Precision}));
                if (Scalar > 0 && Lanes > 0)
                    std::printf("%-9s %-8lld %16.0f %16.0f %7.2fx\n", PrecisionName(Precision),
                                static_cast<long long>(Limit), Scalar, Lanes, Scalar / Lanes);
            }
        // Each worker count's batch time, and how many times faster than one worker it is.
        const std::vector<std::int64_t> Counts = WorkerCounts();
        for (const char* Family : {"BM_Pooled", "BM_PooledInOneGo"}) {
            std::printf("\n%s\n%-9s %-8s", Family, "precision", "limit");
            for (std::int64_t Workers : Counts)
                std::printf(" %9lld w", static_cast<long long>(Workers));
            std::printf("   (ms a batch, and times one worker)\n");
            for (std::int64_t Precision : {0, 1})
                for (std::int64_t Limit : Limits) {
                    const double One = Median(Name(Family, {Limit, Precision, 1}));
                    if (One <= 0) continue;
                    std::printf("%-9s %-8lld", PrecisionName(Precision), static_cast<long long>(Limit));
                    for (std::int64_t Workers : Counts)
                        std::printf(" %11.3f", Median(Name(Family, {Limit, Precision, Workers})));
                    std::printf("\n%-18s", "");
                    for (std::int64_t Workers : Counts) {
                        const double Time = Median(Name(Family, {Limit, Precision, Workers}));
                        std::printf(" %10.2fx", Time > 0 ? One / Time : 0.0);
                    }
                    std::printf("\n");
                }
        }
    }

private:
    static const char* PrecisionName(std::int64_t Precision) {
        return Precision == 0 ? "extended" : "double";
    }

    static std::string Name(const char* Family, std::initializer_list<std::int64_t> Arguments) {
        char Buffer[128];
        int Length = std::snprintf(Buffer, sizeof Buffer, "%s", Family);
        for (std::int64_t Argument : Arguments)
            Length += std::snprintf(Buffer + Length, sizeof Buffer - std::size_t(Length), "/%lld",
                                    static_cast<long long>(Argument));
        std::snprintf(Buffer + Length, sizeof Buffer - std::size_t(Length), "/real_time");
        return Buffer;
    }

    // Median of the real times (in the benchmark's unit); 0 when the benchmark did not run.
    double Median(const std::string& Name) const {
        if (const auto Aggregate = FMedians.find(Name); Aggregate != FMedians.end()) return Aggregate->second;
        const auto Found = FSamples.find(Name);
        if (Found == FSamples.end()) return 0;
        std::vector<double> Values = Found->second;
        return MedianOf(Values);
    }

    std::map<std::string, std::vector<double>> FSamples; // every repetition
    std::map<std::string, double> FMedians;              // the median aggregates, when reported
};

} // namespace
} // namespace solvane

int main(int argc, char** argv) {
    return solvane::RunWithSummary<solvane::TSummaryReporter>(argc, argv);
}
