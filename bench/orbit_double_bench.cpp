// The orbit pass in double precision on every instruction set this processor runs, side by side with its
// scalar reference and with the extended-precision pass of the window, on the same candidates, with a
// summary of medians and ratios at the end:
//   build/bench/solvane_orbit_double_bench --benchmark_repetitions=5
//   --benchmark_enable_random_interleaving=true
// Times are CPU times of the benchmark thread (one core). Steps are the steps each pass runs (the double
// passes all run the same ones; the extended pass finds its cycles at other steps).
#include "render/arithmetic/double/orbit_double.h"
#include "render/arithmetic/extended/orbit_extended.h"
#include "render/batch/reference.h"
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

// The orbit pass's share of a batch at the limit 5000: the survivors of the rejection tests of BatchSize
// candidates drawn as the batch draws them, each with a limit below 5000, keeping only those that neither
// escape nor reach their limit within 3 steps (the batch decides those itself before the orbit pass). One
// batch's worth (about 10000 orbits), drawn once: the pass then finds its list in the cache, as it does
// right after the batch has drawn it.
constexpr std::int32_t BenchLimit = 5000;

const std::vector<TOrbitCandidate>& OpenCandidates() {
    static const std::vector<TOrbitCandidate> Candidates = [] {
        TRandom32 Random(2024);
        const auto Coordinate = [&Random] {
            return (static_cast<double>(Random.Next32()) * 6 - 0x3p32) * 0x1p-32;
        };
        std::vector<TOrbitCandidate> Open;
        for (std::int32_t N = 0; N < BatchSize; ++N) {
            const double Re = Coordinate();
            const double Im = Coordinate();
            if (InPeriod2DiscOrCardioidDouble({Re, Im})) continue;
            const auto Limit = static_cast<std::int32_t>(Random.NextBelow(BenchLimit));
            std::vector<TOrbitCandidate> One{{Re, Im, Limit, 0, 0}};
            RunOrbitsDoubleReference(One);
            if (One[0].Steps > 3) Open.push_back({Re, Im, Limit, 0, 0});
        }
        return Open;
    }();
    return Candidates;
}

template <class TPass> void RunPass(benchmark::State& State, TPass Pass) {
    std::vector<TOrbitCandidate> Candidates = OpenCandidates();
    for (auto _ : State) {
        // The passes read only Re, Im and Limit, so the same list serves every iteration.
        Pass(std::span<TOrbitCandidate>(Candidates));
        benchmark::ClobberMemory();
    }
    // Every pass over the list runs the same steps.
    std::int64_t Steps = 0;
    for (const TOrbitCandidate& Candidate : Candidates)
        Steps += Candidate.Steps;
    State.counters["steps/s"] =
        benchmark::Counter(double(Steps) * double(State.iterations()), benchmark::Counter::kIsRate);
    State.counters["orbits/s"] = benchmark::Counter(double(State.iterations()) * double(Candidates.size()),
                                                    benchmark::Counter::kIsRate);
}

void BM_OrbitsDoubleReference(benchmark::State& State) {
    RunPass(State, [](std::span<TOrbitCandidate> Candidates) { RunOrbitsDoubleReference(Candidates); });
}

void BM_OrbitsExtended(benchmark::State& State) {
    RunPass(State, [](std::span<TOrbitCandidate> Candidates) { RunOrbits(Candidates); });
}

void BM_OrbitsDouble(benchmark::State& State, std::int64_t Target) {
    RunPass(State,
            [Target](std::span<TOrbitCandidate> Candidates) { RunOrbitsDoubleOn(Target, Candidates); });
}

BENCHMARK(BM_OrbitsDoubleReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrbitsExtended)->Unit(benchmark::kMillisecond);

std::string TargetBenchmarkName(std::int64_t Target) {
    return std::string("BM_OrbitsDouble/") + OrbitDoubleTargetName(Target);
}

// ---------------------------------------------------------------------------------------------------------
// The summary: medians of every benchmark's repetitions, and the ratios between them.
// ---------------------------------------------------------------------------------------------------------
class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override {
        ConsoleReporter::ReportRuns(Runs);
        for (const Run& R : Runs) {
            if (R.error_occurred) continue;
            const auto Found = R.counters.find("steps/s");
            const TSample Sample{R.GetAdjustedCPUTime(),
                                 Found == R.counters.end() ? 0 : double(Found->second)};
            // With --benchmark_report_aggregates_only only the aggregates arrive; their median is used then.
            if (R.run_type == Run::RT_Iteration)
                FSamples[R.run_name.str()].push_back(Sample);
            else if (R.aggregate_name == "median")
                FMedians[R.run_name.str()] = Sample;
        }
    }

    void PrintSummary(const std::vector<std::int64_t>& Targets) const {
        const TSample Reference = Median("BM_OrbitsDoubleReference");
        const TSample Extended = Median("BM_OrbitsExtended");
        std::printf("\nSummary (medians, one core, %zu orbits at limits below %d)\n", OpenCandidates().size(),
                    BenchLimit);
        std::printf("%-28s %10s %14s %14s %14s\n", "pass", "ms", "G steps/s", "x reference", "x extended");
        const auto Line = [&](const std::string& Name, const TSample& S) {
            if (S.CpuTime <= 0) return;
            std::printf("%-28s %10.3f %14.3f %13.1fx %13.1fx\n", Name.c_str(), S.CpuTime,
                        S.StepsPerSecond * 1e-9, Reference.CpuTime / S.CpuTime, Extended.CpuTime / S.CpuTime);
        };
        Line("BM_OrbitsExtended", Extended);
        Line("BM_OrbitsDoubleReference", Reference);
        for (std::int64_t Target : Targets)
            Line(TargetBenchmarkName(Target), Median(TargetBenchmarkName(Target)));
    }

private:
    struct TSample {
        double CpuTime = 0; // per pass, in the benchmark's unit (ms)
        double StepsPerSecond = 0;
    };

    // The median of a benchmark's repetitions (by time; its steps per second with it); zero when it did not
    // run.
    TSample Median(const std::string& Name) const {
        if (const auto Aggregate = FMedians.find(Name); Aggregate != FMedians.end()) return Aggregate->second;
        const auto Found = FSamples.find(Name);
        if (Found == FSamples.end()) return {};
        std::vector<double> Times, Rates;
        for (const TSample& S : Found->second) {
            Times.push_back(S.CpuTime);
            Rates.push_back(S.StepsPerSecond);
        }
        return {MedianOf(Times), MedianOf(Rates)};
    }

    std::map<std::string, std::vector<TSample>> FSamples; // every repetition
    std::map<std::string, TSample> FMedians;              // the median aggregates, when reported
};

} // namespace
} // namespace solvane

int main(int argc, char** argv) {
    const std::vector<std::int64_t> Targets = solvane::OrbitDoubleTargets();
    for (std::int64_t Target : Targets)
        benchmark::RegisterBenchmark(solvane::TargetBenchmarkName(Target).c_str(), solvane::BM_OrbitsDouble,
                                     Target)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    solvane::TSummaryReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    Reporter.PrintSummary(Targets);
    benchmark::Shutdown();
    return 0;
}
