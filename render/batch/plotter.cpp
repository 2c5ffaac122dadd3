#include "render/batch/plotter.h"

#include <stdexcept>

namespace solvane {

TBandLists::TBandLists(std::vector<TEntry>* Lists, std::size_t Bands, unsigned BandShift, unsigned EntryShift)
    : FLists(Lists), FShift(EntryShift + BandShift), FWithinBand((std::size_t{1} << FShift) - 1),
      FCounts(Bands), FNext(Bands) {
    if (BandShift > MostShift(EntryShift))
        throw std::invalid_argument("a band is too wide for the 32-bit points of its list");
}

void TBandLists::Send(const std::size_t* Entries, std::size_t Count) {
    std::fill(FCounts.begin(), FCounts.end(), 0u);
    for (std::size_t K = 0; K < Count; ++K)
        ++FCounts[Entries[K] >> FShift];
    // Room first, in every list (this alone can fail), then the points.
    for (std::size_t B = 0; B < FCounts.size(); ++B) {
        std::vector<TEntry>& List = FLists[B];
        const std::size_t Needed = List.size() + FCounts[B];
        if (Needed > List.capacity()) List.reserve(std::max(Needed, 2 * List.capacity()));
    }
    for (std::size_t B = 0; B < FCounts.size(); ++B) {
        std::vector<TEntry>& List = FLists[B];
        const std::size_t Size = List.size();
        List.resize(Size + FCounts[B]);
        FNext[B] = List.data() + Size;
    }
    for (std::size_t K = 0; K < Count; ++K)
        *FNext[Entries[K] >> FShift]++ = static_cast<TEntry>(Entries[K] & FWithinBand);
}

} // namespace solvane
