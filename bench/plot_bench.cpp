// Counting orbit points into the map at screen and poster sizes (1920 x 1080 and 7680 x 4320, the poster
// framing of the whole figure, limit 5000), in points per second: the plotter replaying escaped orbits as a
// batch does, in both precisions, and its counting stage alone on the list of cells the replay gives, beside
// two plain baselines on the same cells: one increment per point into the same map, the cells visited in
// increasing order (the memory system's best case) and in random order (one likely miss each). A summary of
// the medians says where the plotter sits between the baselines, and how the vectorised double replay
// compares with the one-orbit one (BM_ReplayDouble):
//   build/bench/solvane_plot_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include "cli/run/poster_renderer.h"
#include "render/arithmetic/double/orbit_double.h"
#include "render/arithmetic/double/replay_double.h"
#include "render/arithmetic/extended/orbit_extended.h"
#include "render/arithmetic/extended/rejection.h"
#include "render/batch/plotter.h"
#include "render/batch/reference.h"
#include "render/core/orbit.h"
#include "render/core/orbit_candidate.h"

#include "bench_summary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace solvane {
namespace {

constexpr std::int32_t Limit = 5000;
constexpr std::int32_t Candidates = 8 * BatchSize;

// The escaped orbits of eight batches' candidates, drawn and decided as a batch draws and decides them.
const std::vector<TOrbitCandidate>& EscapedOrbits() {
    static const std::vector<TOrbitCandidate> Orbits = [] {
        TRandom32 Random(2024);
        std::vector<TOrbitCandidate> All;
        for (std::int32_t I = 0; I < Candidates; ++I) {
            const double Re = (static_cast<double>(Random.Next32()) * 6 - 0x3p32) * 0x1p-32;
            const double Im = (static_cast<double>(Random.Next32()) * 6 - 0x3p32) * 0x1p-32;
            if (InPeriod2DiscOrCardioid({Re, Im})) continue;
            All.push_back({Re, Im, std::int32_t(Random.NextBelow(Limit)), NoEscape, 0});
        }
        RunOrbits(All);
        std::erase_if(All, [](const TOrbitCandidate& C) { return C.Escape == NoEscape; });
        return All;
    }();
    return Orbits;
}

struct TPlotSetting {
    TRGBCardinalMap Map;
    TCellMapping Mapping;
    std::vector<std::size_t> Entries; // the plotter's list: cell index and channel bits, in replay order
};

TPlotSetting& Setting(std::int32_t Width, std::int32_t Height) {
    static std::map<std::pair<int, int>, std::unique_ptr<TPlotSetting>> Settings;
    std::unique_ptr<TPlotSetting>& S = Settings[{Width, Height}];
    if (S) return *S;
    S = std::make_unique<TPlotSetting>();
    TRunModel Run;
    Run.PictureWidth = Width;
    Run.PictureHeight = Height;
    Run.Region = DefaultRegion();
    Run.MaxIterations = Limit;
    S->Mapping = PosterCellMapping(Run);
    S->Map.SetSize(Height, Width); // the window's orientation: the real axis runs down the picture
    S->Map.Clear(0);
    // One band of every cell: its points are the full entries.
    std::vector<TBandLists::TEntry> Bucket;
    TPlotter<false> Plotter(S->Map, S->Mapping, Limit);
    TBandLists Lists(&Bucket, 1, TBandLists::MostShift(TPlotter<false>::EntryShift),
                     TPlotter<false>::EntryShift);
    Plotter.SendTo(Lists);
    for (const TOrbitCandidate& Orbit : EscapedOrbits())
        Plotter.PlotOrbit(Orbit.Re, Orbit.Im, Orbit.Escape);
    Plotter.Flush();
    S->Entries.assign(Bucket.begin(), Bucket.end());
    return *S;
}

void Report(benchmark::State& State, std::size_t Points) {
    State.counters["points/s"] =
        benchmark::Counter(double(State.iterations()) * double(Points), benchmark::Counter::kIsRate);
}

// The plotter as a batch runs it: replays every escaped orbit (extended, or double) and counts its points.
template <bool Double> void BM_Plotter(benchmark::State& State) {
    TPlotSetting& S = Setting(std::int32_t(State.range(0)), std::int32_t(State.range(1)));
    const TDoubleCellMapping DoubleMapping = DoubleCellMapping(S.Mapping);
    for (auto _ : State) {
        TPlotter<false> Plotter(S.Map, S.Mapping, Limit);
        for (const TOrbitCandidate& Orbit : EscapedOrbits())
            if constexpr (Double)
                Plotter.PlotOrbitDouble(Orbit.Re, Orbit.Im, Orbit.Escape, DoubleMapping);
            else
                Plotter.PlotOrbit(Orbit.Re, Orbit.Im, Orbit.Escape);
        Plotter.Flush();
    }
    Report(State, S.Entries.size());
}
void BM_PlotterExtended(benchmark::State& State) {
    BM_Plotter<false>(State);
}
void BM_PlotterDouble(benchmark::State& State) {
    BM_Plotter<true>(State);
}

// The double replay of a batch's escaped orbits (all of them: in double precision a batch replays even those
// that escaped at the first steps), counted into the map: one orbit at a time (PlotOrbitDouble) beside many
// at once (PlotOrbitsDouble, vectorised, handed the orbits chunk by chunk as the pooled batch hands them
// over; fourth argument 1), or the same on a chosen instruction set (fourth argument 2 + the index in
// OrbitDoubleTargets()). Points per second: the points listed, on the map or not.
void BM_ReplayDouble(benchmark::State& State) {
    TPlotSetting& S = Setting(std::int32_t(State.range(0)), std::int32_t(State.range(1)));
    const std::int64_t Way = State.range(2);
    const std::vector<std::int64_t> Targets = OrbitDoubleTargets();
    if (Way >= 2 && std::size_t(Way - 2) >= Targets.size()) {
        State.SkipWithError("no such instruction set here");
        return;
    }
    if (Way >= 2) State.SetLabel(OrbitDoubleTargetName(Targets[std::size_t(Way - 2)]));
    const TDoubleCellMapping DoubleMapping = DoubleCellMapping(S.Mapping);
    const std::vector<TOrbitCandidate>& Orbits = EscapedOrbits();
    std::uint64_t Points = 0;
    for (const TOrbitCandidate& Orbit : Orbits)
        Points += std::uint64_t(Orbit.Escape);
    constexpr std::size_t Chunk = 2048;
    for (auto _ : State) {
        TPlotter<false> Plotter(S.Map, S.Mapping, Limit);
        if (Way == 0) {
            for (const TOrbitCandidate& Orbit : Orbits)
                Plotter.PlotOrbitDouble(Orbit.Re, Orbit.Im, Orbit.Escape, DoubleMapping);
        } else {
            for (std::size_t First = 0; First < Orbits.size(); First += Chunk) {
                const std::span<const TOrbitCandidate> Part(Orbits.data() + First,
                                                            std::min(Chunk, Orbits.size() - First));
                if (Way == 1) {
                    Plotter.PlotOrbitsDouble(Part, DoubleMapping);
                } else {
                    ReplayOrbitsDoubleOn(Targets[std::size_t(Way - 2)], Part,
                                         Plotter.ReplaySetting(DoubleMapping), Plotter.EntrySink(),
                                         Plotter.Columns());
                    Plotter.KeepRoom();
                }
            }
        }
        Plotter.Flush();
    }
    Report(State, Points);
}

// The plotter's counting stage alone, on the list the replay gives.
void BM_CountStage(benchmark::State& State) {
    TPlotSetting& S = Setting(std::int32_t(State.range(0)), std::int32_t(State.range(1)));
    for (auto _ : State)
        TPlotter<false>::CountEntries(S.Map.Bits(), S.Entries.data(), S.Entries.size());
    Report(State, S.Entries.size());
}

// The counting stage with the points grouped by tile of the map first: lists by tile, then each list
// counted, a tile's cells in the cache while its list is counted. Third argument: the tile's cells, log 2.
void BM_CountStageGrouped(benchmark::State& State) {
    TPlotSetting& S = Setting(std::int32_t(State.range(0)), std::int32_t(State.range(1)));
    const std::size_t TileCells = std::size_t{1} << State.range(2);
    const std::size_t Cells = std::size_t(S.Map.Width()) * std::size_t(S.Map.Height());
    std::vector<std::vector<std::size_t>> Tiles((Cells + TileCells - 1) / TileCells);
    for (auto _ : State) {
        for (const std::size_t Entry : S.Entries)
            Tiles[(Entry >> TPlotter<false>::EntryShift) / TileCells].push_back(Entry);
        for (std::vector<std::size_t>& Tile : Tiles) {
            TPlotter<false>::CountEntries(S.Map.Bits(), Tile.data(), Tile.size());
            Tile.clear();
        }
    }
    Report(State, S.Entries.size());
}

// The counting stage with its prefetch Distance entries ahead (argument 3).
void BM_CountStagePrefetch(benchmark::State& State) {
    TPlotSetting& S = Setting(std::int32_t(State.range(0)), std::int32_t(State.range(1)));
    const auto Distance = std::size_t(State.range(2));
    TRGBCardinal* Bits = S.Map.Bits();
    const std::size_t* Entries = S.Entries.data();
    const std::size_t Count = S.Entries.size();
    for (auto _ : State)
        for (std::size_t K = 0; K < Count; ++K) {
            if (K + Distance < Count) __builtin_prefetch(&Bits[Entries[K + Distance] >> 2], 1);
            const std::size_t Entry = Entries[K];
            TRGBCardinal& Cell = Bits[Entry >> 2];
            Cell.R += static_cast<std::uint32_t>(Entry & 1u);
            Cell.G += static_cast<std::uint32_t>(Entry >> 1u & 1u);
            Cell.B += 1u;
        }
    Report(State, S.Entries.size());
}

// One plain increment per point into the same map, the cells given in a list: the plotter's cells sorted into
// increasing order, or the same number of cells anywhere on the map in random order.
void StreamCells(benchmark::State& State, const std::vector<std::size_t>& Cells, TRGBCardinalMap& Map) {
    TRGBCardinal* Bits = Map.Bits();
    for (auto _ : State)
        for (const std::size_t Cell : Cells)
            ++Bits[Cell].B;
    Report(State, Cells.size());
}
void BM_StreamCellOrder(benchmark::State& State) {
    TPlotSetting& S = Setting(std::int32_t(State.range(0)), std::int32_t(State.range(1)));
    std::vector<std::size_t> Cells;
    for (const std::size_t Entry : S.Entries)
        Cells.push_back(Entry >> TPlotter<false>::EntryShift);
    std::sort(Cells.begin(), Cells.end());
    StreamCells(State, Cells, S.Map);
}
void BM_StreamRandomOrder(benchmark::State& State) {
    TPlotSetting& S = Setting(std::int32_t(State.range(0)), std::int32_t(State.range(1)));
    std::mt19937_64 Random(7);
    std::uniform_int_distribution<std::size_t> Cell(
        0, std::size_t(S.Map.Width()) * std::size_t(S.Map.Height()) - 1);
    std::vector<std::size_t> Cells(S.Entries.size());
    for (std::size_t& C : Cells)
        C = Cell(Random);
    StreamCells(State, Cells, S.Map);
}

void Sizes(benchmark::internal::Benchmark* B) {
    B->Args({1920, 1080})->Args({7680, 4320})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_PlotterExtended)->Apply(Sizes);
BENCHMARK(BM_PlotterDouble)->Apply(Sizes);
BENCHMARK(BM_ReplayDouble)
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2, 3, 4, 5}})
    ->ArgsProduct({{7680}, {4320}, {0, 1, 2, 3, 4, 5}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CountStage)->Apply(Sizes);
BENCHMARK(BM_CountStagePrefetch)
    ->ArgsProduct({{1920}, {1080}, {0, 8, 16, 32, 64}})
    ->ArgsProduct({{7680}, {4320}, {0, 8, 16, 32, 64}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CountStageGrouped)
    ->ArgsProduct({{1920}, {1080}, {12, 14, 16, 18}})
    ->ArgsProduct({{7680}, {4320}, {12, 14, 16, 18}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StreamCellOrder)->Apply(Sizes);
BENCHMARK(BM_StreamRandomOrder)->Apply(Sizes);

class TSummaryReporter : public TCounterReporter {
public:
    TSummaryReporter() : TCounterReporter("points/s") {}
    // Each rate, and where it lies from the random-order baseline (0) to the cell-order one (1), on a
    // logarithmic scale (the time a point takes).
    void PrintSummary() {
        std::printf("\nSummary (medians, M points/s; position: 0 = random order, 1 = cell order)\n");
        for (const char* Size : {"1920/1080", "7680/4320"}) {
            const double Random = Median(std::string("BM_StreamRandomOrder/") + Size + "/real_time");
            const double Ordered = Median(std::string("BM_StreamCellOrder/") + Size + "/real_time");
            if (Random <= 0 || Ordered <= 0) continue;
            std::printf("%s: random order %.0f, cell order %.0f\n", Size, Random / 1e6, Ordered / 1e6);
            for (const char* Name : {"BM_PlotterExtended", "BM_PlotterDouble", "BM_CountStage"}) {
                const double Rate = Median(std::string(Name) + "/" + Size + "/real_time");
                if (Rate > 0)
                    std::printf("  %-20s %8.1f  x%.2f random order, position %.2f\n", Name, Rate / 1e6,
                                Rate / Random, std::log(Rate / Random) / std::log(Ordered / Random));
            }
        }
        std::printf("\nThe double replay, vectorised against one orbit at a time (medians, M points/s)\n");
        for (const char* Size : {"1920/1080", "7680/4320"}) {
            const double One = Median(std::string("BM_ReplayDouble/") + Size + "/0/real_time");
            const double Vectorised = Median(std::string("BM_ReplayDouble/") + Size + "/1/real_time");
            if (One > 0 && Vectorised > 0)
                std::printf("%s: one orbit %.1f, vectorised %.1f, x%.2f\n", Size, One / 1e6, Vectorised / 1e6,
                            Vectorised / One);
        }
    }
};

} // namespace
} // namespace solvane

int main(int argc, char** argv) {
    return solvane::RunWithSummary<solvane::TSummaryReporter>(argc, argv);
}
