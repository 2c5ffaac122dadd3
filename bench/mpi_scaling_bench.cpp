// Two MPI processes against one on the same work, through the real program: solvane-render renders the same
// 1920 x 1080 picture at the limit 5000 (the same seed and samples, so the same batches) alone on one thread,
// under mpirun as one process of one thread, as two processes of one thread each, and alone on two threads
// for comparison; and, as the reference for two processes, two runs of half the work side by side. Each run's
// wall time from start to exit is measured, mpirun's start-up and the counts file's writing included, and the
// processor time all its processes took (the counter cpu_s): other programs on the machine lengthen the wall
// time of some runs, but hardly the processor time a run needs. A summary of medians and ratios follows the
// runs:
//   build/bench/solvane_mpi_scaling_bench --benchmark_repetitions=5
//   --benchmark_enable_random_interleaving=true
// Runs of other programs on the machine slow some runs more than others; repetitions in random order and
// medians keep that out of the ratios as far as it goes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace solvane {
namespace {

constexpr double Samples = 300e6;

struct TSetting {
    const char* Name;
    int Processes; // 0: alone, without mpirun
    int Threads;
    int Independent = 1; // runs of 1 / Independent of the work each, side by side, with seeds of their own
};

const TSetting Settings[] = {
    {"Alone1Thread", 0, 1},
    {"Mpirun1Process", 1, 1},
    {"Mpirun2Processes", 2, 1},
    {"Alone2Threads", 0, 2},
    // The reference for two processes: two runs of half the work at the same time, sharing nothing. What
    // the machine gives two busy processes (its processors' clock when both are busy, the memory they
    // share); a shared run cannot do better.
    {"TwoRunsSideBySide", 0, 1, 2},
};

bool AnyFailed = false; // then the folder, with the programs' messages, is kept

std::string Folder() {
    static const std::string Path = [] {
        char Template[] = "/tmp/solvane-mpi-bench-XXXXXX";
        const char* Made = mkdtemp(Template);
        return std::string(Made ? Made : "/tmp");
    }();
    return Path;
}

// Runs the Commands side by side with their output thrown away; true when every one succeeded.
bool RunQuietly(std::vector<std::vector<std::string>> Commands) {
    std::vector<pid_t> Pids;
    for (std::vector<std::string>& Command : Commands) {
        std::vector<char*> Argv;
        for (std::string& A : Command)
            Argv.push_back(A.data());
        Argv.push_back(nullptr);
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&Actions, 2, (Folder() + "/stderr.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        pid_t Pid = -1;
        if (posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ) == 0) Pids.push_back(Pid);
        posix_spawn_file_actions_destroy(&Actions);
    }
    bool Succeeded = Pids.size() == Commands.size();
    for (const pid_t Pid : Pids) {
        int Raw = 0;
        waitpid(Pid, &Raw, 0);
        Succeeded = Succeeded && WIFEXITED(Raw) && WEXITSTATUS(Raw) == 0;
    }
    return Succeeded;
}

std::vector<std::vector<std::string>> CommandsOf(const TSetting& Setting) {
    std::vector<std::vector<std::string>> Commands;
    for (int Run = 0; Run < Setting.Independent; ++Run) {
        std::vector<std::string> Command;
        if (Setting.Processes > 0) {
            Command = {SOLVANE_MPIEXEC, "-np", std::to_string(Setting.Processes),
                       "--mca",         "btl", "self,vader"};
            if (geteuid() == 0) Command.push_back("--allow-run-as-root");
        }
        const std::string Name = Folder() + "/run" + std::to_string(Run) + ".fits";
        Command.insert(Command.end(), {SOLVANE_RENDER, "--size", "1920x1080", "--limit", "5000", "--seed",
                                       std::to_string(1 + Run), "--samples",
                                       std::to_string(std::llround(Samples / Setting.Independent)),
                                       "--threads", std::to_string(Setting.Threads), "-q", "--counts", Name});
        Commands.push_back(Command);
    }
    return Commands;
}

// Processor seconds, user and system, of every process ended and waited for below this one.
double ChildrenSeconds() {
    rusage Usage = {};
    getrusage(RUSAGE_CHILDREN, &Usage);
    return double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) * 1e-6;
}

void Render(benchmark::State& State) {
    const TSetting& Setting = Settings[State.range(0)];
    State.SetLabel(Setting.Name);
    const std::vector<std::vector<std::string>> Commands = CommandsOf(Setting);
    double Processor = 0;
    for (auto _ : State) {
        const double Before = ChildrenSeconds();
        const auto Start = std::chrono::steady_clock::now();
        const bool Succeeded = RunQuietly(Commands);
        State.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
        Processor += ChildrenSeconds() - Before;
        if (!Succeeded) {
            AnyFailed = true;
            State.SkipWithError(("solvane-render failed; see " + Folder() + "/stderr.txt").c_str());
            break;
        }
    }
    State.counters["candidates/s"] =
        benchmark::Counter(Samples * double(State.iterations()), benchmark::Counter::kIsRate);
    State.counters["cpu_s"] = benchmark::Counter(Processor, benchmark::Counter::kAvgIterations);
}
BENCHMARK(Render)
    ->ArgName("setting")
    ->DenseRange(0, int(std::size(Settings)) - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Medians of the runs, then the ratios that matter.
class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override {
        ConsoleReporter::ReportRuns(Runs);
        for (const Run& R : Runs)
            if (!R.error_occurred && (R.run_type == Run::RT_Iteration || R.aggregate_name == "median")) {
                FSeconds[R.report_label].push_back(R.GetAdjustedRealTime());
                if (const auto Found = R.counters.find("cpu_s"); Found != R.counters.end())
                    FProcessor[R.report_label].push_back(double(Found->second));
            }
    }

    void PrintSummary() const {
        std::map<std::string, double> Median = Medians(FSeconds), Processor = Medians(FProcessor);
        std::printf("\nMedians (%.0fM candidates, 1920 x 1080, limit 5000):\n", Samples / 1e6);
        for (const TSetting& Setting : Settings)
            if (Median.count(Setting.Name))
                std::printf("  %-18s %8.2f s  %6.2fM candidates/s  %8.2f processor s\n", Setting.Name,
                            Median[Setting.Name], Samples / Median[Setting.Name] / 1e6,
                            Processor[Setting.Name]);
        // The ratio of wall times, and of processor times (above 1: the second takes less processor time).
        const auto Ratio = [&](const char* Slow, const char* Fast) {
            if (Median.count(Slow) && Median.count(Fast))
                std::printf("  %s / %s: %.2fx wall, %.2fx processor\n", Slow, Fast,
                            Median[Slow] / Median[Fast], Processor[Slow] / Processor[Fast]);
        };
        Ratio("Mpirun1Process", "Mpirun2Processes");
        Ratio("Alone1Thread", "Mpirun2Processes");
        Ratio("Alone1Thread", "Mpirun1Process");
        Ratio("Alone1Thread", "Alone2Threads");
        Ratio("TwoRunsSideBySide", "Mpirun2Processes");
    }

private:
    static std::map<std::string, double> Medians(std::map<std::string, std::vector<double>> Samples) {
        std::map<std::string, double> Result;
        for (auto& [Name, Values] : Samples) {
            std::sort(Values.begin(), Values.end());
            const std::size_t N = Values.size();
            Result[Name] = N % 2 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
        }
        return Result;
    }

    std::map<std::string, std::vector<double>> FSeconds;
    std::map<std::string, std::vector<double>> FProcessor;
};

} // namespace
} // namespace solvane

int main(int Argc, char** Argv) {
    benchmark::Initialize(&Argc, Argv);
    solvane::TSummaryReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    Reporter.PrintSummary();
    benchmark::Shutdown();
    if (!solvane::AnyFailed) std::filesystem::remove_all(solvane::Folder());
    return 0;
}
