// The stock theme draws the whole UI dark: menu bar, open menus, message boxes, the save dialog and tool
// tips. Each piece is rendered offscreen and measured: its most common colour (the background) must be dark,
// and some pixels (the text) must be light.
#include "app/limit_menu.h"
#include "app/theme/style_manager.h"
#include "render/window/render_session.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFileDialog>
#include <QHash>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace solvane {
namespace {

struct TLook {
    int BackgroundLuma = 0;     // brightness 0..255 of the most common colour
    double BackgroundShare = 0; // the part of all pixels it covers
    int LightPixels = 0;        // pixels with brightness above 160
    int HighlightPixels = 0;    // pixels within a few steps of the theme's highlight colour
};

TLook Measure(const QPixmap& Shot) {
    const QImage Image = Shot.toImage().convertToFormat(QImage::Format_RGB32);
    const QColor Highlight = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    QHash<QRgb, int> Counts;
    TLook Look;
    for (int Y = 0; Y < Image.height(); ++Y) {
        for (int X = 0; X < Image.width(); ++X) {
            const QRgb Pixel = Image.pixel(X, Y);
            ++Counts[Pixel];
            if (qGray(Pixel) > 160) ++Look.LightPixels;
            if (std::abs(qRed(Pixel) - Highlight.red()) <= 3 &&
                std::abs(qGreen(Pixel) - Highlight.green()) <= 3 &&
                std::abs(qBlue(Pixel) - Highlight.blue()) <= 3) {
                ++Look.HighlightPixels;
            }
        }
    }
    QRgb Background = 0;
    int Most = 0;
    for (auto It = Counts.begin(); It != Counts.end(); ++It) {
        if (It.value() > Most) Most = It.value(), Background = It.key();
    }
    Look.BackgroundLuma = qGray(Background);
    Look.BackgroundShare = Image.isNull() ? 0 : double(Most) / (Image.width() * Image.height());
    return Look;
}

::testing::AssertionResult LooksDark(const char* What, const QPixmap& Shot) {
    const TLook Look = Measure(Shot);
    if (Shot.isNull()) return ::testing::AssertionFailure() << What << ": nothing rendered";
    if (Look.BackgroundLuma > 60 || Look.BackgroundShare < 0.3 || Look.LightPixels < 15) {
        return ::testing::AssertionFailure()
               << What << ": background brightness " << Look.BackgroundLuma << " over "
               << Look.BackgroundShare * 100 << "% of " << Shot.width() << "x" << Shot.height() << ", "
               << Look.LightPixels << " light pixels";
    }
    return ::testing::AssertionSuccess();
}

class ThemedLook : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(TStyleManager::TrySetStyle("Charcoal Dark Slate", false)); }

    // The program's menus: "&File" with "&Save..." and "E&xit", "Max. &Iterations" with the window's own
    // radio items, the start limit checked.
    static QMenu* AddMenus(QMenuBar& Bar) {
        QMenu* File = Bar.addMenu("&File");
        File->addAction("&Save...");
        File->addSeparator();
        File->addAction("E&xit");
        QMenu* Iterations = Bar.addMenu("Max. &Iterations");
        AddIterationLimitItems(*Iterations, TRenderSession::InitialMaxIterations);
        return Iterations;
    }
};

TEST_F(ThemedLook, MenuBarAndOpenMenusAreDarkWithLightText) {
    QMainWindow Window;
    QMenu* Iterations = AddMenus(*Window.menuBar());
    Window.resize(400, 300);
    Window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));

    EXPECT_TRUE(LooksDark("menu bar", Window.menuBar()->grab()));

    Iterations->popup(Window.menuBar()->mapToGlobal(QPoint(0, Window.menuBar()->height())));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Iterations->isVisible(); }));
    Iterations->setActiveAction(Iterations->actions().at(2));
    const QPixmap Open = Iterations->grab();
    EXPECT_TRUE(LooksDark("open menu", Open));
    // The item under the pointer stands out in the slate-blue highlight: at least a text line's worth.
    EXPECT_GT(Measure(Open).HighlightPixels,
              8 * Iterations->actionGeometry(Iterations->actions().at(2)).width());
    Iterations->hide();

    // The measure itself tells light from dark: the same bar in the light standard palette fails it.
    std::unique_ptr<QStyle> Plain(QStyleFactory::create("Fusion"));
    QMenuBar LightBar;
    AddMenus(LightBar);
    LightBar.setPalette(Plain->standardPalette());
    LightBar.resize(400, LightBar.sizeHint().height());
    EXPECT_FALSE(LooksDark("light menu bar", LightBar.grab()));
}

TEST_F(ThemedLook, DialogsAndToolTipsAreDarkWithLightText) {
    struct TCase {
        const char* What;
        std::function<QPixmap()> Shoot;
    };
    QTemporaryDir Folder;
    ASSERT_TRUE(Folder.isValid());
    const TCase Cases[] = {
        {"error box",
         [] {
             QMessageBox Box(QMessageBox::Critical, "Solvane", "Stil 'Nope' nicht gefunden",
                             QMessageBox::Close);
             Box.show();
             EXPECT_TRUE(QTest::qWaitForWindowExposed(&Box));
             return Box.grab();
         }},
        {"save dialog",
         [&] {
             QFileDialog Dialog(nullptr, "Save", Folder.path(), "Bitmap (*.bmp)");
             Dialog.setOption(QFileDialog::DontUseNativeDialog);
             Dialog.setAcceptMode(QFileDialog::AcceptSave);
             Dialog.resize(600, 400);
             Dialog.show();
             EXPECT_TRUE(QTest::qWaitForWindowExposed(&Dialog));
             return Dialog.grab();
         }},
        {"tool tip",
         [] {
             QWidget Anchor;
             Anchor.resize(200, 100);
             Anchor.show();
             EXPECT_TRUE(QTest::qWaitForWindowExposed(&Anchor));
             QToolTip::showText(Anchor.mapToGlobal(QPoint(20, 20)), "Rendert mit 300 Iterationen", &Anchor);
             QWidget* Tip = nullptr;
             EXPECT_TRUE(QTest::qWaitFor([&] {
                 for (QWidget* Top : QApplication::topLevelWidgets()) {
                     if (Top->inherits("QTipLabel") && Top->isVisible()) Tip = Top;
                 }
                 return Tip != nullptr;
             }));
             QPixmap Shot = Tip ? Tip->grab() : QPixmap();
             QToolTip::hideText();
             return Shot;
         }},
    };
    for (const TCase& Case : Cases)
        EXPECT_TRUE(LooksDark(Case.What, Case.Shoot()));
}

} // namespace
} // namespace solvane
