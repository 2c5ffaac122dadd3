#include "render/system/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <ctime>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace solvane {
namespace {

class WorkerPoolSizes : public ::testing::TestWithParam<int> {};

// Every job runs once on each worker, each with its own index, worker 0 on the calling thread; and the next
// job again on all of them.
TEST_P(WorkerPoolSizes, RunsTheJobOnceOnEveryWorker) {
    const int Workers = GetParam();
    TWorkerPool Pool(Workers);
    ASSERT_EQ(Pool.Workers(), Workers);
    for (int Round = 0; Round < 3; ++Round) {
        std::mutex Mutex;
        std::multiset<int> Seen;
        std::set<std::thread::id> Threads;
        std::thread::id Worker0;
        Pool.Run([&](int Worker) {
            std::lock_guard Lock(Mutex);
            Seen.insert(Worker);
            Threads.insert(std::this_thread::get_id());
            if (Worker == 0) Worker0 = std::this_thread::get_id();
        });
        ASSERT_EQ(int(Seen.size()), Workers);
        for (int Worker = 0; Worker < Workers; ++Worker)
            EXPECT_EQ(Seen.count(Worker), 1u) << "worker " << Worker;
        EXPECT_EQ(int(Threads.size()), Workers);
        EXPECT_EQ(Worker0, std::this_thread::get_id());
    }
}

// An error in any worker comes out of Run once all have returned, and the pool goes on working.
TEST_P(WorkerPoolSizes, RethrowsAWorkersErrorAndStaysUsable) {
    const int Workers = GetParam();
    TWorkerPool Pool(Workers);
    std::atomic<int> Returned{0};
    EXPECT_THROW(Pool.Run([&](int Worker) {
        if (Worker == Workers - 1) throw std::runtime_error("worker failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Returned.fetch_add(1);
    }),
                 std::runtime_error);
    EXPECT_EQ(Returned.load(), Workers - 1) << "Run returned before every worker had finished";
    std::atomic<int> Ran{0};
    Pool.Run([&](int) { Ran.fetch_add(1); });
    EXPECT_EQ(Ran.load(), Workers);
}

// A shared job's work, claimed from a counter, is all done once, on the calling thread as worker 0 and on
// whichever other workers joined, each with its own index; no worker is still in the job when RunShared
// returns. Shared jobs and jobs for every worker alternate, back to back (workers still spinning from one
// job see the next, late ones skip a shared job that is over), and every job of Run still runs on every
// worker.
TEST_P(WorkerPoolSizes, SharedJobsDoAllTheirWorkAmongTheWorkersThatJoin) {
    const int Workers = GetParam();
    TWorkerPool Pool(Workers);
    constexpr int Items = 500;
    for (int Round = 0; Round < 200; ++Round) {
        std::vector<std::atomic<int>> Done(Items);
        std::atomic<int> Next{0}, Inside{0};
        std::mutex Mutex;
        std::multiset<int> Joined;
        std::thread::id Worker0;
        Pool.RunShared([&](int Worker) {
            Inside.fetch_add(1);
            {
                std::lock_guard Lock(Mutex);
                Joined.insert(Worker);
                if (Worker == 0) Worker0 = std::this_thread::get_id();
            }
            for (int Item = Next.fetch_add(1); Item < Items; Item = Next.fetch_add(1))
                Done[std::size_t(Item)].fetch_add(1);
            Inside.fetch_sub(1);
        });
        EXPECT_EQ(Inside.load(), 0);
        for (int Item = 0; Item < Items; ++Item)
            ASSERT_EQ(Done[std::size_t(Item)].load(), 1) << "item " << Item << ", round " << Round;
        ASSERT_EQ(Joined.count(0), 1u);
        EXPECT_EQ(Worker0, std::this_thread::get_id());
        for (int Worker = 1; Worker < Workers; ++Worker)
            ASSERT_LE(Joined.count(Worker), 1u) << "worker " << Worker;
        if (Round % 2 == 0) {
            std::atomic<int> Ran{0};
            Pool.Run([&](int) { Ran.fetch_add(1); });
            ASSERT_EQ(Ran.load(), Workers) << "round " << Round;
        }
    }
}

// An error of any worker in a shared job comes out of RunShared once every worker that joined has returned,
// and the pool goes on working.
TEST_P(WorkerPoolSizes, SharedJobRethrowsAnErrorAndStaysUsable) {
    const int Workers = GetParam();
    TWorkerPool Pool(Workers);
    std::atomic<int> Inside{0};
    EXPECT_THROW(Pool.RunShared([&](int Worker) {
        Inside.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Inside.fetch_sub(1);
        if (Worker == 0) throw std::runtime_error("worker failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(Inside.load(), 0) << "RunShared returned before every worker that joined had finished";
    std::atomic<int> Ran{0};
    Pool.Run([&](int) { Ran.fetch_add(1); });
    EXPECT_EQ(Ran.load(), Workers);
}

INSTANTIATE_TEST_SUITE_P(Pool, WorkerPoolSizes, ::testing::Values(1, 2, 3, 8),
                         [](const ::testing::TestParamInfo<int>& Info) {
                             return std::to_string(Info.param) + "Workers";
                         });

TEST(WorkerPool, DefaultsToOneWorkerPerHardwareThread) {
    TWorkerPool Pool;
    EXPECT_EQ(Pool.Workers(), HardwareThreads());
    EXPECT_GE(HardwareThreads(), 1);
}

// The x87 control word: rounding in bits 10-11 (00 = to nearest), precision in bits 8-9 (11 = 64-bit
// mantissa).
std::uint16_t X87ControlWord() {
    std::uint16_t Word;
    asm volatile("fnstcw %0" : "=m"(Word));
    return Word;
}

// Workers compute in the renderer's floating-point environment whatever the thread that made the pool has set
// for itself.
TEST(WorkerPool, WorkersStartInTheDefaultFloatingPointEnvironment) {
    std::fenv_t Saved;
    std::fegetenv(&Saved);
    // Round upwards, and the x87 unit at double precision.
    std::fesetround(FE_UPWARD);
    std::uint16_t Word = X87ControlWord();
    Word = static_cast<std::uint16_t>((Word & ~0x0300u) | 0x0200u);
    asm volatile("fldcw %0" : : "m"(Word));

    std::vector<std::uint16_t> Words(4);
    std::vector<int> Rounding(4);
    {
        TWorkerPool Pool(4);
        Pool.Run([&](int Worker) {
            Words[std::size_t(Worker)] = X87ControlWord();
            Rounding[std::size_t(Worker)] = std::fegetround();
        });
    }
    std::fesetenv(&Saved);
    for (int Worker = 1; Worker < 4; ++Worker) {
        SCOPED_TRACE(testing::Message() << "worker " << Worker);
        EXPECT_EQ(Words[std::size_t(Worker)] & 0x0F00u, 0x0300u)
            << "x87 control word " << std::hex << Words[std::size_t(Worker)];
        EXPECT_EQ(Rounding[std::size_t(Worker)], FE_TONEAREST);
    }
}

double ProcessCpuSeconds() {
    timespec Time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Time);
    return double(Time.tv_sec) + double(Time.tv_nsec) * 1e-9;
}

// Idle workers sleep after a short spin: a pool of eight that has run a job and then waits uses next to no
// processor time.
TEST(WorkerPool, IdleWorkersDoNotSpin) {
    TWorkerPool Pool(8);
    Pool.Run([](int) {});
    const double Before = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double Used = ProcessCpuSeconds() - Before;
    // A single spinning worker would use the whole 0.3 s.
    EXPECT_LT(Used, 0.05) << "the idle pool used " << Used << " s of processor time in 0.3 s";
}

} // namespace
} // namespace solvane
