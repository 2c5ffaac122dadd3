#pragma once

#include "app/platform/thread.h"

#include <cstdint>
#include <exception>

namespace solvane {

// The render thread: runs sampling batches back to back and, after each, prepares the picture of the counts
// so far and hands it to the UI thread, waiting until the UI thread has taken it. The stop request is looked
// at only between batches, so a batch once begun always finishes and is always shown. An error ends the
// thread; the work is told of it first (on the render thread), and the error is then kept as the thread's
// FatalException.
class TDriverThread final : public TThread {
public:
    // The work the thread drives, in this order per batch: ComputeBatch and PreparePicture run on the render
    // thread, UpdateBitmap on the UI thread while the render thread waits; so the expensive part of showing a
    // picture is done before the UI thread is asked for anything. RenderFailed runs on the render thread when
    // an error is about to end it; it must not wait for the UI thread.
    class TWork {
    public:
        virtual void ComputeBatch() = 0;
        virtual void PreparePicture() = 0;
        virtual void UpdateBitmap() = 0;
        virtual void RenderFailed(const TDriverThread& Thread, std::exception_ptr Error) noexcept = 0;

    protected:
        ~TWork() = default;
    };

    // A number that no other render thread of this process has, to tell threads apart after one has been
    // released (a new one may get the same address).
    std::uint64_t Serial() const noexcept { return FSerial; }

protected:
    void Execute() override;

private:
    friend class TThread; // constructed through TThread::Create
    explicit TDriverThread(TWork& Work);

    TWork& FWork;
    const std::uint64_t FSerial;
};

} // namespace solvane
