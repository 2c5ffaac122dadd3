// The window's rendering threads: the render thread's steps per batch, a count map that cannot be allocated
// on resize, and a render thread that ends by an error.
#include "allocation_failure.h"
#include "app/driver_thread.h"
#include "app/main_window.h"
#include "app/platform/image_view.h"
#include "app/platform/sync_dispatcher.h"
#include "qt_helpers.h"

#include <QAction>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace solvane {
namespace {

constexpr int WaitMs = 20000;

// A seeded generator whose draws can be made to fail.
class TFailingRandom final : public TRandomSource {
public:
    explicit TFailingRandom(std::uint64_t Seed) : FRandom(Seed) {}
    std::atomic<bool> Failing{false};

    long double NextFloat() override {
        Check();
        return FRandom.NextFloat();
    }
    std::uint32_t NextBelow(std::uint32_t N) override {
        Check();
        return FRandom.NextBelow(N);
    }

private:
    void Check() const {
        if (Failing.load()) throw std::runtime_error("the random source failed");
    }
    TRandom32 FRandom;
};

// Accepts every error box that opens while it lives, and keeps their texts.
class TErrorBoxes {
public:
    TErrorBoxes() {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (Box && Box->isVisible()) {
                Texts << Box->text();
                Box->accept();
            }
        });
        FTimer.start(10);
    }
    QStringList Texts;

private:
    QTimer FTimer;
};

class RenderFailure : public ::testing::Test {
protected:
    TFailingRandom Random{4711};
    std::unique_ptr<TFmSolvane> Window = std::make_unique<TFmSolvane>(Random);

    void ShowAndWaitForPictures(int Count) {
        QSignalSpy Pictures(Window.get(), &TFmSolvane::BitmapUpdated);
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Pictures.count() >= Count; }, WaitMs));
    }
    void ResizeViewTo(int Width, int Height) {
        Window->resize(Width, Height + Window->menuBar()->height());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Window->View().size() == QSize(Width, Height); }, WaitMs));
    }
};

// The render thread's error is shown once, after the thread has ended; the picture stays, and the next resize
// renders again.
TEST_F(RenderFailure, RenderThreadErrorIsShownOnceAndTheNextRestartRenders) {
    ShowAndWaitForPictures(1);
    TErrorBoxes Boxes;
    Random.Failing = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Boxes.Texts.isEmpty(); }, WaitMs)) << "the error was not shown";
    EXPECT_EQ(Boxes.Texts.front(), "the random source failed.");
    EXPECT_EQ(Window->Driver(), nullptr) << "the ended render thread is released";
    QTest::qWait(300);
    EXPECT_EQ(Boxes.Texts.size(), 1) << "the error is shown once";

    Random.Failing = false;
    QSignalSpy Pictures(Window.get(), &TFmSolvane::BitmapUpdated);
    ResizeViewTo(150, 120);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Pictures.count() >= 2; }, WaitMs));
    EXPECT_EQ(Boxes.Texts.size(), 1);
}

// A resize whose memory cannot be had reports the error and leaves the pictures (the one shown and the one
// the render thread prepares) and the map of one size, all empty; a limit choice then restarts with a thread
// that keeps running (it would die on a picture in preparation that does not fit the map), and the next
// resize renders normally. Either the count map fails, or already the pictures.
TEST_F(RenderFailure, FailedAllocationOnResizeLeavesPicturesAndMapConsistent) {
    ShowAndWaitForPictures(1);
    struct Row {
        const char* What;
        std::size_t FailFrom;
    };
    // A 400 x 300 view: pictures of 480 000 bytes each, a count map of 1 440 000.
    for (const Row& R : {Row{"the count map fails", 1'000'000}, Row{"the pictures fail", 400'000}}) {
        SCOPED_TRACE(R.What);
        TErrorBoxes Boxes;
        {
            test::TFailLargeAllocations Failing(R.FailFrom);
            ResizeViewTo(400, 300);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Boxes.Texts.isEmpty(); }, WaitMs));
        EXPECT_EQ(Boxes.Texts.front(), "Nicht genügend Arbeitsspeicher.");
        EXPECT_TRUE(Window->View().Bitmap().Empty());
        EXPECT_EQ(Window->View().Bitmap().Width() * Window->View().Bitmap().Height(), 0);
        EXPECT_EQ(Window->CountMap().Width(), 0);
        EXPECT_EQ(Window->CountMap().Height(), 0);

        QSignalSpy Pictures(Window.get(), &TFmSolvane::BitmapUpdated);
        Window->LimitItem(2000)->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Pictures.count() >= 3; }, WaitMs));
        ASSERT_NE(Window->Driver(), nullptr);
        EXPECT_FALSE(Window->Driver()->Finished()) << "the restarted render thread died";

        ResizeViewTo(300, 200);
        QSignalSpy Later(Window.get(), &TFmSolvane::BitmapUpdated);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Later.count() >= 2; }, WaitMs));
        EXPECT_EQ(Window->CountMap().Width(), 200);
        EXPECT_EQ(Window->CountMap().Height(), 300);
        EXPECT_EQ(Window->View().Bitmap().Width(), 300);
        EXPECT_EQ(Boxes.Texts.size(), 1);
    }
}

// Records on which thread each step of the render loop runs, and whether the UI thread is free while a
// picture is prepared: preparing waits until the UI thread has delivered an event sent to it meanwhile.
class TRecordingWork final : public TDriverThread::TWork {
public:
    std::vector<std::string> Steps; // in the order run; the hand-off orders the two threads' entries
    std::atomic<int> Pictures{0};
    std::atomic<int> Delivered{0};

    void ComputeBatch() override { Steps.push_back(IsMainThread() ? "batch on the UI thread" : "batch"); }
    void PreparePicture() override {
        Steps.push_back(IsMainThread() ? "prepare on the UI thread" : "prepare");
        if (PendingHandoffs() != 0) Steps.push_back("a hand-off is pending while preparing");
        const int Before = Delivered;
        QMetaObject::invokeMethod(
            &FOnUiThread, [this] { ++Delivered; }, Qt::QueuedConnection);
        const auto GiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Delivered == Before && std::chrono::steady_clock::now() < GiveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (Delivered == Before) Steps.push_back("the UI thread was held while preparing");
    }
    void UpdateBitmap() override {
        Steps.push_back(IsMainThread() ? "show" : "show off the UI thread");
        // Asked here, the stop is seen before another batch begins (WaitFor would deliver no event to a
        // preparation still waiting for one).
        if (++Pictures == 3) Driver->Terminate();
    }
    TDriverThread* Driver = nullptr; // set on the UI thread before it serves the first hand-off
    void RenderFailed(const TDriverThread&, std::exception_ptr) noexcept override {
        Steps.push_back("failed");
    }

private:
    QObject FOnUiThread;
};

// Each batch's picture is prepared on the render thread, outside the hand-off, while the UI thread goes on
// with its events; only then is the hand-off asked for, and the UI thread's part is to show the picture.
TEST(DriverThread, PreparesEachPictureOffTheUiThreadBeforeHandingItOver) {
    TSyncDispatcher::Install();
    TRecordingWork Work;
    auto Driver = TThread::Create<TDriverThread>(static_cast<TDriverThread::TWork&>(Work));
    Work.Driver = Driver.get();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Driver->Finished(); }, WaitMs));
    Driver->WaitFor();
    EXPECT_EQ(Driver->FatalException(), nullptr);
    const char* const Round[] = {"batch", "prepare", "show"};
    ASSERT_EQ(Work.Steps.size(), 9u) << "three batches, each with its picture";
    for (std::size_t I = 0; I < 9; ++I)
        EXPECT_EQ(Work.Steps[I], Round[I % 3]) << "step " << I;
}

// The threads of this process, as the system lists them.
int ThreadCount() {
    int Count = 0;
    for ([[maybe_unused]] const auto& Task : std::filesystem::directory_iterator("/proc/self/task"))
        ++Count;
    return Count;
}

// A window renders with a render thread and a pool of batch workers (four here, whatever the machine); when
// it is destroyed, every one of them has ended.
TEST(RenderThreads, ClosingTheWindowLeavesNoWorkerRunning) {
    const int Before = ThreadCount();
    {
        TRandom32 Random(5);
        TFmSolvane Window(Random, nullptr, 4);
        QSignalSpy Pictures(&Window, &TFmSolvane::BitmapUpdated);
        Window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Pictures.count() >= 2; }, WaitMs));
        EXPECT_EQ(Window.Session().Workers(), 4);
        EXPECT_GE(ThreadCount(), Before + 4) << "the render thread and three more batch workers";
        Window.close();
    }
    EXPECT_EQ(ThreadCount(), Before);
}

} // namespace
} // namespace solvane
