#include "render/system/large_block.h"

#include <sys/mman.h>

namespace solvane {

namespace {
std::size_t AlignmentFor(std::size_t Bytes) noexcept {
    return Bytes >= HugePageSize ? HugePageSize : alignof(std::max_align_t);
}
} // namespace

void* AllocateLargeBlock(std::size_t Bytes) {
    const std::size_t Alignment = AlignmentFor(Bytes);
    void* Block = ::operator new (Bytes, std::align_val_t{Alignment});
    // Only advice: where huge pages are off or not offered, the block works with ordinary pages.
    if (Alignment == HugePageSize) ::madvise(Block, Bytes - Bytes % HugePageSize, MADV_HUGEPAGE);
    return Block;
}

void FreeLargeBlock(void* Block, std::size_t Bytes) noexcept {
    if (Block) ::operator delete (Block, std::align_val_t{AlignmentFor(Bytes)});
}

} // namespace solvane
