// Whole runs of solvane-render, limits 5000 and 999999, both precisions, on 1, 2, 4, 8 and every hardware
// thread: this build's program beside the program as it stood at commit 3b825dd (before batches were
// decided one to a worker), each run as a process on the same arguments and seed, in random order over the
// repetitions:
//   sh bench/build-baseline.sh 3b825dd build/baseline-3b825dd
//   build/bench/solvane_whole_run_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// (make bench does both). Options of its own: --threads=1,2,15 (the thread counts; "all" is every hardware
// thread) and --size=1920x1080 (default 3840x2160). Another commit's program can be given in
// SOLVANE_BASELINE_RENDER (its runs are named "base"); without one, only this build's runs are made. A run
// on N threads renders N times the candidates of a run on one (60M at the limit 5000, 12M at 999999, at
// 3840 x 2160; in proportion to the cells at other sizes), so that every run takes about as long when
// threads scale; SOLVANE_WHOLE_RUN_SCALE multiplies them all (default 1).
//
// Each run reports the rate the program itself prints (candidates/s: the rendering, from the first batch to
// the last fold, without the start and the picture's writing), the run's wall time from start to exit
// (wall_s) and the processor time it took (cpu_s, and cpu_ns per candidate): on a machine shared with other
// work the wall times vary most, the processor time least. A summary of the medians and the ratios follows.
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
        List.push_back({Baseline ? "base" : "3b825dd", Path});
    else
        std::fprintf(stderr,
                     "no earlier solvane-render at %s (sh bench/build-baseline.sh builds it): only this "
                     "build's runs\n",
                     Path.c_str());
    return List;
}

struct TSize {
    int Width = 3840, Height = 2160;
};

TSize& RunSize() {
    static TSize Size;
    return Size;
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
    const double Cells = double(RunSize().Width) * double(RunSize().Height);
    const double Candidates =
        std::max(1e6, (Limit == 5000 ? 60e6 : 12e6) * Scale() * Threads * Cells / (3840.0 * 2160.0));
    const std::string Err = Folder() + "/stderr";
    const std::string Picture = Folder() + "/run.bmp";
    std::vector<std::string> Args{Program.Path,
                                  "--size",
                                  std::to_string(RunSize().Width) + "x" + std::to_string(RunSize().Height),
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
    State.counters["cpu_ns"] = Cpu / N / Candidates * 1e9;
}

class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    TSummaryReporter(std::vector<const TProgram*> Programs, std::vector<int> Threads)
        : FPrograms(std::move(Programs)), FThreads(std::move(Threads)) {}

    void ReportRuns(const std::vector<Run>& Runs) override {
        ConsoleReporter::ReportRuns(Runs);
        for (const Run& R : Runs) {
            if (R.error_occurred || R.run_type != Run::RT_Iteration) continue;
            for (const char* Counter : {"candidates/s", "cpu_ns"})
                if (const auto Found = R.counters.find(Counter); Found != R.counters.end())
                    FValues[R.run_name.function_name + " " + Counter].push_back(double(Found->second));
        }
    }
    // For every limit and precision, a line per program: its rate on each thread count (M candidates/s,
    // the medians), the times its rate on one thread, and the processor time per candidate (ns); then, with
    // two programs, this build's rate over the other's.
    void PrintSummary() {
        std::printf("\nSummary at %d x %d (medians of candidates/s as the program prints it, in M; the times "
                    "one thread's rate; processor ns per candidate in brackets)\n",
                    RunSize().Width, RunSize().Height);
        for (const char* Limit : {"5000", "999999"})
            for (const char* Precision : {"extended", "double"}) {
                if (Median(RunName(*FPrograms[0], Limit, Precision, FThreads[0]) + " candidates/s") <= 0)
                    continue; // not run
                std::printf("limit %s, %s\n", Limit, Precision);
                std::vector<std::vector<double>> Rates;
                for (const TProgram* Program : FPrograms) {
                    std::printf("  %-8s", Program->Name);
                    std::vector<double> Row;
                    for (const int Threads : FThreads) {
                        const std::string Name = RunName(*Program, Limit, Precision, Threads);
                        Row.push_back(Median(Name + " candidates/s") / 1e6);
                        const double One =
                            Median(RunName(*Program, Limit, Precision, 1) + " candidates/s") / 1e6;
                        std::printf(" | %2dt %7.1f", Threads, Row.back());
                        if (One > 0) std::printf(" %5.2fx", Row.back() / One);
                        std::printf(" (%.0f)", Median(Name + " cpu_ns"));
                    }
                    std::printf("\n");
                    Rates.push_back(Row);
                }
                if (Rates.size() == 2) {
                    std::printf("  %-8s", "now/old");
                    for (std::size_t T = 0; T < FThreads.size(); ++T)
                        std::printf(" | %2dt %7.2fx", FThreads[T],
                                    Rates[1][T] > 0 ? Rates[0][T] / Rates[1][T] : 0.0);
                    std::printf("\n");
                }
            }
    }

    static std::string RunName(const TProgram& Program, const char* Limit, const char* Precision,
                               int Threads) {
        return std::string("WholeRun/") + Program.Name + "/" + Limit + "/" + Precision + "/threads" +
               std::to_string(Threads);
    }

private:
    double Median(const std::string& Name) { return MedianOf(FValues[Name]); }
    std::vector<const TProgram*> FPrograms;
    std::vector<int> FThreads;
    std::map<std::string, std::vector<double>> FValues;
};

} // namespace
} // namespace solvane

int main(int argc, char** argv) {
    using namespace solvane;
    const std::vector<int> Threads = ThreadCounts(argc, argv);
    if (const std::string Size = TakeOption(argc, argv, "size"); !Size.empty()) {
        if (std::sscanf(Size.c_str(), "%dx%d", &RunSize().Width, &RunSize().Height) != 2 ||
            RunSize().Width < 1 || RunSize().Height < 1) {
            std::fprintf(stderr, "--size: WIDTHxHEIGHT, e.g. 1920x1080\n");
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    static const std::vector<TProgram> List = Programs();
    std::vector<const TProgram*> Programs;
    for (const TProgram& Program : List) {
        Programs.push_back(&Program);
        for (const int Limit : {5000, 999999})
            for (const char* Precision : {"extended", "double"})
                for (const int Count : Threads)
                    benchmark::RegisterBenchmark(
                        TSummaryReporter::RunName(Program, std::to_string(Limit).c_str(), Precision, Count)
                            .c_str(),
                        [&Program, Limit, Precision, Count](benchmark::State& State) {
                            BM_WholeRun(State, Program, Limit, Precision, Count);
                        })
                        ->Iterations(1)
                        ->Unit(benchmark::kSecond)
                        ->UseRealTime();
    }
    TSummaryReporter Reporter(Programs, Threads);
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    Reporter.PrintSummary();
    std::filesystem::remove_all(Folder());
    benchmark::Shutdown();
    return 0;
}
