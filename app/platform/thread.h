#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace solvane {

// A worker thread with cooperative stop and a blocking hand-off of work to the UI thread.
//
// - Create<T>(...) constructs the object and only then starts the system thread, so the body never sees a
//   half-built object. If Terminate() was called before the thread first runs, the body is not entered.
// - Terminate() only sets a flag that the body polls through Terminated(); nothing interrupts the body.
// - Synchronize(Method), called on the worker, queues Method for the UI thread, wakes it and blocks until it
//   has run. An exception thrown by Method is caught on the UI thread and rethrown in the worker. If the
//   wake-up fails, the request is withdrawn from the queue and the wake-up's error raised, unless the UI
//   thread has already taken the request: then Synchronize waits for it and returns as if the wake-up had
//   succeeded. No request outlives its Synchronize call.
// - WaitFor(), called on the UI thread, returns once the thread has ended, running pending hand-offs while it
//   waits (a plain join would deadlock on a worker blocked in Synchronize). It dispatches nothing else.
// - An exception escaping the body is stored (FatalException) instead of being reported.
//
// The pending hand-offs live in one process-wide queue; CheckSynchronize() runs them on the UI thread. The UI
// layer calls it when its event loop goes idle and when the wake-up hook (SetWakeMainThread) fires.
class TThread {
public:
    template <class T, class... TArgs> static std::unique_ptr<T> Create(TArgs&&... Args) {
        std::unique_ptr<T> Thread(new T(std::forward<TArgs>(Args)...));
        Thread->Start();
        return Thread;
    }

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // A thread that is still running is asked to stop and waited for (on the UI thread running hand-offs
    // meanwhile, as WaitFor does). By then the derived object is already destroyed, so a derived class whose
    // body uses its own members stops and waits for the thread in its own destructor, or its owner does
    // before destroying it.
    virtual ~TThread();

    void Terminate() noexcept { FTerminated.store(true, std::memory_order_release); }
    // Waits until the body has returned, running hand-offs meanwhile. UI thread only; always returns 0.
    // Throws std::logic_error when called from inside this thread's own hand-off (that would never end).
    int WaitFor();

    bool Finished() const noexcept { return FFinished.load(std::memory_order_acquire); }
    // What escaped the body, if anything (valid once Finished()).
    std::exception_ptr FatalException() const noexcept { return FFatalException; }

protected:
    TThread() = default;

    virtual void Execute() = 0;

    bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }
    // Runs Method on the UI thread and waits for it. Called on the UI thread itself, it runs Method directly.
    static void Synchronize(const std::function<void()>& Method);

private:
    void Start();
    void Run() noexcept;

    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::exception_ptr FFatalException;
    std::thread FThread;
};

// Runs the hand-offs queued before the call, in queue order, without holding the queue's lock while one runs.
// A hand-off may itself call CheckSynchronize or WaitFor: the requests still queued are served there. Returns
// whether any ran. Does nothing when called off the UI thread.
bool CheckSynchronize();

// How many hand-offs are queued and not yet started.
std::size_t PendingHandoffs();

// Installs the function that wakes the UI thread when a hand-off is queued (called on the worker thread).
void SetWakeMainThread(std::function<void()> Wake);

// Declares the calling thread the UI thread. By default it is the thread that started the program.
void SetMainThread() noexcept;
bool IsMainThread() noexcept;

} // namespace solvane
