#include "thread.h"

#include <algorithm>
#include <cfenv>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace solvane {

namespace {

struct TSyncRequest {
    const std::function<void()>* Method;
    const TThread* Owner;
    std::uint64_t Ticket; // queue order: 1 for the first request of the process, then counting up
    std::exception_ptr Error;
    bool Done = false;
};

// The process-wide hand-off queue. One mutex and one condition variable serve the queue, the completion of
// requests and the end of threads, so WaitFor can sleep until either a hand-off arrives or its thread ends.
struct TSyncQueue {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<TSyncRequest*> Pending;
    std::uint64_t NextTicket = 1;
    std::function<void()> Wake;
    const TThread* RunningOwner = nullptr; // whose hand-off the UI thread is running (UI thread only)
};

TSyncQueue& Queue() {
    static TSyncQueue Instance;
    return Instance;
}

std::thread::id& MainThreadId() {
    static std::thread::id Id = std::this_thread::get_id();
    return Id;
}

// Takes the main thread's id during static initialisation, before any worker exists.
const bool MainThreadRecorded = (MainThreadId(), true);

thread_local const TThread* CurrentThread = nullptr;

} // namespace

void SetMainThread() noexcept {
    MainThreadId() = std::this_thread::get_id();
}
bool IsMainThread() noexcept {
    return std::this_thread::get_id() == MainThreadId();
}

void SetWakeMainThread(std::function<void()> Wake) {
    std::lock_guard Lock(Queue().Mutex);
    Queue().Wake = std::move(Wake);
}

std::size_t PendingHandoffs() {
    std::lock_guard Lock(Queue().Mutex);
    return Queue().Pending.size();
}

bool CheckSynchronize() {
    if (!IsMainThread()) return false;
    TSyncQueue& Q = Queue();
    // Requests are taken from the shared queue one at a time, so a hand-off that waits for another thread
    // (WaitFor) still finds that thread's request there and can run it. Only the requests queued before this
    // call run, so workers that hand off again at once cannot keep the UI thread here forever.
    std::uint64_t Last;
    {
        std::lock_guard Lock(Q.Mutex);
        Last = Q.NextTicket - 1;
    }
    bool Ran = false;
    for (;;) {
        TSyncRequest* Request;
        {
            std::lock_guard Lock(Q.Mutex);
            if (Q.Pending.empty() || Q.Pending.front()->Ticket > Last) break;
            Request = Q.Pending.front();
            Q.Pending.pop_front();
        }
        const TThread* Outer = Q.RunningOwner;
        Q.RunningOwner = Request->Owner;
        try {
            (*Request->Method)();
        } catch (...) {
            Request->Error = std::current_exception();
        }
        Q.RunningOwner = Outer;
        {
            std::lock_guard Lock(Q.Mutex);
            Request->Done = true;
        }
        Q.Changed.notify_all();
        Ran = true;
    }
    return Ran;
}

TThread::~TThread() {
    if (!FThread.joinable()) return;
    if (!Finished()) {
        Terminate();
        WaitFor(); // joins the thread
    }
    if (FThread.joinable()) FThread.join();
}

void TThread::Start() {
    FThread = std::thread([this] { Run(); });
}

void TThread::Run() noexcept {
    // Every worker starts from the default floating-point environment: extended precision, round to nearest
    // (ties to even), exceptions masked.
    std::fesetenv(FE_DFL_ENV);
    CurrentThread = this;
    if (!Terminated()) {
        try {
            Execute();
        } catch (...) {
            FFatalException = std::current_exception();
        }
    }
    {
        std::lock_guard Lock(Queue().Mutex);
        FFinished.store(true, std::memory_order_release);
    }
    Queue().Changed.notify_all();
}

int TThread::WaitFor() {
    TSyncQueue& Q = Queue();
    if (IsMainThread() && Q.RunningOwner == this)
        throw std::logic_error("a thread cannot be waited for from inside its own hand-off");
    for (;;) {
        CheckSynchronize();
        std::unique_lock Lock(Q.Mutex);
        Q.Changed.wait(Lock, [&] { return Finished() || !Q.Pending.empty(); });
        if (Finished()) break;
    }
    if (FThread.joinable()) FThread.join();
    return 0;
}

void TThread::Synchronize(const std::function<void()>& Method) {
    if (IsMainThread()) {
        Method();
        return;
    }
    TSyncQueue& Q = Queue();
    TSyncRequest Request{&Method, CurrentThread, 0, nullptr};
    std::function<void()> Wake;
    {
        std::lock_guard Lock(Q.Mutex);
        // Everything that can fail comes before the request is queued, except the wake-up itself.
        Wake = Q.Wake;
        Request.Ticket = Q.NextTicket++;
        Q.Pending.push_back(&Request);
    }
    Q.Changed.notify_all();
    try {
        if (Wake) Wake();
    } catch (...) {
        // The request lives in this frame, which the error is about to leave, so it must not stay queued. The
        // UI thread may have taken it already (it also looks when idle, or inside WaitFor); then it runs, or
        // has run, and reports into this frame: wait for it below as for any hand-off, which has happened.
        std::lock_guard Lock(Q.Mutex);
        const auto Queued = std::find(Q.Pending.begin(), Q.Pending.end(), &Request);
        if (Queued != Q.Pending.end()) {
            Q.Pending.erase(Queued);
            throw;
        }
    }
    {
        std::unique_lock Lock(Q.Mutex);
        Q.Changed.wait(Lock, [&] { return Request.Done; });
    }
    if (Request.Error) std::rethrow_exception(Request.Error);
}

} // namespace solvane
