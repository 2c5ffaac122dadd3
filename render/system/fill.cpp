#include "render/system/fill.h"

#include <cstring>

namespace solvane {

void FillLongword(std::uint32_t* Dest, std::size_t Count, std::uint32_t Value) noexcept {
    if (Count == 0) return;
    if (Value == 0) {
        // The common case (every restart clears to 0) goes through the C library's tuned memset.
        std::memset(Dest, 0, Count * sizeof(std::uint32_t));
        return;
    }
    // A plain loop over 32-bit words; the compiler turns it into wide vector stores.
    for (std::size_t i = 0; i < Count; ++i)
        Dest[i] = Value;
}

} // namespace solvane
