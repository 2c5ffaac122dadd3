#include "batch.h"

#include "orbit_double.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace solvane {

namespace {
// The nearest extended-precision value to 0.3 (0.3 itself is not representable).
constexpr long double Scale03 = 0.3L;
} // namespace

bool InPeriod2DiscOrCardioid(const TComplex64& C) noexcept {
    const long double Re = C.Re;
    const auto S = static_cast<double>(static_cast<long double>(C.Im) * C.Im);
    const long double Re1 = Re + 1;
    if (Re1 * Re1 + S < 0.0625L) return true;
    const long double ReQ = Re - 0.25L;
    const auto Q = static_cast<double>(ReQ * ReQ + S);
    return 0.25L * S > Q * ((Q + Re) - 0.25L);
}

std::int32_t CellX(std::int32_t W, double Re) noexcept {
    const long double LW = W;
    return static_cast<std::int32_t>(
        std::lrint(LW * Scale03 * (static_cast<long double>(Re) + 0.5L) + LW * 0.5L));
}

std::int32_t CellY(std::int32_t H, double Im) noexcept {
    const long double LH = H;
    return static_cast<std::int32_t>(std::lrint(LH * Scale03 * static_cast<long double>(Im) + LH * 0.5L));
}

namespace {

// The reference batch, with the cell of an orbit point given by CellOf(W, H, Point, X, Y).
template <class TCellOf>
TBatchStats RunReferenceBatch(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence, std::int32_t MaxIterations,
                              TRandomSource& Random, TCellOf CellOf) {
    if (MaxIterations < 1 || Sequence.Entries() < MaxIterations)
        throw std::invalid_argument("the orbit buffer must hold at least the iteration limit (>= 1)");

    const std::int32_t W = CountMap.Width();
    const std::int32_t H = CountMap.Height();
    const std::uint32_t Green = GreenThreshold(MaxIterations);
    TComplex64* const Orbit = Sequence.Data();
    TBatchStats Stats;

    for (std::int32_t N = 0; N < BatchSize; ++N) {
        TComplex64 C;
        C.Re = static_cast<double>(Random.NextFloat() * 6 - 3);
        C.Im = static_cast<double>(Random.NextFloat() * 6 - 3);
        if (InPeriod2DiscOrCardioid(C)) continue;

        const auto Limit =
            static_cast<std::int32_t>(Random.NextBelow(static_cast<std::uint32_t>(MaxIterations)));
        std::int32_t Escape = 0;
        ++Stats.Survivors;
        if (!IterateSequence(C, Orbit, Limit, Escape, BatchBailout)) {
            Stats.OrbitSteps += std::max(Limit, 1);
            continue;
        }
        ++Stats.Escapes;
        Stats.OrbitSteps += Escape + 1;

        const std::uint32_t Red = RedThreshold(MaxIterations, Escape);
        for (std::int32_t I = 0; I < Escape; ++I) {
            std::int32_t X, Y;
            CellOf(W, H, Orbit[I], X, Y);
            if (X < 0 || X >= W || Y < 0 || Y >= H) continue;
            TRGBCardinal& Cell = *CountMap.GetValPtr(std::uint32_t(X), std::uint32_t(Y));
            ++Cell.B;
            if (std::uint32_t(I) < Green) {
                ++Cell.G;
                if (std::uint32_t(I) < Red) ++Cell.R;
            }
        }
    }
    return Stats;
}

} // namespace

TBatchStats ComputeBatchReference(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence,
                                  std::int32_t MaxIterations, TRandomSource& Random) {
    return RunReferenceBatch(
        CountMap, Sequence, MaxIterations, Random,
        [](std::int32_t W, std::int32_t H, const TComplex64& Point, std::int32_t& X, std::int32_t& Y) {
            X = CellX(W, Point.Re);
            Y = CellY(H, Point.Im);
        });
}

TBatchStats ComputeBatchReference(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence,
                                  std::int32_t MaxIterations, TRandomSource& Random,
                                  const TCellMapping& Mapping) {
    return RunReferenceBatch(
        CountMap, Sequence, MaxIterations, Random,
        [&Mapping](std::int32_t, std::int32_t, const TComplex64& Point, std::int32_t& X, std::int32_t& Y) {
            X = static_cast<std::int32_t>(std::lrint(
                Mapping.ScaleX * (static_cast<long double>(Point.Re) + Mapping.ShiftRe) + Mapping.OffsetX));
            Y = static_cast<std::int32_t>(std::lrint(
                Mapping.ScaleY * (static_cast<long double>(Point.Im) + Mapping.ShiftIm) + Mapping.OffsetY));
        });
}

TBatchStats ComputeBatchReferenceDouble(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence,
                                        std::int32_t MaxIterations, TRandomSource& Random,
                                        const TCellMapping& Mapping) {
    if (MaxIterations < 1 || Sequence.Entries() < MaxIterations)
        throw std::invalid_argument("the orbit buffer must hold at least the iteration limit (>= 1)");
    const std::int32_t W = CountMap.Width();
    const std::int32_t H = CountMap.Height();
    const TDoubleCellMapping Cells = DoubleCellMapping(Mapping);
    const std::uint32_t Green = GreenThreshold(MaxIterations);
    TComplex64* const Orbit = Sequence.Data();
    TBatchStats Stats;
    for (std::int32_t N = 0; N < BatchSize; ++N) {
        TComplex64 C;
        C.Re = static_cast<double>(Random.NextFloat() * 6 - 3);
        C.Im = static_cast<double>(Random.NextFloat() * 6 - 3);
        if (InPeriod2DiscOrCardioidDouble(C)) continue;
        const auto Limit =
            static_cast<std::int32_t>(Random.NextBelow(static_cast<std::uint32_t>(MaxIterations)));
        std::int32_t Escape = 0;
        ++Stats.Survivors;
        if (!IterateSequenceDouble(C, Orbit, Limit, Escape)) {
            Stats.OrbitSteps += std::max(Limit, 1);
            continue;
        }
        ++Stats.Escapes;
        Stats.OrbitSteps += Escape + 1;
        const std::uint32_t Red = RedThreshold(MaxIterations, Escape);
        for (std::int32_t I = 0; I < Escape; ++I) {
            const std::int64_t X = CellXDouble(Cells, Orbit[I].Re);
            const std::int64_t Y = CellYDouble(Cells, Orbit[I].Im);
            if (X < 0 || X >= W || Y < 0 || Y >= H) continue;
            TRGBCardinal& Cell = *CountMap.GetValPtr(std::uint32_t(X), std::uint32_t(Y));
            ++Cell.B;
            if (std::uint32_t(I) < Green) {
                ++Cell.G;
                if (std::uint32_t(I) < Red) ++Cell.R;
            }
        }
    }
    return Stats;
}

} // namespace solvane
