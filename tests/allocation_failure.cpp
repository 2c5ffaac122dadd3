#include "allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace solvane::test {

namespace {
// 0: no limit.
std::atomic<std::size_t> FailFrom{0};
std::atomic<int> RefusedCount{0};

void* Allocate(std::size_t Size, std::size_t Alignment = 0) {
    const std::size_t Limit = FailFrom.load(std::memory_order_relaxed);
    if (Limit != 0 && Size >= Limit) {
        RefusedCount.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    if (Size == 0) Size = 1;
    void* Block = Alignment == 0
                      ? std::malloc(Size)
                      : std::aligned_alloc(Alignment, (Size + Alignment - 1) / Alignment * Alignment);
    if (Block) return Block;
    throw std::bad_alloc();
}
} // namespace

TFailLargeAllocations::TFailLargeAllocations(std::size_t Bytes) noexcept {
    FailFrom.store(Bytes, std::memory_order_relaxed);
}
TFailLargeAllocations::~TFailLargeAllocations() {
    FailFrom.store(0, std::memory_order_relaxed);
}
int TFailLargeAllocations::Refused() noexcept {
    return RefusedCount.load(std::memory_order_relaxed);
}

} // namespace solvane::test

// The program-wide allocation functions of the test program, so that the limit above applies to every
// allocation the renderer makes with new.
void* operator new(std::size_t Size) {
    return solvane::test::Allocate(Size);
}
void* operator new[](std::size_t Size) {
    return solvane::test::Allocate(Size);
}
void* operator new(std::size_t Size, std::align_val_t Alignment) {
    return solvane::test::Allocate(Size, static_cast<std::size_t>(Alignment));
}
void* operator new[](std::size_t Size, std::align_val_t Alignment) {
    return solvane::test::Allocate(Size, static_cast<std::size_t>(Alignment));
}
void operator delete(void* Block, std::align_val_t) noexcept {
    std::free(Block);
}
void operator delete[](void* Block, std::align_val_t) noexcept {
    std::free(Block);
}
void operator delete(void* Block, std::size_t, std::align_val_t) noexcept {
    std::free(Block);
}
void operator delete[](void* Block, std::size_t, std::align_val_t) noexcept {
    std::free(Block);
}
void operator delete(void* Block) noexcept {
    std::free(Block);
}
void operator delete[](void* Block) noexcept {
    std::free(Block);
}
void operator delete(void* Block, std::size_t) noexcept {
    std::free(Block);
}
void operator delete[](void* Block, std::size_t) noexcept {
    std::free(Block);
}
