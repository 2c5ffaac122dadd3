#pragma once

#include "render/counts/count_map.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace solvane::test {

// Compares every counter of every cell of two maps of the same size; returns the number of cells that differ
// and reports the first few as test failures.
inline int CountDifferences(const TRGBCardinalMap& Expected, const TRGBCardinalMap& Actual) {
    EXPECT_EQ(Actual.Width(), Expected.Width());
    EXPECT_EQ(Actual.Height(), Expected.Height());
    if (Actual.Width() != Expected.Width() || Actual.Height() != Expected.Height()) return -1;
    const std::size_t Cells = std::size_t(Expected.Width()) * std::size_t(Expected.Height());
    int Differences = 0;
    for (std::size_t I = 0; I < Cells; ++I) {
        const TRGBCardinal& A = Expected.Bits()[I];
        const TRGBCardinal& B = Actual.Bits()[I];
        if (A.R == B.R && A.G == B.G && A.B == B.B) continue;
        if (++Differences <= 3)
            ADD_FAILURE() << "cell " << I << ": expected " << A.R << "," << A.G << "," << A.B << " got "
                          << B.R << "," << B.G << "," << B.B;
    }
    return Differences;
}

} // namespace solvane::test
