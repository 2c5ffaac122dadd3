// The final reduction of a run shared among MPI processes: every process's 64-bit totals of a 7680 x 4320
// picture summed into the root's, in the chunks the program uses (16 MiB) beside smaller and larger chunks
// and the whole map in one call, with adding one map into another in memory (what the root must do at the
// least) as the reference. Run under mpirun with two processes or more, e.g.
//   mpirun -np 2 build/bench/solvane_mpi_reduce_bench --benchmark_repetitions=5
// The root runs the benchmarks; the other processes take part in each reduction the root announces.
#include "cli/process_group.h"
#include "render/count_totals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace solvane {
namespace {

constexpr std::int32_t MapWidth = 4320, MapHeight = 7680; // a 7680 x 4320 portrait picture

// What the root tells the other processes before each reduction: the chunk size, or Quit.
constexpr std::uint64_t Quit = 0;

TProcessGroup* Group = nullptr;

// Totals with a different count in every counter, so the sums cannot be skipped.
TCountTotals& Totals() {
    static TCountTotals Totals = [] {
        TCountTotals T(MapWidth, MapHeight);
        for (std::size_t I = 0; I < T.Cells(); ++I)
            T.Bits()[I] = {I, 2 * I + 1, 3 * I + std::uint64_t(Group->Rank())};
        return T;
    }();
    return Totals;
}

void SumToRoot(benchmark::State& State) {
    const std::uint64_t ChunkBytes = std::uint64_t(State.range(0));
    TCountTotals& T = Totals();
    for (auto _ : State) {
        Group->Broadcast(ChunkBytes);
        Group->SumToRoot(T, ChunkBytes);
        benchmark::DoNotOptimize(T.Bits()[T.Cells() - 1].B);
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(T.Cells() * sizeof(TRGBTotal)));
    State.counters["processes"] = Group->Size();
}
BENCHMARK(SumToRoot)
    ->ArgName("chunk")
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(int(TProcessGroup::DefaultChunkBytes))
    ->Arg(32 << 20)
    ->Arg(64 << 20)
    ->Arg(int(std::size_t(MapWidth) * MapHeight * sizeof(TRGBTotal))) // the whole map in one call
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The root alone adds another map's totals into its own: the memory traffic any reduction at the root costs.
void AddInMemory(benchmark::State& State) {
    TCountTotals& T = Totals();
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
        TCountTotals& T = Totals();
        for (std::uint64_t Chunk; (Chunk = ProcessGroup.Broadcast(std::uint64_t(0))) != Quit;)
            ProcessGroup.SumToRoot(T, Chunk);
        return 0;
    }
    if (ProcessGroup.Size() < 2)
        std::fprintf(stderr, "Started alone: the reductions have nobody to add. Run under mpirun -np 2.\n");
    benchmark::Initialize(&Argc, Argv);
    TMedianReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    ProcessGroup.Broadcast(Quit);
    const std::map<std::string, double> Medians = Reporter.Medians();
    std::printf("\nMedians (%d processes, 7680 x 4320: %.0f MiB of totals in each):\n", ProcessGroup.Size(),
                double(std::size_t(MapWidth) * MapHeight * sizeof(TRGBTotal)) / (1 << 20));
    const auto Memory = Medians.find("AddInMemory/real_time");
    for (const auto& [Name, Milliseconds] : Medians) {
        std::printf("  %-40s %9.1f ms", Name.c_str(), Milliseconds);
        if (Memory != Medians.end()) std::printf("  %5.2fx adding in memory", Milliseconds / Memory->second);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
