#include "render/arithmetic/double/orbit_double.h"
#include "render/arithmetic/extended/orbit_extended.h"
#include "render/arithmetic/extended/rejection.h"
#include "render/batch/reference.h"
#include "render/core/cell_mapping.h"
#include "render/draws/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace solvane {
namespace {

constexpr double Sentinel = 12345;

// Survivors of the rejection tests drawn as the batch draws them: c on the draws' lattice in [-3, 3)^2 (Re,
// then Im), then a limit below MaxIterations.
std::vector<TOrbitCandidate> DrawSurvivors(std::size_t Count, std::int32_t MaxIterations,
                                           std::uint64_t Seed) {
    TRandom32 Random(Seed);
    const auto Coordinate = [&Random] {
        return (static_cast<double>(Random.Next32()) * 6 - 0x3p32) * 0x1p-32;
    };
    std::vector<TOrbitCandidate> Candidates;
    Candidates.reserve(Count);
    while (Candidates.size() < Count) {
        const double Re = Coordinate();
        const double Im = Coordinate();
        if (InPeriod2DiscOrCardioidDouble({Re, Im})) continue;
        const auto Limit =
            static_cast<std::int32_t>(Random.NextBelow(static_cast<std::uint32_t>(MaxIterations)));
        Candidates.push_back({Re, Im, Limit, 12345, 12345});
    }
    return Candidates;
}

// The number of candidates whose results differ from the expected ones (reporting the first few).
int CountDifferences(const std::vector<TOrbitCandidate>& Expected,
                     const std::vector<TOrbitCandidate>& Actual) {
    int Differences = 0;
    for (std::size_t I = 0; I < Expected.size(); ++I) {
        const TOrbitCandidate& A = Expected[I];
        const TOrbitCandidate& B = Actual[I];
        if (A.Escape == B.Escape && A.Steps == B.Steps) continue;
        if (++Differences <= 3)
            ADD_FAILURE() << "candidate " << I << " (" << A.Re << ", " << A.Im << ", limit " << A.Limit
                          << "): expected escape " << A.Escape << " after " << A.Steps << " steps, got "
                          << B.Escape << " after " << B.Steps;
    }
    return Differences;
}

TEST(OrbitDoubleTargets, IncludeTheScalarFallbackAndAreRunnable) {
    const std::vector<std::int64_t> Targets = OrbitDoubleTargets();
    ASSERT_FALSE(Targets.empty());
    EXPECT_STREQ(OrbitDoubleTargetName(Targets.back()), "SCALAR");
    for (std::int64_t Target : Targets) {
        std::vector<TOrbitCandidate> One{{1, 0, 10, 0, 0}};
        RunOrbitsDoubleOn(Target, One);
        EXPECT_EQ(One[0].Escape, 2) << OrbitDoubleTargetName(Target); // 1, 2, 5
    }
    std::vector<TOrbitCandidate> None;
    EXPECT_THROW(RunOrbitsDoubleOn(std::int64_t{1} << 40, None), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------------------
// The vectorised pass on every instruction set against the scalar reference, candidate by candidate, at
// limits around the edges of its parts (the opening's rounds end at 8, 16, 32 and 64 steps; the long run
// moves in beats of 8) and at the window's menu limits.
// ---------------------------------------------------------------------------------------------------------
struct SameResultsCase {
    std::int32_t MaxIterations;
    std::size_t Count;
};

void PrintTo(const SameResultsCase& Case, std::ostream* Out) {
    *Out << Case.Count << " candidates below limit " << Case.MaxIterations;
}

class OrbitDoubleMatchesReference : public ::testing::TestWithParam<SameResultsCase> {};

TEST_P(OrbitDoubleMatchesReference, OnEveryTarget) {
    const auto [MaxIterations, Count] = GetParam();
    const std::vector<TOrbitCandidate> Drawn = DrawSurvivors(Count, MaxIterations, 900 + MaxIterations);
    std::vector<TOrbitCandidate> Reference = Drawn;
    RunOrbitsDoubleReference(Reference);

    for (std::int64_t Target : OrbitDoubleTargets()) {
        SCOPED_TRACE(OrbitDoubleTargetName(Target));
        std::vector<TOrbitCandidate> Results = Drawn;
        RunOrbitsDoubleOn(Target, Results);
        EXPECT_EQ(CountDifferences(Reference, Results), 0);
    }
    std::vector<TOrbitCandidate> Dispatched = Drawn;
    RunOrbitsDouble(Dispatched);
    EXPECT_EQ(CountDifferences(Reference, Dispatched), 0) << "the best target";
}

INSTANTIATE_TEST_SUITE_P(OrbitDouble, OrbitDoubleMatchesReference,
                         ::testing::Values(SameResultsCase{1, 20000}, SameResultsCase{2, 20000},
                                           SameResultsCase{9, 50000}, SameResultsCase{17, 50000},
                                           SameResultsCase{65, 100000}, SameResultsCase{73, 100000},
                                           SameResultsCase{300, 200000}, SameResultsCase{5000, 300000},
                                           SameResultsCase{999999, 30000}),
                         [](const ::testing::TestParamInfo<SameResultsCase>& Info) {
                             return "Limit" + std::to_string(Info.param.MaxIterations);
                         });

// Lists of every length around the vectors, groups and chunks of the pass (the last group and the last
// chunk are partly filled), with limits that include 0 and negative ones (one step).
TEST(OrbitDouble, ListsOfEveryLengthMatchTheReference) {
    const std::vector<TOrbitCandidate> Drawn = DrawSurvivors(2100, 200, 77);
    for (std::size_t Count : {0, 1, 2, 3, 7, 31, 32, 33, 1023, 1024, 1025, 2100}) {
        SCOPED_TRACE(testing::Message() << Count << " candidates");
        std::vector<TOrbitCandidate> Reference(Drawn.begin(), Drawn.begin() + std::ptrdiff_t(Count));
        for (std::size_t I = 0; I < Count; I += 5)
            Reference[I].Limit = -static_cast<std::int32_t>(I % 3);
        const std::vector<TOrbitCandidate> Input = Reference;
        RunOrbitsDoubleReference(Reference);
        for (std::int64_t Target : OrbitDoubleTargets()) {
            SCOPED_TRACE(OrbitDoubleTargetName(Target));
            std::vector<TOrbitCandidate> Results = Input;
            RunOrbitsDoubleOn(Target, Results);
            EXPECT_EQ(CountDifferences(Reference, Results), 0);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// The cycle detector. Each point runs through the reference and every target, alone and mixed with the
// others in one list, and through a plain iteration without cycle detection up to the same limit.
// ---------------------------------------------------------------------------------------------------------
enum class TFate {
    CycleBeforeFirstCheckpoint, // periodic with period Period by step 64: found exactly Period steps later
    LateCycle,                  // becomes periodic (to the last bit) only after the first checkpoint
    RunsToLimit,                // never escapes and never repeats within the limit
    Escapes,                    // escapes, late
};

struct CycleCase {
    const char* Name;
    double Re, Im;
    TFate Fate;
    std::int32_t Period; // for CycleBeforeFirstCheckpoint
};

const CycleCase CycleCases[] = {
    {"Zero", 0, 0, TFate::CycleBeforeFirstCheckpoint, 1},
    {"MinusOne", -1, 0, TFate::CycleBeforeFirstCheckpoint, 2}, // 0, -1, 0, -1, ...
    {"MinusTwo", -2, 0, TFate::CycleBeforeFirstCheckpoint, 1}, // -2, 2, 2, 2, ...
    {"I", 0, 1, TFate::CycleBeforeFirstCheckpoint, 2},         // i, i - 1, -i, i - 1, -i, ...
    {"PeriodThreeCentre", -1.754877666246693, 0, TFate::CycleBeforeFirstCheckpoint, 3},
    {"PeriodThreeBulb", -0.12, 0.75, TFate::CycleBeforeFirstCheckpoint, 3},
    {"PeriodFourCentre", -1.310702641336833, 0, TFate::CycleBeforeFirstCheckpoint, 4},
    {"CardioidNearCusp", 0.2499, 0, TFate::LateCycle, 0},      // fixed point with multiplier 0.98
    {"DiscNearNeck", -0.76, 0, TFate::LateCycle, 0},           // 2-cycle with multiplier 0.96
    {"FeigenbaumPoint", -1.401155189, 0, TFate::LateCycle, 0}, // repeats only after about 800000 steps
    {"Cusp", 0.25, 0, TFate::RunsToLimit, 0},                  // creeps towards 1/2 from below
    {"ChaoticRealOrbit", -1.9999, 0, TFate::RunsToLimit, 0},
    {"PastTheCusp", 0.250001, 0, TFate::Escapes, 0}, // escapes after about 3100 steps
    {"AtTheNeck", -0.75, 0.002, TFate::Escapes, 0},  // about 1600 steps
    {"SeahorseValley", -0.743643887, 0.131825904, TFate::Escapes, 0},
};

constexpr std::int32_t CycleLimit = 999999;

// The plain iteration of the orbit of C for Limit steps: the escaping step, or NoEscape.
std::int32_t PlainEscape(const TComplex64& C, std::int32_t Limit) {
    std::vector<TComplex64> Points(static_cast<std::size_t>(Limit));
    std::int32_t Escape = NoEscape;
    return IterateSequenceDouble(C, Points.data(), Limit, Escape) ? Escape : NoEscape;
}

// Whether the state of the orbit of C after Steps steps equals its state after some earlier step (so that
// the orbit really repeats from there), found by a plain iteration that keeps every state.
bool StateRepeats(const TComplex64& C, std::int32_t Steps) {
    std::vector<std::pair<double, double>> States;
    double Diff = 0, Twice = 0;
    for (std::int32_t I = 0; I < Steps; ++I) {
        const double NewX = Diff + C.Re;
        const double NewY = Twice + C.Im;
        const double XY = NewX * NewY;
        Twice = XY + XY;
        Diff = NewX * NewX - NewY * NewY;
        States.emplace_back(Diff, Twice);
    }
    for (std::size_t I = 0; I + 1 < States.size(); ++I)
        if (States[I] == States.back()) return true;
    return false;
}

TEST(DoubleCycleDetector, PeriodicPointsAreFoundAndEscapesAreNeverTakenForCycles) {
    std::vector<TOrbitCandidate> Mixed;
    for (const CycleCase& Case : CycleCases)
        Mixed.push_back({Case.Re, Case.Im, CycleLimit, 0, 0});
    std::vector<TOrbitCandidate> MixedReference = Mixed;
    RunOrbitsDoubleReference(MixedReference);

    for (std::size_t K = 0; K < std::size(CycleCases); ++K) {
        const CycleCase& Case = CycleCases[K];
        SCOPED_TRACE(Case.Name);
        std::vector<TOrbitCandidate> Alone{{Case.Re, Case.Im, CycleLimit, 0, 0}};
        RunOrbitsDoubleReference(Alone);
        const TOrbitCandidate& Result = Alone[0];
        EXPECT_EQ(MixedReference[K].Escape, Result.Escape);
        EXPECT_EQ(MixedReference[K].Steps, Result.Steps);

        const std::int32_t Plain = PlainEscape({Case.Re, Case.Im}, CycleLimit);
        EXPECT_EQ(Result.Escape, Plain) << "the cycle detector changed the orbit's fate";
        switch (Case.Fate) {
        case TFate::CycleBeforeFirstCheckpoint:
            EXPECT_EQ(Result.Escape, NoEscape);
            EXPECT_EQ(Result.Steps, DoubleFirstCheckpoint + Case.Period);
            break;
        case TFate::LateCycle:
            EXPECT_EQ(Result.Escape, NoEscape);
            EXPECT_GT(Result.Steps, 2 * DoubleFirstCheckpoint);
            EXPECT_LT(Result.Steps, CycleLimit);
            EXPECT_TRUE(StateRepeats({Case.Re, Case.Im}, Result.Steps))
                << "claimed a cycle that is not there";
            break;
        case TFate::RunsToLimit:
            EXPECT_EQ(Result.Escape, NoEscape);
            EXPECT_EQ(Result.Steps, CycleLimit);
            break;
        case TFate::Escapes:
            EXPECT_GT(Result.Escape, 1000);
            EXPECT_EQ(Result.Steps, Result.Escape + 1);
            break;
        }
    }

    for (std::int64_t Target : OrbitDoubleTargets()) {
        SCOPED_TRACE(OrbitDoubleTargetName(Target));
        std::vector<TOrbitCandidate> Results = Mixed;
        RunOrbitsDoubleOn(Target, Results);
        EXPECT_EQ(CountDifferences(MixedReference, Results), 0);
    }
}

// Every claimed cycle among random candidates is real, and no escape within the limit is missed: checked
// against the plain iteration on the candidates that ran longest (the ones the cycle detector decides).
TEST(DoubleCycleDetector, ClaimedCyclesOfRandomCandidatesAreReal) {
    std::vector<TOrbitCandidate> Candidates = DrawSurvivors(200000, 5000, 4242);
    RunOrbitsDouble(Candidates);
    int Cycles = 0;
    for (const TOrbitCandidate& Candidate : Candidates) {
        if (Candidate.Escape != NoEscape || Candidate.Steps == std::max(Candidate.Limit, 1)) continue;
        ++Cycles;
        const TComplex64 C{Candidate.Re, Candidate.Im};
        ASSERT_EQ(PlainEscape(C, std::max(Candidate.Limit, 1)), NoEscape) << C.Re << " " << C.Im;
        ASSERT_TRUE(StateRepeats(C, Candidate.Steps)) << C.Re << " " << C.Im;
    }
    EXPECT_GT(Cycles, 100) << "too few cycles to check";
}

// ---------------------------------------------------------------------------------------------------------
// Double against extended precision. The two iterations differ only in rounding (2^-53 against 2^-64
// relative). A rounding difference can change where an orbit escapes only if the orbit stays near the set's
// boundary long enough for the map's stretching (about a factor 2 per step there) to blow it up to order
// one, i.e. for some 40 steps or more, and it can change whether the orbit escapes within its limit only if
// it also escapes close to that limit or lies on the boundary itself. Among survivors, fewer than 1 in 100
// run 40 steps and far fewer of those end near their limit, so both the escape counts and the candidates
// whose escape index differs must stay below 1 in 10000.
// ---------------------------------------------------------------------------------------------------------
TEST(OrbitDouble, AgreesStatisticallyWithTheExtendedPath) {
    const std::vector<TOrbitCandidate> Drawn = DrawSurvivors(300000, 5000, 31);
    std::vector<TOrbitCandidate> Double = Drawn, Extended = Drawn;
    RunOrbitsDouble(Double);
    RunOrbits(Extended);

    std::int64_t DoubleEscapes = 0, ExtendedEscapes = 0, DifferentIndex = 0;
    for (std::size_t I = 0; I < Drawn.size(); ++I) {
        DoubleEscapes += Double[I].Escape != NoEscape;
        ExtendedEscapes += Extended[I].Escape != NoEscape;
        DifferentIndex += Double[I].Escape != Extended[I].Escape;
    }
    const auto Bound = static_cast<std::int64_t>(Drawn.size() / 10000);
    EXPECT_LE(std::abs(DoubleEscapes - ExtendedEscapes), Bound);
    EXPECT_LE(DifferentIndex, Bound);
    EXPECT_GT(DoubleEscapes, std::int64_t(Drawn.size()) * 9 / 10) << "most survivors escape";
}

// ---------------------------------------------------------------------------------------------------------
// The plain iteration, the replay for plotting, the rejection tests and the cell coordinates.
// ---------------------------------------------------------------------------------------------------------
TEST(OrbitDouble, PlainIterationKeepsTheContractOfTheExtendedOne) {
    std::vector<TComplex64> Points(8, TComplex64{Sentinel, Sentinel});
    std::int32_t Iterations = -77;
    // One step runs even with a count of 0 or less; |2+2i|^2 = 8 is not above the bailout.
    EXPECT_FALSE(IterateSequenceDouble({2, 2}, Points.data(), -3, Iterations));
    EXPECT_EQ(Points[0].Re, 2);
    EXPECT_EQ(Points[1].Re, Sentinel);
    EXPECT_EQ(Iterations, -77);
    // 1, 2, 5: point 2 escapes and is written.
    EXPECT_TRUE(IterateSequenceDouble({1, 0}, Points.data(), 10, Iterations));
    EXPECT_EQ(Iterations, 2);
    EXPECT_EQ(Points[2].Re, 5);
    EXPECT_EQ(Points[3].Re, Sentinel);
}

// The replay writes exactly the points the plain iteration writes before the escaping one.
TEST(OrbitDouble, ReplayGivesThePointsBeforeTheEscape) {
    std::vector<TOrbitCandidate> Candidates = DrawSurvivors(3000, 5000, 5);
    RunOrbitsDouble(Candidates);
    std::vector<TComplex64> Plain(5001), Replayed(5001);
    int Replays = 0;
    for (const TOrbitCandidate& Candidate : Candidates) {
        if (Candidate.Escape < 1) continue;
        ++Replays;
        const TComplex64 C{Candidate.Re, Candidate.Im};
        const auto End = static_cast<std::size_t>(Candidate.Escape);
        std::int32_t Escape = -1;
        ASSERT_TRUE(IterateSequenceDouble(C, Plain.data(), Candidate.Escape + 1, Escape));
        ASSERT_EQ(Escape, Candidate.Escape);
        Replayed[End] = {Sentinel, Sentinel};
        ReplayOrbitDouble(C, Candidate.Escape, Replayed.data());
        for (std::size_t I = 0; I < End; ++I) {
            ASSERT_EQ(Replayed[I].Re, Plain[I].Re) << I;
            ASSERT_EQ(Replayed[I].Im, Plain[I].Im) << I;
        }
        ASSERT_EQ(Replayed[End].Re, Sentinel) << "wrote the escaping point";
    }
    EXPECT_GT(Replays, 1000);
}

struct RejectionCase {
    const char* Name;
    double Re, Im;
    bool Rejected;
};

class RejectionDouble : public ::testing::TestWithParam<RejectionCase> {};

TEST_P(RejectionDouble, DiscAndCardioidTests) {
    const RejectionCase& Case = GetParam();
    EXPECT_EQ(InPeriod2DiscOrCardioidDouble({Case.Re, Case.Im}), Case.Rejected);
    EXPECT_EQ(InPeriod2DiscOrCardioid({Case.Re, Case.Im}), Case.Rejected) << "extended precision";
}

INSTANTIATE_TEST_SUITE_P(
    OrbitDouble, RejectionDouble,
    ::testing::Values(RejectionCase{"InsideDisc", -1, 0.2, true},
                      RejectionCase{"InsideCardioid", 0.1, 0.1, true},
                      RejectionCase{"CardioidCentre", 0, 0, true},
                      RejectionCase{"DiscBoundaryNotRejected", -1.25, 0, false}, // 0.0625 is not below 0.0625
                      RejectionCase{"CardioidNeckNotRejected", -0.75, 0, false}, // 0 is not above 0
                      RejectionCase{"CardioidCuspNotRejected", 0.25, 0, false},
                      RejectionCase{"JustInsideTheCusp", 0.2499, 0, true},
                      RejectionCase{"OutsideBoth", 1, 0, false}, RejectionCase{"FarLeft", -2.5, 0, false},
                      RejectionCase{"PeriodThreeBulb", -0.12, 0.75, false}),
    [](const ::testing::TestParamInfo<RejectionCase>& Info) { return std::string(Info.param.Name); });

// Over the draws' lattice the double and extended tests disagree only on the few points whose formulas
// land within rounding of the boundary.
TEST(OrbitDouble, RejectionAgreesWithExtendedPrecisionAlmostEverywhere) {
    std::int64_t Rejected = 0, Disagreements = 0;
    constexpr std::uint32_t Step = 1u << 20; // 4096 points along each axis
    for (std::uint64_t U = 0; U < (1ull << 32); U += Step)
        for (std::uint64_t V = 0; V < (1ull << 32); V += Step) {
            const TComplex64 C{(static_cast<double>(U) * 6 - 0x3p32) * 0x1p-32,
                               (static_cast<double>(V) * 6 - 0x3p32) * 0x1p-32};
            const bool InDouble = InPeriod2DiscOrCardioidDouble(C);
            Rejected += InDouble;
            Disagreements += InDouble != InPeriod2DiscOrCardioid(C);
        }
    // The disc and the cardioid cover 1.374 of the 36 square units: about 640000 of the 16.8 million points.
    EXPECT_NEAR(double(Rejected), 4096.0 * 4096 * 1.374 / 36, 4096.0 * 4096 * 0.002);
    EXPECT_LE(Disagreements, 10);
}

TEST(CellMapping, WindowMappingMatchesTheExtendedCellsAwayFromHalfIntegers) {
    TRandom32 Random(8);
    for (auto [W, H] : {std::pair{200, 200}, std::pair{2160, 3840}, std::pair{1, 7}}) {
        const TDoubleCellMapping Mapping = WindowDoubleCellMapping(W, H);
        int Compared = 0;
        for (int K = 0; K < 100000; ++K) {
            const double Re = static_cast<double>(Random.NextFloat()) * 6 - 3;
            const double Im = static_cast<double>(Random.NextFloat()) * 6 - 3;
            const double X = W * 0.3 * (Re + 0.5) + W * 0.5;
            const double Y = H * 0.3 * Im + H * 0.5;
            // Where the exact value lies within rounding of a half-integer, the two precisions may round
            // either way.
            if (std::fabs(X - std::floor(X) - 0.5) < 1e-9 || std::fabs(Y - std::floor(Y) - 0.5) < 1e-9)
                continue;
            ++Compared;
            ASSERT_EQ(CellXDouble(Mapping, Re), CellX(W, Re)) << W << " " << Re;
            ASSERT_EQ(CellYDouble(Mapping, Im), CellY(H, Im)) << H << " " << Im;
        }
        EXPECT_GT(Compared, 99000);
    }
}

TEST(CellMapping, RoundsToEvenAndKeepsFarPointsOffTheMap) {
    const TDoubleCellMapping Unit{0, 0, 1, 1, 0, 0};
    EXPECT_EQ(CellXDouble(Unit, 0.5), 0);
    EXPECT_EQ(CellXDouble(Unit, 1.5), 2);
    EXPECT_EQ(CellXDouble(Unit, 2.5), 2);
    EXPECT_EQ(CellYDouble(Unit, -0.5), 0);
    EXPECT_EQ(CellYDouble(Unit, -1.5), -2);

    const TDoubleCellMapping Window = WindowDoubleCellMapping(1000, 500);
    EXPECT_EQ(CellXDouble(Window, -0.5), 500); // the centre
    EXPECT_EQ(CellYDouble(Window, 0), 250);
    // Far beyond any map, a point stays far off it instead of wrapping around.
    const TDoubleCellMapping Zoomed{0, 0, 1e300, 1e300, 0, 0};
    EXPECT_GT(CellXDouble(Zoomed, 1), std::int64_t{1} << 32);
    EXPECT_LT(CellYDouble(Zoomed, -1), 0);
    EXPECT_LT(CellXDouble(Window, std::numeric_limits<double>::quiet_NaN()), 0);
}

// The double cell coordinate is clamped with comparisons; the clamp written with std::fmax and std::fmin (the
// maths library's NaN rules) gives the same cell for every kind of value: NaN, infinities, the clamp and the
// doubles beside it, signed zeros, ties (to even) and values far beyond either side.
TEST(OrbitDouble, NearestCellClampsAsFmaxAndFmin) {
    constexpr double Clamp = CellClamp;
    const double Values[] = {std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             Clamp,
                             -Clamp,
                             std::nextafter(Clamp, 0.0),
                             std::nextafter(Clamp, HUGE_VAL),
                             std::nextafter(-Clamp, 0.0),
                             std::nextafter(-Clamp, -HUGE_VAL),
                             0.0,
                             -0.0,
                             0.5,
                             1.5,
                             2.5,
                             -0.5,
                             -2.5,
                             1919.5,
                             1e300,
                             -1e300,
                             std::numeric_limits<double>::denorm_min()};
    for (const double V : Values) {
        SCOPED_TRACE(V);
        EXPECT_EQ(NearestCellDouble(V), std::lrint(std::fmin(std::fmax(V, -Clamp), Clamp)));
    }
}

} // namespace
} // namespace solvane
