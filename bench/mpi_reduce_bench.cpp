// The final reduction of a run shared among MPI processes: every process's 64-bit totals of a 7680 x 4320
// picture summed into the root's, in the chunks the program uses (8 MiB) beside smaller and larger chunks
// and the whole map in one call, with adding one map into another in memory (what the root must do at the
// least) as the reference; then pictures of 1920 x 1080 to 7680 x 4320 in the program's chunks. Run under
// mpirun with two processes or more, e.g.
//   mpirun -np 2 build/bench/solvane_mpi_reduce_bench --benchmark_repetitions=5
// The root runs the benchmarks; the other processes take part in each reduction the root announces.
#include "cli/run/process_group.h"
#include "render/counts/count_totals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace solvane {
namespace {

constexpr std::int32_t MapWidth = 4320, MapHeight = 7680; // a 7680 x 4320 portrait picture

// What the root tells the other processes before each reduction: the map's size and the chunk size; a chunk
// size of 0 says the benchmarks are over.
struct TReduction {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::uint64_t ChunkBytes = 0;
};

TProcessGroup* Group = nullptr;

// Totals of Width x Height cells, made once, with a different count in every counter so that no sum can be
// skipped.
TCountTotals& Totals(std::int32_t Width, std::int32_t Height) {
    static std::map<std::pair<std::int32_t, std::int32_t>, TCountTotals> Made;
    TCountTotals& T = Made[{Width, Height}];
    if (T.Empty()) {
        T = TCountTotals(Width, Height);
        for (std::size_t I = 0; I < T.Cells(); ++I)
            T.Bits()[I] = {I, 2 * I + 1, 3 * I + std::uint64_t(Group->Rank())};
    }
    return T;
}

// Every process's totals summed into the root's, as the program does it.
void Reduce(benchmark::State& State, TReduction Reduction) {
    TCountTotals& T = Totals(Reduction.Width, Reduction.Height);
    for (auto _ : State) {
        Group->Broadcast(Reduction);
        Group->SumToRoot(T, Reduction.ChunkBytes);
        benchmark::DoNotOptimize(T.Bits()[T.Cells() - 1].B);
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(T.Cells() * sizeof(TRGBTotal)));
    State.counters["processes"] = Group->Size();
}

// 7680 x 4320 in chunks of several sizes, and the whole map in one call.
void SumToRoot(benchmark::State& State) {
    Reduce(State, {MapWidth, MapHeight, std::uint64_t(State.range(0))});
}
BENCHMARK(SumToRoot)
    ->ArgName("chunk")
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(8 << 20)
    ->Arg(16 << 20)
    ->Arg(24 << 20)
    ->Arg(32 << 20)
    ->Arg(64 << 20)
    ->Arg(int(std::size_t(MapWidth) * MapHeight * sizeof(TRGBTotal))) // the whole map in one call
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Pictures of several sizes in the program's chunks: how the final reduction grows with the picture.
void SumToRootBySize(benchmark::State& State) {
    Reduce(State,
           {std::int32_t(State.range(0)), std::int32_t(State.range(1)), TProcessGroup::DefaultChunkBytes});
}
BENCHMARK(SumToRootBySize)
    ->ArgNames({"width", "height"})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Args({7680, 4320})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The root alone adds another map's totals into its own: the memory traffic any reduction at the root costs.
void AddInMemory(benchmark::State& State) {
    TCountTotals& T = Totals(MapWidth, MapHeight);
    static TCountTotals Other = [] {
        TCountTotals O(MapWidth, MapHeight);
        for (std::size_t I = 0; I < O.Cells(); ++I)
            O.Bits()[I] = {I, I, I};
        return O;
    }();
    for (auto _ : State) {
        T.Add(Other);
        benchmark::DoNotOptimize(T.Bits()[T.Cells() - 1].B);
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(T.Cells() * sizeof(TRGBTotal)));
}
BENCHMARK(AddInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// Collects the times of every run for a summary of medians after the table.
class TMedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override {
        ConsoleReporter::ReportRuns(Runs);
        // With --benchmark_report_aggregates_only only the aggregates arrive: their median is taken then.
        for (const Run& R : Runs)
            if (!R.error_occurred && (R.run_type == Run::RT_Iteration || R.aggregate_name == "median"))
                FSamples[R.run_name.str()].push_back(R.GetAdjustedRealTime());
    }

    // Milliseconds, by benchmark name.
    std::map<std::string, double> Medians() const {
        std::map<std::string, double> Result;
        for (auto [Name, Samples] : FSamples) {
            std::sort(Samples.begin(), Samples.end());
            const std::size_t N = Samples.size();
            Result[Name] = N % 2 ? Samples[N / 2] : (Samples[N / 2 - 1] + Samples[N / 2]) / 2;
        }
        return Result;
    }

private:
    std::map<std::string, std::vector<double>> FSamples;
};

} // namespace
} // namespace solvane

int main(int Argc, char** Argv) {
    using namespace solvane;
    TProcessGroup ProcessGroup(Argc, Argv);
    Group = &ProcessGroup;
    if (!ProcessGroup.Root()) {
        // Take part in every reduction the root announces, until it says it is done.
        for (TReduction Reduction;;) {
            ProcessGroup.Broadcast(Reduction);
            if (Reduction.ChunkBytes == 0) return 0;
            ProcessGroup.SumToRoot(Totals(Reduction.Width, Reduction.Height), Reduction.ChunkBytes);
        }
    }
    if (ProcessGroup.Size() < 2)
        std::fprintf(stderr, "Started alone: the reductions have nobody to add. Run under mpirun -np 2.\n");
    benchmark::Initialize(&Argc, Argv);
    TMedianReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    TReduction Over;
    ProcessGroup.Broadcast(Over);
    const std::map<std::string, double> Medians = Reporter.Medians();
    std::printf("\nMedians (%d processes; at 7680 x 4320 each holds %.0f MiB of totals):\n",
                ProcessGroup.Size(),
                double(std::size_t(MapWidth) * MapHeight * sizeof(TRGBTotal)) / (1 << 20));
    const auto Memory = Medians.find("AddInMemory/real_time");
    for (const auto& [Name, Milliseconds] : Medians) {
        std::printf("  %-44s %9.1f ms", Name.c_str(), Milliseconds);
        const bool FullSize =
            Name.find("chunk:") != std::string::npos || Name.find("width:7680") != std::string::npos;
        if (FullSize && Memory != Medians.end())
            std::printf("  %6.2fx adding in memory", Milliseconds / Memory->second);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
