// The platform layer inside a running Qt application: hand-offs served by the event loop (also in nested
// modal loops, never by WaitFor's dispatching of other events), the default error display, and the image view
// with its bitmap.
#include "app/platform/error_display.h"
#include "app/platform/image_view.h"
#include "app/platform/sync_dispatcher.h"
#include "app/platform/thread.h"
#include "qt_helpers.h"

#include <QDialog>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>

namespace solvane {
namespace {

using test::OnNextModal;

class THandoffThread final : public TThread {
public:
    explicit THandoffThread(std::function<void()> Method) : FMethod(std::move(Method)) {}

protected:
    void Execute() override {
        while (!Terminated())
            Synchronize(FMethod);
    }

private:
    std::function<void()> FMethod;
};

class PlatformQt : public ::testing::Test {
protected:
    void SetUp() override { TSyncDispatcher::Install(); }
};

TEST_F(PlatformQt, EventLoopServesHandoffs) {
    std::atomic<int> Runs{0};
    auto Thread = TThread::Create<THandoffThread>([&] { ++Runs; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return Runs >= 20; }, 5000));
    Thread->Terminate();
    Thread->WaitFor();
}

TEST_F(PlatformQt, ModalDialogLoopServesHandoffs) {
    std::atomic<int> Runs{0};
    auto Thread = TThread::Create<THandoffThread>([&] { ++Runs; });
    QDialog Dialog;
    int RunsWhenClosed = -1;
    OnNextModal([&](QWidget*) {
        // Keep the dialog open until hand-offs have run inside its loop.
        auto* Poll = new QTimer(&Dialog);
        QObject::connect(Poll, &QTimer::timeout, &Dialog, [&] {
            if (Runs >= 10) {
                RunsWhenClosed = Runs;
                Dialog.reject();
            }
        });
        Poll->start(5);
    });
    const int RunsBefore = Runs;
    Dialog.exec();
    Thread->Terminate();
    Thread->WaitFor();
    EXPECT_GE(RunsWhenClosed - RunsBefore, 5);
}

// WaitFor runs hand-offs but nothing else: an event posted before the stop is delivered only afterwards.
TEST_F(PlatformQt, WaitForDispatchesNoOtherEvents) {
    std::atomic<int> Runs{0};
    auto Thread = TThread::Create<THandoffThread>([&] { ++Runs; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return Runs >= 1; }, 5000));

    int Delivered = 0;
    QObject Receiver;
    QMetaObject::invokeMethod(
        &Receiver, [&] { ++Delivered; }, Qt::QueuedConnection);
    const int RunsBeforeStop = Runs;
    std::thread Stopper([&] {
        while (Runs < RunsBeforeStop + 5)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        Thread->Terminate();
    });
    Thread->WaitFor(); // serves the hand-offs until the stopper's request ends the thread
    Stopper.join();
    EXPECT_GE(Runs, RunsBeforeStop + 5);
    EXPECT_EQ(Delivered, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(Delivered, 1);
}

TEST(ErrorDisplay, MessageGetsAFullStopWhenItsLastCharacterSortsAfterOne) {
    struct Row {
        const char* Message;
        const char* Shown;
    };
    for (const Row& R : {Row{"Stream-Schreibfehler", "Stream-Schreibfehler."}, Row{"fertig.", "fertig."},
                         Row{"Wirklich?", "Wirklich?."}, Row{"Achtung!", "Achtung!"}, Row{"(x)", "(x)"},
                         Row{"Wert 5", "Wert 5."}, Row{"", ""}}) {
        EXPECT_EQ(ErrorMessageText(std::make_exception_ptr(std::runtime_error(R.Message))), QString(R.Shown))
            << R.Message;
    }
    EXPECT_EQ(ErrorMessageText(std::make_exception_ptr(std::bad_alloc())), "Nicht genügend Arbeitsspeicher.");
    EXPECT_EQ(ErrorMessageText(std::make_exception_ptr(std::runtime_error("Größe ändern"))), "Größe ändern.");
}

struct ShownBox {
    QString Title, Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    int Buttons = 0;
};

// Closes the next error box with its OK button and records what it showed.
void CaptureNextBox(ShownBox& Box) {
    OnNextModal([&Box](QWidget* Modal) {
        auto* Message = qobject_cast<QMessageBox*>(Modal);
        ASSERT_NE(Message, nullptr);
        Box.Title = Message->windowTitle();
        Box.Text = Message->text();
        Box.Icon = Message->icon();
        Box.Buttons = int(Message->buttons().size());
        Message->button(QMessageBox::Ok)->click();
    });
}

TEST(ErrorDisplay, HandlerErrorEndsTheHandlerAndShowsAnErrorBox) {
    ShownBox Box;
    CaptureNextBox(Box);
    bool AfterThrow = false;
    RunHandler([&] {
        throw std::runtime_error("Stream-Schreibfehler");
        AfterThrow = true;
    });
    EXPECT_FALSE(AfterThrow);
    EXPECT_EQ(Box.Title, "Solvane");
    EXPECT_EQ(Box.Text, "Stream-Schreibfehler.");
    EXPECT_EQ(Box.Icon, QMessageBox::Critical);
    EXPECT_EQ(Box.Buttons, 1);
}

// An error raised by an event handler stops at the application object instead of crossing the event loop.
TEST(ErrorDisplay, ApplicationCatchesErrorsFromEventHandlers) {
    class TThrowing : public QObject {
    public:
        bool event(QEvent* E) override {
            if (E->type() == QEvent::User) throw std::runtime_error("kaputt");
            return QObject::event(E);
        }
    } Receiver;
    ShownBox Box;
    CaptureNextBox(Box);
    QEvent Event(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&Receiver, &Event));
    EXPECT_EQ(Box.Text, "kaputt.");
}

TEST(Bitmap, SetSizeGivesFreshZeroPixelsOnlyWhenTheSizeChanges) {
    TBitmap32 Bitmap;
    EXPECT_TRUE(Bitmap.Empty());
    ASSERT_TRUE(Bitmap.SetSize(3, 2));
    for (int I = 0; I < 6; ++I)
        EXPECT_EQ(Bitmap.Bits()[I], 0u);
    Bitmap.Bits()[5] = 0xFF112233u;
    EXPECT_FALSE(Bitmap.SetSize(3, 2));
    EXPECT_EQ(Bitmap.Bits()[5], 0xFF112233u) << "same size keeps the pixels";
    ASSERT_TRUE(Bitmap.SetSize(2, 3));
    for (int I = 0; I < 6; ++I)
        EXPECT_EQ(Bitmap.Bits()[I], 0u);
    EXPECT_TRUE(Bitmap.SetSize(-4, 3));
    EXPECT_EQ(Bitmap.Width(), 0);
    EXPECT_EQ(Bitmap.Height(), 3);
    EXPECT_TRUE(Bitmap.Empty());
}

TEST(ImageView, PaintsTheBitmapUnscaledAtTheTopLeftOnBlack) {
    TImage32 View;
    View.resize(6, 4);
    View.Bitmap().SetSize(4, 3);
    View.Bitmap().Bits()[0] = 0xFFFF0000u;         // row 0, column 0: red
    View.Bitmap().Bits()[3] = 0xFF00FF00u;         // row 0, column 3: green
    View.Bitmap().Bits()[2 * 4 + 1] = 0x000000FFu; // row 2, column 1: blue with alpha 0, still shown
    const QImage Shot = View.grab().toImage();
    ASSERT_EQ(Shot.size(), QSize(6, 4));
    EXPECT_EQ(Shot.pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(Shot.pixel(3, 0), 0xFF00FF00u);
    EXPECT_EQ(Shot.pixel(1, 2), 0xFF0000FFu);
    EXPECT_EQ(Shot.pixel(2, 1), 0xFF000000u) << "fresh pixels show black";
    EXPECT_EQ(Shot.pixel(5, 0), 0xFF000000u) << "right of the bitmap";
    EXPECT_EQ(Shot.pixel(0, 3), 0xFF000000u) << "below the bitmap";
}

// A paint draws only the part asked for, from the bitmap pixels at the same place: a large window costs only
// what is exposed, and a part lies exactly where the whole picture would put it.
TEST(ImageView, PaintsOnlyTheExposedPartFromTheSamePixels) {
    TImage32 View;
    View.resize(9, 7);
    View.Bitmap().SetSize(7, 5);
    for (int I = 0; I < 7 * 5; ++I)
        View.Bitmap().Bits()[I] = 0xFF000000u | std::uint32_t(I * 0x010305);
    const QRect Exposed(3, 2, 5, 4); // reaches past the bitmap's right and lower edges
    QImage Shot(9, 7, QImage::Format_ARGB32);
    Shot.fill(0xFF123456u);
    View.render(&Shot, Exposed.topLeft(), QRegion(Exposed)); // the part at its own place
    for (int Y = 0; Y < 7; ++Y)
        for (int X = 0; X < 9; ++X) {
            const std::uint32_t Expected = !Exposed.contains(X, Y) ? 0xFF123456u
                                           : X < 7 && Y < 5        ? View.Bitmap().Bits()[Y * 7 + X]
                                                                   : 0xFF000000u;
            EXPECT_EQ(Shot.pixel(X, Y), Expected) << "at " << X << ", " << Y;
        }
}

TEST(ImageView, RaisesResizedOncePerSizeChange) {
    TImage32 View;
    QSignalSpy Spy(&View, &TImage32::Resized);
    View.resize(50, 40);
    View.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&View));
    EXPECT_EQ(Spy.count(), 1);
    View.resize(50, 40);
    View.resize(60, 40);
    View.resize(60, 0);
    EXPECT_EQ(Spy.count(), 3);
}

// Whatever the announcement of a new size starts may hold up the event loop (a restart waits for the batch in
// progress), so a view that grew has painted itself at the new size by then: black around the old picture.
TEST(ImageView, GrownViewHasPaintedItsNewAreaWhenItAnnouncesTheSize) {
    struct TPaintLog final : QObject {
        QRegion Painted;
        bool eventFilter(QObject*, QEvent* Event) override {
            if (Event->type() == QEvent::Paint) Painted += static_cast<QPaintEvent*>(Event)->region();
            return false;
        }
    } Log;
    TImage32 View;
    View.resize(40, 30);
    View.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&View));
    QCoreApplication::processEvents();
    View.installEventFilter(&Log);
    QRegion PaintedWhenAnnounced;
    QObject::connect(&View, &TImage32::Resized, [&] { PaintedWhenAnnounced = Log.Painted; });

    View.resize(70, 30);
    EXPECT_TRUE((QRegion(40, 0, 30, 30) - PaintedWhenAnnounced).isEmpty()) << "wider";
    Log.Painted = {};
    View.resize(70, 55);
    EXPECT_TRUE((QRegion(0, 30, 70, 25) - PaintedWhenAnnounced).isEmpty()) << "taller";
}

} // namespace
} // namespace solvane
