#include "render/batch/reference.h"
#include "render/tone/tone_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace solvane {
namespace {

// Several batches from a fixed seed, tone-mapped into a picture. The picture must be mirror-symmetric across
// the real axis (the horizontal centre line: the imaginary axis runs across) and its blue mass must sit
// where the geometry puts it: the real axis runs down the picture with -0.5 at the centre row.
struct PictureCase {
    std::int32_t ViewWidth, ViewHeight;
};

void PrintTo(const PictureCase& Case, std::ostream* Out) {
    *Out << "view " << Case.ViewWidth << " x " << Case.ViewHeight;
}

class EndToEnd : public ::testing::TestWithParam<PictureCase> {};

TEST_P(EndToEnd, PictureIsSymmetricAndCentred) {
    const auto [VW, VH] = GetParam();
    TRGBCardinalMap Map;
    Map.SetSize(VH, VW); // transposed: map width = view height
    Map.Clear(0);
    TOrbitBuffer Sequence(300);
    TRandom32 Random(20261215);
    for (int I = 0; I < 8; ++I)
        ComputeBatchReference(Map, Sequence, 300, Random);

    std::vector<TColor32> Picture(std::size_t(VW) * std::size_t(VH));
    ToneMapReference(Map, Picture.data(), VW, VH);
    auto Blue = [&](int Row, int Column) {
        return double(BlueComponent(Picture[std::size_t(Row) * VW + Column]));
    };

    // Mirror symmetry: column c reflects to VW - c (Im -> -Im). Compare the blue mass of mirrored columns
    // summed over the rows, and the left and right halves as a whole.
    double Left = 0, Right = 0, WorstColumnPair = 0;
    for (int Column = 1; Column < VW / 2; ++Column) {
        double A = 0, B = 0;
        for (int Row = 0; Row < VH; ++Row) {
            A += Blue(Row, Column);
            B += Blue(Row, VW - Column);
        }
        Left += A;
        Right += B;
        if (A + B > 0) WorstColumnPair = std::max(WorstColumnPair, std::abs(A - B) / (A + B));
    }
    EXPECT_NEAR(Left / Right, 1.0, 0.02);
    EXPECT_LT(WorstColumnPair, 0.15);

    // Centroids in picture coordinates, turned back into the complex plane (column 0 has no mirror image in
    // the picture and is left out).
    double Mass = 0, RowSum = 0, ColumnSum = 0;
    for (int Row = 0; Row < VH; ++Row)
        for (int Column = 1; Column < VW; ++Column) {
            const double B = Blue(Row, Column);
            Mass += B;
            RowSum += B * Row;
            ColumnSum += B * Column;
        }
    ASSERT_GT(Mass, 0);
    const double CentroidIm = (ColumnSum / Mass - 0.5 * VW) / (0.3 * VW);
    const double CentroidRe = (RowSum / Mass - 0.5 * VH) / (0.3 * VH) - 0.5;
    EXPECT_NEAR(CentroidIm, 0.0, 0.005);
    // Over many seeds the real centroid of this picture lies in -0.459 .. -0.451; a picture shifted, flipped
    // or scaled along the real axis lands far outside.
    EXPECT_NEAR(CentroidRe, -0.455, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Render, EndToEnd, ::testing::Values(PictureCase{200, 200}, PictureCase{240, 120}),
                         [](const ::testing::TestParamInfo<PictureCase>& Info) {
                             return "View" + std::to_string(Info.param.ViewWidth) + "x" +
                                    std::to_string(Info.param.ViewHeight);
                         });

} // namespace
} // namespace solvane
