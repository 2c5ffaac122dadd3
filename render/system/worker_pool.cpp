#include "render/system/worker_pool.h"

#include <cfenv>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace solvane {

int HardwareThreads() noexcept {
    const unsigned Count = std::thread::hardware_concurrency();
    return Count == 0 ? 1 : static_cast<int>(Count);
}

namespace {
// FJoin: the job's generation (its low 32 bits) above bit 32, then whether it is a job of RunShared, whether
// it is still open to join, and the number of workers in it.
constexpr std::uint64_t JoinOpen = std::uint64_t{1} << 31u;
constexpr std::uint64_t JoinShared = std::uint64_t{1} << 30u;
constexpr std::uint64_t JoinCount = JoinShared - 1;
std::uint64_t JoinTag(std::uint64_t Generation) noexcept {
    return (Generation & 0xffffffffu) << 32u;
}

void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}
} // namespace

bool SpinUntil(const std::function<bool()>& Ready) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(SpinWaitMicroseconds);
    for (;;) {
        // The clock is read once every few dozen pauses (a pause is tens of nanoseconds).
        for (int I = 0; I < 32; ++I) {
            if (Ready()) return true;
            Pause();
        }
        if (std::chrono::steady_clock::now() >= Deadline) return Ready();
        // With more runnable threads than cores, the one waited for may be queued behind this one.
        std::this_thread::yield();
    }
}

TWorkerPool::TWorkerPool(int Workers) : FWorkers(Workers < 1 ? HardwareThreads() : Workers) {
    FThreads.reserve(std::size_t(FWorkers - 1));
    try {
        for (int Worker = 1; Worker < FWorkers; ++Worker)
            FThreads.emplace_back([this, Worker] { WorkerLoop(Worker); });
    } catch (...) {
        // Not every thread could be started: end those that were, then report.
        {
            std::lock_guard Lock(FMutex);
            FStopping.store(true, std::memory_order_release);
        }
        FWake.notify_all();
        for (std::thread& Thread : FThreads)
            Thread.join();
        throw;
    }
}

TWorkerPool::~TWorkerPool() {
    {
        std::lock_guard Lock(FMutex);
        FStopping.store(true, std::memory_order_release);
    }
    FWake.notify_all();
    for (std::thread& Thread : FThreads)
        Thread.join();
}

void TWorkerPool::Finish(std::exception_ptr Error) {
    if (Error) {
        std::lock_guard Lock(FMutex);
        if (!FError) FError = Error;
    }
    if (FRunning.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // The last one: wake Run if it went to sleep (it checks FRunning under the lock before sleeping).
        std::lock_guard Lock(FMutex);
        if (FWaiting) FDone.notify_all();
    }
}

void TWorkerPool::WorkerLoop(int Worker) {
    std::fesetenv(FE_DFL_ENV);
    std::uint64_t Seen = 0;
    const auto Ready = [&] {
        return FStopping.load(std::memory_order_acquire) ||
               FGeneration.load(std::memory_order_acquire) != Seen;
    };
    for (;;) {
        if (!SpinUntilReady(Ready)) {
            std::unique_lock Lock(FMutex);
            ++FSleepers;
            FWake.wait(Lock, Ready);
            --FSleepers;
        }
        if (FStopping.load(std::memory_order_acquire)) return;
        Seen = FGeneration.load(std::memory_order_acquire);
        // A job of Run waits for every worker, so its state is still there to be read. A job of RunShared may
        // be closed (or followed by others) by now: its job is read only once joined.
        const bool Shared = (FJoin.load(std::memory_order_acquire) & ~JoinCount) != JoinTag(Seen);
        if (Shared && !Join(Seen)) continue;
        const std::function<void(int)>* Job = FJob;
        std::exception_ptr Error;
        try {
            (*Job)(Worker);
        } catch (...) {
            Error = std::current_exception();
        }
        if (Shared)
            Leave(Error);
        else
            Finish(Error);
    }
}

bool TWorkerPool::Join(std::uint64_t Generation) noexcept {
    std::uint64_t State = FJoin.load(std::memory_order_acquire);
    for (;;) {
        if ((State & ~JoinCount) != (JoinTag(Generation) | JoinShared | JoinOpen)) return false;
        if (FJoin.compare_exchange_weak(State, State + 1, std::memory_order_acq_rel,
                                        std::memory_order_acquire))
            return true;
    }
}

void TWorkerPool::Leave(std::exception_ptr Error) {
    if (Error) {
        std::lock_guard Lock(FMutex);
        if (!FError) FError = Error;
    }
    if ((FJoin.fetch_sub(1, std::memory_order_acq_rel) & JoinCount) == 1) {
        std::lock_guard Lock(FMutex);
        if (FWaiting) FDone.notify_all();
    }
}

void TWorkerPool::Publish(const std::function<void(int)>& Job, bool Shared) {
    bool Wake = false;
    {
        std::lock_guard Lock(FMutex);
        FJob = &Job;
        FError = nullptr;
        FRunning.store(FWorkers, std::memory_order_relaxed);
        const std::uint64_t Generation = FGeneration.load(std::memory_order_relaxed) + 1;
        FJoin.store(JoinTag(Generation) | (Shared ? JoinShared | JoinOpen : 0), std::memory_order_relaxed);
        FGeneration.store(Generation, std::memory_order_release);
        Wake = FSleepers > 0;
    }
    // Workers still spinning see the new generation themselves; only sleeping ones need the system call.
    if (Wake) FWake.notify_all();
}

void TWorkerPool::RunShared(const std::function<void(int Worker)>& Job) {
    if (FWorkers == 1) {
        Job(0);
        return;
    }
    Publish(Job, true);
    std::exception_ptr Error;
    try {
        Job(0);
    } catch (...) {
        Error = std::current_exception();
    }
    // No worker joins from here on; those that did are waited for.
    FJoin.fetch_and(~JoinOpen, std::memory_order_acq_rel);
    const auto AllLeft = [&] { return (FJoin.load(std::memory_order_acquire) & JoinCount) == 0; };
    SpinUntilReady(AllLeft);
    std::exception_ptr First;
    {
        std::unique_lock Lock(FMutex);
        FWaiting = true;
        FDone.wait(Lock, AllLeft);
        FWaiting = false;
        First = FError ? FError : Error;
        FJob = nullptr;
    }
    if (First) std::rethrow_exception(First);
}

void TWorkerPool::Run(const std::function<void(int Worker)>& Job) {
    if (FWorkers == 1) {
        Job(0);
        return;
    }
    Publish(Job, false);
    std::exception_ptr Error;
    try {
        Job(0);
    } catch (...) {
        Error = std::current_exception();
    }
    Finish(Error);
    const auto AllReturned = [&] { return FRunning.load(std::memory_order_acquire) == 0; };
    SpinUntilReady(AllReturned);
    std::exception_ptr First;
    {
        std::unique_lock Lock(FMutex);
        FWaiting = true;
        FDone.wait(Lock, AllReturned);
        FWaiting = false;
        First = FError;
        FJob = nullptr;
    }
    if (First) std::rethrow_exception(First);
}

} // namespace solvane
