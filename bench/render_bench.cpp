// Benchmarks of the density renderer.
//   build/bench/solvane_render_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Batch arguments: limit, map side. Tone mapping arguments: picture width, picture height.
#include "render/batch.h"
#include "render/tone_map.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace solvane {
namespace {

void BM_BatchReference(benchmark::State& State) {
    const auto Limit = static_cast<std::int32_t>(State.range(0));
    const auto Side = static_cast<std::int32_t>(State.range(1));
    TRGBCardinalMap Map;
    Map.SetSize(Side, Side);
    Map.Clear(0);
    TOrbitBuffer Sequence(Limit);
    TRandom32 Random(12345);
    std::int64_t Steps = 0;
    for (auto _ : State) {
        const TBatchStats Stats = ComputeBatchReference(Map, Sequence, Limit, Random);
        Steps += Stats.OrbitSteps;
    }
    State.counters["candidates/s"] =
        benchmark::Counter(double(State.iterations()) * BatchSize, benchmark::Counter::kIsRate);
    State.counters["steps/s"] = benchmark::Counter(double(Steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BatchReference)
    ->ArgsProduct({{300, 700, 2000, 5000, 10000, 999999}, {200, 1000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A map with the spread of a real picture: a few batches at a low limit, then the sparse cells filled with
// varied counts so that every channel has a real range.
TRGBCardinalMap& FilledMap(std::int32_t W, std::int32_t H) {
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

void BM_ToneMapReference(benchmark::State& State) {
    const auto PictureWidth = static_cast<std::int32_t>(State.range(0));
    const auto PictureHeight = static_cast<std::int32_t>(State.range(1));
    const TRGBCardinalMap& Map = FilledMap(PictureHeight, PictureWidth);
    std::vector<TColor32> Pixels(std::size_t(PictureWidth) * std::size_t(PictureHeight));
    for (auto _ : State) {
        ToneMapReference(Map, Pixels.data(), PictureWidth, PictureHeight);
        benchmark::DoNotOptimize(Pixels.data());
        benchmark::ClobberMemory();
    }
    State.counters["pixels/s"] = benchmark::Counter(double(State.iterations()) * PictureWidth * PictureHeight,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ToneMapReference)
    ->Args({200, 200})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace solvane
