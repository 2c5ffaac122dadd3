// Importance sampling against uniform sampling for the same time, on zoomed regions: how much sooner each
// reaches a given noise. For each region (one on the filaments along the boundary, one in a sparse area) at
// 1/10 and 1/100 of the default width, at limit 5000, several runs of different seeds each render for the
// same wall-clock time through the poster renderer on two threads, one batch per thread at once as the
// program's rounds render them (the pilot stage included in the importance runs' time) into a map of 16 x 16
// coarse cells (at 1/100 also 64 x 64). From the runs, every lit cell's relative noise is estimated: the
// standard deviation over the runs of its count per candidate drawn, divided by the mean. Reported per
// benchmark (counters):
//   noise     the median over lit cells of that relative noise,
//   lit       the lit cells (a mean above 0 over the runs),
//   batches   batches rendered per run,
//   pilot_s   the seconds the pilot stage took (importance sampling; the renderer's set-up for uniform),
//   t_to_1pct the time to a median noise of 1%: the pilot's, plus (T - pilot) (noise / 1%)^2, since the
//             noise of the batches falls as 1 / sqrt(their time).
//   cpu_to_1pct the same in processor seconds of the process (all its threads): the pilot's, plus the
//             batches' times (noise / 1%)^2. Other programs' load on a shared machine changes how many
//             batches a run gets in its wall-clock time, but hardly what each costs in processor time.
// The ratio of the uniform and importance t_to_1pct of one framing is the speed-up; the summary after the
// runs prints it, and the ratio of processor times beside it. Run with
//   build/bench/solvane_importance_bench
// The machine's load changes the batches a run gets in its time; the runs of both modes interleave, so a
// busy spell hits both.
#include "cli/run/poster_renderer.h"
#include "cli/run/run_model.h"
#include "render/counts/count_totals.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace solvane {
namespace {

constexpr std::int32_t Limit = 5000;
constexpr int Runs = 4;
constexpr double Seconds = 8.0;
constexpr std::uint64_t Threads = 2;

struct TFraming {
    const char* Name;
    long double CentreRe, CentreIm;
};
constexpr TFraming Framings[] = {{"filaments", -0.745L, 0.11L}, {"sparse", 0.3L, 0.95L}};

// "filaments 1/100, 16x16": a framing, its width and its cells.
std::string Key(const TFraming& Framing, int WidthDivisor, std::int32_t Cells) {
    return std::string(Framing.Name) + " 1/" + std::to_string(WidthDivisor) + ", " + std::to_string(Cells) +
           "x" + std::to_string(Cells);
}

// The cells of each width: 16 x 16 coarse cells, and at 1/100 also 64 x 64.
std::vector<std::int32_t> CellsOf(int WidthDivisor) {
    return WidthDivisor == 100 ? std::vector<std::int32_t>{16, 64} : std::vector<std::int32_t>{16};
}

// What each benchmark found, for the summary.
std::map<std::string, double> TimesToOnePercent, ProcessorTimesToOnePercent;

// The processor seconds this process has used so far, on all its threads.
double ProcessorSeconds() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) * 1e-6;
}

// What a run took: the pilot's wall-clock seconds, and the processor seconds of the pilot and of the batches.
struct TRunTimes {
    double Pilot = 0, PilotProcessor = 0, BatchesProcessor = 0;
};

// Renders one run of Sampling for Seconds (from before the renderer, so the pilot is included); returns its
// blue totals per candidate drawn, in candidates.
std::vector<double> RunFor(const TRunModel& Run, std::int32_t Cells, std::uint64_t& Batches,
                           TRunTimes& Times) {
    const auto Start = std::chrono::steady_clock::now();
    const double StartProcessor = ProcessorSeconds();
    TPosterRenderer Renderer(Run, TCountTotals(Cells, Cells), int(Threads));
    Times.Pilot = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    const double PilotEnd = ProcessorSeconds();
    Times.PilotProcessor = PilotEnd - StartProcessor;
    // As the program renders its rounds: one batch for each thread at once.
    std::uint64_t Batch = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count() < Seconds) {
        Renderer.RenderBatches(Batch, Threads);
        Batch += Threads;
    }
    Renderer.Fold();
    Times.BatchesProcessor = ProcessorSeconds() - PilotEnd;
    Batches = Batch;
    const double Scale = double(Run.Sampling.CountUnit()) * double(Batch) * double(BatchSize);
    std::vector<double> PerCandidate(std::size_t(Cells) * Cells);
    for (std::size_t I = 0; I < PerCandidate.size(); ++I)
        PerCandidate[I] = double(Renderer.Totals().Bits()[I].B) / Scale;
    return PerCandidate;
}

void NoiseForTheSameTime(benchmark::State& State, const TFraming& Framing, int WidthDivisor,
                         TSamplingMode Mode, std::int32_t Cells) {
    TRunModel Run;
    Run.PictureWidth = Run.PictureHeight = Cells;
    Run.Region = {Framing.CentreRe, Framing.CentreIm, DefaultRegion().Width / WidthDivisor};
    Run.MaxIterations = Limit;
    Run.BatchSize = BatchSize;
    Run.Sampling.Mode = Mode;
    Run.Sampling.Importance.GridBits = RegionGridBits(Run.Region.Width); // as the program chooses it
    double Noise = 0, Lit = 0, Batches = 0;
    TRunTimes Mean; // over the runs
    for (auto _ : State) {
        std::vector<std::vector<double>> Results;
        std::uint64_t AllBatches = 0;
        for (int Seed = 0; Seed < Runs; ++Seed) {
            Run.Seed = 1000 + std::uint64_t(Seed);
            std::uint64_t Done = 0;
            TRunTimes Times;
            Results.push_back(RunFor(Run, Cells, Done, Times));
            AllBatches += Done;
            Mean.Pilot += Times.Pilot / Runs;
            Mean.PilotProcessor += Times.PilotProcessor / Runs;
            Mean.BatchesProcessor += Times.BatchesProcessor / Runs;
        }
        std::vector<double> Relative;
        for (std::size_t I = 0; I < Results[0].size(); ++I) {
            double Sum = 0, Squares = 0;
            for (const std::vector<double>& R : Results)
                Sum += R[I];
            const double Mean = Sum / Runs;
            if (Mean <= 0) continue;
            for (const std::vector<double>& R : Results)
                Squares += (R[I] - Mean) * (R[I] - Mean);
            Relative.push_back(std::sqrt(Squares / (Runs - 1)) / Mean);
        }
        std::sort(Relative.begin(), Relative.end());
        Noise = Relative.empty() ? 0 : Relative[Relative.size() / 2];
        Lit = double(Relative.size());
        Batches = double(AllBatches) / Runs;
    }
    // The pilot is paid once; the noise of the batches after it falls as 1 / sqrt(their time).
    const double Factor = (Noise / 0.01) * (Noise / 0.01);
    const double TimeToOnePercent = Mean.Pilot + (Seconds - Mean.Pilot) * Factor;
    const double ProcessorToOnePercent = Mean.PilotProcessor + Mean.BatchesProcessor * Factor;
    State.counters["pilot_s"] = Mean.Pilot;
    State.counters["cpu_to_1pct"] = ProcessorToOnePercent;
    State.counters["noise"] = Noise;
    State.counters["lit"] = Lit;
    State.counters["batches"] = Batches;
    State.counters["t_to_1pct"] = TimeToOnePercent;
    const std::string Name =
        Key(Framing, WidthDivisor, Cells) + (Mode == TSamplingMode::Importance ? " importance" : " uniform");
    TimesToOnePercent[Name] = TimeToOnePercent;
    ProcessorTimesToOnePercent[Name] = ProcessorToOnePercent;
}

void RegisterAll() {
    for (const TFraming& Framing : Framings)
        for (const int Divisor : {10, 100})
            for (const std::int32_t Cells : CellsOf(Divisor))
                for (const TSamplingMode Mode : {TSamplingMode::Uniform, TSamplingMode::Importance})
                    benchmark::RegisterBenchmark(
                        (std::string("NoiseForTheSameTime/") + Framing.Name + "/width_1_" +
                         std::to_string(Divisor) + "/cells_" + std::to_string(Cells) +
                         (Mode == TSamplingMode::Importance ? "/importance" : "/uniform"))
                            .c_str(),
                        [&Framing, Divisor, Mode, Cells](benchmark::State& State) {
                            NoiseForTheSameTime(State, Framing, Divisor, Mode, Cells);
                        })
                        ->Iterations(1)
                        ->Unit(benchmark::kSecond);
}

} // namespace
} // namespace solvane

int main(int Argc, char** Argv) {
    benchmark::Initialize(&Argc, Argv);
    solvane::RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    std::printf(
        "\nTime to a median relative noise of 1%% per coarse cell, uniform / importance (pilot included), in "
        "wall-clock and in processor seconds:\n");
    for (const solvane::TFraming& Framing : solvane::Framings)
        for (const int Divisor : {10, 100})
            for (const std::int32_t Cells : solvane::CellsOf(Divisor)) {
                const std::string Key = solvane::Key(Framing, Divisor, Cells);
                const auto U = solvane::TimesToOnePercent.find(Key + " uniform");
                const auto I = solvane::TimesToOnePercent.find(Key + " importance");
                if (U == solvane::TimesToOnePercent.end() || I == solvane::TimesToOnePercent.end()) continue;
                std::printf("  %-24s uniform %10.1f s, importance %8.1f s: %6.1fx less time\n", Key.c_str(),
                            U->second, I->second, I->second > 0 ? U->second / I->second : 0.0);
                const double UP = solvane::ProcessorTimesToOnePercent[Key + " uniform"];
                const double IP = solvane::ProcessorTimesToOnePercent[Key + " importance"];
                std::printf("  %-24s uniform %10.1f s, importance %8.1f s: %6.1fx less processor time\n",
                            "  (processor)", UP, IP, IP > 0 ? UP / IP : 0.0);
            }
    benchmark::Shutdown();
    return 0;
}
