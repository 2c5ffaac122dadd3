#pragma once

#include "app/driver_thread.h"
#include "app/platform/image_view.h"
#include "render/core/orbit.h"
#include "render/counts/count_map.h"
#include "render/draws/random.h"
#include "render/window/render_session.h"

#include <QMainWindow>

#include <cstdint>
#include <memory>

namespace Ui {
class TFmSolvane;
}

class QActionGroup;

namespace solvane {

class TSavePictureDialog;

// The main window. It owns the render session (count map, orbit buffer, iteration limit, the batch's
// workers), the render thread and, through its image view, the bitmap that is shown and saved. Every resize
// of the view and every choice of a limit restarts the rendering: stop the render thread, reconfigure, clear
// the counts, start a new one.
//
// Showing a picture: after each batch the render thread tone-maps the counts into a picture of its own (on
// the batch's workers), then hands it to the UI thread, which only exchanges it for the one shown; the view
// then paints the part the window system asks for. So the UI thread's share of a picture is an exchange of
// buffers and the paint of what is exposed, and the picture shown (and saved) is exactly the tone mapping of
// the last batch's counts.
//
// Sharing without locks: the UI thread changes the session and the picture in preparation only while no
// render thread exists, and touches the picture in preparation otherwise only inside the hand-off, while the
// render thread waits; the render thread never touches the view's bitmap.
class TFmSolvane final : public QMainWindow, private TDriverThread::TWork {
    Q_OBJECT
public:
    // Random is where the batches draw their candidates; the program passes its one process-wide generator.
    // Workers is the number of threads a batch runs on (below 1: one per hardware thread).
    explicit TFmSolvane(TRandomRef Random = ProcessRandom(), QWidget* Parent = nullptr, int Workers = 0);
    ~TFmSolvane() override;

    // Read access for diagnostics and tests.
    std::int32_t MaxIterations() const noexcept { return FSession->MaxIterations(); }
    const TRGBCardinalMap& CountMap() const noexcept { return FSession->CountMap(); }
    const TOrbitBuffer& Sequence() const noexcept { return FSession->Sequence(); }
    const TRenderSession& Session() const noexcept { return *FSession; }
    const TDriverThread* Driver() const noexcept { return FDriver.get(); }
    TImage32& View() const noexcept;
    TSavePictureDialog& SaveDialog() const noexcept { return *SavePictureDialog; }
    // The menu item of the limit Limit, or none.
    QAction* LimitItem(std::int32_t Limit) const;

signals:
    // Emitted on the UI thread after every tone mapping into the bitmap.
    void BitmapUpdated();

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    // Event handlers, connected in the constructor.
    void Image32Resize();
    void MiFileSaveClick();
    void MiFileExitClick();
    void MiMaxIterationsClick(QAction* Item);

    void FormCreate();
    void FormDestroy();

    // TDriverThread::TWork
    void ComputeBatch() override;
    void PreparePicture() override;
    void UpdateBitmap() override;
    void RenderFailed(const TDriverThread& Thread, std::exception_ptr Error) noexcept override;
    // On the UI thread: waits for the failed render thread to end, releases it, and shows its error.
    void ShowRenderError(std::uint64_t ThreadSerial, std::exception_ptr Error);

    // Stops the render thread, if there is one, and releases it. Hand-offs keep running while it waits.
    void StopDriver();
    void StartDriver();

    std::unique_ptr<Ui::TFmSolvane> Form;                  // the components of the stored layout
    QActionGroup* MaxIterationsGroup = nullptr;            // the limit items, owned by their menu
    std::unique_ptr<TSavePictureDialog> SavePictureDialog; // one dialog for the window's life
    TRandomRef FRandom;
    int FWorkers;

    std::unique_ptr<TRenderSession> FSession;
    std::unique_ptr<TDriverThread> FDriver;
    // The next picture, tone-mapped on the render thread; the view's size in device pixels, as its bitmap.
    TBitmap32 FPicture;
};

} // namespace solvane
