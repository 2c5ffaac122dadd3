// Importance sampling beside uniform sampling on zoomed regions that nobody picked: how much sooner each
// reaches the same noise, through the solvane-render program as a user runs it (whole processes, the pilot
// stage and every start-up cost included in the time).
//
// The regions. For each width (1/100, 1/1000 and 1/10000 of the default width 10/3, so 1/30, 1/300, 1/3000),
// the centres are orbit points of escaping orbits, drawn by a fixed rule: a SplitMix64 stream seeded with
// CentreSeed + the width's divisor gives candidates c, each coordinate the stream's top 53 bits scaled onto
// [-3, 3); each c is iterated in double (z <- z^2 + c from z = 0, escape when |z|^2 > 4, at most Limit
// steps); of an orbit that escapes, each point z_1 .. z_E inside the default framing (the square of width
// 10/3 about -0.5) becomes a centre with probability 2^-AcceptBits, decided by the next word of the stream.
// So a centre is drawn in proportion to the density the picture shows, and every region is lit. The same
// regions on any machine.
//
// The runs. Each region is rendered at 256 x 256, limit 5000, in both modes, with two seeds each (1 and 2),
// `solvane-render --time T --counts FILE` for the same T. The wall-clock time of each process is measured,
// from its start to its end. The noise of a pair of runs is the median over the 16 x 16-pixel blocks of
// |A - B| / (A + B), A and B the block's blue counts (every orbit point) in the two runs, each divided by the
// batches its run drew (two runs of the same time draw a few batches more or fewer, which would otherwise
// count as noise); a block neither run reached counts as 1. Noise falls as 1 / sqrt(time) once blocks hold
// more than a few points, so the time to a given noise is noise^2 * time, and the speed-up of importance
// sampling is
//     (uniform noise^2 * uniform seconds) / (importance noise^2 * importance seconds),
// the seconds being the mean measured wall time of the pair. With the same time for both this is the square
// of the noise ratio; using the measured times corrects for processes that ran a little over (a pilot stage
// that --time does not stop, the start-up, the writing of the counts). Where uniform sampling's noise is
// above MeasurableNoise (blocks of a few points, where |A - B| / (A + B) no longer falls as 1 / sqrt(time)),
// its pair is run again for longer (up to LongestFactor times T) and that pair's noise and time are used.
// Importance sampling is never given more time than T: its noise is what it reaches in T.
//
// Reported: every region's noise in each mode and its speed-up, then per width the median and the worst
// speed-up (as Google Benchmark counters too).
//   build/bench/solvane_zoom_bench                   the full measurement (make bench)
//   build/bench/solvane_zoom_bench --widths 100,1000 --seconds 4 --threads 8
//   build/bench/solvane_zoom_bench --quick           one region at 1/100 for 2 s a run, a pilot of 16
//                                                    batches: a smoke test, measuring nothing
// The full measurement takes hours (at 1/10000 uniform sampling's runs go to 16 times 30 s). --time includes
// the pilot stage: a run whose pilot outlasts --seconds fails, and so does the benchmark.
// Options: --widths D,D,... (divisors of the default width), --regions N (per width, default 12), --seconds T
// (per run, default 30), --threads N (per run, default 0: every hardware thread), --longest F (default 16),
// --pilot N (importance sampling's pilot batches; default the program's), --pilot-rounds N (its pilot
// rounds; default the program's), --pilot-halo N (its pilot's halo; default the program's), --render PATH
// (the program; default the one built beside this benchmark), --keep DIR (keep the counts files there).
#include "bench/zoom_regions.h"
#include "cli/formats/counts_file.h"
#include "render/counts/count_totals.h"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace solvane {
namespace {

constexpr std::int32_t Side = 256; // pixels along each side of the picture
constexpr std::int32_t Block = 16; // pixels along each side of a noise block
constexpr double MeasurableNoise = 0.1;

struct TOptions {
    std::vector<int> Widths{100, 1000, 10000};
    int Regions = 12;
    double Seconds = 30;
    int Threads = 0;
    double Longest = 16;
    int Pilot = 0;       // pilot batches of importance sampling; 0: the program's default
    int PilotRounds = 0; // pilot rounds of importance sampling; 0: the program's default
    int PilotHalo = -1;  // the pilot's halo of importance sampling; -1: the program's default
    std::string Render = SOLVANE_RENDER;
    std::string Keep;
};

// Runs the program with Arguments; returns its wall-clock seconds. Throws when it fails.
double RunProgram(std::vector<std::string> Arguments, const std::vector<std::string>& More) {
    Arguments.insert(Arguments.end(), More.begin(), More.end());
    std::vector<char*> Argv;
    for (const std::string& Argument : Arguments)
        Argv.push_back(const_cast<char*>(Argument.c_str()));
    Argv.push_back(nullptr);
    const auto Start = std::chrono::steady_clock::now();
    pid_t Child = 0;
    if (posix_spawn(&Child, Argv[0], nullptr, nullptr, Argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + Arguments[0]);
    int Status = 0;
    waitpid(Child, &Status, 0);
    const std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
        std::string Line;
        for (const std::string& Argument : Arguments)
            Line += " " + Argument;
        throw std::runtime_error("failed:" + Line);
    }
    return Took.count();
}

std::string Decimal(long double Value) {
    char Text[64];
    std::snprintf(Text, sizeof Text, "%.17Lg", Value);
    return Text;
}

// The blue counts of the 16 x 16-pixel blocks of a counts file, per batch drawn: two runs given the same
// time draw a few batches more or fewer, and their counts must not differ by that.
std::vector<double> BlockCounts(const std::string& Path) {
    TCountsHeader Header;
    const TCountTotals Totals = ReadCountsFile(Path, Header);
    const double Batches = double(BatchesIn(Header));
    const std::int32_t Across = Totals.Width() / Block, Down = Totals.Height() / Block;
    std::vector<double> Blocks(std::size_t(Across) * std::size_t(Down), 0.0);
    for (std::int32_t Y = 0; Y < Down * Block; ++Y)
        for (std::int32_t X = 0; X < Across * Block; ++X)
            Blocks[std::size_t(X / Block) + std::size_t(Y / Block) * std::size_t(Across)] +=
                double(Totals.Cell(X, Y).B);
    for (double& Count : Blocks)
        Count /= Batches;
    return Blocks;
}

// The median over the blocks of |A - B| / (A + B), 1 for a block neither reached.
double Noise(const std::vector<double>& A, const std::vector<double>& B) {
    std::vector<double> Each(A.size());
    for (std::size_t I = 0; I < A.size(); ++I)
        Each[I] = A[I] + B[I] > 0 ? std::fabs(A[I] - B[I]) / (A[I] + B[I]) : 1.0;
    std::sort(Each.begin(), Each.end());
    const std::size_t N = Each.size();
    return N % 2 ? Each[N / 2] : (Each[N / 2 - 1] + Each[N / 2]) / 2;
}

// The options an importance run gets besides the common ones: the pilot's batches and rounds when given.
std::vector<std::string> ImportanceOptions(const TOptions& Options, const char* Mode) {
    std::vector<std::string> Extra;
    if (Mode != std::string("importance")) return Extra;
    if (Options.Pilot > 0) Extra.insert(Extra.end(), {"--pilot", std::to_string(Options.Pilot)});
    if (Options.PilotRounds > 0)
        Extra.insert(Extra.end(), {"--pilot-rounds", std::to_string(Options.PilotRounds)});
    if (Options.PilotHalo >= 0)
        Extra.insert(Extra.end(), {"--pilot-halo", std::to_string(Options.PilotHalo)});
    return Extra;
}

// A pair of runs of one mode: their noise, and the mean of their wall-clock seconds.
struct TPair {
    double Noise = 1, Seconds = 0;
    double TimeToNoise() const noexcept { return Noise * Noise * Seconds; }
};

TPair RunPair(const TOptions& Options, const TCentre& Centre, long double Width, const char* Mode,
              double Seconds, const std::string& Folder, const std::string& Name) {
    std::vector<double> Blocks[2];
    double Total = 0;
    for (int Seed = 1; Seed <= 2; ++Seed) {
        const std::string Counts = Folder + "/" + Name + "-" + Mode + "-" + std::to_string(Seed) + ".fits";
        // --time takes whole seconds.
        const std::string Time = std::to_string(std::max(1LL, std::llround(Seconds))) + "s";
        Total += RunProgram({Options.Render, "--size", std::to_string(Side) + "x" + std::to_string(Side),
                             "--limit", std::to_string(Limit), "--region",
                             Decimal(Centre.Re) + "," + Decimal(Centre.Im) + "," + Decimal(Width), "--seed",
                             std::to_string(Seed), "--sampling", Mode, "--time", Time, "--threads",
                             std::to_string(Options.Threads), "--counts", Counts, "-q"},
                            ImportanceOptions(Options, Mode));
        Blocks[Seed - 1] = BlockCounts(Counts);
        if (Options.Keep.empty()) std::filesystem::remove(Counts);
    }
    return {Noise(Blocks[0], Blocks[1]), Total / 2};
}

struct TRegionResult {
    TCentre Centre;
    TPair Importance, Uniform;
    double UniformFactor = 1; // the uniform pair's time as a multiple of T
    double SpeedUp() const noexcept { return Uniform.TimeToNoise() / Importance.TimeToNoise(); }
};

double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    const std::size_t N = Values.size();
    return N % 2 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
}

std::vector<int> ListOf(const std::string& Text) {
    std::vector<int> Values;
    std::size_t Start = 0;
    while (Start <= Text.size()) {
        const std::size_t End = std::min(Text.find(',', Start), Text.size());
        Values.push_back(std::stoi(Text.substr(Start, End - Start)));
        Start = End + 1;
    }
    return Values;
}

TOptions Options;

// All regions of one width, both modes; the per-region table goes to stdout.
void BM_Zoom(benchmark::State& State) {
    const int Divisor = int(State.range(0));
    const long double Width = DefaultWidth / Divisor;
    const std::string Folder =
        Options.Keep.empty() ? std::filesystem::temp_directory_path().string() : Options.Keep;
    std::vector<TRegionResult> Results;
    for (auto _ : State) {
        const auto Start = std::chrono::steady_clock::now();
        Results.clear();
        const std::vector<TCentre> Centres = CentresOf(Divisor, Options.Regions);
        for (std::size_t I = 0; I < Centres.size(); ++I) {
            const std::string Name = "zoom-" + std::to_string(::getpid()) + "-" + std::to_string(Divisor) +
                                     "-" + std::to_string(I);
            TRegionResult Result;
            Result.Centre = Centres[I];
            Result.Importance =
                RunPair(Options, Centres[I], Width, "importance", Options.Seconds, Folder, Name);
            Result.Uniform = RunPair(Options, Centres[I], Width, "uniform", Options.Seconds, Folder, Name);
            // Blocks of a few points: run uniform sampling for longer, to where its noise can be measured.
            while (Result.Uniform.Noise > MeasurableNoise && Result.UniformFactor < Options.Longest) {
                const double Wanted = std::pow(Result.Uniform.Noise / (MeasurableNoise / 2), 2);
                Result.UniformFactor =
                    std::min(Options.Longest, Result.UniformFactor * std::max(2.0, Wanted));
                Result.Uniform = RunPair(Options, Centres[I], Width, "uniform",
                                         Options.Seconds * Result.UniformFactor, Folder, Name);
            }
            std::printf("1/%-5d region %2zu  %+.17g%+.17gi  importance noise %.4f in %.1f s  uniform noise "
                        "%.4f in %.1f s%s  speed-up %.3g\n",
                        Divisor, I, Result.Centre.Re, Result.Centre.Im, Result.Importance.Noise,
                        Result.Importance.Seconds, Result.Uniform.Noise, Result.Uniform.Seconds,
                        Result.UniformFactor > 1 ? " (run longer)" : "", Result.SpeedUp());
            std::fflush(stdout);
            Results.push_back(Result);
        }
        const std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
        State.SetIterationTime(Took.count());
    }
    std::vector<double> SpeedUps;
    for (const TRegionResult& Result : Results)
        SpeedUps.push_back(Result.SpeedUp());
    const double MedianSpeedUp = Median(SpeedUps);
    const double Worst = *std::min_element(SpeedUps.begin(), SpeedUps.end());
    State.counters["median_speedup"] = MedianSpeedUp;
    State.counters["worst_speedup"] = Worst;
    State.counters["regions"] = double(Results.size());
    std::printf("1/%-5d %zu regions, %.3g s a run: importance sampling reaches the same noise %.3g times "
                "sooner (median), %.3g (worst)\n",
                Divisor, Results.size(), Options.Seconds, MedianSpeedUp, Worst);
    std::fflush(stdout);
}

} // namespace
} // namespace solvane

int main(int Argc, char** Argv) {
    using solvane::Options;
    std::vector<char*> Rest{Argv[0]};
    for (int I = 1; I < Argc; ++I) {
        const std::string Arg = Argv[I];
        const auto Value = [&]() -> std::string {
            if (I + 1 >= Argc) throw std::invalid_argument(Arg + " needs a value");
            return Argv[++I];
        };
        if (Arg == "--quick") {
            Options.Widths = {100};
            Options.Regions = 1;
            Options.Seconds = 2;
            Options.Threads = 2;
            Options.Longest = 1;
            Options.Pilot = 16; // a pilot that ends well inside the time on a slow machine
        } else if (Arg == "--widths") {
            Options.Widths = solvane::ListOf(Value());
        } else if (Arg == "--regions") {
            Options.Regions = std::stoi(Value());
        } else if (Arg == "--seconds") {
            Options.Seconds = std::stod(Value());
        } else if (Arg == "--threads") {
            Options.Threads = std::stoi(Value());
        } else if (Arg == "--longest") {
            Options.Longest = std::stod(Value());
        } else if (Arg == "--render") {
            Options.Render = Value();
        } else if (Arg == "--pilot") {
            Options.Pilot = std::stoi(Value());
        } else if (Arg == "--pilot-rounds") {
            Options.PilotRounds = std::stoi(Value());
        } else if (Arg == "--pilot-halo") {
            Options.PilotHalo = std::stoi(Value());
        } else if (Arg == "--keep") {
            Options.Keep = Value();
        } else {
            Rest.push_back(Argv[I]);
        }
    }
    for (const int Divisor : Options.Widths)
        benchmark::RegisterBenchmark("BM_Zoom", solvane::BM_Zoom)
            ->Arg(Divisor)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    int Count = int(Rest.size());
    benchmark::Initialize(&Count, Rest.data());
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "solvane_zoom_bench: %s\n", Error.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
