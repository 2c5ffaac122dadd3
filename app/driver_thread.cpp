#include "driver_thread.h"

namespace solvane {

void TDriverThread::Execute() {
    const std::function<void()> UpdateBitmap = [this] { FWork.UpdateBitmap(); };
    while (!Terminated()) {
        FWork.ComputeBatch();
        Synchronize(UpdateBitmap);
    }
}

} // namespace solvane
