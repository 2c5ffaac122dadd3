#include "render/arithmetic/extended/orbit_extended.h"
#include "render/core/orbit.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace solvane {
namespace {

constexpr double Sentinel = 12345.0;
constexpr std::int32_t Untouched = -77;

struct OrbitCase {
    const char* Name;
    TComplex64 C;
    std::int32_t Count;
    bool Escapes;
    std::int32_t Iterations;         // expected when Escapes
    std::vector<TComplex64> Written; // expected Sequence[0 .. n-1]; Sequence[n] must stay untouched
};

// How gtest shows a case in listings and failures (instead of a dump of its bytes, pointers included).
void PrintTo(const OrbitCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class OrbitCases : public ::testing::TestWithParam<OrbitCase> {};

TEST_P(OrbitCases, WritesOrbitAndReportsEscape) {
    const OrbitCase& Case = GetParam();
    std::vector<TComplex64> Sequence(64, TComplex64{Sentinel, Sentinel});
    std::int32_t Iterations = Untouched;
    EXPECT_EQ(IterateSequence(Case.C, Sequence.data(), Case.Count, Iterations, 8.0), Case.Escapes);
    EXPECT_EQ(Iterations, Case.Escapes ? Case.Iterations : Untouched);
    for (std::size_t I = 0; I < Case.Written.size(); ++I) {
        EXPECT_EQ(Sequence[I].Re, Case.Written[I].Re) << "entry " << I;
        EXPECT_EQ(Sequence[I].Im, Case.Written[I].Im) << "entry " << I;
    }
    EXPECT_EQ(Sequence[Case.Written.size()].Re, Sentinel) << "wrote past the last step";
}

INSTANTIATE_TEST_SUITE_P(
    Orbit, OrbitCases,
    ::testing::Values(
        // |3|^2 = 9 > 8 on the first step, which runs even with Count 0.
        OrbitCase{"ThreeEscapesAtOnce", {3, 0}, 0, true, 0, {{3, 0}}},
        // |2+2i|^2 = 8 is not above the bailout.
        OrbitCase{"TwoPlusTwoICountOne", {2, 2}, 1, false, 0, {{2, 2}}},
        OrbitCase{"TwoPlusTwoICountTwo", {2, 2}, 2, true, 1, {{2, 2}, {2, 10}}},
        OrbitCase{"ZeroNeverEscapes", {0, 0}, 5, false, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        OrbitCase{
            "MinusTwoStaysOnFour", {-2, 0}, 6, false, 0, {{-2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}}},
        // A negative count runs the step exactly once, like 0.
        OrbitCase{"NegativeCountRunsOnce", {0.5, 0}, -3, false, 0, {{0.5, 0}}},
        OrbitCase{"OneEscapesAtFive", {1, 0}, 10, true, 2, {{1, 0}, {2, 0}, {5, 0}}}),
    [](const ::testing::TestParamInfo<OrbitCase>& Info) { return std::string(Info.param.Name); });

// The iteration continues from the extended-precision state, not from the doubles it stores. On the chaotic
// real orbit of c = -1.8 the rounding differences grow, so restarting a step from the stored doubles must
// disagree with the stored next point somewhere; an iteration from the rounded values would always agree.
TEST(Orbit, ContinuesFromUnroundedState) {
    const TComplex64 C{-1.8, 0};
    std::vector<TComplex64> Sequence(200);
    std::int32_t Iterations = Untouched;
    ASSERT_FALSE(IterateSequence(C, Sequence.data(), 200, Iterations, 8.0));

    bool Drifted = false;
    for (std::size_t I = 1; I < Sequence.size() && !Drifted; ++I) {
        const long double X = Sequence[I - 1].Re, Y = Sequence[I - 1].Im;
        const auto NextRe = static_cast<double>((X * X - Y * Y) + C.Re);
        Drifted = NextRe != Sequence[I].Re;
    }
    EXPECT_TRUE(Drifted);
}

TEST(OrbitBuffer, ResizeKeepsRoomForTheLimit) {
    TOrbitBuffer Buffer(5000);
    EXPECT_EQ(Buffer.Entries(), 5000);
    EXPECT_EQ(Buffer.SizeInBytes(), 80000u);
    Buffer.Resize(999999);
    EXPECT_EQ(Buffer.SizeInBytes(), 15999984u);
    ASSERT_NE(Buffer.Data(), nullptr);
    Buffer.Data()[999998] = {1, 2}; // the last entry is writable
    Buffer.Resize(0);
    EXPECT_NE(Buffer.Data(), nullptr) << "one entry remains for the step that always runs";
}

} // namespace
} // namespace solvane
