#include "render/batch/reference.h"

#include "render/arithmetic/arithmetic.h"
#include "render/core/orbit_filter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace solvane {

namespace {

// The reference batch in the arithmetic TArithmetic (arithmetic.h: its rejection tests and Iterate), with the
// cell of an orbit point given by CellOf, counting by Filter.
template <class TArithmetic, class TCellOf>
TBatchStats RunReferenceBatch(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence, std::int32_t MaxIterations,
                              TRandomSource& Random, TCellOf CellOf, const TOrbitFilter& Filter = {}) {
    if (MaxIterations < 1 || Sequence.Entries() < MaxIterations)
        throw std::invalid_argument("the orbit buffer must hold at least the iteration limit (>= 1)");

    const std::int32_t W = CountMap.Width();
    const std::int32_t H = CountMap.Height();
    TComplex64* const Orbit = Sequence.Data();
    TBatchStats Stats;

    for (std::int32_t N = 0; N < BatchSize; ++N) {
        TComplex64 C;
        C.Re = static_cast<double>(Random.NextFloat() * 6 - 3);
        C.Im = static_cast<double>(Random.NextFloat() * 6 - 3);
        if (TArithmetic::Rejected(C)) continue;

        const auto Limit =
            static_cast<std::int32_t>(Random.NextBelow(static_cast<std::uint32_t>(MaxIterations)));
        std::int32_t Escape = 0;
        ++Stats.Survivors;
        if (!TArithmetic::Iterate(C, Orbit, Limit, Escape)) {
            Stats.OrbitSteps += std::max(Limit, 1);
            continue;
        }
        ++Stats.Escapes;
        Stats.OrbitSteps += Escape + 1;

        // Every channel counts a leading run of the orbit's points (none below the filter's least escape).
        const TChannelEnds Ends = FilteredEnds(Filter, MaxIterations, Escape);
        const auto End = static_cast<std::int32_t>(std::max({Ends.Red, Ends.Green, Ends.Blue}));
        for (std::int32_t I = 0; I < End; ++I) {
            std::int64_t X, Y;
            CellOf(W, H, Orbit[I], X, Y);
            if (X < 0 || X >= W || Y < 0 || Y >= H) continue;
            TRGBCardinal& Cell = *CountMap.GetValPtr(std::uint32_t(X), std::uint32_t(Y));
            if (std::uint32_t(I) < Ends.Blue) ++Cell.B;
            if (std::uint32_t(I) < Ends.Green) ++Cell.G;
            if (std::uint32_t(I) < Ends.Red) ++Cell.R;
        }
    }
    return Stats;
}

} // namespace

TBatchStats ComputeBatchReference(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence,
                                  std::int32_t MaxIterations, TRandomSource& Random) {
    return RunReferenceBatch<TExtendedArithmetic>(
        CountMap, Sequence, MaxIterations, Random,
        [](std::int32_t W, std::int32_t H, const TComplex64& Point, std::int64_t& X, std::int64_t& Y) {
            X = CellX(W, Point.Re);
            Y = CellY(H, Point.Im);
        });
}

TBatchStats ComputeBatchReference(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence,
                                  std::int32_t MaxIterations, TRandomSource& Random,
                                  const TCellMapping& Mapping, const TOrbitFilter& Filter) {
    return RunReferenceBatch<TExtendedArithmetic>(
        CountMap, Sequence, MaxIterations, Random,
        [&Mapping](std::int32_t, std::int32_t, const TComplex64& Point, std::int64_t& X, std::int64_t& Y) {
            X = CellXOf(Mapping, Point.Re);
            Y = CellYOf(Mapping, Point.Im);
        },
        Filter);
}

TBatchStats ComputeBatchReferenceDouble(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence,
                                        std::int32_t MaxIterations, TRandomSource& Random,
                                        const TCellMapping& Mapping, const TOrbitFilter& Filter) {
    const TDoubleCellMapping Cells = DoubleCellMapping(Mapping);
    return RunReferenceBatch<TDoubleArithmetic>(
        CountMap, Sequence, MaxIterations, Random,
        [&Cells](std::int32_t, std::int32_t, const TComplex64& Point, std::int64_t& X, std::int64_t& Y) {
            X = CellXDouble(Cells, Point.Re);
            Y = CellYDouble(Cells, Point.Im);
        },
        Filter);
}

TBatchStats ComputeBatchReference(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence,
                                  std::int32_t MaxIterations, TRandomSource& Random,
                                  const TCellMapping& Mapping) {
    return ComputeBatchReference(CountMap, Sequence, MaxIterations, Random, Mapping, TOrbitFilter{});
}

TBatchStats ComputeBatchReferenceDouble(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence,
                                        std::int32_t MaxIterations, TRandomSource& Random,
                                        const TCellMapping& Mapping) {
    return ComputeBatchReferenceDouble(CountMap, Sequence, MaxIterations, Random, Mapping, TOrbitFilter{});
}

} // namespace solvane
