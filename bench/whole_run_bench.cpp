// Whole runs of solvane-render at 3840 x 2160, limits 5000 and 999999, both precisions, on 1 and 2 threads:
// this build's program beside the program as it stood at commit 3b825dd (before batches were decided one to a
// worker), each run as a process on the same arguments and seed, in random order over the repetitions:
//   sh bench/build-baseline.sh 3b825dd build/baseline-3b825dd
//   build/bench/solvane_whole_run_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// (make bench does both). Another commit's program can be given in SOLVANE_BASELINE_RENDER; without one, only
// this build's runs are made. SOLVANE_WHOLE_RUN_SCALE multiplies the candidates of every run (default 1: 60M
// at the limit 5000, 12M at 999999).
//
// Each run reports the rate the program itself prints (candidates/s: the rendering, from the first batch to
// the last fold, without the start and the picture's writing), the run's wall time from start to exit
// (wall_s) and the processor time it took (cpu_s): on a machine shared with other work the wall times vary
// most, the processor time least. A summary of the medians and the ratios follows.
#include "bench_summary.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace solvane {
namespace {

struct TProgram {
    const char* Name;
    std::string Path;
};

std::vector<TProgram> Programs() {
    std::vector<TProgram> List{{"now", SOLVANE_RENDER}};
    const char* Baseline = std::getenv("SOLVANE_BASELINE_RENDER");
    const std::string Path = Baseline ? Baseline : SOLVANE_BASELINE_RENDER_DEFAULT;
    if (std::filesystem::exists(Path))
        List.push_back({"3b825dd", Path});
    else
        std::fprintf(stderr,
                     "no earlier solvane-render at %s (sh bench/build-baseline.sh builds it): only this "
                     "build's runs\n",
                     Path.c_str());
    return List;
}

double Scale() {
    const char* Text = std::getenv("SOLVANE_WHOLE_RUN_SCALE");
    return Text ? std::max(0.01, std::atof(Text)) : 1.0;
}

std::string Folder() {
    static const std::string Path = [] {
        char Template[] = "/tmp/solvane-whole-run-XXXXXX";
        return std::string(mkdtemp(Template));
    }();
    return Path;
}

// The candidates per second in the program's closing line ("..., 32.8M candidates/s, ..."), 0 if none.
double PrintedRate(const std::string& Err) {
    const std::size_t End = Err.rfind(" candidates/s");
    if (End == std::string::npos) return 0;
    const std::size_t Start = Err.rfind(' ', End - 1) + 1;
    const std::string Number = Err.substr(Start, End - Start);
    double Value = std::atof(Number.c_str());
    switch (Number.empty() ? ' ' : Number.back()) {
    case 'k':
        Value *= 1e3;
        break;
    case 'M':
        Value *= 1e6;
        break;
    case 'G':
        Value *= 1e9;
        break;
    default:
        break;
    }
    return Value;
}

void BM_WholeRun(benchmark::State& State, const TProgram& Program, int Limit, const char* Precision,
                 int Threads) {
    const double Candidates = (Limit == 5000 ? 60e6 : 12e6) * Scale();
    const std::string Err = Folder() + "/stderr";
    const std::string Picture = Folder() + "/run.bmp";
    std::vector<std::string> Args{Program.Path,
                                  "--size",
                                  "3840x2160",
                                  "--limit",
                                  std::to_string(Limit),
                                  "--samples",
                                  std::to_string(std::int64_t(Candidates)),
                                  "--precision",
                                  Precision,
                                  "--threads",
                                  std::to_string(Threads),
                                  "--seed",
                                  "1",
                                  "-o",
                                  Picture};
    std::vector<char*> Argv;
    for (std::string& Arg : Args)
        Argv.push_back(Arg.data());
    Argv.push_back(nullptr);
    double Rate = 0, Wall = 0, Cpu = 0;
    for (auto _ : State) {
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_addopen(&Actions, 2, Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto Start = std::chrono::steady_clock::now();
        pid_t Pid = 0;
        if (posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0) {
            posix_spawn_file_actions_destroy(&Actions);
            State.SkipWithError("could not start solvane-render");
            return;
        }
        posix_spawn_file_actions_destroy(&Actions);
        int Status = 0;
        rusage Usage{};
        wait4(Pid, &Status, 0, &Usage);
        Wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        Cpu += double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
               double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) * 1e-6;
        std::ifstream In(Err);
        std::stringstream Text;
        Text << In.rdbuf();
        if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0 || PrintedRate(Text.str()) <= 0) {
            State.SkipWithError(("solvane-render failed: " + Text.str()).c_str());
            return;
        }
        Rate += PrintedRate(Text.str());
    }
    const auto N = double(State.iterations());
    State.counters["candidates/s"] = Rate / N;
    State.counters["wall_s"] = Wall / N;
    State.counters["cpu_s"] = Cpu / N;
}

class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override {
        ConsoleReporter::ReportRuns(Runs);
        for (const Run& R : Runs) {
            if (R.error_occurred || R.run_type != Run::RT_Iteration) continue;
            for (const char* Counter : {"candidates/s", "cpu_s"})
                if (const auto Found = R.counters.find(Counter); Found != R.counters.end())
                    FValues[R.run_name.function_name + " " + Counter].push_back(double(Found->second));
        }
    }
    void PrintSummary() {
        std::printf(
            "\nSummary (medians of candidates/s as the program prints it, in M; cpu_s in brackets)\n");
        std::printf("%-8s %-9s %20s %20s %20s %20s %8s %8s %8s\n", "limit", "precision", "3b825dd 1 thread",
                    "3b825dd 2 threads", "now 1 thread", "now 2 threads", "now/old2", "old 2/1", "now 2/1");
        for (const char* Limit : {"5000", "999999"})
            for (const char* Precision : {"extended", "double"}) {
                double Rates[2][2], Cpus[2][2];
                for (int P = 0; P < 2; ++P)
                    for (int T = 0; T < 2; ++T) {
                        const std::string Name = std::string("WholeRun/") + (P ? "now" : "3b825dd") + "/" +
                                                 Limit + "/" + Precision + "/threads" + std::to_string(T + 1);
                        Rates[P][T] = Median(Name + " candidates/s") / 1e6;
                        Cpus[P][T] = Median(Name + " cpu_s");
                    }
                auto Cell = [](double Rate, double Cpu) {
                    char Text[32];
                    std::snprintf(Text, sizeof Text, "%.1f (%.1f s)", Rate, Cpu);
                    return std::string(Text);
                };
                auto Ratio = [](double A, double B) { return B > 0 ? A / B : 0.0; };
                std::printf("%-8s %-9s %20s %20s %20s %20s %7.2fx %7.2fx %7.2fx\n", Limit, Precision,
                            Cell(Rates[0][0], Cpus[0][0]).c_str(), Cell(Rates[0][1], Cpus[0][1]).c_str(),
                            Cell(Rates[1][0], Cpus[1][0]).c_str(), Cell(Rates[1][1], Cpus[1][1]).c_str(),
                            Ratio(Rates[1][1], Rates[0][1]), Ratio(Rates[0][1], Rates[0][0]),
                            Ratio(Rates[1][1], Rates[1][0]));
            }
    }

private:
    double Median(const std::string& Name) { return MedianOf(FValues[Name]); }
    std::map<std::string, std::vector<double>> FValues;
};

} // namespace
} // namespace solvane

int main(int argc, char** argv) {
    using namespace solvane;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    static const std::vector<TProgram> List = Programs();
    for (const TProgram& Program : List)
        for (const int Limit : {5000, 999999})
            for (const char* Precision : {"extended", "double"})
                for (const int Threads : {1, 2})
                    benchmark::RegisterBenchmark(
                        (std::string("WholeRun/") + Program.Name + "/" + std::to_string(Limit) + "/" +
                         Precision + "/threads" + std::to_string(Threads))
                            .c_str(),
                        [&Program, Limit, Precision, Threads](benchmark::State& State) {
                            BM_WholeRun(State, Program, Limit, Precision, Threads);
                        })
                        ->Iterations(1)
                        ->Unit(benchmark::kSecond)
                        ->UseRealTime();
    TSummaryReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    Reporter.PrintSummary();
    std::filesystem::remove_all(Folder());
    benchmark::Shutdown();
    return 0;
}
