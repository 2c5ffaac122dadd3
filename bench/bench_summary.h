#pragma once

// What the benchmark programs share: the median of repeated measurements, and a main that runs the selected
// benchmarks through a reporter of the program's own, which prints a summary of them at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace solvane {

// The median of Values; 0 when there are none.
inline double MedianOf(std::vector<double> Values) {
    if (Values.empty()) return 0;
    std::sort(Values.begin(), Values.end());
    const std::size_t N = Values.size();
    return N % 2 == 1 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
}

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
