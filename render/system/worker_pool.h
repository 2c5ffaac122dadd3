#pragma once

#include <atomic>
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

// Waits until Ready() holds: first by spinning for up to SpinWaitMicroseconds (a window's batch takes a few
// milliseconds, and between its phases the wait is mostly a few microseconds, far less than a thread takes to
// go to sleep and be woken again), then returns false without waiting further (the caller then sleeps). True
// once Ready() holds.
inline constexpr int SpinWaitMicroseconds = 400;
bool SpinUntil(const std::function<bool()>& Ready);
template <class TReady> bool SpinUntilReady(TReady&& Ready) {
    if (Ready()) return true;
    return SpinUntil(std::function<bool()>(std::forward<TReady>(Ready)));
}

// A fixed set of worker threads that run one job at a time, all together. The thread that calls Run takes
// part as worker 0, so a pool of N workers starts N - 1 threads. An idle worker spins for a short while
// (SpinUntil), so that jobs run back to back are handed over without waking threads, and then sleeps on a
// condition variable. Every worker thread starts from the default floating-point environment (extended
// precision, round to nearest with ties to even, exceptions masked), the one the renderer's results are fixed
// in.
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

    // Runs Job(Worker) on the calling thread (as worker 0) and on every other worker that is free to join
    // before the calling thread's Job returns (a worker the system has not scheduled in time does not join
    // at all); returns once all that joined have returned. So Job must claim its work as it goes (from
    // counters shared by all that join) and finish all of it on whichever workers take part: with a machine
    // busy with other programs, no batch then waits for a worker that is not running. Errors as for Run.
    void RunShared(const std::function<void(int Worker)>& Job);

private:
    void WorkerLoop(int Worker);
    void Finish(std::exception_ptr Error);
    // Joins the shared job of generation Generation if it is still open; false when it is not.
    bool Join(std::uint64_t Generation) noexcept;
    void Leave(std::exception_ptr Error);
    // Publishes Job (Shared: a job of RunShared) and wakes the sleeping workers.
    void Publish(const std::function<void(int)>& Job, bool Shared);

    int FWorkers = 1;
    std::mutex FMutex;
    std::condition_variable FWake; // a new job, or the end
    std::condition_variable FDone; // the last worker of a job has returned
    // Written before the job's generation is published, read after it is seen.
    const std::function<void(int)>* FJob = nullptr;
    std::atomic<std::uint64_t> FGeneration{0}; // counts the jobs handed out
    std::atomic<int> FRunning{0};              // workers of the current job that have not returned yet
    std::atomic<bool> FStopping{false};
    // The current job's generation, whether it is RunShared's and still open to join, and how many workers
    // joined it (see worker_pool.cpp).
    std::atomic<std::uint64_t> FJoin{0};
    int FSleepers = 0;         // workers asleep on FWake (under FMutex)
    bool FWaiting = false;     // Run asleep on FDone (under FMutex)
    std::exception_ptr FError; // under FMutex
    std::vector<std::thread> FThreads;
};

} // namespace solvane
