// How long a restart keeps the window frozen: the time of one resize of the view (stop the render thread,
// which finishes its batch in progress and draws it, then reconfigure and start a new one), at a random
// moment of rendering, per iteration limit. Offscreen, so it runs without a display.
//   build/bench/solvane_stop_bench   (median_ms: the median over the restarts of one run)
#include "app/main_window.h"
#include "app/platform/error_display.h"
#include "app/platform/image_view.h"

#include <QMenuBar>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace solvane {
namespace {

void BM_ResizeRestart(benchmark::State& State) {
    const auto Limit = static_cast<std::int32_t>(State.range(0));
    TRandom32 Random(4242);
    TFmSolvane Window(Random);
    Window.show();
    if (!QTest::qWaitForWindowExposed(&Window)) State.SkipWithError("window not shown");
    Window.LimitItem(Limit)->trigger();

    std::mt19937 Timing(7);
    std::uniform_int_distribution<int> RenderMs(50, 400);
    int Step = 0;
    std::vector<double> Millis;
    for (auto _ : State) {
        // Let it render for a while, serving hand-offs, then resize by one pixel.
        QTest::qWait(RenderMs(Timing));
        const int Height = 200 + (++Step % 2) + Window.menuBar()->height();
        const auto Start = std::chrono::steady_clock::now();
        Window.resize(200, Height);
        const auto End = std::chrono::steady_clock::now();
        State.SetIterationTime(std::chrono::duration<double>(End - Start).count());
        Millis.push_back(std::chrono::duration<double, std::milli>(End - Start).count());
    }
    std::sort(Millis.begin(), Millis.end());
    State.counters["median_ms"] = Millis[Millis.size() / 2];
    State.counters["min_ms"] = Millis.front();
    State.counters["max_ms"] = Millis.back();
}
BENCHMARK(BM_ResizeRestart)
    ->Arg(300)
    ->Arg(5000)
    ->Arg(999999)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// How long the UI thread is blocked when a large window changes size (a 7680 x 4320 view and one row more or
// less): the render thread's batch in progress, the new bitmap and count map, and their clearing.
void BM_LargeWindowResize(benchmark::State& State) {
    TRandom32 Random(99);
    TFmSolvane Window(Random);
    Window.show();
    if (!QTest::qWaitForWindowExposed(&Window)) State.SkipWithError("window not shown");
    int Step = 0;
    std::vector<double> Millis;
    for (auto _ : State) {
        QTest::qWait(200);
        const int Height = 4320 + (++Step % 2) + Window.menuBar()->height();
        const auto Start = std::chrono::steady_clock::now();
        Window.resize(7680, Height);
        const auto End = std::chrono::steady_clock::now();
        State.SetIterationTime(std::chrono::duration<double>(End - Start).count());
        Millis.push_back(std::chrono::duration<double, std::milli>(End - Start).count());
    }
    std::sort(Millis.begin(), Millis.end());
    State.counters["median_ms"] = Millis[Millis.size() / 2];
    State.counters["max_ms"] = Millis.back();
}
BENCHMARK(BM_LargeWindowResize)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace solvane

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    solvane::TSolvaneApplication App(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
