#include "render/sampling/importance_sampling.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <stdexcept>
#include <utility>

namespace solvane {

const char* ImportanceSettingsProblem(const TImportanceSettings& Settings) noexcept {
    static_assert(8 + 2 * MostGridBits <= 32, "a share's mass in 32-bit words must be whole");
    static_assert(MostGridBits == 11, "the message below names the finest grid");
    if (Settings.GridBits < 1 || Settings.GridBits > MostGridBits)
        return "the grid must have 2 to 2048 cells across";
    if (Settings.ShareBits < 0 || Settings.ShareBits > 8)
        return "the uniform share must be 2^-S with S from 0 to 8";
    if (Settings.UnitBits < 0 || Settings.UnitBits > 24)
        return "the weight unit must be 2^-U of a candidate with U from 0 to 24";
    // The heaviest weight, 2^(S + U) units, must fit in 32 bits.
    if (Settings.ShareBits + Settings.UnitBits > 31)
        return "the uniform share 2^-S and the weight unit 2^-U must have S + U at most 31";
    if (Settings.PilotBatches < 1 || Settings.PilotBatches > (1 << 20))
        return "the pilot must draw 1 to 2^20 batches";
    static_assert(MostPilotRounds == 8, "the message below names the most pilot rounds");
    if (Settings.PilotRounds < 1 || Settings.PilotRounds > MostPilotRounds)
        return "the pilot must run 1 to 8 rounds";
    static_assert(MostPilotHalo == 10, "the message below names the largest halo");
    if (Settings.PilotHalo < 0 || Settings.PilotHalo > MostPilotHalo)
        return "the pilot's halo must have 0 to 10 boxes";
    return "";
}

std::int32_t RegionGridBits(long double Width) noexcept {
    std::int32_t Bits = CoarseGridBits;
    // A grid cell of 2^Bits across the square of side 6 is 6 / 2^Bits wide.
    while (Bits < MostGridBits && Width < RegionGridCells * 6.0L / static_cast<long double>(1u << Bits))
        ++Bits;
    return Bits;
}

std::int32_t RegionPilotHalo(long double Width) noexcept {
    std::int32_t Boxes = RegionHaloBoxes;
    for (long double Below = RegionHaloWidth / 2; Boxes < RegionMostHaloBoxes && Width < Below; Below /= 2)
        ++Boxes;
    return Boxes;
}

TRandom32 PilotRandom(std::uint64_t Seed, std::uint64_t Batch) noexcept {
    return BatchRandom(Seed, (std::uint64_t{1} << 63) + Batch);
}

TProposal::TProposal(const TImportanceSettings& Settings) : FSettings(Settings) {
    if (*ImportanceSettingsProblem(Settings) != '\0')
        throw std::invalid_argument(ImportanceSettingsProblem(Settings));
    FShares.assign(Cells(), std::uint32_t{1} << Settings.ShareBits);
    BuildTables();
}

TProposal::TProposal(const TImportanceSettings& Settings, const std::vector<double>& Scores)
    : TProposal(Settings) {
    if (Scores.size() != Cells()) throw std::invalid_argument("the pilot scores must have one per grid cell");
    long double Sum = 0;
    for (const double Score : Scores) {
        if (!(std::isfinite(Score) && Score >= 0))
            throw std::invalid_argument("the pilot scores must be finite and not negative");
        Sum += Score;
    }
    if (Sum == 0) return;

    // Target_g = 2^ShareBits G^2 times the mixture's probability of cell g: 1 for the uniform share, plus
    // the pilot's share spread by score. The n_g are counted in these units and must sum to Total.
    const std::uint64_t Total = std::uint64_t(Cells()) << Settings.ShareBits;
    const std::uint32_t Cap = std::uint32_t{1} << (Settings.ShareBits + Settings.UnitBits);
    const long double Rest = static_cast<long double>((std::uint64_t{1} << Settings.ShareBits) - 1);
    // On a fine grid, the sums of the scores of each coarse block (b = x + y 2^CoarseGridBits in coarse
    // cells), for half the scores' part.
    const std::int32_t Shift = std::max(Settings.GridBits - CoarseGridBits, 0);
    const std::uint32_t Side = GridSide();
    const auto BlockOf = [&](std::uint32_t G) {
        return ((G % Side) >> Shift) + (((G / Side) >> Shift) << (Settings.GridBits - Shift));
    };
    std::vector<long double> Blocks;
    if (Shift > 0) {
        Blocks.assign(std::size_t{1} << (2 * (Settings.GridBits - Shift)), 0.0L);
        for (std::uint32_t G = 0; G < Cells(); ++G)
            Blocks[BlockOf(G)] += Scores[G];
    }
    const long double PerBlock = static_cast<long double>(std::uint64_t{1} << (2 * Shift));
    std::vector<long double> Target(Cells());
    std::uint64_t Given = 0;
    for (std::uint32_t G = 0; G < Cells(); ++G) {
        const long double Score =
            Blocks.empty() ? static_cast<long double>(Scores[G])
                           : (static_cast<long double>(Scores[G]) + Blocks[BlockOf(G)] / PerBlock) / 2;
        Target[G] = 1 + Rest * static_cast<long double>(Cells()) * Score / Sum;
        std::uint32_t Share = 1;
        while (Share < Cap && static_cast<long double>(Share) * 2 <= Target[G])
            Share *= 2;
        FShares[G] = Share;
        Given += Share;
    }
    // Each n_g lies above half its target, so Given > Total / 2; the deficit is filled by doubling, where the
    // target exceeds n_g the most (ties: the lower cell), any cell whose n_g still fits into it. When none
    // fits, the deficit is 0: every n_g is a power of two, a multiple of the smallest uncapped one, and so is
    // Total (the capped ones being the largest powers), so a deficit below that smallest one is 0.
    std::uint64_t Deficit = Total - Given;
    using TEntry = std::pair<long double, std::uint32_t>; // ratio target / n_g, and -1 - cell for ties
    const auto Ratio = [&](std::uint32_t G) { return Target[G] / static_cast<long double>(FShares[G]); };
    const auto Before = [](const TEntry& A, const TEntry& B) {
        return A.first != B.first ? A.first < B.first : A.second > B.second;
    };
    std::priority_queue<TEntry, std::vector<TEntry>, decltype(Before)> Queue(Before);
    for (std::uint32_t G = 0; G < Cells(); ++G)
        if (FShares[G] < Cap) Queue.push({Ratio(G), G});
    while (Deficit > 0 && !Queue.empty()) {
        const std::uint32_t G = Queue.top().second;
        Queue.pop();
        // A cell that does not fit now never will: the deficit only shrinks.
        if (FShares[G] > Deficit) continue;
        Deficit -= FShares[G];
        FShares[G] *= 2;
        if (FShares[G] < Cap) Queue.push({Ratio(G), G});
    }
    if (Deficit != 0) throw std::logic_error("the proposal's shares do not sum to one");
    BuildTables();
}

void TProposal::BuildTables() {
    const std::uint32_t N = Cells();
    FWeights.resize(N);
    for (std::uint32_t G = 0; G < N; ++G)
        FWeights[G] = (std::uint32_t{1} << (FSettings.ShareBits + FSettings.UnitBits)) / FShares[G];

    // The alias table: N entries of 2^F words each (F = 32 - 2 GridBits); cell g's mass, in words, is
    // n_g 2^(32 - ShareBits - 2 GridBits), and the masses sum to 2^32. Entries are filled the usual way,
    // in integers: a cell below a full entry takes its own entry and lends the rest to a cell above one.
    FFractionBits = 32u - 2u * std::uint32_t(FSettings.GridBits);
    FFractionMask = FFractionBits == 32 ? ~0u : (std::uint32_t{1} << FFractionBits) - 1u;
    const std::uint64_t Full = std::uint64_t{1} << FFractionBits;
    const unsigned MassShift = 32u - unsigned(FSettings.ShareBits) - 2u * unsigned(FSettings.GridBits);
    std::vector<std::uint64_t> Mass(N);
    std::vector<std::uint32_t> Small, Large;
    for (std::uint32_t G = 0; G < N; ++G) {
        Mass[G] = std::uint64_t{FShares[G]} << MassShift;
        (Mass[G] < Full ? Small : Large).push_back(G);
    }
    FCut.assign(N, std::uint32_t(Full));
    FAlias.resize(N);
    for (std::uint32_t G = 0; G < N; ++G)
        FAlias[G] = G;
    // Small and Large are taken from their ends, in a fixed order.
    while (!Small.empty() && !Large.empty()) {
        const std::uint32_t S = Small.back();
        Small.pop_back();
        const std::uint32_t L = Large.back();
        FCut[S] = std::uint32_t(Mass[S]);
        FAlias[S] = L;
        Mass[L] -= Full - Mass[S];
        if (Mass[L] < Full) {
            Large.pop_back();
            Small.push_back(L);
        }
    }
    // What is left is exactly full (the masses are integers summing to N entries' worth).
    for (const std::uint32_t G : Small)
        if (Mass[G] != Full) throw std::logic_error("the alias table does not add up");
}

std::vector<double> PilotScores(const TPilotTally& Tally) {
    std::vector<double> Scores(Tally.Points.size(), 0.0);
    for (std::size_t G = 0; G < Scores.size(); ++G)
        if (Tally.Points[G] > 0 && Tally.Costs[G] > 0)
            Scores[G] = std::sqrt(double(Tally.Points[G]) / double(Tally.Costs[G]));
    return Scores;
}

std::uint64_t TProposal::Fingerprint() const noexcept {
    std::uint64_t Hash = 0xcbf29ce484222325ULL;
    const auto Add = [&Hash](std::uint32_t Value) {
        for (int Byte = 0; Byte < 4; ++Byte) {
            Hash ^= (Value >> (8 * Byte)) & 0xFFu;
            Hash *= 0x100000001b3ULL;
        }
    };
    Add(std::uint32_t(FSettings.GridBits));
    Add(std::uint32_t(FSettings.PilotBatches));
    Add(std::uint32_t(FSettings.ShareBits));
    Add(std::uint32_t(FSettings.UnitBits));
    // A one-round pilot's proposal keeps the fingerprint it had before pilots had rounds.
    if (FSettings.PilotRounds != 1) Add(std::uint32_t(FSettings.PilotRounds));
    // Likewise a pilot without a halo.
    if (FSettings.PilotHalo != 0) Add(std::uint32_t(0x48000000u + std::uint32_t(FSettings.PilotHalo)));
    for (const std::uint32_t Share : FShares)
        Add(Share);
    return Hash;
}

std::vector<std::uint64_t> AliasMasses(const TProposal& Proposal) {
    const std::uint32_t N = Proposal.Cells();
    const std::uint32_t Fraction = 32u - 2u * std::uint32_t(Proposal.Settings().GridBits);
    const std::uint64_t Full = std::uint64_t{1} << Fraction;
    std::vector<std::uint64_t> Mass(N, 0);
    // Entry E holds the words E * 2^F .. E * 2^F + 2^F - 1; those whose low bits lie below the cut-off go to
    // E itself. Read back through CellOfWord at the two sides of the cut-off.
    for (std::uint32_t E = 0; E < N; ++E) {
        const std::uint64_t Base = std::uint64_t(E) << Fraction;
        std::uint64_t Own = 0;
        // The cut-off found by bisection over the entry's words, through the sampler itself.
        std::uint64_t Low = 0, High = Full;
        while (Low < High) {
            const std::uint64_t Mid = (Low + High) / 2;
            if (Proposal.CellOfWord(std::uint32_t(Base + Mid)) == E && Mid < Full)
                Low = Mid + 1;
            else
                High = Mid;
        }
        Own = Low;
        Mass[E] += Own;
        if (Own < Full) Mass[Proposal.CellOfWord(std::uint32_t(Base + Own))] += Full - Own;
    }
    return Mass;
}

} // namespace solvane
