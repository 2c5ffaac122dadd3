#pragma once

#include "render/draws/random.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace solvane::test {

// A seeded generator whose draws can be held: while the gate is closed, the render thread waits inside its
// next draw, that is in the middle of a batch. Lets tests act at a known point of a batch.
class TGatedRandom final : public TRandomSource {
public:
    explicit TGatedRandom(std::uint64_t Seed = 1) : FRandom(Seed) {}

    void Close() {
        std::lock_guard Lock(FMutex);
        FOpen = false;
    }
    void Open() {
        {
            std::lock_guard Lock(FMutex);
            FOpen = true;
        }
        FChanged.notify_all();
    }
    // True while a draw is waiting at the closed gate.
    bool Held() const { return FHeld.load(); }

    long double NextFloat() override {
        Pass();
        return FRandom.NextFloat();
    }
    std::uint32_t NextBelow(std::uint32_t N) override {
        Pass();
        return FRandom.NextBelow(N);
    }

private:
    void Pass() {
        std::unique_lock Lock(FMutex);
        if (FOpen) return;
        FHeld = true;
        FChanged.wait(Lock, [this] { return FOpen; });
        FHeld = false;
    }

    TRandom32 FRandom;
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FOpen = true;
    std::atomic<bool> FHeld{false};
};

} // namespace solvane::test
