#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace solvane {

// The number of hardware threads, at least 1.
int HardwareThreads() noexcept;

// A fixed set of worker threads that run one job at a time, all together. The thread that calls Run takes
// part as worker 0, so a pool of N workers starts N - 1 threads. Idle workers sleep on a condition variable;
// none spins. Every worker thread starts from the default floating-point environment (extended precision,
// round to nearest with ties to even, exceptions masked), the one the renderer's results are fixed in.
//
// Run may be called from one thread at a time; the pool is otherwise not shared.
class TWorkerPool {
public:
    // Workers < 1 means one worker per hardware thread.
    explicit TWorkerPool(int Workers = 0);
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;
    // Stops and joins every thread.
    ~TWorkerPool();

    int Workers() const noexcept { return FWorkers; }

    // Runs Job(Worker) once on every worker, Worker = 0 .. Workers() - 1, worker 0 on the calling thread, and
    // returns once all of them have returned. If any of them throws, the first exception is rethrown here,
    // after all have returned.
    void Run(const std::function<void(int Worker)>& Job);

private:
    void WorkerLoop(int Worker);
    void Finish(std::exception_ptr Error);

    int FWorkers = 1;
    std::mutex FMutex;
    std::condition_variable FWake; // a new job, or the end
    std::condition_variable FDone; // the last worker of a job has returned
    const std::function<void(int)>* FJob = nullptr;
    std::uint64_t FGeneration = 0; // counts the jobs handed out
    int FRunning = 0;              // workers of the current job that have not returned yet
    bool FStopping = false;
    std::exception_ptr FError;
    std::vector<std::thread> FThreads;
};

} // namespace solvane
