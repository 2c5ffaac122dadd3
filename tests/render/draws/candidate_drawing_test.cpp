// The drawing of a batch's candidates from words computed ahead in lanes, against the scalar drawing from the
// generator: the words and coordinates on every instruction set, the box on the words, the rejection tests
// in double first, and whole runs of survivors at every kind of limit.
#include "render/arithmetic/extended/rejection.h"
#include "render/draws/candidate_drawing.h"
#include "render/draws/candidate_words.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace solvane {
namespace {

TEST(Random, AdvanceSkipsAsManyWordsAsNext32) {
    for (std::uint64_t Steps : {0ull, 1ull, 2ull, 3ull, 63ull, 64ull, 1000ull, 123457ull}) {
        SCOPED_TRACE(Steps);
        TRandom32 Stepped = BatchRandom(9, Steps), Jumped = Stepped;
        for (std::uint64_t I = 0; I < Steps; ++I)
            Stepped.Next32();
        Jumped.Advance(Steps);
        EXPECT_EQ(Jumped.State(), Stepped.State());
        EXPECT_EQ(Jumped.Next32(), Stepped.Next32());
    }
}

// Every instruction set draws the generator's words in order, their coordinates exactly as the scalar
// drawing computes them, and each position's entry: the limit NextBelow draws from the word two further on
// when the candidate lies outside the box and one word gives the limit, the mark for the walk otherwise.
TEST(CandidateWords, EveryInstructionSetDrawsTheGeneratorsWordsAndEntries) {
    constexpr std::size_t Count = 40 * CandidateWordsGrain;
    const std::vector<std::int64_t> Targets = CandidateWordsTargets();
    ASSERT_FALSE(Targets.empty());
    int Marked = 0, Limits = 0;
    for (std::int64_t Target : Targets)
        for (std::uint32_t N : {1u, 5000u, 0x60000000u, 0x7fffffffu}) {
            SCOPED_TRACE(testing::Message() << "target " << Target << ", limit " << N);
            TRandom32 Generator = BatchRandom(N, 3);
            std::vector<std::uint32_t> Words(Count + CandidateWordsGrain), Entries(Count);
            std::vector<double> Coordinates(Count + CandidateWordsGrain);
            DrawCandidateWordsOn(Target, Generator.State(), Generator.Increment(), Count, N, Words.data(),
                                 Coordinates.data(), Entries.data());
            TRandom32 Scalar = Generator;
            TGeneratorDraws ScalarCoordinates(Generator);
            for (std::size_t P = 0; P < Words.size(); ++P) {
                ASSERT_EQ(Words[P], Scalar.Next32()) << P;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(Coordinates[P]),
                          std::bit_cast<std::uint64_t>(ScalarCoordinates.NextCoordinate()))
                    << P;
            }
            for (std::size_t P = 0; P < Count; ++P) {
                const std::uint64_t Product = std::uint64_t{Words[P + 2]} * N;
                const bool Attention = InBoxWords(Words[P], Words[P + 1]) || std::uint32_t(Product) < N;
                ASSERT_EQ(Entries[P], Attention ? CandidateAttention : std::uint32_t(Product >> 32u)) << P;
                Marked += Attention;
                Limits += !Attention;
            }
        }
    EXPECT_GT(Marked, 0);
    EXPECT_GT(Limits, Marked);
    std::vector<std::uint32_t> Words(2 * CandidateWordsGrain), Entries(2 * CandidateWordsGrain);
    std::vector<double> Coordinates(2 * CandidateWordsGrain);
    EXPECT_THROW(DrawCandidateWords(1, 1, CandidateWordsGrain + 1, 5, Words.data(), Coordinates.data(),
                                    Entries.data()),
                 std::invalid_argument);
    EXPECT_THROW(
        DrawCandidateWords(1, 1, CandidateWordsGrain, 0, Words.data(), Coordinates.data(), Entries.data()),
        std::invalid_argument);
    EXPECT_THROW(DrawCandidateWordsOn(std::int64_t{1} << 40, 1, 1, CandidateWordsGrain, 5, Words.data(),
                                      Coordinates.data(), Entries.data()),
                 std::invalid_argument);
}

// The box tested on the words is the box of SurelyOutsideDiscAndCardioid on their coordinates: every word
// next to each threshold, against words on both sides of the other coordinate's box.
TEST(CandidateWords, BoxOnTheWordsIsTheBoxOnTheCoordinates) {
    std::vector<std::uint32_t> Words{0, 1, 0x7fffffffu, 0x80000000u, 0xfffffffeu, 0xffffffffu};
    for (std::uint32_t Threshold : {BoxReFirst, BoxReEnd, BoxImFirst, BoxImEnd})
        for (std::uint32_t Offset = 0; Offset < 8; ++Offset) {
            Words.push_back(Threshold - 4 + Offset);
        }
    for (std::uint32_t R1 : Words)
        for (std::uint32_t R2 : Words) {
            const TComplex64 C{WordCoordinate(R1), WordCoordinate(R2)};
            ASSERT_EQ(InBoxWords(R1, R2), !SurelyOutsideDiscAndCardioid(C)) << R1 << " " << R2;
        }
}

// Points on and next to the boundaries of the disc and the cardioid, inside the box: on the cardioid
// c = e^(it) / 2 - e^(2it) / 4 and the disc c = -1 + e^(it) / 4 at many angles, the cusp (0.25) and the
// point where they touch (-0.75); each with its neighbours a few ulps away, on the 2^-32 grid of the drawn
// coordinates, and at the margin of the double decision.
std::vector<TComplex64> BoundaryCandidates() {
    std::vector<TComplex64> Points{{0.25, 0}, {-0.75, 0}, {-1.25, 0}, {0.25, 0x1p-30}};
    constexpr int Angles = 3000;
    for (int K = 0; K < Angles; ++K) {
        const double T = 2 * std::numbers::pi * K / Angles;
        Points.push_back({std::cos(T) / 2 - std::cos(2 * T) / 4, std::sin(T) / 2 - std::sin(2 * T) / 4});
        Points.push_back({-1 + std::cos(T) / 4, std::sin(T) / 4});
    }
    std::vector<TComplex64> Candidates;
    auto Near = [](double X, int Ulps) {
        for (; Ulps > 0; --Ulps)
            X = std::nextafter(X, 10.0);
        for (; Ulps < 0; ++Ulps)
            X = std::nextafter(X, -10.0);
        return X;
    };
    for (const TComplex64& P : Points) {
        for (int DRe = -3; DRe <= 3; ++DRe)
            for (int DIm = -3; DIm <= 3; ++DIm)
                Candidates.push_back({Near(P.Re, DRe), Near(P.Im, DIm)});
        const double GridRe = std::rint(P.Re * 0x1p32) * 0x1p-32, GridIm = std::rint(P.Im * 0x1p32) * 0x1p-32;
        for (int DRe = -2; DRe <= 2; ++DRe)
            for (int DIm = -2; DIm <= 2; ++DIm)
                Candidates.push_back({GridRe + DRe * 0x1p-32, GridIm + DIm * 0x1p-32});
        for (double Step : {-2 * RejectionMargin, -RejectionMargin, RejectionMargin, 2 * RejectionMargin}) {
            Candidates.push_back({P.Re + Step, P.Im});
            Candidates.push_back({P.Re, P.Im + Step});
        }
    }
    return Candidates;
}

TEST(RejectionTests, DoubleFirstIsTheExtendedTestOnAndNextToTheBoundaries) {
    int Inside = 0, Checked = 0, DoubleDisagrees = 0;
    for (const TComplex64& C : BoundaryCandidates()) {
        if (SurelyOutsideDiscAndCardioid(C)) continue;
        const bool Extended = InPeriod2DiscOrCardioid(C);
        ASSERT_EQ(InPeriod2DiscOrCardioidDoubleFirst(C), Extended) << std::hexfloat << C.Re << " " << C.Im;
        ++Checked;
        Inside += Extended;
        DoubleDisagrees += InPeriod2DiscOrCardioidDouble(C) != Extended;
    }
    // The table reaches both sides of the boundaries, and points where double arithmetic alone decides
    // otherwise than the extended tests, which only the extended fallback gets right.
    EXPECT_GT(Inside, Checked / 10);
    EXPECT_LT(Inside, Checked * 9 / 10);
    EXPECT_GT(DoubleDisagrees, 0);
}

// Whole runs drawn in chunks, as the pooled batch draws them, by the lanes and by the scalar drawing from the
// same generator: the same survivors, limits and generator state afterwards, in both precisions of the
// rejection tests. The limits cover 1 and 2, small ones, the menu's, values next to powers of two, and large
// ones where a quarter of the limits is drawn again (2^32 mod N near 2^30), which moves the walk across
// stretches of words.
struct TDrawCase {
    std::int32_t Limit;
    std::int32_t Chunks;
};

class LaneDrawsMatchScalarDraws : public testing::TestWithParam<TDrawCase> {};

TEST_P(LaneDrawsMatchScalarDraws, InBothPrecisions) {
    const TDrawCase Case = GetParam();
    // Odd chunk sizes among the pooled batch's, so that chunks end anywhere in a stretch of words.
    const std::int32_t ChunkSizes[] = {2048, 1, 2047, 7, 2048, 300};
    for (bool InDouble : {false, true}) {
        SCOPED_TRACE(InDouble ? "double" : "extended");
        TRandom32 ScalarRandom = BatchRandom(1234, std::uint64_t(Case.Limit)), LaneRandom = ScalarRandom;
        std::vector<TSurvivor> Expected(2048), Actual(2048);
        {
            TGeneratorDraws Scalar(ScalarRandom);
            TLaneDraws Lanes(LaneRandom);
            for (std::int32_t Chunk = 0; Chunk < Case.Chunks; ++Chunk) {
                const std::int32_t Candidates = ChunkSizes[Chunk % std::size(ChunkSizes)];
                const std::size_t Want = InDouble ? DrawSurvivors<TGeneratorDraws, TDoubleArithmetic>(
                                                        Scalar, Case.Limit, Candidates, Expected.data())
                                                  : DrawSurvivors<TGeneratorDraws, TExtendedArithmetic>(
                                                        Scalar, Case.Limit, Candidates, Expected.data());
                const std::size_t Got = InDouble ? DrawSurvivors<TLaneDraws, TDoubleArithmetic>(
                                                       Lanes, Case.Limit, Candidates, Actual.data())
                                                 : DrawSurvivors<TLaneDraws, TExtendedArithmetic>(
                                                       Lanes, Case.Limit, Candidates, Actual.data());
                ASSERT_EQ(Got, Want) << "chunk " << Chunk;
                for (std::size_t I = 0; I < Want; ++I) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(Actual[I].Re),
                              std::bit_cast<std::uint64_t>(Expected[I].Re))
                        << "chunk " << Chunk << ", survivor " << I;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(Actual[I].Im),
                              std::bit_cast<std::uint64_t>(Expected[I].Im))
                        << "chunk " << Chunk << ", survivor " << I;
                    ASSERT_EQ(Actual[I].Limit, Expected[I].Limit) << "chunk " << Chunk << ", survivor " << I;
                }
            }
        }
        // Both hand the generator back past the same words.
        EXPECT_EQ(LaneRandom.State(), ScalarRandom.State());
    }
}

INSTANTIATE_TEST_SUITE_P(Drawing, LaneDrawsMatchScalarDraws,
                         testing::Values(TDrawCase{1, 40}, TDrawCase{2, 40}, TDrawCase{3, 20},
                                         TDrawCase{7, 20}, TDrawCase{255, 20}, TDrawCase{256, 20},
                                         TDrawCase{257, 20}, TDrawCase{300, 500}, TDrawCase{5000, 500},
                                         TDrawCase{65535, 20}, TDrawCase{65536, 20}, TDrawCase{65537, 20},
                                         TDrawCase{999999, 500}, TDrawCase{(1 << 30) + 1, 100},
                                         TDrawCase{0x60000000, 100}, TDrawCase{0x7fffffff, 40}));

// The quick test in front of the rejection tests may only skip candidates the reference keeps. Checked on the
// draws' own lattice (multiples of 6 * 2^-32 from -3) over the whole square, and densely in bands along the
// edges of its box, where the cardioid and the disc come closest.
TEST(CandidateDrawing, QuickRejectionTestSkipsOnlyCandidatesTheReferenceKeeps) {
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

} // namespace
} // namespace solvane
