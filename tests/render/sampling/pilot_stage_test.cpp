#include "render/sampling/pilot_stage.h"

#include "render/sampling/importance_sampling.h"
#include "render/sampling/weighted_batch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace solvane {
namespace {

// A zoomed framing, Cells across, of a region a tenth of the default width on the seahorse valley's
// filaments.
constexpr std::int32_t Cells = 32, Limit = 300;
TBatchFraming ZoomFraming(TPrecision Precision) {
    TBatchFraming Framing;
    Framing.MaxIterations = Limit;
    Framing.Precision = Precision;
    const long double Width = 0.3L, PerUnit = Cells / Width;
    Framing.Mapping = {PerUnit, 0.745L, Cells * 0.5L, PerUnit, -0.11L, Cells * 0.5L};
    return Framing;
}

// The pilot's rounds written out with the reference batches: the first round of the uniform proposal from
// PilotRandom(Seed, b), each later round r from PilotRandom(Seed, r 2^20 + b) drawn from the proposal of the
// spread scores of the rounds before, tallied with the weights of the proposal each was drawn from.
TProposal PilotOfReferences(std::uint64_t Seed, const TImportanceSettings& Settings,
                            const TBatchFraming& Framing) {
    const TProposal Uniform(Settings);
    const std::vector<std::uint64_t> Zeros(Uniform.Cells(), 0);
    TPilotTally Tally{Zeros, Zeros};
    TOrbitBuffer Sequence(Limit);
    for (std::int32_t B = 0; B < Settings.PilotBatches; ++B) {
        TRandom32 Random = PilotRandom(Seed, std::uint64_t(B));
        ComputePilotBatchReference(Tally, Cells, Cells, Sequence, Random, Uniform, Framing);
    }
    for (std::int32_t Round = 1; Round < Settings.PilotRounds; ++Round) {
        const TProposal Before(Settings, PilotRoundScores(PilotScores(Tally), Settings.GridBits));
        for (std::int32_t B = 0; B < PilotRoundBatches(Settings.PilotBatches); ++B) {
            TRandom32 Random = PilotRandom(Seed, (std::uint64_t(Round) << 20) + std::uint64_t(B));
            ComputePilotBatchReference(Tally, Cells, Cells, Sequence, Random, Before, Framing);
        }
    }
    return TProposal(Settings, PilotScores(Tally));
}

bool SameShares(const TProposal& A, const TProposal& B) {
    if (A.Cells() != B.Cells()) return false;
    for (std::uint32_t G = 0; G < A.Cells(); ++G)
        if (A.Share(G) != B.Share(G)) return false;
    return true;
}

struct RoundsCase {
    TPrecision Precision;
    std::int32_t GridBits, Rounds;
    int Workers;
    std::int32_t Halo = 0;
};
void PrintTo(const RoundsCase& Case, std::ostream* Out) {
    *Out << (Case.Precision == TPrecision::Double ? "double" : "extended") << ", grid 2^" << Case.GridBits
         << ", " << Case.Rounds << " rounds, " << Case.Workers << " workers, halo " << Case.Halo;
}

class PilotRounds : public ::testing::TestWithParam<RoundsCase> {};

// The pilot stage on the pool finds the proposal of its rounds run with the reference batches, share for
// share, on any number of workers; a grid finer than the rounds' blocks (2^8 against 2^7) has them spread.
TEST_P(PilotRounds, MatchTheReferenceRounds) {
    const auto [Precision, GridBits, Rounds, Workers, Halo] = GetParam();
    const TBatchFraming Framing = ZoomFraming(Precision);
    TImportanceSettings Settings;
    Settings.GridBits = GridBits;
    Settings.PilotBatches = 16;
    Settings.PilotRounds = Rounds;
    Settings.PilotHalo = Halo;
    TWorkerPool Pool(Workers);
    const TPilotOutcome Outcome = RunPilotStage(Pool, 7, Settings, Cells, Cells, Framing, false);
    ASSERT_TRUE(Outcome.Found);
    const TProposal Reference = PilotOfReferences(7, Settings, Framing);
    EXPECT_TRUE(SameShares(Outcome.Proposal, Reference));
    EXPECT_EQ(Outcome.Proposal.Fingerprint(), Reference.Fingerprint());
}

INSTANTIATE_TEST_SUITE_P(Importance, PilotRounds,
                         ::testing::Values(RoundsCase{TPrecision::Extended, 6, 1, 1},
                                           RoundsCase{TPrecision::Extended, 6, 3, 3},
                                           RoundsCase{TPrecision::Double, 8, 2, 2},
                                           RoundsCase{TPrecision::Extended, 8, 3, 4},
                                           RoundsCase{TPrecision::Extended, 8, 3, 3, 3},
                                           RoundsCase{TPrecision::Double, 6, 1, 2, 5}));

// Later rounds and a halo each change the proposal the pilot finds, and the fingerprint tells the settings
// apart even where the shares are the same (the uniform proposals of both settings).
TEST(PilotSettings, RoundsAndAHaloChangeTheProposalAndItsFingerprint) {
    const TBatchFraming Framing = ZoomFraming(TPrecision::Double);
    TImportanceSettings Plain;
    Plain.GridBits = 6;
    Plain.PilotBatches = 16;
    Plain.PilotRounds = 1;
    Plain.PilotHalo = 0;
    const struct {
        const char* Name;
        void (*Change)(TImportanceSettings&);
    } Cases[] = {{"three rounds", [](TImportanceSettings& S) { S.PilotRounds = 3; }},
                 {"a halo of three boxes", [](TImportanceSettings& S) { S.PilotHalo = 3; }}};
    TWorkerPool Pool(2);
    const TProposal A = RunPilot(Pool, 7, Plain, Cells, Cells, Framing);
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TImportanceSettings Changed = Plain;
        Case.Change(Changed);
        const TProposal B = RunPilot(Pool, 7, Changed, Cells, Cells, Framing);
        EXPECT_FALSE(SameShares(A, B));
        EXPECT_NE(A.Fingerprint(), B.Fingerprint());
        EXPECT_NE(TProposal(Plain).Fingerprint(), TProposal(Changed).Fingerprint());
    }
}

// The progress counts the batches of every round against all those planned, and a stop asked for in a later
// round ends the stage there.
TEST(PilotRounds, ProgressCoversEveryRoundAndAStopEndsALaterOne) {
    const TBatchFraming Framing = ZoomFraming(TPrecision::Double);
    TImportanceSettings Settings;
    Settings.GridBits = 6;
    Settings.PilotBatches = 16;
    Settings.PilotRounds = 3;
    const std::int32_t Planned = 16 + 2 * PilotRoundBatches(16);
    ASSERT_EQ(PilotRoundBatches(16), 2);
    TWorkerPool Pool(2);
    std::vector<std::int32_t> Done;
    RunPilotStage(Pool, 7, Settings, Cells, Cells, Framing, false, [&](std::int32_t D, std::int32_t P) {
        EXPECT_EQ(P, Planned);
        Done.push_back(D);
        return true;
    });
    ASSERT_FALSE(Done.empty());
    EXPECT_EQ(Done.back(), Planned);
    EXPECT_THROW(RunPilotStage(Pool, 7, Settings, Cells, Cells, Framing, false,
                               [](std::int32_t D, std::int32_t) { return D <= 16; }),
                 EPilotStopped);
}

// The rounds' scores are the means of their blocks, in which a lone hot cell is shared by the block's
// cells; on the blocks' own grid they are the scores themselves.
TEST(PilotRounds, RoundScoresAreBlockMeans) {
    std::vector<double> Scores(std::size_t{1} << 18, 0.0);
    const std::uint32_t Side = 1u << 9; // four cells of the grid 2^9 across to a block of the grid 2^7
    Scores[5 + 9 * Side] = 8;
    const std::vector<double> Spread = PilotRoundScores(Scores, 9);
    double Sum = 0;
    for (std::uint32_t G = 0; G < Spread.size(); ++G) {
        const bool InBlock = (G % Side) / 4 == 1 && (G / Side) / 4 == 2;
        EXPECT_EQ(Spread[G], InBlock ? 0.5 : 0.0) << G;
        Sum += Spread[G];
    }
    EXPECT_EQ(Sum, 8);
    const std::vector<double> Coarse(std::size_t{1} << 12, 3.0);
    EXPECT_EQ(PilotRoundScores(Coarse, 6), Coarse);
}

} // namespace
} // namespace solvane
