#pragma once

// The scaffold of the tests that run one batch two ways and compare them: a map for the reference and one for
// the path under test, both cleared, the reference's orbit buffer, and the comparisons.

#include "count_map_diff.h"
#include "render/core/batch_rules.h"
#include "render/core/orbit.h"
#include "render/counts/count_map.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace solvane::test {

// A count map of W x H cells, every counter 0.
struct TClearedMap {
    TRGBCardinalMap Map;
    TClearedMap(std::int32_t W, std::int32_t H) {
        Map.SetSize(W, H);
        Map.Clear(0);
    }
};

// One map per path, and the reference's orbit buffer for limit M.
struct TTwinMaps {
    TRGBCardinalMap Reference, Actual;
    TOrbitBuffer ReferenceSequence;

    TTwinMaps(std::int32_t W, std::int32_t H, std::int32_t M) : ReferenceSequence(M) {
        for (TRGBCardinalMap* Map : {&Reference, &Actual}) {
            Map->SetSize(W, H);
            Map->Clear(0);
        }
    }

    // Every counter of every cell; returns the number of cells that differ (and reports the first few).
    int CountDifferences() const { return test::CountDifferences(Reference, Actual); }
};

// The statistics of two paths, field by field.
inline void ExpectSameStats(const TBatchStats& Expected, const TBatchStats& Actual) {
    EXPECT_EQ(Actual.Survivors, Expected.Survivors);
    EXPECT_EQ(Actual.OrbitSteps, Expected.OrbitSteps);
    EXPECT_EQ(Actual.Escapes, Expected.Escapes);
}

} // namespace solvane::test
