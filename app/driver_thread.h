#pragma once

#include "app/platform/thread.h"

namespace solvane {

// The render thread: runs sampling batches back to back and, after each, hands the tone mapping to the UI
// thread and waits for it. The stop request is looked at only between batches, so a batch once begun always
// finishes and is always shown.
class TDriverThread final : public TThread {
public:
    // The work the thread drives. ComputeBatch runs on the render thread, UpdateBitmap on the UI thread while
    // the render thread waits.
    class TWork {
    public:
        virtual void ComputeBatch() = 0;
        virtual void UpdateBitmap() = 0;

    protected:
        ~TWork() = default;
    };

protected:
    void Execute() override;

private:
    friend class TThread; // constructed through TThread::Create
    explicit TDriverThread(TWork& Work) : FWork(Work) {}

    TWork& FWork;
};

} // namespace solvane
