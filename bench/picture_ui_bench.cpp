// What a picture costs the UI thread, offscreen, at 1920 x 1080, 3840 x 2160 and 7680 x 4320 (one cell per
// pixel). Two parts:
//
// BM_UiPerPicture<Old|New>: the UI thread's share of one picture, side by side in one run. Old: the tone
// mapping of the count map into the view's bitmap (on the batch's workers, the UI thread one of them) and the
// repaint, as the window did it. New: the hand-over of a picture the render thread has already tone-mapped
// (an exchange of buffers) and the same repaint. BM_PreparePicture times that tone mapping, which the render
// thread now does while the UI thread is free. The view is a window of the full size, so every repaint paints
// the whole picture; on a real screen only the part inside the screen is exposed and painted.
//
// BM_WindowUiBusy: the real window at each size, rendering for 8 s in its event loop: the share of the time
// the UI thread is busy (from its first event or hand-off after going to sleep until it goes to sleep again),
// its busy time per picture (from one picture's hand-over to the next: the hand-over, the paint and whatever
// else it did; median and largest over the pictures of the run), and its processor time as a share of the
// time (cpu_share; it misses time the UI thread spends waiting for other threads).
//
//   build/bench/solvane_picture_ui_bench --benchmark_filter='BM_UiPerPicture|BM_Prepare'
//       --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true   (one command line)
//   build/bench/solvane_picture_ui_bench --benchmark_filter=BM_WindowUiBusy
// The machine the figures come from is shared and noisy: compare within one run.
#include "app/main_window.h"
#include "app/platform/error_display.h"
#include "app/platform/image_view.h"
#include "render/draws/random.h"
#include "render/window/render_session.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace solvane {
namespace {

using TClock = std::chrono::steady_clock;

double Millis(TClock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

// A session with a few batches counted, a shown view of the picture's size and a second, prepared picture.
struct TPictureSetup {
    TRandom32 Random{2026};
    TRenderSession Session{Random};
    TImage32 View;
    TBitmap32 Prepared;
    std::int32_t Width, Height;
    bool Shown = false;

    TPictureSetup(std::int32_t W, std::int32_t H) : Width(W), Height(H) {
        Session.Resize(W, H);
        for (int Batch = 0; Batch < 4; ++Batch)
            Session.RunBatch();
        View.Bitmap().SetSize(W, H);
        Prepared.SetSize(W, H);
        Session.ToneMap(View.Bitmap().Bits(), W, H);
        Session.ToneMap(Prepared.Bits(), W, H);
        View.resize(W, H);
        View.show();
        Shown = QTest::qWaitForWindowExposed(&View);
        View.repaint();
    }
};

// One setup at a time: the largest holds about a gigabyte.
std::unique_ptr<TPictureSetup> Setup;
TPictureSetup& SetupFor(benchmark::State& State) {
    const auto W = static_cast<std::int32_t>(State.range(0));
    const auto H = static_cast<std::int32_t>(State.range(1));
    if (!Setup || Setup->Width != W || Setup->Height != H) {
        Setup.reset();
        Setup = std::make_unique<TPictureSetup>(W, H);
    }
    if (!Setup->Shown) State.SkipWithError("view not shown");
    return *Setup;
}

void BM_UiPerPictureOld(benchmark::State& State) {
    TPictureSetup& S = SetupFor(State);
    for (auto _ : State) {
        TBitmap32& Bitmap = S.View.Bitmap();
        S.Session.ToneMap(Bitmap.Bits(), Bitmap.Width(), Bitmap.Height());
        S.View.update();
        S.View.repaint();
    }
}

void BM_UiPerPictureNew(benchmark::State& State) {
    TPictureSetup& S = SetupFor(State);
    for (auto _ : State) {
        S.View.ShowPicture(S.Prepared);
        S.View.repaint();
    }
}

void BM_PreparePicture(benchmark::State& State) {
    TPictureSetup& S = SetupFor(State);
    for (auto _ : State)
        S.Session.ToneMap(S.Prepared.Bits(), S.Width, S.Height);
}

void ScreenSizes(benchmark::internal::Benchmark* B) {
    B->Args({1920, 1080})->Args({3840, 2160})->Args({7680, 4320})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_UiPerPictureOld)->Apply(ScreenSizes);
BENCHMARK(BM_UiPerPictureNew)->Apply(ScreenSizes);
BENCHMARK(BM_PreparePicture)->Apply(ScreenSizes);

// Busy time of the UI thread: from the first thing it does after going to sleep in its event loop (an event
// delivered, or the idle hook that runs hand-offs) until it goes to sleep again. Made before the window, so
// that its idle hook runs before the window's and its end of a busy stretch after it (slots run in the order
// of their connections); Finish() connects that end.
class TBusyMeter final : public QObject {
public:
    TBusyMeter() {
        qApp->installEventFilter(this);
        FIdleStart = connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                             this, [this] { Wake(); });
    }
    // Call once the window exists.
    void Finish() {
        FIdleEnd = connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                           this, [this] {
                               if (FAwakeSince) FBusy += TClock::now() - *FAwakeSince;
                               FAwakeSince.reset();
                           });
    }
    // Busy time so far, the current stretch included.
    TClock::duration Busy() const {
        return FBusy + (FAwakeSince ? TClock::now() - *FAwakeSince : TClock::duration{});
    }

protected:
    bool eventFilter(QObject*, QEvent*) override {
        Wake();
        return false;
    }

private:
    void Wake() {
        if (!FAwakeSince) FAwakeSince = TClock::now();
    }
    QMetaObject::Connection FIdleStart, FIdleEnd;
    std::optional<TClock::time_point> FAwakeSince;
    TClock::duration FBusy{};
};

// The calling thread's processor time.
std::clock_t ThreadCpu() {
    timespec T{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    return std::clock_t(double(T.tv_sec) * CLOCKS_PER_SEC + double(T.tv_nsec) * CLOCKS_PER_SEC / 1e9);
}

void BM_WindowUiBusy(benchmark::State& State) {
    const auto W = static_cast<int>(State.range(0));
    const auto H = static_cast<int>(State.range(1));
    Setup.reset();
    TBusyMeter Meter;
    TRandom32 Random(77);
    TFmSolvane Window(Random);
    Meter.Finish();
    Window.resize(W, H + Window.menuBar()->height());
    Window.show();
    if (!QTest::qWaitForWindowExposed(&Window)) State.SkipWithError("window not shown");
    int Pictures = 0;
    QObject::connect(&Window, &TFmSolvane::BitmapUpdated, [&] { ++Pictures; });
    if (!QTest::qWaitFor([&] { return Pictures >= 2; }, 60000)) State.SkipWithError("no pictures");

    std::vector<double> PerPicture;
    double BusyShare = 0, CpuShare = 0;
    for (auto _ : State) {
        const TClock::duration BusyBefore = Meter.Busy();
        std::vector<TClock::duration> BusyAtPicture;
        const QMetaObject::Connection Mark = QObject::connect(&Window, &TFmSolvane::BitmapUpdated,
                                                              [&] { BusyAtPicture.push_back(Meter.Busy()); });
        const auto Start = TClock::now();
        const std::clock_t CpuStart = ThreadCpu();
        // The program's own loop, for a fixed time.
        QEventLoop Loop;
        QTimer::singleShot(8000, &Loop, &QEventLoop::quit);
        Loop.exec();
        const auto Elapsed = TClock::now() - Start;
        QObject::disconnect(Mark);
        BusyShare = double((Meter.Busy() - BusyBefore).count()) / double(Elapsed.count());
        CpuShare =
            double(ThreadCpu() - CpuStart) / CLOCKS_PER_SEC / std::chrono::duration<double>(Elapsed).count();
        // Each picture's share: the busy time from one picture's hand-over to the next (its paint included).
        for (std::size_t I = 1; I < BusyAtPicture.size(); ++I)
            PerPicture.push_back(Millis(BusyAtPicture[I] - BusyAtPicture[I - 1]));
    }
    std::sort(PerPicture.begin(), PerPicture.end());
    if (PerPicture.empty()) {
        State.SkipWithError("fewer than two pictures");
        return;
    }
    State.counters["pictures"] = double(PerPicture.size() + 1);
    State.counters["busy_share"] = BusyShare;
    State.counters["cpu_share"] = CpuShare;
    State.counters["median_ms_per_picture"] = PerPicture[PerPicture.size() / 2];
    State.counters["max_ms_per_picture"] = PerPicture.back();
}
BENCHMARK(BM_WindowUiBusy)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Args({7680, 4320})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace solvane

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    solvane::TSolvaneApplication App(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    solvane::Setup.reset();
    return 0;
}
