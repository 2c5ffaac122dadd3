#pragma once

// Counting orbit points into a count map, for the pooled batches. Internal to the renderer library.

#include "render/arithmetic/arithmetic.h"
#include "render/arithmetic/double/replay_double.h"
#include "render/core/batch_rules.h"
#include "render/core/cell_mapping.h"
#include "render/core/orbit_filter.h"
#include "render/counts/count_map.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace solvane {

// Lists of points by band of a map, filled by several plotters at once (TPlotter::SendTo): a plotter's
// points go to its own list of each band, and each band of the map is counted by one thread afterwards
// (CountEntries from the band's first cell). A listed point is 32 bits, its cell counted from the band's
// first cell: half the memory a full entry takes, which the lists' writing and reading wait on. The points
// arrive a list at a time and are sent on by a counting sort: the points of each band counted, each band's
// list grown once, the points written to their places (appending point by point cost a tenth more of a
// poster's sorting: the end of every list kept in memory and checked against its room at every point).
class TBandLists {
public:
    using TEntry = std::uint32_t;
    // The widest bands a listed point can address: BandShift + EntryShift bits at most.
    static constexpr unsigned MostShift(unsigned EntryShift) noexcept { return 32u - EntryShift; }

    // Lists[0 .. Bands-1], a point of cell index I going to Lists[I >> BandShift], for entries that carry
    // the cell index above EntryShift bits. Needs BandShift <= MostShift(EntryShift)
    // (std::invalid_argument otherwise). Allocates the counts of the bands.
    TBandLists(std::vector<TEntry>* Lists, std::size_t Bands, unsigned BandShift, unsigned EntryShift);
    // Sends Count entries to their bands' lists. Only the lists' growth can fail (std::bad_alloc), and then
    // every list is as it was.
    void Send(const std::size_t* Entries, std::size_t Count);

private:
    std::vector<TEntry>* FLists;
    unsigned FShift;         // an entry's band: the entry shifted by this
    std::size_t FWithinBand; // an entry's cell within its band and its bits: the entry masked by this
    std::vector<std::uint32_t> FCounts; // the points of each band among those being sent
    std::vector<TEntry*> FNext;         // where each band's next point goes
};

// Counts orbit points into the map. A point's cell comes from the mapping (for the window's framing, the
// reference's formulas W * 0.3 * (Re + 0.5) + W * 0.5 and H * 0.3 * Im + H * 0.5 evaluated left to right,
// with the products of map size and constant computed once). Points are rounded to double first, as the
// reference stores them in its orbit buffer.
//
// Where a point lands and which channels it counts in are random from point to point, so nothing branches on
// them: the points on the map are packed into a short list (cell index and channel bits, appended without a
// branch), and the list is counted into the map in a separate loop that only adds. With Shared, several
// plotters count into one map at once: every counter is then increased by an atomic add, so each increment
// reaches the map exactly once whatever the order (the sums are the same modulo 2^32).
//
// The last points are counted by a final Flush, which the owner calls: with SendTo the lists may have to
// grow, and a std::bad_alloc from there must reach the caller, which it could not from a destructor.
//
// With Filtered, the plotter counts by an orbit filter: a listed point carries a blue bit as well (bit 2, the
// cell index above it), and orbits the filter drops are not replayed. Without it, the filter is not looked
// at.
template <bool Shared, bool Filtered = false> class TPlotter {
public:
    // Bits below the cell index in a listed point.
    static constexpr unsigned EntryShift = Filtered ? 3u : 2u;

    TPlotter(TRGBCardinalMap& CountMap, const TCellMapping& Mapping, std::int32_t MaxIterations,
             const TOrbitFilter& Filter = {}) noexcept
        : FBits(CountMap.Bits()), FW(CountMap.Width()), FH(CountMap.Height()), FMaxIterations(MaxIterations),
          FMapping(Mapping), FFilter(Filter) {
        if constexpr (Filtered) {
            // An early point's usual bits (blue set) are kept where no range is given, replaced where one is.
            for (std::int32_t Escape = 1; Escape <= 2; ++Escape) {
                const TChannelEnds Ends = FilteredEnds(Filter, MaxIterations, Escape);
                std::size_t Keep = 0, Set = 0;
                const auto Channel = [&](TCountChannel C, std::size_t Bit, std::uint32_t End) {
                    if (!Filter.Range(C))
                        Keep |= Bit;
                    else if (End != 0)
                        Set |= Bit;
                };
                Channel(TCountChannel::Red, 1u, Ends.Red);
                Channel(TCountChannel::Green, 2u, Ends.Green);
                Channel(TCountChannel::Blue, 4u, Ends.Blue);
                if (Escape < Filter.MinEscape) Keep = Set = 0;
                FEarlyKeep[Escape - 1] = Keep;
                FEarlySet[Escape - 1] = Set;
            }
        }
    }
    TPlotter(const TPlotter&) = delete;
    TPlotter& operator=(const TPlotter&) = delete;

    // Replays the orbit of a candidate that escaped at E >= 1 with the extended step (ExtendedStep, the orbit
    // pass's) and counts its points 0 .. E-1: all in blue, those below the green threshold in green, those
    // below both thresholds in red.
    void PlotOrbit(double Re, double Im, std::int32_t Escape) {
        TExtendedState State;
        PlotEscaped(Escape, [&](std::size_t& Index) {
            long double NewX, NewY;
            ExtendedStep(State, Re, Im, NewX, NewY);
            return CellOf(NewX, NewY, Index);
        });
    }

    // The same for an orbit decided in IEEE double: replays it with the double step (DoubleStep, the double
    // orbit pass's) and places its points with the double cell coordinates.
    void PlotOrbitDouble(double Re, double Im, std::int32_t Escape, const TDoubleCellMapping& Mapping) {
        TDoubleState State;
        PlotEscaped(Escape, [&](std::size_t& Index) {
            double NewX, NewY;
            DoubleStep(State, Re, Im, NewX, NewY);
            const std::int64_t X = CellXDouble(Mapping, NewX);
            const std::int64_t Y = CellYDouble(Mapping, NewY);
            Index = static_cast<std::size_t>(X) + static_cast<std::size_t>(Y) * std::size_t(FW);
            return (static_cast<std::uint64_t>(X) < static_cast<std::uint64_t>(FW)) &
                   (static_cast<std::uint64_t>(Y) < static_cast<std::uint64_t>(FH));
        });
    }

    // The same for every escaped orbit of Orbits (those with NoEscape are passed over), many orbits at a
    // time: vectorised (ReplayOrbitsDouble), with the same entries as PlotOrbitDouble gives, in another
    // order. PlotOrbitDouble is its reference.
    void PlotOrbitsDouble(std::span<const TOrbitCandidate> Orbits, const TDoubleCellMapping& Mapping) {
        ReplayOrbitsDouble(Orbits, ReplaySetting(Mapping), EntrySink(), FColumns);
        KeepRoom();
    }

    // Every escaped orbit of Orbits (those with NoEscape are passed over), replayed in the arithmetic that
    // decided it: one at a time with the extended step (PlotOrbit), or vectorised in double
    // (PlotOrbitsDouble through the framing rounded to double).
    void PlotOrbits(TExtendedArithmetic, std::span<const TOrbitCandidate> Orbits) {
        for (const TOrbitCandidate& Orbit : Orbits)
            if (Orbit.Escape != NoEscape) PlotOrbit(Orbit.Re, Orbit.Im, Orbit.Escape);
    }
    void PlotOrbits(TDoubleArithmetic, std::span<const TOrbitCandidate> Orbits) {
        PlotOrbitsDouble(Orbits, FDoubleMapping);
    }

    // The replay's setting, list and columns, for tests and benchmarks that run it on a chosen instruction
    // set (ReplayOrbitsDoubleOn); the owner calls KeepRoom afterwards.
    TReplaySetting ReplaySetting(const TDoubleCellMapping& Mapping) const noexcept {
        TReplaySetting Setting;
        Setting.Mapping = Mapping;
        Setting.Width = FW;
        Setting.Height = FH;
        Setting.MaxIterations = FMaxIterations;
        if constexpr (Filtered) Setting.Filter = FFilter;
        Setting.BlueBit = Filtered;
        return Setting;
    }
    TEntrySink EntrySink() noexcept {
        return {FPending, PendingSize, &FCount, [](void* Owner) { static_cast<TPlotter*>(Owner)->Flush(); },
                this};
    }
    TReplayColumns& Columns() noexcept { return FColumns; }
    // Counts the list if it is full: the other ways of listing a point expect room for one.
    void KeepRoom() {
        if (FCount == PendingSize) [[unlikely]]
            Flush();
    }

    // Counts one orbit point already rounded to double, in blue and in the channels named by its bits.
    void PlotPoint(const TEarlyPoint& Point) {
        std::size_t Index;
        const bool OnMap = CellOf(Point.Re, Point.Im, Index);
        if constexpr (Filtered) {
            const std::size_t Step2 = (Point.Channels & EscapedAtStep2) != 0;
            const std::size_t Bits = ((Point.Channels | 4u) & FEarlyKeep[Step2]) | FEarlySet[Step2];
            FPending[FCount] = Index << EntryShift | Bits;
            FCount += OnMap & (Bits != 0);
        } else {
            FPending[FCount] = Index << 2u | (Point.Channels & 3u);
            FCount += OnMap;
        }
        if (FCount == PendingSize) [[unlikely]]
            Flush();
    }

    // Sends the points to lists instead of the map (TBandLists, made with this plotter's EntryShift; bands of
    // a power of two cells: a shift, where a division would cost more than the rest of the sorting). Several
    // plotters can then fill lists of their own at once, and each band of the map be counted by one thread
    // afterwards (CountEntries), with plain adds.
    void SendTo(TBandLists& Lists) noexcept { FBands = &Lists; }

    // Counts the listed points into the map, or sends them to the lists; only the lists allocate (a
    // std::bad_alloc then leaves the lists as they were and the points listed here).
    void Flush() {
        if (FBands) {
            FBands->Send(FPending, FCount);
            FCount = 0;
            return;
        }
        if constexpr (!Shared) {
            CountEntries(FBits, FPending, FCount);
            FCount = 0;
            return;
        }
        for (std::size_t K = 0; K < FCount; ++K) {
            // A large map does not fit in the cache; asking for the cells a few entries ahead lets their
            // loads overlap.
            if (K + PrefetchDistance < FCount)
                __builtin_prefetch(&FBits[FPending[K + PrefetchDistance] >> EntryShift], 1);
            const std::size_t Entry = FPending[K];
            TRGBCardinal& Cell = FBits[Entry >> EntryShift];
            // Red and green are counted only where they change: a locked add costs more than the branch.
            if (Entry & 1u) std::atomic_ref<std::uint32_t>(Cell.R).fetch_add(1, std::memory_order_relaxed);
            if (Entry & 2u) std::atomic_ref<std::uint32_t>(Cell.G).fetch_add(1, std::memory_order_relaxed);
            if (!Filtered || (Entry & 4u))
                std::atomic_ref<std::uint32_t>(Cell.B).fetch_add(1, std::memory_order_relaxed);
        }
        FCount = 0;
    }

    // Counts Count listed points (cell index and channel bits) into the cells at Bits, with plain adds:
    // full entries of the plotter's own list, or the 32-bit ones of a band's list from its first cell.
    template <class TEntry>
    static void CountEntries(TRGBCardinal* Bits, const TEntry* Entries, std::size_t Count) noexcept {
        for (std::size_t K = 0; K < Count; ++K) {
            // A large map does not fit in the cache; asking for the cells a few entries ahead lets their
            // loads overlap.
            if (K + PrefetchDistance < Count)
                __builtin_prefetch(&Bits[Entries[K + PrefetchDistance] >> EntryShift], 1);
            const std::size_t Entry = Entries[K];
            TRGBCardinal& Cell = Bits[Entry >> EntryShift];
            Cell.R += static_cast<std::uint32_t>(Entry & 1u);
            Cell.G += static_cast<std::uint32_t>(Entry >> 1u & 1u);
            Cell.B += Filtered ? static_cast<std::uint32_t>(Entry >> 2u & 1u) : 1u;
        }
    }

private:
    // The points of an orbit that escaped at Escape, each from NextPoint (which steps the orbit and gives the
    // point's cell index and whether it lies on the map), listed with its channel bits: without a filter all
    // in blue, those below the green threshold in green, those below both thresholds in red; by the filter,
    // only the points some channel counts (each channel counts a leading run of them), with all three bits.
    template <class TNextPoint> void PlotEscaped(std::int32_t Escape, TNextPoint&& NextPoint) {
        if constexpr (Filtered) {
            const TChannelEnds Ends = FilteredEnds(FFilter, FMaxIterations, Escape);
            PlotPoints(std::max({Ends.Red, Ends.Green, Ends.Blue}), NextPoint,
                       [&Ends](std::uint32_t I) { return FilteredBits(Ends, I); });
        } else {
            const TChannelEnds Ends = UsualEnds(FMaxIterations, Escape);
            PlotPoints(Ends.Blue, NextPoint, [GreenEnd = Ends.Green, RedEnd = Ends.Red](std::uint32_t I) {
                return std::size_t{I < GreenEnd} << 1u | std::size_t{I < RedEnd};
            });
        }
    }

    // Lists points 0 .. End-1 from NextPoint with the bits BitsOf(I), appending without a branch on where
    // they land, and counts the list whenever it is full.
    template <class TNextPoint, class TBitsOf>
    void PlotPoints(std::uint32_t End, TNextPoint& NextPoint, const TBitsOf& BitsOf) {
        for (std::uint32_t I = 0; I < End; ++I) {
            std::size_t Index;
            const bool OnMap = NextPoint(Index);
            FPending[FCount] = Index << EntryShift | BitsOf(I);
            FCount += OnMap;
            if (FCount == PendingSize) [[unlikely]]
                Flush();
        }
    }

    static std::size_t FilteredBits(const TChannelEnds& Ends, std::uint32_t I) noexcept {
        return std::size_t{I < Ends.Blue} << 2u | std::size_t{I < Ends.Green} << 1u |
               std::size_t{I < Ends.Red};
    }

    static constexpr std::size_t PendingSize = 4096;
    // Above the coordinates of any point that has not escaped (|z|^2 <= 8), with room for rounding.
    static constexpr long double PlottedPointBound = 4;
    // Far enough ahead for the misses of a poster-sized map to overlap: at 7680 x 4320 entries 64 ahead count
    // about 1.1x as fast as 16 ahead, at 1920 x 1080 about 1.35x (solvane_plot_bench, BM_CountStagePrefetch).
    static constexpr std::size_t PrefetchDistance = 64;

    // The cell index of a point, and whether the point lies on the map at all (the index is meaningless
    // then). The coordinates are compared as 64-bit numbers: far points stay far (NearestCell). Plotted
    // points never escaped, so |Re|, |Im| <= sqrt(8) < 3; for the framings that keep such points within the
    // clamp (the window's, and any reasonable poster's) the clamp is left out, which saves about 5% of a
    // batch at low limits.
    bool CellOf(long double X, long double Y, std::size_t& Index) const noexcept {
        const auto Re = static_cast<double>(X);
        const auto Im = static_cast<double>(Y);
        long double VX, VY;
        if (FDoubleTerms) {
            // The same sums, each term added from its double (an exact conversion): an x87 add can take a
            // double from memory, where an extended one must be loaded first.
            VX = FMapping.ScaleX * (static_cast<long double>(Re) + static_cast<long double>(FTerms[0])) +
                 static_cast<long double>(FTerms[1]);
            VY = FMapping.ScaleY * (static_cast<long double>(Im) + static_cast<long double>(FTerms[2])) +
                 static_cast<long double>(FTerms[3]);
        } else {
            VX = FMapping.ScaleX * (static_cast<long double>(Re) + FMapping.ShiftRe) + FMapping.OffsetX;
            VY = FMapping.ScaleY * (static_cast<long double>(Im) + FMapping.ShiftIm) + FMapping.OffsetY;
        }
        const std::int64_t CellX = FWithinClamp ? std::lrint(VX) : NearestCell(VX);
        const std::int64_t CellY = FWithinClamp ? std::lrint(VY) : NearestCell(VY);
        Index = static_cast<std::size_t>(CellX) + static_cast<std::size_t>(CellY) * std::size_t(FW);
        // As unsigned numbers, negative coordinates are above any size.
        return (static_cast<std::uint64_t>(CellX) < static_cast<std::uint64_t>(FW)) &
               (static_cast<std::uint64_t>(CellY) < static_cast<std::uint64_t>(FH));
    }

    TRGBCardinal* FBits;
    std::int32_t FW;
    std::int32_t FH;
    std::int32_t FMaxIterations;
    TCellMapping FMapping;
    TDoubleCellMapping FDoubleMapping = DoubleCellMapping(FMapping);
    TOrbitFilter FFilter;
    std::size_t FEarlyKeep[2] = {};
    std::size_t FEarlySet[2] = {};
    bool FWithinClamp = StaysWithinClamp(FMapping, PlottedPointBound);
    // The mapping's shifts and offsets rounded to double, and whether that rounding is exact for all four (as
    // it is for the window's framing and a poster's default one).
    double FTerms[4] = {double(FMapping.ShiftRe), double(FMapping.OffsetX), double(FMapping.ShiftIm),
                        double(FMapping.OffsetY)};
    bool FDoubleTerms = FTerms[0] == FMapping.ShiftRe && FTerms[1] == FMapping.OffsetX &&
                        FTerms[2] == FMapping.ShiftIm && FTerms[3] == FMapping.OffsetY;
    std::size_t FCount = 0;
    TBandLists* FBands = nullptr;
    std::size_t FPending[PendingSize];
    TReplayColumns FColumns;
};

} // namespace solvane
