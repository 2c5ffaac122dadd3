#pragma once

#include <cstddef>
#include <cstdint>

namespace solvane {

// Fills Count consecutive 32-bit words starting at Dest with Value. Writes nothing when Count is 0.
void FillLongword(std::uint32_t* Dest, std::size_t Count, std::uint32_t Value) noexcept;

} // namespace solvane
