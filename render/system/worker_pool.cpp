#include "render/system/worker_pool.h"

#include <cfenv>

namespace solvane {

int HardwareThreads() noexcept {
    const unsigned Count = std::thread::hardware_concurrency();
    return Count == 0 ? 1 : static_cast<int>(Count);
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
            FStopping = true;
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
        FStopping = true;
    }
    FWake.notify_all();
    for (std::thread& Thread : FThreads)
        Thread.join();
}

void TWorkerPool::Finish(std::exception_ptr Error) {
    std::lock_guard Lock(FMutex);
    if (Error && !FError) FError = Error;
    if (--FRunning == 0) FDone.notify_all();
}

void TWorkerPool::WorkerLoop(int Worker) {
    std::fesetenv(FE_DFL_ENV);
    std::uint64_t Seen = 0;
    for (;;) {
        const std::function<void(int)>* Job;
        {
            std::unique_lock Lock(FMutex);
            FWake.wait(Lock, [&] { return FStopping || FGeneration != Seen; });
            if (FStopping) return;
            Seen = FGeneration;
            Job = FJob;
        }
        std::exception_ptr Error;
        try {
            (*Job)(Worker);
        } catch (...) {
            Error = std::current_exception();
        }
        Finish(Error);
    }
}

void TWorkerPool::Run(const std::function<void(int Worker)>& Job) {
    if (FWorkers == 1) {
        Job(0);
        return;
    }
    {
        std::lock_guard Lock(FMutex);
        FJob = &Job;
        FError = nullptr;
        FRunning = FWorkers;
        ++FGeneration;
    }
    FWake.notify_all();
    std::exception_ptr Error;
    try {
        Job(0);
    } catch (...) {
        Error = std::current_exception();
    }
    Finish(Error);
    std::exception_ptr First;
    {
        std::unique_lock Lock(FMutex);
        FDone.wait(Lock, [&] { return FRunning == 0; });
        First = FError;
        FJob = nullptr;
    }
    if (First) std::rethrow_exception(First);
}

} // namespace solvane
