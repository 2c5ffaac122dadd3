#include "render/batch/batch_pooled.h"
#include "render/batch/reference.h"
#include "render/sampling/importance_sampling.h"
#include "render/sampling/pilot_stage.h"
#include "render/sampling/weighted_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

namespace solvane {
namespace {

// A square map of Cells cells across framing the region of that centre and width, as the poster renderer
// frames a square picture.
TCellMapping SquareFraming(long double CentreRe, long double CentreIm, long double Width,
                           std::int32_t Cells) {
    const long double PerUnit = Cells / Width;
    return {PerUnit, -CentreRe, Cells * 0.5L, PerUnit, -CentreIm, Cells * 0.5L};
}

// Pilot scores with a few hot cells and a long tail, fixed.
std::vector<double> FixedScores(std::uint32_t Cells) {
    std::vector<double> Scores(Cells, 0);
    TRandom32 Random(99);
    for (std::uint32_t G = 0; G < Cells; ++G) {
        const std::uint32_t R = Random.Next32();
        Scores[G] = R % 7 == 0 ? R % 5000 : R % 3 == 0 ? R % 11 : 0;
    }
    Scores[3] = 0x1p30;
    return Scores;
}

struct ProposalCase {
    std::int32_t GridBits, ShareBits, UnitBits;
};
void PrintTo(const ProposalCase& Case, std::ostream* Out) {
    *Out << "grid 2^" << Case.GridBits << ", share 2^-" << Case.ShareBits << ", unit 2^-" << Case.UnitBits;
}

class ProposalIsExact : public ::testing::TestWithParam<ProposalCase> {};

// The shares are powers of two within their bounds and sum to one exactly; every weight times its share is
// the same whole number (weight = uniform density / proposal density); the alias table gives every cell
// exactly its share of the 2^32 words; a cell's share never falls below the uniform share.
TEST_P(ProposalIsExact, SharesWeightsAndAliasTable) {
    const auto [GridBits, ShareBits, UnitBits] = GetParam();
    TImportanceSettings Settings;
    Settings.GridBits = GridBits;
    Settings.ShareBits = ShareBits;
    Settings.UnitBits = UnitBits;
    const TProposal Uniform(Settings);
    const TProposal Proposal(Settings, FixedScores(Uniform.Cells()));

    const std::uint64_t Whole = std::uint64_t{1} << (ShareBits + UnitBits);
    const unsigned MassShift = 32u - unsigned(ShareBits) - 2u * unsigned(GridBits);
    for (const TProposal* P : {&Uniform, &Proposal}) {
        std::uint64_t Sum = 0;
        bool Concentrated = false;
        const std::vector<std::uint64_t> Masses = AliasMasses(*P);
        for (std::uint32_t G = 0; G < P->Cells(); ++G) {
            const std::uint32_t Share = P->Share(G);
            ASSERT_GE(Share, 1u);
            ASSERT_LE(Share, Whole);
            ASSERT_EQ(Share & (Share - 1), 0u) << "cell " << G;
            ASSERT_EQ(std::uint64_t{P->Weight(G)} * Share, Whole) << "cell " << G;
            ASSERT_EQ(Masses[G], std::uint64_t{Share} << MassShift) << "cell " << G;
            Sum += Share;
            Concentrated |= Share > (1u << ShareBits);
        }
        EXPECT_EQ(Sum, std::uint64_t(P->Cells()) << ShareBits);
        EXPECT_EQ(Concentrated, P == &Proposal);
    }
    EXPECT_NE(Proposal.Fingerprint(), Uniform.Fingerprint());
    // The hottest cell is the densest one.
    for (std::uint32_t G = 0; G < Proposal.Cells(); ++G)
        EXPECT_LE(Proposal.Share(G), Proposal.Share(3));
}

INSTANTIATE_TEST_SUITE_P(Importance, ProposalIsExact,
                         ::testing::Values(ProposalCase{8, 2, 16}, ProposalCase{4, 1, 3},
                                           ProposalCase{6, 5, 2}, ProposalCase{1, 8, 1},
                                           ProposalCase{3, 8, 23}, ProposalCase{11, 8, 3}));

// The grid of a region: the coarsest from 2^8 cells across on which the region spans 4 grid cells (a cell of
// 2^B across is 6 / 2^B wide), the finest past that.
TEST(Importance, RegionGridSpansFourCellsOfTheRegion) {
    const struct {
        long double Width;
        std::int32_t GridBits;
    } Cases[] = {{1.0L / 0.3L, 8},        {4 * 6 / 256.0L, 8},   {std::nextafter(4 * 6 / 256.0L, 0.0L), 9},
                 {1.0L / 0.3L / 100, 10}, {4 * 6 / 1024.0L, 10}, {4 * 6 / 2048.0L, 11},
                 {1e-12L, MostGridBits}};
    for (const auto& [Width, GridBits] : Cases)
        EXPECT_EQ(RegionGridBits(Width), GridBits) << static_cast<double>(Width);
}

// The halo: 3 boxes for regions 1/30 wide or wider, one more for each halving below, at most 6.
TEST(Importance, RegionHaloGrowsAsTheRegionNarrows) {
    const struct {
        long double Width;
        std::int32_t Halo;
    } Cases[] = {{1.0L / 0.3L, 3}, {1.0L / 30, 3},  {1.0L / 60, 3},  {std::nextafter(1.0L / 60, 0.0L), 4},
                 {1.0L / 120, 4},  {1.0L / 200, 5}, {1.0L / 300, 6}, {1e-12L, RegionMostHaloBoxes}};
    for (const auto& [Width, Halo] : Cases)
        EXPECT_EQ(RegionPilotHalo(Width), Halo) << static_cast<double>(Width);
}

// On a grid finer than 2^8 across, a lone hot cell lends half of its share to the cells of its block of the
// 2^8 grid: each of them is drawn more often than under the uniform proposal, the hot cell most; no cell
// outside the block is. On the 2^8 grid itself the block is the cell alone.
TEST(Importance, FineGridSharesHalfWithTheCoarseBlock) {
    for (const std::int32_t GridBits : {8, 10}) {
        SCOPED_TRACE(GridBits);
        TImportanceSettings Settings;
        Settings.GridBits = GridBits;
        const TProposal Uniform(Settings);
        const std::uint32_t Side = Uniform.GridSide(), Span = Side >> CoarseGridBits;
        // The hot cell at (5 Span + 1, 7 Span + 2), in block (5, 7) of the coarse grid.
        const std::uint32_t HotX = 5 * Span + Span / 2, HotY = 7 * Span + Span / 2;
        std::vector<double> Scores(Uniform.Cells(), 0.0);
        Scores[HotX + HotY * Side] = 1;
        const TProposal Proposal(Settings, Scores);
        const std::uint32_t UniformShare = 1u << Settings.ShareBits;
        for (std::uint32_t Y = 0; Y < Side; ++Y)
            for (std::uint32_t X = 0; X < Side; ++X) {
                const std::uint32_t Share = Proposal.Share(X + Y * Side);
                if (X == HotX && Y == HotY)
                    ASSERT_GT(Share, 64 * UniformShare);
                else if (X / Span == 5 && Y / Span == 7)
                    ASSERT_GT(Share, UniformShare) << X << ", " << Y;
                else
                    ASSERT_LE(Share, UniformShare) << X << ", " << Y;
            }
    }
}

TEST(Importance, SettingsOutOfRangeAreRefused) {
    for (const TImportanceSettings Bad :
         {TImportanceSettings{0, 16, 2, 16}, TImportanceSettings{MostGridBits + 1, 16, 2, 16},
          TImportanceSettings{8, 0, 2, 16}, TImportanceSettings{8, 16, 9, 16},
          TImportanceSettings{8, 16, 2, 25}, TImportanceSettings{3, 16, 8, 24},
          TImportanceSettings{8, 16, 2, 16, 0}, TImportanceSettings{8, 16, 2, 16, MostPilotRounds + 1},
          TImportanceSettings{8, 16, 2, 16, 1, -1},
          TImportanceSettings{8, 16, 2, 16, 1, MostPilotHalo + 1}}) {
        EXPECT_STRNE(ImportanceSettingsProblem(Bad), "");
        EXPECT_THROW(TProposal{Bad}, std::invalid_argument);
    }
    EXPECT_STREQ(ImportanceSettingsProblem(TImportanceSettings{}), "");
}

// A point on the map weighs 4^Levels; one in the box twice as wide and high about the map's centre, 4^(Levels
// - 1); and so on out to the last box; nothing beyond it. The boxes' edges on both sides of a 10 x 6 map
// (cells -5 .. 14 across and -3 .. 8 down lie in the first box around it).
TEST(Importance, PilotPointWeightsFallByFourABoxOut) {
    struct TCase {
        std::int64_t X, Y;
        std::int32_t Levels;
        std::uint64_t Weight;
    };
    const TCase Cases[] = {
        {0, 0, 0, 1},
        {9, 5, 0, 1},
        {10, 0, 0, 0},
        {-1, 3, 0, 0},
        {4, 6, 0, 0},
        {0, 0, 2, 16},
        {9, 5, 2, 16},
        {-5, -3, 2, 4},
        {14, 8, 2, 4},
        {15, 3, 2, 1},
        {4, -4, 2, 1},
        {-15, -9, 2, 1},
        {24, 14, 2, 1},
        {25, 0, 2, 0},
        {0, -10, 2, 0},
        {-16, 3, 2, 0},
        {4, 15, 2, 0},
        {std::int64_t{1} << 40, 0, 10, 0},
        {-(std::int64_t{1} << 40), 2, 10, 0},
        {9 + 5 * 1023, 5, 10, 1},
        {10 + 5 * 1023, 5, 10, 0},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(PilotPointWeight(Case.X, Case.Y, 10, 6, Case.Levels), Case.Weight)
            << "cell " << Case.X << ", " << Case.Y << ", " << Case.Levels << " levels";
}

// ---------------------------------------------------------------------------------------------------------
// The pooled weighted batch against its reference.
// ---------------------------------------------------------------------------------------------------------
struct WeightedCase {
    TPrecision Precision;
    bool Filtered;
    int Workers;
    std::int32_t Halo = 0;
};
void PrintTo(const WeightedCase& Case, std::ostream* Out) {
    *Out << (Case.Precision == TPrecision::Double ? "double" : "extended")
         << (Case.Filtered ? ", filtered" : "") << ", " << Case.Workers << " workers, halo " << Case.Halo;
}

class WeightedBatchMatchesReference : public ::testing::TestWithParam<WeightedCase> {};

bool SameTotals(const TCountTotals& A, const TCountTotals& B) {
    return A.Width() == B.Width() && A.Height() == B.Height() &&
           std::memcmp(A.Bits(), B.Bits(), A.Cells() * sizeof(TRGBTotal)) == 0;
}

// A proposal found by the pilot on a zoomed framing, then two batches: the pool's totals, scores and
// statistics are the reference's bit for bit, and the generator ends where the reference's does.
TEST_P(WeightedBatchMatchesReference, TotalsAndPilotScores) {
    const auto [Precision, Filtered, Workers, Halo] = GetParam();
    constexpr std::int32_t Cells = 48, Limit = 300;
    TBatchFraming Framing;
    Framing.MaxIterations = Limit;
    Framing.Precision = Precision;
    Framing.Mapping = SquareFraming(-0.745L, 0.11L, 0.3L, Cells);
    if (Filtered) {
        Framing.Filter.MinEscape = 5;
        Framing.Filter.Range(TCountChannel::Green) = TEscapeRange{10, 80};
    }
    TImportanceSettings Settings;
    Settings.GridBits = 6;
    Settings.PilotHalo = Halo;
    TWorkerPool Pool(Workers);
    TOrbitBuffer Sequence(Limit);

    // The pilot: one batch of the uniform proposal.
    const TProposal Uniform(Settings);
    const std::vector<std::uint64_t> Zeros(Uniform.Cells(), 0);
    TPilotTally ReferenceTally{Zeros, Zeros}, Tally{Zeros, Zeros};
    TRandom32 ReferencePilot = PilotRandom(5, 0), Pilot = PilotRandom(5, 0);
    const TBatchStats ReferencePilotStats =
        ComputePilotBatchReference(ReferenceTally, Cells, Cells, Sequence, ReferencePilot, Uniform, Framing);
    TWeightedBatchPool Batches(Pool);
    const TBatchStats PilotStats = Batches.Pilot(Tally, Cells, Cells, Pilot, Uniform, Framing);
    EXPECT_EQ(Tally.Points, ReferenceTally.Points);
    EXPECT_EQ(Tally.Costs, ReferenceTally.Costs);
    EXPECT_EQ(PilotStats.Survivors, ReferencePilotStats.Survivors);
    EXPECT_EQ(PilotStats.Escapes, ReferencePilotStats.Escapes);
    EXPECT_EQ(Pilot.Next32(), ReferencePilot.Next32());
    ASSERT_GT(*std::max_element(Tally.Points.begin(), Tally.Points.end()), 0u);

    const TProposal Proposal(Settings, PilotScores(Tally));
    TCountTotals Reference(Cells, Cells), Totals(Cells, Cells);
    TRandom32 ReferenceRandom = BatchRandom(5, 0), Random = BatchRandom(5, 0);
    for (int Batch = 0; Batch < 2; ++Batch) {
        const TBatchStats Expected =
            ComputeWeightedBatchReference(Reference, Sequence, ReferenceRandom, Proposal, Framing);
        const TBatchStats Stats = Batches.Render(Totals, Random, Proposal, Framing);
        EXPECT_EQ(Stats.Survivors, Expected.Survivors);
        EXPECT_EQ(Stats.Escapes, Expected.Escapes);
    }
    EXPECT_TRUE(SameTotals(Reference, Totals));
    EXPECT_EQ(Random.Next32(), ReferenceRandom.Next32());
    // Something was counted, in every channel.
    std::uint64_t Sums[3] = {};
    for (std::size_t I = 0; I < Totals.Cells(); ++I) {
        Sums[0] += Totals.Bits()[I].R;
        Sums[1] += Totals.Bits()[I].G;
        Sums[2] += Totals.Bits()[I].B;
    }
    EXPECT_GT(Sums[0], 0u);
    EXPECT_GT(Sums[1], 0u);
    EXPECT_GT(Sums[2], 0u);
}

INSTANTIATE_TEST_SUITE_P(Importance, WeightedBatchMatchesReference,
                         ::testing::Values(WeightedCase{TPrecision::Extended, false, 1},
                                           WeightedCase{TPrecision::Extended, false, 3},
                                           WeightedCase{TPrecision::Double, false, 2},
                                           WeightedCase{TPrecision::Extended, true, 2},
                                           WeightedCase{TPrecision::Double, true, 1},
                                           WeightedCase{TPrecision::Extended, false, 3, 3},
                                           WeightedCase{TPrecision::Double, true, 2, MostPilotHalo}));

// Several whole batches at once, one per worker (RenderEach, PilotEach), against the reference batches run
// one after another from the same streams: the pilot's tallies, the totals and the statistics bit for bit,
// every stream ending where the reference's does; as many streams as workers and fewer, and more refused.
struct EachCase {
    TPrecision Precision;
    int Workers;
};
void PrintTo(const EachCase& Case, std::ostream* Out) {
    *Out << (Case.Precision == TPrecision::Double ? "double" : "extended") << ", " << Case.Workers
         << " workers";
}

class WeightedBatchesEachMatchReference : public ::testing::TestWithParam<EachCase> {};

TEST_P(WeightedBatchesEachMatchReference, TotalsAndPilotTallies) {
    const auto [Precision, Workers] = GetParam();
    constexpr std::int32_t Cells = 48, Limit = 300;
    TBatchFraming Framing;
    Framing.MaxIterations = Limit;
    Framing.Precision = Precision;
    Framing.Mapping = SquareFraming(-0.745L, 0.11L, 0.3L, Cells);
    Framing.Filter.Range(TCountChannel::Green) = TEscapeRange{10, 80};
    TImportanceSettings Settings;
    Settings.GridBits = 6;
    TWorkerPool Pool(Workers);
    TWeightedBatchPool Batches(Pool);
    TOrbitBuffer Sequence(Limit);
    const auto Streams = [](auto Make, int First, int Count) {
        std::vector<TRandom32> Randoms;
        for (int I = 0; I < Count; ++I)
            Randoms.push_back(Make(std::uint64_t(First + I)));
        return Randoms;
    };
    const auto ExpectSameEnds = [](std::vector<TRandom32>& A, std::vector<TRandom32>& B) {
        for (std::size_t I = 0; I < A.size(); ++I)
            EXPECT_EQ(A[I].Next32(), B[I].Next32()) << "stream " << I;
    };

    const TProposal Uniform(Settings);
    const std::vector<std::uint64_t> Zeros(Uniform.Cells(), 0);
    TPilotTally ReferenceTally{Zeros, Zeros}, Tally{Zeros, Zeros};
    const auto Pilot = [](std::uint64_t B) { return PilotRandom(5, B); };
    std::vector<TRandom32> ReferencePilots = Streams(Pilot, 0, Workers), Pilots = ReferencePilots;
    std::int64_t ReferenceSurvivors = 0;
    for (TRandom32& Random : ReferencePilots)
        ReferenceSurvivors +=
            ComputePilotBatchReference(ReferenceTally, Cells, Cells, Sequence, Random, Uniform, Framing)
                .Survivors;
    EXPECT_EQ(Batches.PilotEach(Tally, Cells, Cells, Pilots, Uniform, Framing).Survivors, ReferenceSurvivors);
    EXPECT_EQ(Tally.Points, ReferenceTally.Points);
    EXPECT_EQ(Tally.Costs, ReferenceTally.Costs);
    ExpectSameEnds(Pilots, ReferencePilots);

    const TProposal Proposal(Settings, PilotScores(Tally));
    ASSERT_NE(Proposal.Fingerprint(), Uniform.Fingerprint());
    TCountTotals Reference(Cells, Cells), Totals(Cells, Cells);
    const auto Batch = [](std::uint64_t B) { return BatchRandom(5, B); };
    int First = 0;
    for (const int Together : {Workers, std::max(1, Workers - 1)}) {
        SCOPED_TRACE(testing::Message() << Together << " batches at once");
        std::vector<TRandom32> ReferenceRandoms = Streams(Batch, First, Together), Randoms = ReferenceRandoms;
        TBatchStats Expected;
        for (TRandom32& Random : ReferenceRandoms) {
            const TBatchStats One =
                ComputeWeightedBatchReference(Reference, Sequence, Random, Proposal, Framing);
            Expected.Survivors += One.Survivors;
            Expected.Escapes += One.Escapes;
        }
        const TBatchStats Stats = Batches.RenderEach(Totals, Randoms, Proposal, Framing);
        EXPECT_EQ(Stats.Survivors, Expected.Survivors);
        EXPECT_EQ(Stats.Escapes, Expected.Escapes);
        EXPECT_TRUE(SameTotals(Reference, Totals));
        ExpectSameEnds(Randoms, ReferenceRandoms);
        First += Together;
    }
    std::vector<TRandom32> TooMany = Streams(Batch, First, Workers + 1);
    EXPECT_THROW(Batches.RenderEach(Totals, TooMany, Proposal, Framing), std::invalid_argument);
    EXPECT_TRUE(SameTotals(Reference, Totals));
}

INSTANTIATE_TEST_SUITE_P(Importance, WeightedBatchesEachMatchReference,
                         ::testing::Values(EachCase{TPrecision::Extended, 1},
                                           EachCase{TPrecision::Extended, 2},
                                           EachCase{TPrecision::Extended, 3}, EachCase{TPrecision::Double, 1},
                                           EachCase{TPrecision::Double, 2}, EachCase{TPrecision::Double, 3}));

// ---------------------------------------------------------------------------------------------------------
// Unbiasedness: importance sampling converges to the density uniform sampling converges to.
// ---------------------------------------------------------------------------------------------------------

// Each cell's blue count per batch, over many batches: the mean and the variance of that mean.
struct TCellMeans {
    std::vector<double> Sum, Squares;
    int Batches = 0;

    explicit TCellMeans(std::size_t Cells) : Sum(Cells, 0.0), Squares(Cells, 0.0) {}
    void Add(std::size_t Cell, double Value) {
        Sum[Cell] += Value;
        Squares[Cell] += Value * Value;
    }
    double Mean(std::size_t Cell) const { return Sum[Cell] / Batches; }
    double VarianceOfMean(std::size_t Cell) const {
        const double M = Mean(Cell);
        return (Squares[Cell] / Batches - M * M) * Batches / (Batches - 1) / Batches;
    }
};

struct UnbiasedCase {
    const char* Name;
    long double CentreRe, CentreIm;
    std::int32_t Limit;
    int UniformBatches, ImportanceBatches, PilotBatches;
    std::int32_t GridBits = TImportanceSettings{}.GridBits;
    std::int32_t PilotRounds = TImportanceSettings{}.PilotRounds;
    std::int32_t PilotHalo = 0; // the cases from before halos have none
};
void PrintTo(const UnbiasedCase& Case, std::ostream* Out) {
    *Out << Case.Name << ", limit " << Case.Limit << ", grid 2^" << Case.GridBits << ", " << Case.PilotRounds
         << " pilot rounds, halo " << Case.PilotHalo;
}

// The upper 0.1% point of the chi-square distribution with Df degrees of freedom (Wilson and Hilferty's cube
// approximation, within a fraction of a percent for the degrees of freedom here).
double ChiSquareUpper(double Df) {
    const double A = 2.0 / (9.0 * Df);
    const double Z = 3.090232; // the standard normal's upper 0.1% point
    return Df * std::pow(1.0 - A + Z * std::sqrt(A), 3.0);
}

class ImportanceSamplingIsUnbiased : public ::testing::TestWithParam<UnbiasedCase> {};

// A zoomed region at 1/10 of the default width on coarse 16 x 16 cells: each cell's blue count per
// candidate from importance sampling (pilot, then weighted batches) against that of uniform sampling, from
// independent seeds. The standardised differences (difference / standard error, each run's standard error
// estimated from its batches) must behave like noise: their sum of squares stays below the chi-square
// distribution's 0.1% point. The same comparison with the importance counts 5% too high, as a bias of a few
// percent in the weights would make them, must exceed it. Fixed seeds: the result is the same on every run.
TEST_P(ImportanceSamplingIsUnbiased, AgainstUniformSamplingOnCoarseCells) {
    const UnbiasedCase& Case = GetParam();
    constexpr std::int32_t Cells = 16;
    TBatchFraming Framing;
    Framing.MaxIterations = Case.Limit;
    Framing.Mapping = SquareFraming(Case.CentreRe, Case.CentreIm, (1.0L / 0.3L) / 10, Cells);
    TBatchPool Uniform(2);

    TCellMeans UniformMeans(Cells * Cells);
    TRGBCardinalMap Map;
    Map.SetSize(Cells, Cells);
    for (int Batch = 0; Batch < Case.UniformBatches; ++Batch) {
        Map.Clear(0);
        TRandom32 Random = BatchRandom(11, std::uint64_t(Batch));
        Uniform.Decide(Case.Limit, Random);
        Uniform.Plot(Map, Framing.Mapping);
        for (std::size_t I = 0; I < Cells * Cells; ++I)
            UniformMeans.Add(I, Map.Bits()[I].B);
        ++UniformMeans.Batches;
    }

    TImportanceSettings Settings;
    Settings.PilotBatches = Case.PilotBatches;
    Settings.GridBits = Case.GridBits;
    Settings.PilotRounds = Case.PilotRounds;
    Settings.PilotHalo = Case.PilotHalo;
    const TProposal Proposal = RunPilot(Uniform.Pool(), 12, Settings, Cells, Cells, Framing);
    TWeightedBatchPool Batches(Uniform.Pool());
    TCellMeans ImportanceMeans(Cells * Cells);
    const double Unit = double(std::uint64_t{1} << Settings.UnitBits);
    TCountTotals Totals(Cells, Cells);
    for (int Batch = 0; Batch < Case.ImportanceBatches; ++Batch) {
        Totals.Clear();
        TRandom32 Random = BatchRandom(12, std::uint64_t(Batch));
        Batches.Render(Totals, Random, Proposal, Framing);
        for (std::size_t I = 0; I < Cells * Cells; ++I)
            ImportanceMeans.Add(I, double(Totals.Bits()[I].B) / Unit);
        ++ImportanceMeans.Batches;
    }

    const auto ChiSquare = [&](double Bias, int& Df) {
        double Sum = 0;
        Df = 0;
        for (std::size_t I = 0; I < Cells * Cells; ++I) {
            const double Variance =
                Bias * Bias * ImportanceMeans.VarianceOfMean(I) + UniformMeans.VarianceOfMean(I);
            if (!(Variance > 0)) continue;
            const double Difference = Bias * ImportanceMeans.Mean(I) - UniformMeans.Mean(I);
            Sum += Difference * Difference / Variance;
            ++Df;
        }
        return Sum;
    };
    int Df = 0;
    const double Unbiased = ChiSquare(1.0, Df);
    ASSERT_GE(Df, 200) << "too few lit cells to compare";
    const double Limit = ChiSquareUpper(Df);
    EXPECT_LT(Unbiased, Limit) << Df << " cells";
    const double Planted = ChiSquare(1.05, Df);
    EXPECT_GT(Planted, Limit) << Df << " cells";
    std::printf("  %s, limit %d: chi-square %.1f on %d cells, with 5%% planted %.1f; the 0.1%% point %.1f\n",
                Case.Name, Case.Limit, Unbiased, Df, Planted, Limit);
}

// Enough batches that the weighted counts' rare large contributions (long orbits from cells the pilot
// thought poor) are represented: with 12 batches and an 8-batch pilot the sparse region at limit 5000 falls
// below the uniform counts by a few percent and its chi-square passes the limit, as a skewed mean of few
// batches does. A halo concentrates the proposal more, and its case at limit 5000 needs more of both kinds of
// batches: with 100 uniform and 12 weighted ones its chi-square was 397, with 1600 and 200 it was 270 (and
// the planted bias 1043), a sum of squares that falls towards its degrees of freedom as the batches grow,
// where a bias would make it grow.
INSTANTIATE_TEST_SUITE_P(
    Importance, ImportanceSamplingIsUnbiased,
    ::testing::Values(UnbiasedCase{"filaments", -0.745L, 0.11L, 300, 100, 24, 8},
                      UnbiasedCase{"sparse", 0.3L, 0.95L, 300, 100, 24, 16},
                      UnbiasedCase{"filaments", -0.745L, 0.11L, 5000, 100, 12, 8},
                      UnbiasedCase{"sparse", 0.3L, 0.95L, 5000, 100, 30, 32},
                      UnbiasedCase{"filaments", -0.745L, 0.11L, 300, 100, 24, 8, 10},
                      UnbiasedCase{"filaments", -0.745L, 0.11L, 5000, 100, 12, 16, 10, 3},
                      UnbiasedCase{"sparse", 0.3L, 0.95L, 300, 100, 24, 16, 8, 3},
                      UnbiasedCase{"filaments", -0.745L, 0.11L, 5000, 800, 96, 8, 10, 1, 3},
                      UnbiasedCase{"sparse", 0.3L, 0.95L, 300, 100, 24, 16, 8, 3, 3}));

} // namespace
} // namespace solvane
