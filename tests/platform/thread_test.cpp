// The worker thread facility on its own (no Qt): start, cooperative stop, the blocking hand-off and a join
// that serves hand-offs. The test thread plays the UI thread and runs CheckSynchronize where an event loop
// would.
#include "allocation_failure.h"
#include "app/platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <thread>

namespace solvane {
namespace {

using namespace std::chrono_literals;

// A thread whose body is a function that receives the thread, so tests can poll and hand off from inside.
class TTestThread final : public TThread {
public:
    using TBody = std::function<void(TTestThread&)>;
    explicit TTestThread(TBody Body, bool StopBeforeStart = false) : FBody(std::move(Body)) {
        if (StopBeforeStart) Terminate();
    }
    bool Stopping() const { return Terminated(); }
    void HandOff(const std::function<void()>& Method) { Synchronize(Method); }
    std::atomic<int> BodyEntered{0};

protected:
    void Execute() override {
        ++BodyEntered;
        FBody(*this);
    }

private:
    TBody FBody;
};

// Spins the "event loop" (hand-offs only) until Condition holds or the time runs out.
bool PumpUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout = 5s) {
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > Deadline) return false;
        CheckSynchronize();
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// Waits, without serving hand-offs, until Condition holds or the time runs out.
bool SleepUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout = 5s) {
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > Deadline) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// Runs Step on this thread (the tests' UI thread). Should it not return within Timeout, the test program ends
// with a message naming What, so a deadlock fails the run instead of hanging it.
void WithinTimeout(const char* What, std::chrono::seconds Timeout, const std::function<void()>& Step) {
    std::mutex Mutex;
    std::condition_variable Returned;
    bool Done = false;
    std::thread Watchdog([&] {
        std::unique_lock Lock(Mutex);
        if (!Returned.wait_for(Lock, Timeout, [&] { return Done; })) {
            std::fprintf(stderr, "%s did not return within %lld s (deadlock)\n", What,
                         static_cast<long long>(Timeout.count()));
            std::_Exit(EXIT_FAILURE);
        }
    });
    struct TRelease {
        std::mutex& Mutex;
        std::condition_variable& Returned;
        bool& Done;
        std::thread& Watchdog;
        ~TRelease() {
            {
                std::lock_guard Lock(Mutex);
                Done = true;
            }
            Returned.notify_all();
            Watchdog.join();
        }
    } Release{Mutex, Returned, Done, Watchdog};
    Step();
}

// The render loop's shape: poll the stop request, do some work, hand off, repeat.
TTestThread::TBody RenderLoop(
    std::atomic<int>& HandoffsRun, std::function<void()> Work = [] {}) {
    return [&HandoffsRun, Work](TTestThread& Self) {
        while (!Self.Stopping()) {
            Work();
            Self.HandOff([&] { ++HandoffsRun; });
        }
    };
}

TEST(Thread, StopWhileBlockedInHandoffRunsThatHandoffAndEnds) {
    std::atomic<int> HandoffsRun{0};
    auto Thread = TThread::Create<TTestThread>(RenderLoop(HandoffsRun));
    // Do not serve the queue: the worker blocks in its first hand-off.
    const auto Deadline = std::chrono::steady_clock::now() + 5s;
    while (PendingHandoffs() == 0 && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(100us);
    ASSERT_EQ(PendingHandoffs(), 1u);
    Thread->Terminate();
    EXPECT_EQ(Thread->WaitFor(), 0);
    EXPECT_TRUE(Thread->Finished());
    EXPECT_EQ(HandoffsRun, 1) << "the pending hand-off runs inside WaitFor, and no further batch starts";
    EXPECT_EQ(PendingHandoffs(), 0u);
}

TEST(Thread, StopDuringABatchReturnsAfterThatBatchAndItsHandoff) {
    std::atomic<bool> BatchStarted{false}, MayFinishBatch{false}, BatchFinished{false};
    std::atomic<int> HandoffsRun{0};
    auto Thread = TThread::Create<TTestThread>([&](TTestThread& Self) {
        while (!Self.Stopping()) {
            BatchStarted = true;
            // Bounded, so that a release that never comes fails the test instead of hanging it.
            const auto GiveUp = std::chrono::steady_clock::now() + 10s;
            while (!MayFinishBatch && std::chrono::steady_clock::now() < GiveUp)
                std::this_thread::sleep_for(100us);
            BatchFinished = true;
            Self.HandOff([&] { ++HandoffsRun; });
        }
    });
    ASSERT_TRUE(PumpUntil([&] { return BatchStarted.load(); }));
    Thread->Terminate();
    // The batch is released by a hand-off of a second thread. Hand-offs run only on this thread, and from
    // here on only inside WaitFor, so the batch is certain to end while WaitFor is already waiting for it.
    bool BatchRunningAtRelease = false;
    auto Releaser = TThread::Create<TTestThread>([&](TTestThread& Self) {
        Self.HandOff([&] {
            BatchRunningAtRelease = !BatchFinished;
            MayFinishBatch = true;
        });
    });
    Thread->WaitFor();
    EXPECT_TRUE(BatchRunningAtRelease) << "the batch ended before WaitFor began";
    EXPECT_TRUE(BatchFinished);
    EXPECT_EQ(HandoffsRun, 1);
    Releaser->WaitFor();
}

TEST(Thread, StopRequestedBeforeTheFirstRunNeverEntersTheBody) {
    std::atomic<int> HandoffsRun{0};
    auto Thread = TThread::Create<TTestThread>(RenderLoop(HandoffsRun), /*StopBeforeStart=*/true);
    Thread->WaitFor();
    EXPECT_EQ(Thread->BodyEntered, 0);
    EXPECT_EQ(HandoffsRun, 0);
    EXPECT_EQ(Thread->FatalException(), nullptr);
}

TEST(Thread, ErrorsAreStoredNotRaisedAndTheNextThreadRuns) {
    struct Case {
        const char* Name;
        std::function<void(TTestThread&)> Body;
    };
    const Case Cases[] = {
        {"raised in the body", [](TTestThread&) { throw std::runtime_error("body failed"); }},
        {"raised by the hand-off on the UI thread",
         [](TTestThread& Self) { Self.HandOff([] { throw std::runtime_error("hand-off failed"); }); }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Failing = TThread::Create<TTestThread>(C.Body);
        ASSERT_TRUE(PumpUntil([&] { return Failing->Finished(); }));
        EXPECT_NO_THROW(Failing->WaitFor());
        ASSERT_NE(Failing->FatalException(), nullptr);
        EXPECT_THROW(std::rethrow_exception(Failing->FatalException()), std::runtime_error);
        Failing.reset();

        std::atomic<int> HandoffsRun{0};
        auto Next = TThread::Create<TTestThread>(RenderLoop(HandoffsRun));
        EXPECT_TRUE(PumpUntil([&] { return HandoffsRun >= 3; }));
        Next->Terminate();
        Next->WaitFor();
        EXPECT_EQ(Next->FatalException(), nullptr);
    }
}

TEST(Thread, WaitingFromInsideTheThreadsOwnHandoffIsRefused) {
    std::atomic<int> HandoffsRun{0};
    std::unique_ptr<TTestThread> Thread;
    bool Refused = false;
    Thread = TThread::Create<TTestThread>([&](TTestThread& Self) {
        Self.HandOff([&] {
            try {
                Thread->WaitFor();
            } catch (const std::logic_error&) {
                Refused = true;
            }
            ++HandoffsRun;
        });
    });
    ASSERT_TRUE(PumpUntil([&] { return HandoffsRun == 1; }));
    Thread->WaitFor();
    EXPECT_TRUE(Refused);
}

// A body that may go on running while the thread object is destroyed: it touches its own members only before
// it reports its start, and afterwards only the base's stop request and flags that outlive the object. It
// polls the stop request, or hands off again and again without the UI thread serving the queue.
class TUntilStopped final : public TThread {
public:
    TUntilStopped(std::atomic<bool>& Started, std::atomic<bool>& Ended, bool HandOffs)
        : FStarted(Started), FEnded(Ended), FHandOffs(HandOffs) {}

protected:
    void Execute() override {
        std::atomic<bool>& Ended = FEnded;
        const bool HandOffs = FHandOffs;
        FStarted = true;
        while (!Terminated()) {
            if (HandOffs)
                Synchronize([] {});
            else
                std::this_thread::sleep_for(100us);
        }
        Ended = true;
    }

private:
    std::atomic<bool>& FStarted;
    std::atomic<bool>& FEnded;
    bool FHandOffs;
};

TEST(Thread, DestroyingARunningThreadStopsAndJoinsIt) {
    for (const bool HandOffs : {false, true}) {
        SCOPED_TRACE(HandOffs ? "blocked in a hand-off" : "polling the stop request");
        std::atomic<bool> Started{false}, Ended{false};
        auto Thread = TThread::Create<TUntilStopped>(Started, Ended, HandOffs);
        ASSERT_TRUE(SleepUntil([&] { return Started.load(); }));
        if (HandOffs) {
            ASSERT_TRUE(SleepUntil([] { return PendingHandoffs() == 1; }));
        }
        WithinTimeout("destroying a running thread", 30s, [&] { Thread.reset(); });
        EXPECT_TRUE(Ended);
        EXPECT_EQ(PendingHandoffs(), 0u);
    }
}

// One hand-off stops a second thread and waits for it, while the second thread's own hand-off is already
// queued behind the first one: the wait must run that hand-off, or neither thread ever ends.
TEST(Thread, HandoffWaitingForAThreadWhoseHandoffIsQueuedBehindItEnds) {
    std::unique_ptr<TTestThread> Second;
    std::atomic<int> SecondHandoffs{0};
    bool Waited = false;
    auto First = TThread::Create<TTestThread>([&](TTestThread& Self) {
        Self.HandOff([&] {
            Second->Terminate();
            Second->WaitFor();
            Waited = true;
        });
    });
    ASSERT_TRUE(SleepUntil([] { return PendingHandoffs() == 1; }));
    Second =
        TThread::Create<TTestThread>([&](TTestThread& Self) { Self.HandOff([&] { ++SecondHandoffs; }); });
    ASSERT_TRUE(SleepUntil([] { return PendingHandoffs() == 2; }));

    WithinTimeout("a hand-off waiting for a thread whose hand-off is queued", 30s, [&] { First->WaitFor(); });
    EXPECT_TRUE(Waited);
    EXPECT_EQ(SecondHandoffs, 1);
    EXPECT_TRUE(Second->Finished());
    EXPECT_EQ(PendingHandoffs(), 0u);
}

// A hand-off queued while CheckSynchronize runs waits for the next call, so workers that hand off again at
// once cannot keep the UI thread from its other events.
TEST(Thread, CheckSynchronizeRunsOnlyTheHandoffsQueuedBeforeIt) {
    std::unique_ptr<TTestThread> Second;
    std::atomic<int> SecondHandoffs{0};
    auto First = TThread::Create<TTestThread>([&](TTestThread& Self) {
        Self.HandOff([&] {
            Second = TThread::Create<TTestThread>(
                [&](TTestThread& Self2) { Self2.HandOff([&] { ++SecondHandoffs; }); });
            ASSERT_TRUE(SleepUntil([] { return PendingHandoffs() == 1; }));
        });
    });
    ASSERT_TRUE(SleepUntil([] { return PendingHandoffs() == 1; }));
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_EQ(SecondHandoffs, 0);
    EXPECT_EQ(PendingHandoffs(), 1u);
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_EQ(SecondHandoffs, 1);
    First->WaitFor();
    Second->WaitFor();
}

// The wake-up of the UI thread allocates (the window posts an event), and the allocation can fail. The
// request lives in the worker's stack frame, which the error leaves: it must leave the queue with it, or a
// later CheckSynchronize runs a request whose method and owner are gone. The next hand-off works as usual.
TEST(Thread, HandoffWhoseWakeUpFailsLeavesTheQueue) {
    constexpr std::size_t WakeBytes = 1 << 20;
    static std::atomic<char*> Posted{nullptr};
    SetWakeMainThread([] {
        char* Event = new char[WakeBytes]; // what posting a wake-up costs, made large enough to refuse
        Posted.store(Event);
        delete[] Event;
    });
    std::atomic<int> HandoffsRun{0};
    std::atomic<bool> RefusedInWorker{false};
    {
        test::TFailLargeAllocations Failing(WakeBytes);
        auto Thread = TThread::Create<TTestThread>([&](TTestThread& Self) {
            try {
                Self.HandOff([&] { ++HandoffsRun; });
            } catch (const std::bad_alloc&) {
                RefusedInWorker = true;
            }
        });
        // Not WaitFor: it would run whatever is queued, and the worker's frame is gone once it has ended.
        ASSERT_TRUE(SleepUntil([&] { return Thread->Finished(); }));
        EXPECT_TRUE(RefusedInWorker) << "the failed wake-up reaches the worker as its error";
        ASSERT_EQ(PendingHandoffs(), 0u) << "the failed request stayed queued, pointing into a dead frame";
        EXPECT_FALSE(CheckSynchronize());
        EXPECT_EQ(HandoffsRun, 0);
        Thread->WaitFor();
    }

    auto Next =
        TThread::Create<TTestThread>([&](TTestThread& Self) { Self.HandOff([&] { ++HandoffsRun; }); });
    EXPECT_TRUE(PumpUntil([&] { return Next->Finished(); }));
    Next->WaitFor();
    SetWakeMainThread(nullptr);
    EXPECT_EQ(HandoffsRun, 1);
    EXPECT_EQ(PendingHandoffs(), 0u);
}

// The UI thread may take a request before its wake-up has even been posted (it also looks when its loop goes
// idle). If the wake-up then fails, the request is no longer queued but still running: the worker must wait
// for it as for any hand-off, since the UI thread reports back into the worker's frame, and the hand-off has
// happened, so the worker carries on.
TEST(Thread, WakeUpFailingAfterTheUiThreadTookTheRequestWaitsForIt) {
    std::atomic<bool> MethodStarted{false};
    std::atomic<int> HandoffsRun{0};
    SetWakeMainThread([&] {
        SleepUntil([&] { return MethodStarted.load(); });
        throw std::bad_alloc();
    });
    bool Returned = false;
    auto Thread = TThread::Create<TTestThread>([&](TTestThread& Self) {
        Self.HandOff([&] {
            MethodStarted = true;
            std::this_thread::sleep_for(50ms); // still running when the wake-up fails
            ++HandoffsRun;
        });
        Returned = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return Thread->Finished(); }));
    Thread->WaitFor();
    SetWakeMainThread(nullptr);
    EXPECT_TRUE(Returned) << "the hand-off raised the wake-up's error although it had run";
    EXPECT_EQ(Thread->FatalException(), nullptr);
    EXPECT_EQ(HandoffsRun, 1);
    EXPECT_EQ(PendingHandoffs(), 0u);
}

TEST(Thread, HandoffOnTheUiThreadRunsDirectly) {
    bool Ran = false;
    TTestThread Unstarted([](TTestThread&) {});
    Unstarted.HandOff([&] { Ran = true; });
    EXPECT_TRUE(Ran);
    EXPECT_EQ(PendingHandoffs(), 0u);
}

TEST(Thread, WorkerStartsWithTheDefaultFloatingPointEnvironment) {
    // New threads inherit the creator's environment; the worker resets it.
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    int Rounding = -1;
    long double Sum = 0;
    auto Thread = TThread::Create<TTestThread>([&](TTestThread&) {
        Rounding = std::fegetround();
        volatile long double One = 1;
        Sum =
            One +
            0x1p-64L; // exactly half an ulp of 1 in extended precision: to nearest, the tie goes to even (1)
    });
    Thread->WaitFor();
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(Rounding, FE_TONEAREST);
    EXPECT_EQ(Sum, 1.0L);
}

// Thousands of restarts at random moments, the way window drags and limit changes produce them. Every
// hand-off a worker asks for must run exactly once, and no stop may hang.
TEST(Thread, RandomTimingStopRestartCyclesRunEveryHandoffOnce) {
    std::mt19937 Random(20261215);
    std::uniform_int_distribution<int> WorkMicros(0, 200), WaitMicros(0, 400);
    long long Requested = 0, Run = 0;
    const int Cycles = 2000;
    for (int Cycle = 0; Cycle < Cycles; ++Cycle) {
        std::atomic<long long> CycleRequested{0}, CycleRun{0};
        const auto Work = std::chrono::microseconds(WorkMicros(Random));
        auto Thread = TThread::Create<TTestThread>([&, Work](TTestThread& Self) {
            while (!Self.Stopping()) {
                const auto Until = std::chrono::steady_clock::now() + Work;
                while (std::chrono::steady_clock::now() < Until) {
                }
                ++CycleRequested;
                Self.HandOff([&] { ++CycleRun; });
            }
        });
        // Serve hand-offs for a while, like an event loop, then stop at an arbitrary point. Every fourth
        // cycle first waits for a hand-off, so stops after hand-offs are covered however slow the machine is;
        // the others may stop before the worker has even started.
        if (Cycle % 4 == 0) {
            ASSERT_TRUE(PumpUntil([&] { return CycleRun > 0; }));
        }
        const auto Until = std::chrono::steady_clock::now() + std::chrono::microseconds(WaitMicros(Random));
        while (std::chrono::steady_clock::now() < Until)
            CheckSynchronize();
        Thread->Terminate();
        Thread->WaitFor();
        Thread.reset();
        ASSERT_EQ(CycleRun.load(), CycleRequested.load()) << "cycle " << Cycle;
        Requested += CycleRequested;
        Run += CycleRun;
    }
    EXPECT_EQ(Run, Requested);
    EXPECT_GE(Run, Cycles / 4);
    EXPECT_EQ(PendingHandoffs(), 0u);
}

} // namespace
} // namespace solvane
