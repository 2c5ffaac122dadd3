#include "count_map_diff.h"
#include "render/arithmetic/extended/orbit_extended.h"
#include "render/arithmetic/extended/rejection.h"
#include "render/batch/batch_fast.h"
#include "render/batch/reference.h"
#include "render/draws/candidate_drawing.h"
#include "render/window/iteration_limits.h"
#include "scripted_random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace solvane {
namespace {

using test::TScriptedRandom;

// The generator behind the interface only, so that the fast batch takes its generic drawing path; it counts
// the draws.
class TCountingRandom final : public TRandomSource {
public:
    explicit TCountingRandom(std::uint64_t Seed) : FInner(Seed) {}
    long double NextFloat() override {
        ++Floats;
        return FInner.NextFloat();
    }
    std::uint32_t NextBelow(std::uint32_t N) override {
        ++Limits;
        return FInner.NextBelow(N);
    }
    std::int64_t Floats = 0;
    std::int64_t Limits = 0;

private:
    TRandom32 FInner;
};

// One map per path, and the reference's orbit buffer.
struct TwinMaps {
    TRGBCardinalMap Reference, Fast;
    TOrbitBuffer ReferenceSequence;

    TwinMaps(std::int32_t W, std::int32_t H, std::int32_t M) : ReferenceSequence(M) {
        for (TRGBCardinalMap* Map : {&Reference, &Fast}) {
            Map->SetSize(W, H);
            Map->Clear(0);
        }
    }

    // Every counter of every cell; returns the number of cells that differ (and reports the first few).
    int CountDifferences() const { return test::CountDifferences(Reference, Fast); }
};

void ExpectSameStats(const TBatchStats& Reference, const TBatchStats& Fast) {
    EXPECT_EQ(Fast.Survivors, Reference.Survivors);
    EXPECT_EQ(Fast.OrbitSteps, Reference.OrbitSteps);
    EXPECT_EQ(Fast.Escapes, Reference.Escapes);
}

struct SameBatchCase {
    std::int32_t M;
    std::int32_t W, H;
};

void PrintTo(const SameBatchCase& Case, std::ostream* Out) {
    *Out << "limit " << Case.M << ", map " << Case.W << " x " << Case.H;
}

class FastBatchMatchesReference : public ::testing::TestWithParam<SameBatchCase> {};

// Several batches from one seed through both paths: every counter, the statistics and the generator's
// position afterwards (the same number of draws) must agree.
TEST_P(FastBatchMatchesReference, EveryCounterAndTheRandomStream) {
    const auto [M, W, H] = GetParam();
    const int Batches = M == 999999 ? 2 : 3;
    TwinMaps Maps(W, H, M);
    TRandom32 ReferenceRandom(4242 + std::uint64_t(M) + std::uint64_t(W) * 7);
    TRandom32 FastRandom = ReferenceRandom;
    for (int Batch = 0; Batch < Batches; ++Batch) {
        SCOPED_TRACE(testing::Message() << "batch " << Batch);
        const TBatchStats Reference =
            ComputeBatchReference(Maps.Reference, Maps.ReferenceSequence, M, ReferenceRandom);
        const TBatchStats Fast = ComputeBatch(Maps.Fast, M, FastRandom);
        ExpectSameStats(Reference, Fast);
        EXPECT_EQ(FastRandom.Next32(), ReferenceRandom.Next32()) << "the two paths drew differently";
        ASSERT_EQ(Maps.CountDifferences(), 0);
    }
}

std::vector<SameBatchCase> SameBatchCases() {
    std::vector<SameBatchCase> Cases;
    for (std::int32_t M : OfferedLimits)
        for (auto [W, H] :
             {std::pair{0, 0}, std::pair{0, 7}, std::pair{1, 1}, std::pair{199, 201}, std::pair{200, 200}})
            Cases.push_back({M, W, H});
    return Cases;
}

INSTANTIATE_TEST_SUITE_P(Batch, FastBatchMatchesReference, ::testing::ValuesIn(SameBatchCases()),
                         [](const ::testing::TestParamInfo<SameBatchCase>& Info) {
                             return "Limit" + std::to_string(Info.param.M) + "_" +
                                    std::to_string(Info.param.W) + "x" + std::to_string(Info.param.H);
                         });

// A source that is not the generator class itself goes through the interface; the draws and the counters
// must still be the reference's.
TEST(FastBatch, GenericRandomSourceDrawsLikeTheReference) {
    for (std::int32_t M : {300, 5000}) {
        SCOPED_TRACE(testing::Message() << "M=" << M);
        TwinMaps Maps(150, 130, M);
        TCountingRandom ReferenceRandom(99), FastRandom(99);
        ExpectSameStats(ComputeBatchReference(Maps.Reference, Maps.ReferenceSequence, M, ReferenceRandom),
                        ComputeBatch(Maps.Fast, M, FastRandom));
        EXPECT_EQ(FastRandom.Floats, 2 * BatchSize);
        EXPECT_EQ(FastRandom.Limits, ReferenceRandom.Limits);
        EXPECT_EQ(Maps.CountDifferences(), 0);
    }
}

TEST(FastBatch, RefusesWhatTheReferenceRefusesBeforeDrawing) {
    TRGBCardinalMap Map;
    Map.SetSize(10, 10);
    for (std::int32_t M : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        TScriptedRandom Random;
        EXPECT_THROW(ComputeBatch(Map, M, Random), std::invalid_argument) << M;
        EXPECT_EQ(Random.FloatDraws(), 0);
        TRandom32 Generator(5), Untouched(5);
        EXPECT_THROW(ComputeBatch(Map, M, Generator), std::invalid_argument) << M;
        EXPECT_EQ(Generator.Next32(), Untouched.Next32()) << M;
    }
}

// The whole batch is drawn before anything is plotted: when the source fails part way, the map keeps its
// counters even though an escaping orbit (c = 1) was drawn before the failure.
TEST(FastBatch, ThrowingSourceLeavesTheMapUntouched) {
    TRGBCardinalMap Map;
    Map.SetSize(200, 200);
    Map.Clear(7);
    TScriptedRandom Random;
    Random.AddCandidate(1, 0);
    Random.AddLimit(100);
    Random.AddCandidate(2, 0); // survives the rejection tests, but no limit is scripted for it
    EXPECT_THROW(ComputeBatch(Map, 300, Random), std::logic_error);
    for (std::size_t I = 0; I < 200 * 200; ++I)
        ASSERT_EQ(Map.Bits()[I].R + Map.Bits()[I].G + Map.Bits()[I].B, 21u) << I;
}

// The quick test in front of the rejection tests may only skip candidates the reference keeps. Checked on the
// draws' own lattice (multiples of 6 * 2^-32 from -3) over the whole square, and densely in bands along the
// edges of its box, where the cardioid and the disc come closest.
TEST(FastBatch, QuickRejectionTestSkipsOnlyCandidatesTheReferenceKeeps) {
    std::int64_t Skipped = 0, Checked = 0;
    auto Check = [&](double Re, double Im) {
        const TComplex64 C{Re, Im};
        if (!SurelyOutsideDiscAndCardioid(C)) return;
        ++Skipped;
        ASSERT_FALSE(InPeriod2DiscOrCardioid(C)) << Re << " " << Im;
    };
    auto Coordinate = [](std::uint32_t U) { return (static_cast<double>(U) * 6 - 0x3p32) * 0x1p-32; };
    constexpr std::uint32_t Coarse = 1u << 21; // 2048 steps across
    for (std::uint64_t U = 0; U < (1ull << 32); U += Coarse)
        for (std::uint64_t V = 0; V < (1ull << 32); V += Coarse, ++Checked)
            Check(Coordinate(std::uint32_t(U)), Coordinate(std::uint32_t(V)));
    EXPECT_GT(Skipped, Checked * 9 / 10) << "the box should spare most candidates the full tests";

    // Bands just outside the box: Re in 0.385 .. 0.395 and -1.27 .. -1.26 for |Im| <= 0.7, and |Im| in
    // 0.66 .. 0.67 for Re in -1.3 .. 0.4.
    for (double Re = 0.385; Re < 0.395; Re += 1e-4)
        for (double Im = -0.7; Im < 0.7; Im += 1e-3) {
            Check(Re, Im);
            Check(-0.875 - Re, Im);
        }
    for (double Re = -1.3; Re < 0.4; Re += 1e-3)
        for (double Im = 0.66; Im < 0.67; Im += 1e-4) {
            Check(Re, Im);
            Check(Re, -Im);
        }
}

// ---------------------------------------------------------------------------------------------------------
// The cycle detector. Each point's orbit is run by the reference (IterateSequence, to its full limit) and by
// the orbit pass, alone and mixed with the others in one pass. Periodic orbits must be stopped long before
// their limit with no escape; orbits that escape late or creep must run exactly as long as the reference's.
// ---------------------------------------------------------------------------------------------------------
struct CycleCase {
    const char* Name;
    double Re, Im;
    bool Periodic;          // the orbit must be found periodic early
    std::int32_t MinEscape; // for escaping orbits: escapes no earlier than this
};

const CycleCase CycleCases[] = {
    {"Zero", 0, 0, true, 0},
    {"MinusOne", -1, 0, true, 0},                      // 0, -1, 0, -1, ...
    {"MinusTwo", -2, 0, true, 0},                      // -2, 2, 2, 2, ...
    {"PeriodThreeBulb", -0.12, 0.75, true, 0},         // inside the period-3 bulb
    {"CardioidInterior", -0.3, 0.3, true, 0},          // attracting fixed point, reached to the last bit
    {"LateEscapeAtTheCusp", 0.250001, 0, false, 3000}, // creeps past the cusp for about 3100 steps
    {"LateEscapeAtTheNeck", -0.75, 0.002, false, 1000},
};

TEST(CycleDetector, PeriodicOrbitsStopEarlyAndEscapesAreExact) {
    for (std::int32_t Limit : {2, 65, 300, 5000, 999999}) {
        std::vector<TOrbitCandidate> Mixed;
        for (const CycleCase& Case : CycleCases)
            Mixed.push_back({Case.Re, Case.Im, Limit, 12345, 0});
        RunOrbits(Mixed);

        TOrbitBuffer Sequence(Limit);
        for (std::size_t K = 0; K < std::size(CycleCases); ++K) {
            const CycleCase& Case = CycleCases[K];
            SCOPED_TRACE(testing::Message() << Case.Name << " limit " << Limit);
            std::int32_t E = -1;
            const bool Escaped = IterateSequence({Case.Re, Case.Im}, Sequence.Data(), Limit, E, OrbitBailout);

            std::vector<TOrbitCandidate> Alone{{Case.Re, Case.Im, Limit, 12345, 0}};
            RunOrbits(Alone);
            for (const TOrbitCandidate& Result : {Alone[0], Mixed[K]}) {
                EXPECT_EQ(Result.Escape, Escaped ? E : NoEscape);
                EXPECT_GE(Result.Steps, 1);
                EXPECT_LE(Result.Steps, Limit);
                if (Escaped) {
                    EXPECT_EQ(Result.Steps, E + 1);
                }
            }
            if (Case.Periodic) {
                EXPECT_FALSE(Escaped);
                EXPECT_LT(Alone[0].Steps, 200) << "a periodic orbit ran on";
            } else if (Limit == 999999) {
                EXPECT_TRUE(Escaped);
                EXPECT_GE(E, Case.MinEscape);
            }
        }
    }
}

// The same points scripted through both batches: the rejection tests drop 0, -1 and the cardioid's interior
// point (no limit drawn), the other four are drawn, run and plotted alike.
TEST(CycleDetector, ScriptedPointsGiveTheReferenceBatch) {
    for (std::int32_t M : OfferedLimits) {
        SCOPED_TRACE(testing::Message() << "M=" << M);
        TwinMaps Maps(200, 200, M);
        TScriptedRandom ReferenceRandom, FastRandom;
        for (TScriptedRandom* Random : {&ReferenceRandom, &FastRandom})
            for (const CycleCase& Case : CycleCases) {
                Random->AddCandidate(Case.Re, Case.Im);
                Random->AddLimit(std::uint32_t(M) - 1);
            }
        const TBatchStats Reference =
            ComputeBatchReference(Maps.Reference, Maps.ReferenceSequence, M, ReferenceRandom);
        const TBatchStats Fast = ComputeBatch(Maps.Fast, M, FastRandom);
        ExpectSameStats(Reference, Fast);
        EXPECT_EQ(Fast.Survivors, 4);
        EXPECT_EQ(FastRandom.LimitBounds, ReferenceRandom.LimitBounds);
        EXPECT_EQ(FastRandom.FloatDraws(), 2 * BatchSize);
        EXPECT_EQ(Maps.CountDifferences(), 0);
    }
}

} // namespace
} // namespace solvane
