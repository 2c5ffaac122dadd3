#include "main_window.h"

#include "app/platform/error_display.h"
#include "app/platform/image_view.h"
#include "app/platform/sync_dispatcher.h"
#include "app/saving/bitmap_file.h"
#include "app/saving/save_picture_dialog.h"
#include "render/batch_fast.h"
#include "render/tone_map_fast.h"
#include "ui_main_window.h"

#include <QMenuBar>
#include <QResizeEvent>

#include <algorithm>

namespace solvane {

namespace {
constexpr std::int32_t InitialMaxIterations = 5000;
}

TFmSolvane::TFmSolvane(TRandomSource& Random, QWidget* Parent)
    : QMainWindow(Parent), Form(std::make_unique<Ui::TFmSolvane>()), FRandom(Random) {
    Form->setupUi(this);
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
    FCountMap = std::make_unique<TRGBCardinalMap>();
    FMaxIterations = InitialMaxIterations;
    FSequence = std::make_unique<TOrbitBuffer>(FMaxIterations);
    FDriver.reset();
}

void TFmSolvane::FormDestroy() {
    StopDriver();
    FSequence.reset();
    FCountMap.reset();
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
    solvane::ComputeBatch(*FCountMap, *FSequence, FMaxIterations, FRandom);
}

void TFmSolvane::UpdateBitmap() {
    TBitmap32& Bitmap = Form->Image32->Bitmap();
    ToneMap(*FCountMap, Bitmap.Bits(), Bitmap.Width(), Bitmap.Height());
    Form->Image32->update();
    emit BitmapUpdated();
}

void TFmSolvane::Image32Resize() {
    RunHandler([this] {
        StopDriver();
        const std::int32_t Width = Form->Image32->width();
        const std::int32_t Height = Form->Image32->height();
        Form->Image32->Bitmap().SetSize(Width, Height);
        FCountMap->SetSize(Height, Width); // the map is the picture's transpose
        FCountMap->Clear(0);
        StartDriver();
    });
}

void TFmSolvane::MiMaxIterationsClick() {
    auto* Item = qobject_cast<QAction*>(sender());
    if (!Item) return;
    RunHandler([this, Item] {
        const std::int32_t Limit = Item->property("Tag").toInt();
        Item->setChecked(true);
        StopDriver();
        try {
            FSequence->Resize(Limit);
        } catch (...) {
            // The limit keeps its old value, and so does the check mark.
            if (QAction* Current = LimitItem(FMaxIterations)) Current->setChecked(true);
            throw;
        }
        FMaxIterations = Limit;
        FCountMap->Clear(0);
        StartDriver();
    });
}

QAction* TFmSolvane::LimitItem(std::int32_t Limit) const {
    for (QAction* Item : Form->MaxIterationsGroup->actions())
        if (Item->property("Tag").toInt() == Limit) return Item;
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
