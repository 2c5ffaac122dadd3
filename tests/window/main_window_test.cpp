// The main window offscreen: start-up state, restarts on resize and on limit choice, a view of zero size, and
// leaving while a batch runs.
#include "app/main_window.h"
#include "app/platform/image_view.h"
#include "app/saving/bitmap_file.h"
#include "gated_random.h"
#include "qt_helpers.h"
#include "render/tone/tone_map.h"
#include "render/window/iteration_limits.h"

#include <QAction>
#include <QActionGroup>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

// Readable sizes in failure messages.
inline void PrintTo(const QSize& Size, std::ostream* Out) {
    *Out << Size.width() << " x " << Size.height();
}

namespace solvane {
namespace {

using test::OnNextModal;
using test::TGatedRandom;

constexpr int WaitMs = 20000;

// Types a file name into an open save dialog and confirms it, as the user would.
void TypeNameAndSave(QFileDialog& Dialog, const QString& Name) {
    auto* Field = Dialog.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(Field, nullptr);
    Field->setText(Name);
    static_cast<QDialog&>(Dialog).accept(); // QFileDialog::accept, as the Save button does
}

std::uint64_t TotalBlue(const TRGBCardinalMap& Map) {
    std::uint64_t Sum = 0;
    const std::size_t Cells = std::size_t(Map.Width()) * std::size_t(Map.Height());
    for (std::size_t I = 0; I < Cells; ++I)
        Sum += Map.Bits()[I].B;
    return Sum;
}

class MainWindow : public ::testing::Test {
protected:
    TGatedRandom Random{20261215};
    std::unique_ptr<TFmSolvane> Window = std::make_unique<TFmSolvane>(Random);

    QAction* Item(std::int32_t Limit) { return Window->LimitItem(Limit); }

    // Shows the window and waits until Count pictures have been drawn.
    void ShowAndWaitForPictures(int Count) {
        QSignalSpy Pictures(Window.get(), &TFmSolvane::BitmapUpdated);
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Pictures.count() >= Count; }, WaitMs));
    }

    // Resizes the window so that its view gets the given size.
    void ResizeViewTo(int Width, int Height) {
        Window->resize(Width, Height + Window->menuBar()->height());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Window->View().size() == QSize(Width, Height); }, WaitMs));
    }

    // Holds the render thread in the middle of its next batch.
    void HoldRenderThread() {
        Random.Close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Random.Held(); }, WaitMs));
    }
};

TEST_F(MainWindow, StartsAtLimit5000AndRendersWhenShown) {
    EXPECT_EQ(Window->windowTitle(), "Solvane");
    EXPECT_EQ(Window->MaxIterations(), 5000);
    EXPECT_EQ(Window->Sequence().SizeInBytes(), 80000u);
    EXPECT_EQ(Window->Driver(), nullptr) << "nothing renders before the window is shown";
    for (const TIterationLimit& Entry : IterationLimits)
        EXPECT_EQ(Item(Entry.Limit)->isChecked(), Entry.Limit == 5000) << Entry.Limit;

    ShowAndWaitForPictures(1);
    EXPECT_EQ(Window->View().size(), QSize(200, 200));
    EXPECT_EQ(Window->View().Bitmap().Width(), 200);
    EXPECT_EQ(Window->View().Bitmap().Height(), 200);
    EXPECT_EQ(Window->CountMap().Width(), 200);
    EXPECT_EQ(Window->CountMap().Height(), 200);
    ASSERT_NE(Window->Driver(), nullptr);

    // The first picture is opaque and not all black.
    HoldRenderThread();
    const TBitmap32& Bitmap = Window->View().Bitmap();
    int Lit = 0, Opaque = 0;
    for (int I = 0; I < 200 * 200; ++I) {
        Opaque += (Bitmap.Bits()[I] >> 24) == 255u;
        Lit += (Bitmap.Bits()[I] & 0xFFFFFFu) != 0;
    }
    EXPECT_EQ(Opaque, 200 * 200);
    EXPECT_GT(Lit, 1000);
    Random.Open();
}

TEST_F(MainWindow, ViewSizeGivesBitmapAndTransposedCountMap) {
    ShowAndWaitForPictures(1);
    ResizeViewTo(300, 200);
    QSignalSpy Pictures(Window.get(), &TFmSolvane::BitmapUpdated);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Pictures.count() >= 1; }, WaitMs));
    EXPECT_EQ(Window->View().Bitmap().Width(), 300);
    EXPECT_EQ(Window->View().Bitmap().Height(), 200);
    EXPECT_EQ(Window->CountMap().Width(), 200);
    EXPECT_EQ(Window->CountMap().Height(), 300);
    EXPECT_EQ(Window->MaxIterations(), 5000) << "a resize keeps the limit";
}

TEST_F(MainWindow, ClickingTheCheckedLimitClearsAndRestarts) {
    ShowAndWaitForPictures(3);
    HoldRenderThread();
    EXPECT_GT(TotalBlue(Window->CountMap()), 0u);

    // The stop waits for the held batch: let it go on shortly after the click. Its last picture is drawn
    // inside the stop; closing the gate there holds the new thread at its first draw, so the cleared map can
    // be inspected.
    QMetaObject::Connection CloseAgain =
        QObject::connect(Window.get(), &TFmSolvane::BitmapUpdated, [&] { Random.Close(); });
    std::thread Opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Random.Open();
    });
    Item(5000)->trigger();
    Opener.join();
    QObject::disconnect(CloseAgain);

    EXPECT_TRUE(Item(5000)->isChecked());
    EXPECT_EQ(Window->MaxIterations(), 5000);
    ASSERT_NE(Window->Driver(), nullptr);
    EXPECT_FALSE(Window->Driver()->Finished());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Random.Held(); }, WaitMs));
    EXPECT_EQ(TotalBlue(Window->CountMap()), 0u);
    Random.Open();
}

// One cell per device pixel. On a screen scaled by the window system (the test also runs with
// QT_SCALE_FACTOR=2) the bitmap and the transposed count map have the view's size in device pixels, and the
// view shows the bitmap one pixel per device pixel; a saved picture has that size too.
TEST_F(MainWindow, RendersOneCellPerDevicePixel) {
    const double Scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
    ShowAndWaitForPictures(1);
    HoldRenderThread();
    ASSERT_EQ(Window->View().devicePixelRatio(), Scale);
    const QSize Device(qRound(Window->View().width() * Scale), qRound(Window->View().height() * Scale));
    const TBitmap32& Bitmap = Window->View().Bitmap();
    ASSERT_EQ(QSize(Bitmap.Width(), Bitmap.Height()), Device);
    EXPECT_EQ(Window->CountMap().Width(), Device.height());
    EXPECT_EQ(Window->CountMap().Height(), Device.width());

    const QImage Shown = Window->View().grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(Shown.size(), Device);
    int Different = 0;
    for (int Y = 0; Y < Device.height(); ++Y)
        for (int X = 0; X < Device.width(); ++X)
            Different +=
                Shown.pixel(X, Y) != (Bitmap.Bits()[std::size_t(Y) * Device.width() + X] | 0xFF000000u);
    EXPECT_EQ(Different, 0) << "of " << Device.width() * Device.height() << " device pixels";
    Random.Open();
}

// The picture is now prepared on the render thread and handed over whole: what the view holds, shows and
// saves must still be, byte for byte, the straightforward tone mapping of the counts of the last batch.
TEST_F(MainWindow, ShownPictureIsTheToneMappingOfTheLastBatchsCounts) {
    ShowAndWaitForPictures(2);
    ResizeViewTo(230, 170);
    // Closing the gate while a picture is handed over holds the next batch at its first draw, before it has
    // counted anything: the map is then the one the shown picture was made from.
    QMetaObject::Connection CloseOnce;
    CloseOnce = QObject::connect(Window.get(), &TFmSolvane::BitmapUpdated, [&] {
        Random.Close();
        QObject::disconnect(CloseOnce);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return Random.Held(); }, WaitMs));
    EXPECT_GT(TotalBlue(Window->CountMap()), 0u);

    // One cell per device pixel (the window tests also run on a screen scaled by 2).
    const QSize Device = Window->View().DeviceSize();
    const TBitmap32& Bitmap = Window->View().Bitmap();
    EXPECT_EQ(QSize(Bitmap.Width(), Bitmap.Height()), Device);
    std::vector<TColor32> Expected(std::size_t(Device.width()) * std::size_t(Device.height()));
    ToneMapReference(Window->CountMap(), Expected.data(), Device.width(), Device.height());
    EXPECT_TRUE(QSize(Bitmap.Width(), Bitmap.Height()) == Device &&
                std::memcmp(Bitmap.Bits(), Expected.data(), Expected.size() * 4) == 0)
        << "the picture held is not the tone mapping of the counts";

    const QImage Shown = Window->View().grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int Different = Shown.size() == Device ? 0 : -1;
    for (int Y = 0; Different >= 0 && Y < Device.height(); ++Y)
        for (int X = 0; X < Device.width(); ++X)
            Different += Shown.pixel(X, Y) != Expected[std::size_t(Y) * Device.width() + X];
    EXPECT_EQ(Different, 0) << "pixels painted otherwise than tone-mapped (-1: the painted size differs)";
    Random.Open();
}

TEST_F(MainWindow, AnotherLimitMovesTheCheckAndResizesTheOrbitBuffer) {
    ShowAndWaitForPictures(1);
    struct Row {
        std::int32_t Limit;
        std::size_t Bytes;
    };
    for (const Row& R : {Row{300, 4800}, Row{999999, 15999984}, Row{700, 11200}}) {
        SCOPED_TRACE(R.Limit);
        Item(R.Limit)->trigger();
        EXPECT_EQ(Window->MaxIterations(), R.Limit);
        EXPECT_EQ(Window->Sequence().SizeInBytes(), R.Bytes);
        for (const TIterationLimit& Other : IterationLimits)
            EXPECT_EQ(Item(Other.Limit)->isChecked(), Other.Limit == R.Limit) << Other.Limit;
        EXPECT_EQ(Window->CountMap().Width(), 200) << "the map keeps its size";
    }
    QSignalSpy Pictures(Window.get(), &TFmSolvane::BitmapUpdated);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Pictures.count() >= 1; }, WaitMs));
}

TEST_F(MainWindow, ZeroSizedViewRendersNothingAndRecovers) {
    ShowAndWaitForPictures(1);
    ResizeViewTo(250, 0);
    EXPECT_TRUE(Window->View().Bitmap().Empty());
    EXPECT_TRUE(Window->CountMap().Empty());
    ASSERT_NE(Window->Driver(), nullptr) << "a render thread runs even with nothing to draw";
    QSignalSpy EmptyPictures(Window.get(), &TFmSolvane::BitmapUpdated);
    EXPECT_TRUE(QTest::qWaitFor([&] { return EmptyPictures.count() >= 2; }, WaitMs));

    ResizeViewTo(120, 90);
    QSignalSpy Pictures(Window.get(), &TFmSolvane::BitmapUpdated);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Pictures.count() >= 2; }, WaitMs));
    EXPECT_EQ(Window->CountMap().Width(), 90);
    EXPECT_EQ(Window->CountMap().Height(), 120);
    EXPECT_GT(TotalBlue(Window->CountMap()), 0u);
}

// File > Exit while a batch runs: the window goes away at once, and its destruction waits for the batch and
// draws that batch's picture before the renderer state is released.
TEST_F(MainWindow, ExitDuringABatchWaitsForItAndItsPicture) {
    ShowAndWaitForPictures(1);
    HoldRenderThread();
    QAction* Exit = Window->findChild<QAction*>("MiFileExit");
    ASSERT_NE(Exit, nullptr);
    Exit->trigger();
    EXPECT_FALSE(Window->isVisible());

    QSignalSpy Pictures(Window.get(), &TFmSolvane::BitmapUpdated);
    std::atomic<bool> Opened{false};
    std::thread Opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Opened = true;
        Random.Open();
    });
    Window.reset();
    Opener.join();
    EXPECT_TRUE(Opened) << "destruction returned before the held batch could finish";
    EXPECT_EQ(Pictures.count(), 1) << "the batch in progress was still drawn";
}

// File > Save: the picture keeps growing behind the open dialog, and the file holds the picture shown when
// the dialog closed, in the bitmap's own layout.
TEST_F(MainWindow, SaveWritesTheShownPictureWhileRenderingGoesOn) {
    ShowAndWaitForPictures(1);
    QTemporaryDir Folder;
    const QString Path = Folder.filePath("bild.png");
    QSignalSpy Pictures(Window.get(), &TFmSolvane::BitmapUpdated);
    int PicturesWhileOpen = 0;
    OnNextModal([&](QWidget* Modal) {
        auto* Dialog = qobject_cast<QFileDialog*>(Modal);
        ASSERT_NE(Dialog, nullptr);
        const int Before = Pictures.count();
        EXPECT_TRUE(QTest::qWaitFor([&] { return Pictures.count() >= Before + 2; }, WaitMs));
        PicturesWhileOpen = Pictures.count() - Before;
        TypeNameAndSave(*Dialog, Path);
    });
    Window->findChild<QAction*>("MiFileSave")->trigger();
    // No hand-off has run since the dialog closed: the bitmap is what was saved.
    const TBitmap32& Bitmap = Window->View().Bitmap();
    EXPECT_GE(PicturesWhileOpen, 2);

    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    const QByteArray Bytes = File.readAll();
    ASSERT_EQ(Bytes.size(), 54 + 4 * 200 * 200);
    const auto Header = BitmapFileHeader(200, 200);
    EXPECT_EQ(Bytes.left(54), QByteArray(reinterpret_cast<const char*>(Header.data()), 54));
    EXPECT_EQ(Bytes.mid(54), QByteArray(reinterpret_cast<const char*>(Bitmap.Bits()), 4 * 200 * 200));
}

TEST_F(MainWindow, FailedSaveShowsTheErrorAndTheProgramGoesOn) {
    ShowAndWaitForPictures(1);
    QTemporaryDir Folder;
    const QString Path = Folder.filePath("fehlt/bild.bmp");
    QString Shown, Title;
    OnNextModal([&](QWidget* Modal) {
        auto* Dialog = qobject_cast<QFileDialog*>(Modal);
        ASSERT_NE(Dialog, nullptr);
        OnNextModal([&](QWidget* Box) {
            auto* Message = qobject_cast<QMessageBox*>(Box);
            ASSERT_NE(Message, nullptr);
            Title = Message->windowTitle();
            Shown = Message->text();
            Message->accept();
        });
        TypeNameAndSave(*Dialog, Path);
    });
    Window->findChild<QAction*>("MiFileSave")->trigger();
    EXPECT_EQ(Title, "Solvane");
    EXPECT_EQ(Shown, QString("Datei \"%1\" kann nicht erstellt werden. %2.")
                         .arg(Path, QString::fromLocal8Bit(std::strerror(ENOENT))));
    QSignalSpy Pictures(Window.get(), &TFmSolvane::BitmapUpdated);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Pictures.count() >= 1; }, WaitMs)) << "rendering goes on";
}

TEST_F(MainWindow, MenusHaveTheirCaptionsAndLimits) {
    const QList<QAction*> Menus = Window->menuBar()->actions();
    ASSERT_EQ(Menus.size(), 2);
    EXPECT_EQ(Menus[0]->text(), "&File");
    EXPECT_EQ(Menus[1]->text(), "Max. &Iterations");
    const QList<QAction*> File = Menus[0]->menu()->actions();
    ASSERT_EQ(File.size(), 3);
    EXPECT_EQ(File[0]->text(), "&Save...");
    EXPECT_TRUE(File[1]->isSeparator());
    EXPECT_EQ(File[2]->text(), "E&xit");
    // One item per offered limit, in the list's order, with its caption, its limit and one shared group.
    const QList<QAction*> Limits = Menus[1]->menu()->actions();
    ASSERT_EQ(Limits.size(), qsizetype(IterationLimits.size()));
    for (std::size_t I = 0; I < IterationLimits.size(); ++I) {
        QAction* A = Limits[qsizetype(I)];
        EXPECT_EQ(A->text(), IterationLimits[I].Caption);
        EXPECT_EQ(A->data().toInt(), IterationLimits[I].Limit);
        EXPECT_EQ(A, Item(IterationLimits[I].Limit));
        EXPECT_TRUE(A->isCheckable());
        EXPECT_TRUE(A->actionGroup() && A->actionGroup()->isExclusive());
        EXPECT_EQ(A->actionGroup(), Limits[0]->actionGroup());
    }
}

} // namespace
} // namespace solvane
