#include "main_window.h"

#include "app/limit_menu.h"
#include "app/platform/error_display.h"
#include "app/platform/image_view.h"
#include "app/platform/sync_dispatcher.h"
#include "app/saving/bitmap_file.h"
#include "app/saving/save_picture_dialog.h"
#include "ui_main_window.h"

#include <QMenuBar>
#include <QResizeEvent>

#include <algorithm>

namespace solvane {

TFmSolvane::TFmSolvane(TRandomRef Random, QWidget* Parent, int Workers)
    : QMainWindow(Parent), Form(std::make_unique<Ui::TFmSolvane>()), FRandom(Random), FWorkers(Workers) {
    Form->setupUi(this);
    // The limit items come from the one list of limits; the connections are made here, checked by the
    // compiler, rather than by name in the stored layout.
    MaxIterationsGroup = AddIterationLimitItems(*Form->MiMaxIterations, TRenderSession::InitialMaxIterations);
    connect(Form->Image32, &TImage32::Resized, this, &TFmSolvane::Image32Resize);
    connect(Form->MiFileSave, &QAction::triggered, this, &TFmSolvane::MiFileSaveClick);
    connect(Form->MiFileExit, &QAction::triggered, this, &TFmSolvane::MiFileExitClick);
    connect(MaxIterationsGroup, &QActionGroup::triggered, this, &TFmSolvane::MiMaxIterationsClick);
    SavePictureDialog = std::make_unique<TSavePictureDialog>(this);
    // The stored layout gives the view its design size; fit the window around it.
    resize(sizeHint());
    FormCreate();
}

TFmSolvane::~TFmSolvane() {
    FormDestroy();
}

TImage32& TFmSolvane::View() const noexcept {
    return *Form->Image32;
}

void TFmSolvane::resizeEvent(QResizeEvent* Event) {
    QMainWindow::resizeEvent(Event);
    // The main window's layout leaves its central widget at the old size when no room is left for it at all;
    // the view must follow the client area down to zero, so that the picture restarts at the empty size.
    const QRect Client = contentsRect().adjusted(0, menuBar()->isVisible() ? menuBar()->height() : 0, 0, 0);
    if (Client.width() <= 0 || Client.height() <= 0)
        Form->Image32->setGeometry(Client.x(), Client.y(), std::max(Client.width(), 0),
                                   std::max(Client.height(), 0));
}

void TFmSolvane::FormCreate() {
    TSyncDispatcher::Install();
    // An empty count map, the limit 5000 and an orbit buffer for it; no render thread yet.
    FSession = std::make_unique<TRenderSession>(FRandom, FWorkers);
    FDriver.reset();
}

void TFmSolvane::FormDestroy() {
    StopDriver();
    // Ends the batch's workers with the map and the orbit buffer.
    FSession.reset();
}

void TFmSolvane::StopDriver() {
    if (!FDriver) return;
    FDriver->Terminate();
    FDriver->WaitFor();
    FDriver.reset();
}

void TFmSolvane::StartDriver() {
    FDriver = TThread::Create<TDriverThread>(static_cast<TDriverThread::TWork&>(*this));
}

void TFmSolvane::ComputeBatch() {
    FSession->RunBatch();
}

void TFmSolvane::PreparePicture() {
    FSession->ToneMap(FPicture.Bits(), FPicture.Width(), FPicture.Height());
}

void TFmSolvane::UpdateBitmap() {
    // The prepared picture goes to the view; the one shown so far comes back, to be overwritten by the next.
    Form->Image32->ShowPicture(FPicture);
    emit BitmapUpdated();
}

void TFmSolvane::RenderFailed(const TDriverThread& Thread, std::exception_ptr Error) noexcept {
    // The error reaches the UI thread as an event of its own, never through the hand-off, and is shown once
    // the thread has ended. If the window is gone by then, Qt drops the event.
    QMetaObject::invokeMethod(
        this, [this, Serial = Thread.Serial(), Error] { ShowRenderError(Serial, Error); },
        Qt::QueuedConnection);
}

void TFmSolvane::ShowRenderError(std::uint64_t ThreadSerial, std::exception_ptr Error) {
    // A restart may have replaced the failed thread already; otherwise it is released here, and the next
    // resize or limit choice starts a new one as usual.
    if (FDriver && FDriver->Serial() == ThreadSerial) StopDriver();
    ShowException(Error);
}

void TFmSolvane::Image32Resize() {
    RunHandler([this] {
        StopDriver();
        // One cell per device pixel: on a scaled screen the picture has the view's device size.
        const QSize Size = Form->Image32->DeviceSize();
        const std::int32_t Width = Size.width();
        const std::int32_t Height = Size.height();
        TBitmap32& Bitmap = Form->Image32->Bitmap();
        try {
            Bitmap.SetSize(Width, Height);
            // The picture in preparation holds nothing worth keeping: its old memory goes first.
            FPicture.SetSize(0, 0);
            FPicture.SetSize(Width, Height);
            FSession->Resize(Width, Height); // the map is the picture's transpose, cleared
        } catch (...) {
            // Empty pictures and an empty map, so that the next restart finds all three of one size.
            Bitmap.SetSize(0, 0);
            FPicture.SetSize(0, 0);
            FSession->Resize(0, 0);
            throw;
        }
        StartDriver();
    });
}

void TFmSolvane::MiMaxIterationsClick(QAction* Item) {
    RunHandler([this, Item] {
        const std::int32_t Limit = ItemLimit(*Item);
        Item->setChecked(true);
        StopDriver();
        try {
            // The orbit buffer first: on failure the limit keeps its old value.
            FSession->SetMaxIterations(Limit);
        } catch (...) {
            // So does the check mark.
            if (QAction* Current = LimitItem(FSession->MaxIterations())) Current->setChecked(true);
            throw;
        }
        StartDriver();
    });
}

QAction* TFmSolvane::LimitItem(std::int32_t Limit) const {
    for (QAction* Item : MaxIterationsGroup->actions())
        if (ItemLimit(*Item) == Limit) return Item;
    return nullptr;
}

void TFmSolvane::MiFileExitClick() {
    RunHandler([this] { close(); });
}

void TFmSolvane::MiFileSaveClick() {
    RunHandler([this] {
        if (!SavePictureDialog->Execute()) return;
        const TBitmap32& Bitmap = Form->Image32->Bitmap();
        SaveBitmapToFile(Bitmap.Bits(), Bitmap.Width(), Bitmap.Height(), SavePictureDialog->FileName());
    });
}

} // namespace solvane
