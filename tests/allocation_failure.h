#pragma once

#include <cstddef>

namespace solvane::test {

// While an instance lives, every allocation through operator new of at least Bytes bytes fails with
// std::bad_alloc, as it would on a machine without that much memory. Smaller allocations go through, so the
// code under test and the test framework keep working. One at a time.
class TFailLargeAllocations {
public:
    explicit TFailLargeAllocations(std::size_t Bytes) noexcept;
    ~TFailLargeAllocations();
    TFailLargeAllocations(const TFailLargeAllocations&) = delete;
    TFailLargeAllocations& operator=(const TFailLargeAllocations&) = delete;

    // How many allocations were refused so far.
    static int Refused() noexcept;
};

} // namespace solvane::test
