#include "render/core/batch.h"

#include "render/arithmetic/double/orbit_double.h"
#include "render/core/orbit_filter.h"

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

std::int64_t CellX(std::int32_t W, double Re) noexcept {
    const long double LW = W;
    return NearestCell(LW * Scale03 * (static_cast<long double>(Re) + 0.5L) + LW * 0.5L);
}

std::int64_t CellY(std::int32_t H, double Im) noexcept {
    const long double LH = H;
    return NearestCell(LH * Scale03 * static_cast<long double>(Im) + LH * 0.5L);
}

namespace {

// The arithmetic a reference batch is written in: the rejection tests, the orbit into the buffer, and the
// cell of an orbit point (CellOf(W, H, Point, X, Y), 64-bit coordinates so that far points cannot wrap).
struct TExtendedArithmetic {
    static bool Rejected(const TComplex64& C) noexcept { return InPeriod2DiscOrCardioid(C); }
    static bool Iterate(const TComplex64& C, TComplex64* Orbit, std::int32_t Limit, std::int32_t& Escape) {
        return IterateSequence(C, Orbit, Limit, Escape, OrbitBailout);
    }
};
struct TDoubleArithmetic {
    static bool Rejected(const TComplex64& C) noexcept { return InPeriod2DiscOrCardioidDouble(C); }
    static bool Iterate(const TComplex64& C, TComplex64* Orbit, std::int32_t Limit, std::int32_t& Escape) {
        return IterateSequenceDouble(C, Orbit, Limit, Escape);
    }
};

// The reference batch in the arithmetic TArithmetic, with the cell of an orbit point given by CellOf,
// counting by Filter.
template <class TArithmetic, class TCellOf>
TBatchStats RunReferenceBatch(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence, std::int32_t MaxIterations,
                              TRandomSource& Random, TCellOf CellOf, const TOrbitFilter& Filter = {}) {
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

        if (Escape < Filter.MinEscape) continue;
        const std::uint32_t Red = RedThreshold(MaxIterations, Escape);
        const auto& RedRange = Filter.Range(TCountChannel::Red);
        const auto& GreenRange = Filter.Range(TCountChannel::Green);
        const auto& BlueRange = Filter.Range(TCountChannel::Blue);
        for (std::int32_t I = 0; I < Escape; ++I) {
            std::int64_t X, Y;
            CellOf(W, H, Orbit[I], X, Y);
            if (X < 0 || X >= W || Y < 0 || Y >= H) continue;
            TRGBCardinal& Cell = *CountMap.GetValPtr(std::uint32_t(X), std::uint32_t(Y));
            const bool InGreen = std::uint32_t(I) < Green;
            const bool InRed = InGreen && std::uint32_t(I) < Red;
            if (BlueRange ? BlueRange->Contains(Escape) : true) ++Cell.B;
            if (GreenRange ? GreenRange->Contains(Escape) : InGreen) ++Cell.G;
            if (RedRange ? RedRange->Contains(Escape) : InRed) ++Cell.R;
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
