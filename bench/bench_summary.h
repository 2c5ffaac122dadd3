#pragma once

// What the benchmark programs share: the median of repeated measurements, and a main that runs the selected
// benchmarks through a reporter of the program's own, which prints a summary of them at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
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

// Takes an option --Name=VALUE out of the command line (before Google Benchmark reads it): its value, or
// nothing when it is not given.
inline std::string TakeOption(int& argc, char** argv, const char* Name) {
    const std::string Prefix = std::string("--") + Name + "=";
    std::string Value;
    int Kept = 1;
    for (int I = 1; I < argc; ++I) {
        if (std::strncmp(argv[I], Prefix.c_str(), Prefix.size()) == 0)
            Value = argv[I] + Prefix.size();
        else
            argv[Kept++] = argv[I];
    }
    argc = Kept;
    argv[argc] = nullptr;
    return Value;
}

// The thread counts a benchmark runs on: --threads=1,2,4 (taken out of the command line; "all" stands for
// every hardware thread), each once, in the order given; without the option 1, 2, 4, 8 and every hardware
// thread, those of them the machine has.
inline std::vector<int> ThreadCounts(int& argc, char** argv) {
    const int All = std::max(1, int(std::thread::hardware_concurrency()));
    const std::string Given = TakeOption(argc, argv, "threads");
    const std::string Text = Given.empty() ? "1,2,4,8,all" : Given;
    std::vector<int> Counts;
    for (std::size_t Start = 0; Start <= Text.size();) {
        std::size_t End = Text.find(',', Start);
        if (End == std::string::npos) End = Text.size();
        const std::string Item = Text.substr(Start, End - Start);
        const int Count = Item == "all" ? All : std::atoi(Item.c_str());
        const bool Wanted = Count >= 1 && (!Given.empty() || Count <= All);
        if (Wanted && std::find(Counts.begin(), Counts.end(), Count) == Counts.end()) Counts.push_back(Count);
        Start = End + 1;
    }
    if (Counts.empty()) Counts.push_back(1);
    return Counts;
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
