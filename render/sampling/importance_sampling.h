#pragma once

// Importance sampling for framed regions: candidates drawn where orbits have reached the region before, each
// counted with the weight that keeps the expected counts those of uniform sampling, cell by cell.
//
// The candidate square [-3, 3)^2 is covered by a grid of G x G cells (G = 2^GridBits), each spanning 2^32 / G
// consecutive values of the 32-bit words a coordinate is drawn from. A proposal gives grid cell g the
// probability p_g = n_g / (2^ShareBits G^2) with n_g a power of two from 1 to 2^(ShareBits + UnitBits), the
// n_g summing to 2^ShareBits G^2 exactly; within its cell a candidate is drawn uniformly on the same lattice
// of coordinates as a uniform batch. Every lattice point of cell g is so drawn with probability
// p_g / (lattice points of a cell) against 1 / G^2 of them under uniform sampling, and a candidate of cell g
// weighs 1 / (G^2 p_g) = 2^ShareBits / n_g uniform candidates. In the weight unit of 2^-UnitBits uniform
// candidate this is the whole number 2^(ShareBits + UnitBits) / n_g: the sums of weights are integers, the
// same in any order, and their expectation is 2^UnitBits times the uniform counts.
//
// n_g >= 1 keeps every candidate possible with at least 2^-ShareBits of its uniform probability (the
// uniform share of the mixture), so no part of the picture is lost; n_g <= 2^(ShareBits + UnitBits) keeps
// the unit whole. The proposal's probabilities are drawn exactly from 32-bit words by an alias table with
// integer cut-offs.

#include "render/draws/random.h"

#include <cstdint>
#include <vector>

namespace solvane {

// The finest proposal grid: 2^MostGridBits cells across. The proposal takes 16 bytes a grid cell (64 MB at
// 2^11 x 2^11), its pilot 16 more, and making it about 64 more for the while.
inline constexpr std::int32_t MostGridBits = 11;

// The most rounds a pilot runs (TImportanceSettings::PilotRounds).
inline constexpr std::int32_t MostPilotRounds = 8;

// The grid whose blocks share half the scores' part of a finer proposal (TProposal), and the coarsest grid
// a run uses: 2^8 cells across.
inline constexpr std::int32_t CoarseGridBits = 8;

// The least number of grid cells a run's region spans along its shorter side (RegionGridBits).
inline constexpr long double RegionGridCells = 4;

// What fixes a proposal besides the pilot's findings. Plain data.
struct TImportanceSettings {
    std::int32_t GridBits = 8;       // the grid has 2^GridBits cells along each side of the square
    std::int32_t PilotBatches = 256; // batches of uniform candidates the pilot draws
    std::int32_t ShareBits = 2;      // the uniform density makes up at least 2^-ShareBits of the proposal
    std::int32_t UnitBits = 16;      // the weight unit is 2^-UnitBits of a uniformly drawn candidate
    std::int32_t PilotRounds = 1;    // rounds of the pilot, each drawn from the proposal of those before
    std::int32_t PilotHalo = 3; // boxes around the map whose points the pilot also counts (PilotPointWeight)

    friend bool operator==(const TImportanceSettings&, const TImportanceSettings&) = default;
};

// Whether Settings can make a proposal: GridBits 1 .. MostGridBits, ShareBits 0 .. 8, UnitBits 0 .. 24 and
// ShareBits + UnitBits at most 31 (so the weights fit in 32 bits, and the alias table realises every
// probability exactly: a share's mass in 32-bit words, n_g 2^(32 - ShareBits - 2 GridBits), is whole),
// PilotBatches 1 .. 2^20, PilotRounds 1 .. MostPilotRounds; "" when they can, else what is wrong.
const char* ImportanceSettingsProblem(const TImportanceSettings& Settings) noexcept;

// The proposal grid of a run whose region is Width across the picture's shorter side: the coarsest from
// 2^CoarseGridBits cells across on which the region spans at least RegionGridCells grid cells, at most
// 2^MostGridBits. A run's settings fix it, and it is recorded with the run.
std::int32_t RegionGridBits(long double Width) noexcept;

// The generator of pilot batch number Batch of a run started from Seed: a stream of its own, never one of
// the run's batches (BatchRandom(Seed, 2^63 + Batch), past every batch number a run reaches).
TRandom32 PilotRandom(std::uint64_t Seed, std::uint64_t Batch) noexcept;

// A proposal over the grid and its exact sampler.
class TProposal {
public:
    // The uniform proposal: every n_g = 2^ShareBits, every weight 2^UnitBits units.
    explicit TProposal(const TImportanceSettings& Settings);

    // The proposal for pilot scores (one per grid cell, g = x + y G, x along the real axis, finite and not
    // negative): the mixture 2^-ShareBits uniform + (1 - 2^-ShareBits) scores / their sum, each n_g its
    // largest power of two not above it (capped), then doubled cell by cell, where that falls shortest of the
    // mixture, until the n_g sum to 2^ShareBits G^2. On a grid finer than 2^CoarseGridBits cells across,
    // half of the scores' part is spread evenly over the cells of each block of the coarse grid by the sum
    // of the block's scores: the pilot finds few candidates in each fine cell, and cells it found nothing in
    // beside hot ones would otherwise be drawn rarely and weigh much. Deterministic: IEEE arithmetic in a
    // fixed order, the same proposal on any machine. Without any score above 0, the uniform proposal.
    TProposal(const TImportanceSettings& Settings, const std::vector<double>& Scores);

    const TImportanceSettings& Settings() const noexcept { return FSettings; }
    std::uint32_t GridSide() const noexcept { return std::uint32_t{1} << FSettings.GridBits; }
    std::uint32_t Cells() const noexcept { return GridSide() * GridSide(); }
    // n_g of grid cell g.
    std::uint32_t Share(std::uint32_t Cell) const noexcept { return FShares[Cell]; }
    // The weight of a candidate of grid cell g, in units.
    std::uint32_t Weight(std::uint32_t Cell) const noexcept { return FWeights[Cell]; }

    // The grid cell of a candidate drawn from the 32-bit word Word: the alias table's entry from its top
    // bits, the entry's own cell when the remaining bits lie below its cut-off, else its alias.
    std::uint32_t CellOfWord(std::uint32_t Word) const noexcept {
        const std::uint32_t Entry = Word >> FFractionBits;
        const std::uint32_t Fraction = Word & FFractionMask;
        return Fraction < FCut[Entry] ? Entry : FAlias[Entry];
    }
    // The 32-bit coordinate word of a candidate of grid column (or row) Index, from a uniform word Low: Index
    // in the top GridBits bits, Low's top bits below it.
    std::uint32_t CoordinateWord(std::uint32_t Index, std::uint32_t Low) const noexcept {
        return (Index << (32 - FSettings.GridBits)) | (Low >> FSettings.GridBits);
    }

    // A 64-bit fingerprint of the settings and every n_g (FNV-1a), recorded with a run so that a resumed run
    // can check that it rebuilt the same proposal.
    std::uint64_t Fingerprint() const noexcept;

private:
    void BuildTables();

    TImportanceSettings FSettings;
    std::vector<std::uint32_t> FShares;
    std::vector<std::uint32_t> FWeights;
    std::vector<std::uint32_t> FCut;
    std::vector<std::uint32_t> FAlias;
    std::uint32_t FFractionBits = 0;
    std::uint32_t FFractionMask = 0;
};

// What the pilot finds in each grid cell, summed over its candidates that survive the rejection tests: the
// points each counts on the map (at most PilotMostPoints a candidate), and the work each costs, the orbit
// steps the reference runs plus PilotCandidateCost for the draws, each times the weight of the candidate's
// grid cell in the proposal it was drawn from (TProposal::Weight), so that rounds drawn from different
// proposals add up to estimates of the same uniform sums. Integer sums, the same in any order.
struct TPilotTally {
    std::vector<std::uint64_t> Points;
    std::vector<std::uint64_t> Costs;
};
inline constexpr std::uint64_t PilotCandidateCost = 16;
inline constexpr std::uint64_t PilotMostPoints = 65535;

// The most boxes around the map a pilot counts (TImportanceSettings::PilotHalo).
inline constexpr std::int32_t MostPilotHalo = 10;

// The halo of a run whose region is Width across the picture's shorter side, unless the run asks for
// another: RegionHaloBoxes boxes for a region RegionHaloWidth wide or wider (a hundredth of the default
// width), one more for each halving of the width below it, at most RegionMostHaloBoxes. Narrower regions
// are reached by fewer of the pilot's candidates, and a wider halo finds the patches around them (measured
// on regions other than the benchmark's: 2 to 4 boxes did best at 1/100, 6 at 1/1000 and 1/10000, where 3
// and 9 did worse). A run's settings fix it, and it is recorded with the run.
inline constexpr std::int32_t RegionHaloBoxes = 3;
inline constexpr std::int32_t RegionMostHaloBoxes = 6;
inline constexpr long double RegionHaloWidth = 1.0L / 30;
std::int32_t RegionPilotHalo(long double Width) noexcept;

// What an orbit point at cell (X, Y) adds to the pilot's points on a Width x Height map with a halo of
// Levels boxes: 4^Levels on the map; 4^(Levels - j) in box j, the map's own box 2^j times as wide and as
// high about the same centre (j = 1 .. Levels), outside box j - 1; 0 beyond. A candidate whose orbit passes
// near the region is a sign that candidates near it pass through it: the pilot finds far more such points
// than points on the map, and weighs them less the farther they lie. With Levels 0, the points on the map.
inline std::uint64_t PilotPointWeight(std::int64_t X, std::int64_t Y, std::int32_t Width, std::int32_t Height,
                                      std::int32_t Levels) noexcept {
    // Twice the distance from the map's centre to the cell's, along each side (cell coordinates are within
    // +-2^40, so nothing overflows).
    const std::int64_t DX = 2 * X + 1 - Width, DY = 2 * Y + 1 - Height;
    const std::uint64_t AX = std::uint64_t(DX < 0 ? -DX : DX), AY = std::uint64_t(DY < 0 ? -DY : DY);
    for (std::int32_t J = 0; J <= Levels; ++J)
        if (AX < (std::uint64_t(Width) << J) && AY < (std::uint64_t(Height) << J))
            return std::uint64_t{1} << (2 * (Levels - J));
    return 0;
}

// The score of each grid cell: sqrt(Points / Costs), 0 where nothing was counted. Drawing a cell in
// proportion to sqrt(contribution / cost) gives the least variance for the time when each candidate counts
// about one point in a pixel (the square root of its second moment over its cost); it keeps the proposal off
// the cells whose orbits run long and count little, the interior ones above all. Measured beside the
// second moment itself (sqrt(sum of squares / cost)), which the rare long orbits of a small pilot make
// erratic, and beside the points alone, which ignore the cost: those did no better, or worse.
std::vector<double> PilotScores(const TPilotTally& Tally);

// The probability the alias table of Proposal gives grid cell g, in units of 2^-32: summed over every 32-bit
// word, for tests (n_g 2^(32 - ShareBits - 2 GridBits) exactly).
std::vector<std::uint64_t> AliasMasses(const TProposal& Proposal);

} // namespace solvane
