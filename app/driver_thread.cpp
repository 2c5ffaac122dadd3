#include "driver_thread.h"

#include <atomic>

namespace solvane {

namespace {
std::atomic<std::uint64_t> LastSerial{0};
}

TDriverThread::TDriverThread(TWork& Work)
    : FWork(Work), FSerial(LastSerial.fetch_add(1, std::memory_order_relaxed) + 1) {}

void TDriverThread::Execute() {
    const std::function<void()> UpdateBitmap = [this] { FWork.UpdateBitmap(); };
    try {
        while (!Terminated()) {
            FWork.ComputeBatch();
            FWork.PreparePicture();
            Synchronize(UpdateBitmap);
        }
    } catch (...) {
        FWork.RenderFailed(*this, std::current_exception());
        throw;
    }
}

} // namespace solvane
