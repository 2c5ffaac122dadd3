// Renders the pieces of the UI that a theme has to cover and writes them as PNGs, so a theme can be looked at
// without a display:
//
//   QT_QPA_PLATFORM=offscreen solvane_theme_preview <folder> [theme name]
//
// Writes window.png (menu bar with the "Max. Iterations" menu open), menubar.png, menu.png, messagebox.png,
// savedialog.png and tooltip.png.
#include "app/limit_menu.h"
#include "app/theme/app_icon.h"
#include "app/theme/style_manager.h"
#include "render/window/render_session.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

#include <cstdio>

namespace {

void Settle() {
    for (int I = 0; I < 20; ++I)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QMenu* AddIterationsMenu(QMenuBar& Bar) {
    QMenu* File = Bar.addMenu("&File");
    File->addAction("&Save...");
    File->addSeparator();
    File->addAction("E&xit");
    QMenu* Iterations = Bar.addMenu("Max. &Iterations");
    solvane::AddIterationLimitItems(*Iterations, solvane::TRenderSession::InitialMaxIterations);
    Iterations->actions().back()->setEnabled(false); // to show a disabled item too
    return Iterations;
}

} // namespace

int main(int Argc, char** Argv) {
    QApplication App(Argc, Argv);
    QApplication::setApplicationName("Solvane");
    if (Argc < 2 || Argc > 3) {
        std::fprintf(stderr, "usage: %s <folder> [theme name]\n", Argv[0]);
        return 2;
    }
    const QDir Folder(QString::fromLocal8Bit(Argv[1]));
    const QString Theme = Argc == 3 ? QString::fromLocal8Bit(Argv[2]) : QStringLiteral("Charcoal Dark Slate");
    if (!solvane::TStyleManager::TrySetStyle(Theme)) return 1;
    auto Save = [&](const QPixmap& Shot, const char* Name) {
        const QString Path = Folder.filePath(QString::fromLatin1(Name));
        if (!Shot.save(Path)) std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(Path));
        std::printf("%s\n", qUtf8Printable(Path));
    };

    // The main window with a menu open, grabbed from the screen so the popup shows in place.
    QMainWindow Window;
    Window.setWindowIcon(solvane::SolvaneIcon());
    QMenu* Iterations = AddIterationsMenu(*Window.menuBar());
    auto* Picture = new QLabel("(picture)");
    Picture->setAlignment(Qt::AlignCenter);
    Window.setCentralWidget(Picture);
    Window.setGeometry(40, 40, 420, 280);
    Window.show();
    Settle();
    QAction* Title = Window.menuBar()->actions().at(1);
    Iterations->popup(Window.menuBar()->mapToGlobal(Window.menuBar()->actionGeometry(Title).bottomLeft()));
    Settle();
    Iterations->setActiveAction(Iterations->actions().at(2));
    Settle();
    Save(Window.screen()->grabWindow(0, 30, 30, 440, 300), "window.png");
    Save(Window.menuBar()->grab(), "menubar.png");
    Save(Iterations->grab(), "menu.png");
    Iterations->hide();

    QToolTip::showText(Window.mapToGlobal(QPoint(60, 120)), "Rendert mit 300 Iterationen", &Window);
    Settle();
    for (QWidget* Top : QApplication::topLevelWidgets()) {
        if (Top->inherits("QTipLabel") && Top->isVisible()) Save(Top->grab(), "tooltip.png");
    }
    QToolTip::hideText();

    QMessageBox Box(QMessageBox::Critical, "Solvane", "Stil 'Beispiel' nicht gefunden", QMessageBox::Close);
    Box.show();
    Settle();
    Save(Box.grab(), "messagebox.png");
    Box.hide();

    QFileDialog Dialog(nullptr, "Bild speichern", QDir::homePath(), "Bitmap (*.bmp)");
    Dialog.setOption(QFileDialog::DontUseNativeDialog);
    Dialog.setAcceptMode(QFileDialog::AcceptSave);
    Dialog.resize(640, 420);
    Dialog.show();
    Settle();
    Save(Dialog.grab(), "savedialog.png");
    return 0;
}
