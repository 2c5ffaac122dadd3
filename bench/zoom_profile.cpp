// Where an importance-sampled run's time goes on the zoom benchmark's regions (zoom_regions.h), through the
// library on a pool of threads: for each region at 256 x 256, limit 5000,
//   pilot_s     the pilot stage's seconds (RunPilotStage, as a run runs it),
//   imp_ms      the milliseconds a weighted batch takes, and uni_ms a uniform one, as a run renders them
//               (one batch to a worker, all workers at once; per batch), so cost = imp_ms / uni_ms is what an
//               importance candidate costs against a uniform one; steps: the orbit steps per survivor of
//               each,
//   eff_cells   the proposal's effective number of grid cells, 1 / sum p_g^2, against all G^2 of them, and
//               top1  the proposal's mass on its 1% most likely cells,
//   reach       the fraction of candidates whose orbit puts a point in the region: from the proposal, and
//               from uniform draws (Draws candidates each, the orbit in double to the full limit, without
//               the per-candidate limit a batch draws, so an upper estimate; UniformDraws times as many
//               uniform draws),
//   missed      of the region's points from the uniform draws, the share whose candidates lie in grid cells
//               the proposal draws no likelier than uniform sampling (where its candidates weigh the most),
//   pts/cand    orbit points in the region per candidate of each,
//   vfac        the region's points from the uniform draws, each weighed by the weight (in uniform
//               candidates) its candidate would have under the proposal, over the points: the factor by
//               which importance sampling's variance per candidate is below uniform's where every
//               candidate puts at most a point in a block; gain = 1 / (vfac * cost), the speed-up to
//               expect.
//   build/bench/solvane_zoom_profile [--widths 100,1000] [--regions 6] [--threads 8] [--draws 200000]
//                                    [--pilot N] [--pilot-rounds N]
//                                    [--halo N] [--centre-seed S]
#include "bench/zoom_regions.h"
#include "cli/run/poster_renderer.h"
#include "render/core/batch_rules.h"
#include "render/draws/random.h"
#include "render/sampling/pilot_stage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace solvane {
namespace {

// Uniform draws are this many times the proposal's: far fewer of them reach the region.
constexpr int UniformDraws = 10;

// The pilot's batches (--pilot), as a run's --pilot.
int PilotBatches = TImportanceSettings{}.PilotBatches;
int PilotHalo = -1; // -1: the region's (RegionPilotHalo)
// The regions' seed (--centre-seed): the benchmark's by default.
std::uint64_t RegionSeed = CentreSeed;

double SecondsOf(const std::function<void()>& Work) {
    const auto Start = std::chrono::steady_clock::now();
    Work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

struct TReach {
    double Reaching = 0, Points = 0;
    double Missed = 0;   // of Points, those from candidates of grid cells drawn no likelier than uniformly
    double Variance = 0; // of Points, each weighed by u / q of its candidate's grid cell
};

// Draws candidates with Draw (a coordinate pair), iterates each in double, and counts those whose orbit puts
// a point in the region of Run (and the points).
TReach ReachOf(const TRunModel& Run, int Draws, const TProposal& Proposal,
               const std::function<std::uint32_t(double&, double&)>& Draw) {
    const TCellMapping Mapping = PosterCellMapping(Run);
    TReach Reach;
    std::vector<TCentre> Orbit;
    for (int I = 0; I < Draws; ++I) {
        double CRe, CIm;
        const std::uint32_t Cell = Draw(CRe, CIm);
        if (InPeriod2DiscOrCardioid({CRe, CIm})) continue;
        int In = 0;
        if (!EscapingOrbit(CRe, CIm, Limit, Orbit)) continue;
        for (const auto& [X, Y] : Orbit) {
            const std::int64_t CX = CellXOf(Mapping, X), CY = CellYOf(Mapping, Y);
            In += CX >= 0 && CX < Run.PictureWidth && CY >= 0 && CY < Run.PictureHeight;
        }
        Reach.Reaching += In > 0;
        Reach.Points += In;
        if (Proposal.Share(Cell) <= (1u << Proposal.Settings().ShareBits)) Reach.Missed += In;
        Reach.Variance += In * double(1u << Proposal.Settings().ShareBits) / Proposal.Share(Cell);
    }
    Reach.Missed = Reach.Points > 0 ? Reach.Missed / Reach.Points : 0;
    Reach.Variance = Reach.Points > 0 ? Reach.Variance / Reach.Points : 0;
    Reach.Reaching /= Draws;
    Reach.Points /= Draws;
    return Reach;
}

void Profile(int Divisor, int Regions, int Threads, int Draws, int PilotRounds) {
    const std::vector<TCentre> Centres = CentresOf(Divisor, Regions, RegionSeed);
    std::printf("1/%d: region  pilot_s  imp_ms  uni_ms  cost  steps_imp  steps_uni  eff_cells/G^2  top1  "
                "reach_imp  reach_uni  pts/cand_imp  pts/cand_uni  missed  vfac  gain\n",
                Divisor);
    for (std::size_t R = 0; R < Centres.size(); ++R) {
        TRunModel Run;
        Run.PictureWidth = Run.PictureHeight = 256;
        Run.Region = {Centres[R].Re, Centres[R].Im, DefaultWidth / Divisor};
        Run.MaxIterations = Limit;
        Run.Seed = 1;
        Run.BatchSize = BatchSize;
        Run.Precision = TPrecision::Extended;
        Run.Sampling.Mode = TSamplingMode::Importance;
        Run.Sampling.Importance.GridBits = RegionGridBits(Run.Region.Width);
        Run.Sampling.Importance.PilotRounds = PilotRounds;
        Run.Sampling.Importance.PilotBatches = PilotBatches;
        Run.Sampling.Importance.PilotHalo = PilotHalo >= 0 ? PilotHalo : RegionPilotHalo(Run.Region.Width);

        TWorkerPool Pool(Threads);
        const TBatchFraming Framing{Run.MaxIterations, Run.Precision, PosterCellMapping(Run), Run.Filter};
        // The proposal itself, as the run's pilot finds it.
        const std::optional<TPilotOutcome> Outcome =
            RunPilotStage(Pool, Run.Seed, Run.Sampling.Importance, 256, 256, Framing, true);
        const TProposal& Proposal = Outcome->Proposal;
        // The proposal's probabilities, n_g / sum n_g.
        std::vector<double> P(Proposal.Cells());
        double Sum = 0;
        for (std::uint32_t G = 0; G < Proposal.Cells(); ++G)
            Sum += P[G] = Proposal.Share(G);
        double Squares = 0;
        for (double& V : P) {
            V /= Sum;
            Squares += V * V;
        }
        std::sort(P.begin(), P.end(), std::greater<>());
        double Top = 0;
        for (std::size_t G = 0; G < std::max<std::size_t>(1, P.size() / 100); ++G)
            Top += P[G];

        // Batch times as a run renders them (one batch to a worker, Threads at once), each the best of a few
        // rounds (the machine is shared), through the poster renderer of each mode; the importance renderer
        // runs its own pilot first, which is timed as the run's pilot.
        const auto BatchSeconds = [&](TPosterRenderer& Renderer, TBatchStats& Stats) {
            double Best = 1e9;
            for (int Round = 0; Round < 3; ++Round)
                Best = std::min(Best, SecondsOf([&] {
                                    Stats = Renderer.RenderBatches(std::uint64_t(Round * Threads),
                                                                   std::uint64_t(Threads));
                                }));
            return Best / Threads;
        };
        std::optional<TPosterRenderer> Importance;
        const double Pilot = SecondsOf([&] { Importance.emplace(Run, TCountTotals(256, 256), Threads); });
        TBatchStats ImpStats, UniStats;
        const double Imp = BatchSeconds(*Importance, ImpStats);
        TRunModel Uniform = Run;
        Uniform.Sampling = {};
        TPosterRenderer UniformRenderer(Uniform, TCountTotals(256, 256), Threads);
        const double Uni = BatchSeconds(UniformRenderer, UniStats);

        TRandom32 Words(99);
        const std::uint32_t Side = Proposal.GridSide();
        const TReach FromProposal = ReachOf(Run, Draws, Proposal, [&](double& Re, double& Im) {
            const std::uint32_t Cell = Proposal.CellOfWord(Words.Next32());
            const std::uint32_t X = Proposal.CoordinateWord(Cell % Side, Words.Next32());
            const std::uint32_t Y = Proposal.CoordinateWord(Cell / Side, Words.Next32());
            Re = double(X) * 0x1p-32 * 6 - 3;
            Im = double(Y) * 0x1p-32 * 6 - 3;
            return Cell;
        });
        const int Bits = Proposal.Settings().GridBits;
        const TReach FromUniform = ReachOf(Run, Draws * UniformDraws, Proposal, [&](double& Re, double& Im) {
            const std::uint32_t X = Words.Next32(), Y = Words.Next32();
            Re = double(X) * 0x1p-32 * 6 - 3;
            Im = double(Y) * 0x1p-32 * 6 - 3;
            return (X >> (32 - Bits)) + (Y >> (32 - Bits)) * Side;
        });
        std::printf(
            "1/%d: %6zu  %7.2f  %6.1f  %6.1f  %4.1f  %9.0f  %9.0f  %13.2e  %4.2f  %9.2e  %9.2e  %12.3g  "
            "%12.3g  %6.2f  %6.3f  %6.1f%s\n",
            Divisor, R, Pilot, Imp * 1e3, Uni * 1e3, Imp / Uni,
            double(ImpStats.OrbitSteps) / double(std::max<std::int64_t>(1, ImpStats.Survivors)),
            double(UniStats.OrbitSteps) / double(std::max<std::int64_t>(1, UniStats.Survivors)),
            1 / Squares / double(Proposal.Cells()), Top, FromProposal.Reaching, FromUniform.Reaching,
            FromProposal.Points, FromUniform.Points, FromUniform.Missed, FromUniform.Variance,
            1 / (std::max(FromUniform.Variance, 1e-9) * (Imp / Uni)),
            Outcome->Found ? "" : "  (pilot found nothing)");
        std::fflush(stdout);
    }
}

} // namespace
} // namespace solvane

int main(int Argc, char** Argv) {
    std::vector<int> Widths{100, 1000};
    int Regions = 6, Threads = 8, Draws = 200000, PilotRounds = solvane::TImportanceSettings{}.PilotRounds;
    for (int I = 1; I + 1 < Argc; I += 2) {
        const std::string Arg = Argv[I], Value = Argv[I + 1];
        if (Arg == "--widths") {
            Widths.clear();
            for (std::size_t Start = 0; Start <= Value.size();) {
                const std::size_t End = std::min(Value.find(',', Start), Value.size());
                Widths.push_back(std::stoi(Value.substr(Start, End - Start)));
                Start = End + 1;
            }
        } else if (Arg == "--regions") {
            Regions = std::stoi(Value);
        } else if (Arg == "--threads") {
            Threads = std::stoi(Value);
        } else if (Arg == "--draws") {
            Draws = std::stoi(Value);
        } else if (Arg == "--centre-seed") {
            solvane::RegionSeed = std::stoull(Value, nullptr, 0);
        } else if (Arg == "--halo") {
            solvane::PilotHalo = std::stoi(Value);
        } else if (Arg == "--pilot") {
            solvane::PilotBatches = std::stoi(Value);
        } else if (Arg == "--pilot-rounds") {
            PilotRounds = std::stoi(Value);
        }
    }
    for (const int Divisor : Widths)
        solvane::Profile(Divisor, Regions, Threads, Draws, PilotRounds);
    return 0;
}
