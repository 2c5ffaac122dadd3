#pragma once

// What the benchmark programs share: the median of repeated measurements, and a main that runs the selected
// benchmarks through a reporter of the program's own, which prints a summary of them at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace solvane {

// The median of Values; 0 when there are none.
inline double MedianOf(std::vector<double> Values) {
    if (Values.empty()) return 0;
    std::sort(Values.begin(), Values.end());
    const std::size_t N = Values.size();
    return N % 2 == 1 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
}

// A console reporter that also keeps one counter of every run it reports: each repetition's value, or only
// the median aggregate when just the aggregates are reported (--benchmark_report_aggregates_only).
class TCounterReporter : public benchmark::ConsoleReporter {
public:
    explicit TCounterReporter(std::string Counter) : FCounter(std::move(Counter)) {}

    void ReportRuns(const std::vector<Run>& Runs) override {
        ConsoleReporter::ReportRuns(Runs);
        for (const Run& R : Runs) {
            const auto Found = R.counters.find(FCounter);
            if (R.error_occurred || Found == R.counters.end()) continue;
            if (R.run_type == Run::RT_Iteration)
                FValues[R.run_name.str()].push_back(double(Found->second));
            else if (R.aggregate_name == "median")
                FMedians[R.run_name.str()] = double(Found->second);
        }
    }

protected:
    // The median of the counter over the repetitions of the run Name; 0 when it did not run.
    double Median(const std::string& Name) const {
        if (const auto Found = FMedians.find(Name); Found != FMedians.end()) return Found->second;
        const auto Found = FValues.find(Name);
        return Found == FValues.end() ? 0 : MedianOf(Found->second);
    }

private:
    std::string FCounter;
    std::map<std::string, std::vector<double>> FValues;
    std::map<std::string, double> FMedians;
};

// Runs the benchmarks the command line selects, reported through a TReporter (a reporter that keeps what it
// reports), then its PrintSummary.
template <class TReporter> int RunWithSummary(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    Reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}

} // namespace solvane
