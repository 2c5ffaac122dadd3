// The pooled batch (one worker and two) and the fast tone mapping side by side with the straightforward ones,
// in one run, with a summary of the ratios at the end (medians over the repetitions):
//   build/bench/solvane_fast_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// Batch arguments: limit, map side. Tone mapping arguments: picture width, picture height.
#include "render/batch/batch_pooled.h"
#include "render/batch/reference.h"
#include "render/tone/tone_map.h"
#include "render/tone/tone_map_fast.h"
#include "render/window/iteration_limits.h"

#include "bench_summary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace solvane {
namespace {

// ---------------------------------------------------------------------------------------------------------
// Batches. Both variants draw from the same short cycle of seeds, so that they time the same batches (a
// batch at the top limit varies a lot with the few orbits that run to their limit).
// ---------------------------------------------------------------------------------------------------------
constexpr std::uint64_t SeedCycle = 4;

template <class TBatchFunction> void RunBatches(benchmark::State& State, TBatchFunction Batch) {
    const auto Limit = static_cast<std::int32_t>(State.range(0));
    const auto Side = static_cast<std::int32_t>(State.range(1));
    TRGBCardinalMap Map;
    Map.SetSize(Side, Side);
    Map.Clear(0);
    TOrbitBuffer Sequence(Limit);
    std::int64_t Steps = 0;
    std::uint64_t Round = 0;
    for (auto _ : State) {
        TRandom32 Random(12345 + Round++ % SeedCycle);
        Steps += Batch(Map, Sequence, Limit, Random).OrbitSteps;
    }
    State.counters["candidates/s"] =
        benchmark::Counter(double(State.iterations()) * BatchSize, benchmark::Counter::kIsRate);
    State.counters["steps/s"] = benchmark::Counter(double(Steps), benchmark::Counter::kIsRate);
}

void BM_BatchReference(benchmark::State& State) {
    RunBatches(State, [](TRGBCardinalMap& Map, TOrbitBuffer& Sequence, std::int32_t Limit,
                         TRandom32& Random) { return ComputeBatchReference(Map, Sequence, Limit, Random); });
}
// The pooled batch in the window's framing as the window's session runs it, the pool kept across the batches
// as the session keeps it: with one worker (a machine with one hardware thread) and with two (this machine's
// two cores).
TBatchStats PooledBatch(TBatchPool& Pool, TRGBCardinalMap& Map, std::int32_t Limit, TRandom32& Random) {
    const TBatchStats Stats = Pool.Decide(Limit, Random);
    Pool.Plot(Map, WindowCellMapping(Map.Width(), Map.Height()));
    return Stats;
}
void BM_BatchPooled1(benchmark::State& State) {
    static TBatchPool Pool(1);
    RunBatches(State, [](TRGBCardinalMap& Map, TOrbitBuffer&, std::int32_t Limit, TRandom32& Random) {
        return PooledBatch(Pool, Map, Limit, Random);
    });
}
void BM_BatchPooled2(benchmark::State& State) {
    static TBatchPool Pool(2);
    RunBatches(State, [](TRGBCardinalMap& Map, TOrbitBuffer&, std::int32_t Limit, TRandom32& Random) {
        return PooledBatch(Pool, Map, Limit, Random);
    });
}

const std::vector<std::int64_t> Limits(OfferedLimits.begin(), OfferedLimits.end());
const std::vector<std::int64_t> Sides{200, 1000};

void BatchArguments(benchmark::internal::Benchmark* B) {
    for (std::int64_t Side : Sides)
        for (std::int64_t Limit : Limits) {
            B->Args({Limit, Side});
        }
    B->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_BatchReference)->Apply(BatchArguments);
BENCHMARK(BM_BatchPooled1)->Apply(BatchArguments);
BENCHMARK(BM_BatchPooled2)->Apply(BatchArguments);

// ---------------------------------------------------------------------------------------------------------
// Tone mapping, on a map with the spread of a real picture, and a baseline: a plain min/max pass over the
// same cells plus a transposed copy of one counter per cell into the picture.
// ---------------------------------------------------------------------------------------------------------
const TRGBCardinalMap& FilledMap(std::int32_t W, std::int32_t H) {
    static TRGBCardinalMap Map;
    if (Map.Width() != W || Map.Height() != H) {
        Map.SetSize(W, H);
        Map.Clear(0);
        TRandom32 Random(777);
        const std::size_t Cells = std::size_t(W) * std::size_t(H);
        for (std::size_t I = 0; I < Cells; ++I) {
            const std::uint32_t B = Random.NextBelow(5000);
            Map.Bits()[I] = {B / 64, B / 8, B};
        }
    }
    return Map;
}

void MinMaxAndTransposedCopy(const TRGBCardinalMap& Map, TColor32* Pixels, std::int32_t PixelWidth) {
    const std::int32_t W = Map.Width();
    const std::int32_t H = Map.Height();
    const TRGBCardinal* Bits = Map.Bits();
    const std::size_t Cells = std::size_t(W) * std::size_t(H);
    TRGBCardinal Min = Bits[0], Max = Bits[0];
    for (std::size_t I = 0; I < Cells; ++I) {
        Min.R = std::min(Min.R, Bits[I].R);
        Min.G = std::min(Min.G, Bits[I].G);
        Min.B = std::min(Min.B, Bits[I].B);
        Max.R = std::max(Max.R, Bits[I].R);
        Max.G = std::max(Max.G, Bits[I].G);
        Max.B = std::max(Max.B, Bits[I].B);
    }
    benchmark::DoNotOptimize(Min);
    benchmark::DoNotOptimize(Max);
    // Blocks of 16 picture columns (one cache line of pixels) so that the writes stay in cache.
    constexpr std::int32_t Block = 16;
    for (std::int32_t Y0 = 0; Y0 < H; Y0 += Block) {
        const std::int32_t Y1 = std::min(H, Y0 + Block);
        for (std::int32_t X = 0; X < W; ++X)
            for (std::int32_t Y = Y0; Y < Y1; ++Y)
                Pixels[std::size_t(X) * std::size_t(PixelWidth) + std::size_t(Y)] =
                    Bits[std::size_t(X) + std::size_t(Y) * std::size_t(W)].B;
    }
}

template <class TFunction> void RunToneMap(benchmark::State& State, TFunction ToneMapFunction) {
    const auto PictureWidth = static_cast<std::int32_t>(State.range(0));
    const auto PictureHeight = static_cast<std::int32_t>(State.range(1));
    const TRGBCardinalMap& Map = FilledMap(PictureHeight, PictureWidth);
    std::vector<TColor32> Pixels(std::size_t(PictureWidth) * std::size_t(PictureHeight));
    for (auto _ : State) {
        ToneMapFunction(Map, Pixels.data(), PictureWidth, PictureHeight);
        benchmark::DoNotOptimize(Pixels.data());
        benchmark::ClobberMemory();
    }
    State.counters["pixels/s"] = benchmark::Counter(double(State.iterations()) * PictureWidth * PictureHeight,
                                                    benchmark::Counter::kIsRate);
}

void BM_ToneMapReference(benchmark::State& State) {
    RunToneMap(State, ToneMapReference);
}
void BM_ToneMapFast(benchmark::State& State) {
    RunToneMap(State, [](const TRGBCardinalMap& Map, TColor32* Pixels, std::int32_t PixelWidth,
                         std::int32_t PixelHeight) { ToneMap(Map, Pixels, PixelWidth, PixelHeight); });
}
void BM_ToneMapFastPortable(benchmark::State& State) {
    RunToneMap(State, [](const TRGBCardinalMap& Map, TColor32* Pixels, std::int32_t PixelWidth,
                         std::int32_t PixelHeight) {
        ToneMapWith(TToneMapPath::Portable, Map, Pixels, PixelWidth, PixelHeight);
    });
}
// The window's tone mapping on its batch pool of two workers.
void BM_ToneMapPooled2(benchmark::State& State) {
    static TWorkerPool Pool(2);
    RunToneMap(State, [](const TRGBCardinalMap& Map, TColor32* Pixels, std::int32_t PixelWidth,
                         std::int32_t PixelHeight) { ToneMap(Pool, Map, Pixels, PixelWidth, PixelHeight); });
}
void BM_ToneMapBaseline(benchmark::State& State) {
    RunToneMap(State, [](const TRGBCardinalMap& Map, TColor32* Pixels, std::int32_t PixelWidth,
                         std::int32_t) { MinMaxAndTransposedCopy(Map, Pixels, PixelWidth); });
}

void PictureSizes(benchmark::internal::Benchmark* B) {
    B->Args({200, 200})
        ->Args({1920, 1080})
        ->Args({3840, 2160})
        ->Args({7680, 4320})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}
BENCHMARK(BM_ToneMapReference)->Apply(PictureSizes);
BENCHMARK(BM_ToneMapFast)->Apply(PictureSizes);
BENCHMARK(BM_ToneMapFastPortable)->Apply(PictureSizes);
BENCHMARK(BM_ToneMapPooled2)->Apply(PictureSizes);
BENCHMARK(BM_ToneMapBaseline)->Apply(PictureSizes);

// ---------------------------------------------------------------------------------------------------------
// The summary: medians of every benchmark's repetitions, and the ratios between them.
// ---------------------------------------------------------------------------------------------------------
class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override {
        ConsoleReporter::ReportRuns(Runs);
        for (const Run& R : Runs) {
            if (R.error_occurred) continue;
            const std::string Name = R.run_name.str();
            const auto Found = R.counters.find("candidates/s");
            const TSample Sample{R.GetAdjustedRealTime(),
                                 Found == R.counters.end() ? 0 : double(Found->second)};
            // With --benchmark_report_aggregates_only only the aggregates arrive; their median is used then.
            if (R.run_type == Run::RT_Iteration)
                FSamples[Name].push_back(Sample);
            else if (R.aggregate_name == "median")
                FMedians[Name] = Sample;
        }
    }

    void PrintSummary() const {
        std::printf("\nSummary (medians)\n");
        std::printf("%-8s %-6s %14s %14s %14s %12s %14s %12s\n", "limit", "side", "ref cand/s", "pooled1 c/s",
                    "pooled2 c/s", "pooled1/ref", "pooled2/pooled1", "pooled2/ref");
        for (std::int64_t Side : Sides)
            for (std::int64_t Limit : Limits) {
                const double Ref = Median(Name("BM_BatchReference", Limit, Side), 1);
                const double Pooled1 = Median(Name("BM_BatchPooled1", Limit, Side), 1);
                const double Pooled = Median(Name("BM_BatchPooled2", Limit, Side), 1);
                if (Ref > 0 && Pooled1 > 0 && Pooled > 0)
                    std::printf("%-8lld %-6lld %14.0f %14.0f %14.0f %11.1fx %13.2fx %11.1fx\n",
                                static_cast<long long>(Limit), static_cast<long long>(Side), Ref, Pooled1,
                                Pooled, Pooled1 / Ref, Pooled / Pooled1, Pooled / Ref);
            }
        std::printf("\n%-10s %10s %10s %12s %12s %9s %13s %13s\n", "picture", "ref ms", "fast ms",
                    "pooled2 ms", "baseline ms", "ref/fast", "fast/pooled2", "fast/baseline");
        for (auto [Width, Height] :
             {std::pair{200, 200}, std::pair{1920, 1080}, std::pair{3840, 2160}, std::pair{7680, 4320}}) {
            const double Ref = Median(Name("BM_ToneMapReference", Width, Height), 0);
            const double Fast = Median(Name("BM_ToneMapFast", Width, Height), 0);
            const double Pooled = Median(Name("BM_ToneMapPooled2", Width, Height), 0);
            const double Base = Median(Name("BM_ToneMapBaseline", Width, Height), 0);
            if (Ref > 0 && Fast > 0 && Pooled > 0 && Base > 0)
                std::printf("%4dx%-5d %10.3f %10.3f %12.3f %12.3f %8.1fx %12.2fx %12.2fx\n", Width, Height,
                            Ref, Fast, Pooled, Base, Ref / Fast, Fast / Pooled, Fast / Base);
        }
    }

private:
    struct TSample {
        double RealTime; // in the benchmark's unit (ms here)
        double CandidatesPerSecond;
    };

    // The run name of a benchmark with two arguments.
    static std::string Name(const char* Family, std::int64_t First, std::int64_t Second) {
        char Buffer[128];
        std::snprintf(Buffer, sizeof Buffer, "%s/%lld/%lld/real_time", Family, static_cast<long long>(First),
                      static_cast<long long>(Second));
        return Buffer;
    }

    // Median of the real times (Field 0) or of the candidate rates (Field 1); 0 when the benchmark did not
    // run.
    double Median(const std::string& Name, int Field) const {
        if (const auto Aggregate = FMedians.find(Name); Aggregate != FMedians.end())
            return Field == 0 ? Aggregate->second.RealTime : Aggregate->second.CandidatesPerSecond;
        const auto Found = FSamples.find(Name);
        if (Found == FSamples.end()) return 0;
        std::vector<double> Values;
        for (const TSample& S : Found->second)
            Values.push_back(Field == 0 ? S.RealTime : S.CandidatesPerSecond);
        return MedianOf(Values);
    }

    std::map<std::string, std::vector<TSample>> FSamples; // every repetition
    std::map<std::string, TSample> FMedians;              // the median aggregates, when reported
};

} // namespace
} // namespace solvane

int main(int argc, char** argv) {
    return solvane::RunWithSummary<solvane::TSummaryReporter>(argc, argv);
}
